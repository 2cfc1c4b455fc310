// Helpers of the tests that spell out wire bytes: big-endian words and
// concatenation. Header-only; for tests.
#pragma once

#include <initializer_list>

#include "rarod/wire.h"

namespace rarod::test {

inline Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  CBytesStream stream(out);
  for (auto w : words) stream.WriteInt32(w);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace rarod::test
