// The reservation pair's switching options.
#include <limits>

#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"

namespace cfgsync {

namespace {

// ValueOf compares names exactly, case included, and these constants serve both the request and
// the write, so changing one alters both directions.
constexpr const wchar_t* kEnabled = L"EnableAutoFailover";
constexpr const wchar_t* kInterval = L"FmPollingInterval";
constexpr const wchar_t* kAttempts = L"FmFailedAttemptsBeforeFailover";
// FailoverOptionNames leaves this one out, so it is written but not requested.
constexpr const wchar_t* kForceSwitch = L"FmForceSwitchRoles";

// The first entry with the name decides, even when its value is empty: that yields the fallback
// without looking at later duplicates.
std::wstring ValueOf(const std::vector<rarod::option_t>& options, const wchar_t* name, const wchar_t* fallback) {
  for (const auto& option : options) {
    if (option.name == name) return option.value.empty() ? fallback : option.value;
  }
  return fallback;
}

// Stops at the first non-digit, so "600s" gives 600, while "abc", "-5" and " 7" give 0, the same
// result as a real zero.
std::uint32_t LeadingNumber(const std::wstring& text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checking after each digit keeps the 64-bit sum from wrapping and makes 4294967296 return 0
    // instead of being truncated.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    ++digits;
  }
  return digits == 0 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::wstring> FailoverOptionNames() { return {kEnabled, kInterval, kAttempts}; }

FailoverSettings ParseFailoverOptions(const std::vector<rarod::option_t>& options) {
  FailoverSettings settings;
  settings.enabled = ValueOf(options, kEnabled, L"0") == L"1";
  settings.pollingInterval = LeadingNumber(ValueOf(options, kInterval, L"300"));
  settings.failedAttempts = LeadingNumber(ValueOf(options, kAttempts, L"2"));
  return settings;
}

// The last entry is a constant "0", so each write also resets that option.
std::vector<rarod::option_t> FormatFailoverOptions(const FailoverSettings& settings) {
  return {{kEnabled, settings.enabled ? L"1" : L"0"},
          {kInterval, std::to_wstring(settings.pollingInterval)},
          {kAttempts, std::to_wstring(settings.failedAttempts)},
          {kForceSwitch, L"0"}};
}

FailoverSettings CfgSync::GetFailoverSettings() {
  std::vector<rarod::option_t> options;
  cmidGetOptions(FailoverOptionNames(), &options);
  return ParseFailoverOptions(options);
}

void CfgSync::SetFailoverSettings(const FailoverSettings& settings) { cmidSetOptions(FormatFailoverOptions(settings)); }

}  // namespace cfgsync
