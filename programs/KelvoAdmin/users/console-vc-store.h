// The console's one set of stored vCenter credentials (the shell's
// admin::CVcCredentials) as the quick start wizard uses them. Set without
// `notify` stores them without telling the server (after a failed connection
// test): the store's telling is switched off for that one change and on
// again, whatever the change did.
#pragma once

#include <optional>
#include <string>

#include "quick-start.h"
#include "vc-credentials.h"

namespace kelvo_users {

class CConsoleVcStore final : public IVcCredentialsStore {
 public:
  explicit CConsoleVcStore(admin::CVcCredentials& store) : m_store(store) {}

  std::optional<rarod::creds_t> Obtain(HWND parent) override { return m_store.Obtain(parent, std::wstring()); }
  void Set(const rarod::creds_t& credentials, bool keepPassword, bool notify) override {
    if (notify) {
      m_store.Set(credentials, keepPassword);
      return;
    }
    m_store.SetNotify(false);
    try {
      m_store.Set(credentials, keepPassword);
    } catch (...) {
      m_store.SetNotify(true);
      throw;
    }
    m_store.SetNotify(true);
  }

 private:
  admin::CVcCredentials& m_store;
};

}  // namespace kelvo_users
