#include "platform/resource/resource.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/base/errors.h"
#include "platform/module/module.h"
#include "platform/resource/ui-language.h"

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

// Sets the process's UI language for one test and puts the one before back.
class CUiLanguageScope {
 public:
  explicit CUiLanguageScope(WORD language) : m_before(platform::resource::UiLanguage()) {
    platform::resource::SetUiLanguage(language);
  }
  ~CUiLanguageScope() { platform::resource::SetUiLanguage(m_before); }
  CUiLanguageScope(const CUiLanguageScope&) = delete;
  CUiLanguageScope& operator=(const CUiLanguageScope&) = delete;

 private:
  WORD m_before;
};

constexpr WORD kRu = platform::resource::kLangRussian;
constexpr WORD kEn = platform::resource::kLangEnglish;

// A text in the UI language, else the neutral one, else the Russian one; a
// text that exists only in another language is not taken.
TEST(Resource, LookupOrderOfTheUiLanguage) {
  HMODULE probe = LoadLibraryW(L"module-probe.dll");
  ASSERT_NE(probe, nullptr);
  struct Case {
    UINT id;          // languages the probe has it in
    const wchar_t* ru;  // looked up in a Russian run
    const wchar_t* en;  // in an English run
  };
  const auto cases = std::to_array<Case>({
      {512, L"R512", L"E512"},  // en, ru, neutral
      {513, L"N513", L"E513"},  // en, neutral
      {514, L"", L"E514"},      // en only: never taken in a Russian run
      {515, L"R515", L"E515"},  // en, ru
      {516, L"R516", L"R516"},  // ru only: the last resort of an English run
      {517, L"N517", L"N517"},  // neutral only
      {528, L"", L"E528"},      // a block that exists in English only
      {100, L"probe library", L"probe library"},
  });
  for (const WORD language : {kRu, kEn}) {
    CUiLanguageScope scope(language);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      wchar_t buffer[64] = L"#";
      const std::wstring want = language == kRu ? cases[i].ru : cases[i].en;
      EXPECT_EQ(LoadStringW(probe, cases[i].id, buffer, 64), static_cast<int>(want.size()))
          << "row " << i << " language " << std::hex << language;
      EXPECT_EQ(std::wstring(buffer), want) << "row " << i << " language " << std::hex << language;
    }
  }
  // The resource look-up itself: the English-only block is missing in a
  // Russian run, with the code of a language it lacks.
  {
    CUiLanguageScope scope(kRu);
    SetLastError(0);
    EXPECT_EQ(FindResourceW(probe, MAKEINTRESOURCEW(34), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    // Block 33 (ids 512..527) exists in all three: the Russian one.
    EXPECT_EQ(FindResourceW(probe, MAKEINTRESOURCEW(33), RT_STRING),
              FindResourceExW(probe, RT_STRING, MAKEINTRESOURCEW(33), kRu));
  }
  {
    CUiLanguageScope scope(kEn);
    EXPECT_NE(FindResourceW(probe, MAKEINTRESOURCEW(34), RT_STRING), nullptr);
    EXPECT_EQ(FindResourceW(probe, MAKEINTRESOURCEW(33), RT_STRING),
              FindResourceExW(probe, RT_STRING, MAKEINTRESOURCEW(33), kEn));
  }
  FreeLibrary(probe);
}

// Which language the environment chooses: the explicit setting above the
// locale, the locale's variables in their order, Russian unless English.
TEST(Resource, UiLanguageFromTheEnvironment) {
  struct Case {
    const char* kelvo;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    WORD language;
  };
  const auto cases = std::to_array<Case>({
      {nullptr, nullptr, nullptr, nullptr, kRu},
      {nullptr, nullptr, nullptr, "C", kRu},
      {nullptr, nullptr, nullptr, "C.UTF-8", kRu},
      {nullptr, nullptr, nullptr, "POSIX", kRu},
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", kRu},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", kRu},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", kEn},
      {nullptr, nullptr, nullptr, "en_GB", kEn},
      {nullptr, nullptr, nullptr, "en", kEn},
      {nullptr, nullptr, nullptr, "eng", kRu},
      {nullptr, nullptr, "en_US.UTF-8", "ru_RU.UTF-8", kEn},   // LC_MESSAGES above LANG
      {nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8", kRu},
      {nullptr, "C.UTF-8", "en_US.UTF-8", "en_US.UTF-8", kRu},  // LC_ALL above both
      {nullptr, "", "en_US.UTF-8", nullptr, kEn},               // an empty one is passed over
      {"en", nullptr, nullptr, "C.UTF-8", kEn},                 // the explicit setting above the locale
      {"ru", "en_US.UTF-8", nullptr, nullptr, kRu},
      {"fr", nullptr, nullptr, "en_US.UTF-8", kEn},             // a value it does not know: the locale decides
      {"", nullptr, nullptr, nullptr, kRu},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto get = [&](const char* name) -> const char* {
      const std::string n = name;
      if (n == platform::resource::kUiLanguageVariable) return c.kelvo;
      if (n == "LC_ALL") return c.lcAll;
      if (n == "LC_MESSAGES") return c.lcMessages;
      if (n == "LANG") return c.lang;
      return nullptr;
    };
    EXPECT_EQ(platform::resource::UiLanguageFrom(get), c.language) << "row " << i;
  }
  CUiLanguageScope scope(kEn);
  EXPECT_EQ(platform::resource::UiLanguageName(), "en");
  platform::resource::SetUiLanguage(kRu);
  EXPECT_EQ(platform::resource::UiLanguageName(), "ru");
  platform::resource::SetUiLanguage(0x0407);  // not one of the program's languages: ignored
  EXPECT_EQ(platform::resource::UiLanguage(), kRu);
}

}  // namespace
