// Text in the X Consortium's compound text encoding, the one WM_NAME and other
// text properties typed COMPOUND_TEXT carry, so clients that do not read the
// UTF-8 names (_NET_WM_NAME) still show a title right. ASCII and Latin-1 go as
// they are (the encoding's initial state), Cyrillic in ISO 8859-5, anything else
// in a UTF-8 segment.
#pragma once

#include <string>
#include <string_view>

namespace platform::ui::x11 {

std::string CompoundText(std::wstring_view text);

}  // namespace platform::ui::x11
