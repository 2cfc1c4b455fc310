// CSecuredChannel: Kerberos private messages (KRB-PRIV) under the authentication
// context that the send-authentication exchange set up on one connection. Shared
// by reference; used by one connection at a time. Failures are Kerberos throws;
// a message the library rejects (replay, skew, wrong address, damage) fails
// Decrypt with the library's code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kerberos/krb5_headers.h"

class ISecuredChannel {
 public:
  virtual ~ISecuredChannel() = default;
  virtual std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& plain) = 0;
  virtual std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& message) = 0;
  // The key of the authentication context; empty before the exchange set one.
  virtual std::shared_ptr<std::vector<std::uint8_t>> SessionKey() = 0;
};

class CSecuredChannel : public ISecuredChannel {
 public:
  CSecuredChannel();
  ~CSecuredChannel() override;

  std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& plain) override;
  std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& message) override;
  std::shared_ptr<std::vector<std::uint8_t>> SessionKey() override;

  struct impl {
    impl();
    ~impl();
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;
    krb5_auth_context authContext = nullptr;
  };

 protected:
  krb5_auth_context& AuthContext() { return m_impl->authContext; }

 private:
  std::shared_ptr<impl> m_impl;
};
