/*
 * Holds a random number generator whose state is separate for each thread, so Rand and Srand need
 * no lock, and text helpers that ignore the locale.
 */
#include "commonlib/crt.h"

namespace ob_crt {

namespace {
thread_local std::uint32_t t_seed = 1;
}

int Rand() {
  t_seed = t_seed * 214013u + 2531011u;
  // From seed 1 the state becomes 2745024, and its bits 16 to 30 give 41.
  return static_cast<int>((t_seed >> 16) & 0x7FFF);
}

void Srand(std::uint32_t seed) { t_seed = seed; }

}  // namespace ob_crt

namespace ob_crt {

namespace {
template <typename TString>
void LowerAsciiLetters(TString& text) {
  // Without a branch per unit, so that the loop runs on whole vectors.
  using Unit = typename TString::value_type;
  for (auto& c : text) {
    // Units below 'A' wrap to huge unsigned values, so one comparison checks both ends of the
    // range.
    const bool upper = static_cast<std::uint32_t>(c) - 'A' < 26u;
    c = static_cast<Unit>(c + (upper ? 'a' - 'A' : 0));
  }
}
}  // namespace

void Wcslwr(std::wstring& text) { LowerAsciiLetters(text); }
void Wcslwr(std::u16string& text) { LowerAsciiLetters(text); }

int Mbscmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

}  // namespace ob_crt
