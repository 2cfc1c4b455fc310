// The area's texts in the console's resource module: every string the area's
// script gives in English resolves in English and in Russian, and both carry
// the same placeholders in the same order (a format with a missing or extra
// placeholder would print garbage or read past its arguments); every dialog
// template is there in both languages with the same controls.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace {

std::wstring StringOf(HMODULE module, UINT id, WORD language) {
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return {};
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
  for (UINT k = 0; k < id % 16; ++k) p += 1 + *p;
  return std::wstring(p + 1, p + 1 + *p);
}

// The script's English templates: id -> the control lines without their texts.
std::map<UINT, std::vector<std::string>> Templates(const std::string& language) {
  std::ifstream in(USERS_SCRIPT);
  std::map<UINT, std::vector<std::string>> out;
  std::vector<std::string>* current = nullptr;
  const std::regex header(R"(^\[dialog id=(\d+) lang=(\d+)\]$)");
  const std::regex control(R"(^control = (\S+ \d+) ".*?" (.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!line.empty() && line[0] == '[') {
      current = std::regex_match(line, m, header) && m[2] == language ? &out[std::stoul(m[1])] : nullptr;
      continue;
    }
    if (current && std::regex_match(line, m, control)) current->push_back(m[1].str() + " " + m[2].str());
  }
  return out;
}

// The ids of the script's English string blocks.
std::vector<UINT> EnglishIds() {
  std::ifstream in(USERS_SCRIPT);
  std::vector<UINT> ids;
  bool english = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      english = line == "[strings lang=0409]";
      continue;
    }
    std::smatch m;
    if (english && std::regex_match(line, m, std::regex(R"(^(\d+) = ".*$)"))) ids.push_back(std::stoul(m[1]));
  }
  return ids;
}

std::wstring Placeholders(const std::wstring& text) {
  std::wstring out;
  for (std::size_t at = text.find(L'%'); at != std::wstring::npos && at + 1 < text.size();
       at = text.find(L'%', at + 2))
    out += text.substr(at, 2);
  return out;
}

TEST(UsersResources, EveryTextInEnglishAndRussianWithTheSamePlaceholders) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  const std::vector<UINT> ids = EnglishIds();
  ASSERT_GT(ids.size(), 70u);
  for (const UINT id : ids) {
    const std::wstring en = StringOf(module, id, 0x0409), ru = StringOf(module, id, 0x0419);
    EXPECT_FALSE(en.empty()) << id;
    EXPECT_FALSE(ru.empty()) << id;
    EXPECT_NE(en, ru) << id;
    EXPECT_EQ(Placeholders(en), Placeholders(ru)) << id << ": " << ToUtf8(ru);
  }
}

TEST(UsersResources, EveryTemplateInBothLanguagesWithTheSameControls) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  const auto english = Templates("0409");
  const auto russian = Templates("0419");
  ASSERT_EQ(english.size(), 19u);
  for (const auto& [id, controls] : english) {
    ASSERT_TRUE(russian.count(id)) << id;
    EXPECT_EQ(russian.at(id), controls) << id;  // ids, classes, places and styles alike
    for (const WORD lang : {WORD{0x0409}, WORD{0x0419}}) {
      EXPECT_NE(FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(id), lang), nullptr) << id << " " << lang;
    }
  }
}

}  // namespace
