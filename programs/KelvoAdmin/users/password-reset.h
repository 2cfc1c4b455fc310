// Setting a principal's password: typed twice, or generated and written with
// the principal's name onto a hardware token (a PKCS#11 token or an iButton
// medium) chosen from the tokens plugged in now.
//
// - IPasswordSink takes the new password to the server; CUsersPasswordSink sets
//   it with cmidChangePassword and clears the change-at-first-logon bit.
// - ITokenRecord is one listed token; CProviderTokenRecord is one medium of a
//   back-end provider (IProvider of libprincipal).
// - CTokenWatch polls the providers once a second on a thread of its own and
//   tells its listeners when the list changed. Listeners run on that thread
//   with no lock of the watch held; the password dialog only posts itself a
//   refresh and reads the list on its window thread (GetTokens).
// - CTokenPasswordReset is the token dialog's OK: the token is written first,
//   then the server. When the server refuses after the token was written, the
//   token holds the new password and the server the old one; the next OK for the
//   same token sends the same password again instead of making another (and
//   writes nothing). When the token write fails, the server is not called and
//   the next OK writes the same password again.
// Passwords and PINs longer than 254 bytes of UTF-8 are refused before anything
// is written or sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/shredder.h"
#include "libprincipal/provider.h"

namespace kelvo_users {

using SecretList = std::vector<std::shared_ptr<ob_str::shredded_string>>;

class IPasswordSink {
 public:
  virtual ~IPasswordSink() = default;
  // passwords[0] the new password, passwords[1] its confirmation (UTF-8).
  virtual void SetPassword(const std::string& principal, const SecretList& passwords) = 0;
};

class CUsersPasswordSink : public IPasswordSink {
 public:
  void SetPassword(const std::string& principal, const SecretList& passwords) override;
};

class ITokenRecord {
 public:
  virtual ~ITokenRecord() = default;
  virtual int Kind() const = 0;  // 1 iButton medium, 2 PKCS#11 token (needs a PIN)
  virtual std::string DisplayName() const = 0;
  virtual bool IsPresentAssigned() const = 0;
  virtual bool IsPresentEmpty() const = 0;
  // Writes the principal and its password, opening the medium with the PIN.
  virtual void Write(const std::string& principal, const ob_str::shredded_string& password,
                     const ob_str::shredded_string& pin) = 0;
  // Same medium as another record of the same watch.
  virtual std::string Key() const = 0;
};

class CProviderTokenRecord : public ITokenRecord {
 public:
  CProviderTokenRecord(std::shared_ptr<IProvider> provider, std::shared_ptr<TokenMedium> medium, int kind)
      : m_provider(std::move(provider)), m_medium(std::move(medium)), m_kind(kind) {}
  int Kind() const override { return m_kind; }
  std::string DisplayName() const override;
  bool IsPresentAssigned() const override { return !m_medium->userName.empty(); }
  bool IsPresentEmpty() const override { return m_medium->userName.empty(); }
  void Write(const std::string& principal, const ob_str::shredded_string& password,
             const ob_str::shredded_string& pin) override;
  std::string Key() const override;
  const TokenMedium& Medium() const { return *m_medium; }

 private:
  std::shared_ptr<IProvider> m_provider;
  std::shared_ptr<TokenMedium> m_medium;
  int m_kind;
};

class CTokenWatch {
 public:
  // Either provider may be empty. `skipUnnamed` leaves out media without a
  // label (a software token store always offers one more, blank token).
  CTokenWatch(std::shared_ptr<IProvider> ibutton, std::shared_ptr<IProvider> pkcs11, bool skipUnnamed = false);
  ~CTokenWatch();
  CTokenWatch(const CTokenWatch&) = delete;
  CTokenWatch& operator=(const CTokenWatch&) = delete;

  bool HasProviders() const { return m_ibutton || m_pkcs11; }
  // Starts the once-a-second poll (the PKCS#11 provider; the iButton provider
  // tells of its own media).
  void StartPolling();
  void Stop();
  // Reads the providers' media now; listeners hear of a change.
  void Refresh();
  std::vector<std::shared_ptr<ITokenRecord>> GetTokens() const;
  // Returns a token for Unsubscribe.
  int Subscribe(std::function<void()> listener);
  void Unsubscribe(int token);

 private:
  std::vector<std::shared_ptr<ITokenRecord>> ReadMedia() const;

  std::shared_ptr<IProvider> m_ibutton, m_pkcs11;
  bool m_skipUnnamed;
  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<ITokenRecord>> m_tokens;
  std::vector<std::string> m_signature;
  std::mutex m_listenersLock;
  std::vector<std::pair<int, std::function<void()>>> m_listeners;
  int m_next = 1;
  std::mutex m_stopLock;
  std::condition_variable m_stopChanged;
  bool m_stopping = false;
  std::thread m_poller;
};

// The combo box entries after a refresh: entries 0..n-1 are the new list (in
// its order); entries beyond it go; the selection keeps its index while it
// exists, else 0; none when the list is empty.
struct TokenListView {
  std::vector<std::shared_ptr<ITokenRecord>> entries;
  int selection = -1;
};
TokenListView RefreshTokenList(int oldSelection, const std::vector<std::shared_ptr<ITokenRecord>>& tokens);

// The token dialog's enabling rules.
struct TokenControls {
  bool pin = false;  // 5034 and 5042
  bool ok = false;
};
TokenControls TokenRule(const ITokenRecord* selected, bool tokenMode, bool has5009, bool text5009,
                        bool currentOnToken);
// The standard rule: both fields hold text.
inline bool StandardRule(bool hasPassword, bool hasConfirmation) { return hasPassword && hasConfirmation; }

class CTokenPasswordReset {
 public:
  enum class Outcome { kDone, kTokenFailed, kServerFailed };
  struct Result {
    Outcome outcome = Outcome::kDone;
    std::string error;
  };
  // Makes (or, after a failure for the same token, reuses) a 253-character
  // password, writes it to the token unless it already holds it, and sends it.
  Result Run(const std::string& principal, const std::shared_ptr<ITokenRecord>& target,
             const ob_str::shredded_string& pin, IPasswordSink& sink);
  // The password of the last run (tests read what the token got).
  const ob_str::shredded_string& LastPassword() const { return *m_last; }
  bool Pending() const { return m_password != nullptr; }

 private:
  std::shared_ptr<ob_str::shredded_string> m_password;
  std::shared_ptr<ob_str::shredded_string> m_last = std::make_shared<ob_str::shredded_string>();
  std::string m_targetKey;
  bool m_written = false;
};

// The typed form: checked, then sent.
void SetTypedPassword(const std::string& principal, const ob_str::shredded_wstring& password,
                      const ob_str::shredded_wstring& confirmation, IPasswordSink& sink);

// A principal's own password change through this computer's authentication
// service (the narrow cmidChangePassword): every secret checked first.
void ChangeOwnPassword(const std::wstring& principal, const ob_str::shredded_wstring& current,
                       const ob_str::shredded_wstring& password, const ob_str::shredded_wstring& again);

}  // namespace kelvo_users
