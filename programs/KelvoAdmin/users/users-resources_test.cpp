// The area's texts in the console's resource module: every string the area's
// script gives in English resolves in English and in Russian, and both carry
// the same placeholders in the same order (a format with a missing or extra
// placeholder would print garbage or read past its arguments); every dialog
// template is there in both languages with the same controls; every INI layout
// of the area is there and skins only controls of its template, with a class
// the skin factory makes.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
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

// The ids of the controls the script's English template `id` holds.
std::set<int> ControlIds(UINT id) {
  std::set<int> out;
  auto templates = Templates("0409");
  for (const std::string& line : templates[id]) out.insert(std::stoi(line.substr(line.find(' ') + 1)));
  return out;
}

// The INI layout `id` of the module: section id -> its "class" value.
std::map<int, std::string> LayoutClasses(HMODULE module, UINT id, bool* found) {
  std::map<int, std::string> out;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"INI");
  *found = resource != nullptr;
  if (!resource) return out;
  const auto* text = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  std::istringstream in(std::string(text, SizeofResource(module, resource)));
  int section = -1;
  const std::regex header(R"(^\[(\d+)\]\r?$)");
  const std::regex cls(R"(^class=(\S+?)\r?$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!line.empty() && line[0] == '[') {
      section = std::regex_match(line, m, header) ? std::stoi(m[1]) : -1;
      if (section >= 0) out[section];
    } else if (section >= 0 && std::regex_match(line, m, cls)) {
      out[section] = m[1];
    }
  }
  return out;
}

TEST(UsersResources, EveryLayoutOfTheAreaSkinsItsOwnControls) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  const std::set<std::string> classes = {"hotlink",      "maskbmp",     "simpleline", "gradientstatic", "expandbutton",
                                         "hotpanelitem", "bluebutton",  "customfont", "imagebutton"};
  // Template id and how many controls its layout skins.
  const auto layouts = std::to_array<std::pair<UINT, std::size_t>>(
      {{444, 2}, {547, 5}, {440, 1}, {441, 6}, {442, 4}, {443, 0}});
  for (const auto& [id, count] : layouts) {
    bool found = false;
    const auto sections = LayoutClasses(module, id, &found);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(sections.size(), count) << id;
    const std::set<int> controls = ControlIds(id);
    for (const auto& [control, name] : sections) {
      EXPECT_TRUE(controls.count(control)) << id << ": " << control;
      EXPECT_TRUE(classes.count(name)) << id << ": " << control << " " << name;
    }
  }
}

}  // namespace
