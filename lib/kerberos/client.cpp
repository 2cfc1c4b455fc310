/*
 * Gets Kerberos credentials by password, by keytab or from the logon session's cache, and
 * authenticates to a server over a socket with them. The native kind builds a principal, makes a
 * memory cache of its own, asks the KDC and stores the answer; the Windows kind opens an existing
 * cache and looks up the ticket-granting ticket of its realm. CSecuredClient takes the principal
 * and the cache of either kind, runs krb5_sendauth and prepares the authentication context for the
 * channel's private messages. Opening or making a cache also selects it for the GSS-API.
 */
#include "kerberos/client.h"

#include <locale>

#include "commonlib/format.h"
#include "kerberos/log.h"
#include "kerberos/replay.h"
#include "commonlib/utf8.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "platform/base/window-thread-check.h"
#include "platform/security/impersonation.h"

namespace {

const char kFile[] = "kerberos/client";

// Serialises making a cache together with selecting it for the GSS-API, and the
// keytab requests, across all credentials objects of the process.
std::mutex& CredentialsLock() {
  // Created on first use, which C++ makes thread-safe, so it does not depend on the order of
  // static initialisation.
  static std::mutex lock;
  return lock;
}

std::string RealmOf(krb5_principal principal) {
  const krb5_data* realm = krb5_princ_realm(KrbContext(), principal);
  // The realm is counted data that need not end in a null character, hence the explicit length.
  return std::string(realm->data, realm->length);
}

void SelectCacheForGss(const std::string& name) {
  OM_uint32 minor = 0;
  (void)gss_krb5_ccache_name(&minor, name.c_str(), nullptr);
}

// The logon session's cache: that of the caller the thread acts for, else the
// library's default cache of this process's user.
std::string LogonSessionCacheName() {
  if (const auto caller = platform::CurrentImpersonation()) {
    // Depends on whom the thread acts for at this moment, so it has to be called while the
    // impersonation lasts. An empty recorded name falls back to the default cache of the caller's
    // uid.
    return caller->credentialsCache.empty() ? platform::DefaultCredentialsCacheOf(caller->uid)
                                            : caller->credentialsCache;
  }
  const char* name = krb5_cc_default_name(KrbContext());
  // A std::string must not be built from a null pointer.
  return name ? name : "";
}

// Calls a revert function when the scope ends, by return or by exception. A
// revert that fails while an error already leaves is dropped in its favour.
class CRevertGuard {
 public:
  explicit CRevertGuard(boost::function<void()> revert) : m_revert(std::move(revert)) {}
  // Destructors are noexcept by default; without noexcept(false) a failing revert would end the
  // program instead of reaching the caller.
  ~CRevertGuard() noexcept(false) {
    if (!m_revert) return;
    // A higher count than at construction means that an exception is leaving this scope, and a
    // second one thrown from here would call std::terminate. Comparing with the stored count
    // instead of zero also works for a guard made during unwinding: 1 at the start and 1 at the
    // end is a normal exit.
    if (std::uncaught_exceptions() > m_exceptions) {
      try {
        m_revert();
      } catch (...) {
      }
    } else {
      m_revert();
    }
  }
  // A copy would run the revert a second time.
  CRevertGuard(const CRevertGuard&) = delete;
  CRevertGuard& operator=(const CRevertGuard&) = delete;

 private:
  boost::function<void()> m_revert;
  int m_exceptions = std::uncaught_exceptions();
};

}  // namespace

// ---- common fields ----

CCredentialsFields::~CCredentialsFields() {
  try {
    if (m_cache) {
      // krb5_cc_destroy deletes the tickets along with the handle, which suits a cache made by
      // this object. One that belongs to the logon session is only closed, or the user would lose
      // the tickets in it.
      if (m_cacheIsOwn) {
        krb5_cc_destroy(KrbContext(), m_cache);
      } else {
        krb5_cc_close(KrbContext(), m_cache);
      }
    }
    if (m_principal) krb5_free_principal(KrbContext(), m_principal);
  } catch (...) {
  }
}

// The whole span of the ticket in seconds, not the time left: a start of 1000 and an end of 37000
// give 36000 at any moment.
std::int32_t CCredentialsFields::LifeTime() const { return m_times.endtime - m_times.starttime; }

void CCredentialsFields::CopyTimes(const krb5_creds& creds) { m_times = creds.times; }

// ---- native credentials ----

CNativeCredentials::CNativeCredentials(const std::string& userName, const ob_str::shredded_string& password,
                                       const std::string& service) {
  InitWithPassword(userName, password, service);
}

CNativeCredentials::CNativeCredentials(const std::string& userName, bool useDefaultKeytab) {
  InitWithKeytab(userName, useDefaultKeytab);
}

void CNativeCredentials::CreatePrincipal(const std::string& userName) {
  krb_log::CScopeTrace trace("[CREATE_PRINCIPAL] [USERNAME: %s]", userName);
  const krb5_context context = KrbContext();
  OB_KRB_CHECK(krb5_parse_name(context, userName.c_str(), &m_principal), kFile, 115);
  // Upper-casing runs on wide characters because UTF-8 may spread one letter over several bytes. A
  // realm corp becomes CORP; which letters beyond ASCII change depends on the global locale. A
  // user name without a realm has been given the library's default realm by the parse, and that is
  // converted too.
  std::wstring realm = FromUtf8(RealmOf(m_principal));
  std::use_facet<std::ctype<wchar_t>>(std::locale()).toupper(realm.data(), realm.data() + realm.size());
  const std::string upper = ToUtf8(realm);
  OB_KRB_CHECK(krb5_set_principal_realm(context, m_principal, upper.c_str()), kFile, 118);
  krb_log::InfoFormat("** [CREATE_PRINCIPAL] [REALM: %s]", upper);
  // Taken after the realm was changed, because InitWithKeytab builds the name of its memory keytab
  // from this text.
  m_principalName = GetPrincipalName(m_principal, 0);
  krb_log::InfoFormat("** [CREATE_PRINCIPAL] [PRINCIPAL: %s]", m_principalName);
}

void CNativeCredentials::CreateCredentialsCache() {
  std::lock_guard<std::mutex> lock(CredentialsLock());
  OB_KRB_CHECK(krb5_cc_new_unique(KrbContext(), "MEMORY", "", &m_cache), kFile, 128);
  // Set only once the cache exists; it makes the destructor destroy the cache rather than close
  // it.
  m_cacheIsOwn = true;
  // Runs with the lock held. std::mutex is not recursive, so SelectForGss must not take it as
  // well.
  SelectForGss();
}

void CNativeCredentials::StoreCredentials(krb5_creds& credentials) {
  krb_log::CScopeTrace trace("[CREDENTIALS] [PRINCIPAL: %s]", m_principalName);
  LogCredentials(credentials);
  // Empties the cache and sets its principal, so it must come before the store. Afterwards the
  // cache holds the new ticket alone. Callers get here only after the KDC has answered, so a
  // refused renewal leaves the old ticket in place.
  OB_KRB_CHECK(krb5_cc_initialize(KrbContext(), m_cache, m_principal), kFile, 137);
  OB_KRB_CHECK(krb5_cc_store_cred(KrbContext(), m_cache, &credentials), kFile, 138);
  CopyTimes(credentials);
}

void CNativeCredentials::InitWithPassword(const std::string& userName, const ob_str::shredded_string& password,
                                          const std::string& service) {
  platform::CheckNotWindowThread("kerberos: a log-in with a password at the KDC");
  krb_log::CScopeTrace trace("[CREDS_WITH_PASSWORD]");
  // The order matters: StoreCredentials at the end needs both the principal and the cache.
  CreatePrincipal(userName);
  CreateCredentialsCache();
  const krb5_context context = KrbContext();
  ob_krb::CInitCredsOpt options;
  if (krb5_get_init_creds_opt_alloc(context, options.Out()) != 0) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  // Both values are in seconds: 365 days for renewal and, below, 10 hours for the ticket. They are
  // requests, and the KDC may grant less.
  krb5_get_init_creds_opt_set_renew_life(options.Get(), 31536000);
  krb5_get_init_creds_opt_set_tkt_life(options.Get(), 36000);

  // A wrong password reaches the caller with the library's code (a failed
  // integrity check of the reply or failed pre-authentication, both with the
  // system's wrong-password text), never as an unknown user.
  ob_krb::CCredsContents credentials;
  // Stays empty when no service is named; the request then passes null, and the library asks for
  // the ticket-granting ticket of the realm.
  std::string serviceText;
  if (!service.empty()) {
    const std::string realm = RealmOf(m_principal);
    ob_krb::CPrincipal servicePrincipal;
    OB_KRB_CHECK(krb5_parse_name(context, (service + "/" + realm).c_str(), servicePrincipal.Out()), kFile, 165);
    // A name parsed without a realm gets the library's default one, which may differ from the
    // user's. Service svc for a user of CORP becomes svc/CORP@CORP.
    OB_KRB_CHECK(krb5_set_principal_realm(context, servicePrincipal.Get(), realm.c_str()), kFile, 166);
    serviceText = GetPrincipalName(servicePrincipal.Get(), 0);
    krb_log::DebugFormat("** [CREDS_WITH_PASSWORD] [SERVICE: %s]", serviceText);
  }
  // There is no prompter, so the library cannot ask for anything, such as a new password for an
  // expired one; the call fails with a code instead.
  OB_KRB_CHECK(krb5_get_init_creds_password(context, &credentials.creds, m_principal, password.c_str(), nullptr,
                                            nullptr, 0, serviceText.empty() ? nullptr : serviceText.c_str(),
                                            options.Get()),
               kFile, 172);
  StoreCredentials(credentials.creds);
}

void CNativeCredentials::InitWithKeytab(const std::string& userName, bool useDefaultKeytab) {
  platform::CheckNotWindowThread("kerberos: a log-in with a keytab at the KDC");
  krb_log::CScopeTrace trace("[CREDS_FROM_KEYTAB]");
  CreatePrincipal(userName);
  CreateCredentialsCache();
  const krb5_context context = KrbContext();
  // The memory keytab of this principal, or the default one when asked for. A
  // keytab that cannot be resolved fails here: passing none would make the
  // library fall back to the default keytab, the service's own keys.
  ob_krb::CKeytab keytab;
  if (!useDefaultKeytab) {
    // Memory keytabs are found by name within the process, so the keys must have been added under
    // exactly this principal name. An unused name resolves to an empty keytab, and the request
    // below then fails for want of a key.
    OB_KRB_CHECK(krb5_kt_resolve(context, ("MEMORY:" + m_principalName).c_str(), keytab.Out()), kFile, 196);
  }
  krb5_get_init_creds_opt options;
  krb5_get_init_creds_opt_init(&options);
  // Only the renewable life is set here; unlike the password log-in, the ticket life is left to
  // the library's default.
  krb5_get_init_creds_opt_set_renew_life(&options, 31536000);

  ob_krb::CCredsContents credentials;
  {
    // CreateCredentialsCache has already released this lock, so taking it again cannot deadlock.
    // It is held during the whole request to the KDC, which makes keytab log-ins run one at a
    // time.
    std::lock_guard<std::mutex> lock(CredentialsLock());
    OB_KRB_CHECK(krb5_get_init_creds_keytab(context, &credentials.creds, m_principal, keytab.Get(), 0, nullptr,
                                            &options),
                 kFile, 205);
  }
  StoreCredentials(credentials.creds);
}

void CNativeCredentials::Renew() {
  krb_log::CScopeTrace trace("[RENEW_CREDENTIALS] [CLIENT_PRINCIPAL: %s]", m_principalName);
  platform::CheckNotWindowThread("kerberos: a ticket renewal at the KDC");
  ob_krb::CCredsContents credentials;
  // Renews with the ticket in m_cache; the null service means the ticket-granting ticket. The
  // answer stays in a separate holder until it is complete, because StoreCredentials clears the
  // cache it came from.
  OB_KRB_CHECK(krb5_get_renewed_creds(KrbContext(), &credentials.creds, m_principal, m_cache, nullptr), kFile, 89);
  StoreCredentials(credentials.creds);
}

boost::function<void()> CNativeCredentials::Impersonate() {
  // These credentials need no change of identity. The action that does nothing lets CSecuredClient
  // treat both kinds alike.
  return [] {};
}

void CNativeCredentials::SelectForGss() {
  // krb5_cc_get_name leaves out the cache type, so it is put back: abc becomes MEMORY:abc. Without
  // it the name would be taken for a cache file.
  SelectCacheForGss(std::string("MEMORY:") + krb5_cc_get_name(KrbContext(), m_cache));
}

// ---- logon session credentials ----

CWindowsCredentials::CWindowsCredentials(bool impersonate) : m_impersonate(impersonate) {
  krb_log::CScopeTrace trace("[CREDS_FROM_MSLSA]");
  const krb5_context context = KrbContext();
  {
    // The identity is switched while the argument is evaluated; the guard holds only the way back.
    // Finding, opening and reading the cache all have to happen inside this block.
    CRevertGuard revert(Impersonate());
    m_cacheName = LogonSessionCacheName();
    OB_KRB_CHECK(krb5_cc_resolve(context, m_cacheName.c_str(), &m_cache), kFile, 230);
    OB_KRB_CHECK(krb5_cc_get_principal(context, m_cache, &m_principal), kFile, 231);
    SelectForGss();
  }
  m_principalName = ob::AcpToUtf8(GetPrincipalName(m_principal, 0));
  const std::string realm = RealmOf(m_principal);
  krb_log::InfoFormat("** [CREDS_FROM_MSLSA] [PRINCIPAL: %s]", m_principalName);
  krb_log::InfoFormat("** [CREDS_FROM_MSLSA] [REALM: %s]", realm);

  ob_krb::CPrincipal krbtgt;
  // The variable argument list ends at a null of pointer type, which the cast supplies. Realm CORP
  // gives krbtgt/CORP@CORP.
  OB_KRB_CHECK(krb5_build_principal(context, krbtgt.Out(), static_cast<unsigned int>(realm.size()), realm.c_str(),
                                    "krbtgt", realm.c_str(), static_cast<const char*>(nullptr)),
               kFile, 243);
  const std::string krbtgtName = GetPrincipalName(krbtgt.Get(), 0);
  krb_log::InfoFormat("** [CREDS_FROM_MSLSA] [KRBTGT: %s]", krbtgtName);

  // The thread acts for the caller only while it reads the caller's cache: the
  // impersonation ends on every path, success included.
  CRevertGuard revert(Impersonate());
  krb5_cc_cursor cursor = nullptr;
  OB_KRB_CHECK(krb5_cc_start_seq_get(context, m_cache, &cursor), kFile, 251);
  // Declared after the revert guard and so destroyed before it: the walk ends while the thread
  // still acts for the caller, and then the identity goes back.
  struct CEndWalk {
    krb5_ccache cache;
    krb5_cc_cursor* cursor;
    ~CEndWalk() {
      try {
        krb5_cc_end_seq_get(KrbContext(), cache, cursor);
      } catch (...) {
      }
    }
  } endWalk{m_cache, &cursor};
  for (;;) {
    ob_krb::CCredsContents entry;
    const krb5_error_code code = krb5_cc_next_cred(context, m_cache, &cursor, &entry.creds);
    if (code == KRB5_CC_END) {
      // No TGT of the realm in the cache: fail here rather than name an empty entry.
      ob_krb::KerberosThrow(KRB5_CC_NOTFOUND, kFile, 262, __PRETTY_FUNCTION__);
    }
    if (code != 0) ob_krb::KerberosThrow(code, kFile, 259, __PRETTY_FUNCTION__);
    ob_krb::CUnparsedName server;
    OB_KRB_CHECK(krb5_unparse_name(context, entry.creds.server, server.Out()), kFile, 262);
    // The full names are compared as text, so a ticket for another realm, such as
    // krbtgt/OTHER@CORP, does not match.
    if (krbtgtName == server.Get()) {
      LogCredentials(entry.creds);
      CopyTimes(entry.creds);
      return;
    }
  }
}

// Writes a trace only: the session's ticket is left alone, and the times stay as the constructor
// read them.
void CWindowsCredentials::Renew() {
  krb_log::CScopeTrace trace("[RENEW_CREDENTIALS] [CLIENT_PRINCIPAL: %s]", m_principalName);
}

// Switches the identity at once and returns the action that undoes it, which must run on the same
// thread. The action captures this, so the object has to outlive it.
boost::function<void()> CWindowsCredentials::Impersonate() {
  if (m_impersonate) {
    // The null handle means the client whose call this thread is serving.
    if (const RPC_STATUS status = RpcImpersonateClient(nullptr); status != 0) {
      ob::ThrowCode(status, OB_WHERE_AT("kerberos/client", 306));
    }
  }
  return [this] {
    if (!m_impersonate) return;
    if (const RPC_STATUS status = RpcRevertToSelf(); status != 0) {
      ob::ThrowCode(status, OB_WHERE);
    }
  };
}

void CWindowsCredentials::SelectForGss() { SelectCacheForGss(m_cacheName); }

// ---- factories and accessors ----

std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName,
                                                          const ob_str::shredded_string& password) {
  return std::make_shared<CNativeCredentials>(userName, password);
}

std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName,
                                                          const ob_str::shredded_string& password,
                                                          const std::string& service) {
  return std::make_shared<CNativeCredentials>(userName, password, service);
}

std::shared_ptr<CCredentialsBase> CreateNativeCredentials(const std::string& userName, bool useDefaultKeytab) {
  return std::make_shared<CNativeCredentials>(userName, useDefaultKeytab);
}

std::shared_ptr<CCredentialsBase> CreateWindowsCredentials(bool impersonate) {
  return std::make_shared<CWindowsCredentials>(impersonate);
}

std::string GetCredentialsPrincipal(CCredentialsBase& credentials) { return credentials.PrincipalName(); }

std::string GetCredentialsPrincipal(const std::shared_ptr<CCredentialsBase>& credentials) {
  return credentials->PrincipalName();
}

std::string GetCredentialsRealm(CCredentialsBase& credentials) { return RealmOf(credentials.Principal()); }

bool HasDefaultKeytab() {
  try {
    const krb5_context context = KrbContext();
    ob_krb::CKeytab keytab;
    if (krb5_kt_default(context, keytab.Out()) != 0) return false;
    krb5_kt_cursor cursor = nullptr;
    // krb5_kt_default only resolves a name and succeeds without a file; starting a walk shows that
    // the keytab can be opened. No entry is read, so a keytab without keys counts as present.
    if (krb5_kt_start_seq_get(context, keytab.Get(), &cursor) != 0) return false;
    krb5_kt_end_seq_get(context, keytab.Get(), &cursor);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool HasCachedPrincipal() {
  try {
    const krb5_context context = KrbContext();
    ob_krb::CCache cache;
    if (krb5_cc_default(context, cache.Out()) != 0) return false;
    ob_krb::CPrincipal principal;
    // Resolving the default cache does not prove that it exists, but reading its principal does.
    // Expiry is not looked at, so true does not promise a usable ticket.
    return krb5_cc_get_principal(context, cache.Get(), principal.Out()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- secured client ----

CSecuredClient::CSecuredClient(int socket, const std::string& service, CCredentialsBase& credentials) {
  platform::CheckNotWindowThread("kerberos: an authentication to a server");
  krb_log::CScopeTrace trace("[SECURED_CLIENT]");
  const krb5_context context = KrbContext();
  const std::string realm = GetCredentialsRealm(credentials);
  ob_krb::CPrincipal server;
  // The second part of the server's name is the client's realm, not a host name: svc with realm
  // CORP is svc/CORP@CORP.
  OB_KRB_CHECK(krb5_parse_name(context, (service + "/" + realm).c_str(), server.Out()), kFile, 340);
  OB_KRB_CHECK(krb5_set_principal_realm(context, server.Get(), realm.c_str()), kFile, 341);
  krb_log::DebugFormat("** [PRINCIPALS] [CLIENT: %s] [SERVICE: %s]", credentials.PrincipalName(),
                       GetPrincipalName(server.Get(), 0));
  krb_log::DebugFormat("** [SEND_AUTH] Trying to authenticate...");

  ob_krb::CKrbError error;
  ob_krb::CApRepEncPart reply;
  {
    // Covers krb5_sendauth alone, the step that reads the credentials cache; the caller's identity
    // is given up before the context is set up further.
    CRevertGuard revert(credentials.Impersonate());
    int fd = socket;
    // Sent to the server, whose krb5_recvauth refuses the client if it expects another text, so
    // both ends must change together.
    char version[] = "v1.0";
    // Mutual authentication makes the server prove its identity as well, and its answer arrives in
    // reply.
    OB_KRB_CHECK(krb5_sendauth(context, &AuthContext(), &fd, version, credentials.Principal(), server.Get(),
                               AP_OPTS_MUTUAL_REQUIRED, nullptr, nullptr, credentials.CredentialsCache(),
                               error.Out(), reply.Out(), nullptr),
                 kFile, 351);
  }
  int fd = socket;
  // Takes the address and port of both ends from the connected socket. Private messages carry the
  // sender's address, so this has to precede the first Encrypt or Decrypt.
  OB_KRB_CHECK(krb5_auth_con_genaddrs(context, AuthContext(), fd,
                                      KRB5_AUTH_CONTEXT_GENERATE_LOCAL_FULL_ADDR |
                                          KRB5_AUTH_CONTEXT_GENERATE_REMOTE_FULL_ADDR),
               kFile, 354);
  krb_log::DebugFormat("** [SEND_AUTH] OK");
  // krb5_rd_priv records messages in this cache to detect one that arrives twice, so it must be
  // set before the channel decrypts anything.
  OB_KRB_CHECK(krb5_auth_con_setrcache(context, AuthContext(), InitReplayCache().rcache), kFile, 359);
}

CSecuredClient::~CSecuredClient() = default;

std::shared_ptr<ISecuredChannel> CreateSecuredClient(int socket, const std::string& service,
                                                     CCredentialsBase& credentials) {
  return std::make_shared<CSecuredClient>(socket, service, credentials);
}
