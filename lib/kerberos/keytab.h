// Memory keytabs of the principals the service acts for. The keys arrive packed
// (see kt::Unpack) and are loaded into "MEMORY:<principal>" keytabs of the Kerberos
// library; they are never written to disk. A memory keytab is shared by name in
// the process: credentials resolving the same name find the entries. Failures
// throw CObError (Kerberos throw, or code 38 for packed data that ends early,
// after the entries before it were added).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/context.h"
#include "kerberos/krb5_headers.h"

// One open keytab of the library (a memory keytab "MEMORY:<name>", or any keytab
// the library can name); closed when the owner goes. Move-only: holders that share
// one keep a KeytabHandle. Used on one thread at a time; failures throw CObError
// (Kerberos throw).
class CMemoryKeytab {
 public:
  struct Entry {
    std::string principal;  // with the realm
    std::uint32_t kvno = 0;
    std::int32_t enctype = 0;
  };

  // Holds no keytab.
  CMemoryKeytab() = default;
  // Opens "MEMORY:" + name: the keytab of that name in this process, empty when
  // nothing holds it yet.
  static CMemoryKeytab Open(const std::string& name);
  // Opens a keytab by its full name ("FILE:/path", "MEMORY:x").
  static CMemoryKeytab Resolve(const std::string& fullName);

  CMemoryKeytab(CMemoryKeytab&&) noexcept = default;
  CMemoryKeytab& operator=(CMemoryKeytab&&) noexcept = default;
  CMemoryKeytab(const CMemoryKeytab&) = delete;
  CMemoryKeytab& operator=(const CMemoryKeytab&) = delete;

  explicit operator bool() const { return m_keytab.Get() != nullptr; }

  // The library's name of the keytab ("MEMORY:<name>").
  std::string Name() const;
  // The principal of the first entry; CObError ERROR_NOT_FOUND when it has none.
  std::string FirstPrincipal() const;
  std::vector<Entry> Entries() const;
  // Adds every entry of `from`.
  void AddEntriesOf(const CMemoryKeytab& from);
  // Adds the packed entries (kt::Unpack), consuming them from the front.
  void AddPacked(std::vector<std::uint8_t>& packed);

 private:
  ob_krb::CKeytab m_keytab;
};

// A memory keytab shared by the holders that use it; closed when the last goes.
using KeytabHandle = std::shared_ptr<const CMemoryKeytab>;

// The memory keytab "MEMORY:" + name with the packed entries added. The packed
// bytes are consumed from the front.
KeytabHandle SaveToKeytab(const std::string& name, std::vector<std::uint8_t>& packed);

namespace kt {

// Adds the packed entries to an open keytab. Packed form, big-endian 32-bit
// integers and length-prefixed byte strings: count, then per entry: entry magic,
// principal magic, realm magic, realm, component count, (component magic,
// component) per component, name type, timestamp, kvno, key magic, enctype, key.
void Unpack(std::vector<std::uint8_t>& packed, krb5_keytab keytab);

}  // namespace kt

// Adds the packed entries to the Kerberos library's default keytab (the one the
// configuration file names), consuming them from the front; no entries is no
// error. Failures throw CObError (Kerberos throw, or code 38 for packed data that
// ends early).
void SaveToKeytab(std::vector<std::uint8_t>& packed);
