// ob-rc: the resource compiler. Reads the resource scripts of one module and
// writes a C++ source that carries their compiled blob (platform/resource/
// format.h) in the module's resource note.
//
//   ob-rc --output <file.cpp> [--depfile <file.d>] <script>...
//
// The depfile (Makefile syntax, as Ninja reads it) names the output and every
// file it was made from: the scripts and each file their sections name, so the
// build remakes the module when any of them changes.
//
// Script format (UTF-8 text, one item per line; blank lines and lines starting
// with '#' are ignored):
//
//   [strings lang=0419]           string table entries in language 0x0419
//   9101 = "text"                 id (0..65535) = quoted text
//          " continued"           a line that starts with a quote continues the text
//   [messages lang=0419]          message table entries (FormatMessage) in a language
//   0x06000002 = "text\r\n"       id (hexadecimal with 0x, or decimal) = quoted text
//   [version]                     the module's version block (one per module)
//   file-version = 1.2.3.4
//   product-version = 1.2.3.4
//   file-type = dll               app (default) or dll
//   [version-strings table=080904b0]
//   FileDescription = "text"
//   [dialog id=2509 lang=0419]    a dialog template (written in the extended
//   style = WS_POPUP | DS_MODALFRAME     binary form the dialog manager reads)
//   exstyle = WS_EX_CONTROLPARENT        style names or numbers joined with |
//   rect = 0 0 200 120                   x y width height, in dialog units
//   caption = "text"
//   font = 8 "MS Shell Dlg"              point size and face
//   control = Button 1 "OK" 90 100 50 14 WS_TABSTOP | BS_DEFPUSHBUTTON
//                                        class id "text" x y cx cy style [, exstyle]
//                                        (WS_CHILD | WS_VISIBLE are implied)
//
//   [bitmap id=101 lang=0419]    a bitmap from a BMP file (its 14-byte file
//   path = "logo.bmp"                    header dropped, as bitmap resources are)
//   [file type=XML name=SKIN]     a file of its own type, stored as it is; type
//   path = "skin.xml"                    and resource are each a number (type=,
//                                        id=) or a name (type=, name=)
//
//   [icon id=5014 lang=0419]     an icon from an .ico file: each of its images
//   path = "tray.ico"                    becomes an icon resource (numbered from 1
//                                        in the module) and the group lists them
//   [menu id=138 lang=0419]      a menu template; a popup's items follow it up
//   popup = "&File"                      to its "end"; flags: GRAYED INACTIVE
//   item = 5001 "&Open" CHECKED          CHECKED MENUBREAK MENUBARBREAK HELP
//   separator
//   end
//   [accelerators id=128]        an accelerator table: a virtual key (VK_ name
//   key = VK_F5 1001 CONTROL             or number) or a quoted character, the
//   key = "A" 1002 VIRTKEY SHIFT         command id, flags VIRTKEY NOINVERT
//                                        SHIFT CONTROL ALT
//
// Names are letters, digits, '_', '.' and '-', not starting with a digit, and
// are stored in upper case; paths are relative to the script.
//
// Quoted texts take the escapes \\ \" \n \r \t \uXXXX and \UXXXXXXXX.
// Any error names the script and line and leaves the output untouched.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/resource/format.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/template-writer.h"

namespace fmt = platform::resource::format;

namespace {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct StringItem {
  std::u32string text;
  std::string where;
};

struct VersionTable {
  std::u32string key;
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
};

struct DialogControl {
  std::u32string cls;
  std::u32string text;
  std::uint32_t id;
  short x, y, cx, cy;
  std::uint32_t style, exStyle;
};

struct DialogDef {
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  std::string where;
  std::uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  std::uint32_t exStyle = 0;
  short rect[4] = {0, 0, 100, 50};
  std::u32string caption;
  std::uint16_t pointSize = 0;
  std::u32string face;
  std::vector<DialogControl> controls;
};

// A resource taken from a file: a number or a name for its type and itself.
struct FileDef {
  std::uint32_t typeId = 0;
  std::u32string typeName;
  std::uint32_t id = 0;
  std::u32string name;
  std::uint32_t language = 0;
  std::string where;
  std::filesystem::path base;
  std::filesystem::path path;
  bool bitmap = false;
  bool icon = false;
};

// One entry of a menu template, in the order written; popups nest.
struct MenuItem {
  bool popup = false;
  bool separator = false;
  std::uint16_t flags = 0;
  std::uint16_t id = 0;
  std::u32string text;
  std::vector<MenuItem> items;
};

struct MenuDef {
  std::uint32_t id = 0;
  std::u32string name;
  std::uint32_t language = 0;
  std::string where;
  std::vector<MenuItem> items;
  std::vector<MenuItem*> open;  // the popups being filled, innermost last
};

struct AccelDef {
  std::uint32_t id = 0;
  std::u32string name;
  std::uint32_t language = 0;
  std::string where;
  struct Entry {
    std::uint16_t flags, key, id;
  };
  std::vector<Entry> entries;
};

struct Module {
  std::vector<MenuDef> menus;
  std::vector<AccelDef> accelerators;
  std::vector<DialogDef> dialogs;
  std::vector<FileDef> files;
  // (language, id) -> text
  std::map<std::pair<std::uint32_t, std::uint32_t>, StringItem> strings;
  // (language, id) -> message text
  std::map<std::pair<std::uint32_t, std::uint32_t>, StringItem> messages;
  bool hasVersion = false;
  std::string versionWhere;
  std::uint32_t fixed[fmt::kFixedInfoWords] = {};
  std::vector<VersionTable> tables;
};

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Decodes UTF-8; rejects malformed sequences.
void AppendUtf8(std::u32string& out, const std::string& in) {
  if (platform::AppendDecodedUtf8(in, platform::InvalidUtf8::kStop, out) != std::string_view::npos) {
    throw ScriptError("invalid UTF-8 text");
  }
}

std::uint32_t ParseHexDigits(const std::string& s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) throw ScriptError("short \\u escape");
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) throw ScriptError("bad hex digit in escape");
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// One or more quoted texts, side by side; returns the decoded text.
std::u32string ParseQuoted(const std::string& s) {
  std::u32string out;
  std::size_t i = 0;
  bool any = false;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) break;
    if (s[i] != '"') throw ScriptError("expected a quoted text");
    any = true;
    ++i;
    std::string plain;
    bool closed = false;
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        plain.push_back(c);
        continue;
      }
      AppendUtf8(out, plain);
      plain.clear();
      if (i == s.size()) throw ScriptError("escape at end of line");
      const char e = s[i++];
      switch (e) {
        case '\\': out.push_back(U'\\'); break;
        case '"': out.push_back(U'"'); break;
        case 'n': out.push_back(U'\n'); break;
        case 'r': out.push_back(U'\r'); break;
        case 't': out.push_back(U'\t'); break;
        case 'u': out.push_back(ParseHexDigits(s, i, 4)); i += 4; break;
        case 'U': {
          const auto v = ParseHexDigits(s, i, 8);
          if (v > 0x10FFFF) throw ScriptError("escape beyond U+10FFFF");
          out.push_back(v);
          i += 8;
          break;
        }
        default: throw ScriptError(std::string("unknown escape \\") + e);
      }
    }
    if (!closed) throw ScriptError("unterminated text");
    AppendUtf8(out, plain);
  }
  if (!any) throw ScriptError("expected a quoted text");
  return out;
}

std::uint32_t ParseNumber(const std::string& s, std::uint32_t max, const char* what) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 10)
    throw ScriptError(std::string("bad ") + what + " \"" + s + "\"");
  const auto v = std::stoull(s);
  if (v > max) throw ScriptError(std::string(what) + " out of range: " + s);
  return static_cast<std::uint32_t>(v);
}

void ParseVersionNumber(const std::string& s, std::uint32_t& ms, std::uint32_t& ls) {
  std::vector<std::uint32_t> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(ParseNumber(Trim(part), 0xFFFF, "version number"));
  if (parts.size() != 4) throw ScriptError("a version is four numbers a.b.c.d");
  ms = (parts[0] << 16) | parts[1];
  ls = (parts[2] << 16) | parts[3];
}

std::map<std::string, std::string> ParseAttributes(std::istringstream& in) {
  std::map<std::string, std::string> attrs;
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) throw ScriptError("bad section attribute \"" + word + "\"");
    attrs[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return attrs;
}

// Style names and numbers joined with '|'.
std::uint32_t ParseStyle(const std::string& s) {
  static const std::map<std::string, std::uint32_t> names = {
#define X(n) {#n, static_cast<std::uint32_t>(n)},
#include "platform/ui/dialog/style_names.inc"
#undef X
  };
  std::uint32_t v = 0;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, '|')) {
    part = Trim(part);
    if (part.empty()) throw ScriptError("empty style in \"" + s + "\"");
    if (part.rfind("0x", 0) == 0 || part.rfind("0X", 0) == 0) {
      if (part.size() > 10 || part.size() < 3) throw ScriptError("bad style number " + part);
      v |= ParseHexDigits(part, 2, part.size() - 2);
    } else if (part[0] >= '0' && part[0] <= '9') {
      v |= ParseNumber(part, 0xFFFFFFFF, "style number");
    } else {
      auto it = names.find(part);
      if (it == names.end()) throw ScriptError("unknown style " + part);
      v |= it->second;
    }
  }
  return v;
}

// Splits a line into words, a quoted text being one word (kept with its quotes).
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) break;
    std::size_t j = i;
    if (s[i] == '"') {
      ++j;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) throw ScriptError("unterminated text");
      ++j;
    } else {
      while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

short ParseCoordinate(const std::string& s) {
  if (s.empty()) throw ScriptError("missing coordinate");
  const bool negative = s[0] == '-';
  const auto v = ParseNumber(negative ? s.substr(1) : s, 0x7FFF, "coordinate");
  return static_cast<short>(negative ? -static_cast<int>(v) : static_cast<int>(v));
}

enum class Section { None, Strings, Messages, Version, VersionStrings, Dialog, File, Menu, Accelerators };

inline constexpr std::uint32_t kTypeBitmap = 2;
inline constexpr std::uint32_t kTypeIcon = 3;
inline constexpr std::uint32_t kTypeMenu = 4;
inline constexpr std::uint32_t kTypeAccelerator = 9;
inline constexpr std::uint32_t kTypeGroupIcon = 14;

std::uint16_t MenuFlags(const std::vector<std::string>& words, std::size_t from) {
  static const std::map<std::string, std::uint16_t> names = {
      {"GRAYED", 0x0001}, {"INACTIVE", 0x0002}, {"CHECKED", 0x0008},
      {"MENUBARBREAK", 0x0020}, {"MENUBREAK", 0x0040}, {"HELP", 0x4000}};
  std::uint16_t v = 0;
  for (std::size_t i = from; i < words.size(); ++i) {
    auto it = names.find(words[i]);
    if (it == names.end()) throw ScriptError("unknown menu flag " + words[i]);
    v |= it->second;
  }
  return v;
}

// A resource's number (id=) or name (name=), exactly one of them.
void TakeIdOrName(std::optional<std::string> id, std::optional<std::string> name, const std::string& kind,
                  std::uint32_t& number, std::u32string& text);

// A resource or type name: stored upper-case; a number where ids are allowed.
std::u32string ParseName(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9') || s.size() > 64) throw ScriptError("bad name \"" + s + "\"");
  std::u32string out;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) throw ScriptError("bad name \"" + s + "\"");
    out.push_back(static_cast<char32_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
}

std::uint32_t ParseMessageId(const std::string& s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 10) throw ScriptError("message id out of range: " + s);
    return ParseHexDigits(s, 2, s.size() - 2);
  }
  return ParseNumber(s, 0xFFFFFFFFu, "message id");
}

void TakeIdOrName(std::optional<std::string> id, std::optional<std::string> name, const std::string& kind,
                  std::uint32_t& number, std::u32string& text) {
  if (id.has_value() == name.has_value()) throw ScriptError("[" + kind + "] needs id=<number> or name=<name>");
  if (id) {
    number = ParseNumber(*id, 0xFFFF, "id");
    if (number == 0) throw ScriptError("id 0");
  } else {
    text = ParseName(*name);
  }
}

void ParseScript(const std::string& path, Module& module) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError(path + ": cannot open the script");
  Section section = Section::None;
  std::uint32_t language = 0;
  VersionTable* table = nullptr;
  std::u32string* continued = nullptr;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    try {
      std::string text = Trim(line);
      if (number == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text = Trim(text.substr(3));
      if (text.empty() || text[0] == '#') continue;
      if (text[0] == '"') {
        if (continued == nullptr) throw ScriptError("continued text without an entry");
        *continued += ParseQuoted(text);
        continue;
      }
      continued = nullptr;
      if (text[0] == '[') {
        if (text.back() != ']') throw ScriptError("section header without ']'");
        std::istringstream header(text.substr(1, text.size() - 2));
        std::string kind;
        header >> kind;
        auto attrs = ParseAttributes(header);
        auto take = [&](const char* name) -> std::optional<std::string> {
          auto it = attrs.find(name);
          if (it == attrs.end()) return std::nullopt;
          std::string v = it->second;
          attrs.erase(it);
          return v;
        };
        if (kind == "strings") {
          auto lang = take("lang");
          if (!lang || lang->size() != 4) throw ScriptError("[strings] needs lang=<4 hex digits>");
          language = ParseHexDigits(*lang, 0, 4);
          section = Section::Strings;
        } else if (kind == "messages") {
          auto lang = take("lang");
          if (!lang || lang->size() != 4) throw ScriptError("[messages] needs lang=<4 hex digits>");
          language = ParseHexDigits(*lang, 0, 4);
          section = Section::Messages;
        } else if (kind == "version") {
          if (module.hasVersion) throw ScriptError("second version block (first at " + module.versionWhere + ")");
          module.hasVersion = true;
          module.versionWhere = where;
          module.fixed[0] = 0xFEEF04BD;
          module.fixed[1] = 0x00010000;
          module.fixed[6] = 0x3F;    // flags mask
          module.fixed[8] = 0x40004; // 32-bit Windows NT
          module.fixed[9] = 1;       // application
          section = Section::Version;
        } else if (kind == "version-strings") {
          if (!module.hasVersion) throw ScriptError("[version-strings] before [version]");
          auto key = take("table");
          if (!key || key->size() != 8) throw ScriptError("[version-strings] needs table=<8 hex digits>");
          ParseHexDigits(*key, 0, 8);
          std::u32string k;
          AppendUtf8(k, *key);
          for (auto& t : module.tables)
            if (t.key == k) throw ScriptError("version string table " + *key + " given twice");
          module.tables.push_back({k, {}});
          table = &module.tables.back();
          section = Section::VersionStrings;
        } else if (kind == "dialog") {
          auto id = take("id");
          if (!id) throw ScriptError("[dialog] needs id=<number>");
          DialogDef d;
          d.id = ParseNumber(*id, 0xFFFF, "dialog id");
          if (d.id == 0) throw ScriptError("dialog id 0");
          if (auto lang = take("lang")) {
            if (lang->size() != 4) throw ScriptError("lang is 4 hex digits");
            d.language = ParseHexDigits(*lang, 0, 4);
          }
          for (const auto& other : module.dialogs)
            if (other.id == d.id && other.language == d.language)
              throw ScriptError("dialog " + *id + " given twice (first at " + other.where + ")");
          d.where = where;
          module.dialogs.push_back(std::move(d));
          section = Section::Dialog;
        } else if (kind == "menu" || kind == "accelerators") {
          std::uint32_t id = 0;
          std::u32string name;
          TakeIdOrName(take("id"), take("name"), kind, id, name);
          std::uint32_t lang = 0;
          if (auto l = take("lang")) {
            if (l->size() != 4) throw ScriptError("lang is 4 hex digits");
            lang = ParseHexDigits(*l, 0, 4);
          }
          if (kind == "menu") {
            for (const auto& other : module.menus)
              if (other.id == id && other.name == name && other.language == lang)
                throw ScriptError("menu given twice (first at " + other.where + ")");
            MenuDef m;
            m.id = id;
            m.name = name;
            m.language = lang;
            m.where = where;
            module.menus.push_back(std::move(m));
            section = Section::Menu;
          } else {
            for (const auto& other : module.accelerators)
              if (other.id == id && other.name == name && other.language == lang)
                throw ScriptError("accelerator table given twice (first at " + other.where + ")");
            module.accelerators.push_back(AccelDef{id, name, lang, where, {}});
            section = Section::Accelerators;
          }
        } else if (kind == "bitmap" || kind == "file" || kind == "icon") {
          FileDef f;
          f.bitmap = kind == "bitmap";
          f.icon = kind == "icon";
          if (f.bitmap) {
            f.typeId = kTypeBitmap;
          } else if (f.icon) {
            f.typeId = kTypeGroupIcon;
          } else {
            auto type = take("type");
            if (!type) throw ScriptError("[file] needs type=<number or name>");
            if ((*type)[0] >= '0' && (*type)[0] <= '9') {
              f.typeId = ParseNumber(*type, 0xFFFF, "type");
              if (f.typeId == 0) throw ScriptError("type 0");
            } else {
              f.typeName = ParseName(*type);
            }
          }
          auto id = take("id");
          auto name = take("name");
          if (id.has_value() == name.has_value()) throw ScriptError("[" + kind + "] needs id=<number> or name=<name>");
          if (id) {
            f.id = ParseNumber(*id, 0xFFFF, "id");
            if (f.id == 0) throw ScriptError("id 0");
          } else {
            f.name = ParseName(*name);
          }
          if (auto lang = take("lang")) {
            if (lang->size() != 4) throw ScriptError("lang is 4 hex digits");
            f.language = ParseHexDigits(*lang, 0, 4);
          }
          for (const auto& other : module.files)
            if (other.typeId == f.typeId && other.typeName == f.typeName && other.id == f.id && other.name == f.name &&
                other.language == f.language)
              throw ScriptError("resource given twice (first at " + other.where + ")");
          f.where = where;
          f.base = std::filesystem::path(path).parent_path();
          module.files.push_back(std::move(f));
          section = Section::File;
        } else {
          throw ScriptError("unknown section [" + kind + "]");
        }
        if (!attrs.empty()) throw ScriptError("unknown attribute \"" + attrs.begin()->first + "\"");
        continue;
      }
      if (section == Section::Menu && (text == "separator" || text == "end")) {
        MenuDef& m = module.menus.back();
        if (text == "end") {
          if (m.open.empty()) throw ScriptError("end without a popup");
          if (m.open.back()->items.empty()) throw ScriptError("empty popup");
          m.open.pop_back();
        } else {
          MenuItem item;
          item.separator = true;
          (m.open.empty() ? m.items : m.open.back()->items).push_back(std::move(item));
        }
        continue;
      }
      const auto eq = text.find('=');
      if (eq == std::string::npos) throw ScriptError("expected <key> = <value>");
      const std::string key = Trim(text.substr(0, eq));
      const std::string value = Trim(text.substr(eq + 1));
      switch (section) {
        case Section::None: throw ScriptError("entry outside a section");
        case Section::Strings: {
          const auto id = ParseNumber(key, 0xFFFF, "string id");
          auto [it, inserted] = module.strings.try_emplace({language, id}, StringItem{ParseQuoted(value), where});
          if (!inserted) throw ScriptError("string " + key + " given twice (first at " + it->second.where + ")");
          continued = &it->second.text;
          break;
        }
        case Section::Messages: {
          const auto id = ParseMessageId(key);
          auto [it, inserted] = module.messages.try_emplace({language, id}, StringItem{ParseQuoted(value), where});
          if (!inserted) throw ScriptError("message " + key + " given twice (first at " + it->second.where + ")");
          continued = &it->second.text;
          break;
        }
        case Section::Version:
          if (key == "file-version") {
            ParseVersionNumber(value, module.fixed[2], module.fixed[3]);
          } else if (key == "product-version") {
            ParseVersionNumber(value, module.fixed[4], module.fixed[5]);
          } else if (key == "file-type") {
            if (value != "app" && value != "dll") throw ScriptError("file-type is app or dll");
            module.fixed[9] = value == "app" ? 1 : 2;
          } else {
            throw ScriptError("unknown version key \"" + key + "\"");
          }
          break;
        case Section::Dialog: {
          DialogDef& d = module.dialogs.back();
          if (key == "style") {
            d.style = ParseStyle(value);
          } else if (key == "exstyle") {
            d.exStyle = ParseStyle(value);
          } else if (key == "rect") {
            const auto w = Words(value);
            if (w.size() != 4) throw ScriptError("rect is x y width height");
            for (int i = 0; i < 4; ++i) d.rect[i] = ParseCoordinate(w[static_cast<std::size_t>(i)]);
          } else if (key == "caption") {
            d.caption = ParseQuoted(value);
          } else if (key == "font") {
            const auto w = Words(value);
            if (w.size() != 2) throw ScriptError("font is <points> \"face\"");
            d.pointSize = static_cast<std::uint16_t>(ParseNumber(w[0], 0xFF, "point size"));
            d.face = ParseQuoted(w[1]);
          } else if (key == "control") {
            const auto w = Words(value);
            if (w.size() < 8) throw ScriptError("control is class id \"text\" x y cx cy style [, exstyle]");
            std::string styles;
            for (std::size_t i = 7; i < w.size(); ++i) styles += w[i] + " ";
            const auto comma = styles.find(',');
            DialogControl c;
            AppendUtf8(c.cls, w[0][0] == '"' ? std::string() : w[0]);
            if (w[0][0] == '"') c.cls = ParseQuoted(w[0]);
            c.id = w[1] == "-1" ? 0xFFFF : ParseNumber(w[1], 0xFFFF, "control id");
            c.text = ParseQuoted(w[2]);
            c.x = ParseCoordinate(w[3]);
            c.y = ParseCoordinate(w[4]);
            c.cx = ParseCoordinate(w[5]);
            c.cy = ParseCoordinate(w[6]);
            c.style = ParseStyle(styles.substr(0, comma)) | WS_CHILD | WS_VISIBLE;
            c.exStyle = comma == std::string::npos ? 0 : ParseStyle(styles.substr(comma + 1));
            d.controls.push_back(std::move(c));
          } else {
            throw ScriptError("unknown dialog key \"" + key + "\"");
          }
          break;
        }
        case Section::Menu: {
          MenuDef& m = module.menus.back();
          const auto w = Words(value);
          MenuItem item;
          if (key == "popup") {
            if (w.empty()) throw ScriptError("popup is \"text\" [flags]");
            item.popup = true;
            item.text = ParseQuoted(w[0]);
            item.flags = MenuFlags(w, 1);
          } else if (key == "item") {
            if (w.size() < 2) throw ScriptError("item is id \"text\" [flags]");
            item.id = static_cast<std::uint16_t>(ParseNumber(w[0], 0xFFFF, "menu id"));
            item.text = ParseQuoted(w[1]);
            item.flags = MenuFlags(w, 2);
          } else {
            throw ScriptError("unknown menu key \"" + key + "\"");
          }
          if (m.open.size() >= 16) throw ScriptError("popups nested too deep");
          auto& level = m.open.empty() ? m.items : m.open.back()->items;
          level.push_back(std::move(item));
          if (level.back().popup) m.open.push_back(&level.back());
          break;
        }
        case Section::Accelerators: {
          AccelDef& a = module.accelerators.back();
          if (key != "key") throw ScriptError("unknown accelerator key \"" + key + "\"");
          const auto w = Words(value);
          if (w.size() < 2) throw ScriptError("key is <key> <id> [flags]");
          static const std::map<std::string, std::uint16_t> flagNames = {
              {"VIRTKEY", 0x01}, {"NOINVERT", 0x02}, {"SHIFT", 0x04}, {"CONTROL", 0x08}, {"ALT", 0x10}};
          static const std::map<std::string, std::uint16_t> keys = {
              {"VK_BACK", 0x08},   {"VK_TAB", 0x09},    {"VK_RETURN", 0x0D}, {"VK_ESCAPE", 0x1B}, {"VK_SPACE", 0x20},
              {"VK_PRIOR", 0x21},  {"VK_NEXT", 0x22},   {"VK_END", 0x23},    {"VK_HOME", 0x24},   {"VK_LEFT", 0x25},
              {"VK_UP", 0x26},     {"VK_RIGHT", 0x27},  {"VK_DOWN", 0x28},   {"VK_INSERT", 0x2D}, {"VK_DELETE", 0x2E},
              {"VK_F1", 0x70},     {"VK_F2", 0x71},     {"VK_F3", 0x72},     {"VK_F4", 0x73},     {"VK_F5", 0x74},
              {"VK_F6", 0x75},     {"VK_F7", 0x76},     {"VK_F8", 0x77},     {"VK_F9", 0x78},     {"VK_F10", 0x79},
              {"VK_F11", 0x7A},    {"VK_F12", 0x7B}};
          std::uint16_t flags = 0;
          for (std::size_t i = 2; i < w.size(); ++i) {
            auto it = flagNames.find(w[i]);
            if (it == flagNames.end()) throw ScriptError("unknown accelerator flag " + w[i]);
            flags |= it->second;
          }
          std::uint16_t code = 0;
          if (w[0][0] == '"') {
            const auto c = ParseQuoted(w[0]);
            if (c.size() != 1 || c[0] > 0xFFFF) throw ScriptError("a key character is one character");
            code = static_cast<std::uint16_t>(c[0]);
          } else if (auto it = keys.find(w[0]); it != keys.end()) {
            code = it->second;
            flags |= 0x01;
          } else {
            code = static_cast<std::uint16_t>(ParseNumber(w[0], 0xFF, "virtual key"));
            flags |= 0x01;
          }
          if (w[0][0] == '"' && (flags & 0x01) && code >= 'a' && code <= 'z')
            throw ScriptError("a virtual key letter is upper case");
          a.entries.push_back({flags, code, static_cast<std::uint16_t>(ParseNumber(w[1], 0xFFFF, "command id"))});
          break;
        }
        case Section::File: {
          FileDef& f = module.files.back();
          if (key != "path") throw ScriptError("unknown key \"" + key + "\"");
          // Paths are kept as UTF-8 bytes; a lone surrogate that an escape names
          // keeps its own form.
          const std::u32string text = ParseQuoted(value);
          if (text.find(U'\0') != std::u32string::npos) throw ScriptError("bad path");
          std::string utf8;
          platform::AppendUtf8(text, platform::LoneSurrogate::kKeep, utf8);
          f.path = f.base / utf8;
          break;
        }
        case Section::VersionStrings: {
          if (key.empty() || key.find_first_of(" \t\"") != std::string::npos) throw ScriptError("bad value name");
          std::u32string name;
          AppendUtf8(name, key);
          for (auto& p : table->pairs)
            if (p.first == name) throw ScriptError("version value " + key + " given twice");
          table->pairs.emplace_back(name, ParseQuoted(value));
          continued = &table->pairs.back().second;
          break;
        }
      }
    } catch (const ScriptError& e) {
      throw ScriptError(where + ": " + e.what());
    } catch (const std::out_of_range&) {
      throw ScriptError(where + ": number out of range");
    }
  }
  for (auto& m : module.menus) {
    if (!m.open.empty()) throw ScriptError(m.where + ": a popup without its end");
    if (m.items.empty()) throw ScriptError(m.where + ": an empty menu");
  }
}

class CBlobWriter {
 public:
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Text(const std::u32string& t) {
    U32(static_cast<std::uint32_t>(t.size() + 1));
    for (char32_t c : t) U32(c);
    U32(0);
  }
  std::vector<std::uint8_t> bytes;
};

struct Resource {
  std::uint32_t type, name, language;
  std::vector<std::uint8_t> data;
  std::u32string typeName = {};
  std::u32string nameName = {};
};

// The bytes of a file resource; a bitmap is checked and loses its file header.
std::vector<std::uint8_t> ReadFileResource(const FileDef& f) {
  if (f.path.empty()) throw ScriptError(f.where + ": no path given");
  std::ifstream in(f.path, std::ios::binary);
  if (!in) throw ScriptError(f.where + ": cannot read " + f.path.string());
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() > (64u << 20)) throw ScriptError(f.where + ": " + f.path.string() + " is larger than 64 MiB");
  if (f.bitmap) {
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M')
      throw ScriptError(f.where + ": " + f.path.string() + " is not a BMP file");
    bytes.erase(bytes.begin(), bytes.begin() + 14);
  }
  return bytes;
}

std::vector<std::uint8_t> BuildBlob(const Module& module) {
  std::vector<Resource> resources;
  // String blocks of 16, per language.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<const std::u32string*>> blocks;
  for (const auto& [key, item] : module.strings) {
    auto& block = blocks[{key.first, key.second / fmt::kStringsPerBlock + 1}];
    block.resize(fmt::kStringsPerBlock, nullptr);
    block[key.second % fmt::kStringsPerBlock] = &item.text;
  }
  for (const auto& [key, block] : blocks) {
    CBlobWriter w;
    for (const auto* s : block) {
      w.U32(s ? static_cast<std::uint32_t>(s->size()) : 0);
      if (s)
        for (char32_t c : *s) w.U32(c);
    }
    resources.push_back({fmt::kTypeString, key.second, key.first, std::move(w.bytes)});
  }
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, const std::u32string*>>> tables;
  for (const auto& [key, item] : module.messages) tables[key.first].emplace_back(key.second, &item.text);
  for (const auto& [language, messages] : tables) {
    CBlobWriter w;
    w.U32(static_cast<std::uint32_t>(messages.size()));
    for (const auto& [id, text] : messages) {
      w.U32(id);
      w.U32(static_cast<std::uint32_t>(text->size()));
      for (char32_t c : *text) w.U32(c);
    }
    resources.push_back({fmt::kTypeMessageTable, 1, language, std::move(w.bytes)});
  }
  if (module.hasVersion) {
    CBlobWriter w;
    w.U32(fmt::kVersionMagic);
    w.U32(0);  // length, patched below
    for (auto v : module.fixed) w.U32(v);
    w.U32(static_cast<std::uint32_t>(module.tables.size()));
    for (const auto& t : module.tables) {
      w.Text(t.key);
      w.U32(static_cast<std::uint32_t>(t.pairs.size()));
      for (const auto& [name, value] : t.pairs) {
        w.Text(name);
        w.Text(value);
      }
    }
    const auto length = static_cast<std::uint32_t>(w.bytes.size());
    for (int i = 0; i < 4; ++i) w.bytes[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    resources.push_back({fmt::kTypeVersion, 1, 0, std::move(w.bytes)});
  }
  for (const auto& d : module.dialogs) {
    platform::ui::CDialogTemplateWriter t(d.style, d.exStyle, d.rect[0], d.rect[1], d.rect[2], d.rect[3], d.caption,
                                          d.pointSize, d.face);
    for (const auto& c : d.controls) t.Add(c.cls, c.text, c.id, c.style, c.x, c.y, c.cx, c.cy, c.exStyle);
    std::vector<std::uint8_t> bytes = t.Bytes();
    while (bytes.size() % 4) bytes.push_back(0);
    resources.push_back({fmt::kTypeDialog, d.id, d.language, std::move(bytes)});
  }
  std::uint32_t nextIcon = 1;  // icon images are numbered through the module
  for (const auto& f : module.files) {
    if (!f.icon) {
      resources.push_back({f.typeId, f.id, f.language, ReadFileResource(f), f.typeName, f.name});
      continue;
    }
    // An .ico file: a 6-byte directory, 16-byte entries, then the images. Each
    // image becomes an icon resource; the group keeps the entries with the
    // images' numbers in place of their offsets.
    const std::vector<std::uint8_t> ico = ReadFileResource(f);
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(ico[at] | ico[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0 || ico.size() < 6 + 16 * u16(4))
      throw ScriptError(f.where + ": " + f.path.string() + " is not an icon file");
    const std::uint32_t count = u16(4);
    std::vector<std::uint8_t> group = {0, 0, 1, 0, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t e = 6 + 16 * k;
      const std::uint32_t size = u32(e + 8), offset = u32(e + 12);
      if (size < 40 || offset > ico.size() || size > ico.size() - offset)
        throw ScriptError(f.where + ": " + f.path.string() + ": image " + std::to_string(k) + " lies outside the file");
      if (nextIcon > 0xFFFF) throw ScriptError(f.where + ": too many icon images");
      const std::uint32_t number = nextIcon++;
      resources.push_back({kTypeIcon, number, f.language,
                           std::vector<std::uint8_t>(ico.begin() + offset, ico.begin() + offset + size)});
      group.insert(group.end(), ico.begin() + static_cast<std::ptrdiff_t>(e), ico.begin() + static_cast<std::ptrdiff_t>(e) + 12);
      group.push_back(static_cast<std::uint8_t>(number));
      group.push_back(static_cast<std::uint8_t>(number >> 8));
    }
    resources.push_back({kTypeGroupIcon, f.id, f.language, std::move(group), {}, f.name});
  }
  // Menus: the standard template, UTF-16 texts, MF_END on the last item of a level.
  for (const auto& m : module.menus) {
    std::vector<std::uint8_t> bytes = {0, 0, 0, 0};
    auto word = [&](std::uint32_t v) {
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto text = [&](const std::u32string& t) {
      for (char32_t c : t) {
        if (c > 0xFFFF) {
          word(0xD800 + ((c - 0x10000) >> 10));
          word(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          word(c);
        }
      }
      word(0);
    };
    std::function<void(const std::vector<MenuItem>&)> level = [&](const std::vector<MenuItem>& items) {
      for (std::size_t k = 0; k < items.size(); ++k) {
        const MenuItem& it = items[k];
        const std::uint32_t last = k + 1 == items.size() ? 0x80 : 0;
        if (it.popup) {
          word(it.flags | 0x10 | last);
          text(it.text);
          level(it.items);
        } else {
          word(it.flags | last);
          word(it.separator ? 0 : it.id);
          text(it.separator ? std::u32string() : it.text);
        }
      }
    };
    level(m.items);
    while (bytes.size() % 4) bytes.push_back(0);
    resources.push_back({kTypeMenu, m.id, m.language, std::move(bytes), {}, m.name});
  }
  // Accelerator tables: 8 bytes an entry, 0x80 in the flags of the last.
  for (const auto& a : module.accelerators) {
    if (a.entries.empty()) throw ScriptError(a.where + ": an empty accelerator table");
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < a.entries.size(); ++k) {
      const auto& e = a.entries[k];
      const std::uint32_t words[4] = {static_cast<std::uint32_t>(e.flags | (k + 1 == a.entries.size() ? 0x80 : 0)), e.key,
                                      e.id, 0};
      for (auto v : words) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    }
    resources.push_back({kTypeAccelerator, a.id, a.language, std::move(bytes), {}, a.name});
  }
  CBlobWriter out;
  out.U32(fmt::kMagic);
  out.U32(fmt::kVersion);
  out.U32(static_cast<std::uint32_t>(resources.size()));
  out.U32(0);
  auto padded = [](std::size_t n) { return static_cast<std::uint32_t>((n + 3) / 4 * 4); };
  std::uint32_t offset = static_cast<std::uint32_t>(sizeof(fmt::Header) + resources.size() * sizeof(fmt::Entry));
  // Names follow the entries as zero-terminated texts, then the data, each
  // part on a 4-byte boundary.
  CBlobWriter names;
  auto nameAt = [&](const std::u32string& n) -> std::uint32_t {
    if (n.empty()) return 0;
    const auto at = offset + static_cast<std::uint32_t>(names.bytes.size());
    for (char32_t c : n) names.U32(c);
    names.U32(0);
    return at;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nameOffsets;
  for (const auto& r : resources) {
    const auto t = nameAt(r.typeName);
    nameOffsets.emplace_back(t, nameAt(r.nameName));
  }
  offset += static_cast<std::uint32_t>(names.bytes.size());
  for (std::size_t k = 0; k < resources.size(); ++k) {
    const auto& r = resources[k];
    out.U32(r.typeName.empty() ? r.type : 0);
    out.U32(nameOffsets[k].first);
    out.U32(r.nameName.empty() ? r.name : 0);
    out.U32(nameOffsets[k].second);
    out.U32(r.language);
    out.U32(offset);
    out.U32(static_cast<std::uint32_t>(r.data.size()));
    offset += padded(r.data.size());
  }
  out.bytes.insert(out.bytes.end(), names.bytes.begin(), names.bytes.end());
  for (const auto& r : resources) {
    out.bytes.insert(out.bytes.end(), r.data.begin(), r.data.end());
    out.bytes.resize(out.bytes.size() + (padded(r.data.size()) - r.data.size()), 0);
  }
  return out.bytes;
}

std::string EmitSource(const std::vector<std::uint8_t>& blob, const std::vector<std::string>& scripts) {
  std::ostringstream s;
  s << "// Generated by ob-rc from:\n";
  for (const auto& p : scripts) s << "//   " << p << "\n";
  s << "// Do not edit.\n";
  s << "asm(\".pushsection .note.kelvo.resources,\\\"a\\\",@note\\n\"\n";
  s << "    \".balign 4\\n\"\n";
  s << "    \".long " << sizeof(fmt::kNoteOwner) << "\\n\"\n";
  s << "    \".long " << blob.size() << "\\n\"\n";
  s << "    \".long " << fmt::kNoteType << "\\n\"\n";
  s << "    \".asciz \\\"" << fmt::kNoteOwner << "\\\"\\n\"\n";
  s << "    \".balign 4\\n\"\n";
  for (std::size_t i = 0; i < blob.size(); i += 32) {
    s << "    \".byte ";
    for (std::size_t j = i; j < blob.size() && j < i + 32; ++j) s << (j == i ? "" : ",") << static_cast<unsigned>(blob[j]);
    s << "\\n\"\n";
  }
  s << "    \".balign 4\\n\"\n";
  s << "    \".popsection\\n\");\n";
  return s.str();
}

// A path as a Makefile rule writes it: spaces, '#' and '$' escaped.
std::string DepPath(const std::filesystem::path& p) {
  std::string out;
  for (char c : std::filesystem::absolute(p).lexically_normal().string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void WriteDepfile(const std::string& depfile, const std::string& output, const std::vector<std::string>& scripts,
                  const Module& module) {
  std::ostringstream s;
  s << DepPath(output) << ":";
  for (const auto& script : scripts) s << " \\\n  " << DepPath(script);
  for (const FileDef& f : module.files)
    if (!f.path.empty()) s << " \\\n  " << DepPath(f.path);
  s << "\n";
  const std::string temp = depfile + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << s.str();
    if (!out.flush()) throw ScriptError(depfile + ": cannot write");
  }
  std::filesystem::rename(temp, depfile);
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string depfile;
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else {
      scripts.push_back(arg);
    }
  }
  if (output.empty()) {
    std::cerr << "usage: ob-rc --output <file.cpp> [--depfile <file.d>] <script>...\n";
    return 2;
  }
  try {
    Module module;
    for (const auto& script : scripts) ParseScript(script, module);
    const std::string source = EmitSource(BuildBlob(module), scripts);
    const std::string temp = output + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw ScriptError(output + ": cannot write");
    }
    std::filesystem::rename(temp, output);
    if (!depfile.empty()) WriteDepfile(depfile, output, scripts, module);
  } catch (const std::exception& e) {
    std::cerr << "ob-rc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
