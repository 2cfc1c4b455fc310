// The machine this test program runs on: a temporary machine root and log file of
// its own, so parallel test programs share nothing and leave nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "commonlib/log/log-location.h"
#include "commonlib/registry.h"

namespace {

class CKerberosTestMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-krb-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    ::setenv("KELVO_MACHINE_ROOT", (m_folder / "machine").c_str(), 1);
    const std::string log = (m_folder / "kerberos_tests.log").string();
    ob_log::SetLogFile(std::wstring(log.begin(), log.end()));
    // An installed product has its key; the string resources are found through it.
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }

 private:
  std::filesystem::path m_folder;
};

const auto* const g_machine = ::testing::AddGlobalTestEnvironment(new CKerberosTestMachine);

}  // namespace
