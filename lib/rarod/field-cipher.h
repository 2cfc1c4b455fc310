// The cipher of password fields: Serpent in counter mode under a 32-byte key and a
// 16-byte initial counter block that the management daemon shares. Every field is
// enciphered with a fresh cipher, so each starts from the initial counter.
//
// The pair is a setting, not a constant of the code: the environment variable
// KELVO_RAROD_FIELD_KEY, read on every use, holds 96 hexadecimal digits (the key,
// then the counter block); when it is unset the deployment default applies. A set
// but malformed value throws CObError ERROR_INVALID_DATA rather than falling back.
// Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rarod {

struct CFieldCipherKey {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 16> counter;
};

inline constexpr const char* kFieldKeyVariable = "KELVO_RAROD_FIELD_KEY";

// The pair in force now: the setting, or the default.
CFieldCipherKey FieldCipherKey();
// A pair held in an environment setting of 96 hexadecimal digits (the key, then
// the counter block), or the fallback when the setting is unset; a malformed value
// throws CObError ERROR_INVALID_DATA. Other records enciphered the same way read
// their own setting through it.
CFieldCipherKey CipherKeySetting(const char* variable, const CFieldCipherKey& fallback);
// Serpent in counter mode from the pair's initial counter, n bytes in place.
void ApplySerpentCtr(const CFieldCipherKey& pair, std::uint8_t* data, std::size_t n);
// Enciphers or deciphers (counter mode is its own inverse) n bytes in place.
void ApplyFieldCipher(std::uint8_t* data, std::size_t n);

}  // namespace rarod
