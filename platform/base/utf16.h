// The one conversion unit for UTF-16 details. Wide text in the system is
// std::wstring of 32-bit wchar_t holding code points; where a detail of Windows'
// UTF-16 matters (byte counts of registry data, code-unit counts, the order of
// wide keys, wide fields of a fixed binary layout) it is produced here, never by
// assuming sizeof(wchar_t). A lone surrogate is a legal value in a wchar_t and
// survives a round trip, so failures that depend on one still happen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::utf16 {

inline bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Code points to UTF-16 code units. Supplementary characters become pairs; a lone
// surrogate value becomes that one unit; a value above U+10FFFF becomes U+FFFD.
std::u16string Encode(std::wstring_view text);

// UTF-16 code units to code points. A valid pair becomes one code point; a lone
// surrogate unit is kept as its own value.
std::wstring Decode(std::u16string_view units);

// Number of UTF-16 code units of a text (supplementary characters count two).
std::size_t UnitCount(std::wstring_view text);

// Ordinal comparison in UTF-16 code-unit order, as Windows compares wide texts.
int Compare(std::wstring_view a, std::wstring_view b);

// Little-endian bytes of the UTF-16 form, with or without the terminating zero
// unit, as Windows stores wide texts in files and in the registry.
std::vector<std::uint8_t> ToBytesLE(std::wstring_view text, bool withTerminator);

// Decodes little-endian UTF-16 bytes; an odd final byte is ignored.
std::wstring FromBytesLE(const std::uint8_t* data, std::size_t size);

}  // namespace platform::utf16
