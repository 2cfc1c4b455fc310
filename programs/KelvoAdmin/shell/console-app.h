// The console program's pieces outside the shell's logic: the real dialogs of
// the session, the window loop that also runs the widget manager's tasks, and
// the program's entry (used by main.cpp and the start-up benchmark).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/atl/atlapp.h"
#include "session.h"

namespace admin {

// The own password change that the login dialog's command offers (an area of
// the program sets it); while none is set the command is hidden.
using LoginPasswordChanger = std::function<void(HWND parent, const std::wstring& host, const std::wstring& user)>;
void SetLoginPasswordChanger(LoginPasswordChanger changer);

// The login dialog (435) and, while no role-switch dialog is linked in, no
// role switch.
class CSessionDialogs final : public ISessionUi {
 public:
  bool RoleSwitchNeeded() override;
  INT_PTR RunRoleSwitch(HWND parent) override;
  std::optional<SLoginAnswer> Login(HWND parent, const std::wstring& caption, const std::wstring& host,
                                    const std::wstring& user, const LoginConnect& connect) override;
};

// The window thread's loop: the frame's filters first, then the widget
// manager's routing and dispatch, then its queued tasks (every message, so the
// waiter's frames and the workers' tasks never wait for a modal loop).
class CConsoleMessageLoop final : public CMessageLoop {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;
};

// The whole program: the resource modules, the widget framework, Run.
int ConsoleMain(const std::vector<std::wstring>& args);

}  // namespace admin
