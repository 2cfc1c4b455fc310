/*
 * Maps a Windows-style program path to a file by trying candidates in order: the path itself, the
 * name without ".exe", then a tool beside this library if the folder is the system one. The first
 * regular file wins.
 */
#include "platform/base/program-file.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/system.h"

namespace platform {

namespace {

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Matches in any case, so "TOOL.EXE" counts.
bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

// Asks the loader which module contains ProgramFile's own address; empty if it cannot tell.
std::string LayerFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ProgramFile), &info) && info.dli_fname) {
    return std::filesystem::path(info.dli_fname).parent_path().string();
  }
  return {};
}

}  // namespace

std::string ProgramFile(const std::string& given) {
  std::string path = given;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (IsFile(path) || !EndsWithExe(path)) return path;
  const std::string stem = path.substr(0, path.size() - 4);
  if (IsFile(stem)) return stem;
  std::error_code error;
  const std::filesystem::path file(stem);
  // Canonical forms make different spellings of one folder compare equal, even where its last
  // parts do not exist.
  const auto folder = std::filesystem::weakly_canonical(file.parent_path(), error);
  const auto system = std::filesystem::weakly_canonical(MachineRoot() / "Windows/System32", error);
  if (!error && folder == system) {
    const std::string tool = LayerFolder() + "/" + file.filename().string();
    if (IsFile(tool)) return tool;
  }
  // No candidate exists: the caller gets the path with its slashes turned.
  return path;
}

}  // namespace platform
