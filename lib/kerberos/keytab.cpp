/*
 * Loads packed Kerberos keys into keytabs of the library and reads keytabs back. Both SaveToKeytab
 * overloads open a keytab, one by memory name and one by the library's default, and pass it with
 * the packed bytes to kt::Unpack, which builds and adds one entry at a time. Reading pairs a
 * CKeytabWalk, which holds the cursor, with a CEntry, which frees what a step returned, so both
 * are released when a throw leaves the loop.
 */
#include "kerberos/keytab.h"

#include "commonlib/error.h"
#include "kerberos/context.h"
#include "kerberos/log.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"

namespace {

std::uint32_t ReadInt(std::vector<std::uint8_t>& in) { return ob_asio::ReadNetInt32(in); }

std::vector<std::uint8_t> ReadBuff(std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> bytes;
  ob_asio::OB_READ_STRING(in, bytes);
  return bytes;
}

// A view, not a copy: the vector must outlive the result and keep its size. The magic comes back
// as 0, so callers put theirs in afterwards.
krb5_data DataOver(std::vector<std::uint8_t>& bytes) {
  krb5_data d{};
  d.length = static_cast<unsigned int>(bytes.size());
  d.data = reinterpret_cast<char*>(bytes.data());
  return d;
}

}  // namespace

namespace kt {

// Each read removes its bytes from the front, so the order of the reads is the format. Nothing is
// rolled back: with a count of 2 and bytes that end inside the second entry, the first stays in
// the keytab and the throw comes before the second is added.
void Unpack(std::vector<std::uint8_t>& packed, krb5_keytab keytab) {
  const std::uint32_t count = ReadInt(packed);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The entry's buffers live in this scope; the library copies what it keeps.
    krb5_keytab_entry entry{};
    krb5_principal_data principal{};
    entry.magic = static_cast<krb5_magic>(ReadInt(packed));
    principal.magic = static_cast<krb5_magic>(ReadInt(packed));
    principal.realm.magic = static_cast<krb5_magic>(ReadInt(packed));
    std::vector<std::uint8_t> realm = ReadBuff(packed);
    const std::uint32_t components = ReadInt(packed);
    std::vector<std::vector<std::uint8_t>> names;
    std::vector<krb5_data> data;
    for (std::uint32_t c = 0; c < components; ++c) {
      const krb5_magic magic = static_cast<krb5_magic>(ReadInt(packed));
      names.push_back(ReadBuff(packed));
      data.push_back(krb5_data{});
      data.back().magic = magic;
    }
    // The views are taken in a second pass, when names has stopped growing and its vectors no
    // longer move. DataOver replaces the whole struct, hence the magic saved around the call.
    for (std::uint32_t c = 0; c < components; ++c) {
      const krb5_magic magic = data[c].magic;
      data[c] = DataOver(names[c]);
      data[c].magic = magic;
    }
    const krb5_magic realmMagic = principal.realm.magic;
    principal.realm = DataOver(realm);
    principal.realm.magic = realmMagic;
    principal.data = data.data();
    principal.length = static_cast<krb5_int32>(components);
    principal.type = static_cast<krb5_int32>(ReadInt(packed));
    entry.timestamp = static_cast<krb5_timestamp>(ReadInt(packed));
    entry.vno = static_cast<krb5_kvno>(ReadInt(packed));
    entry.key.magic = static_cast<krb5_magic>(ReadInt(packed));
    entry.key.enctype = static_cast<krb5_enctype>(ReadInt(packed));
    std::vector<std::uint8_t> key = ReadBuff(packed);
    entry.key.length = static_cast<unsigned int>(key.size());
    entry.key.contents = key.data();
    entry.principal = &principal;
    krb_log::DebugFormat("** [KRB5_KT_ADD_ENTRY]");
    // The result is held instead of thrown at once, so that the key is wiped after a failed add
    // too.
    const krb5_error_code code = krb5_kt_add_entry(KrbContext(), keytab, &entry);
    // The key bytes of this entry are wiped before their buffer goes.
    for (auto& b : key) reinterpret_cast<volatile std::uint8_t&>(b) = 0;
    if (code != 0) ob_krb::KerberosThrow(code, "keytab", 123, "kt::Unpack");
  }
}

}  // namespace kt

namespace {

// Ends a keytab walk on every path.
class CKeytabWalk {
 public:
  explicit CKeytabWalk(krb5_keytab keytab) : m_keytab(keytab) {
    // A throw here means the destructor never runs, so a walk that did not start is not ended.
    OB_KRB_CHECK(krb5_kt_start_seq_get(KrbContext(), m_keytab, &m_cursor), "keytab", __LINE__);
  }
  ~CKeytabWalk() {
    try {
      krb5_kt_end_seq_get(KrbContext(), m_keytab, &m_cursor);
    } catch (...) {
    }
  }
  CKeytabWalk(const CKeytabWalk&) = delete;
  CKeytabWalk& operator=(const CKeytabWalk&) = delete;

  // The next entry into *entry (the caller frees its contents); false at the end.
  bool Next(krb5_keytab_entry* entry) { return krb5_kt_next_entry(KrbContext(), m_keytab, entry, &m_cursor) == 0; }

 private:
  krb5_keytab m_keytab;
  krb5_kt_cursor m_cursor = nullptr;
};

class CEntry {
 public:
  CEntry() = default;
  // The entry starts zeroed, so after a step that filled nothing there are only null pointers to
  // free. An exception must not leave a destructor, hence the catch.
  ~CEntry() {
    try {
      krb5_free_keytab_entry_contents(KrbContext(), &entry);
    } catch (...) {
    }
  }
  CEntry(const CEntry&) = delete;
  CEntry& operator=(const CEntry&) = delete;
  krb5_keytab_entry entry{};
};

}  // namespace

CMemoryKeytab CMemoryKeytab::Open(const std::string& name) { return Resolve("MEMORY:" + name); }

CMemoryKeytab CMemoryKeytab::Resolve(const std::string& fullName) {
  CMemoryKeytab keytab;
  if (const krb5_error_code code = krb5_kt_resolve(KrbContext(), fullName.c_str(), keytab.m_keytab.Out())) {
    ob_krb::KerberosThrow(code, "keytab", 158, "SaveToKeytab");
  }
  return keytab;
}

std::string CMemoryKeytab::Name() const {
  char name[1024] = {};
  OB_KRB_CHECK(krb5_kt_get_name(KrbContext(), m_keytab.Get(), name, sizeof name), "keytab", __LINE__);
  return name;
}

std::string CMemoryKeytab::FirstPrincipal() const {
  CKeytabWalk walk(m_keytab.Get());
  CEntry first;
  if (!walk.Next(&first.entry)) {
    ob::ThrowError(ERROR_NOT_FOUND, "the account's keytab holds no key", OB_WHERE);
  }
  return GetPrincipalName(first.entry.principal, 0);
}

std::vector<CMemoryKeytab::Entry> CMemoryKeytab::Entries() const {
  std::vector<Entry> entries;
  CKeytabWalk walk(m_keytab.Get());
  for (;;) {
    // A fresh entry per round frees the previous contents before the next step, and also on the
    // break. The strings and numbers kept in the result are independent of it.
    CEntry entry;
    if (!walk.Next(&entry.entry)) break;
    entries.push_back({GetPrincipalName(entry.entry.principal, 0), static_cast<std::uint32_t>(entry.entry.vno),
                       static_cast<std::int32_t>(entry.entry.key.enctype)});
  }
  return entries;
}

void CMemoryKeytab::AddEntriesOf(const CMemoryKeytab& from) {
  CKeytabWalk walk(from.m_keytab.Get());
  for (;;) {
    CEntry entry;
    if (!walk.Next(&entry.entry)) break;
    OB_KRB_CHECK(krb5_kt_add_entry(KrbContext(), m_keytab.Get(), &entry.entry), "keytab", __LINE__);
  }
}

void CMemoryKeytab::AddPacked(std::vector<std::uint8_t>& packed) { kt::Unpack(packed, m_keytab.Get()); }

KeytabHandle SaveToKeytab(const std::string& name, std::vector<std::uint8_t>& packed) {
  // If unpacking throws, this handle closes with the pointer; entries already added then last only
  // while another handle holds the same name.
  auto keytab = std::make_shared<CMemoryKeytab>(CMemoryKeytab::Open(name));
  keytab->AddPacked(packed);
  return keytab;
}

void SaveToKeytab(std::vector<std::uint8_t>& packed) {
  ob_krb::CKeytab keytab;
  if (const krb5_error_code code = krb5_kt_default(KrbContext(), keytab.Out())) {
    ob_krb::KerberosThrow(code, "keytab", 200, "SaveToKeytab");
  }
  // An empty buffer has no count to read, so Unpack would throw on it. The default keytab is
  // resolved first, so failing to resolve it throws even when there is nothing to add.
  if (packed.empty()) return;
  kt::Unpack(packed, keytab.Get());
}
