// The console's one set of virtual-infrastructure credentials (host, user,
// password): persisted per management server through the management library's
// store, given to every operation that reaches the infrastructure, asked for
// only when none are held, and reported to the daemon when they change.
//
// The lock guards the held record only: Ask never holds it while the prompt
// runs its modal loop, and the news never runs under it, so a handler of that
// loop may ask IsEmpty (the lock is not recursive). A record whose persisting
// fails is not kept: the held record stays as it was.
//
// The window never waits on the daemon: Ask runs the prompt on the window
// thread (the record persisted and kept, no daemon call) and hands back the
// news, which the caller makes on its worker ahead of its next call
// (console::QueueCredsNews on a page's or dialog's calls).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

#include "console-pages/obtained-creds.h"

namespace admin {

// What Ask asks when no user is held.
class IVcCredsPrompt {
 public:
  virtual ~IVcCredsPrompt() = default;
  // `creds` comes in with the held record (a host kept from an earlier run is
  // offered again); false: declined, nothing touched.
  virtual bool Prompt(rarod::creds_t& creds, bool& savePassword) = 0;
};

// The vCenter connection dialog over a parent, with a caption argument.
class CVcCredsDialogPrompt final : public IVcCredsPrompt {
 public:
  CVcCredsDialogPrompt(HWND parent, std::wstring text) : m_parent(parent), m_text(std::move(text)) {}
  bool Prompt(rarod::creds_t& creds, bool& savePassword) override;

 private:
  HWND m_parent;
  std::wstring m_text;
};

// Where the record is persisted and who is told of a change: the management
// library by default (cmidLoadCreds, cmidSaveCreds, cmidVcCredsChanged).
struct SVcCredsStore {
  std::function<bool(const std::wstring& name, rarod::creds_t* creds)> load;
  std::function<void(const std::wstring& name, const rarod::creds_t& creds)> save;
  std::function<void(const rarod::creds_t& creds)> changed;
  static SVcCredsStore Library();
};

class CVcCredentials {
 public:
  CVcCredentials() : m_store(SVcCredsStore::Library()) {}
  explicit CVcCredentials(SVcCredsStore store) : m_store(std::move(store)) {}

  static constexpr wchar_t kPlaceholderUser[] = L"rbsn_7J8Y1K27-09R9-3T6O-Y3W3-32Z7656E04UA";

  // Loads what is stored for the management server `host`; false when nothing is.
  bool Load(const std::wstring& host);
  bool IsEmpty() const;
  bool IsPlaceholder() const;
  // Window thread, no daemon call: the held record, or the prompt's (persisted
  // and kept), with the news of a changed record for the caller's worker;
  // none when declined.
  std::optional<console::SObtainedCreds> Ask(IVcCredsPrompt& prompt);
  std::optional<console::SObtainedCreds> Ask(HWND parent, const std::wstring& text);
  void Set(const rarod::creds_t& creds, bool savePassword);
  // Set's window-thread half: persisted and kept, no daemon call; the news of
  // a change for the caller's worker (empty: nothing to tell), which throws
  // what the daemon answered.
  std::function<void()> Keep(const rarod::creds_t& creds, bool savePassword);
  void SetNotify(bool on);
  // A copy of the held record.
  rarod::creds_t Held() const;

 private:
  // Persists, then keeps: true when the held record changed.
  bool Store(const rarod::creds_t& creds, bool savePassword);

  mutable std::mutex m_lock;
  rarod::creds_t m_creds;
  bool m_notify = true;
  std::wstring m_baseName = L"Kelvo-VC-";
  std::wstring m_storeName;
  SVcCredsStore m_store;
};

}  // namespace admin
