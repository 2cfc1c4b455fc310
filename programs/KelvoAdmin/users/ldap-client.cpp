/*
 * Encodes LDAP requests as BER, exchanges them over a TCP or TLS socket and decodes the answers.
 * Requests are built from the inside out, since an element's header needs the length of its
 * finished content. On the way back ReadMessage takes one whole message off the connection and
 * DecodeMessage walks it with nested CReader objects, each confined to its parent's bytes. Bind
 * and Search draw a fresh id from the connection's counter, send one request and block for the
 * answer, so calls on one connection must follow one another.
 */
#include "ldap-client.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"

namespace kelvo_users {

namespace {

void Append(LdapBytes& out, const LdapBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Tag, length, content: tag 0x04 with the text "cn" becomes 04 02 63 6E.
LdapBytes Tlv(std::uint8_t tag, const LdapBytes& content) {
  LdapBytes out{tag};
  Append(out, BerLength(content.size()));
  Append(out, content);
  return out;
}

LdapBytes Octets(std::uint8_t tag, const std::string& text) { return Tlv(tag, LdapBytes(text.begin(), text.end())); }

LdapBytes Integer(std::uint8_t tag, long long value) {
  LdapBytes content;
  // Minimal two's complement, big-endian.
  for (int shift = 56; shift >= 0; shift -= 8) content.push_back(static_cast<std::uint8_t>(value >> shift));
  // A leading byte is dropped only while the next one still carries the same sign. 128 ends as 00
  // 80, because 80 alone would read as -128, and -1 ends as a single FF. The size check keeps one
  // byte for 0.
  while (content.size() > 1 && ((content[0] == 0 && !(content[1] & 0x80)) || (content[0] == 0xFF && (content[1] & 0x80))))
    content.erase(content.begin());
  return Tlv(tag, content);
}

// Each form has its own context tag, and and/or recurse into their items. Values travel as counted
// octets, not as filter text, so characters such as * or ( need no escaping.
LdapBytes Filter(const LdapFilter& f) {
  switch (f.kind) {
    case LdapFilter::kEquals: {
      LdapBytes c = Octets(0x04, f.attribute);
      Append(c, Octets(0x04, f.value));
      return Tlv(0xA3, c);
    }
    case LdapFilter::kPresent:
      return Octets(0x87, f.attribute);
    case LdapFilter::kPrefix: {
      LdapBytes c = Octets(0x04, f.attribute);
      // A substring filter carries a sequence of pieces; 0x80 marks the initial one. With no
      // further piece, anything may follow the prefix.
      Append(c, Tlv(0x30, Octets(0x80, f.value)));
      return Tlv(0xA4, c);
    }
    case LdapFilter::kAnd:
    case LdapFilter::kOr: {
      LdapBytes c;
      for (const auto& item : f.items) Append(c, Filter(item));
      return Tlv(f.kind == LdapFilter::kAnd ? 0xA0 : 0xA1, c);
    }
  }
  return {};
}

[[noreturn]] void Malformed() { ob::ThrowError(E_FAIL, "The directory sent a malformed message.", OB_WHERE); }

// A reader of one BER element's content.
class CReader {
 public:
  CReader(const std::uint8_t* p, std::size_t n) : m_p(p), m_end(p + n) {}
  bool AtEnd() const { return m_p >= m_end; }
  std::uint8_t PeekTag() const {
    if (AtEnd()) Malformed();
    return *m_p;
  }
  // The next element: its tag and a reader of its content.
  CReader Next(std::uint8_t* tag) {
    // The shortest element is a tag and a length byte, so both can be read after this check.
    if (m_end - m_p < 2) Malformed();
    *tag = *m_p++;
    std::size_t length = *m_p++;
    if (length & 0x80) {
      const int n = length & 0x7F;
      // Zero length bytes would be BER's indefinite form, which LDAP does not permit. The count is
      // checked against what is left before the bytes are read: 82 01 2C gives n = 2 and a length
      // of 300.
      if (n == 0 || n > 4 || m_end - m_p < n) Malformed();
      length = 0;
      for (int i = 0; i < n; ++i) length = (length << 8) | *m_p++;
    }
    // Compares with the bytes left instead of advancing the pointer first, so a huge length cannot
    // carry it past the end. The check also keeps the inner reader within this one.
    if (static_cast<std::size_t>(m_end - m_p) < length) Malformed();
    CReader inner(m_p, length);
    m_p += length;
    return inner;
  }
  // Copies the unread content without consuming it; zero bytes inside are kept.
  std::string Rest() const { return std::string(m_p, m_end); }
  long long Int() const {
    if (AtEnd() || m_end - m_p > 8) Malformed();
    // Starts from all ones when the sign bit is set, so FF reads as -1, while 00 80 reads as 128.
    long long v = (*m_p & 0x80) ? -1 : 0;
    for (const std::uint8_t* q = m_p; q < m_end; ++q) v = (v << 8) | *q;
    return v;
  }

 private:
  const std::uint8_t* m_p;
  const std::uint8_t* m_end;
};

}  // namespace

// Lengths below 128 take one byte. Longer ones are written big-endian behind a byte holding 0x80
// plus their count, which goes in last because the count is known only then: 300 becomes 82 01 2C.
LdapBytes BerLength(std::size_t length) {
  if (length < 0x80) return {static_cast<std::uint8_t>(length)};
  LdapBytes bytes;
  for (std::size_t l = length; l; l >>= 8) bytes.insert(bytes.begin(), static_cast<std::uint8_t>(l));
  bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 | bytes.size()));
  return bytes;
}

LdapBytes EncodeBindRequest(int messageId, const std::string& dn, const std::string& password) {
  // The protocol version, 3. The tag 0x80 on the password below selects simple authentication.
  LdapBytes op = Integer(0x02, 3);
  Append(op, Octets(0x04, dn));
  Append(op, Octets(0x80, password));
  LdapBytes message = Integer(0x02, messageId);
  Append(message, Tlv(0x60, op));
  return Tlv(0x30, message);
}

LdapBytes EncodeSearchRequest(int messageId, const std::string& base, LdapScope scope, const LdapFilter& filter,
                              const std::vector<std::string>& attributes, int sizeLimit) {
  LdapBytes op = Octets(0x04, base);
  Append(op, Integer(0x0A, static_cast<int>(scope)));
  // The fields are told apart by position, so their order is fixed. This 0 leaves aliases
  // unfollowed; after the size limit come a time limit of 0, meaning none is requested, and a
  // false that asks for values along with the attribute names.
  Append(op, Integer(0x0A, 0));
  Append(op, Integer(0x02, sizeLimit));
  Append(op, Integer(0x02, 0));
  Append(op, LdapBytes{0x01, 0x01, 0x00});
  Append(op, Filter(filter));
  // With no names the list is sent empty, which in LDAP asks for all user attributes.
  LdapBytes names;
  for (const auto& a : attributes) Append(names, Octets(0x04, a));
  Append(op, Tlv(0x30, names));
  LdapBytes message = Integer(0x02, messageId);
  Append(message, Tlv(0x63, op));
  return Tlv(0x30, message);
}

// Throws on broken framing. An operation it does not know is no error: only the id and tag are
// filled in, and the caller decides by the tag.
LdapMessage DecodeMessage(const LdapBytes& bytes) {
  CReader outer(bytes.data(), bytes.size());
  std::uint8_t tag = 0;
  CReader message = outer.Next(&tag);
  if (tag != 0x30) Malformed();
  LdapMessage m;
  CReader id = message.Next(&tag);
  if (tag != 0x02) Malformed();
  m.id = static_cast<int>(id.Int());
  CReader op = message.Next(&m.op);
  if (m.op == 0x64) {
    CReader dn = op.Next(&tag);
    m.entry.dn = dn.Rest();
    CReader list = op.Next(&tag);
    while (!list.AtEnd()) {
      CReader attribute = list.Next(&tag);
      CReader type = attribute.Next(&tag);
      CReader values = attribute.Next(&tag);
      // The reference creates the key even when no values follow, so an attribute can be present
      // with an empty list. A type that comes twice has its values appended.
      auto& out = m.entry.attributes[type.Rest()];
      while (!values.AtEnd()) {
        const std::string v = values.Next(&tag).Rest();
        out.emplace_back(v.begin(), v.end());
      }
    }
  } else if (m.op == 0x61 || m.op == 0x65 || m.op == 0x69 || m.op == 0x67) {
    // These answers all begin with the code, the matched DN and the text, so one branch serves
    // them. The DN has to be stepped over to reach the text.
    CReader code = op.Next(&tag);
    m.resultCode = static_cast<int>(code.Int());
    op.Next(&tag);  // matched DN
    if (!op.AtEnd()) m.diagnostic = op.Next(&tag).Rest();
  }
  return m;
}

// Scans the whole map because the keys keep the server's spelling, and passes over attributes
// without values. The pointer is into this entry and lives no longer than it does.
const LdapBytes* LdapEntry::Get(const std::string& name) const {
  for (const auto& [key, values] : attributes)
    if (strcasecmp(key.c_str(), name.c_str()) == 0 && !values.empty()) return &values.front();
  return nullptr;
}

// A missing attribute and an empty first value both give an empty string; use Get to tell them
// apart.
std::string LdapEntry::Text(const std::string& name) const {
  const LdapBytes* v = Get(name);
  return v ? std::string(v->begin(), v->end()) : std::string();
}

std::vector<std::string> LdapEntry::Texts(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, values] : attributes)
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      for (const auto& v : values) out.emplace_back(v.begin(), v.end());
  return out;
}

// An empty password reveals nothing, so it passes for any host. The host is compared as written,
// without resolving it.
bool PlainBindAllowed(const std::string& host, const std::string& password) {
  if (password.empty()) return true;
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

CLdapConnection::CLdapConnection(const std::string& host, int port, LdapTls tls, int timeoutSeconds) : m_host(host) {
  int error = 0;
  m_h.socket = platform::net::ConnectTcp(host, port, static_cast<DWORD>(timeoutSeconds) * 1000, &error);
  if (m_h.socket < 0 && error == WSAHOST_NOT_FOUND)
    ob::ThrowError(E_FAIL, "The directory server " + host + " is not known.", OB_WHERE);
  if (m_h.socket < 0)
    ob::ThrowError(E_FAIL, ob_str::Format("The directory server %s:%d cannot be reached.", host, port), OB_WHERE);
  if (!tls.on) return;
  // Set before the handshake, so from here on Raw can never take the plain socket path.
  m_tls = true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Stored before it is checked: when this constructor throws, the class's own destructor does not
  // run and only m_h releases what was made so far.
  m_h.ctx = ctx;
  if (!ctx) ob::ThrowError(E_FAIL, "TLS cannot be started.", OB_WHERE);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A given file is used instead of the system's authorities, not in addition to them.
  const int located = tls.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                         : SSL_CTX_load_verify_locations(ctx, tls.caFile.c_str(), nullptr);
  if (located != 1) ob::ThrowError(E_FAIL, "The certificate authorities cannot be read.", OB_WHERE);
  SSL* ssl = SSL_new(ctx);
  m_h.ssl = ssl;
  if (!ssl) ob::ThrowError(E_FAIL, "TLS cannot be started.", OB_WHERE);
  // This name tells the server which certificate to present; the next call makes verification
  // match the certificate against the host. Both must precede SSL_connect. Without the second, a
  // valid certificate issued for another host would pass.
  SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
  SSL_set_fd(ssl, m_h.socket);
  if (SSL_connect(ssl) != 1) {
    // Separates a rejected certificate, which has a reason of its own, from other handshake
    // failures.
    const long verify = SSL_get_verify_result(ssl);
    const std::string why = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "the TLS handshake failed";
    ob::ThrowError(E_FAIL, "The directory server " + host + " is not trusted: " + why + ".", OB_WHERE);
  }
}

CLdapConnection::~CLdapConnection() {
  if (m_h.socket >= 0) {
    static const LdapBytes unbind{0x30, 0x05, 0x02, 0x01, 0x00, 0x42, 0x00};
    // Says goodbye through TLS only once the handshake is complete. The other branch tests m_tls,
    // so a TLS connection without a finished session sends no plain bytes. Results are ignored, as
    // the handles are released right after this body.
    if (m_h.ssl && SSL_is_init_finished(static_cast<SSL*>(m_h.ssl))) {
      SSL_write(static_cast<SSL*>(m_h.ssl), unbind.data(), static_cast<int>(unbind.size()));
      SSL_shutdown(static_cast<SSL*>(m_h.ssl));
    } else if (!m_tls) {
      (void)platform::net::SendSocket(m_h.socket, unbind.data(), unbind.size());
    }
  }
}

// SSL_set_fd does not hand over the descriptor, so SSL_free leaves the socket open and it is
// closed here, after the TLS objects are gone.
CLdapConnection::CHandles::~CHandles() {
  if (ssl) SSL_free(static_cast<SSL*>(ssl));
  if (ctx) SSL_CTX_free(static_cast<SSL_CTX*>(ctx));
  platform::net::CloseSocket(socket);
}

// May move fewer bytes than asked, so callers loop. Zero or less means the connection ended,
// failed or timed out.
long CLdapConnection::Raw(void* data, std::size_t size, bool write) {
  if (m_tls) {
    SSL* ssl = static_cast<SSL*>(m_h.ssl);
    const int n = write ? SSL_write(ssl, data, static_cast<int>(size)) : SSL_read(ssl, data, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  return write ? platform::net::SendSocket(m_h.socket, data, size)
               : platform::net::ReceiveSocket(m_h.socket, data, size);
}

void CLdapConnection::Send(const LdapBytes& bytes) {
  std::size_t sent = 0;
  // Raw takes a writable pointer because it serves reads as well, hence the copy of the constant
  // input.
  LdapBytes copy = bytes;
  while (sent < copy.size()) {
    const long n = Raw(copy.data() + sent, copy.size() - sent, true);
    if (n <= 0) ob::ThrowError(E_FAIL, "The directory server closed the connection.", OB_WHERE);
    sent += static_cast<std::size_t>(n);
  }
}

// Reads exactly one message and leaves the bytes of the next on the connection. A header of 30 82
// 01 2C leads to reads of 2, 2 and 300 bytes, and all 304 are returned, since DecodeMessage
// expects the header too.
LdapBytes CLdapConnection::ReadMessage() {
  LdapBytes bytes;
  const auto read = [&](std::size_t count) {
    const std::size_t at = bytes.size();
    bytes.resize(at + count);
    std::size_t got = 0;
    while (got < count) {
      // The address is worked out from bytes.data() each time, as the resize for every read may
      // move the buffer.
      const long n = Raw(bytes.data() + at + got, count - got, false);
      if (n <= 0) ob::ThrowError(E_FAIL, "The directory server did not answer in time.", OB_WHERE);
      got += static_cast<std::size_t>(n);
    }
  };
  read(2);
  if (bytes[0] != 0x30) Malformed();
  std::size_t length = bytes[1];
  if (length & 0x80) {
    const int n = length & 0x7F;
    if (n == 0 || n > 4) Malformed();
    read(static_cast<std::size_t>(n));
    length = 0;
    for (int i = 0; i < n; ++i) length = (length << 8) | bytes[2 + static_cast<std::size_t>(i)];
  }
  // Has to come before the read, which allocates the full length first; four length bytes could
  // claim almost 4 GB.
  if (length > kMaxMessage) ob::ThrowError(E_FAIL, "The directory sent a message too large.", OB_WHERE);
  read(length);
  return bytes;
}

void CLdapConnection::Bind(const std::string& dn, const std::string& password) {
  // Checked before anything is encoded or sent, so a refused password never leaves the process.
  if (!m_tls && !PlainBindAllowed(m_host, password))
    ob::ThrowError(E_ACCESSDENIED,
                   "A password is sent to the directory server " + m_host + " only over TLS (ldaps).", OB_WHERE);
  const int id = m_nextId++;
  Send(EncodeBindRequest(id, dn, password));
  const LdapMessage m = DecodeMessage(ReadMessage());
  // A bind expects its own answer as the very next message; anything else ends the call, whereas
  // Search skips messages with other ids.
  if (m.op != 0x61 || m.id != id) Malformed();
  if (m.resultCode != 0)
    ob::ThrowError(E_FAIL, ob_str::Format("The directory refused the login (%d): %s", m.resultCode, m.diagnostic),
                   OB_WHERE);
}

std::vector<LdapEntry> CLdapConnection::Search(const std::string& base, LdapScope scope, const LdapFilter& filter,
                                               const std::vector<std::string>& attributes, int sizeLimit) {
  const int id = m_nextId++;
  Send(EncodeSearchRequest(id, base, scope, filter, attributes, sizeLimit));
  std::vector<LdapEntry> entries;
  // Leaves only through the final result or a throw. Other operations under this id, such as
  // referrals, are passed over.
  for (;;) {
    LdapMessage m = DecodeMessage(ReadMessage());
    if (m.id != id) continue;
    if (m.op == 0x64) {
      // Tested before storing: with a limit of 2 the third entry throws and the two collected are
      // lost. The limit must be positive, since with 0 the first entry already throws.
      if (entries.size() >= static_cast<std::size_t>(sizeLimit))
        ob::ThrowError(E_FAIL, "The directory sent more entries than asked for.", OB_WHERE);
      entries.push_back(std::move(m.entry));
    } else if (m.op == 0x65) {
      // 4: the size limit was reached; what came is kept.
      if (m.resultCode != 0 && m.resultCode != 4)
        ob::ThrowError(E_FAIL, ob_str::Format("The directory refused the search (%d): %s", m.resultCode, m.diagnostic),
                       OB_WHERE);
      return entries;
    }
  }
}

}  // namespace kelvo_users
