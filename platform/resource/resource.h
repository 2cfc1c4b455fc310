// Resources of a module: string tables and the version block compiled from the
// module's resource scripts at build time (tools/ob-rc, ob_add_resources in
// family.cmake) and carried inside the module. The calls read the blob of the
// module whose handle they get (a null handle: the executable). Resource
// pointers stay valid while the module is loaded. Any thread may call.
//
// Language: FindResourceW, LoadStringW, LoadStringA and the dialog, menu and
// message look-ups made with language 0 take the process's UI language
// (ui-language.h), else the neutral language, else Russian; a resource that
// exists only in other languages is not found (ERROR_RESOURCE_LANG_NOT_FOUND).
// FindResourceExW with a language takes that language only. Strings are stored
// in blocks of 16 ids per language, as Windows stores them; a string is taken
// from the first language of that order whose block holds it.
#pragma once

#include <string>

#include "platform/base/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return reinterpret_cast<ULONG_PTR>(p) < 0x10000; }
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);
inline const LPCWSTR RT_MESSAGETABLE = MAKEINTRESOURCEW(11);

constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;

// ERROR_RESOURCE_DATA_NOT_FOUND (the module has no resources), ..._TYPE_NOT_FOUND,
// ..._NAME_NOT_FOUND, ..._LANG_NOT_FOUND (FindResourceExW with a language the
// resource lacks); ERROR_MOD_NOT_FOUND for a handle that is no module.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
// FindResourceW with names (those that are not numbers) in the ANSI code page.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies string `id` into buffer, cut to size - 1 characters, terminated;
// returns the characters copied (0 when the string is missing or empty).
// size 0: *(LPCWSTR*)buffer receives a read-only pointer to the string in the
// module (not terminated) and the call returns its whole length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
// The same in the ANSI code page, counted in bytes; size 0 fails.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

namespace platform {

// The text of message `id` in a module's message table (a data-file handle of
// LoadLibraryExW included): in `language` only, or for language 0 the neutral
// one, else the UI language's, else the Russian one. False with the last error (ERROR_MR_MID_NOT_FOUND,
// ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND, ...).
bool ModuleMessage(HMODULE module, DWORD id, WORD language, std::wstring& text);

}  // namespace platform
