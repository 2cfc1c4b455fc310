// Connecting to the management daemon, and the string mangling.
#include <algorithm>
#include <cstdlib>

#include <cryptopp/hex.h>

#include "cmid/cmid.h"
#include "cmid/connection.h"
#include "cmid/export-calls.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rarod/field-cipher.h"
#include "rarod/wire.h"

namespace {

// The mangling block: overwritten with noise before its storage goes, also on failure.
struct CWipedBlock {
  // Zeroed at the start, so the bytes behind a short text are defined when the whole block is
  // enciphered.
  std::uint8_t bytes[rarod::kPasswordBlockSize] = {};
  ~CWipedBlock() {
    for (int pass = 0; pass < 2; ++pass) {
      for (auto& b : bytes) b = static_cast<std::uint8_t>(std::rand());
    }
  }
};

}  // namespace

void cmidConnectToRarod(std::wstring& host, std::wstring& port, unsigned int timeout) {
  rarod::CConnectionImpl::Instance().Connect(host, port, timeout);
}

void cmidConnectToRarod(std::wstring& host, std::wstring& port, const std::wstring& servicePrincipal,
                        unsigned int timeout) {
  rarod::CConnectionImpl::Instance().Connect(host, port, servicePrincipal, timeout);
}

void cmidConnectToRarod(std::wstring& host, std::wstring& port, const std::wstring& servicePrincipal,
                        const std::wstring& userPrincipal, const ob_str::shredded_wstring& password,
                        unsigned int timeout) {
  // Only the user principal is lowered; the service principal goes on as given.
  const std::wstring user = cmid::LowerCase(userPrincipal);
  rarod::CConnectionImpl::Instance().Connect(host, port, servicePrincipal, user, password, timeout);
}

const wchar_t* cmidMangling(const wchar_t* text) {
  // The returned pointer points into this string, so it holds only until the next call, which
  // overwrites it. Callers that need the text longer must copy it.
  static std::wstring result;
  if (text == nullptr) {
    ob::ThrowError(E_POINTER, "The text to mangle is null.", OB_WHERE);
  }
  CWipedBlock block;
  {
    ob_str::shredded_wstring wide(text);
    ob_str::shredded_string utf8;
    // One code point at a time (a lone surrogate throws), so no plain copy of the
    // text is made outside wiping storage.
    for (wchar_t c : wide) {
      const std::string piece = ToUtf8(std::wstring(1, c));
      utf8.append(piece.begin(), piece.end());
    }
    // One byte of the block is reserved for the length. Both copies are shredded before the throw.
    if (utf8.size() > rarod::kPasswordBlockSize - 1) {
      ob_str::Shred(utf8);
      ob_str::Shred(wide);
      ob::ThrowError(E_INVALIDARG,
                     "The text to mangle is longer than 254 bytes of UTF-8.", OB_WHERE);
    }
    // Layout: length, text, zeros. "abc" gives 3, 'a', 'b', 'c' and then zeros.
    block.bytes[0] = static_cast<std::uint8_t>(utf8.size());
    std::copy(utf8.begin(), utf8.end(), block.bytes + 1);
    ob_str::Shred(utf8);
    ob_str::Shred(wide);
  }
  // The whole block is enciphered in place, so the length of the result does not reveal that of
  // the text.
  rarod::ApplyFieldCipher(block.bytes, sizeof block.bytes);
  std::string hex;
  // The encoder owns the sink and deletes it; true asks for upper-case digits.
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), true);
  encoder.Put(block.bytes, sizeof block.bytes);
  // Flushes what the encoder still buffers; hex is complete only after this.
  encoder.MessageEnd();
  result.assign(hex.begin(), hex.end());
  return result.c_str();
}
