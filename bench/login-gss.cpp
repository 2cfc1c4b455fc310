// A password login plus a mutually authenticated GSS-API context and the ticket's
// session key, through the project's Kerberos layer (private memory cache,
// GssClient, GssContext) against the same work written directly on MIT Kerberos in
// C. Both sides do the same job: one library context kept for the process, the
// same initial-credentials options (renewable for 365 days, 10 hours of life) into
// a memory cache, the same context flags (mutual authentication, replay
// detection), the peer accepting with the same default keytab and replay cache,
// and the initiator taking the service ticket's session key from its cache. Both
// talk to one throw-away KDC realm on loopback (two KDC round trips a login each).
// Runs the pair interleaved, the side that goes first alternating, several times;
// prints logins per second, median (min, max), the ratio of the medians and the median
// (min, max) of each repetition's ratio.
//   bench-login-gss [logins per run (200)] [repetitions (5)]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "kerberos/client.h"
#include "kerberos/gss-client.h"
#include "kerberos/gss-context.h"
#include "kerberos/krb5_headers.h"
#include "kerberos/testing/kdc_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kPassword[] = "Bench-Pass1";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench-login-gss: %s failed\n", what);
    std::exit(1);
  }
}

void ProjectLogin() {
  auto creds = CreateNativeCredentials("alice", ob_str::shredded_string(kPassword));
  GssContext initiator, acceptor;
  GssAcceptorCredential acceptorCred;
  GssClient client(&initiator, *creds, "svc");
  GssStepResult step = client.Step({});
  // The peer accepts the plain way, as the anchor's does; the acceptor's own
  // reading of the ticket key is no part of the service's login.
  const GssStepResult answer = acceptor.Accept(step.token, acceptorCred.Get());
  step = client.Step(answer.token);
  Check(!step.continueNeeded && !answer.continueNeeded, "the project's context");
  Check(initiator.SessionKey().size() == 32, "the project's session key");
}

// The same work on the C interfaces, as a competent programmer writes it: the
// library context made once, everything else made and released per login.
class CRawLogin {
 public:
  explicit CRawLogin(const std::string& service) : m_service(service) {
    Check(krb5_init_context(&m_context) == 0, "krb5_init_context");
    Check(krb5_parse_name(m_context, m_service.c_str(), &m_server) == 0, "krb5_parse_name (service)");
  }
  ~CRawLogin() {
    krb5_free_principal(m_context, m_server);
    krb5_free_context(m_context);
  }
  CRawLogin(const CRawLogin&) = delete;
  CRawLogin& operator=(const CRawLogin&) = delete;

  void operator()() const {
    krb5_context context = m_context;
    krb5_principal client = nullptr;
    Check(krb5_parse_name(context, "alice", &client) == 0, "krb5_parse_name");
    krb5_ccache cache = nullptr;
    Check(krb5_cc_new_unique(context, "MEMORY", nullptr, &cache) == 0, "krb5_cc_new_unique");
    krb5_get_init_creds_opt* options = nullptr;
    Check(krb5_get_init_creds_opt_alloc(context, &options) == 0, "krb5_get_init_creds_opt_alloc");
    krb5_get_init_creds_opt_set_renew_life(options, 31536000);
    krb5_get_init_creds_opt_set_tkt_life(options, 36000);
    krb5_creds creds{};
    Check(krb5_get_init_creds_password(context, &creds, client, kPassword, nullptr, nullptr, 0, nullptr, options) ==
              0,
          "krb5_get_init_creds_password");
    Check(krb5_cc_initialize(context, cache, client) == 0 && krb5_cc_store_cred(context, cache, &creds) == 0,
          "storing the ticket");
    std::string cacheName = std::string("MEMORY:") + krb5_cc_get_name(context, cache);

    OM_uint32 minor = 0;
    gss_key_value_element_desc element{"ccache", cacheName.c_str()};
    gss_key_value_set_desc store{1, &element};
    gss_cred_id_t initiatorCred = GSS_C_NO_CREDENTIAL, acceptorCred = GSS_C_NO_CREDENTIAL;
    Check(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_INITIATE, &store,
                                &initiatorCred, nullptr, nullptr) == GSS_S_COMPLETE,
          "gss_acquire_cred_from");
    Check(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_ACCEPT, &acceptorCred,
                           nullptr, nullptr) == GSS_S_COMPLETE,
          "gss_acquire_cred (accept)");
    gss_buffer_desc nameText{m_service.size(), const_cast<char*>(m_service.data())};
    gss_name_t target = GSS_C_NO_NAME;
    Check(gss_import_name(&minor, &nameText, GSS_KRB5_NT_PRINCIPAL_NAME, &target) == GSS_S_COMPLETE,
          "gss_import_name");

    constexpr OM_uint32 kFlags = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG;
    gss_ctx_id_t init = GSS_C_NO_CONTEXT, accept = GSS_C_NO_CONTEXT;
    gss_buffer_desc token{0, nullptr}, reply{0, nullptr};
    Check(gss_init_sec_context(&minor, initiatorCred, &init, target, gss_mech_krb5, kFlags, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr) ==
              GSS_S_CONTINUE_NEEDED,
          "gss_init_sec_context");
    Check(gss_accept_sec_context(&minor, &accept, acceptorCred, &token, GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr,
                                 &reply, nullptr, nullptr, nullptr) == GSS_S_COMPLETE,
          "gss_accept_sec_context");
    gss_release_buffer(&minor, &token);
    Check(gss_init_sec_context(&minor, initiatorCred, &init, target, gss_mech_krb5, kFlags, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, &reply, nullptr, &token, nullptr, nullptr) == GSS_S_COMPLETE,
          "gss_init_sec_context (second)");

    // The service ticket's session key, from the cache the context stored it in.
    krb5_creds wanted{}, ticket{};
    wanted.client = client;
    wanted.server = m_server;
    Check(krb5_cc_retrieve_cred(context, cache, 0, &wanted, &ticket) == 0, "krb5_cc_retrieve_cred");
    const std::vector<std::uint8_t> key(ticket.keyblock.contents, ticket.keyblock.contents + ticket.keyblock.length);
    Check(key.size() == 32, "the session key");
    krb5_free_cred_contents(context, &ticket);

    gss_release_buffer(&minor, &token);
    gss_release_buffer(&minor, &reply);
    gss_delete_sec_context(&minor, &init, GSS_C_NO_BUFFER);
    gss_delete_sec_context(&minor, &accept, GSS_C_NO_BUFFER);
    gss_release_name(&minor, &target);
    gss_release_cred(&minor, &initiatorCred);
    gss_release_cred(&minor, &acceptorCred);
    krb5_free_cred_contents(context, &creds);
    krb5_get_init_creds_opt_free(context, options);
    krb5_cc_destroy(context, cache);
    krb5_free_principal(context, client);
  }

 private:
  std::string m_service;
  krb5_context m_context = nullptr;
  krb5_principal m_server = nullptr;
};

double PerSecond(int count, const std::function<void()>& login) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) login();
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

int Run(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A password login plus a mutually authenticated GSS-API context and the ticket's session key, through the project's Kerberos layer (private memory cache, GssClient, GssContext) against the same work written directly on MIT Kerberos in C (one library context kept, krb5_get_init_creds_password with the same options into a memory cache, gss_acquire_cred_from, gss_init_sec_context with the same flags, gss_accept_sec_context, the key from the cache). Both talk to one throw-away KDC realm on loopback and accept with the same keytab. Runs the pair interleaved, the first side alternating, several times; prints logins per second, median (min, max), the ratio of the medians and the median (min, max) of each repetition's ratio. bench-login-gss [logins per run (200)] [repetitions (5)]", {{"logins", 200}, {"repetitions", 5}});
  const int logins = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  ob_test::CKdcRealm realm;
  realm.AddPrincipal("alice", kPassword);
  realm.AddRandomKeyPrincipal("svc/" + realm.Realm());
  realm.ExportKeytab("svc/" + realm.Realm(), realm.DefaultKeytab());
  const std::string service = "svc/" + realm.Realm() + "@" + realm.Realm();

  const CRawLogin rawLogin(service);
  ProjectLogin();  // warm both paths (library loading, replay cache)
  rawLogin();
  std::vector<double> project, anchor;
  for (int r = 0; r < repetitions; ++r) {
    if (r % 2 == 0) project.push_back(PerSecond(logins, [] { ProjectLogin(); }));
    anchor.push_back(PerSecond(logins, [&] { rawLogin(); }));
    if (r % 2 == 1) project.push_back(PerSecond(logins, [] { ProjectLogin(); }));
  }
  // Each repetition's two runs sit next to each other in time, so their ratio is
  // read apart from the processor's speed moving between repetitions.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < project.size(); ++i) ratios.push_back(anchor[i] / project[i]);
  const bench::Stats p = bench::Of(project), a = bench::Of(anchor), q = bench::Of(ratios);
  std::printf("login + GSS context: project %.0f/s (min %.0f, max %.0f)  C interfaces %.0f/s (min %.0f, max %.0f)  "
              "slower by %.2fx; each repetition's ratio %.2fx (min %.2f, max %.2f)\n",
              p.median, p.min, p.max, a.median, a.min, a.max, a.median / p.median, q.median, q.min, q.max);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const CObError& e) {
    std::fprintf(stderr, "bench-login-gss: %s\n", e.What().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-login-gss: %s\n", e.what());
  }
  return 1;
}
