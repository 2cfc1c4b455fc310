// A small LDAP v3 client of our own (the console needs a handful of reads):
// simple bind, search with a filter built from the forms below, the entries'
// attributes as byte strings. Over TLS from the first byte (ldaps, the server's
// certificate checked against the system's or a given authority and the host
// name), or plain TCP where no secret travels; every read and write is bounded in
// time, and a message larger than the bound is refused, so a peer that talks
// too much or too slowly ends the call with an error instead of holding the
// console.
//
// Errors throw CObError: E_FAIL with the server's result code and text, or the
// system's code of a failed connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo_users {

using LdapBytes = std::vector<std::uint8_t>;

// A search filter: equality, presence, a prefix, and, or.
struct LdapFilter {
  enum Kind { kEquals, kPresent, kPrefix, kAnd, kOr } kind = kPresent;
  std::string attribute;
  std::string value;
  std::vector<LdapFilter> items;

  static LdapFilter Equals(std::string a, std::string v) { return {kEquals, std::move(a), std::move(v), {}}; }
  static LdapFilter Present(std::string a) { return {kPresent, std::move(a), {}, {}}; }
  static LdapFilter Prefix(std::string a, std::string v) { return {kPrefix, std::move(a), std::move(v), {}}; }
  static LdapFilter And(std::vector<LdapFilter> f) { return {kAnd, {}, {}, std::move(f)}; }
  static LdapFilter Or(std::vector<LdapFilter> f) { return {kOr, {}, {}, std::move(f)}; }
};

struct LdapEntry {
  std::string dn;
  // Attribute names as the server wrote them, compared without case by Get.
  std::map<std::string, std::vector<LdapBytes>> attributes;
  // The first value of an attribute (any case of its name); empty when none.
  const LdapBytes* Get(const std::string& name) const;
  std::string Text(const std::string& name) const;
  std::vector<std::string> Texts(const std::string& name) const;
};

enum class LdapScope { kBase = 0, kOneLevel = 1, kSubtree = 2 };

// BER pieces, exposed for the codec's tests.
LdapBytes BerLength(std::size_t length);
LdapBytes EncodeSearchRequest(int messageId, const std::string& base, LdapScope scope, const LdapFilter& filter,
                              const std::vector<std::string>& attributes, int sizeLimit);
LdapBytes EncodeBindRequest(int messageId, const std::string& dn, const std::string& password);
// One decoded message: its id, its operation tag and, for an entry, the entry;
// for a result, the code and text.
struct LdapMessage {
  int id = 0;
  std::uint8_t op = 0;
  LdapEntry entry;
  int resultCode = 0;
  std::string diagnostic;
};
LdapMessage DecodeMessage(const LdapBytes& bytes);

// A simple bind sends its password as it is: over plain TCP only to this
// machine's loopback, or with no password at all.
bool PlainBindAllowed(const std::string& host, const std::string& password);

struct LdapTls {
  bool on = true;
  std::string caFile;  // empty: the system's authorities
};

class CLdapConnection {
 public:
  static constexpr std::size_t kMaxMessage = 8u << 20;
  CLdapConnection(const std::string& host, int port, LdapTls tls, int timeoutSeconds = 15);
  ~CLdapConnection();
  CLdapConnection(const CLdapConnection&) = delete;
  CLdapConnection& operator=(const CLdapConnection&) = delete;

  // An empty DN binds anonymously.
  void Bind(const std::string& dn, const std::string& password);
  std::vector<LdapEntry> Search(const std::string& base, LdapScope scope, const LdapFilter& filter,
                                const std::vector<std::string>& attributes, int sizeLimit = 1000);

 private:
  void Send(const LdapBytes& bytes);
  LdapBytes ReadMessage();
  long Raw(void* data, std::size_t size, bool write);
  // The socket and the TLS objects, released by a member of their own, so that
  // a constructor that throws half way (no server, an untrusted one) loses none.
  struct CHandles {
    int socket = -1;
    void* ctx = nullptr;  // SSL_CTX
    void* ssl = nullptr;  // SSL
    CHandles() = default;
    CHandles(const CHandles&) = delete;
    CHandles& operator=(const CHandles&) = delete;
    ~CHandles();
  };
  CHandles m_h;
  bool m_tls = false;
  std::string m_host;
  int m_nextId = 1;
};

}  // namespace kelvo_users
