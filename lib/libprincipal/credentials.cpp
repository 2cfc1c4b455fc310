/*
 * Moves a credentials record to and from its wire form and enciphers the password inside it.
 * Reader and writer both take CProtectedPasswordWords as the coding of the password field, so its
 * two functions must stay mirror images. Enciphering and deciphering each fetch the key pair anew,
 * so a password can be read back only while the same pair is in force.
 */
#include "libprincipal/credentials.h"

#include <cryptopp/secblock.h>

#include "commonlib/error.h"
#include "rpccs/wire.h"
#include "platform/base/errors.h"

namespace {

// The installation's default pair, used where the setting is not given.
constexpr ob_cipher::CSerpentCtrKey kDefaultTokenKey = {
    {0x9c, 0x31, 0xe8, 0x4a, 0x07, 0xd5, 0x62, 0xbf, 0x18, 0x8d, 0xf3, 0x26, 0x5b, 0xa0, 0x7e, 0xc9,
     0x44, 0x1f, 0xb6, 0x0d, 0x92, 0x6a, 0xe1, 0x35, 0xcc, 0x58, 0x03, 0xaf, 0x7b, 0xd0, 0x29, 0x86},
    {0x61, 0xfa, 0x0c, 0x97, 0x3e, 0xb4, 0x25, 0xd8, 0x4f, 0x80, 0x1b, 0xe6, 0x73, 0x5a, 0xc2, 0x39}};

// The protected password on the wire: u32 1 and the bytes (u32 count first), or
// u32 0; any non-zero flag reads as present.
struct CProtectedPasswordWords {
  // A null pointer is written as the single word 0, an empty vector as 1 and a count of 0, so the
  // two stay distinct when read back.
  static void Put(ob_wire::CWireWriterCore& writer, const std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    writer.Put(static_cast<std::uint32_t>(bytes ? 1 : 0));
    if (bytes) writer.Put(*bytes);
  }
  static void Get(ob_wire::CWireReaderCore& reader, std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    std::uint32_t present = 0;
    reader.Get(present);
    if (present == 0) {
      bytes.reset();
      return;
    }
    // Reads into a new vector, so bytes keeps its old value if the stream ends early.
    auto read = std::make_shared<std::vector<std::uint8_t>>();
    reader.Get(*read);
    bytes = std::move(read);
  }
};

}  // namespace

ob_cipher::CSerpentCtrKey TokenPasswordKey() {
  return ob_cipher::KeySetting(kTokenPasswordKeyVariable, kDefaultTokenKey);
}

CCredentials::CCredentials(const std::string& name) : m_data(std::make_shared<CCredentialsData>()) {
  m_data->name = name;
}

CCredentials::CCredentials(ob_asio::Bytes& stream) : m_data(std::make_shared<CCredentialsData>()) {
  ob_wire::CBytesStream in(stream);
  ob_wire::CBasicWireReader<CProtectedPasswordWords>(in, ob_wire::kBoundByInput).Get(*m_data);
}

void CCredentials::EncipherTokenPassword(const std::shared_ptr<Password>& password) {
  // Null removes the password; an empty password is different and still gets a full block, with
  // length byte 0.
  if (!password) {
    m_data->protectedPassword.reset();
    return;
  }
  // Checked before m_data is touched. With 254 bytes the block is exactly full: 1 + 254 = 255.
  if (password->size() > kMaxPassword) {
    ob::ThrowError(E_INVALIDARG, "The password is longer than 254 bytes", OB_WHERE);
  }
  const ob_cipher::CSerpentCtrKey pair = TokenPasswordKey();
  CryptoPP::SecByteBlock block(nullptr, kBlockSize);  // zeroed, and wiped when released
  // For "pw" the block is 2, 'p', 'w' and 252 zeros. All 255 bytes are enciphered, so the stored
  // size does not depend on the password's length.
  block[0] = static_cast<std::uint8_t>(password->size());
  std::copy(password->begin(), password->end(), block.begin() + 1);
  ob_cipher::ApplySerpentCtr(pair, block.data(), block.size());
  m_data->protectedPassword = std::make_shared<std::vector<std::uint8_t>>(block.begin(), block.end());
}

std::shared_ptr<Password> CCredentials::DecipherTokenPassword() const {
  const auto& stored = m_data->protectedPassword;
  // An empty vector must stop here, since block[0] is read below.
  if (!stored || stored->empty()) return {};
  CryptoPP::SecByteBlock block(stored->data(), stored->size());
  // Counter mode XORs the data with a key stream, so the call that enciphered the block also
  // deciphers it. It works on a copy and leaves the stored bytes enciphered.
  ob_cipher::ApplySerpentCtr(TokenPasswordKey(), block.data(), block.size());
  const std::size_t length = block[0];
  // A 3-byte block can hold a length of at most 2; in a full block only a length byte of 255
  // fails.
  if (length > block.size() - 1) {
    ob::ThrowError(ERROR_INVALID_DATA, "The protected password is malformed", OB_WHERE);
  }
  return std::make_shared<Password>(reinterpret_cast<const char*>(block.data()) + 1, length);
}

void CCredentials::SetProtectedPassword(std::shared_ptr<std::vector<std::uint8_t>> bytes) {
  // Stored unchecked: bytes of any size are accepted here, and their length byte is tested only on
  // deciphering.
  m_data->protectedPassword = std::move(bytes);
}

void CCredentials::Write(ob_asio::Bytes& out) const {
  ob_wire::CBytesStream stream(out);
  ob_wire::CBasicWireWriter<CProtectedPasswordWords>(stream, ob_wire::kBoundByInput).Put(*m_data);
}
