/*
 * Reads and writes the console's settings in the registry, and fetches two refresh options from
 * the server. Scalar getters go back to the registry on each call through ReadString and
 * ReadDword, which log what goes wrong and answer with a default. List layouts work the other way:
 * the constructor loads them once into m_layouts, accessors answer from there, and SetHeaderInfo
 * updates both memory and registry. The layout table, the LayoutIndex enum and m_layouts share one
 * order, so a position in one is valid in the others.
 */
#include "ui-console/settings-store.h"

#include <cwchar>
#include <exception>
#include <functional>
#include <optional>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"

namespace ob_console {

const std::vector<ListLayoutDefault>& ListLayoutDefaults() {
  // Each entry of the list macro becomes a name and its widths, for example {L"PincList", {33, 33,
  // 33}}. The enum in the header expands the same macro, which keeps the two in step.
  static const std::vector<ListLayoutDefault> table = {
#define OB_CONSOLE_LAYOUT_DEFAULT(name, ...) {L## #name, {__VA_ARGS__}},
      OB_CONSOLE_LIST_LAYOUTS(OB_CONSOLE_LAYOUT_DEFAULT)
#undef OB_CONSOLE_LAYOUT_DEFAULT
  };
  return table;
}

namespace {

constexpr REGSAM kRead = KEY_QUERY_VALUE;
constexpr REGSAM kWrite = KEY_QUERY_VALUE | KEY_SET_VALUE;

void LogFailure(const char* format, const std::exception& e) {
  ob_log::WarningFormat(format, std::string(ob::GetExceptionText(e)));
}

// Runs `body` and logs what it throws with `format` ("%1%": the error's text).
void Guarded(const char* format, const std::function<void()>& body) {
  // Only exceptions derived from std::exception stop here; anything else passes through to the
  // caller.
  try {
    body();
  } catch (const std::exception& e) {
    LogFailure(format, e);
  }
}

std::wstring ReadString(HKEY root, const wchar_t* name, const char* format) {
  std::wstring value;
  Guarded(format, [&] { CRegistryKey(kProductKey, root, kRead, false).GetValue(std::wstring(name), value); });
  return value;
}

void WriteString(HKEY root, const wchar_t* name, const std::wstring& value, const char* format) {
  Guarded(format, [&] {
    CRegistryKey key(kProductKey, root, kWrite, false);
    // SetValue reports failure by its result, so it is turned into an exception to reach the same
    // log line as a key that cannot be opened.
    if (!key.SetValue(std::wstring(name), value)) ob::ThrowError(E_FAIL, "the value was not written", OB_WHERE);
  });
}

// The registry type of a value, REG_NONE when it cannot be read.
DWORD ValueType(HKEY root, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return REG_NONE;
  DWORD type = REG_NONE;
  // With null data and size pointers the query fetches the type alone.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) type = REG_NONE;
  RegCloseKey(key);
  return type;
}

// A value of another type is a type error whatever its size (a string "300"
// would otherwise read as missing and pass unnoticed).
DWORD ReadDword(HKEY root, const wchar_t* name, DWORD fallback, const char* format) {
  DWORD value = fallback;
  Guarded(format, [&] {
    // The key is opened before the type is asked: ValueType hides a key that cannot be opened
    // behind REG_NONE, while this constructor's exception gets logged.
    CRegistryKey key(kProductKey, root, kRead, false);
    const DWORD type = ValueType(root, name);
    if (type != REG_NONE && type != REG_DWORD) ob::ThrowCode(HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH), OB_WHERE);
    key.GetValue(std::wstring(name), value);
  });
  return value;
}

// Decimal digits with an optional sign, blanks around; 0 for anything else.
int ParseDecimal(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  wchar_t* end = nullptr;
  const long value = std::wcstol(p, &end, 10);
  // No digits were read. Otherwise only blanks may follow the number: " 60 " gives 60, while "60s"
  // stops at the "s" and gives 0.
  if (end == p) return 0;
  while (*end == L' ' || *end == L'\t') ++end;
  if (*end) return 0;
  return static_cast<int>(value);
}

bool IsBinary(const wchar_t* name) { return ValueType(HKEY_CURRENT_USER, name) == REG_BINARY; }

}  // namespace

CCfgImpl::CCfgImpl() {
  const auto& defaults = ListLayoutDefaults();
  m_layouts.reserve(defaults.size());
  // One open key serves all the lists; it stays empty when the user key cannot be opened, and the
  // loop then takes defaults only.
  std::optional<CRegistryKey> user;
  try {
    user.emplace(kProductKey, HKEY_CURRENT_USER, kRead, false);
  } catch (const std::exception&) {
    // A fresh profile: every list keeps its default until its first layout is written.
  }
  for (const auto& entry : defaults) {
    ListColumnsLayout layout = DefaultLayout(entry.widths);
    if (user) {
      // The try is inside the loop so that an unreadable value is logged and the remaining lists
      // still load.
      try {
        // Only a REG_BINARY value of exactly the list's size replaces the default.
        std::vector<BYTE> bytes;
        if (user->GetValue(std::wstring(entry.name), bytes) && IsBinary(entry.name))
          DecodeLayout(bytes, layout);
      } catch (const std::exception& e) {
        LogFailure("CCfgImpl::LoadListLayout() error '%1%'.", e);
      }
    }
    // Runs for every entry, stored or not, since the accessors index m_layouts without a check.
    m_layouts.push_back(std::move(layout));
  }
}

CCfgImpl& CCfgImpl::Instance() {
  static CCfgImpl instance;
  return instance;
}

std::wstring CCfgImpl::GetReportViewerDir() const {
  return ReadString(HKEY_LOCAL_MACHINE, L"ReportViewerDir", "CCfgImpl::GetReportViewerDir() error '%1%'.");
}
std::wstring CCfgImpl::GetGreltHost() const {
  return ReadString(HKEY_LOCAL_MACHINE, L"GreltHost", "CCfgImpl::GetGreltHost() error '%1%'.");
}
void CCfgImpl::SetGreltHost(const std::wstring& host) const {
  WriteString(HKEY_LOCAL_MACHINE, L"GreltHost", host, "CCfgImpl::SetGreltHost() error '%1%'.");
}
std::wstring CCfgImpl::GetGreltUser() const {
  return ReadString(HKEY_CURRENT_USER, L"GreltUser", "CCfgImpl::GetGreltUser() error '%1%'.");
}
void CCfgImpl::SetGreltUser(const std::wstring& user) const {
  WriteString(HKEY_CURRENT_USER, L"GreltUser", user, "CCfgImpl::SetGreltUser() error '%1%'.");
}
unsigned CCfgImpl::GetCmidTimeout() const {
  return ReadDword(HKEY_LOCAL_MACHINE, L"CmidTimeout", 180, "CCfgImpl::GetCmidTimeout() error '%1%'.");
}
int CCfgImpl::GetEventBodyBatchSize() const {
  // The default of 512 also sets GetEventsFetchCount's default, 5 * 512 = 2560.
  return static_cast<int>(
      ReadDword(HKEY_LOCAL_MACHINE, L"EventsSaveStep", 512, "CCfgImpl::GetEventBodyBatchSize() error '%1%'."));
}
bool CCfgImpl::UpdateEsxDetailsOnStart() const {
  return ReadDword(HKEY_CURRENT_USER, L"UpdateEsxDetailsOnStart", 0,
                   "CCfgImpl::UpdateEsxDetailsOnStart() error '%1%'.") != 0;
}

bool CCfgImpl::GetIntegrityViewList() {
  HKEY key = nullptr;
  // When the key cannot be opened, the last known choice is answered.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, kRead, &key) != ERROR_SUCCESS) return m_integrityView;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, L"IntegrityViewList", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A missing value means false and resets the kept choice. Any other failure, a wrong type or a
  // wrong size leaves m_integrityView as it was.
  if (status == ERROR_FILE_NOT_FOUND) {
    m_integrityView = false;
  } else if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
    m_integrityView = value != 0;
  }
  return m_integrityView;
}

void CCfgImpl::SetIntegrityViewList(bool list) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, kWrite, &key) != ERROR_SUCCESS) return;
  const DWORD value = list ? 1 : 0;
  // The kept choice changes only once the registry has taken the value, so a failed write leaves
  // the earlier one in force.
  if (RegSetValueExW(key, L"IntegrityViewList", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof value) == ERROR_SUCCESS)
    m_integrityView = list;
  RegCloseKey(key);
}

std::wstring CCfgImpl::GetComputerDomain() const {
  std::wstring domain;
  try {
    CRegistryKey(kTcpipParametersKey, HKEY_LOCAL_MACHINE, kRead, false).GetValue(std::wstring(L"Domain"), domain);
  } catch (const std::exception&) {
    // Drops anything read before the failure, so the answer is then an empty name.
    domain.clear();
  }
  return domain;
}

void CCfgImpl::GetAuditRefreshOptions(int& interval, int& fullRefreshFrequency) const {
  // Both outputs are set before the server is asked, so an option it does not return keeps its
  // default.
  interval = ParseDecimal(L"60");
  fullRefreshFrequency = ParseDecimal(L"360");
  try {
    std::vector<rarod::option_t> options;
    cmidGetOptions({L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"}, &options);
    // Options are matched by name, so the order in which they come back does not matter.
    for (const auto& option : options) {
      if (option.name == L"AuditAutorefreshInterval") interval = ParseDecimal(option.value);
      else if (option.name == L"AuditFullrefreshFrequency") fullRefreshFrequency = ParseDecimal(option.value);
    }
  } catch (...) {
    // Left at what was set: the page refreshes on its defaults.
  }
}

const ListColumnsLayout* CCfgImpl::FindLayout(const std::wstring& name) const {
  const auto& defaults = ListLayoutDefaults();
  // The name must match exactly, case included. The pointer refers into m_layouts, which does not
  // grow after construction, so a later Use call changes the layout it points to.
  for (std::size_t i = 0; i < defaults.size(); ++i)
    if (name == defaults[i].name) return &m_layouts[i];
  return nullptr;
}

bool CCfgImpl::SetHeaderInfo(const wchar_t* name, const ListColumnsLayout& layout, ListColumnsLayout& stored) {
  // Memory is updated before the registry is tried, so the new layout holds for the rest of the
  // process even when the write fails and false is returned.
  stored = layout;
  try {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the key when it is absent, so the first layout saved in a fresh profile has
    // somewhere to go.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key,
                                     &disposition);
    if (status != ERROR_SUCCESS) ob::ThrowCode(HRESULT_FROM_WIN32(status), OB_WHERE);
    const std::vector<std::uint8_t> bytes = EncodeLayout(layout);
    status = RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    // Closed before the status is checked, because the throw below would otherwise skip it and
    // leak the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) ob::ThrowCode(HRESULT_FROM_WIN32(status), OB_WHERE);
    return true;
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::SetHeaderInfo() error '%1%' for the list '%2%'.",
                          std::string(ob::GetExceptionText(e)), std::wstring(name));
    return false;
  }
}

}  // namespace ob_console
