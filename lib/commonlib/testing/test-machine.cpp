#include "commonlib/testing/test-machine.h"

#include <stdlib.h>

#include "commonlib/log/log-location.h"
#include "commonlib/registry.h"

namespace ob_test {

void CTestMachine::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kelvo-" + m_name + "-XXXXXX")).string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  m_folder = pattern;
  ::setenv("KELVO_MACHINE_ROOT", (m_folder / "machine").c_str(), 1);
  const std::filesystem::path log = m_folder / (m_name + ".log");
  ob_log::SetLogFile(log.wstring());
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
}

void CTestMachine::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(m_folder, ec);
}

CTestMachine* InstallTestMachine(const char* name) {
  auto* machine = new CTestMachine(name);
  ::testing::AddGlobalTestEnvironment(machine);
  return machine;
}

}  // namespace ob_test
