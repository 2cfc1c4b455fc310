// The client's preferences as a person who is not an administrator keeps them:
// a copy of this test program, run as a second local user, sets and clears the
// Run value and the hide-on-connect flag through the preferences of the client,
// in that user's own HKEY_CURRENT_USER (kept by the registry broker); another
// user and the machine's account see none of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

#include "client/pages.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/testing/run_as.h"
#include "platform/base/testing/test-user.h"

namespace {

namespace fs = std::filesystem;

std::wstring RunValue() {
  std::wstring value = L"<none>";
  CRegistryKey(app::kRunKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(std::wstring(app::kRunValue), value);
  return value;
}

DWORD HideValue() {
  DWORD value = 7;
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_CURRENT_USER, KEY_QUERY_VALUE, true)
      .GetValue(std::wstring(app::kHideOnConnectValue), value);
  return value;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Not a test: the second user's side. Prints, one line each, what the
// preferences read after each step, or the error that stopped them.
TEST(ClientPreferencesChild, DISABLED_AsUser) {
  if (::getenv("KELVO_TEST_UID") == nullptr) GTEST_SKIP();
  if (!platform_test::BecomeTestUser()) return;
  try {
    app::preferences prefs;
    std::cout << "@before " << prefs.auto_start() << " " << Narrow(RunValue()) << std::endl;
    prefs.set_auto_start(true);
    prefs.set_hide_on_connect(true);
    std::cout << "@on " << prefs.auto_start() << " " << prefs.hide_on_connect() << " " << Narrow(RunValue()) << " "
              << HideValue() << std::endl;
    prefs.set_auto_start(false);
    prefs.set_hide_on_connect(false);
    std::cout << "@off " << prefs.auto_start() << " " << prefs.hide_on_connect() << " " << Narrow(RunValue()) << " "
              << HideValue() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "@error " << e.what() << std::endl;
  }
}

// The lines the child printed for the parent ("@..."), in order.
std::string Reported(const std::string& out) {
  std::string lines;
  std::size_t at = 0;
  while ((at = out.find('@', at)) != std::string::npos) {
    const std::size_t end = out.find('\n', at);
    lines += out.substr(at, end - at) + "|";
    if (end == std::string::npos) break;
    at = end;
  }
  return lines;
}

TEST(ClientPreferences, AnOrdinaryUserWritesAndRemovesTheRunValue) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second local user needs root";
  ob_test::CTestUser user;
  ASSERT_TRUE(user.Available());
  ob_test::CMachineRoot machine({.prefix = "client-prefs", .reachable = true});
  ASSERT_EQ(::chmod(machine.Path().c_str(), 0755), 0);
  // The machine account's first use of HKLM starts the registry broker.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // The user's own home, with the folder for the autostart entry the
  // preferences write beside the value.
  const fs::path home = machine.Folder() / "home";
  const fs::path config = home / "config";
  fs::create_directories(config);
  for (const fs::path& folder : {home, config}) {
    ASSERT_EQ(::chown(folder.c_str(), user.Uid(), static_cast<gid_t>(user.Uid())), 0);
  }
  const std::string ownHome = std::getenv("HOME") ? std::getenv("HOME") : "";

  ::setenv("KELVO_TEST_UID", user.UidText().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  const auto run = ob_test::RunProgram(fs::read_symlink("/proc/self/exe").native(),
                                       {"--gtest_also_run_disabled_tests", "--gtest_filter=ClientPreferencesChild.*"});
  ::unsetenv("KELVO_TEST_UID");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", ownHome.c_str(), 1);
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(Reported(run.out),
            "@before 0 <none>|@on 1 1 \"" + program + "\" 1|@off 0 0 <none> 0|")
      << run.out << run.err;
  EXPECT_FALSE(fs::exists(config / "autostart" / "kelvo-client.desktop")) << "the entry goes with the value";
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The machine account's own HKEY_CURRENT_USER is another hive.
  EXPECT_EQ(RunValue(), L"<none>");
  EXPECT_EQ(HideValue(), 7u);
}

// Turning the autostart on where the entry does not fit fails with the cause,
// and the entry found there stays as it was, with no part of a new one beside it.
TEST(ClientPreferences, AutoStartOnAFullDiskKeepsTheEarlierEntry) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path folder = disk.Path() / "autostart";
  fs::create_directories(folder);
  const fs::path entry = folder / "kelvo-client.desktop";
  const std::string earlier = "[Desktop Entry]\nType=Application\nName=earlier\n";
  { std::ofstream(entry, std::ios::binary) << earlier; }
  const char* ownConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = ownConfig ? ownConfig : "";
  ::setenv("XDG_CONFIG_HOME", disk.Path().c_str(), 1);
  disk.Fill(0);
  app::preferences prefs;
  try {
    prefs.set_auto_start(true);
    ADD_FAILURE() << "the entry was written on a full disk";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<DWORD>(e.Code()), static_cast<DWORD>(ERROR_DISK_FULL)) << e.What();
    EXPECT_EQ(e.What(), "The autostart entry cannot be written: There is not enough space on the disk");
  }
  std::ifstream in(entry, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a part of an entry left";
  disk.Unfill();
  prefs.set_auto_start(true);
  EXPECT_TRUE(prefs.auto_start());
  prefs.set_auto_start(false);
  EXPECT_FALSE(fs::exists(entry));
  if (ownConfig) {
    ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
