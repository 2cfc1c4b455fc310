/*
 * Plays remote Windows hosts on the local machine, each as a folder under the machine root with
 * its drives and a text file for its registry. Every operation first turns the host name into that
 * folder and fails if it does not exist; Windows paths are then mapped below it. CreateProcess
 * starts a real local child and records it in a table guarded by one lock. ProcessExists and
 * TakeStopEvent poll that table without blocking, and an entry stays until TakeStopEvent has
 * handed over its end, so a caller should take the stop event for each process it starts.
 */
#include "platform/remote/remote.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

extern char** environ;

namespace platform::remote {

namespace {

namespace fs = std::filesystem;

// Replaces lone surrogates, so a malformed wide string still becomes valid UTF-8.
std::string Narrow(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

// "X:\a\b" inside the host's sandbox; none for anything else or for a path with
// a ".." part.
std::optional<fs::path> MapWindowsPath(const fs::path& host, const std::wstring& path) {
  // The backslash after the colon is required, so "C:/a" and the drive-relative "C:a" are refused;
  // further on, both kinds of slash separate parts.
  if (path.size() < 3 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\') return std::nullopt;
  // The letter is put in upper case, so "c:\a" and "C:\a" name the same file.
  fs::path out = host / "drive" / std::string(1, static_cast<char>(std::towupper(path[0])));
  std::wstring part;
  // Runs one step past the end so that the last part is added like the others. "c:\Windows\.\Temp"
  // gives <host>/drive/C/Windows/Temp; empty and "." parts are dropped.
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
      if (part == L"..") return std::nullopt;
      if (!part.empty() && part != L".") out /= Narrow(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

// Splits "<program> <args>" as the command interpreter would for the plain
// forms the client sends; false for an unbalanced quote.
bool Split(const std::wstring& command, std::vector<std::wstring>* tokens) {
  std::wstring token;
  // The flag any records that a token has begun even if it has no characters: "" in quotes yields
  // an empty argument, while repeated spaces yield none.
  bool quoted = false, any = false;
  for (wchar_t c : command) {
    if (c == L'"') {
      // Quotes are dropped and may open inside a token, so a"b c"d becomes the single token ab cd.
      quoted = !quoted;
      any = true;
    } else if (c == L' ' && !quoted) {
      if (any) tokens->push_back(token);
      token.clear();
      any = false;
    } else {
      token += c;
      any = true;
    }
  }
  if (any) tokens->push_back(token);
  // An empty command also fails, so after success there is at least one token to use as the
  // program.
  return !quoted && !tokens->empty();
}

std::wstring Expand(std::wstring text) {
  static const std::wstring kVar = L"%SystemRoot%";
  // Matches this exact spelling only. The replacement does not contain the variable, so the loop
  // ends.
  for (std::size_t at; (at = text.find(kVar)) != std::wstring::npos;) text.replace(at, kVar.size(), L"C:\\Windows");
  return text;
}

// An empty status with done set means that the process ended without an exit code, for example by
// a signal, or that its end could not be collected.
struct SProcess {
  bool done = false;
  std::optional<int> status;
};

std::mutex g_lock;
// Keyed by the local child's pid. Read and changed only under g_lock.
std::map<DWORD, SProcess> g_processes;

// Collects the process's end when it has come; called under g_lock.
SProcess* Poll(DWORD pid) {
  auto it = g_processes.find(pid);
  if (it == g_processes.end()) return nullptr;
  if (!it->second.done) {
    int status = 0;
    // WNOHANG keeps the lock from being held while a child runs. Only pids from the table are
    // waited for, so other children of this process are left alone.
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid)) {
      it->second.done = true;
      if (WIFEXITED(status)) it->second.status = WEXITSTATUS(status);
    } else if (r < 0 && errno != EINTR) {
      it->second.done = true;
    }
  }
  return &it->second;
}

}  // namespace

std::optional<fs::path> HostFolder(const std::wstring& host) {
  // The name must be a single folder name: an empty one or "." would mean the folder of all hosts,
  // and a separator or ".." would lead elsewhere.
  if (host.empty() || host == L"." || host == L".." || host.find_first_of(L"/\\") != std::wstring::npos ||
      host.find(L'\0') != std::wstring::npos)
    return std::nullopt;
  return platform::MachineRoot() / "remote-hosts" / Narrow(host);
}

DWORD Connect(const std::wstring& host) {
  const auto folder = HostFolder(host);
  std::error_code ec;
  return folder && fs::is_directory(*folder, ec) ? 0 : ERROR_BAD_NETPATH;
}

// Accepts only the form cmd.exe /c "<program> <args>", optionally ending in || exit 1 inside the
// quotes. No interpreter is run; the program is started directly. On failure *pid is not written.
DWORD CreateProcess(const std::wstring& host, const std::wstring& command_line, DWORD* pid) {
  static const std::wstring kHead = L"cmd.exe /c \"", kOrExit = L" || exit 1";
  const auto folder = HostFolder(host);
  if (!folder || Connect(host) != 0) return 8;
  // The extra character is the closing quote. Without it the head alone would pass, as it ends in
  // a quote itself, and the length computed below would wrap around.
  if (command_line.size() < kHead.size() + 1 || command_line.compare(0, kHead.size(), kHead) != 0 ||
      command_line.back() != L'"')
    return 21;
  std::wstring inner = command_line.substr(kHead.size(), command_line.size() - kHead.size() - 1);
  const bool or_exit = inner.size() >= kOrExit.size() && inner.compare(inner.size() - kOrExit.size(), kOrExit.size(), kOrExit) == 0;
  if (or_exit) inner.resize(inner.size() - kOrExit.size());
  std::vector<std::wstring> tokens;
  if (!Split(inner, &tokens)) return 21;

  std::vector<std::string> args;
  for (const std::wstring& token : tokens) {
    const std::wstring expanded = Expand(token);
    // Only tokens that begin with a drive are mapped; one like /log:C:\x is passed on as it is.
    if (expanded.size() >= 3 && expanded[1] == L':') {
      const auto mapped = MapWindowsPath(*folder, expanded);
      if (!mapped) return 9;
      args.push_back(mapped->native());
    } else {
      args.push_back(Narrow(expanded));
    }
  }
  // The child starts in this folder, so it has to exist before the spawn.
  const fs::path system_folder = *folder / "drive" / "C" / "Windows";
  std::error_code ec;
  fs::create_directories(system_folder, ec);
  if (::access(args[0].c_str(), X_OK) != 0) {
    if (!or_exit) return 9;
    args = {"/bin/false"};  // the interpreter runs, the command fails: exit 1
  }

  std::vector<char*> argv;
  // These pointers lead into args, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, system_folder.c_str());
  // Taken before the spawn, so that the child is in the table before another thread can poll.
  std::lock_guard guard(g_lock);
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc == ENOENT ? 9 : 8;
  g_processes[static_cast<DWORD>(child)] = {};
  *pid = static_cast<DWORD>(child);
  return 0;
}

// False for a finished process and for an unknown pid alike. A finished one stays in the table for
// TakeStopEvent.
bool ProcessExists(DWORD pid) {
  std::lock_guard guard(g_lock);
  const SProcess* p = Poll(pid);
  return p != nullptr && !p->done;
}

// Delivers each end once: the entry is erased, so a second call returns false, as it does for a
// running or unknown process.
bool TakeStopEvent(DWORD pid, std::optional<int>* exit_status) {
  std::lock_guard guard(g_lock);
  const SProcess* p = Poll(pid);
  if (p == nullptr || !p->done) return false;
  *exit_status = p->status;
  g_processes.erase(pid);
  return true;
}

// Each line of registry.txt is key, tab, value name, tab, data. The first match wins, names are
// compared with case, and a missing file counts as no value.
DWORD GetStringValue(const std::wstring& host, const std::wstring& sub_key, const std::wstring& value_name,
                     std::wstring* data) {
  const auto folder = HostFolder(host);
  if (!folder || Connect(host) != 0) return ERROR_BAD_NETPATH;
  std::ifstream in(*folder / "registry.txt");
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find('\t');
    const auto b = a == std::string::npos ? a : line.find('\t', a + 1);
    // Lines with fewer than two tabs are skipped. Tabs after the second belong to the data.
    if (b == std::string::npos) continue;
    if (Wide(line.substr(0, a)) == sub_key && Wide(line.substr(a + 1, b - a - 1)) == value_name) {
      *data = Wide(line.substr(b + 1));
      return 0;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD CopyFromAdminShare(const std::wstring& host, const std::wstring& relative, const fs::path& local_path) {
  const auto folder = HostFolder(host);
  if (!folder || Connect(host) != 0) return ERROR_BAD_NETPATH;
  // The relative path starts at the host's C:\Windows; one with a ".." part is not mapped and ends
  // as an invalid parameter.
  const auto source = MapWindowsPath(*folder, L"C:\\Windows\\" + relative);
  if (!source) return ERROR_INVALID_PARAMETER;
  std::error_code ec;
  if (!fs::is_regular_file(*source, ec)) return ERROR_FILE_NOT_FOUND;
  fs::copy_file(*source, local_path, fs::copy_options::overwrite_existing, ec);
  return ec ? platform::Win32FromErrno(ec.value()) : 0;
}

}  // namespace platform::remote
