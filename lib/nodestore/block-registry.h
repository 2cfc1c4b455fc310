// The process-wide list of memory blocks the store has handed to callers (from
// malloc), given back with NsFreeBlock. Any thread.
#pragma once

namespace nodestore {

void RegisterStoreBlock(void* block);

}  // namespace nodestore
