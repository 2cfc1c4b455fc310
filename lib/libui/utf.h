// The framework's one converter between its UTF-8 texts and the wide texts of
// the window layer. A wide character holds a whole code point here, so every
// code point up to U+10FFFF converts both ways. A text that cannot be converted
// (a lone surrogate value or one beyond U+10FFFF on the wide side; bytes that are
// no UTF-8, a cut sequence included, on the other) gives no result: callers
// treat that as a refusal, never as an empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view wide);

}  // namespace ui
