// A machine for one test program: a temporary machine root with the product
// installed (its HKLM key, through which the resource modules are found) and the
// program's log file inside it. Installed as a GoogleTest environment, so it is
// set up before the first test and removed, folder and all, after the last.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/testing/machine-root.h"

namespace ob_test {

class CTestMachine : public ::testing::Environment {
 public:
  explicit CTestMachine(std::string name) : m_name(std::move(name)) {}
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& Folder() const { return m_folder; }

 private:
  std::string m_name;
  std::unique_ptr<CMachineRoot> m_root;  // none in a death test's child
  std::filesystem::path m_folder;
};

// Adds a CTestMachine named after the test program; call once, at namespace scope.
CTestMachine* InstallTestMachine(const char* name);

}  // namespace ob_test
