/*
 * Opens the console's session with the daemon and keeps what later callers read from it: host,
 * principal, proxy domain and title window. Open admits one attempt at a time and hands it to
 * OpenOnce, which sends its blocking questions through Await. The workers never touch the members:
 * they fill shared structs, and the calling thread copies from those once the answer is in. A quit
 * during a step travels as CAbandoned to the public method that began the attempt, which ends it
 * quietly.
 */
#include "session.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/base/system.h"
#include "platform/com/objbase.h"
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
  // The type decides before the code does: a std::runtime_error whose text is "10054" is no lost
  // connection, a CObError with code 10054 is.
  if (ob::AsObError(error) == nullptr) return false;
  const std::int32_t code = ob::GetExceptionCode(error);
  // Aborted or reset, or the Kerberos library's own loss; and here also a
  // connection the daemon closed, which the transport reads as the end of its
  // stream (ERROR_HANDLE_EOF), after which the library is no longer connected
  // (WSAENOTCONN): the same loss, so the console offers to reconnect.
  return code == 10053 || code == 10054 || code == 0x029C2508 || code == 38 || code == 10057;
}

// The second address only says whether a partner exists and never enters the text. Role 2 picks
// the reserve format and any other value the master format: "Kelvo" with role 1 and "%1% (master)"
// gives "Kelvo (master)".
std::wstring BuildRootTitle(const std::wstring& base, const std::wstring& secondAddress, int proxyRole,
                            const std::wstring& reserveFormat, const std::wstring& masterFormat) {
  if (secondAddress.empty()) return base;
  const std::wstring& format = proxyRole == 2 ? reserveFormat : masterFormat;
  return ob_str::FormatW(format, base);
}

CConnection& CConnection::Instance() { return ob::TSingleton<CConnection, ob::AfterExit::kThrow>::Instance(); }

namespace {

std::string Utf8(const std::wstring& text) { return ::ToUtf8(text); }

// Thrown by Await when a quit came before its step answered: the attempt ends
// as cancelled and applies nothing.
struct CAbandoned {};

// The title of the main window: UI 1429, with the reservation pair's role
// around it (the daemon is asked).
std::wstring ReadRootTitle() {
  std::wstring first, second;
  cmidGetReservationIPs(&first, &second);
  // Without a partner the daemon is not asked for the role; the 0 is not looked at, since
  // BuildRootTitle returns the base first.
  const int role = second.empty() ? 0 : static_cast<int>(cmidGetProxyRole());
  return BuildRootTitle(ob_res::LoadString(1429), second, role, ob_res::LoadString(1330), ob_res::LoadString(1331));
}

// What the daemon tells right after the connect, read on the worker that
// connected, in the order the session applies it: the title (when a window
// takes it), the principal and the proxy domain.
struct SConnected {
  // Set before the worker starts, which only reads it; the fields below go the other way.
  bool withTitle = false;
  std::optional<std::wstring> title;  // none: not asked, or not read (logged)
  std::wstring principal;
  std::wstring proxyDomain;
  std::exception_ptr afterError;  // the principal or the domain not read
};

// Runs after the connect has succeeded, so a failed read must not pass for a failed connect: a
// title that cannot be read is logged and left empty, the rest is kept in `afterError` for the
// session to rethrow later.
void ReadAfterConnect(SConnected& connected) {
  if (connected.withTitle) {
    try {
      connected.title = ReadRootTitle();
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("CConnection::UpdateRootWinTitle - %1%", ob::GetExceptionText(e));
    }
  }
  // One try for both reads: when the principal fails, the domain is not asked.
  try {
    connected.principal = cmidGetCurrentPrincipal();
    connected.proxyDomain = cmidGetProxyDomainName();
  } catch (...) {
    connected.afterError = std::current_exception();
  }
}

// The daemon's place as the local authentication service tells it.
struct SServer {
  // The steps write here through a shared pointer, so a worker let go after a quit still writes to
  // live memory.
  bool local = false;
  bool authenticated = false;
  std::wstring host, port, taskPort, principal;
};

}  // namespace

// Starts a detached thread for the step and keeps the caller in a message loop until `done` is
// set. A step must own what it touches, by copy or shared pointer, because after a quit it may
// still run when the caller's frame is gone.
void CConnection::Await(std::function<void()> step) {
  struct SOut {
    std::mutex lock;
    bool done = false;
    std::exception_ptr error;
  };
  auto out = std::make_shared<SOut>();
  MSG msg{};
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue the worker posts to exists
  // Taken here, since inside the worker the same call would name the worker.
  const DWORD waiting = ::GetCurrentThreadId();
  std::thread([out, step = std::move(step), waiting]() mutable {
    // COM is set up per thread; only a successful CoInitializeEx is matched by CoUninitialize
    // below.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::exception_ptr error;
    try {
      auto run = std::move(step);  // gone with this scope, before the answer is told
      run();
    } catch (...) {
      error = std::current_exception();
    }
    if (com) CoUninitialize();
    {
      // Both are written before the wake-up is posted, so a caller that sees `done` also finds the
      // error.
      std::lock_guard<std::mutex> guard(out->lock);
      out->done = true;
      out->error = error;
    }
    ::PostThreadMessageW(waiting, WM_NULL, 0, 0);
  }).detach();
  const auto answered = [&out] {
    std::lock_guard<std::mutex> guard(out->lock);
    return out->done;
  };
  HCURSOR saved = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  // SetCursor with null would take the cursor off the screen, hence the arrow when none was set
  // before.
  const auto restore = [saved] { ::SetCursor(saved ? saved : ::LoadCursorW(nullptr, IDC_ARROW)); };
  // The flag is read before each wait, so an answer that came early does not block. One that comes
  // between the check and GetMessageW is announced by its posted WM_NULL, and if a nested loop
  // swallows that post, the check after the dispatch still sees the flag.
  while (!answered()) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The frame closed meanwhile: the worker is let go (it holds only its
      // own copies) and the loop outside ends too.
      restore();
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      throw CAbandoned{};
    }
    // A WM_NULL without a window is a worker's wake-up, perhaps left over from an earlier step;
    // like a failed GetMessageW it only leads to another look at the flag.
    if (got < 0 || (msg.hwnd == nullptr && msg.message == WM_NULL)) continue;
    if (m_pump && waiting == m_pumpThread) {
      m_pump(msg);
    } else {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  restore();
  std::lock_guard<std::mutex> guard(out->lock);
  // The step's failure lands in the caller's own try, as if the step had been called directly.
  if (out->error) std::rethrow_exception(out->error);
}

// Neither member is guarded, so this belongs before another thread can be inside Await.
void CConnection::SetWaitPump(std::function<void(MSG&)> pump) {
  m_pump = std::move(pump);
  m_pumpThread = ::GetCurrentThreadId();
}

int CConnection::Open(HWND parent) {
  // The exchange sets the flag and returns its old value in one step, so of two callers at once
  // just one sees false and goes on.
  if (m_opening.exchange(true)) {
    // Another attempt is out (its login may be on the screen): it asks once.
    ob_log::Info("A connection to the server is being opened already.");
    return kCancelled;
  }
  // Clears the flag on every way out, exceptions included. It is built only after the exchange let
  // this call in, so a caller turned away does not clear the flag of the attempt still out.
  struct SOpening {
    std::atomic<bool>& flag;
    ~SOpening() { flag = false; }
  } opening{m_opening};
  int result = kCancelled;
  try {
    result = OpenOnce(parent);
  } catch (const CAbandoned&) {
    ob_log::Info("Connection has been cancelled by user.");
    return kCancelled;
  }
  // After any failure pages see "not connected".
  if (result != kConnected) {
    m_principal.clear();
    m_serverHost.clear();
  }
  return result;
}

// `result` holds what a throw at that point would mean: kAskAgain at first, kInstanceFailed once
// the instance's session is known to be authenticated, kConnected after the connect. The handler
// at the end overrides it only for 1722 and 1717.
int CConnection::OpenOnce(HWND parent) {
  int result = kAskAgain;
  m_local = false;
  std::wstring host, port, taskPort, principal;
  // Shared with the connect, which may still be running after this call has returned.
  auto connected = std::make_shared<SConnected>();
  connected->withTitle = parent != nullptr;
  try {
    auto server = std::make_shared<SServer>();
    Await([server] { cmidIsLocalRarod(&server->local); });
    m_local = server->local;
    if (m_local) {
      Await([server] { cmidGetRarod(L"", &server->host, &server->port, &server->taskPort, &server->principal); });
      host = server->host;
      port = server->port;
      taskPort = server->taskPort;
      principal = server->principal;
      ob_log::InfoFormat("Connecting to RAROD service. Host: '%1%', port: '%2%'", Utf8(host), Utf8(port));
      // The role switch has a handler of its own: its failure shows a box and ends the attempt as
      // cancelled, whatever the code. CAbandoned is no std::exception, so a quit passes through
      // it.
      try {
        bool switchNeeded = false;
        if (m_ui != nullptr) {
          auto needed = std::make_shared<bool>(false);
          Await([ui = m_ui, needed] { *needed = ui->RoleSwitchNeeded(); });
          switchNeeded = *needed;
        }
        // `switchNeeded` can be true only when there is a UI, so m_ui is not null here. The dialog
        // runs on the calling thread, only the question before it on a worker.
        if (switchNeeded && m_ui->RunRoleSwitch(parent) != IDOK) {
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
      // A reconnect offers the user of the session just lost. After an attempt that did not
      // connect, Open has cleared m_principal and the stored user is offered.
      const std::wstring offered = !m_principal.empty() ? m_principal : ob_console::CCfgImpl::Instance().GetGreltUser();
      const unsigned timeout = ob_console::CCfgImpl::Instance().GetCmidTimeout();
      // Runs on the dialog's worker with copies only.
      const LoginConnect connect = [host, port, principal, timeout, connected](const SLoginAnswer& typed) mutable {
        if (typed.useLogonSession) {
          cmidConnectToRarod(host, port, principal, timeout);
        } else {
          cmidConnectToRarod(host, port, principal, ob_user::NormalizeUserName(typed.user), typed.password, timeout);
        }
        // Read while still on the dialog's worker, so these daemon calls do not hold up the
        // calling thread after Login returns.
        ReadAfterConnect(*connected);
      };
      // No answer means cancelled, also when there is no UI. An answer with connectError goes to
      // the common handler with kAskAgain still in `result`.
      std::optional<SLoginAnswer> answer;
      if (m_ui != nullptr) answer = m_ui->Login(parent, ob_res::LoadString(1320), host, offered, connect);
      if (answer) {
        if (answer->connectError) std::rethrow_exception(answer->connectError);
        result = kConnected;
      } else {
        ob_log::Info("Connection has been cancelled by user.");
        result = kCancelled;
      }
    } else {
      const std::string instance = Utf8(m_instanceId);
      Await([server, instance] { server->authenticated = cmidIsUserSessionAuthenticated(instance.c_str()); });
      // Returned, not thrown, so no error box appears.
      if (!server->authenticated) return kNotAuthenticated;
      result = kInstanceFailed;
      Await([server, id = m_instanceId] {
        cmidGetRarod(id, &server->host, &server->port, &server->taskPort, &server->principal);
      });
      host = server->host;
      port = server->port;
      taskPort = server->taskPort;
      Await([host, port, timeout = ob_console::CCfgImpl::Instance().GetCmidTimeout(), connected]() mutable {
        cmidConnectToRarod(host, port, timeout);
        ReadAfterConnect(*connected);
      });
      result = kConnected;
    }
    if (result == kConnected) {
      if (parent != nullptr) {
        // Remembered even when the title was not read, so RefreshRootWinTitle can try again.
        m_titleWindow = parent;
        if (connected->title) SetWindowTextW(parent, connected->title->c_str());
      }
      ob_log::Info("Connection has been successfully established.");
      // The subscriber gets the task port, not the port just connected to: host "srv" and task
      // port "9000" give "srv:9000".
      GetTaskStatusSubscriber().Start(Utf8(host) + ":" + Utf8(taskPort));
      // Thrown only now, with the title set and the subscriber started. The box appears but the
      // result stays kConnected, unless the code is 1722 or 1717; the assignments below are
      // skipped.
      if (connected->afterError) std::rethrow_exception(connected->afterError);
      m_proxyDomain = connected->proxyDomain;
      ob_console::CCfgImpl::Instance().SetGreltHost(host);
      ob_console::CCfgImpl::Instance().SetGreltUser(connected->principal);
      m_serverHost = host;
      m_principal = connected->principal;
      CVcCredsStore::Instance().Load(host);
    }
  } catch (const CAbandoned&) {
    // Without this clause the catch-all at the end would take a quit for an unknown error.
    throw;
  } catch (const std::exception& e) {
    const std::int32_t code = ob::GetExceptionCode(e);
    std::wstring message;
    // 1722 and 1717 give the same result, but only 1722 replaces the exception's text with one
    // from the resources.
    if (code == 1722) {
      result = kServiceUnreachable;
      message = ob_res::LoadString(1268);
    } else {
      message = ::FromUtf8(ob::GetExceptionText(e));
      if (code == 1717) result = kServiceUnreachable;
    }
    // The host is still empty when the failure came before its address was read.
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

// The answers are dropped; what counts is whether the calls throw. They run without Await and
// block the calling thread.
void CConnection::CheckServer() const {
  bool local = false;
  cmidIsLocalRarod(&local);
  std::wstring host, port, taskPort, principal;
  cmidGetRarod(local ? std::wstring() : m_instanceId, &host, &port, &taskPort, &principal);
}

// The window goes on taking messages during the read, so its handlers may run before this returns.
// A failed read leaves the present title.
void CConnection::UpdateRootWinTitle(HWND window) {
  m_titleWindow = window;
  try {
    auto title = std::make_shared<std::wstring>();
    Await([title] { *title = ReadRootTitle(); });
    SetWindowTextW(window, title->c_str());
  } catch (const CAbandoned&) {
    // closing: the title stays
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("CConnection::UpdateRootWinTitle - %1%", ob::GetExceptionText(e));
  }
}

std::wstring CConnection::ReadRootWinTitle() { return ReadRootTitle(); }

void CConnection::ApplyRootWinTitle(HWND window, const std::optional<std::wstring>& title) {
  m_titleWindow = window;
  if (title) SetWindowTextW(window, title->c_str());
}

// False means that no window is known yet; a failed read is only logged and still gives true.
bool CConnection::RefreshRootWinTitle() {
  if (m_titleWindow == nullptr) return false;
  UpdateRootWinTitle(m_titleWindow);
  return true;
}

// A failure or a quit counts as "not several", so false does not prove that there is just one
// domain.
bool CConnection::HasSeveralDomains() {
  try {
    auto domains = std::make_shared<std::vector<rarod::domain_t>>();
    Await([domains] { cmidEnumDomains(domains.get()); });
    return domains->size() >= 2;
  } catch (const CAbandoned&) {
    return false;
  } catch (const std::exception& e) {
    ob_log::Warning(ob::GetExceptionText(e));
    return false;
  }
}

}  // namespace admin
