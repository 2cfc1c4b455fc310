// The system's cryptographic random source.
#pragma once

#include <cstddef>

namespace platform {

// Fills `size` bytes from the system's cryptographic random source (as
// BCryptGenRandom with the system's preferred generator); false when it fails.
bool SystemRandom(void* data, std::size_t size);

}  // namespace platform
