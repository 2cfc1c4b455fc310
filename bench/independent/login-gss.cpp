// Independent check of a login: a password login at the KDC and a mutually
// authenticated GSS-API context with a service, both ends in this process,
// through the project's Kerberos layer (CreateNativeCredentials, GssClient,
// GssContext, GssAcceptorCredential); beside it the same work written straight
// on MIT Kerberos's and GSS-API's C calls: the password's ticket into a memory
// cache of its own, a GSS-API credential made from that cache, the service's
// name imported, the initiator's token, the acceptor's answer, the initiator's
// last step. Both against one throw-away realm on loopback (the project's KDC
// test fixture: krb5kdc in a temporary folder, the library pointed at it), the
// service's keys read from the realm's keytab by one acceptor credential each,
// made before the timing. Interleaved, which path goes first alternating;
// glibc's defaults.
//
//   indep-login-gss [logins (200)] [repetitions (7)]
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "indep.h"
#include "kerberos/gss-client.h"
#include "kerberos/gss-context.h"
#include "kerberos/krb5_headers.h"
#include "kerberos/testing/kdc_fixture.h"

namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Indep-Pass1";
constexpr char kService[] = "svc";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// One login through the project's layer: the user's ticket with the password,
// the client's two steps and the acceptor's one.
void LayerLogin(const GssAcceptorCredential& acceptorCredential) {
  auto credentials = CreateNativeCredentials(kUser, ob_str::shredded_string(kPassword));
  GssContext initiator, acceptor;
  GssClient client(&initiator, *credentials, kService);
  GssStepResult step = client.Step({});
  if (!step.continueNeeded || step.token.empty()) Fail("layer: no first token");
  const GssStepResult answer = acceptor.Accept(step.token, acceptorCredential);
  if (answer.continueNeeded || answer.token.empty()) Fail("layer: no mutual answer");
  step = client.Step(answer.token);
  if (step.continueNeeded) Fail("layer: the context did not complete");
}

// The same login on the C interfaces, as a program without the layer writes it.
class CRawLogin {
 public:
  CRawLogin(const std::string& realm, const std::string& keytab) : m_realm(realm) {
    if (krb5_init_context(&m_context) != 0) Fail("raw: krb5_init_context");
    if (krb5_parse_name(m_context, (std::string(kUser) + "@" + realm).c_str(), &m_user) != 0)
      Fail("raw: krb5_parse_name");
    m_target = std::string(kService) + "/" + realm + "@" + realm;
    // The service's keys, as a server holds them for all its logins.
    OM_uint32 minor = 0;
    gss_key_value_element_desc element{"keytab", keytab.c_str()};
    gss_key_value_set_desc store{1, &element};
    if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_ACCEPT, &store,
                              &m_acceptor, nullptr, nullptr) != GSS_S_COMPLETE)
      Fail("raw: the acceptor's credential");
  }
  ~CRawLogin() {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &m_acceptor);
    krb5_free_principal(m_context, m_user);
    krb5_free_context(m_context);
  }
  CRawLogin(const CRawLogin&) = delete;
  CRawLogin& operator=(const CRawLogin&) = delete;

  void Login() {
    // The ticket with the password, into a memory cache of this login's own.
    krb5_ccache cache = nullptr;
    if (krb5_cc_new_unique(m_context, "MEMORY", nullptr, &cache) != 0) Fail("raw: krb5_cc_new_unique");
    krb5_get_init_creds_opt* options = nullptr;
    if (krb5_get_init_creds_opt_alloc(m_context, &options) != 0) Fail("raw: options");
    if (krb5_get_init_creds_opt_set_out_ccache(m_context, options, cache) != 0) Fail("raw: out cache");
    krb5_creds creds{};
    if (const krb5_error_code e = krb5_get_init_creds_password(m_context, &creds, m_user, kPassword, nullptr,
                                                               nullptr, 0, nullptr, options);
        e != 0)
      Fail(std::string("raw: the password login: ") + krb5_get_error_message(m_context, e));
    krb5_free_cred_contents(m_context, &creds);
    krb5_get_init_creds_opt_free(m_context, options);

    // The GSS-API initiator from that cache, and the service's name.
    OM_uint32 minor = 0;
    gss_cred_id_t initiatorCredential = GSS_C_NO_CREDENTIAL;
    if (gss_krb5_import_cred(&minor, cache, nullptr, nullptr, &initiatorCredential) != GSS_S_COMPLETE)
      Fail("raw: gss_krb5_import_cred");
    gss_name_t target = GSS_C_NO_NAME;
    gss_buffer_desc nameText{m_target.size(), const_cast<char*>(m_target.data())};
    if (gss_import_name(&minor, &nameText, GSS_KRB5_NT_PRINCIPAL_NAME, &target) != GSS_S_COMPLETE)
      Fail("raw: gss_import_name");

    gss_ctx_id_t initiator = GSS_C_NO_CONTEXT, acceptor = GSS_C_NO_CONTEXT;
    gss_buffer_desc first{0, nullptr}, answer{0, nullptr}, last{0, nullptr};
    constexpr OM_uint32 kFlags = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG;
    OM_uint32 major = gss_init_sec_context(&minor, initiatorCredential, &initiator, target, gss_mech_krb5, kFlags, 0,
                                           GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &first, nullptr,
                                           nullptr);
    if (major != GSS_S_CONTINUE_NEEDED || first.length == 0) Fail("raw: no first token");
    major = gss_accept_sec_context(&minor, &acceptor, m_acceptor, &first, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                   nullptr, &answer, nullptr, nullptr, nullptr);
    if (major != GSS_S_COMPLETE || answer.length == 0) Fail("raw: no mutual answer");
    major = gss_init_sec_context(&minor, initiatorCredential, &initiator, target, gss_mech_krb5, kFlags, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, &answer, nullptr, &last, nullptr, nullptr);
    if (major != GSS_S_COMPLETE) Fail("raw: the context did not complete");

    gss_release_buffer(&minor, &first);
    gss_release_buffer(&minor, &answer);
    gss_release_buffer(&minor, &last);
    gss_delete_sec_context(&minor, &initiator, GSS_C_NO_BUFFER);
    gss_delete_sec_context(&minor, &acceptor, GSS_C_NO_BUFFER);
    gss_release_name(&minor, &target);
    gss_release_cred(&minor, &initiatorCredential);
    krb5_cc_destroy(m_context, cache);
  }

 private:
  std::string m_realm;
  std::string m_target;
  krb5_context m_context = nullptr;
  krb5_principal m_user = nullptr;
  gss_cred_id_t m_acceptor = GSS_C_NO_CREDENTIAL;
};

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-login-gss [logins (200)] [repetitions (7)]\n"
               "  Logins a second: a password login at a throw-away KDC on loopback plus a mutually\n"
               "  authenticated GSS-API context (both ends in this process) through the project's Kerberos\n"
               "  layer, beside the same work on MIT Kerberos's and GSS-API's C calls; interleaved, which\n"
               "  goes first alternating. Printed: each path's median (min, max) of the repetitions' rates,\n"
               "  the ratio of the medians and the median (min, max) of each repetition's own ratio, layer's\n"
               "  time a login over the raw one (above 1: the layer is slower). glibc's defaults.");
  const long logins = indep::Arg(argc, argv, 1, 200);
  const long repetitions = indep::Arg(argc, argv, 2, 7);
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);
  indep::CMachineRoot root;

  // The realm before the first Kerberos call: the library reads its
  // configuration when its context is made.
  ob_test::CKdcRealm realm;
  realm.AddPrincipal(kUser, kPassword);
  const std::string service = std::string(kService) + "/" + realm.Realm();
  realm.AddRandomKeyPrincipal(service);
  realm.ExportKeytab(service, realm.DefaultKeytab());

  try {
    GssAcceptorCredential layerAcceptor(std::string(), realm.DefaultKeytab().string());
    CRawLogin raw(realm.Realm(), realm.DefaultKeytab().string());

    // Warm-up: both paths, a tenth of a repetition each.
    for (long i = 0; i < logins / 10 + 1; ++i) {
      LayerLogin(layerAcceptor);
      raw.Login();
    }
    std::vector<double> layer, plain, ratios;
    for (long r = 0; r < repetitions; ++r) {
      double times[2] = {};
      for (int turn = 0; turn < 2; ++turn) {
        const bool ofRaw = (turn == 0) == (r % 2 == 1);
        const double start = indep::Seconds();
        for (long i = 0; i < logins; ++i) ofRaw ? raw.Login() : LayerLogin(layerAcceptor);
        times[ofRaw ? 1 : 0] = (indep::Seconds() - start) / static_cast<double>(logins);
      }
      layer.push_back(1 / times[0]);
      plain.push_back(1 / times[1]);
      ratios.push_back(times[0] / times[1]);
    }
    indep::Print("layer: password login + mutual GSS-API context", layer, "/s");
    indep::Print("raw: the same on the C calls", plain, "/s");
    std::printf("%-52s %12.3f x\n", "layer / raw, ratio of the median times",
                indep::Of(plain).median / indep::Of(layer).median);
    indep::Print("layer / raw, each repetition's own ratio", ratios, "x");
  } catch (const std::exception& e) {
    Fail(std::string("login failed: ") + e.what());
  }
  return 0;
}
