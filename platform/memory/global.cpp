#include "platform/memory/global.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/errors.h"

namespace {

struct CBlock {
  BYTE* data = nullptr;  // malloc'd; null for a moveable block of 0 bytes
  SIZE_T size = 0;
  bool moveable = false;
  UINT locks = 0;
  ~CBlock() { std::free(data); }
};

// Handles to blocks: a fixed block's handle is its data, a moveable block's the
// record's own address.
struct CTable {
  std::mutex lock;
  std::unordered_map<HGLOBAL, std::unique_ptr<CBlock>> blocks;
};

CTable& Table() {
  static CTable* table = new CTable;  // outlives every static that frees a block
  return *table;
}

CBlock* Find(CTable& t, HGLOBAL handle) {
  auto it = t.blocks.find(handle);
  return it == t.blocks.end() ? nullptr : it->second.get();
}

// Resizes the data; false (nothing changed) when the memory is not there.
bool Resize(CBlock& b, SIZE_T bytes, bool zero) {
  if (bytes == 0 && b.moveable) {
    std::free(b.data);
    b.data = nullptr;
    b.size = 0;
    return true;
  }
  auto* grown = static_cast<BYTE*>(std::realloc(b.data, bytes == 0 ? 1 : bytes));
  if (!grown) return false;
  if (zero && bytes > b.size) std::memset(grown + b.size, 0, bytes - b.size);
  b.data = grown;
  b.size = bytes;
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto block = std::make_unique<CBlock>();
  block->moveable = (flags & GMEM_MOVEABLE) != 0;
  if (!Resize(*block, bytes, true) || (!block->moveable && !block->data)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = block->moveable ? static_cast<HGLOBAL>(block.get()) : static_cast<HGLOBAL>(block->data);
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  t.blocks.emplace(handle, std::move(block));
  return handle;
}

LPVOID GlobalLock(HGLOBAL handle) {
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  CBlock* b = Find(t, handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!b->moveable) return b->data;
  if (!b->data) return nullptr;
  ++b->locks;
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  CBlock* b = Find(t, handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!b->moveable || b->locks == 0) return FALSE;
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL handle) {
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  CBlock* b = Find(t, handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->size;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  auto it = t.blocks.find(handle);
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  CBlock& b = *it->second;
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  if (b.moveable) {
    if (!Resize(b, bytes, zero)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return handle;
  }
  if (bytes > b.size && !(flags & GMEM_MOVEABLE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!Resize(b, bytes, zero)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (b.data == handle) return handle;
  auto owned = std::move(it->second);
  t.blocks.erase(it);
  HGLOBAL moved = owned->data;
  t.blocks.emplace(moved, std::move(owned));
  return moved;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  CTable& t = Table();
  std::lock_guard guard(t.lock);
  if (!t.blocks.erase(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  }
  return nullptr;
}
