#include "platform/base/temp-path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"

namespace fs = std::filesystem;

TEST(TempPath, FolderFromTmpdirWithItsSlashAndWindowsSizes) {
  const fs::path folder = platform::MachineRoot() / "tmp-here";
  fs::create_directories(folder);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", folder.c_str(), 1);
  const std::wstring expected = folder.wstring() + L"/";
  EXPECT_EQ(GetTempPathW(0, nullptr), expected.size() + 1);
  wchar_t small[4];
  EXPECT_EQ(GetTempPathW(4, small), expected.size() + 1);
  wchar_t path[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, path), expected.size());
  EXPECT_EQ(std::wstring(path), expected);
  ::setenv("TMPDIR", (folder / "missing").c_str(), 1);
  GetTempPathW(MAX_PATH, path);
  EXPECT_EQ(std::wstring(path), L"/tmp/");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

// A chosen number makes only the name; 0 makes a new private file under a number
// not taken; a path that is no folder is refused.
TEST(TempPath, FileNamesAndPrivateFiles) {
  const fs::path folder = platform::MachineRoot() / "tmp-files";
  fs::create_directories(folder);
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(folder.wstring().c_str(), L"kelvo", 0x12AB, name), 0x12ABu);
  EXPECT_EQ(std::wstring(name), folder.wstring() + L"/kel12AB.tmp");
  EXPECT_FALSE(fs::exists(fs::path(name)));
  EXPECT_EQ(GetTempFileNameW(folder.wstring().c_str(), L"kelvo", 0x1012AB, name), 0x12ABu);

  wchar_t first[MAX_PATH], second[MAX_PATH];
  const UINT a = GetTempFileNameW(folder.wstring().c_str(), L"ob", 0, first);
  const UINT b = GetTempFileNameW(folder.wstring().c_str(), L"ob", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::wstring(first), std::wstring(second));
  for (const wchar_t* made : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(GetTempFileNameW((folder / "none").wstring().c_str(), L"ob", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}
