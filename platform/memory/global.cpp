/*
 * Keeps global memory blocks in one table guarded by one mutex, keyed by the handle given to the
 * caller. A movable block's handle is the address of its CBlock record, so its bytes can move
 * while the handle stays the same; a fixed block's handle is the address of the bytes themselves.
 * The other functions look the handle up first, so an unknown one yields ERROR_INVALID_HANDLE
 * instead of being dereferenced.
 */
#include "platform/memory/global.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"

namespace {

struct CBlock {
  std::vector<unsigned char> bytes;
  bool movable = false;
  int locks = 0;
};

struct CBlocks {
  std::mutex lock;
  std::map<const void*, std::unique_ptr<CBlock>> byHandle;
};

CBlocks& Blocks() {
  static platform::TNeverDestroyed<CBlocks> blocks;  // outlives every static destructor that frees a block
  return *blocks;
}

// Under the lock.
CBlock* Find(CBlocks& b, const void* handle) {
  auto it = b.byHandle.find(handle);
  return it == b.byHandle.end() ? nullptr : it->second.get();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // These two flags are accepted but change nothing.
  constexpr UINT kNoCompact = 0x0010, kNoDiscard = 0x0020;
  constexpr UINT kKnown = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE | kNoCompact | kNoDiscard;
  if (flags & ~kKnown) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto block = std::make_unique<CBlock>();
  try {
    // Zeroed whatever the flags: no block hands out another's old bytes. Room for
    // one byte at least, so that every block has an address of its own.
    block->bytes.reserve(bytes == 0 ? 1 : bytes);
    block->bytes.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->movable = (flags & GMEM_MOVEABLE) != 0;
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  // Moving the unique_ptr into the table leaves the CBlock and its bytes where they are, so the
  // address taken here stays valid.
  const void* handle = block->movable ? static_cast<const void*>(block.get())
                                      : static_cast<const void*>(block->bytes.data());
  b.byHandle[handle] = std::move(block);
  return const_cast<void*>(handle);
}

LPVOID GlobalLock(HGLOBAL handle) {
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  CBlock* block = Find(b, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (block->movable) ++block->locks;
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  CBlock* block = Find(b, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // FALSE has two meanings, told apart by the last error. After two locks of a movable block, the
  // first unlock returns TRUE (2 to 1), the second FALSE with ERROR_SUCCESS (1 to 0), a third
  // FALSE with ERROR_NOT_LOCKED. A fixed block keeps no count and gives FALSE with ERROR_SUCCESS.
  if (!block->movable || block->locks == 0) {
    SetLastError(block->movable ? ERROR_NOT_LOCKED : ERROR_SUCCESS);
    return FALSE;
  }
  if (--block->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

SIZE_T GlobalSize(HGLOBAL handle) {
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  CBlock* block = Find(b, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // An empty block also gives 0, but leaves the last error as it was.
  return block->bytes.size();
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  if (!b.byHandle.erase(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    // The handle coming back means failure; null means the block is gone.
    return handle;
  }
  return nullptr;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  CBlocks& b = Blocks();
  std::lock_guard lock(b.lock);
  auto it = b.byHandle.find(handle);
  if (it == b.byHandle.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  CBlock& block = *it->second;
  // A fixed block may shrink, or grow within its capacity, without moving: one of 16 bytes cut to
  // 4 can return to 16 in place. Growing past the capacity needs GMEM_MOVEABLE, which permits the
  // move but does not make the block movable.
  if (!block.movable && bytes > block.bytes.capacity() && !(flags & GMEM_MOVEABLE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    // Added bytes are zero, and a failed allocation leaves the block and its handle unchanged.
    block.bytes.resize(bytes, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (block.movable || block.bytes.data() == handle) return handle;
  // A fixed block that moved is known by its new address.
  auto owned = std::move(it->second);
  b.byHandle.erase(it);
  void* moved = owned->bytes.data();
  b.byHandle[moved] = std::move(owned);
  return moved;
}
