#include "tools/rarod-standin/standin-kerberos.h"

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "kerberos/krb5_headers.h"

namespace rarod_standin {

namespace {

// The application version both sides of the exchange name; the client sends it.
constexpr char kApplicationVersion[] = "v1.0";

// One library context and what one check or exchange makes in it, released in the
// right order (everything else before the context) whatever way the scope ends.
class CKrbSession {
 public:
  CKrbSession() { m_initCode = krb5_init_context(&context); }
  ~CKrbSession() {
    if (context == nullptr) return;
    if (ticket) krb5_free_ticket(context, ticket);
    if (auth) krb5_auth_con_free(context, auth);
    if (server) krb5_free_principal(context, server);
    if (keytab) krb5_kt_close(context, keytab);
    krb5_free_context(context);
  }
  CKrbSession(const CKrbSession&) = delete;
  CKrbSession& operator=(const CKrbSession&) = delete;

  krb5_error_code InitCode() const { return m_initCode; }
  std::string Text(krb5_error_code code) const {
    const char* text = krb5_get_error_message(context, code);
    std::string copy = text ? text : "";
    krb5_free_error_message(context, text);
    return copy;
  }
  krb5_error_code OpenKeytab(const std::string& name) {
    return name.empty() ? krb5_kt_default(context, &keytab) : krb5_kt_resolve(context, name.c_str(), &keytab);
  }
  krb5_error_code ParseService(const std::string& name) {
    return name.empty() ? 0 : krb5_parse_name(context, name.c_str(), &server);
  }

  krb5_context context = nullptr;
  krb5_keytab keytab = nullptr;
  krb5_principal server = nullptr;
  krb5_auth_context auth = nullptr;
  krb5_ticket* ticket = nullptr;

 private:
  krb5_error_code m_initCode = 0;
};

[[noreturn]] void ThrowKerberos(const CKrbSession& session, krb5_error_code code, const std::string& what) {
  ob::ThrowError(code, ob_str::Format("%1%: %2%", what, session.Text(code)), OB_WHERE);
}

}  // namespace

void CheckKerberosSettings(const CKerberosSettings& settings) {
  if (settings.keytab.empty() && settings.service.empty()) return;
  CKrbSession session;
  if (const krb5_error_code code = session.InitCode()) ThrowKerberos(session, code, "Kerberos library context");
  const std::string keytabName = settings.keytab.empty() ? "the default keytab" : "keytab " + settings.keytab;
  if (const krb5_error_code code = session.OpenKeytab(settings.keytab)) ThrowKerberos(session, code, keytabName);
  // Resolving a keytab only names it; reading its first entry shows it is there.
  krb5_kt_cursor cursor = nullptr;
  if (const krb5_error_code code = krb5_kt_start_seq_get(session.context, session.keytab, &cursor)) {
    ThrowKerberos(session, code, keytabName);
  }
  krb5_kt_end_seq_get(session.context, session.keytab, &cursor);
  if (settings.service.empty()) return;
  const std::string serviceName = "service principal " + settings.service;
  if (const krb5_error_code code = session.ParseService(settings.service)) ThrowKerberos(session, code, serviceName);
  krb5_keytab_entry entry{};
  if (const krb5_error_code code = krb5_kt_get_entry(session.context, session.keytab, session.server, 0, 0, &entry)) {
    ThrowKerberos(session, code, ob_str::Format("%1% in %2%", serviceName, keytabName));
  }
  krb5_free_keytab_entry_contents(session.context, &entry);
}

CKerberosOutcome AcceptKerberosLogin(int socket, const CKerberosSettings& settings) {
  CKrbSession session;
  const auto failed = [&session](krb5_error_code code) {
    return CKerberosOutcome{static_cast<std::int32_t>(code), std::string(), session.Text(code)};
  };
  if (const krb5_error_code code = session.InitCode()) return failed(code);
  if (const krb5_error_code code = session.OpenKeytab(settings.keytab)) return failed(code);
  if (const krb5_error_code code = session.ParseService(settings.service)) return failed(code);
  int fd = socket;
  // The authentication context and its addresses are made before the exchange: the
  // library's clean-up of a context it made itself frees an address twice when it
  // refuses the client.
  krb5_error_code code = krb5_auth_con_init(session.context, &session.auth);
  if (code == 0) {
    code = krb5_auth_con_genaddrs(session.context, session.auth, fd,
                                  KRB5_AUTH_CONTEXT_GENERATE_LOCAL_FULL_ADDR |
                                      KRB5_AUTH_CONTEXT_GENERATE_REMOTE_FULL_ADDR);
  }
  if (code != 0) return failed(code);
  // The library only reads the version text.
  code = krb5_recvauth(session.context, &session.auth, &fd, const_cast<char*>(kApplicationVersion), session.server,
                       0, session.keytab, &session.ticket);
  if (code != 0) return failed(code);
  char* name = nullptr;
  code = krb5_unparse_name(session.context, session.ticket->enc_part2->client, &name);
  if (code != 0) return failed(code);
  CKerberosOutcome outcome{0, name, std::string()};
  krb5_free_unparsed_name(session.context, name);
  return outcome;
}

}  // namespace rarod_standin
