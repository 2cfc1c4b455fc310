/*
 * Keeps the product's registration data in the registry: per-registration values under kAuthsvcKey
 * plus the id, and shared ones directly under kProductKey. Reads list the value names first and
 * give an empty text or 0 for a missing value, so most callers need not tell missing from empty.
 * Writes throw on failure, and the value deletions accept a value that is already gone.
 * make_registrations_enumerator gathers the usable registrations, and
 * for_each_matching_registration walks that list.
 */
#include "authsvc-man/registration-key.h"

#include <cwctype>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace Authsvc_man {

namespace {

// Passed on every open, so all functions see the 32-bit registry view; a key opened without it
// could land in a different branch on 64-bit Windows.
constexpr REGSAM kView = KEY_WOW64_32KEY;
const std::wstring kInfoServer = L"AuthsvcInfoServer";
const std::wstring kPrincipal = L"AuthsvcPrincipal";

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Registry value names ignore case but are listed as they were stored, so both sides are lowered
// before comparing.
bool HasValue(const CRegistryKey& key, const std::wstring& name) {
  std::vector<std::wstring> names;
  key.EnumValues(names);
  const std::wstring wanted = Lower(name);
  for (const auto& n : names) {
    if (Lower(n) == wanted) return true;
  }
  return false;
}

// A missing value and one stored empty both give the empty text; use HasValue where the difference
// matters.
std::wstring TextOf(const CRegistryKey& key, const std::wstring& name) {
  std::wstring value;
  if (HasValue(key, name)) key.GetValue(name, value);
  return value;
}

void Write(const CRegistryKey& key, const std::wstring& name, const std::wstring& value) {
  if (!key.SetValue(name, value)) {
    ob::ThrowError(E_FAIL, "The registry value " + ob_str::ToNarrow(name, CP_UTF8) +
                                                 " could not be written",
                   OB_WHERE);
  }
}

bool IsDigits(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// Numbers above 0x7FFFFFFF, and those too long for stoull, give 0: 2147483647 is kept, 2147483648
// becomes 0. stoull would also take leading spaces or a sign, so the caller checks IsDigits first.
std::int32_t IdOf(const std::wstring& text) {
  try {
    const unsigned long long v = std::stoull(text);
    return v > 0x7FFFFFFF ? 0 : static_cast<std::int32_t>(v);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::wstring registration_key_path(const std::wstring& id) { return kAuthsvcKey + id; }

bool authsvc_key_exists() {
  const CRegistryKey root(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | kView, false);
  std::vector<std::wstring> keys;
  root.EnumKeys(keys);
  for (const auto& k : keys) {
    if (Lower(k) == L"authsvc") return true;
  }
  return false;
}

bool registration_key_exists(const std::wstring& id) {
  // Checked first so that the parent key is not opened when it does not exist.
  if (!authsvc_key_exists()) return false;
  const CRegistryKey parent(kAuthsvcKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | kView, false);
  std::vector<std::wstring> keys;
  parent.EnumKeys(keys);
  for (const auto& k : keys) {
    if (Lower(k) == Lower(id)) return true;
  }
  return false;
}

void delete_registration_key(const std::wstring& id) {
  const CRegistryKey parent(kAuthsvcKey, HKEY_LOCAL_MACHINE, DELETE | KEY_ENUMERATE_SUB_KEYS | kView, false);
  parent.DeleteKey(id);
}

// Leaves the value in place but empty. registration_has_info_server then says no and the
// enumerator passes the registration over, just as after delete_registration_info_server.
void clear_registration_info_server(const std::wstring& id) {
  Write(CRegistryKey(registration_key_path(id).c_str(), HKEY_LOCAL_MACHINE, KEY_SET_VALUE | kView, false),
        kInfoServer, std::wstring());
}

void set_registration_info_server(const std::wstring& id, const std::wstring& server) {
  Write(CRegistryKey(registration_key_path(id).c_str(), HKEY_LOCAL_MACHINE, KEY_SET_VALUE | kView, false),
        kInfoServer, server);
}

void delete_registration_info_server(const std::wstring& id) {
  const CRegistryKey key(registration_key_path(id).c_str(), HKEY_LOCAL_MACHINE, KEY_SET_VALUE | kView, false);
  const LSTATUS status = key.DeleteValue(kInfoServer);
  // A value that is already missing counts as deleted, so the call can be repeated.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ob::ThrowCode(status, OB_WHERE);
}

std::wstring get_registration_info_server(const std::wstring& id) {
  return TextOf(CRegistryKey(registration_key_path(id).c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | kView, false),
                kInfoServer);
}

bool registration_has_info_server(const std::wstring& id) { return !get_registration_info_server(id).empty(); }

std::wstring get_stored_computer_principal() {
  return TextOf(CRegistryKey(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | kView, false), kPrincipal);
}

bool computer_principal_stored() { return !get_stored_computer_principal().empty(); }

// Differs from computer_principal_stored for a value stored empty: present here, not stored there.
bool stored_computer_principal_present() {
  return HasValue(CRegistryKey(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | kView, false), kPrincipal);
}

void set_stored_computer_principal(const std::wstring& name) {
  Write(CRegistryKey(kProductKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE | kView, false), kPrincipal, name);
}

void delete_stored_computer_principal() {
  const CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE | kView, false);
  const LSTATUS status = key.DeleteValue(kPrincipal);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ob::ThrowCode(status, OB_WHERE);
}

std::wstring GetInstallDir() {
  return TextOf(CRegistryKey(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | kView, false), L"InstallDir");
}

bool oskel_port_configured() { return get_oskel_port() != 0; }

// Gives 0 when the value is missing, which oskel_port_configured reads as not configured; a stored
// 0 therefore also leads oskel_port to the default.
std::uint32_t get_oskel_port() {
  const CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | kView, false);
  DWORD port = 0;
  if (HasValue(key, L"OskelPort")) key.GetValue(std::wstring(L"OskelPort"), port);
  return port;
}

std::uint32_t oskel_port() { return oskel_port_configured() ? get_oskel_port() : default_oskel_port(); }

// Reads all registrations into a vector before returning, so registry changes made during the walk
// do not alter it.
std::shared_ptr<Core::Enumerator<Registration>> make_registrations_enumerator() {
  std::vector<Registration> found;
  if (authsvc_key_exists()) {
    const CRegistryKey parent(kAuthsvcKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | kView,
                              false);
    std::vector<std::wstring> names;
    parent.EnumKeys(names);
    for (const auto& name : names) {
      // Subkeys whose names are not purely digits are not registrations.
      if (!IsDigits(name)) continue;
      const std::wstring server = get_registration_info_server(name);
      // A registration without an info server is left out, even though its key exists.
      if (server.empty()) continue;
      found.push_back({server, IdOf(name)});
    }
  }
  return std::make_shared<Core::Vector_enumerator<Registration>>(std::move(found));
}

// Calls action once for each equal pair, so a name listed twice acts twice on the same key. The
// comparison is exact, case included, so keys_of and names must use the same spelling.
void for_each_matching_registration(const std::function<std::vector<std::wstring>(const Registration&)>& keys_of,
                                    const std::vector<std::wstring>& names,
                                    const std::function<void(const Registration&, const std::wstring&)>& action) {
  for (auto all = make_registrations_enumerator(); !all->at_end(); all->next()) {
    const Registration r = all->current();
    for (const auto& k : keys_of(r)) {
      for (const auto& n : names) {
        if (n == k) action(r, k);
      }
    }
  }
}

}  // namespace Authsvc_man
