// CHasherPool: the hash algorithms a guest checksum may name, by name (letter case
// ignored), each with its digest size. Nothing is hashed here; the pool tells which
// algorithm a file means and how long its checksums must be. Not shared between
// threads: each reader makes its own. UseAlgorithm throws CObError E_FAIL for a
// name it does not know.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace CryptoPP {
class HashTransformation;
}

class CHasherPool {
 public:
  using Hasher = std::shared_ptr<CryptoPP::HashTransformation>;

  CHasherPool();

  // Makes the named algorithm current; the current one (in any letter case) stays.
  void UseAlgorithm(const std::string& name);
  // The current algorithm, empty before the first UseAlgorithm.
  const Hasher& CurrentHasher() const { return m_current; }
  const std::string& DefaultAlgorithm() const { return m_default; }

 private:
  std::map<std::string, std::function<Hasher()>> m_factories;
  Hasher m_current;
  std::string m_default;
};
