#include "commonlib/winres.h"

#include <array>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string_view>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/singleton.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/resource/version.h"

namespace {

// The string value "InstallDir" of the product key, opened for querying only.
// A key that cannot be opened and a value of another type throw CObError; a
// missing value gives nullopt.
std::optional<std::wstring> ReadInstallDirValue() {
  const CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  std::wstring value;
  if (!key.GetValue(std::wstring(L"InstallDir"), value)) return std::nullopt;
  return value;
}

// Never destroyed, like the other once-per-module values, so destructors that
// run at exit still find it.
const std::wstring& ExeName() {
  static platform::TNeverDestroyed<const std::wstring> name(ob_sys::GetCurrentProcessInfo().GetExeName());
  return *name;
}

// The running program's folder, ending in a separator.
const std::wstring& ProgramFolder() {
  static platform::TNeverDestroyed<const std::wstring> folder([] {
    std::wstring dir = ob_sys::CModuleInfo(nullptr).GetFolder<wchar_t>();
    if (!dir.empty() && dir.back() != L'/' && dir.back() != L'\\') dir += L'/';
    return dir;
  }());
  return *folder;
}

constexpr const wchar_t* kCommonModule = L"kelvo-res.dll";

enum class Match { Whole, Prefix, Any };

struct ResRow {
  Match match;
  std::wstring_view name;  // lower case
  const wchar_t* ownModule;
};

// First matching row wins. The two settings wizards carry their screens and
// texts in their own program, which heads every list: they need only the
// common module.
constexpr std::array<ResRow, 6> kResTable{{
    {Match::Whole, L"client.exe", L"Quillon-res.dll"},
    {Match::Whole, L"kelvoforest.exe", nullptr},
    {Match::Whole, L"kelvoreportviewer.exe", L"KelvoReportViewer-res.dll"},
    {Match::Prefix, L"kelvoadmin", L"KelvoAdmin-res.dll"},
    {Match::Prefix, L"kelvocluster", nullptr},
    {Match::Any, L"", nullptr},
}};
static_assert(kResTable[3].name.size() == 10 && kResTable[4].name.size() == 12);

class CResDllImpl {
 public:
  static HMODULE openResource(const std::wstring& name) {
    // Inside the installer host the resources come from the module that carries
    // this code (a custom action's library).
    if (ExeName() == L"msiexec.exe") return ob_sys::GetCurrentModule().GetHandle();
    // Beside the program first (a build folder, a copied tree), then in the
    // installation folder.
    std::wstring path = ProgramFolder() + name;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
      path = ob_res::GetInstallDir() + name;
      module = LoadLibraryW(path.c_str());
    }
    if (module == nullptr) {
      const DWORD code = GetLastError();
      const std::string function =
          "`anonymous-namespace'::CResDllImpl::openResource " + ob_str::ToNarrow(path, CP_UTF8);
      ob_log::LogException(ob_log::ERROR_LEVEL,
                           CObError(static_cast<int>(code), ob::FormatWhere("commonlib/winres", "63", function.c_str()),
                                    ob::SystemCategory()),
                           nullptr);
    }
    return module;
  }
};

[[noreturn]] void ThrowVersionError(const char* line) {
  ob::ThrowCode(GetLastError(),
                 ob::FormatWhere("commonlib/winres", line, "ob_res::GetVersionInfoVals"));
}

}  // namespace

namespace ob_res {

std::wstring GetInstallDir() {
  static platform::TNeverDestroyed<const std::wstring> folder([] {
    auto value = ReadInstallDirValue();
    std::wstring dir = value ? *value : ob_sys::GetCurrentModule().GetFolder();
    // The folder ends in a separator so that a file name can be appended; a
    // Windows-style value may already end in a backslash.
    if (!dir.empty() && dir.back() != L'/' && dir.back() != L'\\') dir += L'/';
    return dir;
  }());
  return *folder;
}

HMODULE AddResDll(const wchar_t* fileName) { return CResDllImpl::openResource(fileName ? fileName : L""); }

std::vector<std::wstring> detail::ResDllNamesFor(const std::wstring& exeName) {
  std::wstring lower = exeName;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  for (const auto& row : kResTable) {
    const bool match = row.match == Match::Any || (row.match == Match::Whole && lower == row.name) ||
                       (row.match == Match::Prefix && lower.size() >= row.name.size() &&
                        std::wstring_view(lower).substr(0, row.name.size()) == row.name);
    if (!match) continue;
    if (row.ownModule == nullptr) return {kCommonModule};
    return {row.ownModule, kCommonModule};
  }
  return {};
}

std::vector<std::wstring> GetResDllNames() { return detail::ResDllNamesFor(ExeName()); }

CResDlls::CResDlls() {
  m_modules.push_back(GetModuleHandleW(nullptr));
  for (const auto& name : GetResDllNames()) {
    HMODULE module = CResDllImpl::openResource(name);
    if (module != nullptr && module != reinterpret_cast<HMODULE>(INVALID_HANDLE_VALUE)) m_modules.push_back(module);
  }
}

CResDlls& GetResDlls() {
  // Destroyed at exit, a dead reference detected once, then a new list.
  return ob::TSingleton<CResDlls>::Instance();
}

namespace {

// Looks the id up in one module with a growing buffer; nullopt when missing.
std::optional<std::wstring> FindIn(HMODULE module, UINT id, std::wstring& buffer) {
  int n = LoadStringW(module, id, buffer.data(), static_cast<int>(buffer.size()));
  while (n != 0 && static_cast<std::size_t>(n) + 1 == buffer.size()) {
    buffer.assign(buffer.size() * 2, L'\0');
    n = LoadStringW(module, id, buffer.data(), static_cast<int>(buffer.size()));
  }
  if (n == 0) return std::nullopt;
  return buffer.substr(0, static_cast<std::size_t>(n));
}

std::wstring NotFound(UINT id) { return L"<string resource " + ob_str::UIntToWStr(id, 10) + L" not found>"; }

}  // namespace

std::wstring LoadString(UINT id) {
  const auto& modules = GetResDlls().Modules();
  std::wstring buffer(256, L'\0');
  for (HMODULE module : modules) {
    if (auto text = FindIn(module, id, buffer)) return *text;
  }
  return NotFound(id);
}

std::wstring LoadStringFrom(HMODULE module, UINT id) {
  std::wstring buffer(256, L'\0');
  if (auto text = FindIn(module, id, buffer)) return *text;
  return NotFound(id);
}

std::string LoadStringUtf8(UINT id) { return ob_str::ToNarrow(LoadString(id), CP_UTF8); }

void GetVersionInfoVals(HMODULE module, std::wstring* description, std::wstring* version, std::wstring* copyright) {
  HMODULE library = LoadLibraryW(L"version.dll");
  if (library == nullptr) ThrowVersionError("180");
  auto sizeOf = reinterpret_cast<decltype(&GetFileVersionInfoSizeW)>(GetProcAddress(library, "GetFileVersionInfoSizeW"));
  if (sizeOf == nullptr) ThrowVersionError("183");
  auto read = reinterpret_cast<decltype(&GetFileVersionInfoW)>(GetProcAddress(library, "GetFileVersionInfoW"));
  if (read == nullptr) ThrowVersionError("185");
  auto query = reinterpret_cast<decltype(&VerQueryValueW)>(GetProcAddress(library, "VerQueryValueW"));
  if (query == nullptr) ThrowVersionError("187");

  // The whole file name, however long (a fixed 260-character buffer would cut
  // a long path and then name no file).
  const std::wstring fileName = ob_sys::CModuleInfo(module).GetFileName();
  if (fileName.empty()) ThrowVersionError("193");
  const DWORD size = sizeOf(fileName.c_str(), nullptr);
  if (size == 0) ThrowVersionError("196");
  std::vector<BYTE> block(size);
  if (!read(fileName.c_str(), 0, size, block.data())) ThrowVersionError("200");

  const std::pair<std::wstring*, const wchar_t*> wanted[] = {
      {description, L"FileDescription"}, {version, L"FileVersion"}, {copyright, L"LegalCopyright"}};
  for (const auto& [out, name] : wanted) {
    if (out == nullptr) continue;
    LPVOID text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080904b0\\") + name;
    if (query(block.data(), path.c_str(), &text, &length) && text != nullptr) *out = static_cast<const wchar_t*>(text);
  }
}

}  // namespace ob_res
