// The users area in the console program: the console's session behind the
// area's reconnect-and-retry, and the console's one set of stored vCenter
// credentials behind the quick start wizard. Compiled into the program itself,
// so the registration object is always linked (the page itself is registered
// with the shell's other area pages).
#include "quick-start.h"
#include "session.h"
#include "singletons.h"
#include "users-dialogs.h"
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

struct SUsersRegistration {
  SUsersRegistration() {
    SetSessionHooks({
        [](const std::exception& error) { return admin::IsConnectionLost(error); },
        [](HWND parent) { return admin::CConnection::Instance().Reconnect(parent); },
        [] { admin::CConnection::Instance().CheckServer(); },
    });
    static CConsoleVcStore store;
    SetQuickStartServices(&store, nullptr);
  }
};

const SUsersRegistration kUsersRegistration;

}  // namespace
}  // namespace kelvo_users
