/*
 * Lists service registrations from the 32-bit registry view and finds one by its id. EnumInstances
 * walks the subkeys and fills a record from each, catching errors twice: per subkey, so that one
 * broken entry costs only itself, and around the whole walk, so that a failure there is logged and
 * not thrown. GetProxyInstance searches a fresh enumeration and is the one that throws.
 */
#include "ctrl/authsvc-instance.h"

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace {

constexpr const wchar_t* kInstancesKey = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";

// Picks the code for the log line: a CObError keeps its own, while a plain std::runtime_error is
// shown as E_UNEXPECTED.
std::int32_t CodeOf(const std::exception& e) {
  const std::int32_t code = ob::GetExceptionCode(e);
  return dynamic_cast<const CObError*>(&e) ? code : static_cast<std::int32_t>(E_UNEXPECTED);
}

}  // namespace

std::vector<ProxyInstance> EnumInstances() {
  std::vector<ProxyInstance> result;
  try {
    const CRegistryKey parent(kInstancesKey, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
    // Read wide and kept as UTF-8: the narrow registry interface goes through the
    // ANSI code page, which garbles names outside it.
    std::vector<std::wstring> names;
    parent.EnumKeys(names);
    for (const auto& wide : names) {
      // Converted outside the inner try so that the catch below has a name to log even when ToUtf8
      // rejects the same name.
      const std::string name = ob_str::WideToUtf8Skip(wide.data(), wide.size());
      try {
        const CRegistryKey key((std::wstring(kInstancesKey) + wide).c_str(), HKEY_LOCAL_MACHINE,
                               KEY_QUERY_VALUE | KEY_WOW64_32KEY, false);
        ProxyInstance instance;
        instance.name = ToUtf8(wide);  // a name that is no text is left out
        std::wstring text;
        if (key.GetValue(std::wstring(L"AuthsvcInfoServer"), text)) instance.server = ToUtf8(text);
        std::vector<std::wstring> realms;
        if (key.GetValue(std::wstring(L"Realms"), realms)) {
          for (const auto& realm : realms) instance.realms.push_back(ToUtf8(realm));
        }
        text.clear();
        if (key.GetValue(std::wstring(L"KelvoRealm"), text)) instance.realm = ToUtf8(text);
        // Stays 0 when the value is absent, so such an instance counts as not running.
        DWORD running = 0;
        key.GetValue(std::wstring(L"Running"), running);
        instance.running = running != 0;
        // Added only after every read has passed, so a half-filled record never gets into the
        // list.
        result.push_back(std::move(instance));
      } catch (const std::exception& e) {
        ob_log::Print(ob_log::ERROR_LEVEL, "** [ENUM_INSTANCES] [INSTANCE: %s] 0x%x %s", name.c_str(),
                      static_cast<unsigned>(CodeOf(e)), ob::GetExceptionText(e));
      }
    }
    ob_log::Print(ob_log::DEBUG_LEVEL, "%d authsvc registrations were found", static_cast<int>(result.size()));
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::ERROR_LEVEL, "** [ENUM_INSTANCES] 0x%x %s", static_cast<unsigned>(CodeOf(e)),
                  ob::GetExceptionText(e));
  }
  return result;
}

// The comparison is exact, case included. Since EnumInstances only logs its failures, a
// registration that could not be read ends here too, as "No instance found".
ProxyInstance GetProxyInstance(const std::string& id) {
  for (auto& instance : EnumInstances())
    if (instance.name == id) return instance;
  ob::ThrowError(E_FAIL, "No instance found: " + id,
                 ob::FormatWhere("authsvc-instance", "70", "authsvc::GetProxyInstance"));
}

}  // namespace authsvc
