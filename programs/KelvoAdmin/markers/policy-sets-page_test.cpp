// The policy sets page against the daemon stand-in through the real client
// library: its groups and sets are read on the page's worker, so the page is
// made, and a refresh returns, while the daemon holds the read; the rows come
// with the answer.
#include "programs/KelvoAdmin/markers/policy-sets-page.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console-pages/data-loader.h"
#include "platform/ui/testing/pump.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod_standin::CallId;

TEST(PolicySetsPage, MadeAndRefreshedWhileTheReadIsHeld) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  auto state = standin.settings.State();
  state.policyGroups = {{3, L"Three", L"s3"}};
  state.policySets.push_back(rarod_standin::SPolicySet{});
  state.policySets.back().set.id = 1;
  state.policySets.back().set.name = L"A";
  standin.settings.SetState(state);
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 700, 500, nullptr, nullptr, nullptr, nullptr);
  markers::CPolicySetsPage page;
  HWND made = nullptr;
  const auto opened = rarod_standin::RunWhileHeld(
      standin.model, CallId::EnumPolicySets, [&] { made = page.Create(host); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_NE(made, nullptr);
        EXPECT_EQ(page.Rows().GetCount(), 0);  // the page is there before its sets
      });
  EXPECT_TRUE(opened.held);
  EXPECT_LT(opened.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return page.Rows().GetCount() > 0; }));
  const int rows = page.Rows().GetCount();

  auto more = standin.settings.State();
  more.policySets.push_back(more.policySets.back());
  more.policySets.back().set.id = 2;
  more.policySets.back().set.name = L"B";
  standin.settings.SetState(more);
  const auto refreshed = rarod_standin::RunWhileHeld(
      standin.model, CallId::EnumPolicySets,
      [&] { SendMessageW(made, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_EQ(page.Rows().GetCount(), rows);  // as it was until the answer
        EXPECT_EQ(SendMessageW(made, WM_SETCURSOR, reinterpret_cast<WPARAM>(made), HTCLIENT), TRUE);
      });
  EXPECT_TRUE(refreshed.held);
  EXPECT_LT(refreshed.took, rarod_standin::kReturnBound);
  const std::size_t sets = page.Model().Sets().size();
  ASSERT_TRUE(PumpUntil([&] { return page.Model().Sets().size() == sets + 1; }));
  EXPECT_GT(page.Rows().GetCount(), rows);
  DestroyWindow(made);
  DestroyWindow(host);
}

// The first read is the page's load: while it is held the page is made and
// not loaded, and its host hears nothing (it keeps its waiter over the page);
// the host is told, once, when the answer has filled the page.
TEST(PolicySetsPage, TellsItsHostItIsReadyOnlyAfterTheFirstRead) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  auto state = standin.settings.State();
  state.policySets.push_back(rarod_standin::SPolicySet{});
  state.policySets.back().set.id = 1;
  state.policySets.back().set.name = L"A";
  standin.settings.SetState(state);
  static std::vector<std::pair<WPARAM, LPARAM>> told;
  told.clear();
  WNDCLASSW type{};
  type.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == console::kPageLoadedMessage) told.emplace_back(wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
  };
  type.lpszClassName = L"PolicySetsTestHost";
  RegisterClassW(&type);
  HWND host = CreateWindowExW(0, L"PolicySetsTestHost", L"host", WS_POPUP, 0, 0, 700, 500, nullptr, nullptr, nullptr,
                              nullptr);
  markers::CPolicySetsPage page;
  HWND made = nullptr;
  const auto opened = rarod_standin::RunWhileHeld(
      standin.model, CallId::EnumPolicySets, [&] { made = page.Create(host); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_FALSE(page.IsLoaded());
        EXPECT_TRUE(told.empty());
      });
  EXPECT_TRUE(opened.held);
  EXPECT_LT(opened.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
  EXPECT_TRUE(page.IsLoaded());
  EXPECT_GT(page.Rows().GetCount(), 0);  // filled before the host heard
  EXPECT_EQ(told, (std::vector<std::pair<WPARAM, LPARAM>>{{reinterpret_cast<WPARAM>(made), markers::CPolicySetsPage::IDD}}));
  // A refresh tells nobody.
  SendMessageW(made, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0);
  ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  Pump({.rounds = 5});
  EXPECT_EQ(told.size(), 1u);
  DestroyWindow(made);
  DestroyWindow(host);
}

}  // namespace
