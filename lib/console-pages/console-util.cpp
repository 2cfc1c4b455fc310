#include "console-pages/console-util.h"

#include <limits>

#include "commonlib/format.h"
#include "commonlib/log/logger.h"

namespace console {

std::wstring StripUrlScheme(const std::wstring& url) {
  const auto at = url.find(L"://");
  return at == std::wstring::npos ? url : url.substr(at + 3);
}

std::wstring GetHostFromUrl(const std::wstring& url) {
  const std::wstring stripped = StripUrlScheme(url);
  const auto colon = stripped.rfind(L':');
  return colon == std::wstring::npos ? stripped : stripped.substr(0, colon);
}

std::int32_t ParseInt(const std::wstring& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  if (at >= text.size() || text[at] < L'0' || text[at] > L'9') return 0;
  // Accumulated as a negative value so that the lowest number fits; saturates.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = value * 10 - (text[at] - L'0');
    if (value < kLow) value = kLow;
  }
  if (!negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace console

namespace ob_log {

void WarningFormat(const std::wstring& format) {
  // The wide form of the safe formatter has the narrow one's markers and rules,
  // so the text is rendered after its conversion.
  WriteFormat(WARNING_LEVEL, ob_str::WideToUtf8Skip(format.data(), format.size()));
}

}  // namespace ob_log
