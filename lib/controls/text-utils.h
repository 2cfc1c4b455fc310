// Text, number, folder and file helpers of the controls library. Small and
// forgiving: none shows a message; bad input gives an empty or zero result
// (ParseIntList alone reports a failure, StrFormat answers an empty text when
// it cannot format). Any thread; no state of their own.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

namespace ob_ctl {

// The rectangle record: left, top, right, bottom (also x, y, width, height in
// the panel descriptions).
struct SRectValue {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// printf-style wide formatting. Strings and characters are given as %ls and
// %lc: a bare %s or %c (which the C library reads as narrow text) makes the call
// fail. Texts of up to 255 characters need no heap block; longer ones grow by
// doubling up to kMaxFormatChars. Failure (a format the C library refuses, a
// bare %s or %c, a text longer than the bound) gives the empty text.
inline constexpr std::size_t kMaxFormatChars = std::size_t{1} << 20;
std::wstring StrFormat(const wchar_t* format, ...);
std::wstring StrFormatV(const wchar_t* format, va_list args);

// Replaces every occurrence of `from` by `to`, never searching inserted text
// again; returns the count (0 and no change when `from` is empty).
int ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);

// A backslash put in front of / behind a non-empty text that lacks one.
void EnsureLeadingSeparator(std::wstring& text);
void EnsureTrailingSeparator(std::wstring& text);

// The C runtime's decimal reading (_wtol): blanks, a sign, digits up to the
// first other character; 0 when there are none. Wraps at 32 bits.
std::int32_t ToInt(const std::wstring& text);
// A copy with A-Z lowered (the C runtime's _wcslwr).
std::wstring ToLowerCopy(const std::wstring& text);

// The folder of the running program with its trailing '/', keeping its case;
// empty when the program's path is unknown.
std::wstring GetModuleFolder();
// The folder of a module (null: the program), with its trailing '/'.
std::wstring GetModuleFolderOf(HMODULE module);
// The current directory with a trailing '/'; empty on failure.
std::wstring GetCurrentFolder();
// The absolute form of a path (relative to the current directory, "." and ".."
// resolved lexically), trimmed of spaces; empty on failure.
std::wstring GetFullPath(const std::wstring& path);
// True for an existing file that is not a folder.
bool FileExists(const std::wstring& path);

// The path of a file the program carries: the program's folder followed by the
// name, else the folder of the resource module (when one is given and differs)
// followed by the name; the first that exists, or the empty text. The current
// directory is never tried, so a file dropped where the program starts cannot
// stand in for one of its own.
std::wstring ResolveResourcePath(const std::wstring& name, HMODULE resourceModule = nullptr);

// A new random GUID in registry form: 38 characters, braces, upper-case hex.
std::wstring NewGuidString();

// The comma-separated pieces of `text` (empty ones dropped), padded with empty
// texts to `count` entries.
void SplitFields(const std::wstring& text, std::vector<std::wstring>& fields, std::size_t count);
// Reads up to `count` signed decimal numbers separated by any other character
// into `out`. E_FAIL when the text holds more (the first `count` stay).
HRESULT ParseIntList(const std::wstring& text, std::size_t count, std::int32_t* out);
SRectValue ParseRectValue(const std::wstring& text);
// "r,g,b" as a COLORREF (each part cut to 8 bits); the default for an empty text.
std::uint32_t ParseColorValue(const std::wstring& text, std::uint32_t defaultColour);

// Every CR LF, lone CR and lone LF becomes CR LF.
std::wstring ToCrLf(const std::wstring& text);
// Every tab becomes one blank.
std::wstring TabsToSpaces(const std::wstring& text);

}  // namespace ob_ctl
