#include "commonlib/testing/test-machine.h"

#include "commonlib/log/log-location.h"
#include "commonlib/registry.h"

namespace ob_test {

void CTestMachine::SetUp() {
  m_root = std::make_unique<CMachineRoot>(CMachineRoot::Options{.prefix = m_name, .subfolder = "machine"});
  ob_log::SetLogFile((Folder() / (m_name + ".log")).wstring());
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
}

void CTestMachine::TearDown() { m_root.reset(); }

CTestMachine* InstallTestMachine(const char* name) {
  auto* machine = new CTestMachine(name);
  ::testing::AddGlobalTestEnvironment(machine);
  return machine;
}

}  // namespace ob_test
