// Module and process information of the common runtime. Every module (the
// executable and each library) links its own copy of this unit, so "the current
// module" is the module that holds the calling copy, found from the address of
// its own code.
//
// CModuleInfo and CProcessInfo are values; any thread may use them. The two
// holders (GetCurrentModule, GetCurrentProcessInfo) make their object on first
// use, once even when threads race for it, and keep it for the life of the
// process; a failure while making it leaves the holder empty for the next call.
// Only CCurrentModuleImpl::GetCurrentHmodule (and so GetCurrentModule) and
// CProcessInfo::GetExeName throw CObError; file names and folders give the
// empty text when the module is unknown.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace ob_sys {

class CModuleInfo {
 public:
  // A null handle stands for the executable of the process.
  explicit CModuleInfo(HMODULE module = nullptr) : m_module(module) {}

  HMODULE GetHandle() const { return m_module; }

  // The full path of the module's file, whatever its length: GetFileName() in
  // wide text, GetFileName<char>() in the ANSI code page.
  template <typename TChar = wchar_t>
  std::basic_string<TChar> GetFileName() const;
  // The path without its last element and without a trailing separator.
  template <typename TChar = wchar_t>
  std::basic_string<TChar> GetFolder() const;

 protected:
  HMODULE m_module;
};

template <>
std::wstring CModuleInfo::GetFileName<wchar_t>() const;
template <>
std::string CModuleInfo::GetFileName<char>() const;
template <>
std::wstring CModuleInfo::GetFolder<wchar_t>() const;
template <>
std::string CModuleInfo::GetFolder<char>() const;

// The module that holds this copy of the runtime.
class CCurrentModuleImpl : public CModuleInfo {
 public:
  CCurrentModuleImpl() : CModuleInfo(GetCurrentHmodule()) {}
  // Throws CObError with the system's code when the address is in no module.
  static HMODULE GetCurrentHmodule();
};

const CCurrentModuleImpl& GetCurrentModule();
// The current module's full path in the ANSI code page.
std::string GetCurrentModuleFileName();

class CProcessInfo {
 public:
  CProcessInfo();  // the current process
  explicit CProcessInfo(DWORD processId) : m_processId(processId) {}

  DWORD GetId() const { return m_processId; }
  // The file name (with extension, no folder) of the program the process runs,
  // as the process list names it; empty when no running process has the id.
  // Throws CObError when the process list cannot be read.
  std::wstring GetExeName() const;

 private:
  DWORD m_processId;
};

const CProcessInfo& GetCurrentProcessInfo();

}  // namespace ob_sys
