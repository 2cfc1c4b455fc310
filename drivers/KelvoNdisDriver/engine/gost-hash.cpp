#include "drivers/KelvoNdisDriver/engine/gost-hash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "drivers/KelvoNdisDriver/engine/digest.h"

namespace kndis {
namespace {

// Every value below is kept in the standard's byte order: a 256-bit value is 32
// bytes, least significant first, loaded as four 64-bit or sixteen 16-bit words.
static_assert(std::endian::native == std::endian::little, "the hash loads its words in the machine's order");

// The CryptoPro hash S-boxes, the one for the lowest nibble first.
constexpr std::uint8_t kSbox[8][16] = {
    {0xA, 0x4, 0x5, 0x6, 0x8, 0x1, 0x3, 0x7, 0xD, 0xC, 0xE, 0x0, 0x9, 0x2, 0xB, 0xF},
    {0x5, 0xF, 0x4, 0x0, 0x2, 0xD, 0xB, 0x9, 0x1, 0x7, 0x6, 0x3, 0xC, 0xE, 0xA, 0x8},
    {0x7, 0xF, 0xC, 0xE, 0x9, 0x4, 0x1, 0x0, 0x3, 0xB, 0x5, 0x2, 0x6, 0xA, 0x8, 0xD},
    {0x4, 0xA, 0x7, 0xC, 0x0, 0xF, 0x2, 0x8, 0xE, 0x1, 0x6, 0x5, 0xD, 0xB, 0x9, 0x3},
    {0x7, 0x6, 0x4, 0xB, 0x9, 0xC, 0x2, 0xA, 0x1, 0x8, 0x0, 0xE, 0xF, 0xD, 0x3, 0x5},
    {0x7, 0x6, 0x2, 0x4, 0xD, 0x9, 0xF, 0x0, 0xA, 0x1, 0x5, 0xB, 0x8, 0xE, 0xC, 0x3},
    {0xD, 0xE, 0x4, 0x1, 0x7, 0x0, 0x5, 0xA, 0x3, 0xC, 0x8, 0xF, 0x6, 0x2, 0x9, 0xB},
    {0x1, 0x3, 0xA, 0x9, 0x5, 0xB, 0x4, 0xF, 0x8, 0x6, 0x7, 0xE, 0xD, 0x0, 0x2, 0xC},
};

// The cipher's round function, S-boxes and the 11-bit rotation together, as
// four tables of a byte each.
struct SRoundTables {
  std::uint32_t t[4][256];
};

constexpr SRoundTables MakeRoundTables() {
  SRoundTables s{};
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t v = (std::uint32_t{kSbox[2 * j + 1][b >> 4]} << 4 | kSbox[2 * j][b & 15]) << (8 * j);
      s.t[j][b] = std::rotl(v, 11);
    }
  return s;
}

constexpr SRoundTables kRound = MakeRoundTables();

inline std::uint32_t RoundFunction(std::uint32_t x) {
  return kRound.t[0][x & 255] ^ kRound.t[1][(x >> 8) & 255] ^ kRound.t[2][(x >> 16) & 255] ^ kRound.t[3][x >> 24];
}

// The order the eight key words are used in over the 32 rounds.
constexpr int kKeyOrder[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                               0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};

// Enciphers the four 64-bit words of the state, each under its own key, side by
// side so that the four chains of rounds overlap.
void EncipherFour(const std::uint32_t keys[4][8], const std::uint64_t in[4], std::uint64_t out[4]) {
  std::uint32_t n1[4], n2[4];
  for (int i = 0; i < 4; ++i) {
    n1[i] = static_cast<std::uint32_t>(in[i]);
    n2[i] = static_cast<std::uint32_t>(in[i] >> 32);
  }
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    for (int i = 0; i < 4; ++i) n2[i] ^= RoundFunction(n1[i] + keys[i][kKeyOrder[r]]);
    for (int i = 0; i < 4; ++i) n1[i] ^= RoundFunction(n2[i] + keys[i][kKeyOrder[r + 1]]);
  }
  for (int i = 0; i < 4; ++i) out[i] = std::uint64_t{n1[i]} << 32 | n2[i];
}

// A linear map of the sixteen 16-bit words, each output word the sum of some of
// the input words (bit s of mask[t] set where input word s is in output t): the
// mixing function psi raised to a power, worked out at compile time.
struct SWordMap {
  std::uint16_t mask[16];
};

constexpr SWordMap PsiPower(int power) {
  SWordMap map{};
  for (int t = 0; t < 16; ++t) map.mask[t] = static_cast<std::uint16_t>(1u << t);
  for (int n = 0; n < power; ++n) {
    const std::uint16_t top = map.mask[0] ^ map.mask[1] ^ map.mask[2] ^ map.mask[3] ^ map.mask[12] ^ map.mask[15];
    for (int t = 0; t < 15; ++t) map.mask[t] = map.mask[t + 1];
    map.mask[15] = top;
  }
  return map;
}

constexpr SWordMap kPsi12 = PsiPower(12);
constexpr SWordMap kPsi61 = PsiPower(61);

// The sums are spelled out for each map: a fixed run of exclusive ors, no loop
// over the words a sum takes.
template <std::uint16_t Mask, std::size_t... S>
inline std::uint16_t SumOf(const std::uint16_t in[16], std::index_sequence<S...>) {
  return static_cast<std::uint16_t>(((((Mask >> S) & 1) ? in[S] : 0) ^ ...));
}

template <const SWordMap& Map, std::size_t... T>
inline void ApplyMap(const std::uint16_t in[16], std::uint16_t out[16], std::index_sequence<T...>) {
  ((out[T] = SumOf<Map.mask[T]>(in, std::make_index_sequence<16>{})), ...);
}

template <const SWordMap& Map>
inline void ApplyMap(const std::uint16_t in[16], std::uint16_t out[16]) {
  ApplyMap<Map>(in, out, std::make_index_sequence<16>{});
}

// The eight key words of one key: the P permutation of W, key word k made of
// byte k of each of W's four 64-bit words.
inline void KeyOf(const std::uint64_t w[4], std::uint32_t key[8]) {
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int shift = 8 * k;
    key[k] = static_cast<std::uint32_t>((w[0] >> shift) & 255) | static_cast<std::uint32_t>((w[1] >> shift) & 255) << 8 |
             static_cast<std::uint32_t>((w[2] >> shift) & 255) << 16 |
             static_cast<std::uint32_t>((w[3] >> shift) & 255) << 24;
  }
}

// The constant of the third key.
constexpr std::uint64_t kC3[4] = {0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0xff0000ff00ffff00ull,
                                  0xff00ffff000000ffull};

// The step function: H becomes f(H, M).
void Step(std::uint64_t h[4], const std::uint64_t m[4]) {
  std::uint64_t u[4] = {h[0], h[1], h[2], h[3]};
  std::uint64_t v[4] = {m[0], m[1], m[2], m[3]};
  std::uint32_t keys[4][8];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    if (j) {
      // U = A(U) xor C, V = A(A(V)), where A(y4|y3|y2|y1) = (y1^y2)|y4|y3|y2.
      const std::uint64_t a = u[0] ^ u[1];
      u[0] = u[1];
      u[1] = u[2];
      u[2] = u[3];
      u[3] = a;
      if (j == 2)
        for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
      const std::uint64_t a1 = v[0] ^ v[1], a2 = v[1] ^ v[2];
      v[0] = v[2];
      v[1] = v[3];
      v[2] = a1;
      v[3] = a2;
    }
    const std::uint64_t w[4] = {u[0] ^ v[0], u[1] ^ v[1], u[2] ^ v[2], u[3] ^ v[3]};
    KeyOf(w, keys[j]);
  }
  std::uint64_t s[4];
  EncipherFour(keys, h, s);
  Wipe(keys, sizeof keys);

  // H = psi^61(H xor psi(M xor psi^12(S))).
  std::uint16_t s16[16], m16[16], h16[16], t16[16];
  std::memcpy(s16, s, 32);
  std::memcpy(m16, m, 32);
  std::memcpy(h16, h, 32);
  ApplyMap<kPsi12>(s16, t16);
  for (int t = 0; t < 16; ++t) t16[t] ^= m16[t];
  const std::uint16_t top = t16[0] ^ t16[1] ^ t16[2] ^ t16[3] ^ t16[12] ^ t16[15];
  for (int t = 0; t < 15; ++t) h16[t] ^= t16[t + 1];
  h16[15] ^= top;
  ApplyMap<kPsi61>(h16, t16);
  std::memcpy(h, t16, 32);
}

}  // namespace

CGostHash::~CGostHash() {
  Wipe(m_h, sizeof m_h);
  Wipe(m_sum, sizeof m_sum);
  Wipe(m_buffer, sizeof m_buffer);
}

void CGostHash::Block(const std::uint8_t* block) {
  std::uint64_t m[4];
  std::memcpy(m, block, 32);
  // The control sum: the blocks added as 256-bit numbers.
  unsigned carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t a = m_sum[i] + m[i];
    const unsigned c1 = a < m[i];
    m_sum[i] = a + carry;
    carry = c1 | (m_sum[i] < a);
  }
  Step(m_h, m);
  Wipe(m, sizeof m);
}

void CGostHash::Update(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  m_bytes += left;
  if (m_fill) {
    const std::size_t take = std::min(sizeof m_buffer - m_fill, left);
    std::memcpy(m_buffer + m_fill, p, take);
    m_fill += take;
    p += take;
    left -= take;
    if (m_fill < sizeof m_buffer) return;
    Block(m_buffer);
    m_fill = 0;
  }
  for (; left >= sizeof m_buffer; p += sizeof m_buffer, left -= sizeof m_buffer) Block(p);
  if (left) {
    std::memcpy(m_buffer, p, left);
    m_fill = left;
  }
}

void CGostHash::Final(std::uint8_t out[32]) {
  if (m_fill) {
    // The last part block, padded with zero bytes at its top.
    std::memset(m_buffer + m_fill, 0, sizeof m_buffer - m_fill);
    Block(m_buffer);
    m_fill = 0;
  }
  const std::uint64_t bits[4] = {m_bytes << 3, m_bytes >> 61, 0, 0};
  Step(m_h, bits);
  Step(m_h, m_sum);
  std::memcpy(out, m_h, 32);
  Wipe(m_h, sizeof m_h);
  Wipe(m_sum, sizeof m_sum);
  Wipe(m_buffer, sizeof m_buffer);
}

}  // namespace kndis
