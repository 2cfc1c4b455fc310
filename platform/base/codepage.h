// Code pages and the conversions between narrow and wide text, with the results
// and error codes of the Windows calls. The process ANSI code page is a setting:
// the environment variable KELVO_ACP (a code page number), windows-1251 when unset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/base/utf8.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// The process ANSI and OEM code pages.
UINT GetACP();
UINT GetOEMCP();

// Counts are in bytes on the narrow side and in wchar_t units on the wide side;
// -1 means a zero-terminated input whose terminator is converted and counted.
// Invalid input is replaced (U+FFFD, or the code page's default character)
// unless the ...ERR_INVALID_CHARS flag asks for ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar);

namespace platform {

// Whether a code page is known to this layer (CP_ACP and friends resolved).
bool IsValidCodePage(UINT codePage);

// The UTF-8 encoder and decoder (AppendUtf8, AppendDecodedUtf8) are in
// platform/base/utf8.h.

// The upper case of one character by Unicode's simple mapping, whatever the
// process locale: names that Windows compares without regard to case (registry
// keys, INI sections and keys) fold alike for every user.
wchar_t UpcaseInvariant(wchar_t c);

}  // namespace platform
