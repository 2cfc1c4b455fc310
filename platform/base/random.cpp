/*
 * Fills a buffer through getrandom, starting again after a signal.
 */
#include "platform/base/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool SystemRandom(void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::getrandom(at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short count only moves the start; the loop asks for the rest.
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
