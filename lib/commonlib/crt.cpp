#include "commonlib/crt.h"

namespace ob_crt {

namespace {
thread_local std::uint32_t t_seed = 1;
}

int Rand() {
  t_seed = t_seed * 214013u + 2531011u;
  return static_cast<int>((t_seed >> 16) & 0x7FFF);
}

void Srand(std::uint32_t seed) { t_seed = seed; }

}  // namespace ob_crt
