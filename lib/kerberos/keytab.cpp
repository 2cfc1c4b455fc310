#include "kerberos/keytab.h"

#include "kerberos/context.h"
#include "kerberos/log.h"
#include "rpccs/stream-ops-bin.h"

namespace {

std::uint32_t ReadInt(std::vector<std::uint8_t>& in) { return ob_asio::ReadNetInt32(in); }

std::vector<std::uint8_t> ReadBuff(std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> bytes;
  ob_asio::OB_READ_STRING(in, bytes);
  return bytes;
}

krb5_data DataOver(std::vector<std::uint8_t>& bytes) {
  krb5_data d{};
  d.length = static_cast<unsigned int>(bytes.size());
  d.data = reinterpret_cast<char*>(bytes.data());
  return d;
}

}  // namespace

namespace kt {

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
    const krb5_error_code code = krb5_kt_add_entry(KrbContext(), keytab, &entry);
    // The key bytes of this entry are wiped before their buffer goes.
    for (auto& b : key) reinterpret_cast<volatile std::uint8_t&>(b) = 0;
    if (code != 0) ob_krb::KerberosThrow(code, "keytab", 123, "kt::Unpack");
  }
}

}  // namespace kt

KeytabHandle SaveToKeytab(const std::string& name, std::vector<std::uint8_t>& packed) {
  KeytabHandle keytab(new krb5_keytab(nullptr), [](krb5_keytab* handle) {
    try {
      if (*handle) krb5_kt_close(KrbContext(), *handle);
    } catch (...) {
    }
    delete handle;
  });
  if (const krb5_error_code code = krb5_kt_resolve(KrbContext(), ("MEMORY:" + name).c_str(), keytab.get())) {
    ob_krb::KerberosThrow(code, "keytab", 158, "SaveToKeytab");
  }
  kt::Unpack(packed, *keytab);
  return keytab;
}
