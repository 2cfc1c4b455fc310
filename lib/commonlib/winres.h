// Installation folder, resource modules and version information (namespace
// ob_res). User-visible texts live in resource modules in the installation
// folder; which ones a program uses follows from its executable name. Strings
// are looked up in the executable first, then in its resource modules in order.
//
// Threads: the installation folder and the executable name are computed once
// per module, thread-safely (a failure is not kept). The resource module list
// is made once per process on first use, under a lock, and only read after;
// it is destroyed at exit, and a use after that throws std::logic_error
// "Dead Reference Detected" (a further use makes a new list). Modules opened
// here are never unloaded.
//
// Throws: CObError from the installation folder lookup (leaves the first
// openResource, so the first use of the list) and from GetVersionInfoVals.
// LoadString never fails for a missing id.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace ob_res {

// The installation folder, ending in a path separator unless it is empty.
std::wstring GetInstallDir();

// Opens one resource module from the installation folder (or, inside the
// installer host "msiexec.exe", answers the current module). Null, after an
// error line in the log, when it cannot be loaded. The caller keeps the handle;
// the module is not added to the list.
HMODULE AddResDll(const wchar_t* fileName);

// The resource module file names of the running program, in lookup order.
std::vector<std::wstring> GetResDllNames();

class CResDlls {
 public:
  CResDlls();
  // The executable's own module first, then each resource module that opened.
  const std::vector<HMODULE>& Modules() const { return m_modules; }

 private:
  std::vector<HMODULE> m_modules;
};

CResDlls& GetResDlls();

// The string resource `id` from the first module of the list that has it, else
// "<string resource <id> not found>". An empty string counts as missing.
std::wstring LoadString(UINT id);
std::wstring LoadStringFrom(HMODULE module, UINT id);
std::string LoadStringUtf8(UINT id);

// Fills each non-null output from the module's version strings in table
// "080904b0" (FileDescription, FileVersion, LegalCopyright); a value that is
// missing leaves its output as it was. Null module: the executable.
void GetVersionInfoVals(HMODULE module, std::wstring* description, std::wstring* version, std::wstring* copyright);

namespace detail {
// The resource module table applied to an executable file name.
std::vector<std::wstring> ResDllNamesFor(const std::wstring& exeName);
}  // namespace detail

}  // namespace ob_res
