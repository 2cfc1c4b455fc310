/*
 * Serves the one process heap from malloc, calloc and free, accepting only the handle that
 * GetProcessHeap returns; flags other than HEAP_ZERO_MEMORY have no effect.
 */
#include "platform/memory/heap.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/errors.h"

namespace {
// Any non-null value names the one heap; it is never dereferenced.
int g_heap;
}  // namespace

HANDLE GetProcessHeap() { return &g_heap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &g_heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A zero-byte request takes one byte, since malloc(0) may return null, which callers would read
  // as out of memory.
  void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                                : std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  if (heap != &g_heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(block);
  return TRUE;
}
