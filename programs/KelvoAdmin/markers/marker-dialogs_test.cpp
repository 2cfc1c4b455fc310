// The marker dialogs' daemon calls against the stand-in through the real client
// library, each held by the stand-in: a dialog whose first read is held shows
// at once, empty, with OK off and the wait cursor, and fills with the answer;
// a command whose call is held returns at once, the dialog stays open under
// the wait cursor, a Cancel given meanwhile waits for the answer, and the
// dialog ends or shows its box with it. The calls go in the order they did
// when they waited on the window thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/testing/pump.h"
#include "programs/KelvoAdmin/markers/cell-grid.h"
#include "programs/KelvoAdmin/markers/conflicts-dlg.h"
#include "programs/KelvoAdmin/markers/marker-dialogs.h"
#include "programs/KelvoAdmin/markers/matrix-dlg.h"
#include "programs/KelvoAdmin/markers/policies-editor-dlg.h"
#include "programs/KelvoAdmin/markers/policy-wizard.h"
#include "programs/KelvoAdmin/markers/set-chooser-dlg.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod_standin::Call;
using rarod_standin::CallId;
using rarod_standin::CLoggedCall;

constexpr UINT kDrive = WM_APP + 82;
std::function<void(HWND)> g_drive;
HHOOK g_hook = nullptr;

LRESULT CALLBACK DriveHook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == kDrive && g_drive) {
    auto drive = std::move(g_drive);
    g_drive = nullptr;
    drive(GetActiveWindow());
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

// Runs `open` (a modal dialog) with `drive` called once from inside its loop.
INT_PTR RunModal(const std::function<INT_PTR()>& open, std::function<void(HWND)> drive) {
  g_drive = std::move(drive);
  g_hook = SetWindowsHookExW(WH_GETMESSAGE, &DriveHook, nullptr, GetCurrentThreadId());
  PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
  const INT_PTR result = open();
  UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  g_drive = nullptr;
  return result;
}

void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool WaitCursor(HWND hwnd) {
  return SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT) == TRUE;
}
int Rows(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, LVM_GETITEMCOUNT, 0, 0)); }
std::wstring ItemText(HWND dialog, int id) {
  wchar_t buffer[256] = {};
  GetDlgItemTextW(dialog, id, buffer, 256);
  return buffer;
}
void SetCheck(HWND dialog, int list, int row, bool checked) {
  LVITEMW state{};
  state.stateMask = LVIS_STATEIMAGEMASK;
  state.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  SendDlgItemMessageW(dialog, list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// One dialog and what it does with its calls held.
struct SDialogCase {
  const char* name;
  std::function<void(markers_test::CMarkersStandin&)> prepare;
  // Makes the dialog and runs it modally; `busy` is its CallsOut.
  std::function<INT_PTR(const std::function<void(HWND)>& drive, std::function<bool()>& busy)> run;
  std::optional<CallId> firstRead;     // held as the dialog opens
  std::function<void(HWND)> whileRead;  // the dialog while its read is held
  std::function<void(HWND)> filled;     // after the read's answer; makes the command send
  int command;                          // 0: none
  CallId commandCall;                   // held after the command
  bool ends;                            // the command's answer ends the dialog with IDOK
  std::function<void(HWND)> answered;   // after the answer of a command that does not end it
  INT_PTR result;
  std::function<std::vector<CLoggedCall>()> log;
  std::optional<CallId> slow = std::nullopt;  // a later call of the first read, answered late
};

class MarkerDialogsHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    standin = &markers_test::Standin();
    standin->Reset();
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring&, UINT type) {
      boxes.push_back(text);
      return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
    });
  }
  void TearDown() override { ob_ctl::SetConsoleMessageBox(nullptr); }

  // Runs one case: the first read held as the dialog opens, then the command
  // held; every step checked from inside the dialog's own loop.
  void Check(const SDialogCase& c) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    std::optional<rarod_standin::CScenario> opening;
    if (c.firstRead) {
      opening.emplace(standin->model);
      opening->ChangeStep(static_cast<std::int32_t>(*c.firstRead), 1, [](rarod_standin::CStep& s) { s.hold = "open"; });
      if (c.slow) {
        opening->ChangeStep(static_cast<std::int32_t>(*c.slow), 1,
                            [](rarod_standin::CStep& s) { s.delay = rarod_standin::kHeldFor; });
      }
    }
    std::function<bool()> busy;
    bool driven = false;
    const auto start = std::chrono::steady_clock::now();
    const INT_PTR result = c.run(
        [&](HWND hwnd) {
          driven = true;
          // The dialog's loop runs while its read is held.
          EXPECT_LT(std::chrono::steady_clock::now() - start, rarod_standin::kReturnBound);
          if (opening) {
            EXPECT_TRUE(opening->WaitHeld("open"));
            Pump({.rounds = 5});
            EXPECT_TRUE(IsWindowVisible(hwnd));
            EXPECT_TRUE(busy());
            EXPECT_TRUE(WaitCursor(hwnd));
            if (c.whileRead) c.whileRead(hwnd);
            opening->Release("open");
          }
          // Until the answer is applied the window thread never waits on the daemon.
          auto last = std::chrono::steady_clock::now();
          std::chrono::steady_clock::duration longest{};
          EXPECT_TRUE(PumpUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
            return !busy();
          }));
          EXPECT_LT(longest, rarod_standin::kReturnBound);
          opening.reset();
          EXPECT_FALSE(WaitCursor(hwnd));
          if (c.filled) c.filled(hwnd);
          if (c.command != 0) {
            const auto run = rarod_standin::RunWhileHeld(
                standin->model, c.commandCall, [&] { Press(hwnd, c.command); },
                [&] {
                  Pump({.rounds = 5});
                  EXPECT_TRUE(IsWindowVisible(hwnd));
                  EXPECT_TRUE(busy());
                  EXPECT_TRUE(WaitCursor(hwnd));
                  if (c.ends) Press(hwnd, IDCANCEL);  // waits for the answer
                });
            EXPECT_TRUE(run.held);
            EXPECT_LT(run.took, rarod_standin::kReturnBound);
            if (c.ends) return;  // the answer ends the dialog in its loop
            EXPECT_TRUE(PumpUntil([&] { return !busy(); }));
            if (c.answered) c.answered(hwnd);
          }
          Press(hwnd, IDCANCEL);
        },
        busy);
    EXPECT_TRUE(driven);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(standin->LogSince(), c.log());
  }

  template <typename Dialog>
  static INT_PTR Modal(Dialog& dialog, const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
    busy = [&dialog] { return dialog.CallsOut(); };
    return RunModal([&] { return dialog.DoModal(nullptr); }, drive);
  }

  markers_test::CMarkersStandin* standin = nullptr;
  std::vector<std::wstring> boxes;
};

TEST_F(MarkerDialogsHeld, EachDialogOpensAndEachCommandReturnsWhileItsCallIsHeld) {
  rarod::email_settings_t email;
  email.enabled = true;
  email.smtp_server = L"smtp.example.org";
  email.smtp_port = L"25";
  email.recipient = L"a@example.org";
  email.sender = L"kelvo@example.org";
  email.subject = L"Audit";
  email.encryption = L"0";
  rarod::email_settings_t saved = email;
  saved.subject = L"Audit events";
  std::int32_t base = 0;
  std::vector<rarod::smarker_pair_t> matrix = {{1000, 1, true}, {2000, 1, false}};
  using CheckRequest = rarod::CallTraits<CallId::CheckSmarkersConsistency>::Request;
  const rarod::smarker_conflict_part_t ds{L"ds-1", 'S', 3000, 0, 0, L"Datastore 1"};
  const rarod::smarker_conflict_part_t vm{L"vm-1", 'V', 2000, 0, 0, L"Machine 1"};
  console::CSmarkersCache cache;

  const SDialogCase cases[] = {
      {"matrix",
       [&](markers_test::CMarkersStandin& s) {
         auto state = s.settings.State();
         state.levels.resize(2);
         s.settings.SetState(state);
         s.settings.AddCategory(L"Finance", L"", 0x0000FF);
         s.dialogs.SetMatrix(matrix);
       },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CSmarkersMatrixDlg dialog;
         return Modal(dialog, [&](HWND hwnd) {
           drive(hwnd);
         }, busy);
       },
       CallId::GetAllowedSmarkerCombinationsMatrix,
       [](HWND hwnd) {
         EXPECT_FALSE(Enabled(hwnd, IDOK));
         EXPECT_EQ(Rows(hwnd, markers::CSmarkersMatrixDlg::kGridId), 0);
       },
       [](HWND hwnd) {
         EXPECT_TRUE(Enabled(hwnd, IDOK));
         EXPECT_EQ(Rows(hwnd, markers::CSmarkersMatrixDlg::kGridId), 1);
       },
       IDOK, CallId::SetAllowedSmarkerCombinationsMatrix, true, {}, IDOK,
       [&] {
         return std::vector<CLoggedCall>{
             Call<CallId::GetAllowedSmarkerCombinationsMatrix>(1),
             Call<CallId::EnumSmarkerCategories>(1),
             Call<CallId::EnumSmarkerLevelsEx>(1),
             Call<CallId::SetAllowedSmarkerCombinationsMatrix>(1, {matrix}),
         };
       },
       CallId::EnumSmarkerLevelsEx},
      {"e-mail settings saved", [&](markers_test::CMarkersStandin& s) { s.dialogs.SetEmail(email); },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CEmailNotificationsDlg dialog;
         return Modal(dialog, drive, busy);
       },
       CallId::GetEmailNotificationsSettings,
       [](HWND hwnd) {
         for (const int id : {IDOK, 533, 518, 526}) EXPECT_FALSE(Enabled(hwnd, id)) << id;
         EXPECT_EQ(ItemText(hwnd, 518), L"");
       },
       [](HWND hwnd) {
         for (const int id : {533, 518, 526}) EXPECT_TRUE(Enabled(hwnd, id)) << id;
         EXPECT_EQ(ItemText(hwnd, 518), L"smtp.example.org");
         EXPECT_FALSE(Enabled(hwnd, IDOK));  // until something changes
         SetDlgItemTextW(hwnd, 527, L"Audit events");
         EXPECT_TRUE(Enabled(hwnd, IDOK));
       },
       IDOK, CallId::SetEmailNotificationsSettings, true, {}, IDOK,
       [&] {
         return std::vector<CLoggedCall>{Call<CallId::GetEmailNotificationsSettings>(1),
                                         Call<CallId::SetEmailNotificationsSettings>(1, {saved})};
       }},
      {"e-mail test", [&](markers_test::CMarkersStandin& s) { s.dialogs.SetEmail(email); },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CEmailNotificationsDlg dialog;
         return Modal(dialog, drive, busy);
       },
       std::nullopt, {}, {}, 526, CallId::TestEmailAlert, false,
       [&](HWND) { EXPECT_EQ(boxes, std::vector<std::wstring>{ob_ctl::LoadUiString(537)}); }, IDCANCEL,
       [&] {
         return std::vector<CLoggedCall>{Call<CallId::GetEmailNotificationsSettings>(1),
                                         Call<CallId::TestEmailAlert>(1, {email})};
       }},
      {"mandatory access", {},
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::COptionsDlg dialog;
         return Modal(dialog, drive, busy);
       },
       CallId::GetOptions,
       [](HWND hwnd) {
         EXPECT_FALSE(Enabled(hwnd, IDOK));
         EXPECT_EQ(Rows(hwnd, markers::COptionsDlg::kPartakerList), 0);
       },
       [](HWND hwnd) {
         EXPECT_EQ(Rows(hwnd, markers::COptionsDlg::kPartakerList), 7);
         EXPECT_FALSE(Enabled(hwnd, IDOK));  // as loaded
         SetCheck(hwnd, markers::COptionsDlg::kPartakerList, 0, false);
         EXPECT_TRUE(Enabled(hwnd, IDOK));
       },
       IDOK, CallId::SetOptions, true, {}, IDOK,
       [&] {
         return std::vector<CLoggedCall>{Call<CallId::GetOptions>(1, {{L"SMarkerTrumps"}}),
                                         Call<CallId::GetPartakerNames>(1),
                                         Call<CallId::SetOptions>(1, {{{L"SMarkerTrumps", L"A"}}})};
       },
       CallId::GetPartakerNames},
      {"conflicts refreshed",
       [&](markers_test::CMarkersStandin& s) {
         s.settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 0});
         admin_test::OwnCall([&] { cache.Load(rarod::partaker_type_t::VirtualMachine); });
         s.dialogs.SetConflicts(L"vm-1", {{vm, ds}});
       },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CSmarkerConflictsDlg dialog('V', &cache, {{L"vm-1", {L"Machine 1", {{vm, ds}, {vm, ds}}}}});
         return Modal(dialog, [&, drive](HWND hwnd) {
           EXPECT_EQ(dialog.Model().GetCount(), 3);
           drive(hwnd);
           EXPECT_EQ(dialog.Model().GetCount(), 2);  // the answer's one conflict
         }, busy);
       },
       std::nullopt, {}, {}, markers::CSmarkerConflictsDlg::kRefreshLink, CallId::CheckSmarkersConsistency, false,
       [&](HWND) { EXPECT_TRUE(boxes.empty()); }, IDCANCEL,
       [&] {
         return std::vector<CLoggedCall>{
             Call<CallId::CheckSmarkersConsistency>(1, CheckRequest{rarod::creds_t{}, std::wstring(L"vm-1")})};
       }},
      {"policy set chooser",
       [&](markers_test::CMarkersStandin& s) {
         base = s.settings.AddPolicySet(L"Base", L"everyday", {});
         s.settings.AddPolicySet(L"Spare", L"reserve", {});
       },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CPolicySetChooserDlg dialog;
         dialog.SetSelectedId(base);
         return Modal(dialog, drive, busy);
       },
       CallId::EnumPolicySets,
       [](HWND hwnd) {
         EXPECT_EQ(Rows(hwnd, markers::CPolicySetChooserDlg::kList), 0);
         EXPECT_FALSE(Enabled(hwnd, IDOK));
       },
       [](HWND hwnd) { EXPECT_EQ(Rows(hwnd, markers::CPolicySetChooserDlg::kList), 2); }, 0, CallId::EnumPolicySets,
       false, {}, IDCANCEL, [&] { return std::vector<CLoggedCall>{Call<CallId::EnumPolicySets>(1)}; }},
      {"policies editor",
       [&](markers_test::CMarkersStandin& s) { base = s.settings.AddPolicySet(L"Base", L"everyday", {}); },
       [&](const std::function<void(HWND)>& drive, std::function<bool()>& busy) {
         markers::CPoliciesEditorDlg dialog(static_cast<std::uint32_t>(base), [] {
           return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t{}, {}});
         });
         return Modal(dialog, drive, busy);
       },
       CallId::EnumPolicyGroups,
       [](HWND hwnd) {
         EXPECT_FALSE(Enabled(hwnd, IDOK));
         EXPECT_EQ(SendDlgItemMessageW(hwnd, 1136, LB_GETCOUNT, 0, 0), 0);
       },
       [](HWND hwnd) {
         EXPECT_TRUE(Enabled(hwnd, IDOK));
         EXPECT_GT(SendDlgItemMessageW(hwnd, 1136, LB_GETCOUNT, 0, 0), 0);
       },
       IDOK, CallId::SetPolicies, true, {}, IDOK,
       [&] {
         const auto log = standin->LogSince();
         EXPECT_EQ(log.size(), 3u);
         std::vector<std::int32_t> ids;
         for (const auto& call : log) ids.push_back(call.callId);
         EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::EnumPolicyGroups),
                                                   static_cast<std::int32_t>(CallId::GetPolicies),
                                                   static_cast<std::int32_t>(CallId::SetPolicies)}));
         return log;
       },
       CallId::GetPolicies},
  };
  for (const SDialogCase& c : cases) {
    standin->Reset();
    if (c.prepare) c.prepare(*standin);
    standin->mark = standin->model.CallLog().size();
    Check(c);
  }
}

// The wizard's pages read on their own workers: the name page's sets, the
// groups page's groups and the policies page's policies each held while the
// page is already there, empty, with Next or Finish off; Finish's commit held
// while the wizard stays. No set exists, so the name page leads to the groups
// page.
TEST_F(MarkerDialogsHeld, TheWizardsPagesShowWhileTheirReadsAreHeld) {
  auto state = standin->settings.State();
  state.catalogue.groups = {{state.policyGroups.at(0).id, {{L"P1", false, {}}}}};
  state.catalogue.policies = {{L"P1", L"Policy one", L"", false, {}}};
  standin->settings.SetState(state);
  // Credentials asked at Finish: their news goes on the page's worker before the commit.
  standin->model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  const DWORD windowThread = GetCurrentThreadId();
  std::atomic<bool> toldOnWindow{false};
  markers::CPolicyWzd wizard(nullptr, [&] {
    return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t{}, [&] {
      toldOnWindow = GetCurrentThreadId() == windowThread;
      cmidVcCredsChanged(rarod::creds_t{});
    }});
  });
  std::optional<rarod_standin::CScenario> opening(std::in_place, standin->model);
  opening->ChangeStep(static_cast<std::int32_t>(CallId::EnumPolicySets), 1,
                      [](rarod_standin::CStep& s) { s.hold = "sets"; });
  const auto page = [](HWND sheet) { return PropSheet_GetCurrentPageHwnd(sheet); };
  const auto nextOn = [](HWND sheet) { return IsWindowEnabled(GetDlgItem(sheet, ID_WIZNEXT)) != FALSE; };
  const auto pageBusy = [](HWND p) { return WaitCursor(p); };
  // The sheet takes a button press as a posted message: pumped until the page has changed.
  const auto next = [&](HWND sheet) {
    HWND before = page(sheet);
    PropSheet_PressButton(sheet, PSBTN_NEXT);
    EXPECT_TRUE(PumpUntil([&] { return page(sheet) != before; }));
  };
  const INT_PTR result = RunModal([&] { return wizard.DoModal(nullptr); }, [&](HWND sheet) {
    // The name page, its sets held: a name does not yet turn Next on.
    ASSERT_TRUE(opening->WaitHeld("sets"));
    Pump({.rounds = 5});
    SetDlgItemTextW(page(sheet), 1171, L"New set");
    Pump({.rounds = 2});
    EXPECT_TRUE(pageBusy(page(sheet)));
    EXPECT_FALSE(nextOn(sheet));
    opening->Release("sets");
    EXPECT_TRUE(PumpUntil([&] { return nextOn(sheet); }));
    opening.reset();
    EXPECT_TRUE(wizard.Data().existingSets.empty());

    // No set to copy: the groups page, its groups held.
    auto groups = rarod_standin::RunWhileHeld(
        standin->model, CallId::EnumPolicyGroups, [&] { next(sheet); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_EQ(Rows(page(sheet), 1170), 0);
          EXPECT_TRUE(pageBusy(page(sheet)));
        });
    EXPECT_TRUE(groups.held);
    EXPECT_LT(groups.took, rarod_standin::kReturnBound);
    EXPECT_TRUE(PumpUntil([&] { return Rows(page(sheet), 1170) > 0; }));
    SetCheck(page(sheet), 1170, 0, true);
    EXPECT_TRUE(PumpUntil([&] { return nextOn(sheet); }));

    // The policies page, its groups and policies held: Finish stays off.
    auto policies = rarod_standin::RunWhileHeld(
        standin->model, CallId::GetPolicies, [&] { next(sheet); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_EQ(SendDlgItemMessageW(page(sheet), 1136, LB_GETCOUNT, 0, 0), 0);
          EXPECT_TRUE(pageBusy(page(sheet)));
        });
    EXPECT_TRUE(policies.held);
    EXPECT_LT(policies.took, rarod_standin::kReturnBound);
    EXPECT_TRUE(PumpUntil([&] { return SendDlgItemMessageW(page(sheet), 1136, LB_GETCOUNT, 0, 0) > 0; }));
    EXPECT_FALSE(pageBusy(page(sheet)));

    // Finish, the set's creation held: the wizard stays, and a Cancel given
    // meanwhile waits; the answer ends it as finished.
    auto finished = rarod_standin::RunWhileHeld(
        standin->model, CallId::CreatePolicySet,
        [&] {
          PropSheet_PressButton(sheet, PSBTN_FINISH);
          EXPECT_TRUE(PumpUntil([&] { return pageBusy(page(sheet)); }));
        },
        [&] {
          Pump({.rounds = 5});
          EXPECT_TRUE(IsWindowVisible(sheet));
          PropSheet_PressButton(sheet, PSBTN_CANCEL);
          Pump({.rounds = 5});
          EXPECT_TRUE(IsWindowVisible(sheet));
          EXPECT_TRUE(pageBusy(page(sheet)));
        });
    EXPECT_TRUE(finished.held);
    EXPECT_LT(finished.took, rarod_standin::kReturnBound);
  });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(wizard.Data().sourceSetId, 0u);
  std::vector<std::int32_t> ids;
  for (const auto& call : standin->LogSince()) ids.push_back(call.callId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::EnumPolicySets),
                                            static_cast<std::int32_t>(CallId::EnumPolicyGroups),
                                            static_cast<std::int32_t>(CallId::EnumPolicyGroups),
                                            static_cast<std::int32_t>(CallId::GetPolicies),
                                            static_cast<std::int32_t>(CallId::VcCredsChanged),
                                            static_cast<std::int32_t>(CallId::CreatePolicySet),
                                            static_cast<std::int32_t>(CallId::SetPolicies)}));
  EXPECT_FALSE(toldOnWindow);
}

}  // namespace

namespace {

// Cancel while the first read is held: the dialog ends within the workers'
// bound without waiting for the answer, which then applies nothing.
TEST_F(MarkerDialogsHeld, CancelledWhileItsReadIsHeldEndsAndAppliesNothing) {
  std::optional<rarod_standin::CScenario> opening(std::in_place, standin->model);
  opening->ChangeStep(static_cast<std::int32_t>(CallId::GetOptions), 1,
                      [](rarod_standin::CStep& s) { s.hold = "open"; });
  std::chrono::steady_clock::time_point cancelled;
  INT_PTR result = 0;
  {
    markers::COptionsDlg dialog;
    result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
      ASSERT_TRUE(opening->WaitHeld("open"));
      cancelled = std::chrono::steady_clock::now();
      Press(hwnd, IDCANCEL);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled,
              std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs + 1000));
    EXPECT_TRUE(dialog.LoadedValue().empty());
  }
  EXPECT_EQ(result, IDCANCEL);
  opening->Release("open");
  // The worker let go makes its second read and ends; nothing reaches the dialog.
  EXPECT_TRUE(PumpUntil([&] { return standin->LogSince().size() == 2; }));
  Pump({.rounds = 5});
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(standin->LogSince(), (std::vector<CLoggedCall>{Call<CallId::GetOptions>(1, {{L"SMarkerTrumps"}}),
                                                          Call<CallId::GetPartakerNames>(1)}));
}

}  // namespace
