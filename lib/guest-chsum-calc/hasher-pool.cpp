/*
 * Maps algorithm names in lower case to functions that make a Crypto++ hash object, and holds the
 * one made last as the current hasher. The constructor only fills the map; UseAlgorithm makes a
 * hasher on demand. Stored and requested names both pass through Lower, so their letter case plays
 * no part.
 */
#include "guest-chsum-calc/hasher-pool.h"

#include <locale>

#include <cryptopp/adler32.h>
#include <cryptopp/crc.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <cryptopp/tiger.h>
#include <cryptopp/whrlpool.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace {

std::string Lower(const std::string& text) {
  const std::locale locale;
  std::string out = text;
  for (char& c : out) c = std::tolower(c, locale);
  return out;
}

template <typename T>
CHasherPool::Hasher Make() {
  return std::make_shared<T>();
}

}  // namespace

CHasherPool::CHasherPool() : m_default(Lower("Adler32")) {
  const std::pair<const char*, std::function<Hasher()>> algorithms[] = {
      {"SHA-1", Make<CryptoPP::SHA1>},           {"SHA-224", Make<CryptoPP::SHA224>},
      {"SHA-256", Make<CryptoPP::SHA256>},       {"SHA-384", Make<CryptoPP::SHA384>},
      {"SHA-512", Make<CryptoPP::SHA512>},       {"Tiger", Make<CryptoPP::Tiger>},
      {"Whirlpool", Make<CryptoPP::Whirlpool>},  {"RIPEMD-128", Make<CryptoPP::RIPEMD128>},
      {"RIPEMD-160", Make<CryptoPP::RIPEMD160>}, {"RIPEMD-256", Make<CryptoPP::RIPEMD256>},
      {"RIPEMD-320", Make<CryptoPP::RIPEMD320>}, {"Adler32", Make<CryptoPP::Adler32>},
      {"CRC32", Make<CryptoPP::CRC32>},
  };
  for (const auto& [name, factory] : algorithms) m_factories.emplace(Lower(name), factory);
}

void CHasherPool::UseAlgorithm(const std::string& name) {
  const std::string wanted = Lower(name);
  // On a match the same object stays, so pointers that callers hold still equal CurrentHasher().
  if (m_current && Lower(m_current->AlgorithmName()) == wanted) return;
  const auto found = m_factories.find(wanted);
  if (found == m_factories.end()) {
    // Thrown before the assignment below: after an unknown name the earlier hasher is still
    // current.
    ob::ThrowError(E_FAIL, ob_str::Format("Unknown hash algorithm: %s", name),
                   OB_WHERE);
  }
  m_current = found->second();
}
