// The Kerberos credentials of a computer account that the authentication
// service authenticates on the computer's behalf.
//
// ComputerCredentialsSourceHolder is what the computer account table keeps for
// one account: the account's name and, when the user-management server sent the
// account's keys, the memory keytab they were loaded into (the "principal
// data"). Its one operation makes the account's credentials source.
//
// ComputerCredentialsSource gets the credentials:
// - with principal data: native credentials of the principal that the keytab's
//   entries name (the first entry's principal), obtained from the KDC with those
//   keys. The credentials read the memory keytab named after that principal; when
//   the server's keytab carries another name (the account name), its entries are
//   copied into the keytab named after the principal, which the source keeps open
//   for as long as it lives.
// - without principal data (the account needs none, or the server's answer
//   lacked it): the service's own credentials for the account. When the service
//   has a Kerberos identity of its own on this machine (its default cache names a
//   principal, or its default keytab can be read), the account's keys are taken
//   from the service's default keytab; otherwise the credentials of the service's
//   logon session are used (without impersonation), which on a machine that
//   joined the realm are the computer's own account.
// Credentials are renewed in place and renewed after half of the life time the
// caller passes, like a user's.
//
// The source is used on the service's working thread only; Acquire throws
// CObError (Kerberos failures with the library's code), which the client retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "authsvc/auth-client.h"
#include "kerberos/keytab.h"

namespace authsvc {

// Whether the service's own identity is a keytab (else its logon session).
bool ServiceUsesKeytab();

// The credentials with which the service itself talks to the user-management
// server: `principal`'s keys from the default keytab when ServiceUsesKeytab(),
// otherwise the logon session's. Throws CObError.
std::shared_ptr<CCredentialsBase> CreateServiceCredentials(const std::string& principal);

class ComputerCredentialsSource final : public ICredentialsSource {
 public:
  ComputerCredentialsSource(std::string account, KeytabHandle principalData);

  std::shared_ptr<CCredentialsBase> Acquire() override;
  void Renew(CCredentialsBase& credentials) override;
  std::string GetPrincipal(CCredentialsBase& credentials) override;
  std::int64_t GetLifeTime(std::int64_t contextLifeTime) override;

 private:
  const std::string m_account;
  const KeytabHandle m_principalData;
  CMemoryKeytab m_named;  // the copy named after the principal, when one was needed
};

class ComputerCredentialsSourceHolder {
 public:
  ComputerCredentialsSourceHolder(std::string account, KeytabHandle principalData)
      : m_account(std::move(account)), m_principalData(std::move(principalData)) {}

  // A new source for the account; makes no Kerberos call.
  std::shared_ptr<ICredentialsSource> MakeSource() const;

  const std::string& Account() const { return m_account; }
  // Null when the account has no principal data.
  const KeytabHandle& PrincipalData() const { return m_principalData; }

 private:
  std::string m_account;
  KeytabHandle m_principalData;
};

}  // namespace authsvc
