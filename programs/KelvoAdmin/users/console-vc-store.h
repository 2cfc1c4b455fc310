// The console's one set of stored vCenter credentials (the shell's
// admin::CVcCredentials) as the quick start wizard uses them. Set without
// `notify` stores them without telling the server (after a failed connection
// test): the store's telling is switched off for that one change and on
// again, whatever the change did. Neither reaches the server: the news of a
// change goes back to the wizard, which makes it on its page's worker.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quick-start.h"
#include "vc-credentials.h"

namespace kelvo_users {

class CConsoleVcStore final : public IVcCredentialsStore {
 public:
  explicit CConsoleVcStore(admin::CVcCredentials& store) : m_store(store) {}

  std::optional<console::SObtainedCreds> Obtain(HWND parent) override { return m_store.Ask(parent, std::wstring()); }
  std::function<void()> Set(const rarod::creds_t& credentials, bool keepPassword, bool notify) override {
    if (notify) return m_store.Keep(credentials, keepPassword);
    m_store.SetNotify(false);
    try {
      m_store.Keep(credentials, keepPassword);
    } catch (...) {
      m_store.SetNotify(true);
      throw;
    }
    m_store.SetNotify(true);
    return {};
  }

 private:
  admin::CVcCredentials& m_store;
};

}  // namespace kelvo_users
