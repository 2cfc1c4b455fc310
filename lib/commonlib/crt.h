// C run-time behaviours of the original platform that differ here, under names of
// our own: rand() with RAND_MAX 32767 and a per-thread seed starting at 1. Never
// use these for anything that must be unpredictable.
#pragma once

#include <cstdint>

namespace ob_crt {

inline constexpr int kRandMax = 32767;

// The next value of this thread's linear congruential sequence, 0..32767.
int Rand();
// Reseeds this thread's sequence.
void Srand(std::uint32_t seed);

}  // namespace ob_crt
