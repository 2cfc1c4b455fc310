#include "platform/resource/resource.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/base/errors.h"
#include "platform/module/module.h"

namespace {

const std::wstring kLong(300, L'L');

TEST(Resource, LoadStringTable) {
  struct Case {
    UINT id;
    int size;
    int result;
    std::wstring text;
  };
  const auto cases = std::to_array<Case>({
      {1, 256, 3, L"one"},
      {15, 256, 15, L"last of block 0"},
      {16, 256, 16, L"first of block 1"},
      {65535, 256, 10, L"highest id"},
      {300, 256, 20, L"caf\u00e9 \U0001F600 \"q\" \\ tab\tend"},
      {400, 256, 5, L"\u0442\u0435\u043a\u0441\u0442"},
      {200, 256, 255, kLong.substr(0, 255)},  // cut: result + 1 == size
      {200, 301, 300, kLong},
      {1, 2, 1, L"o"},
      {1, 1, 0, L""},
      {2, 256, 0, L""},      // missing in a block that exists
      {4242, 256, 0, L""},   // missing block
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::wstring buffer(static_cast<std::size_t>(c.size) + 4, L'#');
    EXPECT_EQ(LoadStringW(nullptr, c.id, buffer.data(), c.size), c.result) << "row " << i;
    EXPECT_EQ(std::wstring(buffer.c_str()), c.text) << "row " << i;
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], L'#') << "row " << i << ": wrote past the buffer";
  }
}

TEST(Resource, LoadStringReadOnlyPointer) {
  LPCWSTR text = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 200, reinterpret_cast<LPWSTR>(&text), 0), 300);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text, 300), kLong);
}

TEST(Resource, LoadStringNarrowUsesTheAnsiCodePage) {
  char buffer[16];
  EXPECT_EQ(LoadStringA(nullptr, 400, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "\xf2\xe5\xea\xf1\xf2");  // windows-1251
  EXPECT_EQ(LoadStringA(nullptr, 400, buffer, 3), 2);
  EXPECT_EQ(std::string(buffer), "\xf2\xe5");
}

// Each module answers from its own resources.
TEST(Resource, LookupIsPerModule) {
  HMODULE probe = LoadLibraryW(L"module-probe.dll");
  ASSERT_NE(probe, nullptr);
  wchar_t buffer[64];
  EXPECT_EQ(LoadStringW(probe, 100, buffer, 64), 13);
  EXPECT_EQ(std::wstring(buffer), L"probe library");
  EXPECT_EQ(LoadStringW(nullptr, 100, buffer, 64), 12);
  EXPECT_EQ(std::wstring(buffer), L"test program");
  EXPECT_EQ(LoadStringW(probe, 1, buffer, 64), 0);
  FreeLibrary(probe);
}

TEST(Resource, FindResourceCodes) {
  struct Case {
    LPCWSTR type;
    LPCWSTR name;
    WORD language;
    DWORD error;  // 0: found
  };
  const auto cases = std::to_array<Case>({
      {RT_STRING, MAKEINTRESOURCEW(1), 0, 0},
      {RT_STRING, L"#1", 0, 0},
      {L"#6", MAKEINTRESOURCEW(1), 0, 0},
      {RT_STRING, MAKEINTRESOURCEW(26), 0x0419, 0},        // ids 400..415, Russian
      {RT_STRING, MAKEINTRESOURCEW(26), 0x0409, ERROR_RESOURCE_LANG_NOT_FOUND},
      {RT_STRING, MAKEINTRESOURCEW(999), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {L"JSON", L"layout", 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {RT_VERSION, MAKEINTRESOURCEW(1), 0, 0},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SetLastError(0);
    HRSRC r = FindResourceExW(nullptr, c.type, c.name, c.language);
    if (c.error != 0) {
      EXPECT_EQ(r, nullptr) << "row " << i;
      EXPECT_EQ(GetLastError(), c.error) << "row " << i;
      continue;
    }
    ASSERT_NE(r, nullptr) << "row " << i;
    EXPECT_NE(LockResource(LoadResource(nullptr, r)), nullptr) << "row " << i;
    EXPECT_GT(SizeofResource(nullptr, r), 0u) << "row " << i;
  }
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING), FindResourceExW(nullptr, RT_STRING, L"#1", 0));
  // The ANSI form: numbers as they are, names through the ANSI code page.
  EXPECT_EQ(FindResourceA(nullptr, reinterpret_cast<LPCSTR>(1), reinterpret_cast<LPCSTR>(6)),
            FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING));
  EXPECT_EQ(FindResourceA(nullptr, "#1", "#6"), FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING));
  SetLastError(0);
  EXPECT_EQ(FindResourceA(nullptr, "layout", "JSON"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
