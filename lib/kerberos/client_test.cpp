#include "kerberos/client.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/str.h"
#include "kerberos/keytab.h"
#include "commonlib/winres.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/security/impersonation.h"

namespace {

std::string ResourceText(unsigned id) { return ob_str::ToNarrow(ob_res::LoadString(id), CP_UTF8); }

// The server principal of the ticket a cache holds first.
std::string FirstTicketServer(krb5_ccache cache) {
  krb5_cc_cursor cursor = nullptr;
  EXPECT_EQ(krb5_cc_start_seq_get(KrbContext(), cache, &cursor), 0);
  std::string name;
  ob_krb::CCredsContents creds;
  if (krb5_cc_next_cred(KrbContext(), cache, &cursor, &creds.creds) == 0) {
    name = GetPrincipalName(creds.creds.server, 0);
  }
  krb5_cc_end_seq_get(KrbContext(), cache, &cursor);
  return name;
}

}  // namespace

// A password gets a TGT or a named service's ticket into a private MEMORY cache;
// the realm is the configuration's default (upper-cased) when none is given, the
// name part keeps its case, and the ticket lives the ten hours asked for.
TEST(NativeCredentials, PasswordGetsTicketForPrincipalAndService) {
  ob_test::TestRealm();
  struct Case {
    const char* user;
    const char* service;
    const char* principal;
    const char* server;
  };
  const auto cases = std::to_array<Case>({
      {"alice", "", "alice@KELVO.TEST", "krbtgt/KELVO.TEST@KELVO.TEST"},
      {"alice@kelvo.test", "", "alice@KELVO.TEST", "krbtgt/KELVO.TEST@KELVO.TEST"},
      {"alice", "svc", "alice@KELVO.TEST", "svc/KELVO.TEST@KELVO.TEST"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ob_test::CLogCapture log;
    const ob_str::shredded_string password(ob_test::kAlicePassword);
    auto creds = *cases[i].service ? CreateNativeCredentials(cases[i].user, password, cases[i].service)
                                   : CreateNativeCredentials(cases[i].user, password);
    EXPECT_EQ(creds->PrincipalName(), cases[i].principal) << "row " << i;
    EXPECT_EQ(GetCredentialsPrincipal(creds), cases[i].principal) << "row " << i;
    EXPECT_EQ(GetCredentialsRealm(*creds), "KELVO.TEST") << "row " << i;
    EXPECT_STREQ(krb5_cc_get_type(KrbContext(), creds->CredentialsCache()), "MEMORY") << "row " << i;
    EXPECT_EQ(FirstTicketServer(creds->CredentialsCache()), cases[i].server) << "row " << i;
    // Ten hours from the request; the KDC starts the ticket at its own clock,
    // which may have moved on a second or two on a busy machine, and both clocks
    // count whole seconds, so a second boundary between them adds one.
    EXPECT_LE(creds->LifeTime(), 36000 + 1) << "row " << i;
    EXPECT_GE(creds->LifeTime(), 36000 - 5) << "row " << i;
    EXPECT_EQ(log.Find(5, std::string("** [SERVER_PRINCIPAL] ") + cases[i].server).size(), 1u) << "row " << i;
    if (*cases[i].service) {
      EXPECT_EQ(log.Find(5, "** [CREDS_WITH_PASSWORD] [SERVICE: svc/KELVO.TEST@KELVO.TEST]").size(), 1u);
    }
    // No line carries the password.
    for (const auto& [level, line] : log.Lines()) {
      EXPECT_EQ(line.find(ob_test::kAlicePassword), std::string::npos) << "row " << i << ": " << line;
    }
  }
}

// Two objects of one user hold two caches; dropping one leaves the other usable;
// renewal replaces the TGT in place.
TEST(NativeCredentials, SeparateCachesAndRenewal) {
  ob_test::TestRealm();
  const ob_str::shredded_string password(ob_test::kAlicePassword);
  auto first = CreateNativeCredentials("alice", password);
  auto second = CreateNativeCredentials("alice", password);
  const std::string secondName = krb5_cc_get_name(KrbContext(), second->CredentialsCache());
  EXPECT_NE(std::string(krb5_cc_get_name(KrbContext(), first->CredentialsCache())), secondName);
  first.reset();
  EXPECT_EQ(FirstTicketServer(second->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");
  EXPECT_NO_THROW(second->Renew());
  EXPECT_EQ(FirstTicketServer(second->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");
  EXPECT_GT(second->LifeTime(), 0);
}

// A native identity's private cache, with its tickets, goes with the object:
// once it is gone, the cache's name finds no tickets, while the cache of an
// identity still held keeps its own.
TEST(NativeCredentials, ThePrivateCacheGoesWithTheObject) {
  ob_test::TestRealm();
  const ob_str::shredded_string password(ob_test::kAlicePassword);
  const auto holds = [](const std::string& name) {
    krb5_ccache found = nullptr;
    EXPECT_EQ(krb5_cc_resolve(KrbContext(), name.c_str(), &found), 0);
    krb5_principal principal = nullptr;
    const bool any = krb5_cc_get_principal(KrbContext(), found, &principal) == 0;
    if (principal) krb5_free_principal(KrbContext(), principal);
    krb5_cc_close(KrbContext(), found);
    return any;
  };
  auto kept = CreateNativeCredentials("alice", password);
  const std::string keptName = std::string("MEMORY:") + krb5_cc_get_name(KrbContext(), kept->CredentialsCache());
  auto dropped = CreateNativeCredentials("alice", password);
  const std::string droppedName =
      std::string("MEMORY:") + krb5_cc_get_name(KrbContext(), dropped->CredentialsCache());
  ASSERT_TRUE(holds(droppedName));
  dropped.reset();
  EXPECT_FALSE(holds(droppedName)) << "the tickets outlived their owner";
  EXPECT_TRUE(holds(keptName));
  EXPECT_EQ(FirstTicketServer(kept->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");
}

// Each way a logon can fail reaches the caller with the library's code and the
// system's text: a wrong password is a wrong password (not an unknown user),
// whether the KDC asks for pre-authentication or not.
TEST(NativeCredentials, FailuresCarryTheirOwnCodeAndText) {
  ob_test::TestRealm();
  struct Case {
    const char* user;
    const char* password;
    std::int32_t code;
    unsigned text;
  };
  const auto cases = std::to_array<Case>({
      {"alice", "wrong", static_cast<std::int32_t>(KRB5KRB_AP_ERR_BAD_INTEGRITY), 9103},
      {"bob", "wrong", static_cast<std::int32_t>(KRB5KDC_ERR_PREAUTH_FAILED), 9103},
      {"nobody", "whatever", static_cast<std::int32_t>(KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN), 9104},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ob_test::CLogCapture log;
    try {
      CreateNativeCredentials(cases[i].user, ob_str::shredded_string(cases[i].password));
      ADD_FAILURE() << "row " << i << ": no throw";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_EQ(e.What(), ResourceText(cases[i].text)) << "row " << i;
      EXPECT_NE(e.Where().find("kerberos/client:172"), std::string::npos) << "row " << i << e.Where();
    }
    const auto throws = log.Find(2, "** [THROW] [KERBEROS]");
    ASSERT_EQ(throws.size(), 1u) << "row " << i;
    char hex[16];
    std::snprintf(hex, sizeof hex, "[0x%x]", static_cast<unsigned>(cases[i].code));
    EXPECT_NE(throws[0].find(hex), std::string::npos) << "row " << i << ": " << throws[0];
  }
}

// Keytab credentials: the default keytab serves when asked for; the principal's
// memory keytab is used otherwise, and an empty one fails instead of falling back
// to the default keytab (which does hold the key here).
TEST(NativeCredentials, KeytabDefaultAndMemoryWithoutFallback) {
  auto& realm = ob_test::TestRealm();
  auto fromDefault = CreateNativeCredentials("keyuser", true);
  EXPECT_EQ(fromDefault->PrincipalName(), "keyuser@KELVO.TEST");
  EXPECT_EQ(FirstTicketServer(fromDefault->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");

  try {
    CreateNativeCredentials("keyuser", false);
    ADD_FAILURE() << "an empty memory keytab fell back to the default keytab";
  } catch (const CObError& e) {
    EXPECT_NE(e.Where().find("kerberos/client:205"), std::string::npos) << e.Where();
  }

  // The same keys loaded into the memory keytab named after the principal serve.
  ob_krb::CKeytab file;
  ASSERT_EQ(krb5_kt_resolve(KrbContext(), ("FILE:" + realm.DefaultKeytab().string()).c_str(), file.Out()), 0);
  krb5_kt_cursor cursor = nullptr;
  ASSERT_EQ(krb5_kt_start_seq_get(KrbContext(), file.Get(), &cursor), 0);
  krb5_keytab_entry entry{};
  ob_krb::CKeytab memory;
  ASSERT_EQ(krb5_kt_resolve(KrbContext(), "MEMORY:keyuser@KELVO.TEST", memory.Out()), 0);
  while (krb5_kt_next_entry(KrbContext(), file.Get(), &entry, &cursor) == 0) {
    if (GetPrincipalName(entry.principal, 0) == "keyuser@KELVO.TEST") {
      ASSERT_EQ(krb5_kt_add_entry(KrbContext(), memory.Get(), &entry), 0);
    }
    krb5_free_keytab_entry_contents(KrbContext(), &entry);
  }
  krb5_kt_end_seq_get(KrbContext(), file.Get(), &cursor);
  auto fromMemory = CreateNativeCredentials("keyuser", false);
  EXPECT_EQ(FirstTicketServer(fromMemory->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");
}

TEST(NativeCredentials, HasDefaultKeytabOnlyWhenItCanBeRead) {
  auto& realm = ob_test::TestRealm();
  ob_test::CLogCapture log;
  EXPECT_TRUE(HasDefaultKeytab());
  const std::string saved = std::getenv("KRB5_KTNAME");
  ::setenv("KRB5_KTNAME", ("FILE:" + (realm.Folder() / "missing.keytab").string()).c_str(), 1);
  EXPECT_FALSE(HasDefaultKeytab());
  ::setenv("KRB5_KTNAME", saved.c_str(), 1);
  EXPECT_TRUE(log.Lines().empty());
}

// ---- the logon session's cache ----

namespace {

// A fake local RPC call whose caller's session cache is given.
class CFakeCaller {
 public:
  explicit CFakeCaller(std::string cache) {
    platform::SetRpcCallerSource([cache] {
      return std::optional<platform::RpcCaller>(platform::RpcCaller{4321, 77, cache});
    });
  }
  ~CFakeCaller() { platform::SetRpcCallerSource(nullptr); }
};

}  // namespace

// Without impersonation the process's own default cache is read; its TGT gives
// the principal and the times. The revert function does nothing.
TEST(WindowsCredentials, ReadsTheDefaultCacheOfTheProcessUser) {
  auto& realm = ob_test::TestRealm();
  realm.Kinit("alice", ob_test::kAlicePassword, "FILE:" + realm.DefaultCache().string());
  auto creds = CreateWindowsCredentials(false);
  EXPECT_EQ(creds->PrincipalName(), "alice@KELVO.TEST");
  EXPECT_GT(creds->LifeTime(), 0);
  EXPECT_NO_THROW(creds->Impersonate()());
  ob_test::CLogCapture log;
  creds->Renew();
  EXPECT_EQ(log.Lines().size(), 2u);
}

// With impersonation the caller's cache is read, and the thread acts for itself
// again afterwards whether the construction succeeded or failed.
TEST(WindowsCredentials, ImpersonationEndsOnEveryPath) {
  auto& realm = ob_test::TestRealm();
  const std::string callerCache = "FILE:" + (realm.Folder() / "caller.ccache").string();
  realm.Kinit("alice", ob_test::kAlicePassword, callerCache);
  {
    CFakeCaller caller(callerCache);
    auto creds = CreateWindowsCredentials(true);
    EXPECT_EQ(creds->PrincipalName(), "alice@KELVO.TEST");
    EXPECT_FALSE(platform::CurrentImpersonation());
  }
  {
    CFakeCaller caller("FILE:" + (realm.Folder() / "no-such.ccache").string());
    EXPECT_THROW(CreateWindowsCredentials(true), CObError);
    EXPECT_FALSE(platform::CurrentImpersonation());
  }
  // No call to impersonate: the error of the impersonation itself.
  try {
    CreateWindowsCredentials(true);
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(RPC_S_NO_CALL_ACTIVE));
    EXPECT_NE(e.Where().find("kerberos/client:306"), std::string::npos) << e.Where();
  }
  EXPECT_FALSE(platform::CurrentImpersonation());
}

// A session cache that names a principal but holds no TGT of its realm fails at
// the walk's end instead of handing the library an empty entry.
TEST(WindowsCredentials, CacheWithoutTgtFails) {
  auto& realm = ob_test::TestRealm();
  const std::string cacheName = "FILE:" + (realm.Folder() / "no-tgt.ccache").string();
  {
    // Only a service ticket in the cache.
    auto service = CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword), "svc");
    ob_krb::CCache cache;
    ASSERT_EQ(krb5_cc_resolve(KrbContext(), cacheName.c_str(), cache.Out()), 0);
    ASSERT_EQ(krb5_cc_initialize(KrbContext(), cache.Get(), service->Principal()), 0);
    ASSERT_EQ(krb5_cc_copy_creds(KrbContext(), service->CredentialsCache(), cache.Get()), 0);
  }
  CFakeCaller caller(cacheName);
  try {
    CreateWindowsCredentials(true);
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(KRB5_CC_NOTFOUND));
    EXPECT_NE(e.Where().find("kerberos/client:262"), std::string::npos) << e.Where();
  }
  EXPECT_FALSE(platform::CurrentImpersonation());
}

// The default cache names a principal only once something has logged in to it.
TEST(WindowsCredentials, HasCachedPrincipalOnlyWhenTheDefaultCacheIsInitialised) {
  auto& realm = ob_test::TestRealm();
  // Other tests of this program log in to the same default cache: start from none.
  std::filesystem::remove(realm.DefaultCache());
  EXPECT_FALSE(HasCachedPrincipal());
  realm.Kinit("alice", ob_test::kAlicePassword, "FILE:" + realm.DefaultCache().string());
  EXPECT_TRUE(HasCachedPrincipal());
}

// Logins on many threads at once: each thread's requests go through a library
// context of its own, so good and wrong passwords asked for side by side each
// get their own answer and text (a shared context mixes them up or crashes).
TEST(NativeCredentials, ManyThreadsAskAtOnce) {
  ob_test::TestRealm();
  (void)GetKerberosContext();
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          if ((t + round) % 2 == 0) {
            auto creds = CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword));
            if (creds->PrincipalName() != "alice@KELVO.TEST") failures[t] = "principal " + creds->PrincipalName();
          } else {
            try {
              CreateNativeCredentials("alice", ob_str::shredded_string("wrong"));
              failures[t] = "a wrong password was taken";
            } catch (const CObError& e) {
              if (e.Code() != static_cast<std::int32_t>(KRB5KRB_AP_ERR_BAD_INTEGRITY))
                failures[t] = "code " + std::to_string(e.Code());
            }
          }
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// The test programs' check that no window thread waits on the KDC: a log-in
// with a password and a renewal on a thread that pumps windows are named on
// standard error with the check at "log" (and go on), and abort with it on.
TEST(NativeCredentialsDeathTest, ExchangesWithTheKdcOnAWindowThreadAreNamedWhenTheCheckIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ob_test::TestRealm();
  constexpr const char* kCheck = "OB_CMID_FAIL_ON_WINDOW_THREAD";
  const ob_str::shredded_string password(ob_test::kAlicePassword);
  const auto onWindowThread = [](const std::function<void()>& work) {
    std::thread([&] {
      platform::MarkWindowThread();
      work();
    }).join();
  };
  ::setenv(kCheck, "log", 1);
  std::shared_ptr<CCredentialsBase> creds;
  ::testing::internal::CaptureStderr();
  onWindowThread([&] {
    creds = CreateNativeCredentials("alice", password);
    creds->Renew();
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("kerberos: a log-in with a password at the KDC made on a window thread"), std::string::npos)
      << said;
  EXPECT_NE(said.find("kerberos: a ticket renewal at the KDC made on a window thread"), std::string::npos) << said;
  ASSERT_NE(creds, nullptr);
  EXPECT_EQ(FirstTicketServer(creds->CredentialsCache()), "krbtgt/KELVO.TEST@KELVO.TEST");
  ::setenv(kCheck, "1", 1);
  EXPECT_NO_THROW(creds->Renew());  // this thread has no window
  EXPECT_DEATH(onWindowThread([&] { CreateNativeCredentials("alice", password); }),
               "kerberos: a log-in with a password at the KDC made on a window thread");
  ::unsetenv(kCheck);
}
