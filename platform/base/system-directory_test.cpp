#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"

// The system folder lies under the machine root, is made on first use, and the
// call follows the Windows buffer rules (too small: the size needed).
TEST(SystemDirectory, UnderTheMachineRootWithWindowsBufferRules) {
  const auto root = std::filesystem::temp_directory_path() / ("sysdir-" + std::to_string(::getpid()));
  // A root of the test's own, and the program's root back afterwards.
  const char* previous = std::getenv("KELVO_MACHINE_ROOT");
  const std::string restore = previous ? previous : "";
  ::setenv("KELVO_MACHINE_ROOT", root.c_str(), 1);
  // The machine root exists (only the setup step and the lab make one); its
  // system folder is made on first use.
  std::filesystem::create_directories(root);
  const std::wstring expected = (root / "Windows/System32").wstring();
  EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), expected.size() + 1);
  wchar_t small[4] = {L'x', 0, 0, 0};
  EXPECT_EQ(GetSystemDirectoryW(small, 4), expected.size() + 1);
  EXPECT_EQ(small[0], L'x');
  std::wstring buffer(expected.size() + 1, L'\0');
  EXPECT_EQ(GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size())), expected.size());
  EXPECT_EQ(buffer.c_str(), expected);
  struct stat info {};
  ASSERT_EQ(::stat((root / "Windows/System32").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::filesystem::remove_all(root);
  ::setenv("KELVO_MACHINE_ROOT", restore.c_str(), 1);
}
