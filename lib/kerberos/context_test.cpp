#include "kerberos/context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"

// A configuration without a default realm makes the first Kerberos operation
// fail at the default-realm step, logged with the code in lower-case hexadecimal;
// nothing is kept, and the next operation with a good configuration succeeds.
TEST(KerberosContext, MissingDefaultRealmFailsThenRetries) {
  if (g_pKerberosContext) GTEST_SKIP() << "the context of this process exists already";
  auto& realm = ob_test::TestRealm();
  const std::filesystem::path bad = realm.Folder() / "no-realm.conf";
  std::ofstream(bad) << "[libdefaults]\n  dns_lookup_realm = false\n";
  const std::string good = std::getenv("KRB5_CONFIG");
  ::setenv("KRB5_CONFIG", bad.c_str(), 1);
  {
    ob_test::CLogCapture log;
    try {
      GetKerberosContext();
      ADD_FAILURE() << "no throw";
    } catch (const CObError& e) {
      EXPECT_NE(e.Where().find("kerberos/context:28 (CKerberosContextImpl::CKerberosContextImpl)"), std::string::npos)
          << e.Where();
      const auto lines = log.Find(2, "** [THROW] [KERBEROS] [0x");
      ASSERT_EQ(lines.size(), 1u);
      char hex[32];
      std::snprintf(hex, sizeof hex, "[0x%x] ", static_cast<unsigned>(e.Code()));
      EXPECT_NE(lines[0].find(hex), std::string::npos) << lines[0];
    }
    EXPECT_EQ(g_pKerberosContext, nullptr);
  }
  ::setenv("KRB5_CONFIG", good.c_str(), 1);
  EXPECT_EQ(GetKerberosContext().GetDefaultRealm(), "KELVO.TEST");
}

// Threads that ask at once share one instance.
TEST(KerberosContext, ConcurrentFirstUseMakesOneInstance) {
  ob_test::TestRealm();
  std::vector<CKerberosContextImpl*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &GetKerberosContext(); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << "row " << i;
  EXPECT_EQ(seen[0], g_pKerberosContext);
  EXPECT_NE(seen[0]->context, nullptr);
  EXPECT_NE(seen[0]->profile, nullptr);
}
