/*
 * Prepares the client side of a login and leaves the token exchange to a context owned by the
 * caller. The constructor selects the credentials cache, builds both principal names as text,
 * imports them as GSS names and acquires the credential, in that order. Step then passes the
 * credential and target name with each server token to the context's Init.
 */
#include "kerberos/gss-client.h"

#include "kerberos/context.h"
#include "kerberos/log.h"
#include "kerberos/utils.h"

namespace {

const char kFile[] = "kerberos/gss-client";

// Imports a name with its terminating zero inside the buffer.
OM_uint32 ImportName(OM_uint32* minor, const std::string& text, gss_name_t* name) {
  gss_buffer_desc buffer{};
  buffer.length = text.size() + 1;
  buffer.value = const_cast<char*>(text.c_str());
  return gss_import_name(minor, &buffer, GSS_C_NO_OID, name);
}

}  // namespace

GssClient::GssClient(IGssContext* context, CCredentialsBase& credentials, const std::string& service)
    : m_context(context) {
  krb_log::CScopeTrace trace("[GSS_CLIENT]");
  // The selection has to come before gss_acquire_cred below, which looks for the client's
  // credential in the cache selected for this thread.
  credentials.SelectForGss();
  const std::string realm = GetCredentialsRealm(credentials);
  const krb5_context krb = KrbContext();
  ob_krb::CPrincipal servicePrincipal;
  OB_KRB_CHECK(krb5_parse_name(krb, (service + "/" + realm).c_str(), servicePrincipal.Out()), kFile, 32);
  OB_KRB_CHECK(krb5_set_principal_realm(krb, servicePrincipal.Get(), realm.c_str()), kFile, 33);
  const std::string clientText = credentials.PrincipalName();
  const std::string serviceText = GetPrincipalName(servicePrincipal.Get(), 0);
  krb_log::DebugFormat("** [GSS_CLIENT] [PRINCIPALS] [CLIENT: %s] [SERVICE: %s]", clientText, serviceText);

  struct CName {
    gss_name_t name = GSS_C_NO_NAME;
    ~CName() {
      OM_uint32 minor = 0;
      if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
    }
  } client, target;
  OM_uint32 minor = 0;
  OM_uint32 major = ImportName(&minor, clientText, &client.name);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 47);
  major = ImportName(&minor, serviceText, &target.name);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 55);
  major = gss_acquire_cred(&minor, client.name, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_INITIATE, &m_credential,
                           nullptr, nullptr);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 58);
  // The destructor does not run when a constructor throws, so the name stays with its local guard
  // until nothing more can fail.
  m_target = std::exchange(target.name, GSS_C_NO_NAME);
}

GssClient::~GssClient() {
  OM_uint32 minor = 0;
  if (m_credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &m_credential);
  if (m_target != GSS_C_NO_NAME) gss_release_name(&minor, &m_target);
}

GssStepResult GssClient::Step(const std::vector<std::uint8_t>& input) {
  return m_context->Init(input, m_credential, m_target);
}
