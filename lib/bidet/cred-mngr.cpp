/*
 * Turns secrets into enciphered text and back, and keeps that text in a registry value or in the
 * Windows credential store. Encipher and Decipher are the two ends of the format; GetObuserPwd
 * deciphers what it reads, while WriteDbExt and ReadDbInfo pass the stored text through unchanged.
 * CCredMngr wraps the credential calls and holds just the type and persistence to use. Working
 * buffers that held plain secrets are overwritten in several places, so the order of copying,
 * scrubbing and throwing matters.
 */
#include "bidet/cred-mngr.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/osrng.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/registry.h"
#include "commonlib/serpent-ctr.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/credentials/credentials.h"
#include "platform/registry/registry.h"
#include "platform/registry/secret-values.h"
#include "commonlib/stream-ops-bin.h"

namespace db_creds {

namespace {

constexpr std::size_t kBlock = 64;
constexpr char kProductKey[] = "SOFTWARE\\Orbeline\\Kelvo\\";

// The value's name, from the list of the values that hold secrets (the registry
// broker refuses them to other users, logsnap masks them).
std::string DbExtName() {
  const std::wstring_view name = platform::registry::kDbExtValue;
  return std::string(name.begin(), name.end());
}

// The deployment default of the key and the initial counter block.
constexpr ob_cipher::CSerpentCtrKey kDefaultKey = {
    {0x9c, 0x27, 0xe4, 0x51, 0x0b, 0xd8, 0x6a, 0x33, 0xf5, 0x1e, 0x87, 0xc2, 0x4d, 0x70, 0xa9, 0x16,
     0x5b, 0xe0, 0x38, 0x9f, 0xc6, 0x21, 0x74, 0x0d, 0xba, 0x43, 0xef, 0x92, 0x15, 0x6c, 0xd1, 0x88},
    {0x2e, 0x97, 0x40, 0xfb, 0x63, 0x0c, 0xb5, 0x5a, 0xc8, 0x11, 0x7e, 0xa4, 0x39, 0xd6, 0x82, 0x4f}};

// Counter mode combines the data with a keystream, so this one call both enciphers and deciphers.
// The key setting is fetched on each call and its copy wiped afterwards; a text can be read back
// only under the setting it was written with.
void ApplyCipher(std::uint8_t* data, std::size_t n) {
  auto pair = ob_cipher::KeySetting(kSecretKeyVariable, kDefaultKey);
  ob_cipher::ApplySerpentCtr(pair, data, n);
  ob_cipher::Wipe(pair);
}

// Overwrites a buffer twice with random bytes before it is released.
void Scrub(std::uint8_t* data, std::size_t n) {
  CryptoPP::AutoSeededRandomPool random;
  random.GenerateBlock(data, n);
  random.GenerateBlock(data, n);
}

}  // namespace

ob_str::shredded_string Decipher(const std::string& stored) {
  if (stored.empty()) return {};
  std::string decoded;
  // Characters outside the alphabet (padding, line breaks) are skipped.
  CryptoPP::StringSource(stored, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
  ob_asio::Bytes block(kBlock, 0);
  // Copies at most one block. A shorter text leaves zeros at the end: 40 Base64 characters decode
  // to 30 bytes, and the other 34 stay 0.
  std::memcpy(block.data(), decoded.data(), std::min(decoded.size(), kBlock));
  Scrub(reinterpret_cast<std::uint8_t*>(decoded.data()), decoded.size());
  ApplyCipher(block.data(), block.size());
  ob_asio::Bytes stream = block;
  Scrub(block.data(), block.size());
  ob_asio::Bytes secret;
  // The length prefix comes from deciphered data, so a wrong key or damaged text can make it
  // exceed the block and the read throw. The plain bytes in stream are then scrubbed before the
  // exception goes on.
  try {
    ob_asio::OB_READ_STRING(stream, secret);
  } catch (...) {
    Scrub(stream.data(), stream.size());
    throw;
  }
  ob_str::shredded_string out(secret.begin(), secret.end());
  Scrub(secret.data(), secret.size());
  Scrub(stream.data(), stream.size());
  return out;
}

// The 4-byte length and the secret share the block with the filler: "secret" takes 4 + 6 = 10
// bytes and gets 54 of filler. A 60-byte secret gets none, so its text is the same each time under
// one setting.
std::string Encipher(const ob_str::shredded_string& secret) {
  if (secret.size() > kBlock - 4) throw std::length_error("db_creds::Encipher: a secret holds at most 60 bytes");
  ob_asio::Bytes block;
  // Reserving the whole block first keeps the vector from reallocating, which would leave a copy
  // of the secret in released memory.
  block.reserve(kBlock);
  ob_asio::WriteNetInt32(block, static_cast<std::uint32_t>(secret.size()));
  block.insert(block.end(), secret.begin(), secret.end());
  const std::string filler = ob_str::RandomPrintable(static_cast<int>(kBlock - block.size()));
  block.insert(block.end(), filler.begin(), filler.end());
  ApplyCipher(block.data(), block.size());
  std::string text;
  CryptoPP::StringSource(block.data(), block.size(), true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

// A present but empty value gives an empty password; a missing one throws, and errors from
// Decipher reach the caller.
ob_str::shredded_string GetObuserPwd() {
  CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  std::string stored;
  if (key.GetValue(DbExtName(), stored)) return Decipher(stored);
  // A missing value is a failure even when the registry left no error code.
  DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) code = ERROR_FILE_NOT_FOUND;
  ob::ThrowCode(code, OB_WHERE);
}

void WriteDbExt(const std::string& stored) {
  CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE, false);
  if (!key.SetValue(DbExtName(), stored)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
}

// Hexadecimal digits keep the target plain ASCII whatever bytes the masked name holds. Existing
// credentials are found by this exact text, so a change to the mask or the digit case would make
// them unreachable.
std::string DbInfoTarget(const std::string& name) {
  std::string hex;
  const std::string masked = ob_str::XorMask(name);
  CryptoPP::StringSource(masked, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true));
  return "db-info" + hex;
}

// Returns the text as stored: the caller has to run Decipher on one written by WriteDbInfo, but
// not on one from WriteDbInfoPlain.
std::string ReadDbInfo(const std::string& name) {
  std::wstring user;
  std::string secret;
  CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
      .ReadCredential(ob_str::ToWide(DbInfoTarget(name), CP_UTF8), user, secret);
  return secret;
}

void WriteDbInfo(const std::string& name, const ob_str::shredded_string& secret) {
  WriteDbInfoPlain(name, Encipher(secret));
}

void WriteDbInfoPlain(const std::string& name, const std::string& text) {
  CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
      .WriteCredential(ob_str::ToWide(DbInfoTarget(name), CP_UTF8), text);
}

ob_str::shredded_string GeneratePassword() {
  // The argument 21 yields a password of 20 characters. The intermediate string is scrubbed by
  // hand once the result has its copy.
  std::string random = ob_str::RandomAlnum(21);
  ob_str::shredded_string out(random.c_str());
  Scrub(reinterpret_cast<std::uint8_t*>(random.data()), random.size());
  return out;
}

}  // namespace db_creds

void CCredMngr::WriteCredential(const std::wstring& target, const std::wstring& secret) const {
  std::vector<std::uint8_t> blob = platform::utf16::ToBytesLE(secret, true);
  // CREDENTIALW takes writable pointers, hence the local copies, which must live until CredWriteW
  // returns.
  std::wstring targetCopy = target;
  std::wstring user;
  CREDENTIALW record{};
  record.Type = m_type;
  record.TargetName = targetCopy.data();
  record.CredentialBlobSize = static_cast<DWORD>(blob.size());
  record.CredentialBlob = blob.data();
  record.Persist = m_persist;
  record.UserName = user.data();
  const BOOL ok = CredWriteW(&record, 0);
  // Saved at once, before later calls can change it; the blob is cleared whether or not the write
  // succeeded.
  const DWORD code = GetLastError();
  std::fill(blob.begin(), blob.end(), 0);
  if (!ok) ob::ThrowCode(code, OB_WHERE);
}

void CCredMngr::WriteCredential(const std::wstring& target, const std::string& secret) const {
  const std::wstring converted = ob_str::ToWide(secret, CP_UTF8);
  WriteCredential(target, converted);
}

void CCredMngr::ReadCredential(const std::wstring& target, std::wstring& user, std::wstring& secret) const {
  PCREDENTIALW record = nullptr;
  if (!CredReadW(target.c_str(), m_type, 0, &record)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  // Frees the record on every way out, including an exception from the conversions below.
  std::unique_ptr<CREDENTIALW, void (*)(CREDENTIALW*)> hold(record, [](CREDENTIALW* r) { CredFree(r); });
  user = record->UserName ? record->UserName : L"";
  // UTF-16 units take two bytes, so an odd size is rounded down, 7 to 6. The text then ends at the
  // first zero, or runs to the end of the blob when there is none.
  std::wstring text = platform::utf16::FromBytesLE(record->CredentialBlob, record->CredentialBlobSize & ~1u);
  const auto zero = text.find(L'\0');
  secret = zero == std::wstring::npos ? text : text.substr(0, zero);
}

void CCredMngr::ReadCredential(const std::wstring& target, std::wstring& user, std::string& secret) const {
  std::wstring wide;
  ReadCredential(target, user, wide);
  secret = ob_str::ToNarrow(wide, CP_UTF8);
}
