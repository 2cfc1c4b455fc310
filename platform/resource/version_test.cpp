/*
 * Checks the version calls against real module files, with the running test program itself as the
 * one that carries a version block. The first test takes the calls from version.dll by name and
 * goes through size, fetch and query; the second calls them directly and checks the error each
 * unusable file or short buffer leaves. The expected values must agree with the version resource
 * built into the test program.
 */
#include "platform/resource/version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/module/module.h"

namespace {

namespace fs = std::filesystem;

std::wstring ExePath() { return fs::read_symlink("/proc/self/exe").wstring(); }

TEST(Version, ValuesOfTheCompiledBlock) {
  // Through the system module name, as callers that load the version library do.
  HMODULE lib = LoadLibraryW(L"version.dll");
  ASSERT_NE(lib, nullptr);
  auto sizeFn = reinterpret_cast<decltype(&GetFileVersionInfoSizeW)>(GetProcAddress(lib, "GetFileVersionInfoSizeW"));
  auto infoFn = reinterpret_cast<decltype(&GetFileVersionInfoW)>(GetProcAddress(lib, "GetFileVersionInfoW"));
  auto queryFn = reinterpret_cast<decltype(&VerQueryValueW)>(GetProcAddress(lib, "VerQueryValueW"));
  ASSERT_TRUE(sizeFn && infoFn && queryFn);

  const std::wstring file = ExePath();
  // Starts non-zero so that the check below proves the size call clears it.
  DWORD handle = 7;
  const DWORD size = sizeFn(file.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(infoFn(file.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(queryFn(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit parts, high part first: 0x00010002 and 0x00030004 together are
  // version 1.2.3.4.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);

  struct Case {
    const wchar_t* query;
    const wchar_t* value;  // null: not found
  };
  // The third row differs in case in both key and name. The fifth asks a table for a name that
  // only the other table has, so a match must not cross tables. The last three have an unknown
  // table, no value name, and a different prefix.
  const auto cases = std::to_array<Case>({
      {L"\\StringFileInfo\\080904b0\\FileDescription", L"Platform tests"},
      {L"\\StringFileInfo\\080904b0\\FileVersion", L"1.2.3.4"},
      {L"\\StringFileInfo\\080904B0\\legalcopyright", L"(c) Orbeline"},
      {L"\\StringFileInfo\\041904b0\\FileDescription", L"other language"},
      {L"\\StringFileInfo\\041904b0\\FileVersion", nullptr},
      {L"\\StringFileInfo\\040904b0\\FileDescription", nullptr},
      {L"\\StringFileInfo\\080904b0", nullptr},
      {L"\\VarFileInfo\\Translation", nullptr},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Neither start value can pass for a result: 1 is no text, and no expected length is 99.
    LPVOID text = reinterpret_cast<LPVOID>(1);
    UINT len = 99;
    // Cleared for each row, so an error left by an earlier row cannot satisfy the check.
    SetLastError(0);
    const BOOL ok = queryFn(block.data(), cases[i].query, &text, &len);
    if (cases[i].value == nullptr) {
      EXPECT_FALSE(ok) << "row " << i;
      EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << "row " << i;
      continue;
    }
    // Stops the test here on failure, because text would be null and the next line reads through
    // it.
    ASSERT_TRUE(ok) << "row " << i;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), cases[i].value) << "row " << i;
    EXPECT_EQ(len, std::wcslen(cases[i].value) + 1) << "row " << i;
  }
}

TEST(Version, FileErrors) {
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("version_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "text.so") << "not a module file at all, but long enough to read a header from it........"; }
  const fs::path probe = fs::path(ExePath()).parent_path() / "module-probe.so";  // resources, no version block
  struct Case {
    std::wstring file;
    DWORD error;
  };
  // The last two rows keep two kinds of absence apart: resources without a version block give the
  // type error, while the platform library gives the data error.
  const auto cases = std::to_array<Case>({
      {(dir / "missing.so").wstring(), ERROR_FILE_NOT_FOUND},
      {(dir / "text.so").wstring(), ERROR_BAD_EXE_FORMAT},
      {probe.wstring(), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {(fs::path(ExePath()).parent_path() / "libkelvo-platform.so").wstring(), ERROR_RESOURCE_DATA_NOT_FOUND},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SetLastError(0);
    // The null handle also shows that this argument is optional.
    EXPECT_EQ(GetFileVersionInfoSizeW(cases[i].file.c_str(), nullptr), 0u) << "row " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
  }
  fs::remove_all(dir);

  // A buffer smaller than the block is refused rather than filled with a cut block.
  const DWORD size = GetFileVersionInfoSizeW(ExePath().c_str(), nullptr);
  // One byte short is the closest size that must still be refused.
  std::vector<BYTE> small(size - 1);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoW(ExePath().c_str(), 0, size - 1, small.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
