// libFuzzer entry for the shared-memory hand-over: the service reads a login and
// passwords from a section the calling program wrote, so the section's bytes
// are the caller's. Each input (its first 1024 bytes) is written into a fresh
// section as the client would, then read back item by item as the service
// does; CObError (an item running past the section) is the refusal, anything
// else escaping, a sanitizer report or a leak is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "commonlib/error.h"
#include "platform/kernel/kernel.h"
#include "rpccs/shared-mem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CSharedMemory service;
  {
    HANDLE section = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, service.Name().c_str());
    if (section == nullptr) return 0;
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, CSharedMemory::kSize);
    if (view != nullptr) {
      std::memcpy(view, data, std::min(size, CSharedMemory::kSize));
      UnmapViewOfFile(view);
    }
    CloseHandle(section);
  }
  try {
    ob_str::shredded_string login, current, next, confirmation;
    service >> login >> current >> next >> confirmation;
  } catch (const CObError&) {
  }
  return 0;
}
