#include "platform/base/temp-path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace {

std::wstring WideOf(const std::string& text) { return platform::WideFromUtf8(text); }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string folder = env != nullptr && IsFolder(env) ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  const std::wstring wide = WideOf(folder);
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
  unsigned number = static_cast<unsigned>((now ^ ::getpid()) & 0xFFFF);
  for (unsigned tries = 0; tries < 0x10000; ++tries, number = (number + 1) & 0xFFFF) {
    if (number == 0) continue;
    const std::string name = nameOf(number);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return 0;
    }
    ::close(fd);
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
