/*
 * Overwrites a block of memory in place with two passes of pseudo-random bytes.
 */
#include "commonlib/shredder.h"

#include "commonlib/crt.h"

namespace ob_str {

void ShredBytes(void* p, std::size_t n) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (int pass = 0; pass < 2; ++pass) {
    // The cast keeps the low eight bits of each value.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(ob_crt::Rand());
  }
}

}  // namespace ob_str
