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

#include "kerberos/krb5_headers.h"

// A keytab handle closed when the last reference goes.
using KeytabHandle = std::shared_ptr<krb5_keytab>;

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
