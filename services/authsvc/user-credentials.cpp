/*
 * Obtains the Kerberos credentials for one login call, either from the caller's logon session or
 * from a login and password passed through shared memory, then reports the resulting principal to
 * the calling program. The constructor does all of this in order and leaves the result in
 * m_credentials. The later calls to acquire, renew or name the principal all work on that one
 * object.
 */
#include "authsvc/user-credentials.h"

#include "authsvc/rpc-stuff.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/shredder.h"
#include "kerberos/client.h"
#include "platform/base/errors.h"
#include "rpccs/shared-mem.h"

namespace authsvc {

namespace {

using authsvc_rpc::ClientAuthenticationRpc;

constexpr const char* kTrace = "[USER_CREDENTIALS]";

// The login and the password the program writes into a fresh section. The
// section is released (and cleared by its creator) before this returns.
std::string ReadLogin(RPC_BINDING_HANDLE call, ob_str::shredded_string& password) {
  CSharedMemory section;
  ob_log::DebugFormat("** [USER_CREDENTIALS] [SHARED_MEMORY: %s]", section.Name());
  // The section must exist before the callback, since its name is what the program receives, and
  // it can be read only once the callback has returned.
  RpcExec<ClientAuthenticationRpc::SendCredsCallback>(call, section.Name());
  std::string login;
  section >> login >> password;
  // Nothing written reads as an empty login: no credentials are asked for.
  if (login.empty()) {
    ob::ThrowError(E_INVALIDARG, "The program wrote no login into the credentials section.",
                   OB_WHERE);
  }
  return login;
}

}  // namespace

// For example, 7 gives 3 and 1 gives 0.
std::int64_t CredentialsRenewalTime(std::int64_t lifeTime) { return lifeTime / 2; }

UserCredentialsSource::UserCredentialsSource(RPC_BINDING_HANDLE call, bool asCurrentUser) {
  ob_log::CTextTrace trace(kTrace);
  std::string principal;
  if (asCurrentUser) {
    m_credentials = CreateWindowsCredentials(true);
    principal = GetCredentialsPrincipal(*m_credentials);
    ob_log::DebugFormat("** [USER_CREDENTIALS] [USING_WINDOWS_SESSION] [PRINCIPAL: %s]", principal);
  } else {
    ob_str::shredded_string password;
    const std::string login = ReadLogin(call, password);
    ob_log::DebugFormat("** [USER_CREDENTIALS] [USERNAME: %s]", login);
    m_credentials = CreateNativeCredentials(login, password);
    principal = GetCredentialsPrincipal(*m_credentials);
    ob_log::DebugFormat("** [USER_CREDENTIALS] [USING_LOGIN_AND_PASSWORD] [PRINCIPAL: %s]", principal);
  }
  // Sent last, so a failure to get credentials throws before any principal is announced.
  RpcExec<ClientAuthenticationRpc::PrincipalCreatedCallback>(call, principal);
}

// Callers share the one object, so a later Renew acts on the same credentials they already hold.
std::shared_ptr<CCredentialsBase> UserCredentialsSource::Acquire() { return m_credentials; }

void UserCredentialsSource::Renew(CCredentialsBase&) {
  m_credentials->Renew();
}

std::string UserCredentialsSource::GetPrincipal(CCredentialsBase&) {
  return GetCredentialsPrincipal(*m_credentials);
}

}  // namespace authsvc
