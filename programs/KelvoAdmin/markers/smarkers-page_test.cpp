// The security markers page against the daemon stand-in through the real client
// library: a refresh, a delete, a binding and an unbinding each leave their call
// to the page's worker, so the command returns while the daemon holds the call,
// the lists stay as they were under the wait cursor, and the answer is applied
// on the window thread after it comes.
#include "programs/KelvoAdmin/markers/smarkers-page.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controls/wizard.h"
#include "platform/ui/testing/pump.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod_standin::Call;
using rarod_standin::CallId;

// Asks the list control itself, so the tests see what the page put on display and not its model.
// The buffer starts zeroed and takes at most 255 characters and the terminator, so a longer cell
// comes back cut.
std::wstring CellText(HWND list, int row, int column) {
  wchar_t text[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

// Reads column 0 from the top row down, so comparing the result with a vector checks the order of
// the rows as well as their names.
std::vector<std::wstring> Names(HWND list) {
  std::vector<std::wstring> names;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) names.push_back(CellText(list, row, 0));
  return names;
}

// Row -1 addresses every item of a list view: the first message clears selection and focus
// everywhere, the second sets both on the one row. Without the clearing, an earlier selection
// could remain and the next command might act on it.
void SelectOnly(HWND list, int row) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  LVITEMW one{};
  one.stateMask = one.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&one));
}

TEST(SmarkersPage, EachCommandReturnsWhileItsCallIsHeld) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  // The id is kept because the delete is expected in the log with it; the category itself is gone
  // by then.
  const std::int32_t finance = standin.settings.AddCategory(L"Finance", L"money", 0x0000FF);
  standin.settings.AddCategory(L"Staff", L"people", 0x00AA00);
  const std::int32_t base = standin.settings.AddPolicySet(L"Base", L"", {});
  std::vector<std::wstring> boxes;
  // Replaces the console's message box so that no modal box stops the test: yes/no questions get
  // Yes, other boxes OK, and each text is kept to be counted at the end.
  ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT type) {
    boxes.push_back(text);
    return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
  });

  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 800, 470, nullptr, nullptr, nullptr, nullptr);
  std::vector<int> told;
  markers::CSmarkersPage page([&](int id) { told.push_back(id); });
  markers::SBindingSteps steps;
  // Both steps answer at once instead of opening a dialog. The credentials are empty, which is why
  // the expected binding calls carry a default creds_t.
  steps.choose = [&](std::int32_t) { return std::optional<markers::SBindingSteps::Chosen>({base, L"Base"}); };
  steps.credentials = [] { return std::optional<console::SObtainedCreds>(console::SObtainedCreds{}); };
  page.SetBindingSteps(steps);
  HWND made = page.Create(host);
  ASSERT_NE(made, nullptr);
  // The first load has to be finished before the log position is taken below, or its two
  // enumeration calls could land among the calls under test.
  ASSERT_TRUE(PumpUntil([&] { return page.Filled(); }));
  HWND categories = GetDlgItem(made, markers::CSmarkersPage::kCategories);
  ASSERT_EQ(Names(categories), (std::vector<std::wstring>{L"Finance", L"Staff"}));
  const std::size_t from = standin.model.CallLog().size();

  // One command: what to set up, the call to hold at the daemon, the button's id, and the checks
  // for the time during the hold and after the answer.
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> prepare;
    int command;
    std::function<void()> asBefore, applied;
  };
  // The order matters, since each case starts from the lists the previous one left: Finance and
  // Staff gain Legal by the refresh, the delete takes Finance away, and row 0 is then Staff for
  // the binding and the unbinding.
  const SCase cases[] = {
      {"refresh", CallId::EnumSmarkerLevelsExt, [&] { standin.settings.AddCategory(L"Legal", L"", 0xFF0000); },
       1140, [&] { EXPECT_EQ(Names(categories).size(), 2u); },
       [&] { EXPECT_EQ(Names(categories), (std::vector<std::wstring>{L"Finance", L"Staff", L"Legal"})); }},
      {"delete", CallId::DeleteSmarkerCategory, [&] { SelectOnly(categories, 0); }, 1241,
       [&] { EXPECT_EQ(Names(categories).size(), 3u); },
       [&] { EXPECT_EQ(Names(categories), (std::vector<std::wstring>{L"Staff", L"Legal"})); }},
      {"bind", CallId::SetSmarkerPolset, [&] { SelectOnly(categories, 0); }, 1243,
       [&] { EXPECT_EQ(CellText(categories, 0, 2), L""); },
       [&] { EXPECT_EQ(CellText(categories, 0, 2), L"Base"); }},
      {"unbind", CallId::SetSmarkerPolset, [&] { SelectOnly(categories, 0); }, 1255,
       [&] { EXPECT_EQ(CellText(categories, 0, 2), L"Base"); },
       [&] { EXPECT_EQ(CellText(categories, 0, 2), L""); }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // SendMessageW comes back only when the page's handler has returned, so a handler that waited
    // for the daemon's answer would show up in the measured time.
    const auto run = rarod_standin::RunWhileHeld(
        standin.model, c.call, [&] { SendMessageW(made, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          // Gives messages already queued a chance to run, so a list changed too early is caught
          // by asBefore.
          Pump({.rounds = 5});
          EXPECT_TRUE(page.CallsOut());
          // TRUE says the page handled the cursor message itself, as it must to keep the wait
          // cursor up.
          EXPECT_EQ(SendMessageW(made, WM_SETCURSOR, reinterpret_cast<WPARAM>(made), HTCLIENT), TRUE);
          c.asBefore();
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    // The answer is applied by a message on this thread, so the wait has to pump. A failure ends
    // the test here because the next case needs this one's result.
    ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
    c.applied();
  }
  // The question before the delete and the one before the unbinding, nothing else.
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(told.size(), 7u);  // the delete told the marker pages
  const auto log = standin.model.CallLog();
  const std::vector<rarod_standin::CLoggedCall> calls(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
  // With Finance deleted, Staff has moved up to index 0.
  const std::int32_t staff = standin.settings.State().categories.at(0).id;
  using Polset = rarod::CallTraits<CallId::SetSmarkerPolset>::Request;
  // A category's marker has -1 in its level field. Unbinding is the same call as binding with
  // policy set -1, sent unsigned as 0xFFFFFFFF. No enumeration follows the delete or the bindings:
  // the page updates its lists without reading them again.
  EXPECT_EQ(calls, (std::vector<rarod_standin::CLoggedCall>{
                       Call<CallId::EnumSmarkerLevelsExt>(1),
                       Call<CallId::EnumSmarkerCategoriesExt>(1),
                       Call<CallId::DeleteSmarkerCategory>(1, {static_cast<std::uint32_t>(finance)}),
                       Call<CallId::SetSmarkerPolset>(1, Polset{rarod::creds_t{}, rarod::smarker_t{-1, 0, staff},
                                                                static_cast<std::uint32_t>(base)}),
                       Call<CallId::SetSmarkerPolset>(1, Polset{rarod::creds_t{}, rarod::smarker_t{-1, 0, staff},
                                                                static_cast<std::uint32_t>(-1)}),
                   }));
  // The replacement refers to this test's local vector and must not outlive it.
  ob_ctl::SetConsoleMessageBox({});
  DestroyWindow(made);
  DestroyWindow(host);
}

}  // namespace
