// The directory behind the console's domain browser, container browser and
// object picker: an LDAP server read with our own client (ldap-client.h).
// Each browser is a dialog of ours (template 5060: a search field, a list,
// OK and Cancel) over the directory's entries:
//   - domains: the naming contexts of the server's root entry made of "dc="
//     parts ("dc=ad,dc=test" is "ad.test");
//   - containers: the organisational units and containers under a domain,
//     returned as "LDAP://server/dn";
//   - objects: users, inetOrgPersons and computers under the base, found by a
//     prefix of their account, principal or common name, several at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ldap-client.h"
#include "users-dialogs.h"

namespace kelvo_users {

struct LdapSettings {
  std::string host = "127.0.0.1";
  int port = 636;
  std::string bindDn;    // empty: anonymous
  std::string password;  // kept only while the console runs; sent over TLS only (or to loopback)
  std::string baseDn;    // where objects are searched; empty: the first domain
  LdapTls tls;           // ldaps by default
};

// "dc=ad,dc=test" -> "ad.test"; empty when the name has other parts.
std::wstring DomainOfDn(const std::string& dn);
std::string DnOfDomain(const std::wstring& domain);
// The directory object an entry describes (attributes as the picker fetches
// them); the class is the most specific of computer, user, inetOrgPerson.
DirectoryObject ObjectFromEntry(const LdapEntry& entry, const std::string& server);
// The filter of the picker: users, inetOrgPersons and computers, and with a
// prefix only those whose account, principal or common name begins with it.
LdapFilter PickerFilter(const std::string& prefix);

// One choice among rows the source gives for the search text.
class CDirectoryListDlg : public CUsersDialog {
 public:
  static constexpr int IDD = 5060;
  using Source = std::function<std::vector<std::wstring>(const std::wstring& search)>;
  CDirectoryListDlg(std::wstring caption, Source source, bool several, HINSTANCE resources);
  const std::vector<int>& Chosen() const { return m_chosen; }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, LRESULT& result) override;

 private:
  void Fill();
  std::wstring m_caption;
  Source m_source;
  bool m_several;
  std::vector<int> m_chosen;
};

class CLdapDirectory : public IDirectoryBrowser {
 public:
  CLdapDirectory(LdapSettings settings, HINSTANCE resources) : m_settings(std::move(settings)), m_resources(resources) {}
  std::vector<std::wstring> Domains();
  std::vector<std::wstring> Containers(const std::wstring& domain);
  std::vector<DirectoryObject> FindObjects(const std::wstring& prefix);

  std::optional<std::wstring> BrowseDomain(HWND parent) override;
  std::optional<std::wstring> BrowseContainer(HWND parent, const std::wstring& domain) override;
  std::optional<std::vector<DirectoryObject>> PickObjects(HWND parent) override;

 private:
  std::unique_ptr<CLdapConnection> Open() const;
  LdapSettings m_settings;
  HINSTANCE m_resources;
};

}  // namespace kelvo_users
