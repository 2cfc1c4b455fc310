// The one record cipher of the system's stored and sent secrets: Serpent in
// counter mode under a 32-byte key and a 16-byte initial counter block. Each
// record is enciphered with a fresh cipher, so each starts from the initial
// counter; counter mode is its own inverse.
//
// A pair is a setting, not a constant of the code: an environment variable read
// on every use holds 96 hexadecimal digits (the key, then the counter block);
// when it is unset the caller's deployment default applies. A set but malformed
// value throws CObError ERROR_INVALID_DATA rather than falling back. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ob_cipher {

struct CSerpentCtrKey {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 16> counter;
};

// The pair held in the environment setting `variable`, or `fallback` when unset.
CSerpentCtrKey KeySetting(const char* variable, const CSerpentCtrKey& fallback);

// Enciphers or deciphers n bytes in place from the pair's initial counter.
void ApplySerpentCtr(const CSerpentCtrKey& pair, std::uint8_t* data, std::size_t n);

// Overwrites a pair that is no longer needed.
void Wipe(CSerpentCtrKey& pair);

}  // namespace ob_cipher
