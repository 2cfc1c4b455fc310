// The console program's pieces outside the shell's logic: the real dialogs of
// the session, the window loop that also runs the widget manager's tasks, and
// the program's entry (used by main.cpp and the start-up benchmark).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/atl/atlapp.h"
#include "session.h"

namespace admin {

// The login dialog (435) and, while no role-switch dialog is linked in, no
// role switch.
class CSessionDialogs final : public ISessionUi {
 public:
  bool RoleSwitchNeeded() override;
  INT_PTR RunRoleSwitch(HWND parent) override;
  std::optional<SLoginAnswer> Login(HWND parent, const std::wstring& caption, const std::wstring& host,
                                    const std::wstring& user) override;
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
