#include "ctrl/authsvc-instance.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace {

constexpr const wchar_t* kInstancesKey = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";

std::int32_t CodeOf(const std::exception& e) {
  const std::int32_t code = ob::GetExceptionCode(e);
  return dynamic_cast<const CObError*>(&e) ? code : static_cast<std::int32_t>(E_UNEXPECTED);
}

}  // namespace

std::vector<ProxyInstance> EnumInstances() {
  std::vector<ProxyInstance> result;
  try {
    const CRegistryKey parent(kInstancesKey, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
    std::vector<std::string> names;
    parent.EnumKeys(names);
    for (const auto& name : names) {
      try {
        const CRegistryKey key((std::wstring(kInstancesKey) + FromUtf8(name)).c_str(), HKEY_LOCAL_MACHINE,
                               KEY_QUERY_VALUE | KEY_WOW64_32KEY, false);
        ProxyInstance instance;
        instance.name = name;
        key.GetValue(std::string("AuthsvcInfoServer"), instance.server);
        key.GetValue(std::string("Realms"), instance.realms);
        key.GetValue(std::string("KelvoRealm"), instance.realm);
        DWORD running = 0;
        key.GetValue(std::string("Running"), running);
        instance.running = running != 0;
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

ProxyInstance GetProxyInstance(const std::string& id) {
  for (auto& instance : EnumInstances())
    if (instance.name == id) return instance;
  ob::ThrowError(E_FAIL, "No instance found: " + id,
                 ob::FormatWhere("authsvc-instance", "70", "authsvc::GetProxyInstance"));
}

}  // namespace authsvc
