// Process snapshots over /proc.
#include "platform/module/toolhelp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/kernel/object.h"
#include "platform/module/module_internal.h"

namespace fs = std::filesystem;

namespace {

// A snapshot is a kernel object, so its handle comes from the process's one
// handle table and CloseHandle frees it.
class CSnapshot final : public platform::kernel::CKernelObject {
 public:
  // Filled and sorted before the handle exists and not changed afterwards, so Step needs the lock
  // only for the position.
  std::vector<PROCESSENTRY32W> entries;
  std::mutex lock;  // guards next
  std::size_t next = 0;
};

// Copies the stream to its end instead of asking for a size, since files under /proc report a size
// of 0. A file that cannot be opened gives an empty string, which ReadEntry rejects because it
// holds no parenthesis.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The Windows view of a program file name (see toolhelp.h).
std::string ExeFileName(const std::string& pid, const std::string& comm) {
  std::error_code ec;
  std::string target = fs::read_symlink(fs::path("/proc") / pid / "exe", ec).string();
  std::string name;
  if (!ec && !target.empty()) {
    static const std::string deleted = " (deleted)";
    // Linux appends this suffix to the link once a running program's file is removed or replaced.
    // It goes before the extension test, so "/opt/tool (deleted)" becomes "tool.exe".
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    name = fs::path(target).filename().string();
    // Any dot counts as an extension: "python3.11" stays as it is.
    if (name.find('.') == std::string::npos) name += ".exe";
  } else {
    name = comm;
  }
  return name;
}

bool ReadEntry(const std::string& pid, PROCESSENTRY32W& e) {
  // /proc/<pid>/stat: "pid (comm) state ppid ... num_threads(20th) ...".
  const std::string stat = ReadAll(fs::path("/proc") / pid / "stat");
  const auto open = stat.find('(');
  // The name in parentheses may itself hold blanks and parentheses, so the last ')' ends it: "7
  // (a) b) S 1" gives "a) b".
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (3rd field), so field N is fields[N - 3].
  if (fields.size() < 18) return false;
  // Clears the members that are not filled below, so callers read them as 0.
  std::memset(&e, 0, sizeof(e));
  e.dwSize = sizeof(PROCESSENTRY32W);
  e.th32ProcessID = static_cast<DWORD>(std::stoul(pid));
  e.th32ParentProcessID = static_cast<DWORD>(std::stoul(fields[4 - 3]));
  // Index 17 is the highest one read, hence the minimum of 18 fields above. stoul throws on text
  // that is no number; CreateToolhelp32Snapshot catches that.
  e.cntThreads = static_cast<DWORD>(std::stoul(fields[20 - 3]));
  e.pcPriClassBase = 8;  // normal priority class
  const std::wstring wide = platform::module::WideFromUtf8(ExeFileName(pid, comm));
  // Longer names are cut to leave room for the terminator.
  const std::size_t n = std::min<std::size_t>(wide.size(), MAX_PATH - 1);
  std::wmemcpy(e.szExeFile, wide.data(), n);
  e.szExeFile[n] = L'\0';
  return true;
}

// Both walk functions end here; they differ only in whether the position is rewound first.
BOOL Step(HANDLE handle, PROCESSENTRY32W* entry, bool first) {
  auto snapshot = platform::kernel::ReferenceObjectAs<CSnapshot>(handle);
  if (!snapshot) return FALSE;
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(snapshot->lock);
  if (first) snapshot->next = 0;
  // The position stays at the end, so further calls keep failing until Process32FirstW rewinds it.
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = snapshot->entries[snapshot->next++];
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<CSnapshot>();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Process folders are named by digits alone; "self" or "meminfo" is skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    PROCESSENTRY32W e;
    // A process that ends while the list is read simply drops out of it.
    try {
      // An exception drops this one entry, not the whole snapshot.
      if (ReadEntry(name, e)) snapshot->entries.push_back(e);
    } catch (const std::exception&) {
    }
  }
  // A failed directory read also ends the loop, so the error code tells a partial list from a
  // complete one.
  if (ec) {
    SetLastError(platform::Win32FromErrno(ec.value()));
    return INVALID_HANDLE_VALUE;
  }
  std::sort(snapshot->entries.begin(), snapshot->entries.end(),
            [](const PROCESSENTRY32W& a, const PROCESSENTRY32W& b) { return a.th32ProcessID < b.th32ProcessID; });
  HANDLE handle = platform::kernel::InsertObject(std::move(snapshot), 0);
  // Callers test for INVALID_HANDLE_VALUE, so a null handle is turned into it.
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Step(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Step(snapshot, entry, false); }

