// Global memory blocks: the handles a caller fills and hands to another call
// that keeps them (a stream over memory, clipboard data). A fixed block's handle
// is its address; a moveable block's handle names it and GlobalLock gives its
// address, which stays valid until the block is reallocated or freed. Blocks are
// one table for the process; any thread may use any block.
#pragma once

#include "platform/base/types.h"
#include "platform/resource/resource.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null and ERROR_NOT_ENOUGH_MEMORY when the memory is not there.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address (a moveable block counts one more lock); null and
// ERROR_INVALID_HANDLE for a handle that names no block; null for a moveable
// block of 0 bytes, which has no memory.
LPVOID GlobalLock(HGLOBAL block);
// TRUE while locks remain, FALSE once the block is unlocked (and for a fixed or
// unlocked block).
BOOL GlobalUnlock(HGLOBAL block);
// 0 for a handle that names no block (ERROR_INVALID_HANDLE).
SIZE_T GlobalSize(HGLOBAL block);
// A new size, the contents kept (a grown part is zeroed with GMEM_ZEROINIT).
// A moveable block keeps its handle; a fixed block moves (a new handle) only
// when GMEM_MOVEABLE allows it, else it can only shrink.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
// Null on success; the handle back (ERROR_INVALID_HANDLE) when it names no block.
HGLOBAL GlobalFree(HGLOBAL block);
