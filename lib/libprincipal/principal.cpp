/*
 * Builds principals from media or byte streams, writes them back and keeps token principals in
 * step with the media present. Credentials go first in the stream and the medium second, so the
 * constructors and Write must keep the same order. Reads and writes of a token go through its
 * provider with the principal's own password as the PIN. Refresh takes the matching medium out of
 * the caller's list, so several principals can be refreshed one after another over one list.
 */
#include "libprincipal/principal.h"

#include "commonlib/error.h"
#include "rpccs/wire.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"

namespace {

// Shown after the name of a token that is not present.
const unsigned kAbsentText = 465;
// Shown after the name of a present token that holds no user name.
const unsigned kNoUserText = 466;

// With name "Key", id text "12AB" and user "ann" this gives "Key (ann)"; without a user it gives
// "Key 12AB" followed by noUser. No separator is added, so noUser has to bring its own.
std::string FirstText(const TokenMedium& medium, const std::string& noUser) {
  if (!medium.userName.empty()) return medium.name + " (" + medium.userName + ")";
  return medium.name + " " + medium.idText + noUser;
}

// An empty library matches any other, because the binary form leaves it out and a principal read
// from a stream does not know it yet.
bool Matches(const TokenMedium& own, const TokenMedium& present) {
  if (!own.SameMedium(present)) return false;
  return own.library.empty() || present.library.empty() || own.library == present.library;
}

// Turns a null password into an empty one, so callers can dereference the result unchecked.
std::shared_ptr<Password> OwnPin(const CCredentials& credentials) {
  std::shared_ptr<Password> pin = credentials.DecipherTokenPassword();
  return pin ? pin : std::make_shared<Password>();
}

}  // namespace

void CSecurityPrincipal::Write(ob_asio::Bytes& out) const {
  ob_wire::Append(out, std::make_tuple(std::uint32_t{4}, static_cast<std::uint16_t>(Type())));
  m_credentials->Write(out);
}

CPrincipal<CUsernameWithPassword>::CPrincipal(const std::string& name)
    : CSecurityPrincipal(std::make_shared<CCredentials>(name)) {}

CPrincipal<CUsernameWithPassword>::CPrincipal(ob_asio::Bytes& stream)
    : CSecurityPrincipal(std::make_shared<CCredentials>(stream)) {}

// Assigns into the existing object, so whoever holds the pointer from Credentials() sees the new
// values. The argument must not be null.
void CPrincipal<CUsernameWithPassword>::SaveCredentials(const std::shared_ptr<CCredentials>& credentials) {
  *m_credentials = *credentials;
}

bool CPrincipal<CUsernameWithPassword>::IsReady() const {
  if (m_credentials->Name().empty()) return false;
  const std::shared_ptr<Password> password = m_credentials->DecipherTokenPassword();
  return password && !password->empty();
}

template <typename Policy>
CPrincipal<Policy>::CPrincipal(IProvider* provider, const TokenMedium& medium,
                               std::shared_ptr<const TokenLabelTexts> texts)
    : CSecurityPrincipal(std::make_shared<CCredentials>(medium.userName)), m_texts(std::move(texts)) {
  m_policy.provider = provider;
  m_policy.medium = std::make_shared<TokenMedium>(medium);
  m_policy.present = true;
  m_policy.stored = false;
  m_policy.displayText = FirstText(medium, NoUserText());
}

template <typename Policy>
CPrincipal<Policy>::CPrincipal(IProvider* provider, ob_asio::Bytes& stream,
                               std::shared_ptr<const TokenLabelTexts> texts)
    : CSecurityPrincipal(std::make_shared<CCredentials>(stream)), m_texts(std::move(texts)) {
  m_policy.provider = provider;
  // The base class initializer has already consumed the credentials, so the medium's bytes come
  // next.
  m_policy.medium = std::make_shared<TokenMedium>(TokenMedium::Read(stream));
  m_policy.present = false;
  m_policy.stored = true;
  m_policy.displayText = FirstText(*m_policy.medium, NoUserText());
}

template <typename Policy>
std::string CPrincipal<Policy>::AbsentText() const {
  // Both checks are needed: calling an empty std::function would throw.
  if (m_texts && m_texts->absent) return m_texts->absent();
  return ob_res::LoadStringUtf8(kAbsentText);
}

template <typename Policy>
std::string CPrincipal<Policy>::NoUserText() const {
  if (m_texts && m_texts->noUser) return m_texts->noUser();
  return ob_res::LoadStringUtf8(kNoUserText);
}

template <typename Policy>
IProvider& CPrincipal<Policy>::Provider() const {
  if (!m_policy.provider) {
    ob::ThrowError(E_NOINTERFACE, "No provider serves this kind of token", OB_WHERE);
  }
  return *m_policy.provider;
}

template <typename Policy>
void CPrincipal<Policy>::SaveCredentials(const std::shared_ptr<CCredentials>& credentials) {
  Provider().Write(*m_policy.medium, *OwnPin(*m_credentials), credentials);
}

template <typename Policy>
std::shared_ptr<CCredentials> CPrincipal<Policy>::LoadCredentials() {
  return Provider().Read(*m_policy.medium, *OwnPin(*m_credentials));
}

template <typename Policy>
void CPrincipal<Policy>::Write(ob_asio::Bytes& out) const {
  CSecurityPrincipal::Write(out);
  m_policy.medium->Write(out);
}

template <typename Policy>
void CPrincipal<Policy>::Refresh(MediaList& present) {
  // The first match wins. If there is none, the medium and credentials stay as they were, and only
  // the present flag and the label change.
  const TokenMedium& own = *m_policy.medium;
  auto it = present.begin();
  while (it != present.end() && !Matches(own, **it)) ++it;
  const std::string& user = m_credentials->Name();
  if (it == present.end()) {
    m_policy.present = false;
    m_policy.displayText = (user.empty() ? own.name + " " + own.idText : own.name + " (" + user + ")") +
                           AbsentText();
    return;
  }
  // Set before the label is made, which reads the name back.
  if (!(*it)->userName.empty()) m_credentials->SetName((*it)->userName);
  m_policy.displayText = (*it)->userName.empty() ? own.name + " " + own.idText + NoUserText()
                                                 : own.name + " (" + m_credentials->Name() + ")";
  // The library that serves it now, so that reads and writes reach this medium.
  if (m_policy.medium->library.empty()) m_policy.medium->library = (*it)->library;
  m_policy.present = true;
  // Done last, since the code above still reads through the iterator.
  present.erase(it);
}

// The member bodies are visible only here, so another policy needs its own instantiation line to
// link.
template class CPrincipal<CIButtonTokenCredentials>;
template class CPrincipal<CETokenCredentials>;
