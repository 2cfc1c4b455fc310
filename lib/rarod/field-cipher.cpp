/*
 * Picks the key and counter block from the environment or the built-in default, and runs Serpent
 * in counter mode over a buffer in place. The setting is parsed anew for each field, so a changed
 * variable takes effect on the next one.
 */
#include "rarod/field-cipher.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <cryptopp/modes.h>
#include <cryptopp/serpent.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace rarod {

namespace {

// The deployment default, which the daemons in the field were given.
constexpr CFieldCipherKey kDefaultKey = {
    {0x3a, 0x91, 0x5c, 0x07, 0xe2, 0x48, 0xbd, 0x16, 0x6f, 0xc4, 0x29, 0x8e, 0x53, 0xf0, 0x1b, 0xa7,
     0x74, 0x0d, 0xd9, 0x62, 0xb8, 0x35, 0x4e, 0xcb, 0x81, 0x1a, 0xf6, 0x9d, 0x27, 0x6c, 0xe5, 0x40},
    {0x5e, 0xa3, 0x12, 0xc7, 0x8b, 0x34, 0xf9, 0x60, 0x0e, 0xd1, 0x7a, 0x45, 0xbc, 0x23, 0x98, 0x6f}};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CFieldCipherKey FieldCipherKey() { return CipherKeySetting(kFieldKeyVariable, kDefaultKey); }

CFieldCipherKey CipherKeySetting(const char* variable, const CFieldCipherKey& fallback) {
  const char* setting = std::getenv(variable);
  // Only an unset variable falls back; one set to an empty text has 0 digits and throws below.
  if (setting == nullptr) return fallback;
  const std::size_t digits = std::strlen(setting);
  CFieldCipherKey parsed{};
  // 2 * (32 + 16) = 96 digits. A wrong length also keeps the loop from running, so it never reads
  // past the end of the text.
  bool valid = digits == 2 * (parsed.key.size() + parsed.counter.size());
  std::uint8_t bytes[48] = {};
  for (std::size_t i = 0; valid && i < 48; ++i) {
    const int high = HexValue(setting[2 * i]);
    const int low = HexValue(setting[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    // The digits "3a" give 3 * 16 + 10 = 58.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!valid) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("%1% must hold 96 hexadecimal digits (key, then counter block)", variable),
                   OB_WHERE);
  }
  std::memcpy(parsed.key.data(), bytes, 32);
  std::memcpy(parsed.counter.data(), bytes + 32, 16);
  return parsed;
}

void ApplyFieldCipher(std::uint8_t* data, std::size_t n) { ApplySerpentCtr(FieldCipherKey(), data, n); }

void ApplySerpentCtr(const CFieldCipherKey& pair, std::uint8_t* data, std::size_t n) {
  CryptoPP::CTR_Mode<CryptoPP::Serpent>::Encryption cipher;
  cipher.SetKeyWithIV(pair.key.data(), pair.key.size(), pair.counter.data(), pair.counter.size());
  // Input and output are the same buffer; a second run with the same pair restores it.
  cipher.ProcessData(data, data, n);
}

}  // namespace rarod
