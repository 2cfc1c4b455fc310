// Principals: a user name with a typed password (type 0), or a hardware token that
// holds the user's credentials, an iButton medium (type 1) or a PKCS#11 token
// (type 2). Each lives in a std::shared_ptr and has a binary form that begins with
// its type: u32 marker 4 (read but not checked), u16 type, the credentials' form,
// and for a token the medium's form.
//
// A token principal follows the media present: Refresh finds its medium (by id
// bytes, and by library when both sides know it), takes the medium's user name
// and removes the medium from the list; a principal whose medium is absent stays,
// marked not present. Principals carry no lock; a list refreshes them under its
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libprincipal/credentials.h"
#include "libprincipal/provider.h"

// The texts a token principal's label ends with: `absent` after a token that is
// not present, `noUser` after a present token that holds no user name. Each is
// asked whenever a label is made. A program that shows the labels in texts of
// its own gives them; without them (null, or an empty function) the common
// resource module's texts 465 and 466 are used.
struct TokenLabelTexts {
  std::function<std::string()> absent;
  std::function<std::string()> noUser;
};

class CSecurityPrincipal : public std::enable_shared_from_this<CSecurityPrincipal> {
 public:
  explicit CSecurityPrincipal(std::shared_ptr<CCredentials> credentials) : m_credentials(std::move(credentials)) {}
  virtual ~CSecurityPrincipal() = default;
  CSecurityPrincipal(const CSecurityPrincipal&) = delete;
  CSecurityPrincipal& operator=(const CSecurityPrincipal&) = delete;

  virtual std::int16_t Type() const = 0;
  std::shared_ptr<CCredentials>& Credentials() { return m_credentials; }
  virtual void SaveCredentials(const std::shared_ptr<CCredentials>& credentials) = 0;
  virtual std::shared_ptr<CCredentials> LoadCredentials() = 0;
  virtual void Write(ob_asio::Bytes& out) const;
  virtual const std::string& DisplayName() const = 0;
  virtual void Refresh(MediaList& present) = 0;
  virtual bool IsReady() const = 0;
  virtual bool IsBlank() const = 0;
  virtual bool IsStored() const = 0;
  virtual std::string MediumId() const = 0;

 protected:
  std::shared_ptr<CCredentials> m_credentials;
};

struct CUsernameWithPassword {};

// What a token principal keeps beside its credentials.
class CTokenCredentials {
 public:
  virtual ~CTokenCredentials() = default;
  virtual std::int16_t Type() const = 0;

  IProvider* provider = nullptr;  // not owned; outlives the principal
  std::shared_ptr<TokenMedium> medium;
  bool present = false;
  bool stored = false;
  std::string displayText;
};

class CIButtonTokenCredentials : public CTokenCredentials {
 public:
  std::int16_t Type() const override { return 1; }
};

class CETokenCredentials : public CTokenCredentials {
 public:
  std::int16_t Type() const override { return 2; }
};

// A token principal (Policy: CIButtonTokenCredentials or CETokenCredentials).
template <typename Policy>
class CPrincipal : public CSecurityPrincipal {
 public:
  // From a present medium.
  CPrincipal(IProvider* provider, const TokenMedium& medium, std::shared_ptr<const TokenLabelTexts> texts = {});
  // From the binary form after the marker and type.
  CPrincipal(IProvider* provider, ob_asio::Bytes& stream, std::shared_ptr<const TokenLabelTexts> texts = {});

  std::int16_t Type() const override { return m_policy.Type(); }
  // Through the provider; the PIN is the principal's own deciphered password
  // (empty when it has none). Without a provider: CObError E_NOINTERFACE.
  void SaveCredentials(const std::shared_ptr<CCredentials>& credentials) override;
  std::shared_ptr<CCredentials> LoadCredentials() override;
  void Write(ob_asio::Bytes& out) const override;
  const std::string& DisplayName() const override { return m_policy.displayText; }
  void Refresh(MediaList& present) override;
  bool IsReady() const override { return !m_credentials->Name().empty() && m_policy.present; }
  bool IsBlank() const override { return m_credentials->Name().empty() && m_policy.present; }
  bool IsStored() const override { return m_policy.stored; }
  std::string MediumId() const override { return m_policy.medium->idText; }
  bool IsPresent() const { return m_policy.present; }
  const TokenMedium& Medium() const { return *m_policy.medium; }

 private:
  IProvider& Provider() const;
  std::string AbsentText() const;
  std::string NoUserText() const;
  Policy m_policy;
  std::shared_ptr<const TokenLabelTexts> m_texts;
};

template <>
class CPrincipal<CUsernameWithPassword> : public CSecurityPrincipal {
 public:
  explicit CPrincipal(const std::string& name);
  explicit CPrincipal(ob_asio::Bytes& stream);

  std::int16_t Type() const override { return 0; }
  void SaveCredentials(const std::shared_ptr<CCredentials>& credentials) override;
  std::shared_ptr<CCredentials> LoadCredentials() override { return m_credentials; }
  const std::string& DisplayName() const override { return m_credentials->Name(); }
  void Refresh(MediaList&) override {}
  bool IsReady() const override;
  bool IsBlank() const override { return false; }
  bool IsStored() const override { return true; }
  std::string MediumId() const override { return {}; }
};

using CUserPrincipal = CPrincipal<CUsernameWithPassword>;
using CIButtonPrincipal = CPrincipal<CIButtonTokenCredentials>;
using CETokenPrincipal = CPrincipal<CETokenCredentials>;

extern template class CPrincipal<CIButtonTokenCredentials>;
extern template class CPrincipal<CETokenCredentials>;
