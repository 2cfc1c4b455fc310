/*
 * Picks the Kerberos credentials for a computer account: keys delivered for it, or else the
 * service's own identity. The holder passes its name and keytab handle to each source it makes. A
 * source chooses afresh on every Acquire, but keeps a copied keytab for later calls.
 */
#include "authsvc/computer-credentials.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"

namespace authsvc {

bool ServiceUsesKeytab() { return HasCachedPrincipal() || HasDefaultKeytab(); }

std::shared_ptr<CCredentialsBase> CreateServiceCredentials(const std::string& principal) {
  if (ServiceUsesKeytab()) return CreateNativeCredentials(principal, true);
  return CreateWindowsCredentials(false);
}

ComputerCredentialsSource::ComputerCredentialsSource(std::string account, KeytabHandle principalData)
    : m_account(std::move(account)), m_principalData(std::move(principalData)) {}

std::shared_ptr<CCredentialsBase> ComputerCredentialsSource::Acquire() {
  // A handle whose keytab tests false counts as no principal data, just like a null one.
  if (!m_principalData || !*m_principalData) return CreateServiceCredentials(m_account);
  const std::string principal = m_principalData->FirstPrincipal();
  const std::string wanted = "MEMORY:" + principal;
  // Keys delivered for PC2$ may name host/pc2.kelvo.test, so the names differ and a copy is
  // needed, once per source. It is stored only after the entries are in, so a throw leaves m_named
  // unset and the next Acquire tries again.
  if (!m_named && m_principalData->Name() != wanted) {
    CMemoryKeytab named = CMemoryKeytab::Open(principal);
    named.AddEntriesOf(*m_principalData);
    m_named = std::move(named);
  }
  return CreateNativeCredentials(principal, false);
}

void ComputerCredentialsSource::Renew(CCredentialsBase& credentials) { credentials.Renew(); }

std::string ComputerCredentialsSource::GetPrincipal(CCredentialsBase& credentials) {
  return credentials.PrincipalName();
}

// Integer division: 36000 gives 18000, and 1 gives 0.
std::int64_t ComputerCredentialsSource::GetLifeTime(std::int64_t contextLifeTime) { return contextLifeTime / 2; }

std::shared_ptr<ICredentialsSource> ComputerCredentialsSourceHolder::MakeSource() const {
  return std::make_shared<ComputerCredentialsSource>(m_account, m_principalData);
}

}  // namespace authsvc
