// GssContext: one GSS-API security context of the Kerberos 5 mechanism, the login
// context of a user with the authentication server. The initiator drives Init with
// each token of the peer (through GssClient); the acceptor side (Accept,
// PrincipalId, Export) completes in one step. Once established the context seals
// and opens payloads, gives its lifetime and the session key of the service
// ticket it rests on.
// Not copyable, no lock: one caller at a time. GSS-API failures throw CObError
// E_FAIL whose message is the GSS error text, after a WARNING line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_category.hpp>

#include "kerberos/krb5_headers.h"

struct ContextTime {
  std::int64_t lifeTime = 0;
  std::int64_t expiresAt = 0;
};

struct GssStepResult {
  std::vector<std::uint8_t> token;
  bool continueNeeded = false;
};

class IMessageCipher {
 public:
  virtual ~IMessageCipher() = default;
  virtual std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& plain) = 0;
  virtual std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& sealed) = 0;
};

class IGssContext : public IMessageCipher {
 public:
  virtual std::vector<std::uint8_t> Export() = 0;
  virtual std::vector<std::uint8_t> SessionKey() = 0;
  virtual GssStepResult Init(const std::vector<std::uint8_t>& input, gss_cred_id_t credential,
                             gss_name_t target) = 0;
  virtual GssStepResult Accept(const std::vector<std::uint8_t>& input, gss_cred_id_t credential) = 0;
  virtual std::string PrincipalId(const std::string& realm) = 0;
  virtual const ContextTime& Times() = 0;
};

class GssContext : public IGssContext {
 public:
  GssContext() = default;
  ~GssContext() override;
  GssContext(const GssContext&) = delete;
  GssContext& operator=(const GssContext&) = delete;

  // Seals with confidentiality.
  std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& plain) override;
  // Opens a message only when it was sealed for confidentiality.
  std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& sealed) override;
  std::vector<std::uint8_t> Export() override;
  // The session key of the service ticket the established context rests on (not
  // a sub-session key of the context): the initiator's from the ticket in the
  // credentials cache it logged in from, the acceptor's from the ticket in the
  // initiator's token (Accept with a GssAcceptorCredential). Both ends read the
  // same key. Throws CObError when the context has none.
  std::vector<std::uint8_t> SessionKey() override;
  GssStepResult Init(const std::vector<std::uint8_t>& input, gss_cred_id_t credential, gss_name_t target) override;
  GssStepResult Accept(const std::vector<std::uint8_t>& input, gss_cred_id_t credential) override;
  // Accepts, then reads the ticket's session key with the credential's keytab.
  GssStepResult Accept(const std::vector<std::uint8_t>& input, const class GssAcceptorCredential& credential);
  std::string PrincipalId(const std::string& realm) override;
  const ContextTime& Times() override;

 private:
  void RecordTime(OM_uint32 timeReceived);

  gss_ctx_id_t m_context = GSS_C_NO_CONTEXT;
  std::string m_principal;
  // The initiator's first token, which carries the ticket, until the context is
  // established.
  std::vector<std::uint8_t> m_firstToken;
  std::vector<std::uint8_t> m_ticketKey;
  std::unique_ptr<ContextTime> m_time;
};

// The accepting credential of a service: the keys of `principal` (any principal
// of the keytab when empty) in `keytab` (the default keytab when empty), for
// Accept. Move-only; released when its owner goes. Throws CObError (GssThrow).
class GssAcceptorCredential {
 public:
  explicit GssAcceptorCredential(const std::string& principal = std::string(),
                                 const std::string& keytab = std::string());
  ~GssAcceptorCredential();
  GssAcceptorCredential(GssAcceptorCredential&& other) noexcept;
  GssAcceptorCredential& operator=(GssAcceptorCredential&& other) noexcept;
  GssAcceptorCredential(const GssAcceptorCredential&) = delete;
  GssAcceptorCredential& operator=(const GssAcceptorCredential&) = delete;

  gss_cred_id_t Get() const { return m_credential; }
  // The keytab the keys come from; empty for the default one.
  const std::string& Keytab() const { return m_keytab; }

 private:
  void Release() noexcept;

  gss_cred_id_t m_credential = GSS_C_NO_CREDENTIAL;
  std::string m_keytab;
};

// The library's first text for a status value of the given type (GSS_C_GSS_CODE
// or GSS_C_MECH_CODE); empty when it has none.
std::string GssStatusText(OM_uint32 status, int type);
// {"GSS":[{"code":"0x<major hex>","msg":"..."},{"code":"<minor signed>","msg":"..."}]}
std::string GssErrorText(OM_uint32 major, OM_uint32 minor);
const boost::system::error_category& GssMajorCategory();
const boost::system::error_category& GssMinorCategory();

namespace ob_krb {
// Logs "** [THROW] [GSS_API] %s [%s:%d (%s)]" and throws CObError E_FAIL with the
// GSS error text.
[[noreturn]] void GssThrow(OM_uint32 major, OM_uint32 minor, const char* file, int line, const char* function);
}  // namespace ob_krb

#define OB_GSS_FAIL(major, minor, file, line) ::ob_krb::GssThrow(major, minor, file, line, __PRETTY_FUNCTION__)
