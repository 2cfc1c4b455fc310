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

namespace ob_crt {

namespace {
template <typename TString>
void LowerAsciiLetters(TString& text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<typename TString::value_type>(c - 'A' + 'a');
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
