#include "kerberos/gss-client.h"
#include "kerberos/gss-context.h"
#include "kerberos/context.h"

#include <gtest/gtest.h>

#include <array>

#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/errors.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// The acceptor's credential from the default keytab, which holds svc/KELVO.TEST.
class CAcceptorCredential {
 public:
  CAcceptorCredential() {
    OM_uint32 minor = 0;
    EXPECT_EQ(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_ACCEPT, &cred,
                               nullptr, nullptr),
              GSS_S_COMPLETE);
  }
  ~CAcceptorCredential() {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &cred);
  }
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
};

// A raw GSS-API context imported from an exported one: the peer of the tests,
// able to wrap without confidentiality.
class CRawContext {
 public:
  explicit CRawContext(const std::vector<std::uint8_t>& exported) {
    OM_uint32 minor = 0;
    gss_buffer_desc token{exported.size(), const_cast<std::uint8_t*>(exported.data())};
    EXPECT_EQ(gss_import_sec_context(&minor, &token, &ctx), GSS_S_COMPLETE);
  }
  ~CRawContext() {
    OM_uint32 minor = 0;
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
  }
  std::vector<std::uint8_t> Wrap(const std::vector<std::uint8_t>& plain, int confidential) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{plain.size(), const_cast<std::uint8_t*>(plain.data())};
    gss_buffer_desc out{0, nullptr};
    EXPECT_EQ(gss_wrap(&minor, ctx, confidential, GSS_C_QOP_DEFAULT, &in, nullptr, &out), GSS_S_COMPLETE);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(out.value),
                                    static_cast<std::uint8_t*>(out.value) + out.length);
    gss_release_buffer(&minor, &out);
    return bytes;
  }
  OM_uint32 Unwrap(const std::vector<std::uint8_t>& sealed, std::vector<std::uint8_t>* plain) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{sealed.size(), const_cast<std::uint8_t*>(sealed.data())};
    gss_buffer_desc out{0, nullptr};
    const OM_uint32 major = gss_unwrap(&minor, ctx, &in, &out, nullptr, nullptr);
    if (out.value) plain->assign(static_cast<std::uint8_t*>(out.value), static_cast<std::uint8_t*>(out.value) + out.length);
    gss_release_buffer(&minor, &out);
    return major;
  }
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
};

// Runs a login of alice to svc between an initiator and an acceptor context; the
// initiator's credentials are a private memory cache unless given.
void Login(GssContext& initiator, GssContext& acceptor, ob_test::CLogCapture* log,
           std::shared_ptr<CCredentialsBase> creds = nullptr) {
  if (!creds) creds = CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword));
  // The acceptor's keys from the default keytab, which holds svc/KELVO.TEST.
  GssAcceptorCredential acceptorCred;
  GssClient client(&initiator, *creds, "svc");
  if (log) {
    EXPECT_EQ(log->Find(5, "** [GSS_CLIENT] [PRINCIPALS] [CLIENT: alice@KELVO.TEST] [SERVICE: svc/KELVO.TEST@KELVO.TEST]")
                  .size(),
              1u);
  }
  GssStepResult step = client.Step({});
  ASSERT_TRUE(step.continueNeeded);
  ASSERT_FALSE(step.token.empty());
  EXPECT_THROW(initiator.Times(), CObError);
  const GssStepResult answer = acceptor.Accept(step.token, acceptorCred);
  EXPECT_FALSE(answer.continueNeeded);
  ASSERT_FALSE(answer.token.empty());  // mutual authentication
  step = client.Step(answer.token);
  EXPECT_FALSE(step.continueNeeded);
}

// What the mechanism answers to the SSPI session-key inquiry: the context's own
// (sub-session) key.
std::vector<std::uint8_t> InquiredSspiKey(GssContext& context) {
  const auto exported = context.Export();
  CRawContext raw(exported);
  OM_uint32 minor = 0;
  gss_buffer_set_t data = GSS_C_NO_BUFFER_SET;
  EXPECT_EQ(gss_inquire_sec_context_by_oid(&minor, raw.ctx, GSS_C_INQ_SSPI_SESSION_KEY, &data), GSS_S_COMPLETE);
  std::vector<std::uint8_t> key;
  if (data != GSS_C_NO_BUFFER_SET && data->count > 0) {
    const auto* p = static_cast<const std::uint8_t*>(data->elements[0].value);
    key.assign(p, p + data->elements[0].length);
  }
  gss_release_buffer_set(&minor, &data);
  return key;
}

// The key of alice's ticket for svc in a cache, looked up by the two names.
std::vector<std::uint8_t> CachedServiceKey(const std::string& cacheName) {
  const krb5_context context = KrbContext();
  ob_krb::CCache cache;
  ob_krb::CPrincipal client, server;
  EXPECT_EQ(krb5_cc_resolve(context, cacheName.c_str(), cache.Out()), 0);
  EXPECT_EQ(krb5_parse_name(context, "alice@KELVO.TEST", client.Out()), 0);
  EXPECT_EQ(krb5_parse_name(context, "svc/KELVO.TEST@KELVO.TEST", server.Out()), 0);
  krb5_creds wanted{};
  wanted.client = client.Get();
  wanted.server = server.Get();
  ob_krb::CCredsContents found;
  if (krb5_cc_retrieve_cred(context, cache.Get(), 0, &wanted, &found.creds) != 0) return {};
  return std::vector<std::uint8_t>(found.creds.keyblock.contents,
                                   found.creds.keyblock.contents + found.creds.keyblock.length);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace

// A full login: both ends read the same session key, payloads sealed on either
// side open on the other, both record a lifetime, and the acceptor knows who
// logged in.
TEST(GssLogin, BothEndsShareKeyAndOpenEachOthersPayloads) {
  ob_test::TestRealm();
  ob_test::CLogCapture log;
  GssContext initiator, acceptor;
  Login(initiator, acceptor, &log);

  const auto key = initiator.SessionKey();
  EXPECT_GE(key.size(), 16u);
  EXPECT_EQ(key, acceptor.SessionKey());

  const auto payloads = std::to_array<std::string>({"hello", std::string(5000, 'x'), std::string("\0\1\2", 3)});
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto sealed = initiator.Encrypt(Bytes(payloads[i]));
    EXPECT_EQ(sealed.size() > payloads[i].size(), true) << "row " << i;
    EXPECT_EQ(acceptor.Decrypt(sealed), Bytes(payloads[i])) << "row " << i;
    EXPECT_EQ(initiator.Decrypt(acceptor.Encrypt(Bytes(payloads[i]))), Bytes(payloads[i])) << "row " << i;
  }
  EXPECT_GT(initiator.Times().lifeTime, 0);
  EXPECT_GT(acceptor.Times().expiresAt, acceptor.Times().lifeTime);
  EXPECT_EQ(log.Find(3, "** [CONTEXT_TIME] [EXPIRED_AT: ").size(), 2u);
  EXPECT_EQ(acceptor.PrincipalId("KELVO.TEST"), "alice@KELVO.TEST");
  try {
    acceptor.PrincipalId("OTHER.REALM");
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
  }
  // Not the acceptor's sub-session key that the context itself keys its messages with.
  EXPECT_NE(key, InquiredSspiKey(initiator));
}

// What the initiator opens must be sealed for confidentiality and fresh: an
// integrity-only message and a replayed one are refused.
TEST(GssLogin, DecryptRefusesIntegrityOnlyAndReplayedMessages) {
  ob_test::TestRealm();
  GssContext initiator, acceptor;
  Login(initiator, acceptor, nullptr);
  CRawContext peer(acceptor.Export());

  const auto sealed = peer.Wrap(Bytes("secret"), 1);
  EXPECT_EQ(initiator.Decrypt(sealed), Bytes("secret"));
  ob_test::CLogCapture log;
  EXPECT_THROW(initiator.Decrypt(sealed), CObError);  // replay
  EXPECT_EQ(log.Find(2, "** [THROW] [GSS_API] {\"GSS\":[{\"code\":\"0x").size(), 1u);

  const auto signedOnly = peer.Wrap(Bytes("visible"), 0);
  try {
    initiator.Decrypt(signedOnly);
    ADD_FAILURE() << "an integrity-only message was opened";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), E_FAIL);
    EXPECT_NE(e.What().find("\"code\":\"0x"), std::string::npos) << e.What();
    EXPECT_NE(e.Where().find("kerberos/gss-context:246"), std::string::npos) << e.Where();
  }

  // And the peer opens what the initiator seals.
  std::vector<std::uint8_t> plain;
  EXPECT_EQ(peer.Unwrap(initiator.Encrypt(Bytes("to server")), &plain), GSS_S_COMPLETE);
  EXPECT_EQ(plain, Bytes("to server"));
}

// The GSS error text: major in upper-case hexadecimal without leading zeros,
// minor as a signed decimal, each with the library's text.
TEST(GssErrors, ErrorTextAndFailures) {
  struct Case {
    OM_uint32 major;
    OM_uint32 minor;
    const char* prefix;
    const char* minorCode;
  };
  const auto cases = std::to_array<Case>({
      {0x000D0000, 0, "{\"GSS\":[{\"code\":\"0xD0000\",\"msg\":\"", "\"},{\"code\":\"0\",\"msg\":\""},
      {0x1, 0, "{\"GSS\":[{\"code\":\"0x1\",\"msg\":\"", "\"},{\"code\":\"0\",\"msg\":\""},
      {0x00090000, static_cast<OM_uint32>(-1765328360), "{\"GSS\":[{\"code\":\"0x90000\",\"msg\":\"",
       "\"},{\"code\":\"-1765328360\",\"msg\":\""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string text = GssErrorText(cases[i].major, cases[i].minor);
    EXPECT_EQ(text.rfind(cases[i].prefix, 0), 0u) << "row " << i << ": " << text;
    EXPECT_NE(text.find(cases[i].minorCode), std::string::npos) << "row " << i << ": " << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\"}]}") << "row " << i;
    EXPECT_EQ(GssMajorCategory().message(static_cast<int>(cases[i].major)),
              GssStatusText(cases[i].major, GSS_C_GSS_CODE))
        << "row " << i;
  }

  ob_test::TestRealm();
  GssContext context;
  try {
    context.Times();
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), E_POINTER);
    EXPECT_NE(e.Where().find("kerberos/gss-context:213"), std::string::npos);
  }
  CAcceptorCredential cred;
  try {
    context.Accept(Bytes("not a token"), cred.cred);
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), E_FAIL);
    EXPECT_EQ(e.What().rfind("{\"GSS\":[{\"code\":\"0x", 0), 0u) << e.What();
    EXPECT_NE(e.Where().find("kerberos/gss-context:169"), std::string::npos);
  }
  EXPECT_THROW(context.SessionKey(), CObError);
}

// Logged in from the default cache (a file kinit filled), both ends read the key
// of the service ticket that the cache holds for svc, not the context's own
// sub-session key.
TEST(GssLogin, SessionKeyIsTheServiceTicketsKeyInTheDefaultCache) {
  ob_test::CKdcRealm& realm = ob_test::TestRealm();
  const std::string cache = realm.DefaultCache().string();
  realm.Kinit("alice", ob_test::kAlicePassword, cache);
  GssContext initiator, acceptor;
  Login(initiator, acceptor, nullptr, CreateWindowsCredentials(false));
  const auto key = initiator.SessionKey();
  EXPECT_EQ(Hex(key), Hex(CachedServiceKey("FILE:" + cache)));
  EXPECT_GE(key.size(), 16u);
  EXPECT_EQ(key, acceptor.SessionKey());
  EXPECT_NE(key, InquiredSspiKey(acceptor));
}
