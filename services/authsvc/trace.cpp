#include "authsvc/trace.h"

#include <cstring>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"

namespace authsvc {

std::uint32_t CodeOf(const std::exception& error) { return static_cast<std::uint32_t>(ob::GetExceptionCode(error)); }

void TraceException(const std::string& prefix, const std::exception& error) {
  // The common error is known by its fixed what() text, so an exception from
  // another module's copy of the runtime is told apart the same way.
  if (ob::ObErrorWhatText() == error.what()) {
    const auto& common = static_cast<const CObError&>(error);
    ob_log::ErrorFormat("%s [CODE: 0x%x] %s (%s)", prefix, static_cast<std::uint32_t>(common.Code()), common.What(),
                        common.Where());
    return;
  }
  ob_log::ErrorFormat("%s %s", prefix, error.what());
}

}  // namespace authsvc

namespace ob_net {

std::string IpToStr(std::uint32_t address) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::string IpToStr(const std::uint32_t* address) { return IpToStr(*address); }

}  // namespace ob_net
