#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/base/errors.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"

namespace {

// FormatMessageW from a module's table into an allocated buffer; empty and the
// error when there is none.
std::wstring Message(HMODULE module, DWORD id, DWORD language, DWORD* error) {
  LPWSTR text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 module, id, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  *error = n ? 0 : GetLastError();
  std::wstring out = n ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  return out;
}

}  // namespace

// A library loaded as a data file answers from its message table by language,
// is not run (no export is found through it), and is let go by FreeLibrary.
TEST(MessageTables, DataFileModuleByLanguage) {
  HMODULE module = LoadLibraryExW(L"module-probe.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module) & 1, 1u);
  struct Case {
    DWORD id;
    DWORD language;
    std::wstring text;
    DWORD error;
  };
  const auto cases = std::to_array<Case>({
      {0x06000001, 1049, L"\u0421\u0431\u043e\u0439 %1 \u043a\u043b\u044e\u0447\u0430\r\n", 0},
      {0x06000001, 0, L"Key failure %1\r\n", 0},
      {0x06000002, 0, L"Only neutral\r\n", 0},
      {0x06000002, 1049, L"", ERROR_MR_MID_NOT_FOUND},
      {0x06000003, 0, L"", ERROR_MR_MID_NOT_FOUND},
      {0x06000001, 1031, L"", ERROR_RESOURCE_LANG_NOT_FOUND},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DWORD error = 0;
    EXPECT_EQ(Message(module, cases[i].id, cases[i].language, &error), cases[i].text) << "row " << i;
    EXPECT_EQ(error, cases[i].error) << "row " << i;
  }
  EXPECT_EQ(GetProcAddress(module, "ProbeAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  // A freed handle is no module any more: freed again, or read, it is refused.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_MESSAGETABLE), nullptr);
  EXPECT_EQ(LoadLibraryExW(L"no-such-module.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryExW(L"module-probe.dll", nullptr, 0x8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
