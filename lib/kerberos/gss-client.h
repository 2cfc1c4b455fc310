// GssClient: the initiator of a GSS-API login. It names the service principal
// service/REALM@REALM (REALM being the user's), acquires an initiator credential
// from the user's credentials cache and turns each token of the server into the
// next token for it. The context it drives is the caller's and must outlive it.
// Constructor and Step belong on one thread (the GSS-API cache selection is per
// thread). Failures throw CObError (Kerberos throw or GSS failure).
#pragma once

#include <string>
#include <vector>

#include "kerberos/client.h"
#include "kerberos/gss-context.h"

class IGssClient {
 public:
  virtual ~IGssClient() = default;
  virtual GssStepResult Step(const std::vector<std::uint8_t>& input) = 0;
};

class GssClient : public IGssClient {
 public:
  GssClient(IGssContext* context, CCredentialsBase& credentials, const std::string& service);
  ~GssClient() override;
  GssClient(const GssClient&) = delete;
  GssClient& operator=(const GssClient&) = delete;

  GssStepResult Step(const std::vector<std::uint8_t>& input) override;

 private:
  IGssContext* m_context;
  gss_name_t m_target = GSS_C_NO_NAME;
  gss_cred_id_t m_credential = GSS_C_NO_CREDENTIAL;
};
