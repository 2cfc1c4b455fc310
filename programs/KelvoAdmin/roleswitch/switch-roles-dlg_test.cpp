// The role-switch dialog on the window layer, its roles read through a scripted
// machine: the texts and buttons of each role state, the question before a
// failover from the backup, the switch with the animation running and Cancel
// refused meanwhile, and the boxes and results of success and failure. Every box
// and every window change happens on the window thread, whatever the worker does.
#include "roleswitch/switch-roles-dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "controls/skin-button.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/animate.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/testing/pump.h"
#include "roleswitch/testing/scripted-machine.h"

namespace {

using platform::ui::testing::PumpUntil;
using roleswitch_test::CScriptedMachine;

// A switch the test holds until it releases it.
struct CGate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the window thread polls it without taking the lock. It is set before the wait
  // starts, so true means the switch action has begun and is held, or about to be held, by the
  // gate.
  std::atomic<bool> entered{false};
  void Wait() {
    entered = true;
    std::unique_lock l(lock);
    // The predicate makes the order harmless: if Open() came first the wait returns at once, and a
    // spurious wake-up goes back to sleep.
    cv.wait(l, [&] { return open; });
  }
  void Open() {
    std::lock_guard l(lock);
    open = true;
    cv.notify_all();
  }
};

// One recorded message box. The thread is noted when the box is raised, because afterwards nothing
// could tell which thread asked for it.
struct SBox {
  std::wstring text, caption;
  UINT type;
  bool onWindowThread;
};

std::wstring Text(HWND window) {
  // Zeroed, so a null window or one without text gives an empty string; a text longer than 511
  // characters is cut.
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}
std::wstring Item(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }
std::wstring Ui(unsigned id) { return ob_ctl::LoadUiString(id); }
std::wstring Formatted(unsigned id, const std::wstring& value) {
  std::wstring text = Ui(id);
  const auto at = text.find(L"%s");
  return at == std::wstring::npos ? text : text.replace(at, 2, value);
}
void Press(HWND dialog, int id) {
  // Sent rather than posted, so the dialog's handler has run, including any box it raises
  // directly, when this returns. The message goes to the dialog itself and so does not depend on
  // the button being enabled.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class SwitchRolesDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ob_ctl::SkinResourceModule() = nullptr;
    // SetUp runs on the same thread that later calls DoModal in Run, so this id stands for the
    // window thread, and a box raised from a worker is recorded with false.
    m_windowThread = std::this_thread::get_id();
    // Stands in for the real box, so nothing blocks waiting for a user. The answer is read at each
    // call, which lets a test change it after SetUp.
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes.push_back({text, caption, type, std::this_thread::get_id() == m_windowThread});
      return answer;
    });
  }
  void TearDown() override {
    // The handler captures this fixture and must be gone before the fixture is destroyed.
    ob_ctl::SetConsoleMessageBox(nullptr);
  }
  // Runs the dialog modally; `drive` runs inside its loop, on the window thread.
  INT_PTR Run(admin_roles::CSwitchRolesDlg& dialog, std::function<void(HWND)> drive) {
    // The drive is queued before the modal loop exists and runs once that loop handles messages.
    // DoModal blocks until the dialog ends, so the drive has to close it or set off something that
    // does.
    platform::ui::testing::CLoopDriver driver;
    driver.Post(std::move(drive));
    return dialog.DoModal(nullptr);
  }
  static std::unique_ptr<CSwtchReserveRoles> Roles(CScriptedMachine& machine) {
    return std::make_unique<CSwtchReserveRoles>(machine, "10.0.0.1", "10.0.0.2", "10.0.0.100");
  }

  std::vector<SBox> boxes;
  int answer = IDYES;
  std::thread::id m_windowThread;
};

TEST_F(SwitchRolesDlgTest, EachRoleStateShowsItsTextsAndButtons) {
  struct Case {
    const char* what;
    bool byOptions, byScheme;
    int state;
    unsigned role;
    std::wstring status;
    bool okEnabled;
    std::wstring okText;
    const char* golden;
  };
  // The two flags give the state: both true is 0, both false is 2, and either one alone is 1. The
  // two rows of state 1 still differ: with the options alone OK is disabled, with the database
  // alone it is enabled under another text.
  const Case cases[] = {
      {"master by both", true, true, 0, 1319, Ui(1335), true, L"Switch", "roles-master.png"},
      {"master by options only", true, false, 1, 1332, Formatted(10135, L"10.0.0.2"), false, L"Switch",
       "roles-differ-by-options.png"},
      {"master by the database only", false, true, 1, 1332, Ui(1336), true, Ui(1338), "roles-differ-failover.png"},
      {"backup by both", false, false, 2, 1318, Formatted(1333, L"10.0.0.1"), true, L"Switch", "roles-backup.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CScriptedMachine machine(c.byOptions, c.byScheme);
    admin_roles::CSwitchRolesDlg dialog(Roles(machine), {[] {}, [] {}});
    // Checked before the dialog opens, since the texts expected below make sense for this state
    // alone; a mismatch ends the whole test, not just this case.
    ASSERT_EQ(dialog.Roles().GetRoleState(), c.state);
    const INT_PTR result = Run(dialog, [&](HWND hwnd) {
      EXPECT_EQ(Text(hwnd), std::wstring(L"Server roles '") + (c.byOptions ? L"10.0.0.1" : L"10.0.0.2") + L"'");
      EXPECT_EQ(Item(hwnd, admin_roles::kRoleLabelId), L"Role of this server: " + Ui(c.role));
      EXPECT_EQ(Item(hwnd, admin_roles::kStatusId), c.status);
      EXPECT_EQ(Item(hwnd, admin_roles::kMasterAddressId), L"10.0.0.1");
      EXPECT_EQ(Item(hwnd, admin_roles::kSlaveAddressId), L"10.0.0.2");
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(hwnd, IDOK)) != FALSE, c.okEnabled);
      EXPECT_EQ(Item(hwnd, IDOK), c.okText);
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, IDCANCEL)));
      EXPECT_FALSE(Animate_IsPlaying(GetDlgItem(hwnd, admin_roles::kAnimationId)));
      // Paints the dialog and its children at once, so the golden comparison does not meet a paint
      // still pending.
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, c.golden));
      Press(hwnd, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The list is not cleared between cases, so a box from an earlier case would show here too.
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(SwitchRolesDlgTest, NoToTheBackupsQuestionKeepsTheDialogIdle) {
  CScriptedMachine machine(false, false);
  int switches = 0;
  // Both actions raise the same counter, so a switch started by either path is caught.
  admin_roles::CSwitchRolesDlg dialog(Roles(machine), {[&] { ++switches; }, [&] { ++switches; }});
  answer = IDNO;
  bool stillIdle = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Press(hwnd, IDOK);
    // The condition is never true, so this pumps for the full 50 ms and gives a switch started in
    // spite of the No time to show itself.
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    stillIdle = IsWindowEnabled(GetDlgItem(hwnd, IDOK)) && IsWindowEnabled(GetDlgItem(hwnd, IDCANCEL)) &&
                !dialog.Busy() && !Animate_IsPlaying(GetDlgItem(hwnd, admin_roles::kAnimationId)) &&
                IsWindow(hwnd);
    Press(hwnd, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(stillIdle);
  EXPECT_EQ(switches, 0);
  ASSERT_EQ(boxes.size(), 1u);
  // The question repeats the status text that the backup state shows in the dialog.
  EXPECT_EQ(boxes[0].text, Formatted(1333, L"10.0.0.1"));
  EXPECT_EQ(boxes[0].caption, L"Kelvo console");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(SwitchRolesDlgTest, ASwitchAnimatesRefusesCancelAndEndsWithOk) {
  CScriptedMachine machine(true, true);
  // Declared before the dialog and so destroyed after it, as the switch action uses the gate.
  CGate gate;
  std::atomic<int> planned{0}, failover{0};
  admin_roles::CSwitchRolesDlg dialog(Roles(machine), {[&] {
                                                         ++planned;
                                                         gate.Wait();
                                                       },
                                                       [&] { ++failover; }});
  // Filled in while the switch is held and checked after the modal loop has ended, when the
  // window's state can no longer be read.
  struct Seen {
    bool playing = false, okDisabled = false, cancelDisabled = false, busy = false, openAfterCancel = false;
    bool waitCursor = false;
    std::size_t boxesWhileRunning = 0;
  } seen;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Press(hwnd, IDOK);
    // Both conditions are needed: the action has been entered and the animation plays, so the
    // readings below belong to a switch in progress.
    ASSERT_TRUE(PumpUntil([&] {
      return gate.entered.load() && Animate_IsPlaying(GetDlgItem(hwnd, admin_roles::kAnimationId));
    }));
    seen.playing = true;
    seen.okDisabled = !IsWindowEnabled(GetDlgItem(hwnd, IDOK));
    seen.cancelDisabled = !IsWindowEnabled(GetDlgItem(hwnd, IDCANCEL));
    seen.busy = dialog.Busy();
    // No real mouse moves here, so the message that makes a window choose its cursor is sent by
    // hand. Comparing handles works because the system cursors are shared.
    SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    seen.waitCursor = GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Escape reaches the dialog as Cancel: refused with a warning while it runs.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    // One warning is due for each of the two attempts to close. The wait accepts more than two,
    // and the exact count is checked at the end.
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() >= 2; }));
    seen.boxesWhileRunning = boxes.size();
    seen.openAfterCancel = IsWindowVisible(hwnd) != FALSE;
    // Released last, after all the readings. The drive sends nothing to close the dialog: the
    // finished switch ends it with IDOK.
    gate.Open();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(seen.playing);
  EXPECT_TRUE(seen.okDisabled);
  EXPECT_TRUE(seen.cancelDisabled);
  EXPECT_TRUE(seen.busy);
  EXPECT_TRUE(seen.waitCursor);
  EXPECT_TRUE(seen.openAfterCancel);
  EXPECT_EQ(seen.boxesWhileRunning, 2u);
  EXPECT_EQ(planned.load(), 1);
  EXPECT_EQ(failover.load(), 0);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, Ui(1339));
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(boxes[1].text, Ui(1339));
  EXPECT_EQ(boxes[2].text, Formatted(1337, L"10.0.0.2"));
  EXPECT_EQ(boxes[2].type, static_cast<UINT>(MB_OK));
  // The third box follows the worker's end, so this also proves that the result was handed back to
  // the window thread before it was shown.
  for (const auto& box : boxes) EXPECT_TRUE(box.onWindowThread);
  EXPECT_FALSE(dialog.Busy());
}

TEST_F(SwitchRolesDlgTest, AFailedFailoverShowsTheErrorAndEndsWithCancel) {
  CScriptedMachine machine(false, false);
  std::atomic<int> planned{0}, failover{0};
  admin_roles::CSwitchRolesDlg dialog(Roles(machine), {[&] { ++planned; },
                                                       [&] {
                                                         ++failover;
                                                         // Its text has to reach the user unchanged: the
                                                         // second box is expected to hold exactly these
                                                         // words.
                                                         throw std::runtime_error("pivot refused the switch");
                                                       }});
  std::wstring statusAtError;
  // Each starts as the opposite of what is expected, so the checks fail if the drive never gets as
  // far as reading them.
  bool cancelEnabledAtEnd = false, playingAtEnd = true;
  // Replaces the fixture's handler to read the status text while the error box is up, as the
  // dialog is gone once Run returns. It answers Yes to the question, which lets the failover
  // start.
  ob_ctl::SetConsoleMessageBox([&](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes.push_back({text, caption, type, std::this_thread::get_id() == m_windowThread});
    if (type == MB_ICONERROR) statusAtError = Item(owner, admin_roles::kStatusId);
    return IDYES;
  });
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Press(hwnd, IDOK);
    // Two boxes are due, the question and the error; waiting for Busy() to clear as well means the
    // controls are read after the switch is over.
    PumpUntil([&] { return !dialog.Busy() && boxes.size() >= 2; });
    cancelEnabledAtEnd = IsWindowEnabled(GetDlgItem(hwnd, IDCANCEL)) != FALSE;
    playingAtEnd = Animate_IsPlaying(GetDlgItem(hwnd, admin_roles::kAnimationId)) != FALSE;
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(planned.load(), 0);
  EXPECT_EQ(failover.load(), 1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(boxes[1].text, L"pivot refused the switch");
  EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(statusAtError, Ui(503));
  for (const auto& box : boxes) EXPECT_TRUE(box.onWindowThread);
  EXPECT_TRUE(cancelEnabledAtEnd);
  EXPECT_FALSE(playingAtEnd);
}

// Start-up without a local database: no reservation, no dialog, nothing asked.
TEST_F(SwitchRolesDlgTest, WithoutALocalDatabaseStartUpShowsNothing) {
  ob_test::CMachineRoot root{{.prefix = "roles-nodb"}};
  EXPECT_FALSE(admin_roles::NeedsRoleSwitch());
  // Zero is neither IDOK nor IDCANCEL, so it tells "no dialog was shown" apart from a dialog the
  // user closed.
  EXPECT_EQ(admin_roles::ShowSwitchRolesIfNeeded(nullptr), 0);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
