// The wizard's texts: UI strings of the program's string table, and the one
// "%s" they may hold filled with a wide text.
#pragma once

#include <string>

namespace forest {

std::wstring UiText(unsigned id);
// The string with its first "%s" replaced by `value` (a "%" in the value stays).
std::wstring UiFormat(unsigned id, const std::wstring& value);
std::wstring FillPlaceholder(const std::wstring& format, const std::wstring& value);

}  // namespace forest
