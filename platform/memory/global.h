// Global memory blocks: what the clipboard and streams over memory hand around.
// A fixed block's handle is its memory; a movable block's handle is a token
// that GlobalLock turns into its memory. The clipboard owns a block once
// SetClipboardData took it.
#pragma once

#include "platform/base/types.h"

using HGLOBAL = void*;

// GlobalUnlock of a block that is not locked.
inline constexpr DWORD ERROR_NOT_LOCKED = 158;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GMEM_SHARE = GMEM_DDESHARE;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Unknown flags fail with ERROR_INVALID_PARAMETER; no memory: ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's memory, or null (ERROR_INVALID_HANDLE) for a handle that is none.
LPVOID GlobalLock(HGLOBAL block);
// FALSE once the lock count is back at zero (last error NO_ERROR), as on Windows.
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// Null on success; the handle itself when it names no block.
HGLOBAL GlobalFree(HGLOBAL block);

// A new size, the contents kept and a grown part zeroed. A movable block keeps
// its handle; a fixed block moves (a new handle) when GMEM_MOVEABLE allows it,
// else it cannot grow past its room (ERROR_NOT_ENOUGH_MEMORY). Null and
// ERROR_INVALID_HANDLE for a handle that names no block.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
