/*
 * Joins the media of up to two providers, makes principals from a medium, a name or a stored
 * record, and keeps a list of them in step with the media. A provider's event reaches the factory,
 * whose HandleEvent raises it again for the list. The list then pulls the media, refreshes the
 * principals it has, adds one for each medium left over and notifies its own observers.
 */
#include "libprincipal/factory.h"

#include <tuple>

#include "rpccs/wire.h"

CPrincipalFactory::CPrincipalFactory(IProvider* iButton, IProvider* pkcs11, std::shared_ptr<const TokenLabelTexts> texts)
    : m_iButton(iButton), m_pkcs11(pkcs11), m_texts(std::move(texts)) {
  if (m_iButton) m_iButton->Register(this);
  if (m_pkcs11) m_pkcs11->Register(this);
}

CPrincipalFactory::~CPrincipalFactory() {
  if (m_iButton) m_iButton->Unregister(this);
  if (m_pkcs11) m_pkcs11->Unregister(this);
}

void CPrincipalFactory::ListMedia(MediaList& out) {
  out.clear();
  for (IProvider* provider : {m_iButton, m_pkcs11}) {
    if (!provider) continue;
    MediaList media;
    provider->ListMedia(media);
    // splice moves the nodes to the end of out, so the iButton media stay ahead of the PKCS#11
    // ones.
    out.splice(out.end(), media);
  }
}

std::shared_ptr<CSecurityPrincipal> CPrincipalFactory::ReadPrincipal(ob_asio::Bytes& stream) {
  std::tuple<std::uint32_t, std::uint16_t> head;  // the marker (not checked) and the type
  ob_wire::Take(stream, head);
  switch (std::get<1>(head)) {
    case 0:
      return std::make_shared<CUserPrincipal>(stream);
    case 1:
      return std::make_shared<CIButtonPrincipal>(m_iButton, stream, m_texts);
    case 2:
      return std::make_shared<CETokenPrincipal>(m_pkcs11, stream, m_texts);
    default:
      return {};
  }
}

std::shared_ptr<CSecurityPrincipal> CPrincipalFactory::MakeUserPrincipal(const std::string& name) {
  return std::make_shared<CUserPrincipal>(name);
}

std::shared_ptr<CSecurityPrincipal> CPrincipalFactory::MakeTokenPrincipal(const std::shared_ptr<TokenMedium>& medium) {
  // Kind 0 gives a PKCS#11 principal; any other value, 0x21 for instance, gives an iButton
  // principal.
  if (medium->kind != 0) return std::make_shared<CIButtonPrincipal>(m_iButton, *medium, m_texts);
  return std::make_shared<CETokenPrincipal>(m_pkcs11, *medium, m_texts);
}

CSecurityPrincipalsList::CSecurityPrincipalsList(IPrincipalFactory* factory) : m_factory(factory) {
  m_factory->Register(this);
}

CSecurityPrincipalsList::CSecurityPrincipalsList(IPrincipalFactory* factory,
                                                 const std::shared_ptr<CSecurityPrincipal>& lastActive)
    : m_factory(factory) {
  if (!lastActive) {
    m_principals.push_back(m_factory->MakeUserPrincipal(""));
  } else if (lastActive->Type() == 0) {
    m_principals.push_back(lastActive);
  } else {
    m_principals.push_back(m_factory->MakeUserPrincipal(lastActive->Credentials()->Name()));
    m_principals.push_back(lastActive);
  }
  // Registering comes last because it calls HandleEvent at once, which must find the starting
  // principals to match them with the media present.
  m_factory->Register(this);
}

CSecurityPrincipalsList::~CSecurityPrincipalsList() { m_factory->Unregister(this); }

void CSecurityPrincipalsList::HandleEvent() {
  MediaList media;
  m_factory->ListMedia(media);
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Refresh takes the medium a principal recognises out of media, so the next loop adds only new
    // ones; in the other order a known medium would be entered twice.
    for (const auto& principal : m_principals) principal->Refresh(media);
    for (const auto& medium : media) m_principals.push_back(m_factory->MakeTokenPrincipal(medium));
  }
  RaiseEvent();
}

std::vector<std::shared_ptr<CSecurityPrincipal>> CSecurityPrincipalsList::Principals() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_principals;
}
