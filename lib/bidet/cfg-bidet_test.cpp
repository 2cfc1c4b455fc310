/*
 * Checks the text encodings on their own, then the typed options against a real database and the
 * registry. The fixture gives a test its own database and clears the driver's key, so a missing
 * option and a missing registry value can both be observed. The tests often write raw text with
 * Set and read it through a typed getter, or the reverse, which pins the stored form as well as
 * the round trip.
 */
#include "bidet/cfg-bidet.h"

#include <gtest/gtest.h>

#include "bidet/testing/test-db.h"
#include "commonlib/registry.h"
#include "rpccs/testing/capture-log.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ob_test::CTestConnParams;
using ob_test::SharedPgServer;

TEST(CfgEncodings, BytesIntegersAndNameSets) {
  EXPECT_EQ(bidet::BytesToHex({0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(bidet::BytesToHex({}), "");
  // before is what the array holds on entry, which matters because HexToBytes works in place. "1"
  // has 1 / 2 = 0 bytes, so the two sevens are cut away, while an empty text leaves 1 and 2
  // untouched.
  const struct {
    std::string text;
    Bytes before, after;
  } hex[] = {{"C0a80000ffFFFF00", {}, {0xC0, 0xA8, 0, 0, 0xFF, 0xFF, 0xFF, 0}},
             {"", {1, 2}, {1, 2}},
             {"0A-F", {}, {0x0A, 0}},
             {"1", {7, 7}, {}}};
  for (const auto& c : hex) {
    Bytes bytes = c.before;
    bidet::HexToBytes(c.text, bytes);
    EXPECT_EQ(bytes, c.after) << c.text;
  }
  EXPECT_EQ(bidet::IntToText(-1), "4294967295");
  // "15 days" stops at the space; "99999999999" passes the unsigned 32-bit limit and so reads as
  // 0.
  const std::pair<std::string, std::int32_t> ints[] = {
      {"15 days", 15}, {"4294967295", -1}, {"-3", -3}, {"x", 0}, {"", 0}, {"99999999999", 0}};
  for (const auto& [text, value] : ints) EXPECT_EQ(bidet::TextToInt(text), value) << text;
  EXPECT_EQ(bidet::SplitNames("B,,A"), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(bidet::SplitNames(",A"), (std::set<std::string>{"", "A"}));
  EXPECT_TRUE(bidet::SplitNames("").empty());
  EXPECT_EQ(bidet::JoinNames({"CORP.EXAMPLE", "A.ORG"}), "A.ORG,CORP.EXAMPLE");
}

class CfgTest : public ::testing::Test {
 protected:
  CfgTest() : m_params(SharedPgServer(), ob_test::FreshDatabase(SharedPgServer())), m_db(m_params), m_cfg(&m_db) {
    // Values left in the driver's key by an earlier test would break the checks that nothing was
    // written, so the key is deleted before the test body runs.
    Driver();
    CRegistryKey("SYSTEM\\CurrentControlSet\\Services", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
        .DeleteKey("KelvoNdisDriver");
  }
  CRegistryKey Driver() { return CRegistryKey(bidet::kDriverKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true); }

  // The order matters: m_db is built from m_params, and m_cfg gets a pointer to m_db.
  CTestConnParams m_params;
  CBidet m_db;
  CCfgBidetImpl m_cfg;
};

TEST_F(CfgTest, CopiesTheProtectedNetworksAndThePortMapIntoTheDriversKey) {
  auto log = ob_test::CCaptureLog::Install();
  // Nothing stored: warnings, nothing written.
  m_cfg.WriteProtectedNetworksToDriver();
  m_cfg.WriteMap443ToDriver();
  EXPECT_EQ(log->Count("no data in db"), 2);
  Bytes read;
  EXPECT_FALSE(Driver().GetValue(std::string("ProtectedNetworks"), read));

  // Networks without a count: the count reads 0 and nothing goes to the driver.
  m_cfg.Set("ProtectedNetworks", "C0A80000FFFFFF00");
  m_cfg.WriteProtectedNetworksToDriver();
  EXPECT_FALSE(Driver().GetValue(std::string("ProtectedNetworks"), read));

  // The network bytes stored above are still in place, so adding the count is all it takes for
  // them to reach the driver.
  m_cfg.Set("ProtectedNetworkCount", "1");
  m_cfg.SetMap443Ports({0xBB, 0x01, 0x50, 0x00});
  m_cfg.WriteProtectedNetworksToDriver();
  m_cfg.WriteMap443ToDriver();
  ASSERT_TRUE(Driver().GetValue(std::string("ProtectedNetworks"), read));
  EXPECT_EQ(read, (Bytes{0xC0, 0xA8, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
  DWORD count = 0;
  ASSERT_TRUE(Driver().GetValue(std::string("ProtectedNetworksCount"), count));
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(Driver().GetValue(std::string("MapPort443ToArray"), read));
  EXPECT_EQ(read, (Bytes{0xBB, 0x01, 0x50, 0x00}));
}

TEST_F(CfgTest, TypedOptionsAndDefaults) {
  EXPECT_EQ(m_cfg.GetNoActivityDisableAge(), 90);
  m_cfg.SetNoActivityDisableAge(-1);
  EXPECT_EQ(m_cfg.Get("NoActivityDisableAge"), "4294967295");
  EXPECT_EQ(m_cfg.GetNoActivityDisableAge(), -1);
  // An empty text counts as unset, so the default of 90 returns.
  m_cfg.Set("NoActivityDisableAge", "");
  EXPECT_EQ(m_cfg.GetNoActivityDisableAge(), 90);

  m_cfg.AddKnownDomain("corp.example");
  EXPECT_EQ(m_cfg.Get("KnownDomains"), "CORP.EXAMPLE");
  m_cfg.AddKnownDomain("a.org");
  // The same name in another case is not added twice, and the joined text comes out sorted, not in
  // order of adding.
  m_cfg.AddKnownDomain("Corp.Example");
  EXPECT_EQ(m_cfg.Get("KnownDomains"), "A.ORG,CORP.EXAMPLE");
  m_cfg.RemoveKnownDomain("a.org");
  m_cfg.RemoveKnownDomain("corp.example");
  // The option still exists with an empty text; were it gone, this Get without a default would
  // throw.
  EXPECT_EQ(m_cfg.Get("KnownDomains"), "");

  EXPECT_FALSE(m_cfg.IsSessionLevelsControlOn());
  for (const char* on : {"1", "2", "yes"}) {
    m_cfg.Set("SessionLevelsControl", on);
    EXPECT_TRUE(m_cfg.IsSessionLevelsControlOn()) << on;
  }
  EXPECT_TRUE(m_cfg.IsQuickStartWizardOn());
  m_cfg.SetQuickStartWizard(false);
  EXPECT_FALSE(m_cfg.IsQuickStartWizardOn());
  EXPECT_EQ(m_cfg.GetKelvoMode(), "SoftMode");
  // Nothing has stored this flag and its getter passes no default, so the missing option surfaces
  // as an exception.
  EXPECT_THROW(m_cfg.IsNatEnabled(), CObError);
  m_cfg.Set("SvcAccountId", "42");
  EXPECT_EQ(m_cfg.GetRarodPrincipal(), "kelvo/rarod-42");

  m_cfg.Set("KelvoMode", "DisasterMode");
  std::map<std::string, std::string> all;
  m_cfg.GetOptionsWithDefaults(all);
  EXPECT_EQ(all.at("KelvoMode"), "DisasterMode");
  EXPECT_EQ(all.at("MaxFailLogonCount"), "3");
  EXPECT_EQ(all.at("SvcAccountId"), "42");
}

}  // namespace
