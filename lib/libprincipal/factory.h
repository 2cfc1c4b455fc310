// The principal factory observes the iButton and PKCS#11 providers, passes their
// events on, lists the media of both (iButton first) and makes principals. The
// principal list observes the factory and keeps the principals a password dialog
// offers: on every event it refreshes them against the media present (it only
// grows) and then passes the event on.
//
// Lock order along one event: the raising provider's event lock, the factory's,
// the list's. Listing media takes only each provider's media lock, which is held
// for no call out, so events of two providers on two threads cannot deadlock:
// they meet at the factory's lock. Observers unregister in their destructors;
// build providers, factory, list in this order and destroy them in reverse.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libprincipal/event-source.h"
#include "libprincipal/principal.h"
#include "libprincipal/provider.h"

class IPrincipalFactory : public CEventSource {
 public:
  ~IPrincipalFactory() override = default;
  virtual void ListMedia(MediaList& out) = 0;
  virtual bool HasProviders() const = 0;
  // The principal of the binary form, or null for an unknown type (the rest of
  // the record is then left unread).
  virtual std::shared_ptr<CSecurityPrincipal> ReadPrincipal(ob_asio::Bytes& stream) = 0;
  virtual std::shared_ptr<CSecurityPrincipal> MakeUserPrincipal(const std::string& name) = 0;
  virtual std::shared_ptr<CSecurityPrincipal> MakeTokenPrincipal(const std::shared_ptr<TokenMedium>& medium) = 0;
};

class CPrincipalFactory : public IPrincipalFactory, public IObserver {
 public:
  // Either provider may be null; neither is owned. The token principals made
  // end their labels with `texts` (null: the common module's).
  CPrincipalFactory(IProvider* iButton, IProvider* pkcs11, std::shared_ptr<const TokenLabelTexts> texts = {});
  ~CPrincipalFactory() override;

  void HandleEvent() override { RaiseEvent(); }
  void ListMedia(MediaList& out) override;
  bool HasProviders() const override { return m_iButton || m_pkcs11; }
  std::shared_ptr<CSecurityPrincipal> ReadPrincipal(ob_asio::Bytes& stream) override;
  std::shared_ptr<CSecurityPrincipal> MakeUserPrincipal(const std::string& name) override;
  std::shared_ptr<CSecurityPrincipal> MakeTokenPrincipal(const std::shared_ptr<TokenMedium>& medium) override;

 private:
  IProvider* m_iButton;
  IProvider* m_pkcs11;
  std::shared_ptr<const TokenLabelTexts> m_texts;
};

class IPrincipalsList : public IObserver, public CEventSource {
 public:
  ~IPrincipalsList() override = default;
  virtual std::vector<std::shared_ptr<CSecurityPrincipal>> Principals() = 0;
};

class CSecurityPrincipalsList : public IPrincipalsList {
 public:
  explicit CSecurityPrincipalsList(IPrincipalFactory* factory);
  // Starts from the last active principal (null: none): none gives an empty user
  // principal, a user principal itself, a token principal a user principal of
  // its name followed by the token principal.
  CSecurityPrincipalsList(IPrincipalFactory* factory, const std::shared_ptr<CSecurityPrincipal>& lastActive);
  ~CSecurityPrincipalsList() override;

  void HandleEvent() override;
  std::vector<std::shared_ptr<CSecurityPrincipal>> Principals() override;

 private:
  IPrincipalFactory* m_factory;
  std::vector<std::shared_ptr<CSecurityPrincipal>> m_principals;
};
