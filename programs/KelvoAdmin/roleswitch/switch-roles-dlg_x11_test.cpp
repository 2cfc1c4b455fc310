// The role-switch dialog opened by the console's dialog host under Xvfb, its
// roles read through a scripted machine, driven by XTest only: OK, the switch
// with the animation running, closing refused with a warning, the success box;
// and from the backup, the question, the failover that fails and its error box.
// The boxes are the window layer's own; every window matches its golden and the
// X server shows what the layer drew.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "controls/skin-button.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/animate.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "roleswitch/switch-roles-dlg.h"
#include "roleswitch/testing/scripted-machine.h"
#include "roleswitch/testing/x11-steps.h"
#include "ui-console/dialog-host.h"

namespace {

using admin_test::Centre;
using roleswitch_test::CScriptedMachine;

class X11SwitchRoles : public admin_test::CX11BenchTest {
 protected:
  X11SwitchRoles() : CX11BenchTest(UI_TEST_FONTS_CONF) {}
  // Opens "SwitchRoles" from a dialog host whose opener reads the scripted roles.
  INT_PTR Open(CScriptedMachine& machine, admin_roles::SSwitchActions actions) {
    ob_console::CDialogHost host;
    host.RegisterDialog(L"SwitchRoles", [&](HWND parent) -> INT_PTR {
      admin_roles::CSwitchRolesDlg dialog(
          std::make_unique<CSwtchReserveRoles>(machine, "10.0.0.1", "10.0.0.2", "10.0.0.100"), std::move(actions));
      m_dialog = &dialog;
      const INT_PTR result = dialog.DoModal(parent);
      m_dialog = nullptr;
      return result;
    });
    m_steps.Start();
    const auto result = host.OpenDialog(L"SwitchRoles", nullptr);
    EXPECT_TRUE(m_steps.Done());
    return result.value_or(-1);
  }
  // The dialog is up, active and on the screen.
  bool DialogShown() {
    HWND active = GetActiveWindow();
    return m_dialog && active && active == m_dialog->m_hWnd && IsWindowVisible(active) &&
           platform::ui::testing::ServerShowsSurface(*m_x, active);
  }
  // A box over the dialog is up and on the screen.
  bool BoxShown() {
    HWND active = GetActiveWindow();
    return m_dialog && active && active != m_dialog->m_hWnd && IsWindowVisible(active) &&
           platform::ui::testing::ServerShowsSurface(*m_x, active);
  }
  void Shot(const char* golden) {
    HWND active = GetActiveWindow();
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(active, golden));
  }
  void ClickButton(int id) {
    const POINT p = Centre(GetDlgItem(m_dialog->m_hWnd, id));
    m_x->Click(p.x, p.y);
  }

  admin_test::CX11Steps m_steps;
  admin_roles::CSwitchRolesDlg* m_dialog = nullptr;
};

TEST_F(X11SwitchRoles, ASwitchRunsAnimatedRefusesClosingAndEndsWithItsBox) {
  CScriptedMachine machine(true, true, false);
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> entered{false};
  std::atomic<int> planned{0};
  m_steps.Add("the dialog", [&] { return DialogShown(); }, [&] {
    Shot("roles-master.png");
    ClickButton(IDOK);
  });
  m_steps.Add("the switch running", [&] {
    return entered.load() && Animate_IsPlaying(GetDlgItem(m_dialog->m_hWnd, admin_roles::kAnimationId)) &&
           !IsWindowEnabled(GetDlgItem(m_dialog->m_hWnd, IDCANCEL)) && DialogShown();
  }, [&] {
    // Cancel is disabled meanwhile (so Escape goes nowhere); Alt+F4 asks to close.
    m_x->Key(admin_test::kKeyAlt, true);
    m_x->Tap(admin_test::kKeyF4);
    m_x->Key(admin_test::kKeyAlt, false);
  });
  m_steps.Add("the refusal", [&] { return BoxShown(); }, [&] {
    Shot("x11-roles-cancel-refused.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("the refusal closed", [&] { return DialogShown(); }, [&] {
    std::lock_guard l(lock);
    open = true;
    cv.notify_all();
  });
  m_steps.Add("the success", [&] { return BoxShown(); }, [&] {
    Shot("x11-roles-success.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  const INT_PTR result = Open(machine, {[&] {
                                         ++planned;
                                         entered = true;
                                         std::unique_lock l(lock);
                                         cv.wait(l, [&] { return open; });
                                       },
                                       [] { throw std::runtime_error("not this way"); }});
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(planned.load(), 1);
}

TEST_F(X11SwitchRoles, AFailoverFromTheBackupAsksFailsAndShowsTheError) {
  CScriptedMachine machine(false, false, false);
  std::atomic<int> failovers{0};
  m_steps.Add("the dialog", [&] { return DialogShown(); }, [&] {
    Shot("roles-backup.png");
    ClickButton(IDOK);
  });
  m_steps.Add("the question", [&] { return BoxShown(); }, [&] {
    Shot("x11-roles-question.png");
    m_x->Tap(admin_test::kKeyEnter);  // Yes, the default button
  });
  m_steps.Add("the failure", [&] { return failovers.load() == 1 && BoxShown(); }, [&] {
    Shot("x11-roles-failure.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  const INT_PTR result = Open(machine, {[] {},
                                        [&] {
                                          ++failovers;
                                          throw std::runtime_error("The other server did not answer.");
                                        }});
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
