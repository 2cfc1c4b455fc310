// The data the registry tests' writer process stores, so the reader can tell a
// whole value from a torn one.
#pragma once

#include <cstdint>
#include <vector>

namespace registry_testing {

inline std::vector<std::uint8_t> BinaryPattern(std::uint32_t i) {
  std::vector<std::uint8_t> data(4096);
  std::uint32_t x = i * 2654435761u + 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

}  // namespace registry_testing
