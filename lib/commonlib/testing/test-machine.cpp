#include "commonlib/testing/test-machine.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "commonlib/log/log-location.h"
#include "commonlib/registry.h"

namespace ob_test {

namespace {

// Whether this process is a death test's child: GoogleTest starts the program
// again with its internal flag naming the test.
bool RunsADeathTest() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(cmdline, argument, '\0'))
    if (argument.rfind("--gtest_internal_run_death_test", 0) == 0) return true;
  return false;
}

}  // namespace


void CTestMachine::SetUp() {
  // A death test's child is this program run again for that one test, and it
  // dies before any tear-down: it works on the machine of the test that
  // started it, as a forked child would, so it leaves no root (nor the
  // registry broker that lives as long as a root) behind.
  const char* inherited = std::getenv("KELVO_MACHINE_ROOT");
  if (inherited != nullptr && *inherited != '\0' && !OnDefaultMachineRoot() && RunsADeathTest()) {
    m_folder = std::filesystem::path(inherited).parent_path();
  } else {
    m_root = std::make_unique<CMachineRoot>(CMachineRoot::Options{.prefix = m_name, .subfolder = "machine"});
    m_folder = m_root->Folder();
  }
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
