/*
 * Recovers the session key of a service ticket from the first GSS-API token, on either side of a
 * login. Both entry points strip the GSS framing to reach the AP-REQ, then part ways. The
 * initiator cannot decrypt the ticket, so it looks for a cached ticket whose sealed bytes occur in
 * the request and takes the key stored beside it. The acceptor lets the library decrypt the ticket
 * with a keytab and reads the key from the opened part. Failures are thrown, and local guard
 * structs release the library handles.
 */
#include "kerberos/ticket-key.h"

#include <algorithm>
#include <utility>

#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "kerberos/context.h"
#include "kerberos/gss-context.h"
#include "platform/base/errors.h"

namespace ob_krb {

namespace {

const char kFile[] = "kerberos/ticket-key";

// Copies the bytes, so the result stays valid after the ticket or cache entry that owns the key
// block is freed.
std::vector<std::uint8_t> KeyBytes(const krb5_keyblock& key) {
  return std::vector<std::uint8_t>(key.contents, key.contents + key.length);
}

[[noreturn]] void ThrowNotToken(const char* why) {
  ob::ThrowError(ERROR_INVALID_DATA, std::string("not a Kerberos initial context token: ") + why,
                 OB_WHERE);
}

// Reads a DER length at `at`, moving past it.
std::size_t DerLength(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
  if (at >= bytes.size()) ThrowNotToken("truncated length");
  const std::uint8_t first = bytes[at++];
  // Short form: a first byte below 0x80 is the length itself. Otherwise its low seven bits count
  // the length bytes that follow, high byte first: 82 01 0A gives count 2 and length 0x010A = 266.
  if (first < 0x80) return first;
  const std::size_t count = first & 0x7F;
  // Count 0 is the indefinite form, which DER forbids; more than four bytes would not fit 32 bits.
  // The size test comes before the loop, which reads without further checks.
  if (count == 0 || count > 4 || at + count > bytes.size()) ThrowNotToken("bad length");
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[at++];
  return length;
}

// The AP-REQ inside the GSS framing: [APPLICATION 0] { mechanism OID, token id
// 01 00, AP-REQ }.
krb5_data ApRequestOf(const std::vector<std::uint8_t>& token) {
  std::size_t at = 0;
  if (token.empty() || token[at++] != 0x60) ThrowNotToken("no framing");
  const std::size_t length = DerLength(token, at);
  // The framing must cover exactly the rest of the token, so both a cut token and one with
  // trailing bytes are refused.
  if (length != token.size() - at) ThrowNotToken("framing length");
  if (at >= token.size() || token[at++] != 0x06) ThrowNotToken("no mechanism");
  const std::size_t oidLength = DerLength(token, at);
  const std::size_t oidEnd = at + oidLength;
  const gss_OID krb5 = gss_mech_krb5;
  // The order matters: the end and the length are tested first, so the comparison never runs past
  // the token or the library's OID.
  if (oidEnd > token.size() || oidLength != krb5->length ||
      !std::equal(token.begin() + static_cast<std::ptrdiff_t>(at), token.begin() + static_cast<std::ptrdiff_t>(oidEnd),
                  static_cast<const std::uint8_t*>(krb5->elements))) {
    ThrowNotToken("not the Kerberos mechanism");
  }
  at = oidEnd;
  if (at + 2 > token.size() || token[at] != 0x01 || token[at + 1] != 0x00) ThrowNotToken("not an AP-REQ");
  at += 2;
  // The result points into the token and owns nothing, so the token must outlive it. The cast is
  // there because krb5_data has no const form.
  krb5_data data{};
  data.length = static_cast<unsigned int>(token.size() - at);
  data.data = const_cast<char*>(reinterpret_cast<const char*>(token.data() + at));
  return data;
}

}  // namespace

std::vector<std::uint8_t> InitiatorTicketKey(gss_cred_id_t credential, const std::vector<std::uint8_t>& token) {
  const krb5_context context = KrbContext();
  const krb5_data request = ApRequestOf(token);
  const auto* first = reinterpret_cast<const std::uint8_t*>(request.data);
  const auto* last = first + request.length;

  // The guard holds a reference to this variable, so it releases a credential acquired below but
  // never the one the caller passed in.
  gss_cred_id_t own = GSS_C_NO_CREDENTIAL;
  struct CRelease {
    gss_cred_id_t& cred;
    ~CRelease() {
      OM_uint32 minor = 0;
      if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    }
  } release{own};
  OM_uint32 minor = 0;
  if (credential == GSS_C_NO_CREDENTIAL) {
    const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, gss_mech_set_krb5,
                                             GSS_C_INITIATE, &own, nullptr, nullptr);
    if (major != GSS_S_COMPLETE) OB_GSS_FAIL(major, minor, kFile, __LINE__);
    credential = own;
  }
  // The credential's tickets, copied into a private memory cache that goes with
  // this call.
  struct CCopy {
    krb5_ccache cache = nullptr;
    ~CCopy() {
      if (cache) krb5_cc_destroy(KrbContext(), cache);
    }
  } copy;
  OB_KRB_CHECK(krb5_cc_new_unique(context, "MEMORY", nullptr, &copy.cache), kFile, __LINE__);
  const OM_uint32 major = gss_krb5_copy_ccache(&minor, credential, copy.cache);
  if (major != GSS_S_COMPLETE) OB_GSS_FAIL(major, minor, kFile, __LINE__);

  krb5_cc_cursor cursor = nullptr;
  OB_KRB_CHECK(krb5_cc_start_seq_get(context, copy.cache, &cursor), kFile, __LINE__);
  std::vector<std::uint8_t> key;
  for (;;) {
    CCredsContents entry;
    // Any non-zero code ends the walk, the normal end of the cache included; a missing match is
    // reported after the loop.
    if (krb5_cc_next_cred(context, copy.cache, &cursor, &entry.creds) != 0) break;
    if (entry.creds.ticket.length == 0) continue;
    krb5_ticket* ticket = nullptr;
    if (krb5_decode_ticket(&entry.creds.ticket, &ticket) != 0) continue;
    // The ticket's sealed part is copied byte for byte into the request.
    const krb5_data& sealed = ticket->enc_part.ciphertext;
    const auto* s = reinterpret_cast<const std::uint8_t*>(sealed.data);
    // The minimum of 16 bytes matters because a search for an empty sequence succeeds at once and
    // would pick the wrong ticket's key. The search must finish before the ticket is freed, since
    // it reads the ticket's own buffer.
    const bool carried = sealed.length >= 16 && std::search(first, last, s, s + sealed.length) != last;
    krb5_free_ticket(context, ticket);
    if (carried) {
      key = KeyBytes(entry.creds.keyblock);
      break;
    }
  }
  krb5_cc_end_seq_get(context, copy.cache, &cursor);
  if (key.empty()) {
    ob::ThrowError(ERROR_NOT_FOUND, "the ticket of the login is not in its credentials cache",
                   OB_WHERE);
  }
  return key;
}

std::vector<std::uint8_t> AcceptorTicketKey(const std::vector<std::uint8_t>& token, const std::string& keytab) {
  const krb5_context context = KrbContext();
  krb5_data request = ApRequestOf(token);
  CKeytab keys;
  if (keytab.empty()) {
    OB_KRB_CHECK(krb5_kt_default(context, keys.Out()), kFile, __LINE__);
  } else {
    OB_KRB_CHECK(krb5_kt_resolve(context, keytab.c_str(), keys.Out()), kFile, __LINE__);
  }
  struct CAuthContext {
    krb5_auth_context handle = nullptr;
    ~CAuthContext() {
      if (handle) krb5_auth_con_free(KrbContext(), handle);
    }
  } auth;
  OB_KRB_CHECK(krb5_auth_con_init(context, &auth.handle), kFile, __LINE__);
  // No replay cache: the same authenticator has just been accepted by the context.
  OB_KRB_CHECK(krb5_auth_con_setflags(context, auth.handle, 0), kFile, __LINE__);
  krb5_ticket* ticket = nullptr;
  // With no server principal named, the library may use any fitting key of the keytab. On success
  // it also fills the ticket's decrypted part, which is read next.
  OB_KRB_CHECK(krb5_rd_req(context, &auth.handle, &request, nullptr, keys.Get(), nullptr, &ticket), kFile, __LINE__);
  std::vector<std::uint8_t> key;
  if (ticket->enc_part2 != nullptr && ticket->enc_part2->session != nullptr) key = KeyBytes(*ticket->enc_part2->session);
  krb5_free_ticket(context, ticket);
  if (key.empty()) ob::ThrowError(ERROR_INVALID_DATA, "the ticket holds no session key", OB_WHERE);
  return key;
}

}  // namespace ob_krb
