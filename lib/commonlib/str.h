// Text conversions between narrow texts (UTF-8 or a code page the caller names)
// and wide texts, COM string helpers, and random texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/codepage.h"
#include "platform/com/bstr.h"

namespace ob_str {

std::wstring ToWide(const char* text, int length, UINT codePage);
std::wstring ToWide(const std::string& text, UINT codePage);
std::string ToNarrow(const wchar_t* text, int length, UINT codePage);
std::string ToNarrow(const std::wstring& text, UINT codePage);

std::string BstrToUtf8(const BSTR& text);
// VT_BSTR only; any other variant type throws CObError E_INVALIDARG.
std::string ComToMultiByte(const VARIANT& value);

std::wstring UIntToWStr(std::uint32_t value, unsigned radix);

// size - 1 characters of [a-zA-Z0-9]. These texts become secrets (generated
// passwords), so they come from the system's cryptographic random source.
std::string RandomAlnum(int size);
// length characters with codes 33 to 126, from a cryptographic random source: the
// text pads a stored secret.
std::string RandomPrintable(int length);
// 20 characters of [a-zA-Z0-9] from a process-wide MT19937 seeded with the time.
std::string RandomAlnum20();
// The same bytes, each combined by exclusive or with one fixed mask byte (the same
// in every program of the system); applying it twice gives the text back.
std::string XorMask(const std::string& text);

}  // namespace ob_str
