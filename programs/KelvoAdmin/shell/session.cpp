#include "session.h"

#include <stdexcept>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "shell-util.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/user.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "error-reporter.h"
#include "singletons.h"
#include "ui-console/settings-store.h"
#include "vc-credentials.h"

namespace admin {

bool IsConnectionLost(const std::exception& error) {
  if (ob::AsObError(error) == nullptr) return false;
  const std::int32_t code = ob::GetExceptionCode(error);
  // Aborted or reset, or the Kerberos library's own loss; and here also a
  // connection the daemon closed, which the transport reads as the end of its
  // stream (ERROR_HANDLE_EOF), after which the library is no longer connected
  // (WSAENOTCONN): the same loss, so the console offers to reconnect.
  return code == 10053 || code == 10054 || code == 0x029C2508 || code == 38 || code == 10057;
}

std::wstring BuildRootTitle(const std::wstring& base, const std::wstring& secondAddress, int proxyRole,
                            const std::wstring& reserveFormat, const std::wstring& masterFormat) {
  if (secondAddress.empty()) return base;
  const std::wstring& format = proxyRole == 2 ? reserveFormat : masterFormat;
  return ob_str::FormatW(format, base);
}

CConnection& CConnection::Instance() { return ob::TSingleton<CConnection, ob::AfterExit::kThrow>::Instance(); }

namespace {

std::string Utf8(const std::wstring& text) { return ::ToUtf8(text); }

}  // namespace

int CConnection::Open(HWND parent) {
  const int result = OpenOnce(parent);
  // After any failure pages see "not connected".
  if (result != kConnected) {
    m_principal.clear();
    m_serverHost.clear();
  }
  return result;
}

int CConnection::OpenOnce(HWND parent) {
  int result = kAskAgain;
  m_local = false;
  std::wstring host, port, taskPort, principal;
  try {
    bool local = false;
    cmidIsLocalRarod(&local);
    m_local = local;
    if (m_local) {
      cmidGetRarod(L"", &host, &port, &taskPort, &principal);
      ob_log::InfoFormat("Connecting to RAROD service. Host: '%1%', port: '%2%'", Utf8(host), Utf8(port));
      try {
        if (m_ui != nullptr && m_ui->RoleSwitchNeeded() && m_ui->RunRoleSwitch(parent) != IDOK) {
          ob_log::Info("Connection has been cancelled by user.");
          return kCancelled;
        }
      } catch (const std::exception& e) {
        const std::wstring message = ::FromUtf8(ob::GetExceptionText(e));
        CErrorReporter::Instance()->ShowErrorText(
            nullptr, host.empty() ? ob_str::FormatW(ob_res::LoadString(1276), message)
                                  : ob_str::FormatW(ob_res::LoadString(149), host, message),
            true, MB_ICONERROR);
        ob_log::Info("Canceled due the error.");
        return kCancelled;
      }
      const std::wstring offered = !m_principal.empty() ? m_principal : ob_console::CCfgImpl::Instance().GetGreltUser();
      std::optional<SLoginAnswer> answer;
      if (m_ui != nullptr) answer = m_ui->Login(parent, ob_res::LoadString(1320), host, offered);
      if (answer) {
        const unsigned timeout = ob_console::CCfgImpl::Instance().GetCmidTimeout();
        if (answer->useLogonSession) {
          cmidConnectToRarod(host, port, principal, timeout);
        } else {
          cmidConnectToRarod(host, port, principal, ob_user::NormalizeUserName(answer->user), answer->password,
                             timeout);
        }
        result = kConnected;
      } else {
        ob_log::Info("Connection has been cancelled by user.");
        result = kCancelled;
      }
    } else {
      if (!cmidIsUserSessionAuthenticated(Utf8(m_instanceId).c_str())) return kNotAuthenticated;
      result = kInstanceFailed;
      cmidGetRarod(m_instanceId, &host, &port, &taskPort, &principal);
      cmidConnectToRarod(host, port, ob_console::CCfgImpl::Instance().GetCmidTimeout());
      result = kConnected;
    }
    if (result == kConnected) {
      if (parent != nullptr) UpdateRootWinTitle(parent);
      ob_log::Info("Connection has been successfully established.");
      GetTaskStatusSubscriber().Start(Utf8(host) + ":" + Utf8(taskPort));
      const std::wstring current = cmidGetCurrentPrincipal();
      m_proxyDomain = cmidGetProxyDomainName();
      ob_console::CCfgImpl::Instance().SetGreltHost(host);
      ob_console::CCfgImpl::Instance().SetGreltUser(current);
      m_serverHost = host;
      m_principal = current;
      CVcCredsStore::Instance().Load(host);
    }
  } catch (const std::exception& e) {
    const std::int32_t code = ob::GetExceptionCode(e);
    std::wstring message;
    if (code == 1722) {
      result = kServiceUnreachable;
      message = ob_res::LoadString(1268);
    } else {
      message = ::FromUtf8(ob::GetExceptionText(e));
      if (code == 1717) result = kServiceUnreachable;
    }
    const std::wstring wrapped = host.empty() ? ob_str::FormatW(ob_res::LoadString(1276), message)
                                              : ob_str::FormatW(ob_res::LoadString(149), host, message);
    CErrorReporter::Instance()->ShowErrorText(parent, wrapped, true, MB_ICONERROR);
    if (result != kConnected) {
      m_principal.clear();
      m_serverHost.clear();
    }
  } catch (...) {
    ob_log::Error("CConnection::Open - An unknown error occured.");
    m_principal.clear();
    m_serverHost.clear();
  }
  return result;
}

void CConnection::CheckServer() const {
  bool local = false;
  cmidIsLocalRarod(&local);
  std::wstring host, port, taskPort, principal;
  cmidGetRarod(local ? std::wstring() : m_instanceId, &host, &port, &taskPort, &principal);
}

void CConnection::UpdateRootWinTitle(HWND window) {
  m_titleWindow = window;
  try {
    std::wstring first, second;
    cmidGetReservationIPs(&first, &second);
    const int role = second.empty() ? 0 : static_cast<int>(cmidGetProxyRole());
    const std::wstring title =
        BuildRootTitle(ob_res::LoadString(1429), second, role, ob_res::LoadString(1330), ob_res::LoadString(1331));
    SetWindowTextW(window, title.c_str());
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("CConnection::UpdateRootWinTitle - %1%", ob::GetExceptionText(e));
  }
}

bool CConnection::RefreshRootWinTitle() {
  if (m_titleWindow == nullptr) return false;
  UpdateRootWinTitle(m_titleWindow);
  return true;
}

bool CConnection::HasSeveralDomains() const {
  try {
    std::vector<rarod::domain_t> domains;
    cmidEnumDomains(&domains);
    return domains.size() >= 2;
  } catch (const std::exception& e) {
    ob_log::Warning(ob::GetExceptionText(e));
    return false;
  }
}

}  // namespace admin
