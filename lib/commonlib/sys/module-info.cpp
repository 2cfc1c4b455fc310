#include "commonlib/sys/module-info.h"

#include <type_traits>

#include <boost/filesystem/path.hpp>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/handle.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/module/toolhelp.h"

namespace ob_sys {
namespace {

// Internal linkage: this address is in this module's copy whatever other
// modules of the process export.
const char g_anchor = 0;

template <typename TChar, typename TCall>
std::basic_string<TChar> ReadFileName(TCall call) {
  // The call cuts a name that does not fit and returns the buffer size; grow and
  // try again until the whole name fits.
  std::vector<TChar> buffer(MAX_PATH, TChar{});
  DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
  while (n != 0 && n >= buffer.size()) {
    buffer.assign(buffer.size() + MAX_PATH, TChar{});
    n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  if (n == 0) return {};
  return std::basic_string<TChar>(buffer.data());
}

using CSnapshotHolder = ob::TResource<ob::TGenericHandleTraits<HANDLE, &CloseHandle>>;

}  // namespace

template <>
std::wstring CModuleInfo::GetFileName<wchar_t>() const {
  return ReadFileName<wchar_t>([this](wchar_t* b, DWORD n) { return GetModuleFileNameW(m_module, b, n); });
}

template <>
std::string CModuleInfo::GetFileName<char>() const {
  return ReadFileName<char>([this](char* b, DWORD n) { return GetModuleFileNameA(m_module, b, n); });
}

template <>
std::wstring CModuleInfo::GetFolder<wchar_t>() const {
  return boost::filesystem::path(GetFileName<wchar_t>()).parent_path().wstring();
}

template <>
std::string CModuleInfo::GetFolder<char>() const {
  return boost::filesystem::path(GetFileName<char>()).parent_path().string();
}

HMODULE CCurrentModuleImpl::GetCurrentHmodule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&g_anchor), &module)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  return module;
}

// The holders keep their object in place rather than on the heap: nothing is
// left behind when a library holding this copy is unloaded, and with nothing to
// destroy the object still serves destructors that run at exit.
static_assert(std::is_trivially_destructible_v<CCurrentModuleImpl>);
static_assert(std::is_trivially_destructible_v<CProcessInfo>);

const CCurrentModuleImpl& GetCurrentModule() {
  // Made on first use, once (again on the next call if making it threw).
  static const CCurrentModuleImpl current;
  return current;
}

std::string GetCurrentModuleFileName() { return GetCurrentModule().GetFileName<char>(); }

CProcessInfo::CProcessInfo() : m_processId(GetCurrentProcessId()) {}

std::wstring CProcessInfo::GetExeName() const {
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) ob::ThrowCode(GetLastError(), OB_WHERE);
  CSnapshotHolder snapshot(raw);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.Get(), &entry); ok; ok = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == m_processId) return entry.szExeFile;
  }
  return {};
}

const CProcessInfo& GetCurrentProcessInfo() {
  static const CProcessInfo current;
  return current;
}

}  // namespace ob_sys
