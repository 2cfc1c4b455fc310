/*
 * Turns an environment setting into a key and counter pair, and runs Serpent in counter mode over
 * a caller's buffer with it. KeySetting yields the pair, ApplySerpentCtr uses it and Wipe
 * overwrites it; no state is kept here between calls.
 */
#include "commonlib/serpent-ctr.h"

#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/serpent.h>

#include <cstdlib>
#include <cstring>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace ob_cipher {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CSerpentCtrKey KeySetting(const char* variable, const CSerpentCtrKey& fallback) {
  const char* setting = std::getenv(variable);
  if (setting == nullptr) return fallback;
  CSerpentCtrKey parsed{};
  constexpr std::size_t kBytes = sizeof parsed.key + sizeof parsed.counter;
  // The length is settled before the loop, at 2 * 48 = 96 characters, so no index can pass the end
  // of the text.
  bool valid = std::strlen(setting) == 2 * kBytes;
  std::uint8_t bytes[kBytes] = {};
  for (std::size_t i = 0; valid && i < kBytes; ++i) {
    const int high = HexValue(setting[2 * i]);
    const int low = HexValue(setting[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    // A bad digit makes this value meaningless, but valid is then false and the byte is never
    // copied into the pair.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!valid) {
    // The throw leaves the function, so the partly parsed key is wiped first; the message names
    // the variable and not its value.
    CryptoPP::SecureWipeBuffer(bytes, kBytes);
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("%1% must hold 96 hexadecimal digits (key, then counter block)", variable),
                   OB_WHERE);
  }
  // Bytes 0 to 31 are the key and bytes 32 to 47 the counter block.
  std::memcpy(parsed.key.data(), bytes, parsed.key.size());
  std::memcpy(parsed.counter.data(), bytes + parsed.key.size(), parsed.counter.size());
  CryptoPP::SecureWipeBuffer(bytes, kBytes);
  return parsed;
}

void ApplySerpentCtr(const CSerpentCtrKey& pair, std::uint8_t* data, std::size_t n) {
  CryptoPP::CTR_Mode<CryptoPP::Serpent>::Encryption cipher;
  cipher.SetKeyWithIV(pair.key.data(), pair.key.size(), pair.counter.data(), pair.counter.size());
  cipher.ProcessData(data, data, n);
}

void Wipe(CSerpentCtrKey& pair) {
  CryptoPP::SecureWipeBuffer(pair.key.data(), pair.key.size());
  CryptoPP::SecureWipeBuffer(pair.counter.data(), pair.counter.size());
}

}  // namespace ob_cipher
