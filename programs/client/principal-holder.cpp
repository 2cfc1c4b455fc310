/*
 * Wires two token providers, a factory, the stored last principal and the offered list together,
 * then answers queries from that list. A provider or list that fails to build is logged and left
 * null, which later calls allow for. Changes reach HandleEvent, which counts them before calling
 * the owner's callback.
 */
#include "client/principal-holder.h"

#include <algorithm>
#include <cctype>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "libui/manager.h"

namespace app {

principal_holder::principal_holder(options o) : m_options(std::move(o)), m_pool(2, &m_io, &m_threads) {
  ob_log::Debug("Initialize hardware controllers");
  m_pool.Start();
  try {
    m_etoken = std::make_shared<CETokenProvider>(&m_pkcs);
    // The task holds its own shared pointer, so a poll still running keeps the provider alive
    // after m_etoken is reset.
    const auto etoken = m_etoken;
    m_pool.Submit(m_polling, [etoken] { etoken->Poll(); }, m_options.poll_ms, "EToken polling");
  } catch (const std::exception& e) {
    ob_log::WarningFormat("PKCS#11 tokens are not supported here: %1%", ob::GetExceptionText(e));
    // Submit may throw after the provider was made; dropping it keeps has_pkcs11() false for a
    // token nobody polls.
    m_etoken.reset();
  }
  try {
    m_ibutton = std::make_shared<CIButtonProvider>();
  } catch (const std::exception& e) {
    ob_log::WarningFormat("iButton media are not supported here: %1%", ob::GetExceptionText(e));
  }
  // A token's label ends with the client's own texts, in the windows' language,
  // read once: the language is the process's, and the labels are made on the
  // providers' threads.
  const auto& ui = ui::manager::instance();
  auto texts = std::make_shared<TokenLabelTexts>();
  texts->absent = [text = ui.string("NOT_PRESENT")] { return text; };
  texts->noUser = [text = ui.string("TOKEN_IS_EMPTY")] { return text; };
  // The factory gets raw pointers, null for a provider that failed, so both providers must outlive
  // it.
  m_factory = std::make_shared<CPrincipalFactory>(m_ibutton.get(), m_etoken.get(), std::move(texts));
  m_storage = std::make_shared<WinPrincipalStorage>();
  m_lastActive = std::make_shared<CLastActivePrincipal>(m_factory, m_storage);
  std::shared_ptr<CSecurityPrincipal> last;
  try {
    m_lastActive->Load(last);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("The last principal cannot be read: %1%", ob::GetExceptionText(e));
    last.reset();
  }
  try {
    m_list = std::make_unique<CSecurityPrincipalsList>(m_factory.get(), last);
    // Registering already raises an event, so `changed` can run before the caller has the finished
    // holder.
    m_list->Register(this);
  } catch (const std::exception& e) {
    // The client goes on without principals to offer rather than not at all.
    ob_log::ErrorFormat("The principals cannot be listed: %1%", ob::GetExceptionText(e));
    m_list.reset();
  }
}

principal_holder::~principal_holder() {
  // Unregistering comes first, while this object can still take an event; the list is null if
  // building it failed.
  if (m_list) m_list->Unregister(this);
  m_list.reset();
  m_lastActive.reset();
  m_storage.reset();
  // The polling stops before the providers and the factory go.
  m_polling.reset();
  m_factory.reset();
  m_ibutton.reset();
  m_etoken.reset();
  // Stopping the io_context lets any run() on it return, so it precedes the wait for the workers.
  m_io.io.stop();
  m_pool.Join();
}

void principal_holder::HandleEvent() {
  ++m_changes;
  ob_log::Debug("The principals offered for a log-in changed");
  try {
    // An exception from the callback ends here instead of unwinding into the list that is
    // notifying.
    if (m_options.changed) m_options.changed();
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: principal_holder::HandleEvent() [Description: %1%]", ob::GetExceptionText(e));
  }
}

std::vector<std::shared_ptr<CSecurityPrincipal>> principal_holder::principals() {
  return m_list ? m_list->Principals() : std::vector<std::shared_ptr<CSecurityPrincipal>>{};
}

std::vector<std::shared_ptr<CSecurityPrincipal>> principal_holder::offered() {
  std::vector<std::shared_ptr<CSecurityPrincipal>> tokens;
  for (const auto& p : principals()) {
    if (!p || (p->Type() != 1 && p->Type() != 2) || !(p->IsReady() || p->IsBlank())) continue;
    const std::string id = p->MediumId();
    // An empty identity or one of punctuation alone, such as "--", is dropped; "A-1" stays. The
    // unsigned char parameter keeps isalnum defined for bytes above 127.
    if (std::none_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) continue;
    tokens.push_back(p);
  }
  return tokens;
}

}  // namespace app
