#include "vc-credentials.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/utf8.h"
#include "singletons.h"

namespace admin {

CVcCredentials& CVcCredsStore::Instance() { return ob::TSingleton<CVcCredentials, ob::AfterExit::kThrow>::Instance(); }

CTaskStatusSubscriberImpl& GetTaskStatusSubscriber() {
  return ob::TSingleton<CTaskStatusSubscriberImpl, ob::AfterExit::kThrow>::Instance();
}

SVcCredsStore SVcCredsStore::Library() {
  return {[](const std::wstring& name, rarod::creds_t* creds) { return cmidLoadCreds(name, creds); },
          [](const std::wstring& name, const rarod::creds_t& creds) { cmidSaveCreds(name, creds); },
          [](const rarod::creds_t& creds) { cmidVcCredsChanged(creds); }};
}

bool CVcCredentials::Load(const std::wstring& host) {
  rarod::creds_t loaded;
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_storeName = m_baseName + host;
    name = m_storeName;
    loaded = m_creds;
  }
  if (!m_store.load(name, &loaded)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  m_creds = loaded;
  return true;
}

bool CVcCredentials::IsEmpty() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_creds.user.empty();
}

bool CVcCredentials::IsPlaceholder() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_creds.user == kPlaceholderUser;
}

rarod::creds_t CVcCredentials::Held() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_creds;
}

bool CVcCredentials::Store(const rarod::creds_t& creds, bool savePassword) {
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    name = m_storeName;
  }
  // Persisted first: a failure leaves the held record as it was.
  if (savePassword) {
    m_store.save(name, creds);
  } else {
    m_store.save(name, rarod::creds_t(creds.host, L"", {}));
  }
  std::lock_guard<std::mutex> guard(m_lock);
  if (creds == m_creds) return false;
  m_creds = creds;
  return true;
}

std::function<void()> CVcCredentials::Keep(const rarod::creds_t& creds, bool savePassword) {
  const bool changed = Store(creds, savePassword);
  bool notify;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    notify = m_notify;
  }
  if (!changed || !notify) return {};
  return [changedTo = m_store.changed, creds] { changedTo(creds); };
}

void CVcCredentials::Set(const rarod::creds_t& creds, bool savePassword) {
  if (const auto news = Keep(creds, savePassword)) news();
}

std::optional<console::SObtainedCreds> CVcCredentials::Ask(IVcCredsPrompt& prompt) {
  rarod::creds_t copy;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_creds.user.empty()) return console::SObtainedCreds{m_creds, {}};
    copy = m_creds;
  }
  bool savePassword = false;
  if (!prompt.Prompt(copy, savePassword)) return std::nullopt;
  ob_log::InfoFormat("Obtained VC credentials. Host: '%1%', user: '%2%'.", copy.host, copy.user);
  const bool changed = Store(copy, savePassword);
  console::SObtainedCreds obtained;
  bool notify;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    obtained.creds = m_creds;
    notify = m_notify;
  }
  if (changed && notify) {
    // Made on the caller's worker: it holds the store's callback and a copy.
    obtained.tell = [changedTo = m_store.changed, creds = obtained.creds] {
      try {
        changedTo(creds);
      } catch (const std::exception& e) {
        ob_log::WarningFormat("Failed to update vCenters list, error: '%1%'", ob::GetExceptionText(e));
      }
    };
  }
  return obtained;
}

std::optional<console::SObtainedCreds> CVcCredentials::Ask(HWND parent, const std::wstring& text) {
  CVcCredsDialogPrompt prompt(parent, text);
  return Ask(prompt);
}

void CVcCredentials::SetNotify(bool on) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_notify = on;
  }
  if (!on && IsEmpty()) Set(rarod::creds_t(L"localhost", kPlaceholderUser, {}), true);
}

}  // namespace admin
