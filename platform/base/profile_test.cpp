/*
 * Checks the profile functions against real files written into the machine's Windows folder. Tests
 * write an INI text with WriteIni, pass the relative name it returns to the functions, and compare
 * both the buffer and the returned count. The shared layout text packs the parsing rules into one
 * file, so its repeated names and odd lines are deliberate.
 */
#include "platform/base/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"

namespace {

namespace fs = std::filesystem;

// Writes a file into the machine's Windows folder and answers its relative name.
std::wstring WriteIni(const std::wstring& name, const std::string& bytes) {
  // The functions resolve relative names against this same folder, so the bare name is enough to
  // find the file again.
  const fs::path folder = platform::MachineRoot() / "Windows";
  fs::create_directories(folder);
  std::ofstream(folder / fs::path(name), std::ios::binary | std::ios::trunc) << bytes;
  return name;
}

// The repeated "title" key and "[dialog]" section must lose to the first of their name, and the
// last section ends its lines with a plain LF.
const std::string kLayout =
    "; a comment\r\n"
    "[Dialog]\r\n"
    "  Title =  Hello world  \r\n"
    "// the buttons\r\n"
    "quoted=\"  spaced  \"\r\n"
    "single='x'\r\n"
    "half=\"open\r\n"
    "COLOR=0x1F\r\n"
    "count=-3\r\n"
    "digits=42px\r\n"
    "words=abc\r\n"
    "title=second\r\n"
    "[dialog]\r\n"
    "late=never found\r\n"
    "[Other]\n"
    "a=1\n";

}  // namespace

// One value as Windows' profile functions find it: first section and first key
// of a name, without regard to case, trimmed, quotes removed.
TEST(Profile, ValuesFollowTheWindowsRules) {
  const std::wstring file = WriteIni(L"layout.ini", kLayout);
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  };
  // "late" stands only under the second "[dialog]", and the "// the buttons" line has no "=", so
  // both fall back to the default.
  const Case cases[] = {
      {L"dialog", L"TITLE", L"Hello world"},   {L"Dialog", L"quoted", L"  spaced  "},
      {L"Dialog", L"single", L"x"},             {L"Dialog", L"half", L"\"open"},
      {L"Dialog", L"late", L"dflt"},            {L"Other", L"A", L"1"},
      {L"Missing", L"a", L"dflt"},              {L"Dialog", L"// the buttons", L"dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section, c.section + wcslen(c.section)));
    wchar_t out[64];
    // The default's two trailing blanks must be gone from the answer.
    const DWORD n = GetPrivateProfileStringW(c.section, c.key, L"dflt  ", out, 64, file.c_str());
    EXPECT_EQ(std::wstring(out), c.expected);
    EXPECT_EQ(n, wcslen(c.expected));
  }
}

// Covers hexadecimal, a minus sign, digits followed by letters, no digits at all, and the default
// for a missing key or file.
TEST(Profile, NumbersAndDefaults) {
  const std::wstring file = WriteIni(L"numbers.ini", kLayout);
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"color", 7, file.c_str()), 0x1Fu);
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"count", 7, file.c_str()), static_cast<UINT>(-3));
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"digits", 7, file.c_str()), 42u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"words", 7, file.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"absent", 7, file.c_str()), 7u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Dialog", L"absent", 7, L"no-such-file.ini"), 7u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A value longer than the buffer is cut at size - 1; lists are cut at size - 2
// with two null characters.
TEST(Profile, BuffersTooSmallAreCutAsWindowsCutsThem) {
  const std::wstring file = WriteIni(L"cut.ini", kLayout + "[Long]\nv=" + std::string(5000, 'x') + "\n");
  std::wstring big(8000, L'?');
  EXPECT_EQ(GetPrivateProfileStringW(L"Long", L"v", L"", big.data(), 8000, file.c_str()), 5000u);
  wchar_t small[6];
  EXPECT_EQ(GetPrivateProfileStringW(L"Long", L"v", L"", small, 6, file.c_str()), 5u);
  EXPECT_EQ(std::wstring(small), L"xxxxx");

  wchar_t names[32];
  // The names with their nulls take 7 + 7 + 6 + 5 = 25 characters, which is the result; the
  // closing null makes 26. The literal needs an explicit length because it contains nulls.
  const DWORD all = GetPrivateProfileStringW(nullptr, nullptr, nullptr, names, 32, file.c_str());
  EXPECT_EQ(std::wstring(names, all + 1), std::wstring(L"Dialog\0dialog\0Other\0Long\0\0", 26));
  wchar_t cut[9];
  // "Dialog" and its null fill 7 of 9 places. The last two are kept for nulls, so nothing of the
  // second name fits.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, cut, 9, file.c_str()), 7u);
  EXPECT_EQ(std::wstring(cut, 9), std::wstring(L"Dialog\0\0\0", 9));

  wchar_t keys[128];
  const DWORD k = GetPrivateProfileStringW(L"Other", nullptr, nullptr, keys, 128, file.c_str());
  EXPECT_EQ(std::wstring(keys, k + 1), std::wstring(L"a\0\0", 3));
  wchar_t lines[64];
  // The first four entries take 18 + 20 + 11 + 11 = 60 characters. Two more of the "COLOR" line
  // fit before the final two nulls, so the result is 62. Quotes stay in these lines.
  const DWORD s = GetPrivateProfileSectionW(L"dialog", lines, 64, file.c_str());
  EXPECT_EQ(std::wstring(lines, 36), std::wstring(L"Title=Hello world\0quoted=\"  spaced  \"", 36));
  EXPECT_EQ(s, 62u);
}

// UTF-16LE with its byte-order mark (as Windows writes INI files) and UTF-8 with
// or without one read alike.
TEST(Profile, FileEncodings) {
  const std::wstring text = L"[Раздел]\r\nИмя=Значение\r\n";
  std::string utf16 = "\xFF\xFE";
  // Writes each unit low byte first, to match the FF FE mark.
  for (char16_t unit : platform::utf16::Encode(text)) {
    utf16.push_back(static_cast<char>(unit & 0xFF));
    utf16.push_back(static_cast<char>(unit >> 8));
  }
  const std::string utf8 = "[\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB]\n\xD0\x98\xD0\xBC\xD1\x8F=\xD0\x97\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5\n";
  // The same name is rewritten in each round, which works because each query reads the file again.
  for (const std::string& bytes : {utf16, utf8, "\xEF\xBB\xBF" + utf8}) {
    const std::wstring file = WriteIni(L"enc.ini", bytes);
    wchar_t out[32];
    // Lower-case Cyrillic names must find the capitalised ones, so case folding has to reach
    // beyond ASCII.
    GetPrivateProfileStringW(L"раздел", L"имя", L"", out, 32, file.c_str());
    EXPECT_EQ(std::wstring(out), L"Значение");
  }
}
