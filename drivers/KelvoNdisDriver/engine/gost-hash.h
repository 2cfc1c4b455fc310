// GOST R 34.11-94 with the CryptoPro parameter set (its hash S-boxes, a zero
// start vector), made here rather than through OpenSSL's "gostprov" provider.
// The provider makes a packet's digest in about 15 us, most of it in its step
// function and the rest in starting, copying and finishing its context; this
// one keeps the cipher's S-boxes folded into four tables built at compile time
// and the linear mixing as fixed sums of words, and needs no allocation.
// Its output is the provider's, byte for byte: the tests compare the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kndis {

class CGostHash {
 public:
  CGostHash() = default;
  CGostHash(const CGostHash&) = delete;
  CGostHash& operator=(const CGostHash&) = delete;
  // Overwrites the state: the input may hold a key.
  ~CGostHash();

  void Update(std::span<const std::uint8_t> data);
  // Writes the 32-byte digest and overwrites the state; the object is then
  // spent (start a new one for the next input).
  void Final(std::uint8_t out[32]);

 private:
  void Block(const std::uint8_t* block);

  std::uint64_t m_h[4] = {};
  std::uint64_t m_sum[4] = {};
  std::uint64_t m_bytes = 0;
  std::uint8_t m_buffer[32] = {};
  std::size_t m_fill = 0;
};

}  // namespace kndis
