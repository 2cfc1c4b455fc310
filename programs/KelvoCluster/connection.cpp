/*
 * Turns one connection attempt into a result code that the caller's loop can act on, with the
 * error code kept in m_lastCode. Open gets credentials or an instance id, builds the link in
 * m_sync, checks the user and the host's role, and last reads the options into m_failover. It has
 * to return Connected before those options are worth showing or saving. Saving goes through
 * SaveCall, and m_failover follows only after the server has accepted the write.
 */
#include "KelvoCluster/connection.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"

namespace cluster {

namespace {

// None of these types derives from std::exception, so each needs its own handler in Open. Without
// one it would reach catch (...) and come back as Retry.
struct CancelInputCredsException {};
struct EmptyInstanceIdException {};
struct StartedOnSlaveException {};
struct NotEnoughtRightsException {
  std::wstring user;
};

// Only the first "%s" is replaced, and the value goes in as plain text: a "%s" inside it stays as
// it is. A string without the placeholder is returned unchanged and the value is dropped.
std::wstring Fill(UINT id, const std::wstring& value) {
  std::wstring text = ob_ctl::LoadUiString(id);
  const auto at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

bool IsLocalRarod() {
  try {
    bool local = false;
    cmidIsLocalRarod(&local);
    return local;
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::IsLocalOnProxy() error '%s'.", std::string(ob::GetExceptionText(e)));
    return false;
  }
}

std::wstring ReadGreltUser() {
  std::wstring user;
  try {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_QUERY_VALUE, false);
    key.GetValue(std::wstring(L"GreltUser"), user);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::GetGreltUser() error '%s'.", std::string(ob::GetExceptionText(e)));
    return {};
  }
  return user;
}

int CClusterConnection::Open(bool local, IClusterUi* ui) {
  const auto report = [&](const std::wstring& text) {
    // The text is passed as an argument, not as the format, because a server's message may itself
    // contain percent signs.
    ob_log::ErrorFormat("%s", ToUtf8(text));
    if (ui != nullptr) ui->ShowError(text);
  };
  m_lastCode = 0;
  try {
    std::optional<rarod::creds_t> creds;
    if (local) {
      if (ui == nullptr) throw CancelInputCredsException{};
      creds = ui->AskLocalCredentials(ReadGreltUser());
      if (!creds) throw CancelInputCredsException{};
      creds->host = L"127.0.0.1";
    } else if (m_instance.empty()) {
      throw EmptyInstanceIdException{};
    }
    // Captures Open's locals by reference, so RunConnect must not return before this has finished.
    // The old link is dropped before a new one is built, so a retry never holds two.
    const auto connect = [&] {
      m_sync.reset();
      m_sync = creds ? std::make_shared<cfgsync::CfgSync>(*creds) : std::make_shared<cfgsync::CfgSync>(m_instance);
      const rarod::user_info_t current = m_sync->GetCurrentUserInfo();
      // Bit 0x1 must be set and bit 0x200 clear: roles 0x1 pass, while 0x201 and 0x2 are both
      // refused.
      if ((current.roles & 0x1) == 0 || (current.roles & 0x200) != 0) throw NotEnoughtRightsException{current.text_b};
      if (cmidGetProxyRole() == rarod::host_role_t::BackupServer) throw StartedOnSlaveException{};
      m_failover = m_sync->GetFailoverSettings();
    };
    if (ui != nullptr) {
      ui->RunConnect(connect);
    } else {
      connect();
    }
    return Connected;
  } catch (const CancelInputCredsException&) {
    return Stopped;
  } catch (const StartedOnSlaveException&) {
    m_lastCode = static_cast<std::int32_t>(E_FAIL);
    report(ob_ctl::LoadUiString(221));
    return Stopped;
  } catch (const EmptyInstanceIdException&) {
    m_lastCode = static_cast<std::int32_t>(E_FAIL);
    report(ob_ctl::LoadUiString(214));
    return Stopped;
  } catch (const NotEnoughtRightsException& e) {
    m_lastCode = static_cast<std::int32_t>(E_ACCESSDENIED);
    report(Fill(1020, e.user));
    return NoRights;
  } catch (const std::exception& e) {
    // An exception that carries no code of its own gets 0x8000FFFF, so LastErrorCode does not stay
    // 0 after such a failure.
    m_lastCode = ob::AsObError(e) != nullptr ? ob::GetExceptionCode(e) : static_cast<std::int32_t>(0x8000FFFF);
    int result = Retry;
    std::wstring reason;
    if (m_lastCode == 1722) {
      result = ServiceUnreachable;
      reason = ob_ctl::LoadUiString(219);
    } else {
      reason = FromUtf8(ob::GetExceptionText(e));
      if (m_lastCode == 1717) result = ServiceUnreachable;
    }
    report(Fill(220, reason));
    // Only a local connection passes on the finer result. Through an instance the failure is
    // Stopped, which makes Run end without another attempt.
    return local ? result : Stopped;
  } catch (...) {
    m_lastCode = static_cast<std::int32_t>(E_UNEXPECTED);
    ob_log::Error("CConnection::Open - An unknown error occured.");
    return Retry;
  }
}

void CClusterConnection::Save(const cfgsync::FailoverSettings& settings) {
  // If the write throws, the next line is skipped and m_failover still holds the previous
  // settings.
  SaveCall(settings)();
  m_failover = settings;
}

std::function<void()> CClusterConnection::SaveCall(const cfgsync::FailoverSettings& settings) const {
  if (!m_sync) throw std::logic_error("The reservation wizard is not connected");
  return [sync = m_sync, settings] { sync->SetFailoverSettings(settings); };
}

}  // namespace cluster
