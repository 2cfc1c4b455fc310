#include "bidet/pg-version.h"

namespace pgver {

std::optional<Setting> AdaptSetting(const std::string& name, const std::string& value) {
  if (name == "checkpoint_segments") return std::nullopt;
  if (name == "wal_keep_segments") {
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    const unsigned long long segments = digits ? std::stoull(value.substr(0, digits)) : 0;
    return Setting{"wal_keep_size", std::to_string(segments * 16) + "MB"};
  }
  // hot_standby and archive are still accepted for wal_level and mean replica.
  return Setting{name, value};
}

}  // namespace pgver
