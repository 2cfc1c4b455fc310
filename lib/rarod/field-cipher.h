// The cipher of password fields: the system's record cipher (commonlib/serpent-ctr.h)
// under the pair that the management daemon shares. Every field is enciphered with
// a fresh cipher, so each starts from the initial counter.
//
// The pair is a setting, not a constant of the code: the environment variable
// KELVO_RAROD_FIELD_KEY, read on every use, holds 96 hexadecimal digits (the key,
// then the counter block); when it is unset the deployment default applies. A set
// but malformed value throws CObError ERROR_INVALID_DATA rather than falling back.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commonlib/serpent-ctr.h"

namespace rarod {

using CFieldCipherKey = ob_cipher::CSerpentCtrKey;

inline constexpr const char* kFieldKeyVariable = "KELVO_RAROD_FIELD_KEY";

// The pair in force now: the setting, or the default.
CFieldCipherKey FieldCipherKey();
// Enciphers or deciphers (counter mode is its own inverse) n bytes in place.
void ApplyFieldCipher(std::uint8_t* data, std::size_t n);

}  // namespace rarod
