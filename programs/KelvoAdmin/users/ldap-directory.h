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
#include <memory>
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

// The directory the machine's settings name (the key "SOFTWARE\\Orbeline\\Kelvo\\Directory":
// "Host", "Port" (636, or 389 without TLS), "Tls" (1 ldaps, the
// default; 0 plain), "CaFile", "BaseDn", "BindDn"), opened at first use. With
// "BindDn" the asker gives the bind account and its password (kept in memory
// for the run only; a refused bind is said at once and a failing use forgets
// the directory, so the next use asks again);
// without it the directory is read anonymously. No "Host": the browsers say
// that no directory is set up (UI 567) and answer nothing.
class CConfiguredDirectory final : public IDirectoryBrowser {
 public:
  // (account, password) for the bind; none: declined.
  using BindAsker = std::function<std::optional<std::pair<std::wstring, ob_str::shredded_wstring>>(
      HWND parent, const std::wstring& host, const std::wstring& bindDn)>;
  CConfiguredDirectory(BindAsker ask, HINSTANCE resources)
      : m_ask(std::move(ask)), m_resources([resources] { return resources; }) {}
  // The resource module found at first use (a program's object made before
  // its module is loaded).
  CConfiguredDirectory(BindAsker ask, std::function<HINSTANCE()> resources)
      : m_ask(std::move(ask)), m_resources(std::move(resources)) {}

  // The settings as the machine's key gives them; none without a host.
  static std::optional<LdapSettings> ReadSettings();

  std::optional<std::wstring> BrowseDomain(HWND parent) override;
  std::optional<std::wstring> BrowseContainer(HWND parent, const std::wstring& domain) override;
  std::optional<std::vector<DirectoryObject>> PickObjects(HWND parent) override;

 private:
  CLdapDirectory* Get(HWND parent);
  // Runs a browser on the directory; a failure forgets the directory.
  template <typename Browse>
  auto Run(HWND parent, Browse browse) -> decltype(browse(std::declval<CLdapDirectory&>()));
  BindAsker m_ask;
  std::function<HINSTANCE()> m_resources;
  std::unique_ptr<CLdapDirectory> m_directory;
};

}  // namespace kelvo_users
