// Every text a window program shows exists in both UI languages: for each built
// module of the programs, every string, dialog and menu present in Russian is
// present in English and the reverse, and none of them exists only as a
// neutral entry (which a run in either language would show as it is, in the
// one language it was written in). A run in one language then never meets a
// text of the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resource/blob.h"
#include "platform/resource/format.h"
#include "platform/resource/ui-language.h"

namespace {

namespace res = platform::resource;

constexpr std::uint32_t kTypeMenu = 4;
constexpr std::uint32_t kSetFont = 0x40;

struct Module {
  std::string name;
  std::string path;
};

// The built modules whose texts reach a window, as "name=path,..." from the build.
std::vector<Module> Modules() {
  std::vector<Module> modules;
  std::istringstream list(LANG_MODULES);
  for (std::string item; std::getline(list, item, ',');) {
    const auto at = item.find('=');
    modules.push_back({item.substr(0, at), item.substr(at + 1)});
  }
  return modules;
}

bool HasLetters(const std::u16string& text) {
  for (const char16_t c : text) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x400 && c <= 0x4FF)) return true;
  }
  return false;
}

// The texts of a dialog template (its caption and its controls' titles; the
// class names and the font face are no texts a user reads).
class CTemplateTexts {
 public:
  CTemplateTexts(const std::uint8_t* p, std::size_t size) : m_p(p), m_size(size) {}

  bool AnyWithLetters() {
    Skip(2 + 2 + 4 + 4);
    const std::uint32_t style = Get<std::uint32_t>();
    const std::uint16_t count = Get<std::uint16_t>();
    Skip(8);
    TextOrOrdinal();                      // menu
    TextOrOrdinal();                      // class
    bool letters = HasLetters(Text());  // caption
    if (style & kSetFont) {
      Skip(6);
      Text();
    }
    for (std::uint16_t i = 0; i < count && m_ok; ++i) {
      m_pos = (m_pos + 3) / 4 * 4;
      Skip(4 + 4 + 4 + 8 + 4);
      TextOrOrdinal();
      letters = HasLetters(TextOrOrdinal()) || letters;
      Skip(Get<std::uint16_t>());
    }
    EXPECT_TRUE(m_ok) << "a damaged dialog template";
    return letters;
  }

 private:
  template <typename T>
  T Get() {
    T v{};
    if (m_pos + sizeof(T) > m_size) {
      m_ok = false;
      return v;
    }
    std::memcpy(&v, m_p + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return v;
  }
  void Skip(std::size_t n) {
    if (m_pos + n > m_size) m_ok = false;
    m_pos += n;
  }
  std::u16string Text() {
    std::u16string s;
    while (m_ok) {
      const char16_t u = Get<char16_t>();
      if (u == 0) break;
      s += u;
    }
    return s;
  }
  std::u16string TextOrOrdinal() {
    const std::uint16_t first = Get<std::uint16_t>();
    if (first == 0xFFFF) {
      Get<std::uint16_t>();
      return {};
    }
    if (first == 0) return {};
    m_pos -= 2;
    return Text();
  }

  const std::uint8_t* m_p;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// A name kept in the blob (a zero-terminated text of 32-bit units), as ASCII.
std::string NameAt(const res::CBlobView& blob, const res::format::Entry& e, std::uint32_t offset) {
  res::format::Entry at = e;
  at.offset = offset;
  std::string name;
  for (const auto* u = reinterpret_cast<const std::uint32_t*>(blob.Data(at)); *u != 0; ++u)
    name += static_cast<char>(*u);
  return name;
}

// Whether UTF-8 bytes hold a Cyrillic letter (U+0400..U+04FF).
bool HasCyrillic(const std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if ((p[i] == 0xD0 || p[i] == 0xD1 || p[i] == 0xD2 || p[i] == 0xD3) && (p[i + 1] & 0xC0) == 0x80) return true;
  }
  return false;
}

// "dialog 131", "string 9101", "XML config_panels.xml" -> the languages it
// exists in. A string table block counts each of its non-empty strings under
// its own id. A neutral string or dialog with no letters in it (an empty
// caption, "%s", "...") is the same in every language and is left out; an XML
// or INI layout counts when it holds Russian text (the widget framework's JSON
// tables carry every language in one entry and are left out).
using Presence = std::map<std::string, std::set<std::uint32_t>>;

Presence Collect(const res::CBlobView& blob) {
  Presence presence;
  for (std::uint32_t i = 0; i < blob.Count(); ++i) {
    const res::format::Entry* e = blob.EntryAt(i);
    if (e == nullptr) continue;
    const bool neutral = e->language == 0;
    if (e->typeName != 0) {
      const std::string type = NameAt(blob, *e, e->typeName);
      if (type != "XML" && type != "INI") continue;
      const std::string name = e->nameName != 0 ? NameAt(blob, *e, e->nameName) : std::to_string(e->nameId);
      if (neutral && !HasCyrillic(blob.Data(*e), e->size)) continue;
      presence[type + " " + name].insert(e->language);
      continue;
    }
    if (e->nameName != 0) continue;
    if (e->typeId == res::format::kTypeString) {
      const auto* units = reinterpret_cast<const std::uint32_t*>(blob.Data(*e));
      const std::size_t count = e->size / sizeof(std::uint32_t);
      std::size_t at = 0;
      for (std::uint32_t k = 0; k < res::format::kStringsPerBlock && at < count; ++k) {
        const std::uint32_t length = units[at++];
        std::u16string text;
        for (std::uint32_t u = 0; u < length && at + u < count; ++u) text += static_cast<char16_t>(units[at + u]);
        at += length;
        if (length == 0 || (neutral && !HasLetters(text))) continue;
        presence["string " + std::to_string((e->nameId - 1) * res::format::kStringsPerBlock + k)].insert(e->language);
      }
    } else if (e->typeId == res::format::kTypeDialog) {
      if (neutral && !CTemplateTexts(blob.Data(*e), e->size).AnyWithLetters()) continue;
      presence["dialog " + std::to_string(e->nameId)].insert(e->language);
    } else if (e->typeId == kTypeMenu) {
      presence["menu " + std::to_string(e->nameId)].insert(e->language);
    }
  }
  return presence;
}

TEST(ResourceLanguagesTest, EveryTextExistsInRussianAndEnglish) {
  for (const Module& module : Modules()) {
    std::vector<std::uint8_t> storage;
    const auto blob = res::FileBlob(module.path, storage);
    EXPECT_TRUE(blob.has_value()) << module.name << ": no resources in " << module.path;
    if (!blob) continue;
    std::ostringstream missing;
    int count = 0;
    for (const auto& [key, languages] : Collect(*blob)) {
      const bool ru = languages.count(res::kLangRussian) != 0;
      const bool en = languages.count(res::kLangEnglish) != 0;
      if (ru && en) continue;
      ++count;
      missing << "\n  " << key << ": "
              << (ru ? "no English" : en ? "no Russian" : "neutral only");
    }
    EXPECT_EQ(count, 0) << module.name << ":" << missing.str();
  }
}

}  // namespace
