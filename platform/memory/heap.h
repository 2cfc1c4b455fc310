// The process heap: blocks that one module allocates and another frees (a
// library's result arrays freed by its caller). One heap per process whatever the
// module; HeapAlloc fails with null (no exception) when memory runs out.
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// A null block succeeds and does nothing.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
