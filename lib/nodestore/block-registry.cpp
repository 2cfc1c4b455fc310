// The blocks the store hands to callers, so a caller can give one back through
// NsFreeBlock instead of its own run-time library. Blocks come from malloc.
#include "nodestore/block-registry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "nodestore/nodestore.h"

namespace nodestore {

namespace {
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::vector<void*>& Registry() {
  static std::vector<void*> blocks;
  return blocks;
}
}  // namespace

void RegisterStoreBlock(void* block) {
  std::lock_guard guard(RegistryLock());
  Registry().push_back(block);
}

}  // namespace nodestore

HRESULT NsFreeBlock(void* block) {
  std::lock_guard guard(nodestore::RegistryLock());
  auto& blocks = nodestore::Registry();
  const auto it = std::find(blocks.begin(), blocks.end(), block);
  if (it == blocks.end()) return E_INVALIDARG;
  blocks.erase(it);
  std::free(block);
  return S_OK;
}
