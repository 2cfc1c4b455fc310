/*
 * Checks how registry values become settings by calling the static ReadValues directly, so the
 * process-wide settings object is never created here. A table covers defaults, letter case,
 * clamping and the key values, each case in a machine root of its own. A second test covers the
 * inputs that must throw: a value of the wrong type and a missing product key.
 */
#include "verityd/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/testing/machine-root.h"

namespace {

// Initialised before main runs, so the test machine is installed before the first test starts.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("verityd_tests");

using verityd::CVeritydValues;

// Opens the key for writing and creates it when absent, unlike ReadValues, which fails on a
// missing key.
CRegistryKey ProductKey() { return CRegistryKey(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true); }

TEST(VeritydSettings, ReadsTheProductKey) {
  const std::vector<BYTE> pub = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<void(const CRegistryKey&)> set;
    std::uint32_t interval;
    const char* kind;
    const char* port;
    std::uint32_t timeout;
    // True when the case writes both key values itself; otherwise the built-in keys are expected.
    bool ownKeys;
  };
  const std::vector<Case> cases = {
      {"nothing set", [](auto&) {}, 600, "el", "9", 9, false},
      {"DB in capitals",
       [](const CRegistryKey& k) { k.SetValue(std::string("VeritydAuditType"), std::string("DB")); }, 600, "db",
       "3805", 5, false},
      {"db with port and time-out",
       [](const CRegistryKey& k) {
         k.SetValue(std::string("VeritydAuditType"), std::string("db"));
         k.SetValue(std::string("PantorPort"), std::string("4000"));
         k.SetValue(std::string("PantorTimeout"), DWORD{7});
         k.SetValue(std::string("VerityInterval"), DWORD{60});
       },
       60, "db", "4000", 7, false},
      {"trailing blank",
       [](const CRegistryKey& k) { k.SetValue(std::string("VeritydAuditType"), std::string("Db ")); }, 600, "el", "9",
       9, false},
      {"other text",
       [](const CRegistryKey& k) { k.SetValue(std::string("VeritydAuditType"), std::string("eventlog")); }, 600,
       "el", "9", 9, false},
      {"interval 0", [](const CRegistryKey& k) { k.SetValue(std::string("VerityInterval"), DWORD{0}); }, 600, "el",
       "9", 9, false},
      {"interval past the signed range",
       [](const CRegistryKey& k) { k.SetValue(std::string("VerityInterval"), DWORD{0xFFFFFFFF}); }, 2147483647u,
       "el", "9", 9, false},
      {"own keys",
       [&](const CRegistryKey& k) {
         k.SetValue(std::string("VerityPublicKey"), pub);
         k.SetValue(std::string("VeritySealKey"), pub);
       },
       600, "el", "9", 9, true},
  };
  // Port "9" and time-out 9 differ from the defaults "3805" and 5. An "el" case must therefore
  // return 9 for both, as they are carried over, while "DB in capitals" must return the defaults.
  CVeritydValues previous;
  previous.port = "9";
  previous.timeout = 9;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ob_test::CMachineRoot root;
    // Creates the product key even for "nothing set", since ReadValues would otherwise throw
    // instead of giving defaults.
    const CRegistryKey key = ProductKey();
    cases[i].set(key);
    const CVeritydValues v = verityd::CVeritydSettings::ReadValues(previous);
    EXPECT_EQ(v.interval, cases[i].interval) << i;
    EXPECT_EQ(v.auditKind, cases[i].kind) << i;
    EXPECT_EQ(v.port, cases[i].port) << i;
    EXPECT_EQ(v.timeout, cases[i].timeout) << i;
    EXPECT_EQ(v.publicKey, cases[i].ownKeys ? std::vector<std::uint8_t>(pub.begin(), pub.end())
                                            : verityd::BuiltInPublicKey())
        << i;
    // Compares the length only: the 3 bytes of pub against the 32 of the built-in key.
    EXPECT_EQ(v.sealKey.size(), cases[i].ownKeys ? 3u : 32u) << i;
  }
  EXPECT_EQ(verityd::BuiltInPublicKey().size(), 160u);
}

TEST(VeritydSettings, WrongTypeAndMissingKeyFail) {
  {
    ob_test::CMachineRoot root;
    // The text "600" would be a valid number, but the value is read as a DWORD, so its string type
    // alone must cause the error.
    ProductKey().SetValue(std::string("VerityInterval"), std::string("600"));
    try {
      verityd::CVeritydSettings::ReadValues({});
      ADD_FAILURE();
    } catch (const CObError& e) {
      // The Win32 error 0x65D (1629, data type mismatch) in HRESULT form.
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x8007065Du);
    }
  }
  // ProductKey() is not called in this root, so the key does not exist and the open fails with
  // file not found, 0x80070002.
  ob_test::CMachineRoot empty;
  try {
    verityd::CVeritydSettings::ReadValues({});
    ADD_FAILURE();
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070002u);
  }
}

}  // namespace
