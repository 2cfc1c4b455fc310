// What the marker commands share: the colour of a category, the friends flag of
// each object type, the display texts of levels, categories and object types, and
// the security settings document of the export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rarod/records.h"

namespace admcli {

// Six hexadecimal digits RRGGBB as 0x00BBGGRR; CObError for any other text and for
// black (000000).
std::uint32_t Parse_RRGGBB_Color(const std::wstring& text);

// The flag "set" stores for friends of an object type; nullopt for a type that
// has none (VLANs, users, protected servers).
std::optional<std::int32_t> FriendsFlagToSet(wchar_t type);
// The flag "check" reads as the subject's friendship; 0 for a type that has none.
std::int32_t FriendsFlagToCheck(wchar_t type);

// The object type's name, else "Unknown type <code>".
std::wstring PartakerTypeName(wchar_t type);
// The first level with the id, else the id in decimal.
std::wstring FormatLevelName(const std::vector<rarod::smarker_info_t>& levels, std::uint32_t id);
// The categories of the bits, lowest first, joined with ", " ("No categories" for none).
std::wstring FormatCategorySet(const std::vector<rarod::smarker_info_t>& categories, std::uint32_t bits);
// The names of the type codes, in the text's order, joined with ", ".
std::wstring FormatPartakerTypes(const std::wstring& types);

// A text as an XML attribute value or element content: & < > " ' and the line
// breaks and tabs as references, so that a name can neither end its attribute nor
// add markup, and keeps its white space.
std::wstring XmlEscape(const std::wstring& text);

// The security settings document: the levels, the protected servers and the
// virtual machines, each with the level of its marker.
struct SExportedServer {
  std::wstring name;
  std::uint32_t level = 0;
};
struct SExportedVm {
  const rarod::vm_info_t* vm = nullptr;
  std::uint32_t level = 0;
};
std::wstring SecuritySettingsXml(const std::vector<rarod::smarker_info_t>& levels,
                                 const std::vector<SExportedServer>& servers, const std::vector<SExportedVm>& vms);

}  // namespace admcli
