// CCredentials: a user name with a protected password, shared by its copies (a
// copy or an assignment shares one block, so a change through one is seen through
// all), and its binary form.
//
// The protected password is a 255-byte block (byte 0 the password's length, then
// its bytes, zeros after) enciphered with Serpent in counter mode from one initial
// counter, under the pair of the setting KELVO_TOKEN_PASSWORD_KEY (96 hexadecimal
// digits: the 32-byte key, then the 16-byte counter block), which every program
// that reads or writes these records must share.
//
// Binary form (big-endian): name (u32 length, bytes); has-password u32 (1 or 0);
// when non-zero, the protected bytes (u32 length, bytes). A short stream throws
// CObError 38 from the stream operation; consumed bytes stay consumed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "libprincipal/provider.h"
#include "commonlib/serpent-ctr.h"
#include "commonlib/stream-ops-bin.h"

inline constexpr const char* kTokenPasswordKeyVariable = "KELVO_TOKEN_PASSWORD_KEY";
// The pair in force: the setting, or the installation's default.
ob_cipher::CSerpentCtrKey TokenPasswordKey();

struct CCredentialsData {
  std::string name;
  std::shared_ptr<std::vector<std::uint8_t>> protectedPassword;

  // The protected password is a word of this record's own: a presence flag, then
  // the bytes when present.
  template <typename TIo>
  void Fields(TIo& io) {
    io(name, protectedPassword);
  }
};

class CCredentials {
 public:
  static constexpr std::size_t kBlockSize = 255;
  static constexpr std::size_t kMaxPassword = kBlockSize - 1;

  explicit CCredentials(const std::string& name);
  explicit CCredentials(ob_asio::Bytes& stream);

  const std::string& Name() const { return m_data->name; }
  void SetName(const std::string& name) { m_data->name = name; }

  // Sets the protected password from the password, or clears it for an empty
  // pointer. A password over 254 bytes does not fit the block: CObError
  // E_INVALIDARG, and the credentials stay as they were.
  void EncipherTokenPassword(const std::shared_ptr<Password>& password);
  // The password, or an empty pointer without protected bytes. A block whose
  // length byte exceeds the bytes after it is malformed: CObError
  // ERROR_INVALID_DATA.
  std::shared_ptr<Password> DecipherTokenPassword() const;
  void SetProtectedPassword(std::shared_ptr<std::vector<std::uint8_t>> bytes);
  const std::shared_ptr<std::vector<std::uint8_t>>& ProtectedPassword() const { return m_data->protectedPassword; }

  void Write(ob_asio::Bytes& out) const;

 private:
  std::shared_ptr<CCredentialsData> m_data;
};
