#include "kerberos/utils.h"

#include <array>
#include <mutex>
#include <vector>

#include "commonlib/str.h"
#include "kerberos/context.h"
#include "kerberos/log.h"
#include "commonlib/winres.h"
#include "commonlib/singleton.h"

namespace {

const char kFile[] = "kerberos/utils";

constexpr auto kTable = std::to_array<KerberosErrorText>({
    {-1765328228, 9101},  // KRB5_KDC_UNREACH
    {-1765328253, 9102},  // KRB5_LIBOS_BADPWDMATCH
    {43787549, 9103},     // KADM5_BAD_PASSWORD
    {-1765328353, 9103},  // KRB5KRB_AP_ERR_BAD_INTEGRITY
    {-1765328378, 9104},  // KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN
    {-1765328164, 9105},  // KRB5_REALM_CANT_RESOLVE
    {-1765328177, 9106},  // KRB5_SENDAUTH_REJECTED
    {-1765328150, 9107},  // KRB5_CHPW_FAIL
    {-1765328249, 9108},  // KRB5_CONFIG_CANTOPEN
    {-1765328361, 9109},  // KRB5KDC_ERR_KEY_EXP
    {-1765328366, 9110},  // KRB5KDC_ERR_CLIENT_REVOKED
    {43787542, 9111},     // KADM5_PASS_Q_TOOSHORT
    {43787544, 9112},     // KADM5_PASS_Q_DICT
    {43787543, 9113},     // KADM5_PASS_Q_CLASS
    {43787545, 9114},     // KADM5_PASS_REUSE
    {43787546, 9115},     // KADM5_PASS_TOOSOON
    {43787525, 9116},     // KADM5_AUTH_INSUFFICIENT
    {43787522, 9117},     // KADM5_AUTH_ADD
    {43787523, 9118},     // KADM5_AUTH_MODIFY
    {43787524, 9119},     // KADM5_AUTH_DELETE
    {43787521, 9120},     // KADM5_AUTH_GET
    {43787564, 9121},     // KADM5_AUTH_LIST
    {43787565, 9122},     // KADM5_AUTH_CHANGEPW
    {43787520, 9123},     // KADM5_FAILURE
    {43787526, 9124},     // KADM5_BAD_DB
    {43787527, 9125},     // KADM5_DUP
    {43787528, 9126},     // KADM5_RPC_ERROR
    {43787532, 9127},     // KADM5_UNK_PRINC
    {43787533, 9128},     // KADM5_UNK_POLICY
    {43787538, 9129},     // KADM5_BAD_PRINCIPAL
    {43787566, 9130},     // KADM5_GSS_ERROR
    {-1765328347, 9131},  // KRB5KRB_AP_ERR_SKEW
    {-1765328250, 9140},  // KRB5_PARSE_MALFORMED
    {-1765328346, 9142},  // KRB5KRB_AP_ERR_BADADDR
    {-1765328151, 9143},  // KRB5_CHPW_PWDNULL
    {-1765328161, 9144},  // KRB5_GET_IN_TKT_LOOP
    {-1765328360, 9103},  // KRB5KDC_ERR_PREAUTH_FAILED
});

class CKerberosCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return ""; }
  std::string message(int code) const override {
    const auto& texts = CKrb5ErrorTable::MakeInstance().Texts();
    if (const auto it = texts.find(code); it != texts.end()) return it->second;
    // The library registers its tables when a context is made; a text asked for
    // before that (a failed first context) must still be the library's.
    static std::once_flag tables;
    std::call_once(tables, [] {
      initialize_krb5_error_table();
      initialize_k5e1_error_table();
      initialize_kv5m_error_table();
      initialize_asn1_error_table();
      initialize_prof_error_table();
    });
    return ob::AcpToUtf8(error_message(static_cast<errcode_t>(code)));
  }
};

}  // namespace

const KerberosErrorText* KerberosErrorTable(std::size_t* count) {
  *count = kTable.size();
  return kTable.data();
}

const CKrb5ErrorTable& CKrb5ErrorTable::MakeInstance() { 
  // Two threads asking for their first error text at once make one table.
  return ob::TSingleton<CKrb5ErrorTable>::Instance();
 }

CKrb5ErrorTable::CKrb5ErrorTable() {
  try {
    for (const auto& row : kTable) {
      m_texts.emplace(row.code, ob_str::ToNarrow(ob_res::LoadString(row.resourceId), CP_UTF8));
    }
  } catch (const std::exception&) {
    // A text that cannot be had leaves the codes after it to the library's texts.
  }
}

namespace ob_krb {

const boost::system::error_category& KerberosCategory() {
  static const CKerberosCategory category;
  return category;
}

}  // namespace ob_krb

std::string GetPrincipalName(krb5_principal& principal, int flags) {
  ob_krb::CUnparsedName text;
  OB_KRB_CHECK(krb5_unparse_name_flags(KrbContext(), principal, flags, text.Out()), kFile, 21);
  return text.Get();
}

void LogCredentials(const krb5_creds& ticket) {
  const krb5_context context = KrbContext();
  {
    ob_krb::CUnparsedName client;
    OB_KRB_CHECK(krb5_unparse_name(context, ticket.client, client.Out()), kFile, 51);
    krb_log::DebugFormat("** [CLIENT_PRINCIPAL] %s", client.Get());
  }
  {
    ob_krb::CUnparsedName server;
    OB_KRB_CHECK(krb5_unparse_name(context, ticket.server, server.Out()), kFile, 56);
    krb_log::DebugFormat("** [SERVER_PRINCIPAL] %s", server.Get());
  }
  // The names are always read (a principal that cannot be named fails here at
  // any level); the type's name and the times only for lines that are wanted.
  if (!krb_log::Wanted(krb_log::Debug)) return;
  std::vector<char> name(128, '\0');
  while (krb5_enctype_to_string(ticket.keyblock.enctype, name.data(), name.size()) == ENOMEM) {
    name.assign(name.size() * 2, '\0');
  }
  krb_log::DebugFormat("** [ENCRYPTION] %s", std::string(name.data()));

  const std::array<std::pair<const char*, krb5_timestamp>, 4> times = {{
      {"** [AUTH_TIME]  %s", ticket.times.authtime},
      {"** [START_TIME] %s", ticket.times.starttime},
      {"** [END_TIME]   %s", ticket.times.endtime},
      {"** [RENEW_TILL] %s", ticket.times.renew_till},
  }};
  for (const auto& [format, time] : times) {
    std::vector<char> text(512, '\0');
    char pad = ' ';
    (void)krb5_timestamp_to_sfstring(time, text.data(), 18, &pad);
    krb_log::DebugFormat(format, std::string(text.data()));
  }
}
