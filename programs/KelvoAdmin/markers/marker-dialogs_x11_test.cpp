// The marker dialogs on an X server of their own (Xvfb), driven by XTest with
// the daemon stand-in beside them: the datastore information, the e-mail
// settings (bad input refused with its messages, a test, the record saved) and
// the mandatory access options (nested kind names, nothing written unchanged).
// Each matches its reviewed golden; the stand-in's log is compared with a table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/x11/x11.h"
#include "programs/KelvoAdmin/markers/cell-grid.h"
#include "programs/KelvoAdmin/markers/marker-dialogs.h"
#include "programs/KelvoAdmin/markers/matrix-dlg.h"
#include "programs/KelvoAdmin/markers/set-chooser-dlg.h"
#include "programs/KelvoAdmin/markers/smarker-dlg.h"
#include "platform/ui/shell/commdlg.h"
#include "programs/KelvoAdmin/markers/conflicts-dlg.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "ui-console/dialog-host.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using rarod_standin::Call;
using rarod_standin::CallId;

void ClickItem(CXClient& x, HWND dialog, int id, int dx = -1) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  x.Click(dx < 0 ? (r.left + r.right) / 2 : r.left + dx, (r.top + r.bottom) / 2);
}

// The dialog's first read has answered (`filled`) and the server shows what it
// drew since.
bool Settled(CXClient& x, HWND hwnd, bool filled) {
  return filled && platform::ui::testing::ServerShowsSurface(x, hwnd);
}

std::wstring ItemText(HWND dialog, int id) {
  wchar_t buffer[256] = {};
  GetDlgItemTextW(dialog, id, buffer, 256);
  return buffer;
}

// Runs `open` (a modal dialog) with `step` polled from inside its modal loop
// every 10 ms until the dialog ends; a bound ends it with IDCANCEL.
INT_PTR RunModal(const std::function<INT_PTR()>& open, const std::function<void(HWND)>& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto poll = [&] {
    HWND hwnd = GetActiveWindow();
    if (hwnd) step(hwnd);
    if (std::chrono::steady_clock::now() > deadline && hwnd) EndDialog(hwnd, IDCANCEL);
  };
  const platform::ui::testing::CTickPoller poller(poll);
  return open();
}

class X11MarkerDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts an X server of its own, and the window layer keeps the
    // display it took first for the life of the process: run among others,
    // a test runs again in a process of its own.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    unsetenv("KELVO_UI_HEADLESS");
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    x = std::make_unique<CXClient>();
    InitCommonControls();
    standin = &markers_test::Standin();
    standin->Reset();
    // The console's message box, scripted: every message is kept, questions
    // are answered Yes.
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring&, UINT type) {
      messages.push_back(text);
      return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
    });
  }
  void TearDown() override { ob_ctl::SetConsoleMessageBox(nullptr); }

  CXvfb xvfb;
  std::unique_ptr<CXClient> x;
  markers_test::CMarkersStandin* standin = nullptr;
  std::vector<std::wstring> messages;
};

TEST_F(X11MarkerDialogs, DatastoreInformation) {
  rarod::datastore_t d;
  d.uid = L"ds-1";
  d.name = L"store-1";
  d.url = L"ds:///vmfs/volumes/store-1/";
  d.type = L"VMFS";
  d.list = {L"h1", L"h2"};
  d.size_a = 1610612736LL * 2;
  d.size_b = 1610612736LL;
  markers::CDatastoreInfoDlg dialog(d);
  bool golden = false;
  int stage = 0;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (stage == 0 && GetDlgItem(hwnd, 1095) && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
      EXPECT_EQ(ItemText(hwnd, 1093), L"3,00 GB");
      EXPECT_EQ(ItemText(hwnd, 1094), L"1,50 GB");
      EXPECT_EQ(ItemText(hwnd, 1095), L"1,50 GB");
      EXPECT_EQ(ItemText(hwnd, 1418), L"h1, h2");
      golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-datastore-info.png");
      ClickItem(*x, hwnd, IDCANCEL);
      stage = 1;
    }
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(golden);
  EXPECT_TRUE(standin->LogSince().empty());  // it calls nothing
}

TEST_F(X11MarkerDialogs, EmailRefusesBadInputTestsAndSaves) {
  rarod::email_settings_t stored;
  stored.enabled = true;
  stored.smtp_server = L"smtp.example.org";
  stored.smtp_port = L"25";
  stored.sender = L"kelvo@example.org";
  stored.subject = L"Audit";
  stored.encryption = L"1";
  stored.password = rarod::Password(ob_str::shredded_wstring(L"stored-secret"));
  standin->dialogs.SetEmail(stored);

  // Opened through the console's dialog host, as its callers will.
  ob_console::CDialogHost host;
  markers::RegisterMarkerDialogs(host, nullptr);
  EXPECT_EQ(host.DialogNames(), (std::vector<std::wstring>{L"EmailNotifications", L"MandatoryAccess", L"SmarkersMatrix"}));
  int stage = 0;
  bool goldenLoaded = false, goldenFilled = false;
  std::vector<bool> okEnabled;
  const INT_PTR result = RunModal([&] { return host.OpenDialog(L"EmailNotifications", nullptr).value_or(-1); },
                                  [&](HWND hwnd) {
    HWND ok = GetDlgItem(hwnd, IDOK);
    if (ok == nullptr) return;
    switch (stage) {
      case 0:
        if (!Settled(*x, hwnd, !ItemText(hwnd, 1361).empty())) return;
        EXPECT_EQ(ItemText(hwnd, 524), L"");  // the stored password is never shown
        EXPECT_EQ(ItemText(hwnd, 1361), L"TLS");
        okEnabled.push_back(IsWindowEnabled(ok));  // on, no recipients: off
        goldenLoaded = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-email-loaded.png");
        SetDlgItemTextW(hwnd, 517, L"a@example.org b@example.org");
        okEnabled.push_back(IsWindowEnabled(ok));
        ClickItem(*x, hwnd, IDOK);
        stage = 1;
        return;
      case 1:
        if (messages.size() < 1) return;
        SetDlgItemTextW(hwnd, 517, L"a@example.org; b@example.org");
        SetDlgItemTextW(hwnd, 521, L"0");
        ClickItem(*x, hwnd, IDOK);
        stage = 2;
        return;
      case 2:
        if (messages.size() < 2) return;
        EXPECT_EQ(GetFocus(), GetDlgItem(hwnd, 521));
        SetDlgItemTextW(hwnd, 521, L"");
        x->Tap(CXClient::KeyOf('2'));
        x->Tap(CXClient::KeyOf('5'));
        x->Tap(CXClient::KeyOf('2'));
        x->Tap(CXClient::KeyOf('5'));
        stage = 3;
        return;
      case 3:
        if (ItemText(hwnd, 521) != L"2525") return;
        ClickItem(*x, hwnd, 526, 4);  // the test link
        stage = 4;
        return;
      case 4:
        if (messages.size() < 3) return;
        ClickItem(*x, hwnd, 523, 5);  // authentication on, no user yet
        stage = 5;
        return;
      case 5:
        if (IsDlgButtonChecked(hwnd, 523) != BST_CHECKED) return;
        okEnabled.push_back(IsWindowEnabled(ok));
        SetDlgItemTextW(hwnd, 520, L"mailer");
        okEnabled.push_back(IsWindowEnabled(ok));
        stage = 6;
        return;
      case 6:
        if (!platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        for (const int id : {1053, 1428, 1356, 520, 524, 1361}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, id))) << id;
        goldenFilled = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-email-filled.png");
        ClickItem(*x, hwnd, IDOK);
        stage = 7;
        return;
      default:
        return;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(goldenLoaded);
  EXPECT_TRUE(goldenFilled);
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, true, false, true}));
  const std::vector<std::wstring> expectedMessages = {
      ob_ctl::LoadUiString(544),
      ob_ctl::LoadUiString(527),
      ob_ctl::LoadUiString(537),
      // The question names the user and says the stored password goes.
      [] {
        std::wstring text = ob_ctl::LoadUiString(529);
        text.replace(text.find(L"%s"), 2, L"mailer");
        return text;
      }(),
  };
  EXPECT_EQ(messages, expectedMessages);

  rarod::email_settings_t saved = stored;
  saved.recipient = L"a@example.org; b@example.org";
  saved.smtp_port = L"2525";
  saved.with_auth = true;
  saved.user = L"mailer";
  saved.password = rarod::Password();
  rarod::email_settings_t tested = saved;
  tested.with_auth = false;
  tested.user.clear();
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::GetEmailNotificationsSettings>(1),
      Call<CallId::TestEmailAlert>(1, {tested}),
      Call<CallId::SetEmailNotificationsSettings>(1, {saved}),
  };
  EXPECT_EQ(standin->LogSince(), log);
  EXPECT_EQ(standin->dialogs.State().email, saved);
}

TEST_F(X11MarkerDialogs, MandatoryAccessReadsWholeNames) {
  auto state = standin->settings.State();
  state.partakerNames = {{L"A", L"Network adapters"}, {L"AB", L"Adapter bonds"}, {L"V", L"Virtual machines"}};
  standin->settings.SetState(state);
  standin->settings.SetOption(L"SMarkerTrumps", L"AB");
  standin->mark = standin->model.CallLog().size();

  ob_console::CDialogHost host;
  markers::RegisterMarkerDialogs(host, nullptr);
  int stage = 0;
  bool golden = false;
  std::vector<bool> okEnabled;
  const auto checkBox = [&](HWND hwnd, int row) {
    HWND list = GetDlgItem(hwnd, 1419);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 8, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    x->Click(p.x, p.y);
  };
  const auto checked = [](HWND hwnd, int row) {
    const auto s = SendDlgItemMessageW(hwnd, 1419, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK);
    return ((static_cast<UINT>(s) & LVIS_STATEIMAGEMASK) >> 12) == 2;
  };
  const INT_PTR result = RunModal([&] { return host.OpenDialog(L"MandatoryAccess", nullptr).value_or(-1); },
                                  [&](HWND hwnd) {
    HWND ok = GetDlgItem(hwnd, IDOK);
    if (ok == nullptr) return;
    switch (stage) {
      case 0:
        if (!Settled(*x, hwnd, SendDlgItemMessageW(hwnd, 1419, LVM_GETITEMCOUNT, 0, 0) > 0)) return;
        // "AB" stored: only that kind is cleared, not "A" inside it.
        EXPECT_TRUE(checked(hwnd, 0));
        EXPECT_FALSE(checked(hwnd, 1));
        EXPECT_TRUE(checked(hwnd, 2));
        okEnabled.push_back(IsWindowEnabled(ok));
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-mandatory-access.png");
        checkBox(hwnd, 2);
        stage = 1;
        return;
      case 1:
        if (checked(hwnd, 2)) return;
        okEnabled.push_back(IsWindowEnabled(ok));
        checkBox(hwnd, 2);
        stage = 2;
        return;
      case 2:
        if (!checked(hwnd, 2)) return;
        okEnabled.push_back(IsWindowEnabled(ok));  // back as loaded: nothing to write
        checkBox(hwnd, 0);
        stage = 3;
        return;
      case 3:
        if (checked(hwnd, 0)) return;
        ClickItem(*x, hwnd, IDOK);
        stage = 4;
        return;
      default:
        return;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, true, false}));
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::GetOptions>(1, {{L"SMarkerTrumps"}}),
      Call<CallId::GetPartakerNames>(1),
      Call<CallId::SetOptions>(1, {{{L"SMarkerTrumps", L"AAB"}}}),
  };
  EXPECT_EQ(standin->LogSince(), log);
}

// The matrix: the server's ticks shown; a check cell clicked twice flips twice,
// Space flips the current cell, Left and Up move to the cell beside and above; OK sends every
// pair, category-major then level, the missing pair as unchecked.
TEST_F(X11MarkerDialogs, MatrixTogglesCellsAndSendsEveryPair) {
  auto state = standin->settings.State();
  state.levels.resize(3);
  standin->settings.SetState(state);
  standin->settings.AddCategory(L"Финансы", L"", 0x0000FF);  // bit 1
  standin->settings.AddCategory(L"Кадры", L"", 0x00AA00);    // bit 2
  // (3000, 2) is missing from the server's matrix.
  standin->dialogs.SetMatrix({{1000, 1, true}, {2000, 1, false}, {3000, 1, true}, {1000, 2, false}, {2000, 2, true}});
  standin->mark = standin->model.CallLog().size();

  markers::CSmarkersMatrixDlg dialog;
  markers::CCellGridCtrl& grid = dialog.Grid();
  const auto ticked = [&](int row, int column) {
    auto* cell = static_cast<markers::CCheckCell*>(grid.GetCell(row, column));
    return cell != nullptr && cell->Checked();
  };
  const auto clickCell = [&](int row, int column) {
    RECT r{};
    grid.GetCellRect(row, column, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(grid.m_hWnd, &p);
    x->Click(p.x, p.y);
  };
  int stage = 0;
  bool golden = false, goldenChanged = false;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (grid.m_hWnd == nullptr) return;
    switch (stage) {
      case 0:
        if (!Settled(*x, hwnd, !dialog.CallsOut())) return;
        EXPECT_EQ(grid.RowCount(), 2);
        EXPECT_EQ(grid.ColumnCount(), 4);
        EXPECT_TRUE(ticked(0, 1));
        EXPECT_FALSE(ticked(0, 2));
        EXPECT_TRUE(ticked(0, 3));
        EXPECT_FALSE(ticked(1, 1));
        EXPECT_TRUE(ticked(1, 2));
        EXPECT_FALSE(ticked(1, 3));  // the missing pair
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-matrix-loaded.png");
        clickCell(1, 3);
        stage = 1;
        return;
      case 1:
        if (!ticked(1, 3)) return;
        clickCell(1, 3);  // the current cell clicked again flips it back
        stage = 2;
        return;
      case 2:
        if (ticked(1, 3)) return;
        x->Tap(CXClient::KeyOf(' '));  // Space: on again
        stage = 3;
        return;
      case 3:
        if (!ticked(1, 3)) return;
        x->Tap(113);  // Left (its X key code)
        stage = 4;
        return;
      case 4:
        if (grid.CurrentColumn() != 2) return;
        x->Tap(CXClient::KeyOf(' '));  // (Кадры, 2000) off
        stage = 5;
        return;
      case 5:
        if (ticked(1, 2)) return;
        x->Tap(111);  // Up (its X key code): the same level of the row above
        stage = 6;
        return;
      case 6:
        if (grid.CurrentRow() != 0 || grid.CurrentColumn() != 2) return;
        x->Tap(CXClient::KeyOf(' '));  // (Финансы, 2000) on
        stage = 7;
        return;
      case 7:
        if (!ticked(0, 2)) return;
        if (!platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        goldenChanged = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-matrix-changed.png");
        ClickItem(*x, hwnd, IDOK);
        stage = 8;
        return;
      default:
        return;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);
  EXPECT_TRUE(goldenChanged);
  const std::vector<rarod::smarker_pair_t> sent = {{1000, 1, true},  {2000, 1, true},  {3000, 1, true},
                                                  {1000, 2, false}, {2000, 2, false}, {3000, 2, true}};
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::GetAllowedSmarkerCombinationsMatrix>(1),
      Call<CallId::EnumSmarkerCategories>(1),
      Call<CallId::EnumSmarkerLevelsEx>(1),
      Call<CallId::SetAllowedSmarkerCombinationsMatrix>(1, {sent}),
  };
  EXPECT_EQ(standin->LogSince(), log);
}

// A failed read: the error is shown and OK stays disabled, so the server's
// matrix is never replaced by an empty one.
TEST_F(X11MarkerDialogs, MatrixAfterAFailedLoadCannotBeSaved) {
  standin->dialogs.SetMatrix({{1000, 1, true}});
  standin->settings.FailCall(CallId::EnumSmarkerCategories, 1, "categories are gone");
  markers::CSmarkersMatrixDlg dialog;
  int stage = 0;
  bool okEnabled = true;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (stage == 0 && GetDlgItem(hwnd, IDOK) && Settled(*x, hwnd, !dialog.CallsOut())) {
      okEnabled = IsWindowEnabled(GetDlgItem(hwnd, IDOK));
      SendMessageW(hwnd, WM_COMMAND, IDOK, 0);  // even when sent, nothing is saved
      ClickItem(*x, hwnd, IDCANCEL);
      stage = 1;
    }
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(okEnabled);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].substr(0, ob_ctl::LoadUiString(269).size()), ob_ctl::LoadUiString(269));
  for (const auto& call : standin->LogSince()) {
    EXPECT_NE(call.callId, static_cast<std::int32_t>(CallId::SetAllowedSmarkerCombinationsMatrix));
  }
  EXPECT_EQ(standin->dialogs.State().matrix, (std::vector<rarod::smarker_pair_t>{{1000, 1, true}}));
}

// The conflicts: the scenario's objects under their machines with level icons
// and swatches; a re-check leaves the machine still in conflict, and once the
// stand-in has resolved them all a re-check says so and closes the dialog.
TEST_F(X11MarkerDialogs, ConflictsListedThenResolved) {
  using rarod::partaker_type_t;
  standin->settings.AddCategory(L"Финансы", L"", 0x0000FF);  // bit 1
  standin->settings.AddCategory(L"Кадры", L"", 0x00AA00);    // bit 2
  standin->settings.SetPartaker({L"vm-1", partaker_type_t::VirtualMachine, 4000, 0, 3});
  standin->settings.SetPartaker({L"vm-2", partaker_type_t::VirtualMachine, 2000, 0, 1});
  console::CSmarkersCache cache;
  cache.Load(partaker_type_t::VirtualMachine);
  const auto part = [](const wchar_t* name, char type, int level, int value, int mask, const wchar_t* display) {
    return rarod::smarker_conflict_part_t{name, type, level, value, mask, display};
  };
  const auto ds = part(L"ds-1", 'S', 3000, 1, 1, L"Datastore 1");
  const std::vector<rarod::smarker_conflict_t> two = {{part(L"vm-2", 'V', 2000, 0, 1, L"Machine 2"), ds}};
  markers::ConflictEntries entries = {
      {L"vm-1", {L"Machine 1", {{part(L"vm-1", 'V', 4000, 0, 3, L"Machine 1"), ds},
                                {part(L"esx-1", 'E', 2000, 0, 2, L"Host 1"), ds}}}},
      {L"vm-2", {L"Machine 2", two}},
  };
  standin->dialogs.SetConflicts(L"vm-2", two);
  standin->mark = standin->model.CallLog().size();

  markers::CSmarkerConflictsDlg dialog('V', &cache, entries);
  int stage = 0;
  bool golden = false, goldenAfter = false;
  std::vector<int> rows;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (GetDlgItem(hwnd, 1421) == nullptr) return;
    switch (stage) {
      case 0:
        if (!platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        rows.push_back(dialog.Model().GetCount());
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-conflicts.png");
        ClickItem(*x, hwnd, 1012, 4);
        stage = 1;
        return;
      case 1:
        if (dialog.Conflicts().Entries().size() != 1 || !platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        rows.push_back(dialog.Model().GetCount());
        goldenAfter = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-conflicts-rechecked.png");
        standin->dialogs.ResolveConflicts();
        x->MoveTo(5, 5);  // away first: the link takes a click after the pointer came back
        stage = 2;
        return;
      case 2:
        ClickItem(*x, hwnd, 1012, 10);
        stage = 3;
        return;
      default:
        return;
    }
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(stage, 3);
  EXPECT_TRUE(golden);
  EXPECT_TRUE(goldenAfter);
  EXPECT_EQ(rows, (std::vector<int>{6, 2}));
  EXPECT_EQ(messages, (std::vector<std::wstring>{ob_ctl::LoadUiString(1451)}));
  using Check = rarod::CallTraits<CallId::CheckSmarkersConsistency>::Request;
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::CheckSmarkersConsistency>(1, Check{rarod::creds_t{}, std::wstring(L"vm-1")}),
      Call<CallId::CheckSmarkersConsistency>(1, Check{rarod::creds_t{}, std::wstring(L"vm-2")}),
      Call<CallId::CheckSmarkersConsistency>(1, Check{rarod::creds_t{}, std::wstring(L"vm-2")}),
  };
  EXPECT_EQ(standin->LogSince(), log);
}

// A new category: a taken name (another letter case) refused with its message,
// then a name with blanks around it and a colour from the colour dialog.
TEST_F(X11MarkerDialogs, CategoryWithAColourFromTheColourDialog) {
  markers::CSmarkerDlg dialog;
  dialog.SetTakenNames({L"Finance"});
  int stage = 0;
  bool golden = false;
  std::vector<bool> okEnabled;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    switch (stage) {
      case 0:
        if (GetDlgItem(hwnd, 1104) == nullptr || !platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));  // empty name
        SetDlgItemTextW(hwnd, 1104, L"FINANCE");
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
        ClickItem(*x, hwnd, IDOK);
        stage = 1;
        return;
      case 1:
        if (messages.empty()) return;
        SetDlgItemTextW(hwnd, 1104, L"  ");
        okEnabled.push_back(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));  // blanks only
        SetDlgItemTextW(hwnd, 1104, L" Ops ");
        SetDlgItemTextW(hwnd, 1105, L"Operations");
        ClickItem(*x, hwnd, 1230);
        stage = 2;
        return;
      case 2:  // the colour dialog
        if (GetDlgItem(hwnd, COLOR_RED) == nullptr || !platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        SetDlgItemTextW(hwnd, COLOR_RED, L"0");
        SetDlgItemTextW(hwnd, COLOR_GREEN, L"128");
        SetDlgItemTextW(hwnd, COLOR_BLUE, L"255");
        ClickItem(*x, hwnd, IDOK);
        stage = 3;
        return;
      case 3:
        if (GetDlgItem(hwnd, 1104) == nullptr || !platform::ui::testing::ServerShowsSurface(*x, hwnd)) return;
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-category-dialog.png");
        ClickItem(*x, hwnd, IDOK);
        stage = 4;
        return;
      default:
        return;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(ob_ctl::LoadUiString(340)), std::wstring::npos);
  EXPECT_EQ(dialog.GetName(), L" Ops ");  // as typed
  EXPECT_EQ(dialog.GetDescription(), L"Operations");
  EXPECT_EQ(dialog.GetColor(), RGB(0, 128, 255));
}

// The swatch shows the colour as the dialog opens, before any colour is
// chosen, framed as the template has it: a new category's white, an existing
// category's own.
TEST_F(X11MarkerDialogs, CategorySwatchShowsTheColourAtOnce) {
  const struct {
    std::unique_ptr<markers::CSmarkerDlg> dialog;
    const char* golden;
  } cases[] = {
      {std::make_unique<markers::CSmarkerDlg>(), "x11-category-new.png"},
      {std::make_unique<markers::CSmarkerDlg>(markers::CSmarkerDlg::Kind::Category, L"Finance", L"money",
                                              RGB(200, 30, 40)),
       "x11-category-existing.png"},
  };
  for (const auto& c : cases) {
    int stage = 0;
    bool golden = false;
    const INT_PTR result = RunModal([&] { return c.dialog->DoModal(nullptr); }, [&](HWND hwnd) {
      if (stage == 0 && GetDlgItem(hwnd, 1104) && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        stage = 1;
      } else if (stage == 1 && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, c.golden);
        ClickItem(*x, hwnd, IDCANCEL);
        stage = 2;
      }
    });
    EXPECT_EQ(result, IDCANCEL) << c.golden << " stage " << stage;
    EXPECT_TRUE(golden) << c.golden;
  }
}

// A level: the name alone; its description and colour come back unchanged.
TEST_F(X11MarkerDialogs, LevelRenamed) {
  markers::CSmarkerDlg dialog(markers::CSmarkerDlg::Kind::Level, L"Secret", L"kept", 0x123456);
  dialog.SetTakenNames({L"Restricted"});
  int stage = 0;
  bool golden = false;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (stage == 0 && GetDlgItem(hwnd, 1104) && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, 1105)));
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, 1230)));
      SetDlgItemTextW(hwnd, 1104, L"Highly secret");
      stage = 1;
    } else if (stage == 1 && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
      golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-level-dialog.png");
      ClickItem(*x, hwnd, IDOK);
      stage = 2;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);
  EXPECT_EQ(dialog.GetName(), L"Highly secret");
  EXPECT_EQ(dialog.GetDescription(), L"kept");
  EXPECT_EQ(dialog.GetColor(), 0x123456u);
}

// The policy set chooser: the preselected set checked; checking another
// unchecks it; OK gives the checked one. With no sets it closes by itself.
TEST_F(X11MarkerDialogs, PolicySetChooserKeepsOneCheck) {
  const std::int32_t base = standin->settings.AddPolicySet(L"Base", L"everyday", {});
  const std::int32_t spare = standin->settings.AddPolicySet(L"Spare", L"reserve", {});
  markers::CPolicySetChooserDlg chooser;
  chooser.SetSelectedId(base);
  const auto checked = [](HWND hwnd, int row) {
    const auto s = SendDlgItemMessageW(hwnd, 1170, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK);
    return ((static_cast<UINT>(s) & LVIS_STATEIMAGEMASK) >> 12) == 2;
  };
  int stage = 0;
  bool golden = false;
  const INT_PTR result = RunModal([&] { return chooser.DoModal(nullptr); }, [&](HWND hwnd) {
    HWND list = GetDlgItem(hwnd, 1170);
    if (list == nullptr) return;
    if (stage == 0 && Settled(*x, hwnd, !chooser.CallsOut())) {
      EXPECT_TRUE(checked(hwnd, 0));
      EXPECT_FALSE(checked(hwnd, 1));
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
      RECT r{LVIR_BOUNDS, 0, 0, 0};
      SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
      POINT p{r.left + 8, (r.top + r.bottom) / 2};
      ClientToScreen(list, &p);
      x->Click(p.x, p.y);
      stage = 1;
    } else if (stage == 1 && checked(hwnd, 1) && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
      EXPECT_FALSE(checked(hwnd, 0));
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
      golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-policy-set-chooser.png");
      ClickItem(*x, hwnd, IDOK);
      stage = 2;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);
  EXPECT_EQ(chooser.GetSelectedId(), spare);
  EXPECT_EQ(chooser.GetSelectedName(), L"Spare");

  // No sets: closed at once with OK and -1.
  auto state = standin->settings.State();
  state.policySets.clear();
  standin->settings.SetState(state);
  markers::CPolicySetChooserDlg empty;
  empty.SetSelectedId(base);
  EXPECT_EQ(RunModal([&] { return empty.DoModal(nullptr); }, [](HWND) {}), IDOK);
  EXPECT_EQ(empty.GetSelectedId(), -1);
}

// A check box clicked on one of several selected kinds gives them all its new
// state; OK writes the cleared kinds' names in list order.
TEST_F(X11MarkerDialogs, MandatoryAccessCheckAppliesToTheSelection) {
  ob_console::CDialogHost host;
  markers::RegisterMarkerDialogs(host, nullptr);
  int stage = 0;
  const auto row = [](HWND list, int index) {
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 8, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  };
  const auto checked = [](HWND list, int index) {
    const auto s = SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_STATEIMAGEMASK);
    return ((static_cast<UINT>(s) & LVIS_STATEIMAGEMASK) >> 12) == 2;
  };
  const INT_PTR result = RunModal([&] { return host.OpenDialog(L"MandatoryAccess", nullptr).value_or(-1); },
                                  [&](HWND hwnd) {
    HWND list = GetDlgItem(hwnd, 1419);
    if (list == nullptr) return;
    if (stage == 0 && Settled(*x, hwnd, SendDlgItemMessageW(hwnd, 1419, LVM_GETITEMCOUNT, 0, 0) > 0)) {
      // The fresh server's kinds, all checked; rows 1 and 3 selected.
      for (const int index : {1, 3}) {
        LVITEMW state{};
        state.stateMask = state.state = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
      }
      const POINT p = row(list, 3);
      x->Click(p.x, p.y);
      stage = 1;
    } else if (stage == 1 && !checked(list, 3)) {
      EXPECT_FALSE(checked(list, 1));  // the other selected row followed
      EXPECT_TRUE(checked(list, 0));
      EXPECT_TRUE(checked(list, 2));
      ClickItem(*x, hwnd, IDOK);
      stage = 2;
    }
  });
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  // Kinds A, E, N, S, V, D, U: E (row 1) and S (row 3) cleared.
  EXPECT_EQ(standin->settings.State().options,
            (std::vector<rarod::option_t>{{L"SMarkerTrumps", L"ES"}}));
}

// Declining the credentials on a re-check leaves the list as it was and checks nothing.
TEST_F(X11MarkerDialogs, ConflictsRecheckDeclined) {
  standin->settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 0});
  console::CSmarkersCache cache;
  cache.Load(rarod::partaker_type_t::VirtualMachine);
  const rarod::smarker_conflict_part_t ds{L"ds-1", 'S', 3000, 0, 0, L"Datastore 1"};
  const rarod::smarker_conflict_part_t vm{L"vm-1", 'V', 2000, 0, 0, L"Machine 1"};
  markers::CSmarkerConflictsDlg dialog('V', &cache, {{L"vm-1", {L"Machine 1", {{vm, ds}}}}});
  int asked = 0;
  dialog.SetCredentialsSource([&](HWND) -> std::optional<console::SObtainedCreds> {
    ++asked;
    return std::nullopt;
  });
  standin->mark = standin->model.CallLog().size();
  int stage = 0;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [&](HWND hwnd) {
    if (GetDlgItem(hwnd, 1421) == nullptr) return;
    if (stage == 0 && platform::ui::testing::ServerShowsSurface(*x, hwnd)) {
      ClickItem(*x, hwnd, 1012, 4);
      stage = 1;
    } else if (stage == 1 && asked == 1) {
      EXPECT_EQ(dialog.Model().GetCount(), 2);
      ClickItem(*x, hwnd, IDCANCEL);
      stage = 2;
    }
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(stage, 2);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(standin->LogSince().empty());
  EXPECT_EQ(dialog.Conflicts().Entries().size(), 1u);
}

// Settings that cannot be read: the error, and the dialog closes with Cancel.
TEST_F(X11MarkerDialogs, EmailUnreadableCloses) {
  standin->dialogs.RefuseEmail("settings store unavailable");
  markers::CEmailNotificationsDlg dialog;
  const INT_PTR result = RunModal([&] { return dialog.DoModal(nullptr); }, [](HWND) {});
  standin->dialogs.RefuseEmail("");
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(ob_ctl::LoadUiString(530), 0), 0u);
  EXPECT_NE(messages[0].find(L"settings store unavailable"), std::wstring::npos);
  EXPECT_EQ(standin->LogSince(), (std::vector<rarod_standin::CLoggedCall>{Call<CallId::GetEmailNotificationsSettings>(1)}));
}


// The grid's row headers as drawn: the corner, a header per row, two rows
// selected by a click in the row headers and a Shift-click on a cell (pressed
// headers and highlighted cells), the focus row's triangle, and the empty
// placeholder row's asterisk at the end.
LRESULT CALLBACK GridHostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lp);
    const int code = static_cast<int>(header->code);
    if (code <= -3001 && code >= -3010) return 0;
    return SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(X11MarkerDialogs, GridRowHeadersSelectionAndPlaceholderDrawn) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &GridHostProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = L"GridRowHeadersHost";
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, L"GridRowHeadersHost", L"Grid", WS_OVERLAPPEDWINDOW, 40, 40, 420, 240, nullptr,
                              nullptr, nullptr, nullptr);
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SINGLESEL,
                              8, 8, 390, 180, host, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1126)), nullptr,
                              nullptr);
  const wchar_t* titles[] = {L"Name", L"Value", L"Note"};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = 110;
    column.pszText = const_cast<wchar_t*>(titles[c]);
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
  markers::CCellGridCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(list));
  for (int row = 0; row < 4; ++row) {
    const int at = grid.InsertRow(-1, markers::CreateEditCell(L"", L"row " + std::to_wstring(row + 1), 0, 0), 0);
    grid.SetCell(at, 1, markers::CreateCheckCell(L"", row % 2 == 0, 0, 0));
    grid.SetCell(at, 2, markers::CreateEditCell(L"", L"text", 0, 0));
  }
  grid.EnablePlaceholder(true);
  ASSERT_EQ(grid.RowCount(), 5);
  ShowWindow(host, SW_SHOW);
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return platform::ui::testing::ServerShowsSurface(*x, host); }));
  const auto rowCentre = [&](int row, int column) {
    RECT r{};
    grid.GetCellRect(row, column < 0 ? 0 : column, &r);
    POINT p{column < 0 ? grid.RowHeaderWidth() / 2 : (r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  };
  POINT p = rowCentre(1, -1);
  x->Click(p.x, p.y);
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return grid.IsRowSelected(1); }));
  p = rowCentre(2, 2);
  x->Key(50, true);  // Shift_L (its X key code)
  x->Click(p.x, p.y);
  x->Key(50, false);
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return grid.IsRowSelected(2); }));
  EXPECT_EQ(grid.SelectedRows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(grid.GetFocusRow(), 2);
  EXPECT_EQ(grid.Editor(), nullptr);  // the Shift-click selected rows; it opened no cell
  bool golden = false;
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] {
    if (!platform::ui::testing::ServerShowsSurface(*x, host)) return false;
    golden = platform::ui::testing::WindowMatchesGolden(host, "x11-grid-row-headers.png");
    return true;
  }));
  EXPECT_TRUE(golden);
  grid.UnsubclassWindow();
  DestroyWindow(host);
}

}  // namespace
