/*
 * Finds or makes a folder for temporary files that belongs to the effective user, and makes files,
 * folders and Windows-style names in it. TempFolder takes TMPDIR when it passes IsOwnFolder and
 * otherwise turns to PrivateTempFolder, which tries the runtime folder, then the home's .cache,
 * then a folder made for this process. MakeTempFile, MakeTempFolder and GetTempPathW start from
 * TempFolder and give up when it returns an empty path, leaving the last error it set.
 * GetTempFileNameW stands apart and works in the folder its caller passes. The folder made for
 * this process is shared state, kept under a mutex.
 */
#include "platform/base/temp-path.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace {

std::wstring WideOf(const std::string& text) { return platform::WideFromUtf8(text); }

// stat follows links, so a link to a folder counts here, unlike in platform::IsOwnFolder, which
// uses lstat.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsOwnFolder(const std::string& path, bool privateOnly) {
  return !path.empty() && path.front() == '/' && platform::IsOwnFolder(path, privateOnly);
}

// `parent`/`name`, made 0700 when missing, narrowed to 0700 when it is the
// user's own with a wider mode; empty when something else stands there.
std::string OwnSubfolder(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  // A folder left by an earlier run gives EEXIST, which is no failure yet: the checks below decide
  // whether what stands there can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat looks at the entry itself, so a link is refused even when it leads to a folder of the
  // user's. This must come before chmod, which would follow the link.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return {};
  return path;
}

std::string HomeOfEffectiveUser() {
  // getpwuid_r puts the entry's strings in this buffer, so the home path is copied into the
  // returned string before the buffer goes. An account without an entry gives 0 with `found` null,
  // hence both tests.
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_dir ? found->pw_dir : "";
}

// The folder of last resort, for an account with neither a runtime folder nor a
// home: one folder of this process under an unguessable name, gone at its end
// when it is empty (the exit handler, registered after the name's storage was
// made, runs before that storage goes).
struct SProcessFolder {
  std::mutex lock;
  std::string made;
};

SProcessFolder& MadeFolder() {
  static SProcessFolder folder;
  return folder;
}

// A path that was removed is forgotten, so a second call does nothing. When rmdir fails the path
// is kept, and a later call can try again.
void RemoveMadeFolder() {
  SProcessFolder& folder = MadeFolder();
  std::lock_guard guard(folder.lock);
  // Only an empty folder goes: what a caller left in it stays where it is.
  if (!folder.made.empty() && ::rmdir(folder.made.c_str()) == 0) folder.made.clear();
}

std::string ProcessFolder() {
  SProcessFolder& folder = MadeFolder();
  std::lock_guard guard(folder.lock);
  // The remembered folder is checked again on each call. If it has gone or its mode was widened, a
  // new one is made and remembered instead.
  if (!folder.made.empty() && IsOwnFolder(folder.made, true)) return folder.made;
  std::string pattern = "/tmp/kelvo-" + std::to_string(::geteuid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  // The initializer of a local static runs once, so the exit handler is registered once however
  // many folders are made.
  static const bool handled = (std::atexit(RemoveMadeFolder), true);
  (void)handled;
  folder.made = pattern;
  return folder.made;
}

}  // namespace

namespace platform {

std::optional<uid_t> FolderOwner(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_uid;
}

bool IsOwnFolder(const std::filesystem::path& path, bool privateOnly) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  // Mode 0755 passes the looser test, as 0755 & 022 is 0, but fails the private one, where 0755 &
  // 077 leaves 055.
  const mode_t others = privateOnly ? 077 : 022;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & others) == 0;
}

// The candidates are tried in a fixed order, so the user's processes agree on the path. There is
// no fallback to ProcessFolder, whose random name another process could not find.
std::filesystem::path UserFolder() {
  const std::string uid = std::to_string(::geteuid());
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && IsOwnFolder(runtime, true)) {
    std::string folder = runtime;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  if (const std::string runtime = "/run/user/" + uid; IsOwnFolder(runtime, true)) return runtime;
  // The home may be readable by others, because OwnSubfolder keeps .cache itself at 0700.
  if (const std::string home = HomeOfEffectiveUser(); IsOwnFolder(home, false)) {
    if (std::string cache = OwnSubfolder(home, ".cache"); !cache.empty()) return cache;
  }
  // Only root writes the run-time folder of the machine.
  if (::geteuid() == 0 && IsOwnFolder(std::string("/run"), false)) return "/run";
  SetLastError(ERROR_PATH_NOT_FOUND);
  return {};
}

void RemoveProcessTempFolder() { RemoveMadeFolder(); }

// Each step that fails leaves `folder` empty, so the next is tried, even when the runtime folder
// is good but its subfolder was refused.
std::filesystem::path PrivateTempFolder() {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && IsOwnFolder(runtime, true)) {
    folder = OwnSubfolder(runtime, "kelvo-tmp");
  }
  if (folder.empty()) {
    const std::string home = HomeOfEffectiveUser();
    if (IsOwnFolder(home, false)) {
      // mkdir makes one level at a time, so .cache has to exist before the folder inside it.
      const std::string cache = OwnSubfolder(home, ".cache");
      if (!cache.empty()) folder = OwnSubfolder(cache, "kelvo-tmp");
    }
  }
  if (folder.empty()) folder = ProcessFolder();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return folder;
}

CUniqueFd MakeTempFile(std::string_view prefix, std::filesystem::path* path) {
  const std::filesystem::path folder = TempFolder();
  if (folder.empty()) return CUniqueFd();
  // The prefix must not begin with '/': the path operator would then drop the folder.
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  CUniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) {
    SetLastError(Win32FromErrno(errno));
    return fd;
  }
  if (path != nullptr) {
    *path = pattern;
  } else {
    ::unlink(pattern.c_str());
  }
  return fd;
}

std::filesystem::path TempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && IsOwnFolder(env, false)) {
    std::string folder = env;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return PrivateTempFolder();
}

std::filesystem::path MakeTempFolder(std::string_view prefix) {
  const std::filesystem::path folder = TempFolder();
  if (folder.empty()) return {};
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    SetLastError(Win32FromErrno(errno));
    return {};
  }
  return pattern;
}

}  // namespace platform

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::string folder = platform::TempFolder().string();
  if (folder.empty()) return 0;
  if (folder.back() != '/') folder += '/';
  const std::wstring wide = WideOf(folder);
  // For "/tmp/abc/", 9 characters, a buffer of 9 gives back 10 with nothing copied, while a buffer
  // of 10 is filled and gives back 9.
  if (buffer == nullptr || bufferLength < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = L'\0';
  return static_cast<DWORD>(wide.size());
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  if (pathName == nullptr || tempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder;
  platform::AppendUtf8(pathName, platform::LoneSurrogate::kReplace, folder);
  if (!IsFolder(folder)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (folder.back() != '/') folder += '/';
  std::string prefix;
  if (prefixString != nullptr) {
    std::wstring three(prefixString);
    platform::AppendUtf8(three.substr(0, 3), platform::LoneSurrogate::kReplace, prefix);
  }
  const auto nameOf = [&](unsigned number) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", number);
    return folder + prefix + hex + ".tmp";
  };
  const auto publish = [&](const std::string& name) -> bool {
    const std::wstring wide = WideOf(name);
    // A name of MAX_PATH characters is already too long, since the terminator needs the last
    // place.
    if (wide.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    wide.copy(tempFileName, wide.size());
    tempFileName[wide.size()] = L'\0';
    return true;
  };
  if (unique != 0) {
    unique &= 0xFFFF;
    if (!publish(nameOf(unique))) return 0;
    SetLastError(ERROR_SUCCESS);
    return unique;
  }
  // A start that differs between calls, then the next free number.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Mixing in the process id makes processes that ask at the same moment likely to start at
  // different numbers.
  unsigned number = static_cast<unsigned>((now ^ ::getpid()) & 0xFFFF);
  // 0x10000 steps, wrapping from 0xFFFF to 0, visit each 16-bit number once. 0 is passed over
  // because it is the return value for failure.
  for (unsigned tries = 0; tries < 0x10000; ++tries, number = (number + 1) & 0xFFFF) {
    if (number == 0) continue;
    const std::string name = nameOf(number);
    // O_CREAT with O_EXCL tests and creates in one step, so two callers cannot both get the same
    // number. An existing link gives EEXIST too.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return 0;
    }
    ::close(fd);
    // The caller would never learn a name that does not fit, so the new file is removed again.
    if (!publish(name)) {
      ::unlink(name.c_str());
      return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return number;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace platform {
std::wstring OpenFilePathW(int fd) { return L"/proc/self/fd/" + std::to_wstring(fd); }
}  // namespace platform
