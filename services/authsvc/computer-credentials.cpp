#include "authsvc/computer-credentials.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "kerberos/context.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace {

const char kFile[] = "authsvc/computer-credentials";

// Ends a keytab walk on every path.
class CKeytabWalk {
 public:
  explicit CKeytabWalk(krb5_keytab keytab) : m_keytab(keytab) {
    OB_KRB_CHECK(krb5_kt_start_seq_get(KrbContext(), m_keytab, &m_cursor), kFile, __LINE__);
  }
  ~CKeytabWalk() {
    try {
      krb5_kt_end_seq_get(KrbContext(), m_keytab, &m_cursor);
    } catch (...) {
    }
  }
  CKeytabWalk(const CKeytabWalk&) = delete;
  CKeytabWalk& operator=(const CKeytabWalk&) = delete;

  // The next entry into *entry (the caller frees its contents); false at the end.
  bool Next(krb5_keytab_entry* entry) { return krb5_kt_next_entry(KrbContext(), m_keytab, entry, &m_cursor) == 0; }

 private:
  krb5_keytab m_keytab;
  krb5_kt_cursor m_cursor = nullptr;
};

class CEntry {
 public:
  CEntry() = default;
  ~CEntry() {
    try {
      krb5_free_keytab_entry_contents(KrbContext(), &entry);
    } catch (...) {
    }
  }
  CEntry(const CEntry&) = delete;
  CEntry& operator=(const CEntry&) = delete;
  krb5_keytab_entry entry{};
};

std::string PrincipalOfFirstEntry(krb5_keytab keytab) {
  CKeytabWalk walk(keytab);
  CEntry first;
  if (!walk.Next(&first.entry)) {
    ob::ThrowError(ERROR_NOT_FOUND, "the account's keytab holds no key", OB_WHERE);
  }
  return GetPrincipalName(first.entry.principal, 0);
}

std::string KeytabName(krb5_keytab keytab) {
  char name[1024] = {};
  OB_KRB_CHECK(krb5_kt_get_name(KrbContext(), keytab, name, sizeof name), kFile, __LINE__);
  return name;
}

// The memory keytab named after `principal` with every entry of `from`.
KeytabHandle CopyToKeytabOf(const std::string& principal, krb5_keytab from) {
  KeytabHandle to(new krb5_keytab(nullptr), [](krb5_keytab* handle) {
    try {
      if (*handle) krb5_kt_close(KrbContext(), *handle);
    } catch (...) {
    }
    delete handle;
  });
  OB_KRB_CHECK(krb5_kt_resolve(KrbContext(), ("MEMORY:" + principal).c_str(), to.get()), kFile, __LINE__);
  CKeytabWalk walk(from);
  for (;;) {
    CEntry entry;
    if (!walk.Next(&entry.entry)) break;
    OB_KRB_CHECK(krb5_kt_add_entry(KrbContext(), *to, &entry.entry), kFile, __LINE__);
  }
  return to;
}

}  // namespace

bool ServiceUsesKeytab() { return HasCachedPrincipal() || HasDefaultKeytab(); }

std::shared_ptr<CCredentialsBase> CreateServiceCredentials(const std::string& principal) {
  if (ServiceUsesKeytab()) return CreateNativeCredentials(principal, true);
  return CreateWindowsCredentials(false);
}

ComputerCredentialsSource::ComputerCredentialsSource(std::string account, KeytabHandle principalData)
    : m_account(std::move(account)), m_principalData(std::move(principalData)) {}

std::shared_ptr<CCredentialsBase> ComputerCredentialsSource::Acquire() {
  if (!m_principalData || !*m_principalData) return CreateServiceCredentials(m_account);
  const std::string principal = PrincipalOfFirstEntry(*m_principalData);
  const std::string wanted = "MEMORY:" + principal;
  if (!m_named && KeytabName(*m_principalData) != wanted) {
    m_named = CopyToKeytabOf(principal, *m_principalData);
  }
  return CreateNativeCredentials(principal, false);
}

void ComputerCredentialsSource::Renew(CCredentialsBase& credentials) { credentials.Renew(); }

std::string ComputerCredentialsSource::GetPrincipal(CCredentialsBase& credentials) {
  return credentials.PrincipalName();
}

std::int64_t ComputerCredentialsSource::GetLifeTime(std::int64_t contextLifeTime) { return contextLifeTime / 2; }

std::shared_ptr<ICredentialsSource> ComputerCredentialsSourceHolder::MakeSource() const {
  return std::make_shared<ComputerCredentialsSource>(m_account, m_principalData);
}

}  // namespace authsvc
