// The reader of virtual-machine configuration text (.vmx): UTF-8 lines of the
// form name = value with "#" comments, into a map from lower-cased names to
// values. Names and values are UTF-16 (the platform's char16_t strings, never
// wchar_t), the map is ordered by code units, and the first value of a name
// wins (also over what the caller put in the map before).
//
// Kept as the format reads: an unquoted value that starts with "true" or "false"
// followed directly by letters stores the boolean, and the letters begin the next
// attribute (which usually fails the parse there).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ini_parser {

using VmxAttributes = std::map<std::u16string, std::u16string>;

// Parses the whole buffer. Text that does not parse to the end throws CObError
// (E_FAIL) naming `fileName` (only named, never opened), the line and column of
// the stop and that line's text; malformed UTF-8 that the parse reaches throws
// std::out_of_range. Nothing is ever read past the buffer's end. Attributes read
// before a failure stay in `result`.
void ParseIniBuf(const std::string& fileName, VmxAttributes& result, const std::vector<unsigned char>& buffer);

}  // namespace ini_parser
