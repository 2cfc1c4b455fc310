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

#include <string>

namespace ob_crt {

// _wcslwr in the C locale: only the letters A-Z are lowered; every other code
// unit (Cyrillic, Greek, accented Latin) keeps its case.
void Wcslwr(std::wstring& text);
void Wcslwr(std::u16string& text);

// _mbscmp under a single-byte ANSI code page: the bytes compared as unsigned
// values up to the first difference or the terminator. <0, 0 or >0.
int Mbscmp(const char* a, const char* b);

}  // namespace ob_crt
