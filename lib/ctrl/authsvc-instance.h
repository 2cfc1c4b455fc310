// The registrations of the local authentication service instances, as the
// client reads them from HKLM "SOFTWARE\Orbeline\Kelvo\authsvc\<id>" (32-bit
// view). Only reads: no key is ever created or changed here. Every call reads the
// registry anew. Names and values are read wide and kept as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace authsvc {

struct ProxyInstance {
  std::string name;    // the instance id: the subkey's name
  std::string server;  // "AuthsvcInfoServer"
  std::vector<std::string> realms;  // "Realms"
  std::string realm;                // "KelvoRealm"
  bool running = false;             // "Running" not 0
};

// Every readable registration, in the registry's order; a broken one is left
// out with an ERROR line, a missing parent key gives none. Never throws.
std::vector<ProxyInstance> EnumInstances();
// The registration whose name is exactly the id; none: CObError E_FAIL
// "No instance found: " + id.
ProxyInstance GetProxyInstance(const std::string& id);

}  // namespace authsvc
