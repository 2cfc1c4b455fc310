// The database account's password and the database secrets. A secret is kept as
// a stored text: a 64-byte block (big-endian 32-bit length, the secret's bytes,
// random printable filler), enciphered with Serpent in counter mode and written
// in Base64 (88 characters). The key and initial counter block are a setting of
// the deployment: KELVO_DB_SECRET_KEY, read on every use, holds 96 hexadecimal
// digits (key, then counter block); unset, the deployment default applies, and a
// malformed value throws CObError ERROR_INVALID_DATA. The account's password lives
// in the registry value DbExt of the product key; other secrets live in the
// credential store under "db-info" + the hexadecimal masked name. Nothing here
// logs a secret or a stored text.
#pragma once

#include <string>

#include "commonlib/shredder.h"

namespace db_creds {

inline constexpr const char* kSecretKeyVariable = "KELVO_DB_SECRET_KEY";

ob_str::shredded_string GetObuserPwd();
ob_str::shredded_string Decipher(const std::string& stored);
// Secrets of more than 60 bytes throw std::length_error.
std::string Encipher(const ob_str::shredded_string& secret);
void WriteDbExt(const std::string& stored);
std::string DbInfoTarget(const std::string& name);
std::string ReadDbInfo(const std::string& name);
void WriteDbInfo(const std::string& name, const ob_str::shredded_string& secret);
void WriteDbInfoPlain(const std::string& name, const std::string& text);
// 20 characters of a-z, A-Z, 0-9 from the system's cryptographic source.
ob_str::shredded_string GeneratePassword();

}  // namespace db_creds

// The credential store, generic credentials of this computer.
class CCredMngr {
 public:
  CCredMngr(unsigned type, unsigned persist) : m_type(type), m_persist(persist) {}
  void WriteCredential(const std::wstring& target, const std::wstring& secret) const;
  void WriteCredential(const std::wstring& target, const std::string& secret) const;
  void ReadCredential(const std::wstring& target, std::wstring& user, std::wstring& secret) const;
  void ReadCredential(const std::wstring& target, std::wstring& user, std::string& secret) const;

 private:
  unsigned m_type;
  unsigned m_persist;
};
