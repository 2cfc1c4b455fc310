// Test support for the authentication client without a KDC: credentials,
// GSS context and GSS client that seal with the fake cipher and hand out a
// fixed session key, and a credentials source whose failures a test chooses.
#pragma once

#include <functional>
#include <stdexcept>

#include "authsvc/auth-client.h"
#include "authproto/testing/fake-cipher.h"

namespace authsvc::testing {

// Carries only a principal name. The cache and principal handles stay null, so these credentials
// suit code that passes them along, not code that hands them to real Kerberos calls.
class CFakeCredentials : public CCredentialsBase {
 public:
  explicit CFakeCredentials(std::string principal) : m_principal(std::move(principal)) {}
  krb5_ccache& CredentialsCache() override { return m_cache; }
  krb5_principal& Principal() override { return m_krbPrincipal; }
  const std::string& PrincipalName() const override { return m_principal; }
  void Renew() override {}
  std::int32_t LifeTime() const override { return 3600; }
  boost::function<void()> Impersonate() override { return [] {}; }
  void SelectForGss() override {}

 private:
  std::string m_principal;
  krb5_ccache m_cache = nullptr;
  krb5_principal m_krbPrincipal = nullptr;
};

// acquireFailures counts down: with 2, the first two Acquire calls throw and the third succeeds,
// leaving acquired at 3 because failed attempts count too. renewError does not wear off; each
// Renew throws it until the test clears it.
class CFakeSource : public ICredentialsSource {
 public:
  std::shared_ptr<CCredentialsBase> Acquire() override {
    ++acquired;
    if (acquireFailures > 0) {
      --acquireFailures;
      throw std::runtime_error("no ticket");
    }
    return std::make_shared<CFakeCredentials>("alice@EXAMPLE.TEST");
  }
  void Renew(CCredentialsBase&) override {
    ++renewed;
    if (renewError) std::rethrow_exception(renewError);
  }
  std::string GetPrincipal(CCredentialsBase& c) override { return c.PrincipalName(); }
  // The argument is ignored; a test sets the answer through lifeTime.
  std::int64_t GetLifeTime(std::int64_t) override { return lifeTime; }
  int acquireFailures = 0;
  int acquired = 0;
  int renewed = 0;
  std::exception_ptr renewError;
  std::int64_t lifeTime = 3600;
};

// Init and Accept ignore their input and return a default result, so the handshake steps a test
// sees come from CFakeGssClient instead.
class CFakeContext : public IGssContext {
 public:
  std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& p) override { return m_cipher.Encrypt(p); }
  std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& s) override { return m_cipher.Decrypt(s); }
  std::vector<std::uint8_t> Export() override { return {}; }
  std::vector<std::uint8_t> SessionKey() override { return {0x5E, 0x55, 0x10, 0x4E}; }
  GssStepResult Init(const std::vector<std::uint8_t>&, gss_cred_id_t, gss_name_t) override { return {}; }
  GssStepResult Accept(const std::vector<std::uint8_t>&, gss_cred_id_t) override { return {}; }
  std::string PrincipalId(const std::string&) override { return {}; }
  const ContextTime& Times() override { return m_times; }

 private:
  CFakeCipher m_cipher;
  ContextTime m_times{3600, 0};
};

// Each Step records its input and returns the same two-byte token. The continue flag is fixed at
// construction, so a client made with true never reports completion. The inputs vector is borrowed
// and must outlive the client.
class CFakeGssClient : public IGssClient {
 public:
  explicit CFakeGssClient(bool continueNeeded, std::vector<Bytes>* inputs)
      : m_continue(continueNeeded), m_inputs(inputs) {}
  GssStepResult Step(const std::vector<std::uint8_t>& input) override {
    m_inputs->push_back(input);
    return {{0x60, 0x01}, m_continue};
  }

 private:
  bool m_continue;
  std::vector<Bytes>* m_inputs;
};

class CFakeGssFactory : public IGssFactory {
 public:
  std::unique_ptr<IGssContext> NewContext() override { return std::make_unique<CFakeContext>(); }
  std::unique_ptr<IGssClient> NewClient(IGssContext&, CCredentialsBase&, const std::string& service) override {
    services.push_back(service);
    // Clients append to this factory's own inputs, so the factory must outlive them.
    // continueNeeded is copied here; changing it later affects only clients made afterwards.
    return std::make_unique<CFakeGssClient>(continueNeeded, &inputs);
  }
  bool continueNeeded = false;
  std::vector<std::string> services;
  std::vector<Bytes> inputs;
};

}  // namespace authsvc::testing
