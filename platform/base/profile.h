// The profile functions: values of INI files.
//
// A file is read whole on every call. Its text is UTF-16LE when it starts with
// that byte-order mark, otherwise UTF-8 (a UTF-8 byte-order mark is skipped).
// Lines end with LF or CR LF. A line "[name]" opens a section; within a section a
// line "key=value" is an entry, the key and the value trimmed of blanks and tabs
// and a value enclosed in matching single or double quotes losing them. Lines
// starting with ';' are comments, and lines without '=' are no entries. Section
// and key names compare without regard to case, and the first section and the
// first key of a name are the ones found. A relative file name is taken in the
// machine's Windows folder (<machine root>/Windows), as Windows takes it.
//
// A missing file gives the default with ERROR_FILE_NOT_FOUND as the last error.
#pragma once

#include "platform/base/types.h"

// One value into `out` (size characters with the terminator); missing key or
// section: `defaultValue` (null: empty) without its trailing blanks. A value too
// long is cut and the result is size - 1. With a null section: the section names;
// with a null key: the section's key names; each name ends with a null character
// and the list with another; a list too long is cut, its last name ends with two
// null characters and the result is size - 2. The result never counts the final
// null character.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out, DWORD size,
                               LPCWSTR fileName);

// The key's value as a number: optional minus sign, decimal digits or "0x" and
// hexadecimal digits, read up to the first other character (a value with no
// digits is 0; a negative number comes back as its unsigned 32-bit form); a
// missing key gives `defaultValue`.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);

// Every entry of the section as "key=value" (as read, trimmed), each ending with a
// null character and the list with another; too long: cut as above, size - 2.
DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR out, DWORD size, LPCWSTR fileName);
