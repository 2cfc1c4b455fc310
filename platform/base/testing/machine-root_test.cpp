// The test kit's machine roots and its guard against the machine's default root.
#include "platform/base/testing/machine-root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/system.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> Variable() {
  const char* v = std::getenv("KELVO_MACHINE_ROOT");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A root names itself for its lifetime, nests, and puts back the one before it;
// its folder goes with it.
TEST(TestKitMachineRoot, NamesItselfAndPutsBackTheRootBefore) {
  const auto program = Variable();
  ASSERT_TRUE(program.has_value()) << "the kit's main gives every program a root";
  fs::path outerFolder, innerRoot;
  {
    ob_test::CMachineRoot outer;
    outerFolder = outer.Folder();
    EXPECT_EQ(platform::MachineRoot(), outer.Path());
    EXPECT_EQ(outer.Path(), outer.Folder());
    {
      ob_test::CMachineRoot inner({.prefix = "inner", .subfolder = "machine", .reachable = true});
      innerRoot = inner.Path();
      EXPECT_EQ(inner.Path(), inner.Folder() / "machine");
      EXPECT_TRUE(fs::is_directory(inner.Path()));
      EXPECT_EQ(inner.Folder().filename().string().rfind("kelvo-inner-", 0), 0u);
      EXPECT_EQ(fs::status(inner.Folder()).permissions() & fs::perms::all, fs::perms(0755));
      EXPECT_EQ(platform::MachineRoot(), inner.Path());
    }
    EXPECT_FALSE(fs::exists(innerRoot));
    EXPECT_EQ(fs::status(outer.Folder()).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(platform::MachineRoot(), outer.Path());
  }
  EXPECT_FALSE(fs::exists(outerFolder));
  EXPECT_EQ(Variable(), program);
}

TEST(TestKitMachineRoot, TellsTheDefaultRootFromOthers) {
  const fs::path own = platform::DefaultMachineRoot();
  struct Case {
    std::optional<std::string> variable;
    bool onDefault;
  };
  const auto cases = std::to_array<Case>({
      {std::nullopt, true},
      {"", true},
      {own.string(), true},
      {(own / "sub").string(), true},
      {(own.parent_path() / "other").string(), true},
      {(own.parent_path() / "x/../machine").string(), true},
      {"/tmp/kelvo-own-root", false},
      {(own.parent_path().string() + "-not"), false},
  });
  const auto program = Variable();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].variable) {
      ::setenv("KELVO_MACHINE_ROOT", cases[i].variable->c_str(), 1);
    } else {
      ::unsetenv("KELVO_MACHINE_ROOT");
    }
    EXPECT_EQ(ob_test::OnDefaultMachineRoot(), cases[i].onDefault) << "row " << i;
  }
  ::setenv("KELVO_MACHINE_ROOT", program->c_str(), 1);
}

// Run only by the test below, in a program of its own: it leaves the machine
// root variable unset, as a test that lost its root would.
TEST(TestKitGuard, DISABLED_EndsWithoutARoot) { ::unsetenv("KELVO_MACHINE_ROOT"); }
// As above: the machine root variable names the machine's default root.
TEST(TestKitGuard, DISABLED_EndsOnTheDefaultRoot) {
  ::setenv("KELVO_MACHINE_ROOT", platform::DefaultMachineRoot().c_str(), 1);
}

// Planted openers, run only by the test below: a test that looks up the machine
// root while it is the default one, on a thread of its own, and puts the
// variable back before it ends (so the checks at its start and end see nothing).
TEST(TestKitGuard, DISABLED_OpensTheDefaultRootOnAThread) {
  const std::string own = std::getenv("KELVO_MACHINE_ROOT");
  std::thread([] {
    ::unsetenv("KELVO_MACHINE_ROOT");
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Planted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
      RegCloseKey(key);
  }).join();
  ::setenv("KELVO_MACHINE_ROOT", own.c_str(), 1);
}
// As above, with the variable naming a folder under the default root.
TEST(TestKitGuard, DISABLED_OpensAFolderUnderTheDefaultRoot) {
  const std::string own = std::getenv("KELVO_MACHINE_ROOT");
  ::setenv("KELVO_MACHINE_ROOT", (platform::DefaultMachineRoot() / "sub").c_str(), 1);
  (void)platform::MachineRoot();
  ::setenv("KELVO_MACHINE_ROOT", own.c_str(), 1);
}

// A test that starts, ends or reaches for the machine's default root stops its
// program at once with a failure naming it; the default root is not made.
TEST(TestKitGuard, ATestOnTheDefaultRootFailsTheProgram) {
  struct Case {
    const char* name;
    const char* said;
  };
  const auto cases = std::to_array<Case>({
      {"DISABLED_EndsWithoutARoot", " ends on the machine's default root"},
      {"DISABLED_EndsOnTheDefaultRoot", " ends on the machine's default root"},
      {"DISABLED_OpensTheDefaultRootOnAThread", " opened the machine's default root"},
      {"DISABLED_OpensAFolderUnderTheDefaultRoot", " opened the machine's default root"},
  });
  std::error_code ec;
  const bool defaultExisted = fs::exists(platform::DefaultMachineRoot(), ec);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = cases[i].name;
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() +
                                "' --gtest_also_run_disabled_tests --gtest_filter=TestKitGuard." + name + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << "row " << i << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "row " << i << "\n" << output;
    EXPECT_NE(output.find("FAILED: TestKitGuard." + name + cases[i].said), std::string::npos)
        << "row " << i << "\n" << output;
    EXPECT_EQ(output.find("PASSED"), std::string::npos) << "row " << i << "\n" << output;
    if (!defaultExisted) { EXPECT_FALSE(fs::exists(platform::DefaultMachineRoot(), ec)) << "row " << i; }
  }
}

}  // namespace
