// The marker assignment dialog against the daemon stand-in: the model's choices,
// level rules and save as tables, then the dialog itself driven by messages: a
// level and a category set on two hypervisors in one marker call for both.
#include "console-pages/set-smarker-dlg.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>

#include "commonlib/error.h"
#include "console-pages/testing/standin-connection.h"
#include "platform/base/system.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace {

using rarod::partaker_type_t;
using rarod_standin::CallId;
using Request = rarod::CallTraits<CallId::SetObjectSmarkers>::Request;

rarod_standin::CDirectoryModel::SState World() {
  rarod_standin::CDirectoryModel::SState s;
  for (int l = 1; l <= 5; ++l) s.levels.push_back({l * 1000, L"Уровень " + std::to_wstring(l), L"", 0});
  s.categories = {{1, L"Финансы", L"деньги", 0x0000FF}, {2, L"Кадры", L"люди", 0x00AA00}, {4, L"Ops", L"", 0xAA0000}};
  s.markers[{L"esx-1", partaker_type_t::Hypervisor}] = {2000, 0x10 | 0x4, 1};
  s.markers[{L"esx-2", partaker_type_t::Hypervisor}] = {4000, 0x2, 4};
  s.markers[{L"vm-1", partaker_type_t::VirtualMachine}] = {1000, 0x1, 0};
  s.markers[{L"alice", partaker_type_t::User}] = {3000, 0x7, 2};
  return s;
}

class SetSmarkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_conn = new console_test::CStandinConnection(); }
  static void TearDownTestSuite() { delete s_conn; }
  void SetUp() override {
    s_conn->directory.SetState(World());
    m_logged = s_conn->model.LoggedCallCount();
  }
  // The kinds of the calls logged since the test began.
  std::vector<std::int32_t> CallIds() const {
    std::vector<std::int32_t> out;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i) out.push_back(log[i].callId);
    return out;
  }
  // The marker calls logged since the test began (never the one-object call).
  std::vector<Request> MarkerCalls() const {
    std::vector<Request> out;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i) {
      EXPECT_NE(log[i].callId, static_cast<std::int32_t>(CallId::SetObjectSmarker)) << "entry " << i;
      if (log[i].callId == static_cast<std::int32_t>(CallId::SetObjectSmarkers))
        out.push_back(log[i].Request<CallId::SetObjectSmarkers>());
    }
    return out;
  }
  static Request Call(std::vector<std::wstring> objects, partaker_type_t type, rarod::smarker_t marker,
                      rarod::creds_t creds = {}) {
    return Request{creds, std::move(objects), type, marker};
  }

  static console_test::CStandinConnection* s_conn;
  std::size_t m_logged = 0;
};
console_test::CStandinConnection* SetSmarkerTest::s_conn = nullptr;

TEST_F(SetSmarkerTest, ModelChoicesRulesAndOneSaveForAll) {
  console::CSetSmarkerModel model(partaker_type_t::Hypervisor, {L"esx-1", L"esx-2"});
  model.Load();
  EXPECT_EQ(model.Mask(), 0x10u);
  EXPECT_EQ(model.Current(), (rarod::smarker_t{2000, 0x14, 1}));
  EXPECT_EQ(model.CurrentLevelRow(), 1);
  EXPECT_TRUE(model.FriendsChecked());
  EXPECT_TRUE(model.CategoryChecked(0));
  EXPECT_FALSE(model.CategoryChecked(1));
  EXPECT_TRUE(model.LevelChangeAllowed(3, true));
  EXPECT_FALSE(model.LevelChangeAllowed(1, false));  // the checked level is replaced, never cleared

  // One marker for all: the first object's friends word with the kind's bit set
  // or cleared.
  struct Case {
    int levelRow;
    std::uint32_t categories;
    bool friends;
    rarod::smarker_t marker;
  };
  const auto cases = std::to_array<Case>({
      {4, 6, false, {5000, 0x4, 6}},
      {0, 0, true, {1000, 0x14, 0}},
      {-1, 1, true, {2000, 0x14, 1}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(model.Compose(cases[i].levelRow, cases[i].categories, cases[i].friends), cases[i].marker) << "row " << i;
  model.Save(2, 2, false, nullptr, "no creds");
  EXPECT_EQ(MarkerCalls(),
            (std::vector<Request>{Call({L"esx-1", L"esx-2"}, partaker_type_t::Hypervisor, {3000, 0x4, 2})}));
  EXPECT_EQ(model.Selected(), (rarod::smarker_t{3000, 0x4, 2}));
  EXPECT_FALSE(model.IsSmarkerApplicable());

  // Users have no friends bit: what was read is sent back, and the right holds.
  console::CSetSmarkerModel user(partaker_type_t::User, {L"alice"});
  user.Load();
  EXPECT_FALSE(user.FriendsChecked());
  user.Save(0, 0, true, nullptr, "no creds");
  EXPECT_EQ(MarkerCalls().back(), Call({L"alice"}, partaker_type_t::User, {1000, 0x7, 0}));
  EXPECT_TRUE(user.IsSmarkerApplicable());

  // Virtual machines need the vCenter credentials: declined, nothing is sent.
  console::CSetSmarkerModel vm(partaker_type_t::VirtualMachine, {L"vm-1"});
  vm.Load();
  const std::size_t before = MarkerCalls().size();
  try {
    vm.Save(0, 0, true, [] { return std::optional<console::SObtainedCreds>(); }, "no creds");
    ADD_FAILURE() << "saved without credentials";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "no creds");
  }
  EXPECT_EQ(MarkerCalls().size(), before);
  const rarod::creds_t creds(L"vc", L"admin", rarod::Password(L"secret"));
  // Credentials just asked: their news is made first, before the markers go.
  std::size_t sentBeforeNews = 99;
  vm.Save(0, 0, false,
          [&] {
            return std::optional<console::SObtainedCreds>(
                console::SObtainedCreds{creds, [&] { sentBeforeNews = MarkerCalls().size(); }});
          },
          "no creds");
  EXPECT_EQ(sentBeforeNews, before);
  EXPECT_EQ(MarkerCalls().back(), Call({L"vm-1"}, partaker_type_t::VirtualMachine, {1000, 0, 0}, creds));
}

TEST_F(SetSmarkerTest, ALevelNotAssignableIsShownButNeverChanged) {
  rarod_standin::CScenario scenario(s_conn->model);
  // Level 2000 (esx-1's) is not assignable; 5000 is known only to the full list
  // and is not shown.
  scenario.Every<CallId::EnumSmarkerLevels>().Result({{{1000, L"1", L"", 0}, {3000, L"3", L"", 0}}});
  scenario.Every<CallId::EnumSmarkerLevelsEx>().Result(
      {{{1000, L"1", L"", 0}, {2000, L"2", L"", 0}, {3000, L"3", L"", 0}, {5000, L"5", L"", 0}}});
  console::CSetSmarkerModel model(partaker_type_t::Hypervisor, {L"esx-1"});
  model.Load();
  ASSERT_EQ(model.Levels().size(), 3u);
  EXPECT_EQ(model.CurrentLevelRow(), 1);
  EXPECT_FALSE(model.Levels()[1].assignable);
  EXPECT_FALSE(model.LevelChangeAllowed(1, true));
  EXPECT_FALSE(model.LevelChangeAllowed(1, false));
  EXPECT_TRUE(model.LevelChangeAllowed(2, true));
}

TEST(SetSmarkerHelpers, LevelImagesAndFriendshipTexts) {
  const std::pair<std::int32_t, int> images[] = {{1000, 0}, {2000, 1}, {3000, 2}, {4000, 3}, {5000, 4},
                                                 {6000, -1}, {0, -1}, {1500, -1}};
  for (const auto& [level, image] : images) EXPECT_EQ(console::GetSmarkerLevelImageIndex(level), image) << level;
  EXPECT_EQ(console::GetFriendshipTextId(partaker_type_t::Hypervisor), 10102u);
  EXPECT_EQ(console::GetFriendshipTextId(partaker_type_t::NetworkAdapter), 10104u);
  EXPECT_THROW(console::GetFriendshipTextId(partaker_type_t::Vlan), CObError);
}

// ---- the dialog, driven by messages --------------------------------------------

UINT StateImage(HWND list, int row) {
  return (static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK)) &
          LVIS_STATEIMAGEMASK) >> 12;
}

void SetStateImage(HWND list, int row, UINT image) {
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(image);
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

TEST_F(SetSmarkerTest, DialogSetsALevelAndACategoryOnTwoObjects) {
  platform::ui::testing::CLoopDriver driver;
  console::CSetSmarkerDlg dialog(partaker_type_t::Hypervisor, {L"esx-1", L"esx-2"}, nullptr);
  struct Seen {
    bool okEnabledAtFirst = true;
    bool friendsShown = false;
    UINT levelStates[5] = {};
    UINT afterUncheck = 0;
    UINT afterCheck[2] = {};
    bool okEnabled = false;
    std::size_t skinned = 0;
  } seen;
  driver.Post([&](HWND hwnd) {
    // The lists fill when the dialog's first read answers.
    EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return !dialog.CallsOut(); }));
    HWND levels = GetDlgItem(hwnd, 1101), categories = GetDlgItem(hwnd, 1100);
    seen.okEnabledAtFirst = IsWindowEnabled(GetDlgItem(hwnd, IDOK));
    seen.skinned = dialog.SkinnedControlCount();
    seen.friendsShown = IsWindowVisible(GetDlgItem(hwnd, 1123));
    for (int i = 0; i < 5; ++i) seen.levelStates[i] = StateImage(levels, i);
    SetStateImage(levels, 1, 1);  // unchecking the checked level is refused
    seen.afterUncheck = StateImage(levels, 1);
    SetStateImage(levels, 3, 2);  // checking another replaces it
    seen.afterCheck[0] = StateImage(levels, 1);
    seen.afterCheck[1] = StateImage(levels, 3);
    SetStateImage(categories, 0, 1);
    SetStateImage(categories, 1, 2);
    seen.okEnabled = IsWindowEnabled(GetDlgItem(hwnd, IDOK));
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "marker-dialog-changed.png"));
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDOK)));
  });
  const INT_PTR result = dialog.DoModal(nullptr);
  ASSERT_EQ(result, IDOK);
  EXPECT_FALSE(seen.okEnabledAtFirst);
  EXPECT_EQ(seen.skinned, 2u);  // OK and Cancel, as the layout names them
  EXPECT_TRUE(seen.friendsShown);
  EXPECT_EQ(std::vector<UINT>(seen.levelStates, seen.levelStates + 5), (std::vector<UINT>{1, 2, 1, 1, 1}));
  EXPECT_EQ(seen.afterUncheck, 2u);
  EXPECT_EQ(seen.afterCheck[0], 1u);
  EXPECT_EQ(seen.afterCheck[1], 2u);
  EXPECT_TRUE(seen.okEnabled);
  EXPECT_EQ(MarkerCalls(),
            (std::vector<Request>{Call({L"esx-1", L"esx-2"}, partaker_type_t::Hypervisor, {4000, 0x14, 2})}));
  EXPECT_EQ(dialog.GetSelectedSmarker(), (rarod::smarker_t{4000, 0x14, 2}));
  EXPECT_TRUE(dialog.IsSmarkerApplicable());
  // The directory now holds what the dialog wrote.
  const auto state = s_conn->directory.State();
  EXPECT_EQ(state.markers.at({L"esx-2", partaker_type_t::Hypervisor}), (rarod::smarker_t{4000, 0x14, 2}));
}

TEST_F(SetSmarkerTest, DialogGreysALevelNotAssignable) {
  rarod_standin::CScenario scenario(s_conn->model);
  scenario.Every<CallId::EnumSmarkerLevels>().Result({{{1000, L"1", L"", 0}, {3000, L"3", L"", 0}}});
  scenario.Every<CallId::EnumSmarkerLevelsEx>().Result(
      {{{1000, L"Уровень 1", L"", 0}, {2000, L"Уровень 2", L"", 0}, {3000, L"Уровень 3", L"", 0}}});
  platform::ui::testing::CLoopDriver driver;
  console::CSetSmarkerDlg dialog(partaker_type_t::Hypervisor, {L"esx-1"}, nullptr);
  std::vector<UINT> states, afterUncheck, afterCheck;
  driver.Post([&](HWND hwnd) {
    EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return !dialog.CallsOut(); }));
    HWND levels = GetDlgItem(hwnd, 1101);
    for (int i = 0; i < 3; ++i) states.push_back(StateImage(levels, i));
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "marker-dialog-not-assignable.png"));
    SetStateImage(levels, 1, 3);  // clearing the level that may not be assigned: refused
    for (int i = 0; i < 3; ++i) afterUncheck.push_back(StateImage(levels, i));
    SetStateImage(levels, 2, 2);  // an assignable level replaces it
    for (int i = 0; i < 3; ++i) afterCheck.push_back(StateImage(levels, i));
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
  EXPECT_EQ(states, (std::vector<UINT>{1, 4, 1}));
  EXPECT_EQ(afterUncheck, (std::vector<UINT>{1, 4, 1}));
  EXPECT_EQ(afterCheck, (std::vector<UINT>{1, 3, 2}));
  EXPECT_TRUE(MarkerCalls().empty());
}

// ---- the dialog's calls held by the stand-in ------------------------------------

bool WaitCursor(HWND hwnd) {
  return SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT) == TRUE;
}
int Rows(HWND hwnd, int id) { return static_cast<int>(SendDlgItemMessageW(hwnd, id, LVM_GETITEMCOUNT, 0, 0)); }
void Press(HWND hwnd, int id) {
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
}

// The dialog shows at once with its first read held: empty lists, OK off (the
// friendship box changes nothing yet), the wait cursor; it fills when the read
// answers. OK's marker call held: the press returns at once, the dialog stays
// under the wait cursor, a Cancel given meanwhile waits, and the answer ends it
// with OK. The calls go as they did when they waited on the window thread.
TEST_F(SetSmarkerTest, DialogReadsAndSavesOffTheWindowThread) {
  using platform::ui::testing::Pump;
  using platform::ui::testing::PumpUntil;
  rarod_standin::CScenario opening(s_conn->model);
  opening.ChangeStep(static_cast<std::int32_t>(CallId::GetObjectSmarker), 1,
                     [](rarod_standin::CStep& step) { step.hold = "open"; });
  platform::ui::testing::CLoopDriver driver;
  console::CSetSmarkerDlg dialog(partaker_type_t::Hypervisor, {L"esx-1", L"esx-2"}, nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool driven = false;
  driver.Post([&](HWND hwnd) {
    driven = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, rarod_standin::kReturnBound);
    EXPECT_TRUE(opening.WaitHeld("open"));
    Pump({.rounds = 5});
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(dialog.CallsOut());
    EXPECT_TRUE(WaitCursor(hwnd));
    EXPECT_EQ(Rows(hwnd, 1101), 0);
    EXPECT_EQ(Rows(hwnd, 1100), 0);
    Press(hwnd, 1123);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
    Press(hwnd, IDOK);  // off, and nothing to send yet
    opening.Release("open");
    EXPECT_TRUE(PumpUntil([&] { return !dialog.CallsOut(); }));
    EXPECT_FALSE(WaitCursor(hwnd));
    EXPECT_EQ(Rows(hwnd, 1101), 5);
    EXPECT_EQ(Rows(hwnd, 1100), 3);
    EXPECT_EQ(StateImage(GetDlgItem(hwnd, 1101), 1), 2u);  // esx-1's level
    SetStateImage(GetDlgItem(hwnd, 1101), 2, 2);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
    const auto run = rarod_standin::RunWhileHeld(
        s_conn->model, CallId::SetObjectSmarkers, [&] { Press(hwnd, IDOK); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_TRUE(IsWindowVisible(hwnd));
          EXPECT_TRUE(dialog.CallsOut());
          EXPECT_TRUE(WaitCursor(hwnd));
          Press(hwnd, IDCANCEL);  // waits for the answer
          Pump({.rounds = 5});
          EXPECT_TRUE(IsWindowVisible(hwnd));
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
  });
  const INT_PTR result = dialog.DoModal(nullptr);
  EXPECT_TRUE(driven);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.GetSelectedSmarker(), (rarod::smarker_t{3000, 0x14, 1}));
  EXPECT_EQ(MarkerCalls(),
            (std::vector<Request>{Call({L"esx-1", L"esx-2"}, partaker_type_t::Hypervisor, {3000, 0x14, 1})}));
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::GetObjectSmarker),
                                                  static_cast<std::int32_t>(CallId::EnumSmarkerLevels),
                                                  static_cast<std::int32_t>(CallId::EnumSmarkerLevelsEx),
                                                  static_cast<std::int32_t>(CallId::EnumSmarkerCategories),
                                                  static_cast<std::int32_t>(CallId::GetProxyRole),
                                                  static_cast<std::int32_t>(CallId::SetObjectSmarkers)}));
}

// Cancel while the first read is held ends the dialog within the workers'
// bound; the read let go afterwards applies nothing and nothing is sent.
TEST_F(SetSmarkerTest, DialogCancelledWhileItsReadIsHeldEndsAndSendsNothing) {
  rarod_standin::CScenario opening(s_conn->model);
  opening.ChangeStep(static_cast<std::int32_t>(CallId::GetObjectSmarker), 1,
                     [](rarod_standin::CStep& step) { step.hold = "open"; });
  platform::ui::testing::CLoopDriver driver;
  std::chrono::steady_clock::time_point cancelled;
  INT_PTR result = 0;
  {
    console::CSetSmarkerDlg dialog(partaker_type_t::User, {L"alice"}, nullptr);
    driver.Post([&](HWND hwnd) {
      ASSERT_TRUE(opening.WaitHeld("open"));
      cancelled = std::chrono::steady_clock::now();
      Press(hwnd, IDCANCEL);
    });
    result = dialog.DoModal(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled,
              std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs + 1000));
    EXPECT_TRUE(dialog.Model().Levels().empty());
  }
  EXPECT_EQ(result, IDCANCEL);
  opening.Release("open");
  // The worker let go makes the rest of its read and ends.
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return CallIds().size() == 4; }));
  platform::ui::testing::Pump({.rounds = 5});
  EXPECT_TRUE(MarkerCalls().empty());
}

}  // namespace
