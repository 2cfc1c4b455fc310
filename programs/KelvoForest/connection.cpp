#include "KelvoForest/connection.h"

#include "KelvoForest/cfg.h"
#include "KelvoForest/forest-text.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"

namespace forest {

namespace {

// These three are thrown and caught inside Open. They do not derive from std::exception, so its
// general handler cannot take them for a server error.
struct CancelInputCredsException {};
struct EmptyInstanceIdException {};
struct NotEnoughtRightsException {
  std::wstring user;
};

constexpr std::int32_t kRpcServerUnavailable = 1722;
constexpr std::int32_t kRpcUnknownInterface = 1717;

}  // namespace

// Roles 0x1 pass; roles 0x201 fail, because the read-only bit outweighs the administrator bit.
bool HasSyncRights(const rarod::user_info_t& user) { return (user.roles & 0x1) != 0 && (user.roles & 0x200) == 0; }

int CConnectionImpl::Open(HWND parent, bool silent, const std::wstring& user, const rarod::Password& password,
                          const CCfgImpl& cfg, IConnectionUi* ui) {
  const bool local = cfg.IsLocalOnProxy();
  const auto report = [&](const std::wstring& text) {
    m_lastMessage = text;
    ob_log::ErrorFormat("%s", ToUtf8(text));
    if (!silent && ui != nullptr) ui->ShowError(parent, text);
  };
  int result = Connected;
  m_lastCode = 0;
  m_lastMessage.clear();
  try {
    rarod::creds_t creds{L"127.0.0.1", L"", {}};
    if (local) {
      if (silent || ui == nullptr) {
        // With no windows there is nobody to ask, so a non-silent call with a null ui ends like a
        // cancelled dialog: Stopped, code 0, no message.
        if (!silent) throw CancelInputCredsException{};
        creds.user = user;
        creds.password = password;
      } else {
        auto entered = ui->AskLocalCredentials(parent, cfg.GetGreltUser());
        if (!entered) throw CancelInputCredsException{};
        creds.user = entered->user;
        creds.password = entered->password;
      }
    } else if (m_instance.empty()) {
      throw EmptyInstanceIdException{};
    }
    const auto connect = [&] {
      std::optional<cfgsync::CfgSync> sync;
      if (local) {
        sync.emplace(creds);
      } else {
        sync.emplace(m_instance);
      }
      const rarod::user_info_t current = sync->GetCurrentUserInfo();
      // The check comes before the load, so an account without rights leaves m_settings as it was.
      if (!HasSyncRights(current)) throw NotEnoughtRightsException{current.text_b};
      m_settings = sync->Get(cfgsync::AllKinds);
    };
    if (silent || ui == nullptr) {
      connect();
    } else {
      // An implementation must return only when connect has finished, since connect refers to
      // locals of this call, and must rethrow its exceptions, since the handlers below turn them
      // into results.
      ui->RunConnect(connect);
    }
    return Connected;
  } catch (const CancelInputCredsException&) {
    result = Stopped;
  } catch (const EmptyInstanceIdException&) {
    m_lastCode = static_cast<std::int32_t>(E_FAIL);
    report(UiText(214));
    result = Stopped;
  } catch (const NotEnoughtRightsException& e) {
    m_lastCode = static_cast<std::int32_t>(E_ACCESSDENIED);
    report(UiFormat(1020, e.user));
    result = NoRights;
  } catch (const std::exception& e) {
    m_lastCode = ob::GetExceptionCode(e);
    std::wstring reason;
    if (m_lastCode == kRpcServerUnavailable) {
      reason = UiText(219);
      result = ServiceUnreachable;
    } else {
      reason = FromUtf8(ob::GetExceptionText(e));
      result = m_lastCode == kRpcUnknownInterface ? ServiceUnreachable : Retry;
    }
    report(UiFormat(220, reason));
    // Through an instance each error caught here ends as Stopped, even 1722, which for a local
    // server gives ServiceUnreachable.
    if (!local) result = Stopped;
  } catch (...) {
    m_lastCode = static_cast<std::int32_t>(E_UNEXPECTED);
    m_lastMessage = L"CConnection::Open - An unknown error occurred.";
    ob_log::Error("CConnection::Open - An unknown error occurred.");
    result = Retry;
  }
  return result;
}

cfgsync::CfgSettings CConnectionImpl::GetSettings(unsigned kinds) const {
  // Kinds outside the mask keep their default state in the copy, so an empty list there does not
  // mean that the server has none.
  cfgsync::CfgSettings copy;
  if ((kinds & cfgsync::AdAccounts) != 0) copy.principals = m_settings.principals;
  if ((kinds & cfgsync::SecurityMarkers) != 0) {
    copy.categories = m_settings.categories;
    copy.levels = m_settings.levels;
    copy.partakers = m_settings.partakers;
  }
  if ((kinds & cfgsync::PolicySets) != 0) copy.policies = m_settings.policies;
  return copy;
}

}  // namespace forest
