// The security markers page on an X server of its own (Xvfb), driven by XTest
// with the daemon stand-in beside it: a category created with a colour from the
// colour dialog, edited, a level renamed, a policy set bound to the level and a
// category deleted; the stand-in's log holds the calls with their records.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/shell/commdlg.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/x11/x11.h"
#include "programs/KelvoAdmin/markers/marker-dialogs.h"
#include "programs/KelvoAdmin/markers/smarkers-page.h"
#include "ui-console/dialog-host.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "programs/KelvoAdmin/roleswitch/testing/x11-steps.h"
#include "tools/rarod-standin/standin-scenario.h"

namespace {

using admin_test::OnlySelected;
using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using rarod_standin::Call;
using rarod_standin::CallId;

// GetWindowRect answers in screen coordinates, which is what the X client's click takes, so the
// control's centre needs no conversion.
void ClickItem(CXClient& x, HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// LVM_GETITEMRECT reads the wanted part of the row from the rectangle's left field before
// overwriting it, hence LVIR_BOUNDS there. The answer is relative to the list, so the point is
// converted to the screen before the click.
void ClickRow(CXClient& x, HWND list, int row) {
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 40, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  x.Click(p.x, p.y);
}


// The clicks travel through the X server and the dialogs run modally, so the test can't be written
// as a straight sequence. It is a row of stages polled on a timer tick: each waits for the window
// or the model state it needs, does its input and moves on.
TEST(X11MarkersPage, CategoriesLevelsAndABinding) {
  unsetenv("KELVO_UI_HEADLESS");
  // Pins the fonts to the test's own configuration, since the golden images compare rendered text.
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  CXvfb xvfb;
  std::string error;
  // The server has to be running before the X client below is made.
  ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
  CXClient x;
  InitCommonControls();
  std::vector<std::wstring> messages;
  ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT type) {
    messages.push_back(text);
    return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
  });

  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  const std::int32_t finance = standin.settings.AddCategory(L"Finance", L"money", 0x0000FF);
  const std::int32_t base = standin.settings.AddPolicySet(L"Base", L"", {});
  // Moves the mark past the seeding, so LogSince begins with the page's own first load.
  standin.mark = standin.model.CallLog().size();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DefWindowProcW;
  // A window class takes a system colour as its index plus one, so that index 0 is not mistaken
  // for a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = L"MarkersPageHost";
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, L"MarkersPageHost", L"Markers", WS_OVERLAPPEDWINDOW, 0, 0, 800, 470, nullptr, nullptr,
                              nullptr, nullptr);
  std::vector<int> told;
  markers::CSmarkersPage page([&](int id) { told.push_back(id); });
  markers::SBindingSteps steps;
  // Stands in for the chooser dialog, so the binding in stage 10 goes straight to its call and no
  // dialog stage follows it.
  steps.choose = [&](std::int32_t) { return std::optional<markers::SBindingSteps::Chosen>({base, L"Base"}); };
  steps.credentials = [] { return std::optional<console::SObtainedCreds>(console::SObtainedCreds{}); };
  page.SetBindingSteps(steps);
  HWND pageWindow = page.Create(host);
  ASSERT_NE(pageWindow, nullptr);
  ShowWindow(host, SW_SHOW);
  HWND categories = GetDlgItem(pageWindow, markers::CSmarkersPage::kCategories);
  HWND levels = GetDlgItem(pageWindow, markers::CSmarkersPage::kLevels);

  // The step the script is in. It stays put while a condition is unmet, so after a timeout its
  // value tells where the run got stuck.
  int stage = 0;
  std::string waiting;  // what the first stage still waits for
  bool golden = false, goldenChanged = false;
  // Five seconds shorter than the bound of the pump below. A modal dialog runs its own message
  // loop inside a click's handler, and the pump cannot finish until that returns; past this
  // deadline the poll cancels whichever dialog is active so the loops can unwind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  // Runs on each tick, also inside the dialogs' loops, and does at most one stage per call.
  const auto poll = [&] {
    HWND active = GetActiveWindow();
    const bool onPage = active == host;
    // The dialogs are told apart by a control that each has: the name field 1104 for a category or
    // level, the red edit for the colour dialog.
    const bool markerDialog = !onPage && active != nullptr && GetDlgItem(active, 1104) != nullptr;
    const bool colourDialog = !onPage && active != nullptr && GetDlgItem(active, COLOR_RED) != nullptr;
    if (std::chrono::steady_clock::now() > deadline && !onPage && active) EndDialog(active, IDCANCEL);
    switch (stage) {
      case 0:
        // The page reads on its loader thread; the window thread fills the lists.
        waiting = std::string(onPage ? "" : " the page active") + (page.Filled() ? "" : " the lists filled");
        if (!waiting.empty()) return;
        if (!platform::ui::testing::ServerShowsSurface(x, host)) {
          waiting = " the page on the screen";
          return;
        }
        // The page can be active to the program before the server has given its window the focus,
        // so both are awaited before the first input.
        if (!x.HasFocus(platform::ui::X11WindowOf(host))) {
          waiting = " the server's focus";
          return;
        }
        // The result is only recorded here and expected after the loop, so a mismatch still lets
        // the remaining stages run.
        golden = platform::ui::testing::WindowMatchesGolden(host, "x11-markers-page.png");
        ClickItem(x, pageWindow, 1240);
        stage = 1;
        return;
      case 1:
        if (!markerDialog || !platform::ui::testing::ServerShowsSurface(x, active)) return;
        SetDlgItemTextW(active, 1104, L"Staff");
        SetDlgItemTextW(active, 1105, L"people");
        ClickItem(x, active, 1230);
        stage = 2;
        return;
      case 2:
        if (!colourDialog || !platform::ui::testing::ServerShowsSurface(x, active)) return;
        // Red 0, green 170, blue 0 is RGB(0, 170, 0), or 0x00AA00, the colour expected in the
        // logged records.
        SetDlgItemTextW(active, COLOR_RED, L"0");
        SetDlgItemTextW(active, COLOR_GREEN, L"170");
        SetDlgItemTextW(active, COLOR_BLUE, L"0");
        ClickItem(x, active, IDOK);
        stage = 3;
        return;
      case 3:
        // The same test as in stage 1: once the colour dialog has closed, the dialog that opened
        // it is active again with the chosen colour.
        if (!markerDialog || !platform::ui::testing::ServerShowsSurface(x, active)) return;
        ClickItem(x, active, IDOK);
        stage = 4;
        return;
      case 4:
        // Two categories in the model mean the daemon's answer to the creation has been applied.
        // The surface check then makes sure the new row is on the screen before it is clicked.
        if (!onPage || page.Model().Categories().size() != 2 || !platform::ui::testing::ServerShowsSurface(x, host)) return;
        ClickRow(x, categories, 1);
        stage = 5;
        return;
      case 5:
        // The click reaches the list some time after it is sent. Pressing the edit button before
        // the selection has arrived would act on another row or on none.
        if (!OnlySelected(categories, 1)) return;
        ClickItem(x, pageWindow, 1242);
        stage = 6;
        return;
      case 6:
        if (!markerDialog || !platform::ui::testing::ServerShowsSurface(x, active)) return;
        // Only the name is replaced; the description and colour stay as the dialog loaded them,
        // and the logged update must still carry them.
        SetDlgItemTextW(active, 1104, L"Personnel");
        ClickItem(x, active, IDOK);
        stage = 7;
        return;
      case 7:
        if (!onPage || page.Model().Categories()[1].name != L"Personnel" || !platform::ui::testing::ServerShowsSurface(x, host)) return;
        // Row 2 is the third level, which the log below shows under id 3000.
        ClickRow(x, levels, 2);
        stage = 8;
        return;
      case 8:
        if (!OnlySelected(levels, 2)) return;
        ClickItem(x, pageWindow, 1247);
        stage = 9;
        return;
      case 9:
        if (!markerDialog || !platform::ui::testing::ServerShowsSurface(x, active)) return;
        SetDlgItemTextW(active, 1104, L"Internal");
        ClickItem(x, active, IDOK);
        stage = 10;
        return;
      case 10:
        if (!onPage || page.Model().Levels()[2].name != L"Internal" || !platform::ui::testing::ServerShowsSurface(x, host)) return;
        // The level isn't clicked again, so this also relies on its selection surviving the
        // rename.
        ClickItem(x, pageWindow, 1244);  // bind the chosen set to the level
        stage = 11;
        return;
      case 11:
        // Waits for the bound set's name in the model, that is, for the applied answer, before the
        // selection moves to row 0, Finance.
        if (page.Model().Levels()[2].policy_set.name != L"Base") return;
        ClickRow(x, categories, 0);
        stage = 12;
        return;
      case 12:
        if (!OnlySelected(categories, 0)) return;
        ClickItem(x, pageWindow, 1241);  // delete, answered Yes
        stage = 13;
        return;
      case 13:
        // One category left shows the delete has been applied; the picture is taken only when the
        // screen has caught up with it.
        if (page.Model().Categories().size() != 1 || !platform::ui::testing::ServerShowsSurface(x, host)) return;
        goldenChanged = platform::ui::testing::WindowMatchesGolden(host, "x11-markers-page-changed.png");
        stage = 14;
        return;
      default:
        return;
    }
  };
  {
    // The poller lives only in this block, so no tick runs the script again while the results are
    // checked below.
    const platform::ui::testing::CTickPoller poller(poll);
    platform::ui::testing::PumpUntil([&] { return stage == 14; }, std::chrono::seconds(45));
  }
  // Put back before the next check, which can leave the test: the replacement refers to the local
  // vector of messages.
  ob_ctl::SetConsoleMessageBox(nullptr);
  ASSERT_EQ(stage, 14) << (stage == 0 ? "waiting for" + waiting : "");
  EXPECT_TRUE(golden);
  EXPECT_TRUE(goldenChanged);
  // Exactly one box, the question before the delete. Neither the binding nor the edits may ask or
  // report anything.
  EXPECT_EQ(messages, (std::vector<std::wstring>{ob_ctl::LoadUiString(204)}));
  // Each of the four changes reports seven page ids, 28 in all; the binding reports none.
  EXPECT_EQ(told.size(), 4u * 7u);  // created, edited, renamed, deleted

  const auto state = standin.settings.State();
  ASSERT_EQ(state.categories.size(), 1u);
  const std::int32_t staff = state.categories[0].id;
  using Polset = rarod::CallTraits<CallId::SetSmarkerPolset>::Request;
  // A new category is sent with id 0 and gets its id at the daemon; the update that follows uses
  // that id. A level's marker is the reverse of a category's: the level's id first and -1 for the
  // category. No change is followed by a new enumeration.
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::EnumSmarkerLevelsExt>(1),
      Call<CallId::EnumSmarkerCategoriesExt>(1),
      Call<CallId::CreateSmarkerCategory>(1, {rarod::smarker_info_t{0, L"Staff", L"people", RGB(0, 170, 0)}}),
      Call<CallId::UpdateSmarkerCategory>(1, {rarod::smarker_info_t{staff, L"Personnel", L"people", RGB(0, 170, 0)}}),
      Call<CallId::UpdateSmarkerLevelDetails>(1, {rarod::smarker_info_t{3000, L"Internal", L"", 0xFFFFFF}}),
      Call<CallId::SetSmarkerPolset>(1, Polset{rarod::creds_t{}, rarod::smarker_t{3000, 0, -1},
                                               static_cast<std::uint32_t>(base)}),
      Call<CallId::DeleteSmarkerCategory>(1, {static_cast<std::uint32_t>(finance)}),
  };
  EXPECT_EQ(standin.LogSince(), log);
  EXPECT_EQ(state.levelSets.at(3000), base);

  // The page as the shell's page host makes it: it lives as long as its window.
  ob_console::CDialogHost pages;
  // Here the page is made by its registered name and the test holds no page object, only the
  // window.
  markers::RegisterMarkerPages(pages, nullptr, {});
  HWND made = pages.MakePage(L"SmarkersPage", host);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(GetDlgItem(made, markers::CSmarkersPage::kCategories), nullptr);
  DestroyWindow(made);
  DestroyWindow(host);
}


// The page's first read runs on its loader thread: the page exists while the
// categories' call is held at the daemon, its lists stay empty and the host has
// not been told; once the call goes on the window thread fills both lists and
// the host hears that page 306 is ready. A failing first read shows its box on
// the window thread, over empty lists.
LRESULT CALLBACK ReadyHostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == ob_console::kPageLoadedMessage) {
    // Keeps the reported page id in the window's user data. That starts at 0, so 0 means the host
    // has not been told yet.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(X11MarkersPage, TheLoaderReadsAndTheWindowThreadFills) {
  unsetenv("KELVO_UI_HEADLESS");
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
  InitCommonControls();
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  standin.settings.AddCategory(L"Finance", L"money", 0x0000FF);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ReadyHostProc;
  wc.lpszClassName = L"MarkersReadyHost";
  RegisterClassExW(&wc);
  // Counts the rows in the control itself, which stays at 0 until the window thread has filled it.
  const auto count = [](HWND page, int id) {
    return SendDlgItemMessageW(page, id, LVM_GETITEMCOUNT, 0, 0);
  };

  {
    HWND host = CreateWindowExW(0, L"MarkersReadyHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 470, nullptr, nullptr,
                                nullptr, nullptr);
    rarod_standin::CScenario scenario(standin.model);
    // Set before the page is created, because creating it starts the load and the call could
    // otherwise pass before the hold is in place.
    scenario.Nth<CallId::EnumSmarkerCategoriesExt>(1).Hold("categories");
    markers::CSmarkersPage page;
    HWND pageWindow = page.Create(host);
    ASSERT_NE(pageWindow, nullptr);
    ASSERT_TRUE(scenario.WaitHeld("categories"));
    // Any message the loader has already posted runs now, so the checks below would catch a list
    // filled too early.
    platform::ui::testing::Pump();
    // The levels are read before the categories, so their answer is already in when the second
    // call is held. An empty levels list therefore shows that the page fills nothing until both
    // reads are done.
    EXPECT_EQ(count(pageWindow, markers::CSmarkersPage::kLevels), 0);
    EXPECT_FALSE(page.IsLoaded());
    EXPECT_EQ(GetWindowLongPtrW(host, GWLP_USERDATA), 0);
    scenario.Release("categories");
    // The host's message is the last sign awaited; the lists must be filled by the time it
    // arrives.
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return GetWindowLongPtrW(host, GWLP_USERDATA) == 306; },
                                                 std::chrono::seconds(20)));
    EXPECT_TRUE(page.Filled());
    EXPECT_EQ(count(pageWindow, markers::CSmarkersPage::kLevels), 5);
    EXPECT_EQ(count(pageWindow, markers::CSmarkersPage::kCategories), 1);
    // Takes the page's window with it as a child, while the page object is still alive.
    DestroyWindow(host);
  }
  {
    HWND host = CreateWindowExW(0, L"MarkersReadyHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 470, nullptr, nullptr,
                                nullptr, nullptr);
    rarod_standin::CScenario scenario(standin.model);
    scenario.Nth<CallId::EnumSmarkerCategoriesExt>(1).Refuse(5, "busy");
    // The read fails on the loader thread, so each box notes the thread it was raised on, to be
    // compared with this one.
    const DWORD windowThread = GetCurrentThreadId();
    std::vector<DWORD> boxThreads;
    std::vector<std::wstring> boxes;
    ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT) {
      boxThreads.push_back(GetCurrentThreadId());
      boxes.push_back(text);
      return IDOK;
    });
    markers::CSmarkersPage page;
    HWND pageWindow = page.Create(host);
    ASSERT_NE(pageWindow, nullptr);
    // A failed load also ends as filled; waiting for success instead would run into the bound.
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return page.Filled(); }, std::chrono::seconds(20)));
    ob_ctl::SetConsoleMessageBox(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxThreads[0], windowThread);
    // rfind from position 0 that gives 0 means the text starts with string 244; whatever follows
    // it is left unchecked.
    EXPECT_EQ(boxes[0].rfind(ob_ctl::LoadUiString(244), 0), 0u);
    EXPECT_EQ(count(pageWindow, markers::CSmarkersPage::kLevels), 5);  // read before the failing call
    EXPECT_EQ(count(pageWindow, markers::CSmarkersPage::kCategories), 0);
    DestroyWindow(host);
  }
}

}  // namespace
