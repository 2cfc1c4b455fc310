// Windows error codes, HRESULTs, the per-thread last error and the system's texts
// for the codes. The codes and texts are listed once, in error_table.inc and
// hresult_table.inc.
#pragma once

#include <string>

#include <boost/system/error_category.hpp>

#include "platform/base/types.h"

#define X(name, value, text) inline constexpr DWORD name = value;
#include "platform/base/error_table.inc"
#undef X
#define X(name, value, text) inline constexpr HRESULT name = static_cast<HRESULT>(value##u);
#include "platform/base/hresult_table.inc"
#undef X

constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : static_cast<HRESULT>((code & 0x0000FFFFu) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }

// The last error is kept per thread, in the one copy of the platform layer a
// process has, so a module that sets it and another that reads it agree.
DWORD GetLastError();
void SetLastError(DWORD code);
int WSAGetLastError();
void WSASetLastError(int code);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// FORMAT_MESSAGE_FROM_SYSTEM only: the text of a Windows error code or HRESULT,
// ended by CR LF as the system gives it. Other sources fail with
// ERROR_INVALID_PARAMETER; an unknown code fails with ERROR_MR_MID_NOT_FOUND.
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments);
HANDLE LocalFree(HANDLE mem);

namespace platform {

// The system's text for a code, as FormatMessage gives it (with its CR LF), or
// an empty text when the system has none.
std::string SystemMessage(DWORD code);

// The "system" error category of this platform: Windows error codes and HRESULTs,
// whose message is the system's text without its trailing line break and without
// one final full stop, or "Unknown error".
const boost::system::error_category& SystemCategory();

// errno to Windows error code, for file and general calls, and to WSA codes, for
// socket calls. Each is one table; see errors.cpp.
DWORD Win32FromErrno(int err);
int WsaFromErrno(int err);

}  // namespace platform
