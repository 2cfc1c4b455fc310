// The guest files dialog's rules that need no window: the file mask it offers
// for a machine's checksum file, whether a chosen file names the machine (case
// ignored), the question before control of files is cancelled, and the records
// that cancel it (the machine and each file's full path, nothing else).
#pragma once

#include <string>
#include <vector>

#include "rarod/records-agents.h"

namespace vmx_diff_ui {

// "*<uid>*.json".
std::wstring GuestFileMask(const std::wstring& vmUid);
// True when the path holds the identifier, case ignored (an empty one always).
bool PathNamesMachine(const std::wstring& path, const std::wstring& vmUid);
// String 204, preceded by string 478 when every row is chosen.
std::wstring CancelControlQuestion(bool everyRow, const std::wstring& text204, const std::wstring& text478);
// One record per chosen path, in list order.
std::vector<rarod::guest_file_path_t> RemovalRecords(const std::wstring& vmUid, const std::vector<std::wstring>& paths);

}  // namespace vmx_diff_ui
