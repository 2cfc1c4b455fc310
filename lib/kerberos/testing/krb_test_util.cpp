/*
 * Gives the Kerberos tests a connected loopback socket pair, the server's end of a krb5 exchange
 * and a packed byte form of keytab entries. The peer has a library context of its own plus an
 * authentication context that Accept sets up; Open, Seal and Key work on the latter, so an Accept
 * that returned 0 has to come first. The keytab packer uses KrbContext() instead and needs no
 * peer.
 */
#include "kerberos/testing/krb_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "kerberos/context.h"
#include "kerberos/utils.h"
#include "commonlib/stream-ops-bin.h"

namespace ob_test {

// One thread can make both ends: the kernel completes the connection into the listener's backlog,
// so connect returns before accept is called.
CTcpPair::CTcpPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0 at bind, so the kernel picks a free one; getsockname writes it
  // back into addr, which connect then uses.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    throw std::runtime_error("tcp pair: listen failed");
  }
  m_client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(m_client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listener);
    throw std::runtime_error("tcp pair: connect failed");
  }
  m_server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (m_server < 0) throw std::runtime_error("tcp pair: accept failed");
}

CTcpPair::~CTcpPair() {
  if (m_client >= 0) ::close(m_client);
  if (m_server >= 0) ::close(m_server);
}

}  // namespace ob_test

namespace ob_test {

CRecvAuthPeer::CRecvAuthPeer() {
  if (krb5_init_context(&m_context) != 0) throw std::runtime_error("recvauth peer: no context");
}

// The authentication context goes first because freeing it needs the library context. It is null
// when Accept was never called or failed before making it.
CRecvAuthPeer::~CRecvAuthPeer() {
  if (m_auth) krb5_auth_con_free(m_context, m_auth);
  krb5_free_context(m_context);
}

// Hands back the library's code instead of throwing, so a test can check a refusal, such as
// KRB5KRB_AP_ERR_REPEAT for a replayed authenticator. It blocks until the client has sent its
// part, which is why the tests run it on another thread. An empty keytab name selects the default
// keytab.
krb5_error_code CRecvAuthPeer::Accept(int socket, const std::string& keytabName) {
  krb5_keytab keytab = nullptr;
  krb5_error_code code = keytabName.empty() ? krb5_kt_default(m_context, &keytab)
                                            : krb5_kt_resolve(m_context, keytabName.c_str(), &keytab);
  if (code) return code;
  krb5_ticket* ticket = nullptr;
  int fd = socket;
  // krb5_recvauth compares this with the application version the client sends and refuses the
  // exchange when they differ.
  char version[] = "v1.0";
  // The context and its addresses are made before the exchange: the library's
  // clean-up of a context it made itself frees an address twice on a refusal.
  if ((code = krb5_auth_con_init(m_context, &m_auth)) != 0 ||
      (code = krb5_auth_con_genaddrs(m_context, m_auth, fd, KRB5_AUTH_CONTEXT_GENERATE_LOCAL_FULL_ADDR |
                                                              KRB5_AUTH_CONTEXT_GENERATE_REMOTE_FULL_ADDR)) != 0) {
    krb5_kt_close(m_context, keytab);
    return code;
  }
  code = krb5_recvauth(m_context, &m_auth, &fd, version, nullptr, 0, keytab, &ticket);
  krb5_kt_close(m_context, keytab);
  if (code) return code;
  char* name = nullptr;
  // enc_part2 is the decrypted part of the ticket, so the name is the one the KDC vouched for.
  if (krb5_unparse_name(m_context, ticket->enc_part2->client, &name) == 0) {
    m_client = name;
    krb5_free_unparsed_name(m_context, name);
  }
  krb5_free_ticket(m_context, ticket);
  return 0;
}

// On failure *plain keeps its old content and the code is returned. The cast is there because
// krb5_data has no const form; the message is only read.
krb5_error_code CRecvAuthPeer::Open(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>* plain) {
  krb5_data in{};
  in.length = static_cast<unsigned int>(message.size());
  in.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(message.data()));
  krb5_data out{};
  const krb5_error_code code = krb5_rd_priv(m_context, m_auth, &in, &out, nullptr);
  if (code == 0) plain->assign(out.data, out.data + out.length);
  krb5_free_data_contents(m_context, &out);
  return code;
}

std::vector<std::uint8_t> CRecvAuthPeer::Seal(const std::vector<std::uint8_t>& plain) {
  krb5_data in{};
  in.length = static_cast<unsigned int>(plain.size());
  in.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(plain.data()));
  krb5_data out{};
  if (krb5_mk_priv(m_context, m_auth, &in, &out, nullptr) != 0) throw std::runtime_error("recvauth peer: mk_priv");
  // The library allocated the sealed message, so it is copied out before being freed.
  std::vector<std::uint8_t> bytes(out.data, out.data + out.length);
  krb5_free_data_contents(m_context, &out);
  return bytes;
}

// The library hands out a copy of the session key, which is freed here. No key gives an empty
// vector.
std::vector<std::uint8_t> CRecvAuthPeer::Key() {
  krb5_keyblock* key = nullptr;
  if (krb5_auth_con_getkey(m_context, m_auth, &key) != 0 || key == nullptr) return {};
  std::vector<std::uint8_t> bytes(key->contents, key->contents + key->length);
  krb5_free_keyblock(m_context, key);
  return bytes;
}

// The result is the number of matching entries followed by the entries; with no match it is the
// count 0 alone.
std::vector<std::uint8_t> PackKeytabEntries(const std::string& keytabName, const std::string& principal) {
  ob_krb::CKeytab keytab;
  if (krb5_kt_resolve(KrbContext(), keytabName.c_str(), keytab.Out()) != 0) throw std::runtime_error("no keytab");
  krb5_kt_cursor cursor = nullptr;
  if (krb5_kt_start_seq_get(KrbContext(), keytab.Get(), &cursor) != 0) throw std::runtime_error("unreadable keytab");
  // The count goes in front but is known only after the scan, so the entries collect in their own
  // buffer.
  std::vector<std::uint8_t> entries;
  std::uint32_t count = 0;
  krb5_keytab_entry entry{};
  while (krb5_kt_next_entry(KrbContext(), keytab.Get(), &entry, &cursor) == 0) {
    // One principal can have several entries, one for each key version and encryption type, and
    // each match is packed.
    if (GetPrincipalName(entry.principal, 0) == principal) {
      ++count;
      ob_asio::WriteNetInt32(entries, KV5M_KEYTAB_ENTRY);
      ob_asio::WriteNetInt32(entries, KV5M_PRINCIPAL);
      ob_asio::WriteNetInt32(entries, KV5M_DATA);
      ob_asio::OB_WRITE_STRING(entries, std::string(entry.principal->realm.data, entry.principal->realm.length));
      ob_asio::WriteNetInt32(entries, static_cast<std::uint32_t>(entry.principal->length));
      for (krb5_int32 c = 0; c < entry.principal->length; ++c) {
        ob_asio::WriteNetInt32(entries, KV5M_DATA);
        ob_asio::OB_WRITE_STRING(entries,
                                 std::string(entry.principal->data[c].data, entry.principal->data[c].length));
      }
      ob_asio::WriteNetInt32(entries, static_cast<std::uint32_t>(entry.principal->type));
      ob_asio::WriteNetInt32(entries, static_cast<std::uint32_t>(entry.timestamp));
      ob_asio::WriteNetInt32(entries, entry.vno);
      ob_asio::WriteNetInt32(entries, KV5M_KEYBLOCK);
      ob_asio::WriteNetInt32(entries, static_cast<std::uint32_t>(entry.key.enctype));
      ob_asio::OB_WRITE_STRING(entries,
                               std::vector<std::uint8_t>(entry.key.contents, entry.key.contents + entry.key.length));
    }
    // Each entry read owns allocated memory, so skipped entries are freed as well.
    krb5_free_keytab_entry_contents(KrbContext(), &entry);
  }
  krb5_kt_end_seq_get(KrbContext(), keytab.Get(), &cursor);
  std::vector<std::uint8_t> packed;
  ob_asio::WriteNetInt32(packed, count);
  packed.insert(packed.end(), entries.begin(), entries.end());
  return packed;
}

}  // namespace ob_test
