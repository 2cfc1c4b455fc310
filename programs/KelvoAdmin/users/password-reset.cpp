/*
 * Sets a principal's password, from typed text or from a random string that goes onto a hardware
 * token first, and keeps a live list of those tokens. The watch turns provider media into records
 * and compares a text signature per record with the last set to decide whether its listeners are
 * called. A record picked from that list goes to the token reset, which keeps its state between
 * calls so that a failed run can go on where it stopped. Both the typed and the token path end in
 * an IPasswordSink.
 */
#include "password-reset.h"

#include <chrono>
#include <cstring>
#include <strings.h>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "commonlib/utf8.h"
#include "libprincipal/credentials.h"
#include "platform/base/errors.h"
#include "users-common.h"
#include "users-models.h"

namespace kelvo_users {

namespace {

ob_str::shredded_wstring Widen(const ob_str::shredded_string& utf8) {
  const std::wstring wide = FromUtf8(std::string(utf8.begin(), utf8.end()));
  ob_str::shredded_wstring out(wide.begin(), wide.end());
  return out;
}

}  // namespace

// Anything but two non-null entries throws before the server is called. The account flags are read
// and written back whole, so the other bits stay as they were read.
void CUsersPasswordSink::SetPassword(const std::string& principal, const SecretList& passwords) {
  if (passwords.size() != 2 || !passwords[0] || !passwords[1]) ob::ThrowMessage("Two passwords are needed.", OB_WHERE);
  const std::wstring name = FromUtf8(principal);
  cmidChangePassword(name, Widen(*passwords[0]), Widen(*passwords[1]));
  rarod::user_info_t info;
  cmidGetPrincipalInfo(name, false, &info);
  info.account_flags &= ~kAccountChangePassword;
  cmidSetPrincipalInfo(info);
}

// A medium named "Blue" with idText "12AB" shows as "Blue (12AB)"; without a name it shows as
// "12AB".
std::string CProviderTokenRecord::DisplayName() const {
  return m_medium->name.empty() ? m_medium->idText : m_medium->name + " (" + m_medium->idText + ")";
}

// Kind 2, library "p11" and idText "12AB" give "2:p11:12AB", so equal ids under two libraries stay
// two tokens.
std::string CProviderTokenRecord::Key() const {
  return std::to_string(m_kind) + ":" + m_medium->library + ":" + m_medium->idText;
}

void CProviderTokenRecord::Write(const std::string& principal, const ob_str::shredded_string& password,
                                 const ob_str::shredded_string& pin) {
  CheckSecretLength(password, "password");
  CheckSecretLength(pin, "PIN");
  auto credentials = std::make_shared<CCredentials>(principal);
  credentials->EncipherTokenPassword(std::make_shared<Password>(password.begin(), password.end()));
  m_provider->Write(*m_medium, Password(pin.begin(), pin.end()), credentials);
  // Set only once the provider's write has returned: a write that throws leaves the record showing
  // its former user.
  m_medium->userName = principal;
}

// ---- The watch

CTokenWatch::CTokenWatch(std::shared_ptr<IProvider> ibutton, std::shared_ptr<IProvider> pkcs11, bool skipUnnamed)
    : m_ibutton(std::move(ibutton)), m_pkcs11(std::move(pkcs11)), m_skipUnnamed(skipUnnamed) {}

// The thread uses this object, and destroying a std::thread that is still joinable would end the
// program.
CTokenWatch::~CTokenWatch() { Stop(); }

std::vector<std::shared_ptr<ITokenRecord>> CTokenWatch::ReadMedia() const {
  std::vector<std::shared_ptr<ITokenRecord>> out;
  const auto add = [&](const std::shared_ptr<IProvider>& provider, int kind) {
    if (!provider) return;
    MediaList media;
    provider->ListMedia(media);
    for (const auto& m : media) {
      if (m_skipUnnamed && m->name.empty()) continue;
      out.push_back(std::make_shared<CProviderTokenRecord>(provider, m, kind));
    }
  };
  add(m_ibutton, 1);
  add(m_pkcs11, 2);
  return out;
}

// A signature entry reads like "2:p11:12AB|a|Blue (12AB)", so a token that comes, goes, is
// renamed, assigned or moved in the order counts as a change. When nothing changed, the new
// records are dropped and the old ones stay.
void CTokenWatch::Refresh() {
  auto media = ReadMedia();
  std::vector<std::string> signature;
  for (const auto& t : media)
    signature.push_back(t->Key() + "|" + (t->IsPresentAssigned() ? "a" : "e") + "|" + t->DisplayName());
  {
    std::lock_guard guard(m_lock);
    if (signature == m_signature) return;
    m_signature = std::move(signature);
    m_tokens = std::move(media);
  }
  // The callbacks are copied and run after the lock is released, so a listener may itself
  // subscribe or unsubscribe. The copy can still call a listener just removed, so what it captures
  // must live that long.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard guard(m_listenersLock);
    for (const auto& l : m_listeners) listeners.push_back(l.second);
  }
  for (const auto& l : listeners) l();
}

std::vector<std::shared_ptr<ITokenRecord>> CTokenWatch::GetTokens() const {
  std::lock_guard guard(m_lock);
  return m_tokens;
}

int CTokenWatch::Subscribe(std::function<void()> listener) {
  std::lock_guard guard(m_listenersLock);
  m_listeners.emplace_back(m_next, std::move(listener));
  return m_next++;
}

void CTokenWatch::Unsubscribe(int token) {
  std::lock_guard guard(m_listenersLock);
  std::erase_if(m_listeners, [&](const auto& l) { return l.first == token; });
}

void CTokenWatch::StartPolling() {
  if (m_poller.joinable()) return;
  m_poller = std::thread([this] {
    for (;;) {
      try {
        if (m_pkcs11) m_pkcs11->Poll();
        Refresh();
      } catch (const std::exception& e) {
        // A failed round is logged and the loop goes on, so one bad read does not end the polling.
        ob_log::Debug(ob_str::Format("** [ETOKEN_SUPPORT] 0x%x %s", static_cast<unsigned>(ob::GetExceptionCode(e)),
                                     ob::GetExceptionText(e)));
      }
      std::unique_lock lock(m_stopLock);
      // Stop cuts this wait short, and a flag set before the wait began ends it at once. The flag
      // is not cleared again, so a thread started after Stop does one round and ends.
      if (m_stopChanged.wait_for(lock, std::chrono::seconds(1), [&] { return m_stopping; })) return;
    }
  });
}

// The flag is set under the lock so that the poller cannot miss the wake-up between its test and
// its sleep. The join waits for a running round with its listeners, so a listener must not call
// this.
void CTokenWatch::Stop() {
  {
    std::lock_guard guard(m_stopLock);
    m_stopping = true;
  }
  m_stopChanged.notify_all();
  if (m_poller.joinable()) m_poller.join();
}

TokenListView RefreshTokenList(int oldSelection, const std::vector<std::shared_ptr<ITokenRecord>>& tokens) {
  TokenListView v;
  v.entries = tokens;
  if (tokens.empty()) return v;
  // With three tokens, index 2 stays 2, while 3 or -1 becomes 0.
  v.selection = oldSelection >= 0 && static_cast<std::size_t>(oldSelection) < tokens.size() ? oldSelection : 0;
  return v;
}

// An iButton record in token mode without has5009 gives OK but no PIN field; with has5009 set and
// both other flags false, OK is off too.
TokenControls TokenRule(const ITokenRecord* selected, bool tokenMode, bool has5009, bool text5009,
                        bool currentOnToken) {
  TokenControls c;
  const bool present = selected && (selected->IsPresentAssigned() || selected->IsPresentEmpty());
  c.pin = present && selected->Kind() == 2 && tokenMode;
  const bool cond5009 = !has5009 || text5009 || currentOnToken;
  c.ok = present && tokenMode && cond5009;
  return c;
}

// A missing token, a refused PIN, a failed write and a failed sink call come back in the result,
// not as exceptions.
CTokenPasswordReset::Result CTokenPasswordReset::Run(const std::string& principal,
                                                     const std::shared_ptr<ITokenRecord>& target,
                                                     const ob_str::shredded_string& pin, IPasswordSink& sink) {
  Result result;
  if (!target) {
    result.outcome = Outcome::kTokenFailed;
    result.error = "No token is chosen.";
    return result;
  }
  try {
    CheckSecretLength(pin, "PIN");
  } catch (const std::exception& e) {
    result.outcome = Outcome::kTokenFailed;
    result.error = ob::GetExceptionText(e);
    return result;
  }
  // A failed run for the same token goes on with the password it made.
  if (!m_password || m_targetKey != target->Key()) {
    std::string made = ob_str::RandomAlnum(254);
    m_password = std::make_shared<ob_str::shredded_string>(made.begin(), made.end());
    explicit_bzero(made.data(), made.size());  // the plain copy does not outlive this line
    m_targetKey = target->Key();
    // A new password is on no token yet, so the write below must run.
    m_written = false;
  }
  ob_log::Debug(ob_str::Format("** [CChangePasswordDlg::OnClickedOK] [PRINCIPAL: %s] Changing from %s to %s password",
                               principal, "STANDARD", "TOKEN"));
  if (!m_written) {
    try {
      target->Write(principal, *m_password, pin);
      m_written = true;
    } catch (const std::exception& e) {
      result.outcome = Outcome::kTokenFailed;
      result.error = ob::GetExceptionText(e);
      return result;
    }
  }
  try {
    sink.SetPassword(principal, {m_password, m_password});
  } catch (const std::exception& e) {
    result.outcome = Outcome::kServerFailed;
    result.error = ob::GetExceptionText(e);
    return result;
  }
  // Only a full success gets here; clearing the state makes the next run generate a fresh
  // password, even for the same token.
  m_last = m_password;
  m_password.reset();
  m_targetKey.clear();
  m_written = false;
  ob_log::Debug("** [CChangePasswordDlg::OnClickedOK] Done");
  return result;
}

// The length limit counts UTF-8 bytes, so 200 characters of two bytes each are refused. The two
// texts are not compared here; both go to the sink.
void SetTypedPassword(const std::string& principal, const ob_str::shredded_wstring& password,
                      const ob_str::shredded_wstring& confirmation, IPasswordSink& sink) {
  auto first = std::make_shared<ob_str::shredded_string>(SecretToUtf8(password));
  auto second = std::make_shared<ob_str::shredded_string>(SecretToUtf8(confirmation));
  CheckSecretLength(*first, "password");
  CheckSecretLength(*second, "confirmation");
  sink.SetPassword(principal, {first, second});
}

// A failed check or call throws to the caller, so the success line is logged only after the change
// returned.
void ChangeOwnPassword(const std::wstring& principal, const ob_str::shredded_wstring& current,
                       const ob_str::shredded_wstring& password, const ob_str::shredded_wstring& again) {
  const std::string name = ToUtf8(principal);
  ob_log::Debug(ob_str::Format("** [CHANGE_PASSWORD] [PRINCIPAL: %s]", name));
  const ob_str::shredded_string a = SecretToUtf8(current);
  const ob_str::shredded_string b = SecretToUtf8(password);
  const ob_str::shredded_string c = SecretToUtf8(again);
  CheckSecretLength(a, "current password");
  CheckSecretLength(b, "new password");
  CheckSecretLength(c, "confirmation");
  cmidChangePassword(name, a, b, c);
  ob_log::Debug(ob_str::Format("** [CHANGE_PASSWORD] [PRINCIPAL: %s] [SUCCEEDED]", name));
}

}  // namespace kelvo_users
