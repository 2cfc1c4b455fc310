// The users area in the console program: the console's session behind the
// area's reconnect-and-retry, the console's one set of stored vCenter
// credentials behind the quick start wizard, and the directory the pickers
// browse. Compiled into the program itself, so the registration object is
// always linked (the page itself is registered with the shell's other area
// pages).
//
// The directory is an LDAP server named under the machine's key
// "SOFTWARE\Orbeline\Kelvo\Directory": "Host", "Port" (636, or 389 without
// TLS), "Tls" (1: ldaps, the default; 0: plain, which the client allows a
// password over only to loopback), "CaFile", "BaseDn" and "BindDn". Without
// "BindDn" it is read anonymously; with it the console asks for its password
// with the connection dialog at first use and keeps it in memory for this run
// only. No "Host": the directory commands say that no directory is set up.
#include <memory>
#include <mutex>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "connect-dlg.h"
#include "controls/skin-button.h"
#include "ldap-directory.h"
#include "quick-start.h"
#include "session.h"
#include "singletons.h"
#include "users-dialogs.h"
#include "users-page.h"
#include "vc-credentials.h"

namespace kelvo_users {
namespace {

// The console's stored vCenter credentials as the quick start uses them.
class CConsoleVcStore final : public IVcCredentialsStore {
 public:
  std::optional<rarod::creds_t> Obtain(HWND parent) override {
    return admin::CVcCredsStore::Instance().Obtain(parent, std::wstring());
  }
  void Set(const rarod::creds_t& credentials, bool keepPassword, bool notify) override {
    admin::CVcCredentials& store = admin::CVcCredsStore::Instance();
    if (notify) {
      store.Set(credentials, keepPassword);
      return;
    }
    // Stored without telling the server (after a failed connection test): the
    // store's telling is switched off for this one change.
    store.SetNotify(false);
    try {
      store.Set(credentials, keepPassword);
    } catch (...) {
      store.SetNotify(true);
      throw;
    }
    store.SetNotify(true);
  }
};

// The directory named by the machine's settings, opened at first use.
class CConsoleDirectory final : public IDirectoryBrowser {
 public:
  std::optional<std::wstring> BrowseDomain(HWND parent) override {
    CLdapDirectory* d = Get(parent);
    return d ? d->BrowseDomain(parent) : std::nullopt;
  }
  std::optional<std::wstring> BrowseContainer(HWND parent, const std::wstring& domain) override {
    CLdapDirectory* d = Get(parent);
    return d ? d->BrowseContainer(parent, domain) : std::nullopt;
  }
  std::optional<std::vector<DirectoryObject>> PickObjects(HWND parent) override {
    CLdapDirectory* d = Get(parent);
    return d ? d->PickObjects(parent) : std::nullopt;
  }

 private:
  // The directory, made once its settings are read (and the bind password
  // given); none when the administrator declined the password.
  CLdapDirectory* Get(HWND parent) {
    if (m_directory) return m_directory.get();
    LdapSettings settings;
    std::wstring host, baseDn, bindDn, caFile;
    DWORD tls = 1, port = 0;
    try {
      CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_READ, false);
      key.GetValue(std::wstring(L"Host"), host);
      key.GetValue(std::wstring(L"Tls"), tls);
      key.GetValue(std::wstring(L"Port"), port);
      key.GetValue(std::wstring(L"CaFile"), caFile);
      key.GetValue(std::wstring(L"BaseDn"), baseDn);
      key.GetValue(std::wstring(L"BindDn"), bindDn);
    } catch (const std::exception&) {
      host.clear();
    }
    if (host.empty()) {
      // The commands would otherwise end without a word (a failure before the
      // picker is only logged): say why nothing opens.
      ob_log::Warning("No directory is configured (SOFTWARE\\Orbeline\\Kelvo\\Directory, Host).");
      HINSTANCE resources = ob_ctl::SkinResourceModule();
      ob_ctl::ShowWzdMessage(parent, UsersText(resources, 567) + L"\r\n\r\nNo directory is configured.",
                             UsersText(resources, 128), MB_ICONERROR);
      return nullptr;
    }
    settings.host = ToUtf8(host);
    settings.tls = {tls != 0, ToUtf8(caFile)};
    settings.port = port != 0 ? static_cast<int>(port) : (tls != 0 ? 636 : 389);
    settings.baseDn = ToUtf8(baseDn);
    settings.bindDn = ToUtf8(bindDn);
    if (!bindDn.empty()) {
      admin::TConnectDlg dialog(host, host, bindDn, true, false, 0);
      dialog.windowsSessionAllowed = false;
      dialog.noPasswordChange = true;
      if (dialog.DoModal(parent) != IDOK) return nullptr;
      settings.bindDn = ToUtf8(dialog.GetUser());
      std::wstring typed(dialog.GetPassword().begin(), dialog.GetPassword().end());
      settings.password = ToUtf8(typed);
      ob_str::Shred(typed);
    }
    m_directory = std::make_unique<CLdapDirectory>(std::move(settings), ob_ctl::SkinResourceModule());
    return m_directory.get();
  }

  std::unique_ptr<CLdapDirectory> m_directory;
};

struct SUsersRegistration {
  SUsersRegistration() {
    SetSessionHooks({
        [](const std::exception& error) { return admin::IsConnectionLost(error); },
        [](HWND parent) { return admin::CConnection::Instance().Reconnect(parent); },
        [] { admin::CConnection::Instance().CheckServer(); },
    });
    static CConsoleVcStore store;
    static CConsoleDirectory directory;
    SetDefaultDirectory(&directory);
    // A trusted domain's removal asks for an account of that domain in the
    // console's connection dialog.
    SetDomainCredentialsAsker(
        [](HWND parent, const std::wstring& domain) -> std::optional<std::pair<std::wstring, ob_str::shredded_wstring>> {
          admin::TConnectDlg dialog(domain, domain, L"", true, false, 0);
          dialog.windowsSessionAllowed = false;
          dialog.noPasswordChange = true;
          if (dialog.DoModal(parent) != IDOK) return std::nullopt;
          return std::make_pair(dialog.GetUser(), dialog.GetPassword());
        });
    SetQuickStartServices(&store, &directory);
  }
};

const SUsersRegistration kUsersRegistration;

}  // namespace
}  // namespace kelvo_users
