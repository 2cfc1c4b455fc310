/*
 * Encodes and decodes the configuration exchange and checks its Kerberos part. An answer enters
 * through ReadAnswer, which takes the status word, warns through CheckSize when the rest is short,
 * then passes one cursor down through the record's reader to the nested ones; the Bytes overloads
 * just open such a cursor. Writers append to a vector in the same field order. Nothing on the wire
 * is tagged, so a reader and its writer must change together. Decoding does not judge Kerberos
 * content: a caller runs ValidateKrb5Ini on the decoded record before using it.
 */
#include "authproto/cfg-records.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <boost/asio/ip/address.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"

namespace authproto {

using ob_asio::CByteReader;
using ob_asio::OB_READ_STRING;
using ob_asio::OB_WRITE_STRING;
using ob_asio::ReadNetInt16;
using ob_asio::ReadNetInt32;
using ob_asio::ReadNetInt64;
using ob_asio::WriteNetInt16;
using ob_asio::WriteNetInt32;
using ob_asio::WriteNetInt64;

namespace {

std::string ReadText(CByteReader& in) {
  std::string text;
  OB_READ_STRING(in, text);
  return text;
}

void ReadPairs(CByteReader& in, RealmSection& pairs) {
  // The count comes from the wire and reserves no memory: one larger than the data ends in the
  // end-of-data error at the first missing text. Pairs go into a vector, so their order and
  // repeats survive, unlike the entries of the maps in CKrb5Ini.
  const std::uint32_t count = ReadNetInt32(in);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key = ReadText(in);
    std::string value = ReadText(in);
    pairs.emplace_back(std::move(key), std::move(value));
  }
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

[[noreturn]] void Invalid(const std::string& what) {
  ob::ThrowError(ERROR_INVALID_DATA, "Kerberos configuration refused: " + what, OB_WHERE);
}

// Walks the name once, with label counting the characters since the last dot. A dot that finds
// label at 0 is refused, which rules out a leading dot and two in a row; a final dot passes, so
// "dc1." is accepted and "dc1..corp" is not. Dotted IPv4 text passes as labels made of digits.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // Here label is still the count before this character, so a hyphen cannot open a label; the
    // increment below then refuses a label's 64th character.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c == '-' && label != 0);
    if (!ok || ++label > 63) return false;
  }
  return label != 0 || host.size() > 1;
}

bool IsPort(const std::string& text) {
  // Five digits at most keep value at or below 99999, so the sum cannot overflow before the range
  // test. 65535 passes and 65536 does not; leading zeros are accepted, so 00088 counts as 88.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

// Returns normally even after the warning, so refusing a short record is left to its reader.
void CheckSize(const Bytes& remaining, std::size_t minSize) {
  if (remaining.size() >= minSize) return;
  ob_log::CTextTrace trace("[CHECK_SIZE]");
  ob_log::Print(ob_log::WARNING_LEVEL, "** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x, buffer: 0x%s",
                static_cast<unsigned>(minSize), static_cast<unsigned>(remaining.size()), Hex(remaining).c_str());
}

namespace {

// The readers proper, all through one cursor: a record of any size decodes in
// time linear in its bytes.
Endpoint ReadEndpoint(CByteReader& in) {
  const std::string text = ReadText(in);
  const std::uint16_t port = ReadNetInt16(in);
  boost::system::error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address_v6(text, error);
  if (error) {
    error.clear();
    address = boost::asio::ip::make_address_v4(text, error);
  }
  if (error) ob::ThrowErrorCode(error, OB_WHERE);
  return Endpoint(address, port);
}

}  // namespace

Endpoint ReadEndpoint(Bytes& in) {
  CByteReader reader(in);
  return ReadEndpoint(reader);
}

void WriteEndpoint(Bytes& out, const Endpoint& endpoint) {
  OB_WRITE_STRING(out, endpoint.address().to_string());
  WriteNetInt16(out, endpoint.port());
}

void Read(CByteReader& in, NetworksAndRouting& record) {
  // An entry takes 12 bytes and is appended to whatever the record already holds, so callers pass
  // a fresh record. With no entries the count and addRoute remain, which gives the 8 bytes of
  // kMinSize.
  const std::uint32_t count = ReadNetInt32(in);
  for (std::uint32_t i = 0; i < count; ++i) {
    NetworkEntry e;
    e.address = ReadNetInt32(in);
    e.mask = ReadNetInt32(in);
    e.selector = ReadNetInt32(in);
    record.entries.push_back(e);
  }
  record.addRoute = ReadNetInt32(in);
}

void Write(Bytes& out, const NetworksAndRouting& record) {
  WriteNetInt32(out, static_cast<std::uint32_t>(record.entries.size()));
  for (const NetworkEntry& e : record.entries) {
    WriteNetInt32(out, e.address);
    WriteNetInt32(out, e.mask);
    WriteNetInt32(out, e.selector);
  }
  WriteNetInt32(out, record.addRoute);
}

void Read(CByteReader& in, NetworksAndRoutingFlags& record) { record.scope = ReadNetInt32(in); }
void Write(Bytes& out, const NetworksAndRoutingFlags& record) { WriteNetInt32(out, record.scope); }
void Read(CByteReader& in, WorkingMode& record) { record.mode = ReadNetInt32(in); }
void Write(Bytes& out, const WorkingMode& record) { WriteNetInt32(out, record.mode); }

void Read(CByteReader& in, CKrb5Ini& record) {
  const std::uint32_t keyed = ReadNetInt32(in);
  for (std::uint32_t i = 0; i < keyed; ++i) {
    std::string key = ReadText(in);
    std::string value = ReadText(in);
    record.keyed.emplace(std::move(key), std::move(value));  // the first of a key stays
  }
  record.realm = ReadText(in);
  const std::uint32_t realms = ReadNetInt32(in);
  for (std::uint32_t i = 0; i < realms; ++i) {
    std::string name = ReadText(in);
    RealmSection pairs;
    // The pairs are read in full even when the section turns out to repeat a realm and is dropped;
    // skipping them would leave the cursor in the middle of the section and misread everything
    // after it.
    ReadPairs(in, pairs);
    record.realms.emplace(std::move(name), std::move(pairs));  // the first section of a realm stays
  }
}

void Write(Bytes& out, const CKrb5Ini& record) {
  // Both maps are written in key order, not in the order they arrived, and repeats dropped by the
  // reader are gone. Decoding and encoding a record can therefore give different bytes with the
  // same meaning.
  WriteNetInt32(out, static_cast<std::uint32_t>(record.keyed.size()));
  for (const auto& [key, value] : record.keyed) {
    OB_WRITE_STRING(out, key);
    OB_WRITE_STRING(out, value);
  }
  OB_WRITE_STRING(out, record.realm);
  WriteNetInt32(out, static_cast<std::uint32_t>(record.realms.size()));
  for (const auto& [name, pairs] : record.realms) {
    OB_WRITE_STRING(out, name);
    WriteNetInt32(out, static_cast<std::uint32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
      OB_WRITE_STRING(out, key);
      OB_WRITE_STRING(out, value);
    }
  }
}

// The order of these calls is the wire layout, so moving one shifts every later field. With all
// texts and lists empty the prefix takes 124 bytes: an empty text is 4 bytes, an endpoint 6, the
// networks 8 and the Kerberos record 12. The account count adds 4, which makes the 0x80 of
// CServiceAndPrincipalSettings::kMinSize.
void ReadPrefix(CByteReader& in, SettingsPrefix& r) {
  r.word1 = ReadNetInt32(in);
  r.word2 = ReadNetInt32(in);
  Read(in, r.networks);
  Read(in, r.krb5);
  r.realm = ReadText(in);
  r.authServicePrincipal = ReadText(in);
  r.rarodServicePrincipal = ReadText(in);
  r.startStamp = ReadNetInt64(in);
  r.word3 = ReadNetInt32(in);
  r.authEndpoint = ReadEndpoint(in);
  r.umgmtEndpoint = ReadEndpoint(in);
  r.rarodEndpoint = ReadEndpoint(in);
  r.dbPort = ReadText(in);
  r.seenAddress = ReadNetInt32(in);
  r.text15 = ReadText(in);
  r.text16 = ReadText(in);
  r.workingMode = ReadNetInt32(in);
  r.text18 = ReadText(in);
  r.seenEndpoint = ReadEndpoint(in);
  r.text20 = ReadText(in);
  r.word4 = ReadNetInt32(in);
  r.text22 = ReadText(in);
  r.text23 = ReadText(in);
  r.text24 = ReadText(in);
  r.text25 = ReadText(in);
}

void WritePrefix(Bytes& out, const SettingsPrefix& r) {
  WriteNetInt32(out, r.word1);
  WriteNetInt32(out, r.word2);
  Write(out, r.networks);
  Write(out, r.krb5);
  OB_WRITE_STRING(out, r.realm);
  OB_WRITE_STRING(out, r.authServicePrincipal);
  OB_WRITE_STRING(out, r.rarodServicePrincipal);
  WriteNetInt64(out, r.startStamp);
  WriteNetInt32(out, r.word3);
  WriteEndpoint(out, r.authEndpoint);
  WriteEndpoint(out, r.umgmtEndpoint);
  WriteEndpoint(out, r.rarodEndpoint);
  OB_WRITE_STRING(out, r.dbPort);
  WriteNetInt32(out, r.seenAddress);
  OB_WRITE_STRING(out, r.text15);
  OB_WRITE_STRING(out, r.text16);
  WriteNetInt32(out, r.workingMode);
  OB_WRITE_STRING(out, r.text18);
  WriteEndpoint(out, r.seenEndpoint);
  OB_WRITE_STRING(out, r.text20);
  WriteNetInt32(out, r.word4);
  OB_WRITE_STRING(out, r.text22);
  OB_WRITE_STRING(out, r.text23);
  OB_WRITE_STRING(out, r.text24);
  OB_WRITE_STRING(out, r.text25);
}

void Read(CByteReader& in, CServiceAndPrincipalSettings& record) {
  ReadPrefix(in, record);
  const std::uint32_t count = ReadNetInt32(in);
  for (std::uint32_t i = 0; i < count; ++i) {
    AccountEntry e;
    e.name = ReadText(in);
    e.value = ReadNetInt64(in);
    e.sid = ReadText(in);
    // Any non-zero word reads as true, and Write sends true as 1, so a word of 2 would come back
    // as 1.
    e.flag = ReadNetInt32(in) != 0;
    record.accounts.push_back(std::move(e));
  }
}

void Write(Bytes& out, const CServiceAndPrincipalSettings& record) {
  WritePrefix(out, record);
  WriteNetInt32(out, static_cast<std::uint32_t>(record.accounts.size()));
  for (const AccountEntry& e : record.accounts) {
    OB_WRITE_STRING(out, e.name);
    WriteNetInt64(out, e.value);
    OB_WRITE_STRING(out, e.sid);
    WriteNetInt32(out, e.flag ? 1 : 0);
  }
}

void Read(Bytes& in, NetworksAndRouting& record) {
  CByteReader reader(in);
  Read(reader, record);
}
void Read(Bytes& in, NetworksAndRoutingFlags& record) {
  CByteReader reader(in);
  Read(reader, record);
}
void Read(Bytes& in, WorkingMode& record) {
  CByteReader reader(in);
  Read(reader, record);
}
void Read(Bytes& in, CKrb5Ini& record) {
  CByteReader reader(in);
  Read(reader, record);
}
void ReadPrefix(Bytes& in, SettingsPrefix& record) {
  CByteReader reader(in);
  ReadPrefix(reader, record);
}
void Read(Bytes& in, CServiceAndPrincipalSettings& record) {
  CByteReader reader(in);
  Read(reader, record);
}

// Decodes a status word and, when it is 0, one record. Bytes left after the record raise no error
// here. Because the template is defined in this source file, other sources can link just the
// record types instantiated below.
template <class Record>
std::shared_ptr<Record> ReadAnswer(Bytes& in) {
  CByteReader reader(in);
  const std::uint32_t status = ReadNetInt32(reader);
  if (status != 0) {
    // A truncated error text makes this read throw the end-of-data error in place of the server's
    // status.
    const std::string text = ReadText(reader);
    ob::ThrowError(status, text, OB_WHERE);
  }
  auto record = std::make_shared<Record>();
  // The size is compared before the call so that the remaining bytes are copied for a short record
  // alone. The warning has to come before Read, which may throw on such data and would leave no
  // trace of the buffer.
  if (reader.Remaining() < Record::kMinSize) CheckSize(Bytes(reader.Data(), reader.Data() + reader.Remaining()), Record::kMinSize);
  Read(reader, *record);
  return record;
}

template <class Record>
Bytes MakeAnswer(const Record& record) {
  Bytes out;
  WriteNetInt32(out, 0);
  Write(out, record);
  return out;
}

// A new record type needs a line in this list, along with its cursor reader, its writer and a
// kMinSize; without the line, callers in other sources fail to link.
#define OB_CFG_RECORD(R)                                   \
  template std::shared_ptr<R> ReadAnswer<R>(Bytes & in); \
  template Bytes MakeAnswer<R>(const R& record);
OB_CFG_RECORD(NetworksAndRouting)
OB_CFG_RECORD(NetworksAndRoutingFlags)
OB_CFG_RECORD(WorkingMode)
OB_CFG_RECORD(CKrb5Ini)
OB_CFG_RECORD(CServiceAndPrincipalSettings)
#undef OB_CFG_RECORD

Bytes MakeErrorAnswer(std::uint32_t status, const std::string& text) {
  // The status must not be 0, since ReadAnswer would then take the text's length for the start of
  // a record.
  Bytes out;
  WriteNetInt32(out, status);
  OB_WRITE_STRING(out, text);
  return out;
}

Bytes MakeSettingsRequest(bool webClient, const std::string& principal, const std::string& sid,
                          const std::string& realm) {
  Bytes out;
  WriteNetInt32(out, webClient ? 1 : 0);
  OB_WRITE_STRING(out, principal);
  OB_WRITE_STRING(out, sid);
  OB_WRITE_STRING(out, realm);
  return out;
}

Bytes MakeNetworksRequest(bool webClient, const std::string& principal, const std::string& realm) {
  Bytes out;
  WriteNetInt32(out, webClient ? 1 : 0);
  OB_WRITE_STRING(out, principal);
  OB_WRITE_STRING(out, realm);
  return out;
}

bool IsValidRealm(const std::string& realm) {
  // The upper bound is 255 characters. Spaces, line breaks, brackets and equals signs fall outside
  // the accepted set, so a realm name cannot end the line or section it is written into.
  if (realm.empty() || realm.size() > 255 || realm.front() == '.' || realm.back() == '.') return false;
  for (char c : realm) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsValidHostAndPort(const std::string& value) {
  std::string host = value;
  std::string port;
  if (!value.empty() && value.front() == '[') {
    // For "[::1]:88" the bracket closes at index 4, so host becomes "::1" and rest ":88", which
    // leaves "88" as the port. Text after the bracket must start with a colon, and a colon with
    // nothing behind it is refused because IsPort rejects an empty text.
    const std::size_t close = value.find(']');
    if (close == std::string::npos) return false;
    host = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!IsPort(port)) return false;
    }
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(host, error);
    return !error;
  }
  // The split is at the first colon, so an IPv6 address without brackets is refused: its second
  // colon lands in the port text, which must be digits.
  const std::size_t colon = value.find(':');
  if (colon != std::string::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  return IsHostName(host);
}

bool IsValidKdc(const std::string& host, const std::string& port) {
  if (!port.empty() && !IsPort(port)) return false;
  if (host.empty()) return false;
  // A bracketed IPv6 address, or a name or IPv4 address; either without a port.
  if (host.front() == '[') return host.back() == ']' && IsValidHostAndPort(host);
  // The port has its own argument, so a host that carries one as well is refused: "dc1:88" by the
  // colon test here, "[::1]:88" by the closing bracket test above.
  return host.find(':') == std::string::npos && IsValidHostAndPort(host);
}

void ValidateKrb5Ini(const CKrb5Ini& record) {
  // An empty own realm is accepted, while an empty section name is not, because IsValidRealm
  // refuses empty text. The first bad item throws, so later ones go unreported.
  if (!record.realm.empty() && !IsValidRealm(record.realm)) Invalid("the server's realm name");
  for (const auto& [name, pairs] : record.realms) {
    if (!IsValidRealm(name)) Invalid("a realm section's name");
    for (const auto& [host, port] : pairs) {
      if (!IsValidKdc(host, port)) Invalid("a KDC that is no host and port in a realm section");
    }
  }
}

}  // namespace authproto
