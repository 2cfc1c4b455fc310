/*
 * Wraps the GSS-API calls for both ends of a Kerberos login and for the messages sealed
 * afterwards. Init or Accept advances m_context; on success RecordTime fills m_time, which
 * SessionKey and Times take as the sign of an established context, and the ticket's key goes to
 * m_ticketKey. Encrypt, Decrypt and Export then work on the same m_context. Failures of the
 * context calls end in GssThrow, which builds a JSON text from both status codes, logs it and
 * throws, while small guard classes release what the library allocated.
 */
#include "kerberos/gss-context.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "kerberos/context.h"
#include "kerberos/log.h"
#include "kerberos/ticket-key.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/window-thread-check.h"

namespace {

const char kFile[] = "kerberos/gss-context";

// The descriptor borrows the vector's memory, so the vector must outlive the call and keep its
// size. The const_cast only satisfies the C struct, whose pointer is not const; the calls here use
// it for input.
gss_buffer_desc BufferOver(const std::vector<std::uint8_t>& bytes) {
  gss_buffer_desc buffer{};
  buffer.length = bytes.size();
  buffer.value = const_cast<std::uint8_t*>(bytes.data());
  return buffer;
}

// A buffer the library returned: its bytes are copied out and it is released on
// every path.
class CGssBuffer {
 public:
  CGssBuffer() = default;
  ~CGssBuffer() {
    OM_uint32 minor = 0;
    gss_release_buffer(&minor, &buffer);
  }
  CGssBuffer(const CGssBuffer&) = delete;
  CGssBuffer& operator=(const CGssBuffer&) = delete;
  std::vector<std::uint8_t> Bytes() const {
    const auto* p = static_cast<const std::uint8_t*>(buffer.value);
    return p ? std::vector<std::uint8_t>(p, p + buffer.length) : std::vector<std::uint8_t>();
  }
  gss_buffer_desc buffer{0, nullptr};
};

class CGssName {
 public:
  ~CGssName() {
    OM_uint32 minor = 0;
    if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
  }
  gss_name_t name = GSS_C_NO_NAME;
};

class CGssStatusCategory final : public boost::system::error_category {
 public:
  explicit CGssStatusCategory(int type) : m_type(type) {}
  const char* name() const noexcept override { return ""; }
  std::string message(int value) const override { return GssStatusText(static_cast<OM_uint32>(value), m_type); }

 private:
  int m_type;
};

}  // namespace

std::string GssStatusText(OM_uint32 status, int type) {
  OM_uint32 minor = 0;
  OM_uint32 messageContext = 0;
  CGssBuffer text;
  if (gss_display_status(&minor, status, type, GSS_C_NO_OID, &messageContext, &text.buffer) != GSS_S_COMPLETE) {
    return std::string();
  }
  return std::string(static_cast<const char*>(text.buffer.value), text.buffer.length);
}

std::string GssErrorText(OM_uint32 major, OM_uint32 minor) {
  std::ostringstream hex;
  hex << std::uppercase << std::hex << major;
  // The minor status is unsigned in the API but Kerberos codes are negative, so it is printed
  // signed: 2529638936 appears as -1765328360. A major of 0x000D0000 appears as 0xD0000.
  return "{\"GSS\":[{\"code\":\"0x" + hex.str() + "\",\"msg\":\"" + GssStatusText(major, GSS_C_GSS_CODE) +
         "\"},{\"code\":\"" + std::to_string(static_cast<std::int32_t>(minor)) + "\",\"msg\":\"" +
         GssStatusText(minor, GSS_C_MECH_CODE) + "\"}]}";
}

const boost::system::error_category& GssMajorCategory() {
  // Boost tells categories without an id apart by address, so every caller must get this one
  // object.
  static const CGssStatusCategory category(GSS_C_GSS_CODE);
  return category;
}

const boost::system::error_category& GssMinorCategory() {
  static const CGssStatusCategory category(GSS_C_MECH_CODE);
  return category;
}

namespace ob_krb {

void GssThrow(OM_uint32 major, OM_uint32 minor, const char* file, int line, const char* function) {
  const std::string text = GssErrorText(major, minor);
  const std::string name = ob::QualifiedFunctionName(function);
  krb_log::WarningFormat("** [THROW] [GSS_API] %s [%s:%d (%s)]", text, file, line, name);
  ob::ThrowMessage(text, ob::FormatWhere(file, std::to_string(line).c_str(), name.c_str()));
}

}  // namespace ob_krb

GssContext::~GssContext() {
  ob_str::ShredBytes(m_ticketKey.data(), m_ticketKey.size());
  OM_uint32 minor = 0;
  if (m_context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &m_context, GSS_C_NO_BUFFER);
}

void GssContext::RecordTime(OM_uint32 timeReceived) {
  auto time = std::make_unique<ContextTime>();
  time->lifeTime = static_cast<std::int64_t>(timeReceived);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The two 32-bit halves form one count of 100-nanosecond ticks. 116444736000000000 of them make
  // 11644473600 seconds, which the record keeps as 0; a lifetime of 36000 then expires at 36000.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts from 1601; seconds since 1970 are what the record keeps.
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / 10000000ull) - 11644473600ll;
  time->expiresAt = seconds + time->lifeTime;
  if (krb_log::Wanted(krb_log::Info)) {
    std::ostringstream expires;
    const std::time_t t = static_cast<std::time_t>(time->expiresAt);
    std::tm local{};
    localtime_r(&t, &local);
    expires << std::put_time(&local, "%Y.%m.%d %X");
    krb_log::InfoFormat("** [CONTEXT_TIME] [EXPIRED_AT: %s] [LIFE_TIME: %ds]", expires.str(), time->lifeTime);
  }
  m_time = std::move(time);
}

GssStepResult GssContext::Init(const std::vector<std::uint8_t>& input, gss_cred_id_t credential,
                               gss_name_t target) {
  // A step can ask the KDC for the service ticket and block on the network.
  platform::CheckNotWindowThread("kerberos: a security context's step");
  OM_uint32 minor = 0;
  OM_uint32 timeReceived = 0;
  gss_buffer_desc inputBuffer = BufferOver(input);
  CGssBuffer output;
  // The library creates m_context on the first call and updates it on later ones, so one object
  // must see the whole exchange. Because mutual authentication is asked for, the first call
  // returns GSS_S_CONTINUE_NEEDED with a token, and the server's answer completes the login in the
  // second. The replay flag is what lets Decrypt notice a repeated message.
  const OM_uint32 major = gss_init_sec_context(
      &minor, credential, &m_context, target, GSS_C_NO_OID, GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG, 0,
      GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &inputBuffer, nullptr, &output.buffer, nullptr,
      &timeReceived);
  GssStepResult result;
  if (major == GSS_S_COMPLETE) {
    RecordTime(timeReceived);
  } else if (major == GSS_S_CONTINUE_NEEDED) {
    result.continueNeeded = true;
  } else {
    OB_GSS_FAIL(major, minor, kFile, 149);
  }
  result.token = output.Bytes();
  // Empty input marks the call that opens the login; its token is kept because InitiatorTicketKey
  // needs it once a later call completes the exchange.
  if (input.empty()) m_firstToken = result.token;
  if (major == GSS_S_COMPLETE) {
    // A login without a ticket key is still established; SessionKey reports it.
    try {
      m_ticketKey = ob_krb::InitiatorTicketKey(credential, m_firstToken);
    } catch (const std::exception& e) {
      krb_log::WarningFormat("** [GSS_CONTEXT] [TICKET_KEY] %s", ob::GetExceptionText(e));
    }
    m_firstToken.clear();
  }
  return result;
}

GssStepResult GssContext::Accept(const std::vector<std::uint8_t>& input, gss_cred_id_t credential) {
  OM_uint32 minor = 0;
  OM_uint32 timeReceived = 0;
  gss_buffer_desc inputBuffer = BufferOver(input);
  CGssName source;
  CGssBuffer output;
  OM_uint32 major = gss_accept_sec_context(&minor, &m_context, credential, &inputBuffer, GSS_C_NO_CHANNEL_BINDINGS,
                                           &source.name, nullptr, &output.buffer, nullptr, &timeReceived, nullptr);
  // The login must complete in this one call: GSS_S_CONTINUE_NEEDED counts as a failure too.
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 169);
  CGssBuffer display;
  major = gss_display_name(&minor, source.name, &display.buffer, nullptr);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 176);
  // Time and principal are stored only after the name could be read, so on a fresh object a
  // failure above leaves m_time unset, and SessionKey and Times keep throwing.
  RecordTime(timeReceived);
  m_principal.assign(static_cast<const char*>(display.buffer.value), display.buffer.length);
  GssStepResult result;
  result.token = output.Bytes();
  return result;
}

std::vector<std::uint8_t> GssContext::Export() {
  OM_uint32 minor = 0;
  CGssBuffer token;
  // A successful export moves the context into the token and resets m_context to GSS_C_NO_CONTEXT.
  // From then on this object cannot seal or open messages and SessionKey throws, though Times
  // still answers from m_time.
  const OM_uint32 major = gss_export_sec_context(&minor, &m_context, &token.buffer);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 116);
  return token.Bytes();
}

GssStepResult GssContext::Accept(const std::vector<std::uint8_t>& input, const GssAcceptorCredential& credential) {
  GssStepResult result = Accept(input, credential.Get());
  // Reached only when the other overload has established the context. Unlike in Init, an exception
  // from reading the key is not caught here and would reach the caller.
  m_ticketKey = ob_krb::AcceptorTicketKey(input, credential.Keytab());
  return result;
}

std::vector<std::uint8_t> GssContext::SessionKey() {
  // A context that is not established has no key to read; an established one whose
  // ticket could not be read has none either: never another key in its place.
  if (m_context == GSS_C_NO_CONTEXT || !m_time) OB_GSS_FAIL(GSS_S_NO_CONTEXT, 0, kFile, 124);
  // The context is established but its key is missing, as after the warning in Init or after the
  // Accept overload that takes a bare credential handle.
  if (m_ticketKey.empty()) OB_GSS_FAIL(GSS_S_UNAVAILABLE, 0, kFile, 124);
  return m_ticketKey;
}

std::string GssContext::PrincipalId(const std::string& realm) {
  ob_krb::CPrincipal principal;
  OB_KRB_CHECK(krb5_parse_name(KrbContext(), m_principal.c_str(), principal.Out()), kFile, 187);
  const std::string fullName = GetPrincipalName(principal.Get(), 0);
  const krb5_data* own = krb5_princ_realm(KrbContext(), principal.Get());
  if (std::string(own->data, own->length) == realm) return fullName;
  // A principal of another realm is named by the local account of the same name;
  // this system keeps no account database, so no such account is found.
  ob::ThrowCode(HRESULT_FROM_WIN32(ERROR_NONE_MAPPED), OB_WHERE);
}

const ContextTime& GssContext::Times() {
  if (!m_time) ob::ThrowCode(E_POINTER, OB_WHERE_AT("kerberos/gss-context", 213));
  // The reference is valid until RecordTime replaces the record or the context is destroyed.
  return *m_time;
}

std::vector<std::uint8_t> GssContext::Encrypt(const std::vector<std::uint8_t>& plain) {
  OM_uint32 minor = 0;
  gss_buffer_desc input = BufferOver(plain);
  CGssBuffer output;
  const OM_uint32 major = gss_wrap(&minor, m_context, 1, GSS_C_QOP_DEFAULT, &input, nullptr, &output.buffer);
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 227);
  return output.Bytes();
}

std::vector<std::uint8_t> GssContext::Decrypt(const std::vector<std::uint8_t>& sealed) {
  OM_uint32 minor = 0;
  int confidential = 0;
  gss_buffer_desc input = BufferOver(sealed);
  CGssBuffer output;
  const OM_uint32 major = gss_unwrap(&minor, m_context, &input, &output.buffer, &confidential, nullptr);
  // gss_unwrap reports a replayed message through supplementary bits of major, not as an error, so
  // the test is for exactly GSS_S_COMPLETE; checking the error bits alone would let duplicates
  // through.
  if (major != GSS_S_COMPLETE || minor != 0) OB_GSS_FAIL(major, minor, kFile, 243);
  // The peer's payloads are secret: a message sealed for integrity only is refused
  // as if it had failed its check.
  if (!confidential) OB_GSS_FAIL(GSS_S_BAD_QOP, 0, kFile, 246);
  return output.Bytes();
}

GssAcceptorCredential::GssAcceptorCredential(const std::string& principal, const std::string& keytab)
    : m_keytab(keytab) {
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  if (!principal.empty()) {
    gss_buffer_desc text{principal.size(), const_cast<char*>(principal.data())};
    const OM_uint32 major = gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &name);
    if (major != GSS_S_COMPLETE) OB_GSS_FAIL(major, minor, "kerberos/gss-context", __LINE__);
  }
  gss_key_value_element_desc element{"keytab", keytab.c_str()};
  gss_key_value_set_desc store{1, &element};
  const OM_uint32 major =
      gss_acquire_cred_from(&minor, name, GSS_C_INDEFINITE, gss_mech_set_krb5, GSS_C_ACCEPT,
                            keytab.empty() ? GSS_C_NO_CRED_STORE : &store, &m_credential, nullptr, nullptr);
  // A second status variable keeps minor intact for the error text below, since gss_release_name
  // writes its own. The name is released before the throw because the destructor does not run for
  // a constructor that fails.
  OM_uint32 ignored = 0;
  if (name != GSS_C_NO_NAME) gss_release_name(&ignored, &name);
  if (major != GSS_S_COMPLETE) OB_GSS_FAIL(major, minor, "kerberos/gss-context", __LINE__);
}

GssAcceptorCredential::~GssAcceptorCredential() { Release(); }

GssAcceptorCredential::GssAcceptorCredential(GssAcceptorCredential&& other) noexcept
    : m_credential(std::exchange(other.m_credential, GSS_C_NO_CREDENTIAL)), m_keytab(std::move(other.m_keytab)) {}

GssAcceptorCredential& GssAcceptorCredential::operator=(GssAcceptorCredential&& other) noexcept {
  // Without this test a self-assignment would release the credential and then keep an empty
  // handle.
  if (this != &other) {
    Release();
    m_credential = std::exchange(other.m_credential, GSS_C_NO_CREDENTIAL);
    m_keytab = std::move(other.m_keytab);
  }
  return *this;
}

void GssAcceptorCredential::Release() noexcept {
  OM_uint32 minor = 0;
  if (m_credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &m_credential);
  m_credential = GSS_C_NO_CREDENTIAL;
}
