// The wizard's settings: whether the authentication server runs on this
// computer, the installation folder, the console's last user name and the saved
// list of targets (the server option "ForestProxyList").
#pragma once

#include <set>
#include <string>
#include <vector>

namespace forest {

class CCfgImpl {
 public:
  // Reads the local flag (a failure of the test logs a warning and reads as not
  // local) and the installation folder (CObError when it is missing or empty).
  CCfgImpl();

  bool IsLocalOnProxy() const { return m_local; }
  std::wstring GetInstallDir() const { return m_installDir; }
  // These never throw: a failure logs a warning and gives an empty value.
  std::wstring GetGreltUser() const;
  std::set<std::wstring> GetSavedProxies() const;
  void SetSavedProxies(const std::vector<std::wstring>& targets) const;

  // The value "InstallDir" of the product key, as stored; CObError when the key
  // cannot be opened or the value is missing or empty.
  static std::wstring ReadInstallDir();

 private:
  bool m_local = false;
  std::wstring m_installDir;
};

}  // namespace forest
