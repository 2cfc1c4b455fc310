// The loader's view of the process's modules, shared by the module, process and
// resource families of the layer. Not for callers above the layer.
#pragma once

#include <link.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::module {

struct ModuleInfo {
  std::uintptr_t base = 0;  // the HMODULE: start of the lowest mapped page
  std::uintptr_t bias = 0;  // load bias the program headers' addresses are relative to
  const ElfW(Phdr)* phdr = nullptr;
  int phnum = 0;
  std::string path;  // absolute file path; the executable's from /proc/self/exe
  bool isExecutable = false;
};

// Visits the executable first, then every loaded library, until visit returns true.
void ForEachModule(const std::function<bool(const ModuleInfo&)>& visit);
// Null finds the executable.
std::optional<ModuleInfo> FindByHandle(HMODULE handle);
std::optional<ModuleInfo> FindByAddress(const void* address);
// The handle of this platform library, which the system module names stand for.
HMODULE PlatformHandle();
std::string ExecutableFolder();
// A Windows module name as the file built for it (see module.h), made absolute
// against the executable's folder.
std::string MapFileName(const std::string& windowsName);
std::string NarrowFromWide(LPCWSTR text);
std::wstring WideFromUtf8(const std::string& text);

}  // namespace platform::module
