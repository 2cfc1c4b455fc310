// UserCredentialsSource: the Kerberos credentials of one user's login call, made
// once when the source is made and kept for its life.
//
// Two modes. The caller's own logon session: the credentials read the caller's
// ticket cache, acting for the caller of the RPC call whenever they touch it.
// Login and password: the calling program is called back with the name of a
// fresh credentials section (rpccs/shared-mem.h), writes the login and the
// password into it and returns; the service reads them back, lets the section go
// at once (its creator clears it, so the password does not stay in shared
// memory) and obtains initial credentials from the Kerberos server. Either way
// the program is then told the principal that will be authenticated.
//
// The constructor runs on the RPC thread of the login call `call` (it makes
// callbacks and acts for the caller, which only that thread can) and throws
// CObError: the callback's failure (authsvc/rpc-stuff.h), E_INVALIDARG for a
// section that does not hold the texts, the Kerberos error for a refused login.
// Afterwards the source is used by one authentication client at a time.
// The password is held only in a wiping string and never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "authsvc/auth-client.h"
#include "platform/rpc/rpc.h"

namespace authsvc {

// Seconds after which credentials valid for `lifeTime` seconds are renewed:
// half of it, rounded towards zero.
std::int64_t CredentialsRenewalTime(std::int64_t lifeTime);

class UserCredentialsSource final : public ICredentialsSource {
 public:
  UserCredentialsSource(RPC_BINDING_HANDLE call, bool asCurrentUser);

  // The held credentials; no new Kerberos exchange.
  std::shared_ptr<CCredentialsBase> Acquire() override;
  // Renews the held credentials; the argument is not used.
  void Renew(CCredentialsBase& credentials) override;
  // The principal of the held credentials; the argument is not used.
  std::string GetPrincipal(CCredentialsBase& credentials) override;
  std::int64_t GetLifeTime(std::int64_t lifeTime) override { return CredentialsRenewalTime(lifeTime); }

 private:
  std::shared_ptr<CCredentialsBase> m_credentials;
};

}  // namespace authsvc
