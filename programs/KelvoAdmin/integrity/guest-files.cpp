/*
 * Builds the texts and records behind the guest files commands; it keeps no state and calls no
 * daemon.
 */
#include "guest-files.h"

#include <algorithm>
#include <cwctype>

#include "commonlib/log/logger.h"

namespace vmx_diff_ui {

std::wstring GuestFileMask(const std::wstring& vmUid) { return L"*" + vmUid + L"*.json"; }

bool PathNamesMachine(const std::wstring& path, const std::wstring& vmUid) {
  if (vmUid.empty()) return true;
  const auto it = std::search(path.begin(), path.end(), vmUid.begin(), vmUid.end(),
                              [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
  return it != path.end();
}

// The two strings are joined with nothing between them, so any space or line break must be part of
// string 478 itself.
std::wstring CancelControlQuestion(bool everyRow, const std::wstring& text204, const std::wstring& text478) {
  return everyRow ? text478 + text204 : text204;
}

std::vector<rarod::guest_file_path_t> RemovalRecords(const std::wstring& vmUid, const std::vector<std::wstring>& paths) {
  std::vector<rarod::guest_file_path_t> records;
  for (const auto& path : paths) {
    ob_log::InfoFormat("File to cancel control: '%s'.", path);
    // The records are aggregates filled by position, so reordering the struct's fields would
    // change them.
    records.push_back({vmUid, L"", 0, path, L"", 0});
  }
  return records;
}

}  // namespace vmx_diff_ui
