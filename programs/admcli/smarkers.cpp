/*
 * Parses and formats marker data for the command line and builds the export document. The helpers
 * hold no state: they work on the lists passed in and return new text or numbers, and a bad colour
 * is refused with an exception. Levels are looked up by plain id, whereas a category's id is
 * itself a bit value, so a set of categories fits one 32-bit number. SecuritySettingsXml assembles
 * its lines with Open and Close, and XmlEscape covers each value and address on the way.
 */
#include "admcli/smarkers.h"

#include <cwchar>

#include "admcli/tables.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace admcli {

namespace {

constexpr char kColorIncorrect[] =
    "Category color is incorrect. Please use -c <RRGGBB> or --color <RRGGBB> (in hex notation).";

// `where` is the caller's trace location (OB_WHERE at its call).
[[noreturn]] void ThrowColor(const char* message, const std::string& where) {
  ob::ThrowMessage(message, where);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// A pair read from its start up to its first non-digit; 0 when it has none.
std::uint32_t ReadPair(const std::wstring& text, std::size_t at) {
  // Callers must have checked the length first, as text[i] is read without a bounds check. "FG"
  // gives 15: the F counts and the G ends the pair.
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 2; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace

std::uint32_t Parse_RRGGBB_Color(const std::wstring& text) {
  if (text.size() != 6) ThrowColor(kColorIncorrect, OB_WHERE);
  // Red ends up in the lowest byte: "123456" gives 0x12 + 0x34 * 0x100 + 0x56 * 0x10000 =
  // 0x563412.
  const std::uint32_t value = ReadPair(text, 0) + ReadPair(text, 2) * 0x100 + ReadPair(text, 4) * 0x10000;
  // Tested before the digits are, so "GG0000", whose pairs all read as 0, is reported as black and
  // not as malformed.
  if (value == 0) ThrowColor("Category color 000000 is not allowed.", OB_WHERE);
  wchar_t* end = nullptr;
  const unsigned long whole = std::wcstoul(text.c_str(), &end, 16);
  if (whole == 0) ThrowColor(kColorIncorrect, OB_WHERE);
  // Catches a non-digit that ReadPair passed over: "FF000G" gets through the earlier tests with
  // the value 255, but wcstoul stops at the G, one short of the end.
  if (end != text.c_str() + text.size()) ThrowColor(kColorIncorrect, OB_WHERE);
  return value;
}

// Not a mirror of FriendsFlagToCheck: D has a flag to set, 64, but checks as 0, and H checks as 16
// but has nothing to set. A change to one switch does not carry over to the other.
std::optional<std::int32_t> FriendsFlagToSet(wchar_t type) {
  switch (type) {
    case L'A':
    case L'V':
      return 1;
    case L'D':
      return 64;
    case L'E':
    case L'S':
      return 16;
    default:
      return std::nullopt;
  }
}

std::int32_t FriendsFlagToCheck(wchar_t type) {
  switch (type) {
    case L'A':
    case L'V':
      return 1;
    case L'E':
    case L'S':
    case L'H':
      return 16;
    default:
      return 0;
  }
}

std::wstring PartakerTypeName(wchar_t type) { return GetObjectTypeName(type); }

std::wstring FormatLevelName(const std::vector<rarod::smarker_info_t>& levels, std::uint32_t id) {
  for (const auto& level : levels) {
    if (static_cast<std::uint32_t>(level.id) == id) return level.name;
  }
  return std::to_wstring(id);
}

std::wstring FormatCategorySet(const std::vector<rarod::smarker_info_t>& categories, std::uint32_t bits) {
  std::wstring text;
  for (int bit = 0; bit < 32; ++bit) {
    // The constant is unsigned so that the shift into bit 31 is well defined.
    const std::uint32_t value = 1u << bit;
    if ((bits & value) == 0) continue;
    if (!text.empty()) text += L", ";
    // A bit with no category shows its value, not its position: bits 5 with only category 1,
    // Finance, gives "Finance, 4".
    std::wstring name = std::to_wstring(value);
    for (const auto& category : categories) {
      if (static_cast<std::uint32_t>(category.id) == value) {
        name = category.name;
        break;
      }
    }
    text += name;
  }
  return text.empty() ? std::wstring(NoCategoriesText) : text;
}

std::wstring FormatPartakerTypes(const std::wstring& types) {
  std::wstring text;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i != 0) text += L", ";
    text += PartakerTypeName(types[i]);
  }
  return text;
}

std::wstring XmlEscape(const std::wstring& text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  // Each input character is looked at once, so the & of an inserted reference is not escaped
  // again. Tabs and line breaks become references because an XML parser would turn raw ones in an
  // attribute into spaces.
  for (const wchar_t c : text) {
    switch (c) {
      case L'&': escaped += L"&amp;"; break;
      case L'<': escaped += L"&lt;"; break;
      case L'>': escaped += L"&gt;"; break;
      case L'"': escaped += L"&quot;"; break;
      case L'\'': escaped += L"&apos;"; break;
      case L'\t': escaped += L"&#9;"; break;
      case L'\n': escaped += L"&#10;"; break;
      case L'\r': escaped += L"&#13;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

namespace {

// One element line: indentation, name, attributes; "/>" or ">" ends it.
std::wstring Open(int depth, const wchar_t* name, const std::vector<std::pair<const wchar_t*, std::wstring>>& attributes,
                  bool empty) {
  std::wstring line(static_cast<std::size_t>(depth), L'\t');
  line += L"<";
  line += name;
  for (const auto& [attribute, value] : attributes) {
    line += L" ";
    line += attribute;
    // Values are escaped here, so callers pass raw text; escaping beforehand would double it.
    line += L"=\"" + XmlEscape(value) + L"\"";
  }
  line += empty ? L"/>\n" : L">\n";
  return line;
}

std::wstring Close(int depth, const wchar_t* name) {
  return std::wstring(static_cast<std::size_t>(depth), L'\t') + L"</" + name + L">\n";
}

}  // namespace

std::wstring SecuritySettingsXml(const std::vector<rarod::smarker_info_t>& levels,
                                 const std::vector<SExportedServer>& servers, const std::vector<SExportedVm>& vms) {
  std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  xml += Open(0, L"settings", {}, false);
  xml += Open(1, L"smarkers", {}, false);
  for (const auto& level : levels) {
    xml += Open(2, L"smarker",
                {{L"name", level.name},
                 {L"value", std::to_wstring(static_cast<std::uint32_t>(level.id))},
                 {L"description", level.description}},
                true);
  }
  xml += Close(1, L"smarkers");
  xml += Open(1, L"servers", {}, false);
  for (const auto& server : servers) {
    xml += Open(2, L"server", {{L"name", server.name}, {L"smarker", std::to_wstring(server.level)}}, true);
  }
  xml += Close(1, L"servers");
  xml += Open(1, L"vms", {}, false);
  for (const auto& entry : vms) {
    // The pointer is borrowed and read without a null test, so each entry must have it set to a
    // live record.
    const rarod::vm_info_t& vm = *entry.vm;
    // A guest element needs both fields; with either one empty, the adapters are left out too.
    const bool guest = !vm.guest.hostname.empty() && !vm.guest.type.empty();
    // The last argument decides whether a Close must follow: a machine without a guest ends in
    // "/>" here, and the continue below skips its closing tag.
    xml += Open(2, L"vm", {{L"name", vm.name}, {L"smarker", std::to_wstring(entry.level)}}, !guest);
    if (!guest) continue;
    const auto& adapters = vm.guest.adapters;
    xml += Open(3, L"guest", {{L"hostname", vm.guest.hostname}, {L"type", vm.guest.type}}, adapters.empty());
    if (!adapters.empty()) {
      for (const auto& adapter : adapters) {
        xml += Open(4, L"adapter", {{L"mac", adapter.mac}}, adapter.addresses.empty());
        if (adapter.addresses.empty()) continue;
        for (const auto& address : adapter.addresses) {
          xml += std::wstring(5, L'\t') + L"<ip>" + XmlEscape(address) + L"</ip>\n";
        }
        xml += Close(4, L"adapter");
      }
      xml += Close(3, L"guest");
    }
    xml += Close(2, L"vm");
  }
  xml += Close(1, L"vms");
  xml += Close(0, L"settings");
  return xml;
}

}  // namespace admcli
