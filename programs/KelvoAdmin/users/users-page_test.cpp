// The users page on the headless window layer against the stand-in: the
// loader gathers and the window thread applies; the marker columns; the
// selection kept across a refresh; the command enabling; removal of two
// principals of which the server refuses one; the marker of two principals;
// the export's bytes; a message the page does not take.
#include "users-page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "ldap-directory.h"
#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/ui/testing/golden.h"
#include "testing/dialog-driver.h"
#include "testing/users-standin.h"
#include "tools/ldap-fixture/slapd-fixture.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;
using users_test::CDialogDriver;

users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

// Pumps the thread's messages until the condition holds (bounded).
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class UsersPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = Standin();
    s.Reset();
    s.settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
    s.settings.AddPrincipal(MakeUserInfo(L"boris@KELVO.TEST", L"boris@KELVO.TEST"));
    s.settings.AddPrincipal(MakeUserInfo(L"S-1-5-21-1-2-3-1001", L"ws01$@AD.TEST", {}, 0x7D6C));
    s.settings.AddPrincipal(MakeUserInfo(L"vera@KELVO.TEST", L"vera@KELVO.TEST"));
    const auto finance = s.settings.AddCategory(L"Finance", L"", 0x0000FF);
    s.settings.SetPartaker({L"boris@KELVO.TEST", rarod::partaker_type_t::User, 3000, 0, finance});
    m_host = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 700, 420, nullptr, nullptr, nullptr,
                             nullptr);
    m_page = std::make_unique<CUsersPage>(nullptr);
    m_page->SetSendToPage([this](int id, const console::ConsoleMessage& m) { sent.emplace_back(id, m.type); });
    ASSERT_NE(m_page->Create(m_host), nullptr);
    RECT client{};
    GetClientRect(m_host, &client);
    SetWindowPos(m_page->GetHwnd(), nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_SHOWWINDOW);
    ASSERT_TRUE(PumpUntil([&] { return m_page->Rows().size() == 4; }));
    m_from = s.model.LoggedCallCount();
  }
  void TearDown() override {
    DestroyWindow(m_page->GetHwnd());
    m_page.reset();
    DestroyWindow(m_host);
  }
  bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(m_page->GetHwnd(), id)) != FALSE; }
  // The page's daemon calls answer on its worker: pumps until every answer is applied.
  void Answered() { ASSERT_TRUE(PumpUntil([this] { return !m_page->CallsOut(); })); }

  HWND m_host = nullptr;
  std::unique_ptr<CUsersPage> m_page;
  std::vector<std::pair<int, int>> sent;
  std::size_t m_from = 0;
};

TEST_F(UsersPageTest, LoadedRowsMarkersSelectionAndEnabling) {
  const auto rows = m_page->Rows();
  const auto levels = Standin().settings.State().levels;
  const auto levelName = [&](int id) {
    for (const auto& l : levels)
      if (l.id == id) return l.name;
    return std::wstring();
  };
  EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"anna@KELVO.TEST", levelName(1000), L""}));
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"boris@KELVO.TEST", levelName(3000), L"Finance"}));
  EXPECT_EQ(m_page->SelectedRows(), (std::vector<int>{0}));  // the first load selects the first row
  EXPECT_EQ(m_page->StatusText(), L"Selected: 1 of 4");
  EXPECT_TRUE(Enabled(1003));
  RedrawWindow(m_host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_host, "users-page-171.png"));

  m_page->SelectRows({2});  // a computer account alone: properties yes, password no
  EXPECT_TRUE(Enabled(1004));
  EXPECT_FALSE(Enabled(1003));
  m_page->SelectRows({1, 3});
  EXPECT_TRUE(Enabled(998));
  EXPECT_TRUE(Enabled(1108));
  EXPECT_FALSE(Enabled(1004));
  EXPECT_FALSE(Enabled(1446));
  EXPECT_FALSE(Enabled(1003));
  EXPECT_EQ(m_page->StatusText(), L"Selected: 2 of 4");

  // A refresh keeps the two rows, however the server orders them.
  auto state = Standin().settings.State();
  std::reverse(state.principals.begin(), state.principals.end());
  Standin().settings.SetState(state);
  m_page->Refresh();
  Answered();
  std::vector<std::wstring> selected;
  for (int row : m_page->SelectedRows()) selected.push_back(m_page->Rows()[static_cast<std::size_t>(row)][0]);
  EXPECT_EQ(selected, (std::vector<std::wstring>{L"vera@KELVO.TEST", L"boris@KELVO.TEST"}));
  const auto log = Standin().CallsFrom(m_from, CallId::EnumPrincipals);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::get<1>(log[0].Request<CallId::EnumPrincipals>()));  // a refresh forces
}

TEST_F(UsersPageTest, RemovalOfTwoWithOneRefused) {
  Standin().settings.FailCall(CallId::DeletePrincipal, 2, "Principal is in use");
  m_page->SelectRows({0, 1});
  CDialogDriver driver;
  driver.answers = {IDYES};
  m_page->OnRemove();
  Answered();
  std::vector<std::wstring> names;
  for (const auto& r : m_page->Rows()) names.push_back(r[0]);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"boris@KELVO.TEST", L"ws01$@AD.TEST", L"vera@KELVO.TEST"}));
  EXPECT_EQ(m_page->Principals(), 3u);
  ASSERT_EQ(driver.boxes.size(), 2u);
  const std::wstring dashes(72, L'-');
  EXPECT_EQ(driver.boxes[1].text, L"Some principals could not be removed.\r\n\r\n" + dashes +
                                      L"\r\n\"boris@KELVO.TEST\" : \"Principal is in use\"\r\n" + dashes);
  const auto calls = Standin().CallsFrom(m_from, CallId::DeletePrincipal);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{172, 0}}));

  // No: nothing is sent.
  driver.answers = {IDNO};
  m_page->SelectRows({0});
  m_page->OnRemove();
  Answered();
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::DeletePrincipal).size(), 2u);
}

// A directory that answers the picker with fixed objects.
class CFixedDirectory : public IDirectoryBrowser {
 public:
  std::optional<std::wstring> BrowseDomain(HWND) override { return std::nullopt; }
  std::optional<std::wstring> BrowseContainer(HWND, const std::wstring&) override { return std::nullopt; }
  std::optional<std::vector<DirectoryObject>> PickObjects(HWND) override { return objects; }
  std::optional<std::vector<DirectoryObject>> objects;
};

std::vector<std::uint8_t> Sid(std::uint32_t rid) {
  std::vector<std::uint8_t> b{1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(rid >> (8 * k)));
  return b;
}

// A refresh, a removal, an addition from the directory, the default rules
// that follow an addition and the read that follows a password reset call the
// daemon on the page's worker: each returns
// while its call is held, the rows as they were until the answer, and the page
// ends within the loader's bound while a call is still held.
TEST_F(UsersPageTest, EachCommandReturnsWhileItsCallIsHeldAndThePageEndsWithinTheBound) {
  CDialogDriver driver;
  CFixedDirectory directory;
  directory.objects = std::vector<DirectoryObject>{
      {L"LDAP://dc/cn=Ivan", L"user", L"ivan", 0x200, Sid(1105), L"ivan@ad.test"}};
  m_page->SetDirectory(&directory);
  m_page->SetTokenProviders([] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(); });
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> command;
    std::size_t rowsAfter;
    std::size_t nth = 1;            // the held call is the nth of its kind
    std::size_t shownWhileHeld = 0;  // rows the command's first answer added before the held call
  };
  // The default rules of the rows' additions make a daemon call of their own.
  int fresh = 0;
  const auto addAnother = [&] {
    directory.objects = std::vector<DirectoryObject>{
        {L"LDAP://dc/cn=Olga", L"user", L"olga", 0x200, Sid(static_cast<std::uint32_t>(1200 + fresh++)), L""}};
    SetDefaultRulesHooks({.add =
                              [](const auto&) {
                                std::vector<rarod::target_t> hosts;
                                cmidEnumTargets(4, &hosts);
                                return std::wstring();
                              },
                          .told = {}});
    const std::size_t shown = m_page->Rows().size();
    m_page->OnAddFromDirectory();
    // The addition's answer applied (its row shown) queues the rules' call.
    EXPECT_TRUE(PumpUntil([&] { return m_page->Rows().size() > shown; }));
  };
  const SCase cases[] = {
      {"refresh", CallId::EnumPrincipals, [&] { m_page->Refresh(); }, 4u},
      {"remove", CallId::DeletePrincipal,
       [&] {
         m_page->SelectRows({0});
         driver.answers = {IDYES};
         m_page->OnRemove();
       },
       3u},
      {"add from the directory", CallId::AddPrincipal, [&] { m_page->OnAddFromDirectory(); }, 4u},
      // The reset dialog's own calls go first (its change, then the read and
      // the write of the first logon bit); the page's read after it is held.
      {"the read after a reset", CallId::GetPrincipalInfo,
       [&] {
         const auto rows = m_page->Rows();
         for (std::size_t row = 0; row < rows.size(); ++row)
           if (rows[row][0] == L"vera@KELVO.TEST") m_page->SelectRows({static_cast<int>(row)});
         driver.Run({[](HWND d) {
           CDialogDriver::Type(d, 5010, L"pw");
           CDialogDriver::Type(d, 5011, L"pw");
           CDialogDriver::Click(d, IDOK);
         }});
         m_page->DoModifyPassword();
       },
       4u, 2},
      // The addition has answered (its row is shown); the rules' call is held.
      {"the default rules of an addition", CallId::EnumTargets, addAnother, 5u, 1, 1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = m_page->Rows().size();
    const auto run = rarod_standin::RunWhileHeld(
        Standin().model, c.call, c.command,
        [&] {
          int rounds = 0;
          PumpUntil([&] { return ++rounds > 5; });  // the window thread takes its messages
          EXPECT_TRUE(m_page->CallsOut());
          EXPECT_EQ(m_page->Rows().size(), before + c.shownWhileHeld);
        },
        c.nth);
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    Answered();
    EXPECT_EQ(m_page->Rows().size(), c.rowsAfter);
  }
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::AddPrincipal).size(), 2u);
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::ChangePassword).size(), 1u);

  // Each command again, its call held while the page goes: the page ends within
  // the loader's bound and applies nothing.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    rarod_standin::CScenario scenario(Standin().model);
    const auto made = Standin().model.CallCount(static_cast<std::int32_t>(c.call));
    scenario.ChangeStep(static_cast<std::int32_t>(c.call), c.nth, [](rarod_standin::CStep& step) { step.hold = "held"; });
    c.command();
    ASSERT_TRUE(scenario.WaitHeld("held"));
    const auto closing = std::chrono::steady_clock::now();
    DestroyWindow(m_page->GetHwnd());
    EXPECT_LT(std::chrono::steady_clock::now() - closing,
              std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(1));
    scenario.Release("held");
    EXPECT_EQ(Standin().model.CallCount(static_cast<std::int32_t>(c.call)), made + c.nth);
    m_page = std::make_unique<CUsersPage>(nullptr);
    m_page->SetDirectory(&directory);
    m_page->SetTokenProviders([] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(); });
    ASSERT_NE(m_page->Create(m_host), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return m_page->IsLoaded() && !m_page->CallsOut(); }));
  }
  SetDefaultRulesHooks({});
}

// The list's keys: Delete asks once and removes the selected principal once
// (the list sends it as a command, not as a second notification too); F5 reads
// the principals again, forced.
TEST_F(UsersPageTest, TheListsDeleteAndRefreshKeys) {
  m_page->SelectRows({3});
  CDialogDriver driver;
  driver.answers = {IDYES};
  SendMessageW(m_page->List(), WM_KEYDOWN, VK_DELETE, 0);
  Answered();
  EXPECT_EQ(driver.boxes.size(), 1u);
  const auto deleted = Standin().CallsFrom(m_from, CallId::DeletePrincipal);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(std::get<0>(deleted[0].Request<CallId::DeletePrincipal>()).name, L"vera@KELVO.TEST");
  EXPECT_EQ(m_page->Rows().size(), 3u);

  SendMessageW(m_page->List(), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Standin().CallsFrom(m_from, CallId::EnumPrincipals).empty(); }));
  const auto reads = Standin().CallsFrom(m_from, CallId::EnumPrincipals);
  EXPECT_TRUE(std::get<1>(reads[0].Request<CallId::EnumPrincipals>()));
}

// The page follows its frame: wider and taller, the list grows, the status line
// goes down and the commands go right; smaller than its template, everything
// stays where the template's size puts it.
TEST_F(UsersPageTest, TheControlsFollowThePagesSizeButNotBelowTheTemplate) {
  HWND page = m_page->GetHwnd();
  const auto rect = [page](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(page, id), &r);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const auto size = [page](int cx, int cy) { SetWindowPos(page, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE); };
  size(10, 10);  // below the template: the template's layout
  const RECT smallest = rect(1000), smallestCommand = rect(1067);
  size(1000, 600);
  const RECT list = rect(1000), status = rect(1071), command = rect(1067), refresh = rect(1012);
  EXPECT_GT(list.right, smallest.right);
  EXPECT_GT(command.left, smallestCommand.left);
  size(1100, 650);
  const RECT wide = rect(1000);
  EXPECT_EQ(wide.right - list.right, 100);
  EXPECT_EQ(wide.bottom - list.bottom, 50);
  EXPECT_EQ(wide.left, list.left);
  EXPECT_EQ(wide.top, list.top);
  EXPECT_EQ(rect(1071).top, status.top + 50);
  EXPECT_EQ(rect(1067).left, command.left + 100);
  EXPECT_EQ(rect(1067).top, command.top);
  EXPECT_EQ(rect(1012).left, refresh.left + 100);
  size(10, 10);
  const RECT back = rect(1000), backCommand = rect(1067);
  EXPECT_TRUE(EqualRect(&back, &smallest));
  EXPECT_TRUE(EqualRect(&backCommand, &smallestCommand));
}

// A data-changed message marks the page stale; the next showing reads the
// principals again (not forced); a showing of a page that is not stale reads none.
TEST_F(UsersPageTest, StalePageReadsAgainWhenShown) {
  const auto shown = [this] {
    m_page->OnPageShown();
    ASSERT_TRUE(PumpUntil([this] { return !m_page->CallsOut(); }));  // the domains' answer applied
  };
  shown();
  EXPECT_TRUE(Standin().CallsFrom(m_from, CallId::EnumPrincipals).empty());
  Standin().settings.AddPrincipal(MakeUserInfo(L"new@KELVO.TEST", L"new@KELVO.TEST"));
  EXPECT_TRUE(m_page->Receive({0, L""}));
  shown();
  const auto calls = Standin().CallsFrom(m_from, CallId::EnumPrincipals);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(std::get<1>(calls[0].Request<CallId::EnumPrincipals>()));
  EXPECT_EQ(m_page->Rows().size(), 5u);
  shown();  // no longer stale
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::EnumPrincipals).size(), 1u);
}

TEST_F(UsersPageTest, ExportBytesAndMessagesNotTaken) {
  const auto path = std::filesystem::temp_directory_path() / ("users-export-" + std::to_string(getpid()) + ".txt");
  m_page->SetExportChooser([&](HWND) { return std::optional<ExportChoice>({path.wstring(), true, 2}); });
  m_page->SelectRows({1});
  m_page->ExportList();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::string expected = "\xFF\xFE";
  for (const char* c = "Name,Principal\r\nboris@KELVO.TEST,boris@KELVO.TEST\r\n"; *c; ++c) {
    expected += *c;
    expected += '\0';
  }
  EXPECT_EQ(bytes, expected);

  CDialogDriver driver;
  EXPECT_TRUE(m_page->Receive({0, L""}));
  EXPECT_FALSE(m_page->Receive({1, L""}));
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"Not implemented.");
}

TEST_F(UsersPageTest, DirectoryCommandMovesOnceAndEventsGoToTheirPage) {
  HWND page = m_page->GetHwnd();
  const auto top = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(page, id), &r);
    return r.top;
  };
  const LONG before = top(1067);
  m_page->ArrangeDirectoryCommands(false);
  const LONG up = top(1067);
  m_page->ArrangeDirectoryCommands(false);
  EXPECT_EQ(top(1067), up);  // twice the same answer moves nothing more
  EXPECT_LT(up, before);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1001)));
  m_page->ArrangeDirectoryCommands(true);
  EXPECT_EQ(top(1067), before);
  m_page->SelectRows({3});
  m_page->ShowPrincipalEvents();
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{175, 2}}));
}

TEST_F(UsersPageTest, ThreePickedOneWithoutSidTwoAddedOneSummary) {
  CFixedDirectory directory;
  m_page->SetDirectory(&directory);
  std::vector<std::vector<std::wstring>> rules;
  SetDefaultRulesHooks({[&](const auto& added) {
                          std::vector<std::wstring> names;
                          for (const auto& a : added) names.push_back(a.name);
                          rules.push_back(names);
                          return std::wstring();
                        },
                        [&](const auto&, bool report, HWND) { EXPECT_TRUE(report); }});
  CDialogDriver driver;
  // Cancelled: nothing added, nothing shown.
  directory.objects = std::nullopt;
  m_page->OnAddFromDirectory();
  EXPECT_TRUE(driver.boxes.empty());
  EXPECT_TRUE(Standin().CallsFrom(m_from, CallId::AddPrincipal).empty());

  directory.objects = std::vector<DirectoryObject>{
      {L"LDAP://dc/cn=Ivan", L"user", L"ivan", 0x200, Sid(1105), L"ivan@ad.test"},
      {L"LDAP://dc/cn=NoSid", L"user", L"nosid", 0x200, {}, L""},
      {L"LDAP://dc/cn=WS02", L"computer", L"WS02$", 0x1002, Sid(1002), L""}};
  m_page->OnAddFromDirectory();
  Answered();
  SetDefaultRulesHooks({});
  const auto calls = Standin().CallsFrom(m_from, CallId::AddPrincipal);
  ASSERT_EQ(calls.size(), 2u);
  const auto first = std::get<0>(calls[0].Request<CallId::AddPrincipal>());
  const auto second = std::get<0>(calls[1].Request<CallId::AddPrincipal>());
  EXPECT_EQ(first.name, L"S-1-5-21-1105");
  EXPECT_EQ(first.text_b, L"ivan@ad.test");
  EXPECT_EQ(first.roles, 0x7D64u);
  EXPECT_EQ(first.account_flags, 0x80u);
  EXPECT_EQ(second.roles, 0x7D6Cu);
  EXPECT_EQ(second.account_flags, 0xC0u);
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text,
            L"Some objects could not be added.\r\n\r\nThe object LDAP://dc/cn=NoSid lacks the attribute objectSid.\r\n");
  EXPECT_EQ(m_page->Rows().size(), 6u);
  EXPECT_EQ(rules, (std::vector<std::vector<std::wstring>>{{L"S-1-5-21-1105", L"S-1-5-21-1002"}}));
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{172, 0}, {174, 0}}));
}

// The marker of two principals through the marker dialog: one marker call per
// principal, and both rows show the new level and category.
TEST_F(UsersPageTest, MarkerOfTwoPrincipals) {
  m_page->SelectRows({0, 3});
  CDialogDriver driver;
  // The dialog's lists fill when its first read answers.
  driver.Run({CDialogDriver::When([](HWND d) { return CDialogDriver::ListHasRows(d, 1101); }, [&](HWND d) {
    HWND levels = GetDlgItem(d, 1101), categories = GetDlgItem(d, 1100);
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(2);
    SendMessageW(levels, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&state));  // level 4000
    SendMessageW(categories, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    CDialogDriver::Click(d, IDOK);
  })});
  m_page->SetSecurityMarker();
  EXPECT_TRUE(Standin().CallsFrom(m_from, CallId::SetObjectSmarker).empty());
  const auto calls = Standin().CallsFrom(m_from, CallId::SetObjectSmarkers);
  ASSERT_EQ(calls.size(), 1u);  // one call for both
  EXPECT_EQ(std::get<1>(calls[0].Request<CallId::SetObjectSmarkers>()),
            (std::vector<std::wstring>{L"anna@KELVO.TEST", L"vera@KELVO.TEST"}));
  const auto rows = m_page->Rows();
  EXPECT_EQ(rows[0][1], rows[3][1]);
  EXPECT_NE(rows[0][1], rows[2][1]);  // the others keep theirs
  EXPECT_EQ(rows[0][2], L"Finance");
  EXPECT_EQ(rows[3][2], L"Finance");
}

// The column layout "PincList" of the console's settings: applied when the list
// is made, stored when the page goes, read back by the next page.
TEST(UsersPageLayout, StoredWhenThePageGoesAndAppliedByTheNext) {
  ob_test::CMachineRoot root{{.prefix = "users-layout"}};
  Standin().Reset();
  ob_console::CCfgImpl settings;
  HWND host = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 700, 420, nullptr, nullptr, nullptr,
                              nullptr);
  const auto make = [&](ob_console::CCfgImpl& cfg) {
    auto page = std::make_unique<CUsersPage>(nullptr);
    page->SetSettings(&cfg);
    page->Create(host);
    return page;
  };
  auto first = make(settings);
  HWND list = first->List();
  const int w0 = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
  const int w1 = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
  EXPECT_NEAR(w0, w1, 2);  // the default thirds
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, w0 * 2);
  int order[3] = {2, 0, 1};
  SendMessageW(list, LVM_SETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order));
  DestroyWindow(first->GetHwnd());
  first.reset();

  ob_console::CCfgImpl reread;  // what the registry now holds
  EXPECT_EQ(reread.GetPincList().order, (std::vector<int>{2, 0, 1}));
  auto second = make(reread);
  HWND again = second->List();
  EXPECT_NEAR(static_cast<int>(SendMessageW(again, LVM_GETCOLUMNWIDTH, 0, 0)), w0 * 2, 2);
  int back[3] = {};
  SendMessageW(again, LVM_GETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(back));
  EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int>{2, 0, 1}));
  DestroyWindow(second->GetHwnd());
  second.reset();
  DestroyWindow(host);
}

class CPluggedProvider : public IProvider {
 public:
  void Poll() override {}
  void Write(const TokenMedium&, const Password&, const std::shared_ptr<CCredentials>&) override {}
  std::shared_ptr<CCredentials> Read(const TokenMedium&, const Password&) override { return nullptr; }
  void ListMedia(MediaList&) override {}
};

TEST_F(UsersPageTest, PasswordResetFromThePageClearsTheFirstLogonBit) {
  auto state = Standin().settings.State();
  state.principals[0].account_flags = 0x280;
  Standin().settings.SetState(state);
  m_page->Refresh();
  Answered();
  m_page->SelectRows({0});
  // No token provider at all: the dialog without tokens.
  m_page->SetTokenProviders([] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(); });
  CDialogDriver driver;
  int idd = 0;
  driver.Run({[&](HWND d) {
    idd = GetDlgItem(d, 5031) ? 5007 : 5006;
    CDialogDriver::Type(d, 5010, L"pw");
    CDialogDriver::Type(d, 5011, L"pw");
    CDialogDriver::Click(d, IDOK);
  }});
  m_page->DoModifyPassword();
  Answered();
  EXPECT_EQ(idd, 5006);
  std::vector<std::int32_t> ids;
  for (const auto& c : Standin().LogFrom(m_from))
    if (c.callId != 184 && c.callId != static_cast<std::int32_t>(CallId::GetObjectsSmarkers) &&
        c.callId != static_cast<std::int32_t>(CallId::EnumSmarkerLevels) &&
        c.callId != static_cast<std::int32_t>(CallId::EnumSmarkerCategories))
      ids.push_back(c.callId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{191, 185, 186, 185}));
  EXPECT_EQ(Standin().settings.State().principals[0].account_flags, 0x80u);
  // A computer account: refused before any dialog.
  m_page->SelectRows({2});
  const auto before = Standin().model.LoggedCallCount();
  m_page->DoModifyPassword();
  EXPECT_EQ(Standin().model.LoggedCallCount(), before);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_NE(driver.boxes[1].text.find(L"A computer account's password cannot be reset here."), std::wstring::npos);
}

}  // namespace

namespace {

// The session as the program gives it, over the stand-in: a connection the
// daemon dropped counts as lost; reconnecting opens the client library's
// connection again (or declines), and each attempt is counted.
struct CSessionOverStandin {
  explicit CSessionOverStandin(bool accept) {
    SetSessionHooks({[](const std::exception& e) { return ob::GetExceptionCode(e) == ERROR_HANDLE_EOF; },
                     [this, accept](HWND) {
                       ++reconnects;
                       if (accept) Connect();
                       return accept;
                     },
                     {}});
  }
  ~CSessionOverStandin() {
    SetSessionHooks({});
    Connect();  // the next test finds the library connected
  }
  // The login's connect, made on its dialog's worker.
  static void Connect() {
    std::wstring host = L"127.0.0.1", port = std::to_wstring(Standin().server.Port());
    admin_test::OwnCall([&] { cmidConnectToRarod(host, port, 60); });
  }
  int reconnects = 0;
};

}  // namespace

// A refresh whose read the daemon drops: with the reconnection accepted the
// configuration page is told and the principals are read once more, no box;
// declined, the error box and no second read; dropped twice, one reconnection
// only, then the box.
TEST_F(UsersPageTest, ARefreshAfterALostConnectionReadsOnceMore) {
  struct Case {
    bool accept;
    std::size_t drops;
    int reconnects;
    std::size_t reads;
    std::size_t boxes;
    std::vector<std::pair<int, int>> told;
  };
  const Case cases[] = {
      {true, 1, 1, 2, 0, {{172, 0}}},
      {false, 1, 1, 1, 1, {}},
      {true, 2, 1, 2, 1, {{172, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "accept " << c.accept << " drops " << c.drops);
    sent.clear();
    const auto from = Standin().model.LoggedCallCount();
    CSessionOverStandin session(c.accept);
    CDialogDriver driver;
    {
      rarod_standin::CScenario scenario(Standin().model);
      for (std::size_t n = 1; n <= c.drops; ++n) scenario.Nth<CallId::EnumPrincipals>(n).Drop();
      m_page->Refresh();
      Answered();
    }
    EXPECT_EQ(session.reconnects, c.reconnects);
    EXPECT_EQ(Standin().CallsFrom(from, CallId::EnumPrincipals).size(), c.reads);
    EXPECT_EQ(driver.boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(driver.boxes[0].text.rfind(L"The principals could not be read.", 0), 0u);
    }
    EXPECT_EQ(sent, c.told);
    if (c.boxes == 0) {
      EXPECT_EQ(m_page->Rows().size(), 4u);
    }
  }
}

// A removal whose deletion the daemon drops is that principal's failure (the
// next one goes on): no reconnection inside the per-principal steps.
TEST_F(UsersPageTest, ADroppedDeletionIsThatPrincipalsFailure) {
  CSessionOverStandin session(true);
  CDialogDriver driver;
  driver.answers = {IDYES};
  m_page->SelectRows({0, 3});
  {
    rarod_standin::CScenario scenario(Standin().model);
    scenario.Nth<CallId::DeletePrincipal>(1).Drop();
    m_page->OnRemove();
    Answered();
  }
  EXPECT_EQ(session.reconnects, 0);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_NE(driver.boxes[1].text.find(L"\"anna@KELVO.TEST\" : "), std::wstring::npos);
}

// The page's first load dropped on the loader's thread: the reconnection is
// offered on the window thread and the principals come with the second read.
TEST(UsersPageLoad, ALoadDroppedOnTheLoaderThreadReadsAgainAfterReconnecting) {
  auto& s = Standin();
  s.Reset();
  s.settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  CSessionOverStandin session(true);
  CDialogDriver driver;
  rarod_standin::CScenario scenario(s.model);
  scenario.Nth<CallId::EnumPrincipals>(1).Drop();
  const auto from = s.model.LoggedCallCount();
  HWND host = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 700, 420, nullptr, nullptr, nullptr,
                              nullptr);
  auto page = std::make_unique<CUsersPage>(nullptr);
  std::vector<int> told;
  page->SetSendToPage([&](int id, const console::ConsoleMessage&) { told.push_back(id); });
  ASSERT_NE(page->Create(host), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return page->Rows().size() == 1; }));
  EXPECT_EQ(session.reconnects, 1);
  EXPECT_EQ(told, std::vector<int>{172});
  EXPECT_TRUE(driver.boxes.empty());
  EXPECT_EQ(s.CallsFrom(from, CallId::EnumPrincipals).size(), 2u);
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

// The connection dropped at the reset's final read: after the reconnection the
// whole reset runs again (the dialog opens a second time) and the
// configuration page is told once.
TEST_F(UsersPageTest, AResetWhoseFinalReadIsDroppedRunsOnceMore) {
  m_page->SelectRows({1});
  m_page->SetTokenProviders([] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(); });
  CSessionOverStandin session(true);
  CDialogDriver driver;
  int opened = 0;
  const auto type = [&](HWND d) {
    ++opened;
    CDialogDriver::Type(d, 5010, L"pw" + std::to_wstring(opened));
    CDialogDriver::Type(d, 5011, L"pw" + std::to_wstring(opened));
    CDialogDriver::Click(d, IDOK);
  };
  // OK's answer ends the first dialog: the second run types into a new one,
  // whose fields are empty.
  const auto fresh = [](HWND d) { return d && GetDlgItem(d, 5010) && GetWindowTextLengthW(GetDlgItem(d, 5010)) == 0; };
  driver.Run({type, CDialogDriver::When(fresh, type)});
  {
    rarod_standin::CScenario scenario(Standin().model);
    scenario.Nth<CallId::GetPrincipalInfo>(2).Drop();  // the first run's final read
    m_page->DoModifyPassword();
    Answered();
  }
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(session.reconnects, 1);
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{172, 0}}));
  EXPECT_EQ(Standin().users.State().passwords.at(L"boris@kelvo.test"), L"pw2");
  ASSERT_EQ(driver.boxes.size(), 2u);  // "changed" after each run, no error box
  EXPECT_EQ(driver.boxes[0].text, driver.boxes[1].text);
}

// The directory the machine's settings name: no key, the browsers say so in a
// box and answer nothing, asking nobody; the port by the TLS choice; a bind
// account asks for its password at first use, and a refused bind makes the next
// use ask again.
TEST(ConfiguredDirectory, SettingsTheBoxAndTheBindAskedAgainAfterARefusal) {
  ob_test::CMachineRoot root{{.prefix = "users-directory"}};
  CDialogDriver driver;
  int asked = 0;
  std::string password = "wrong";
  CConfiguredDirectory directory(
      [&](HWND, const std::wstring& host, const std::wstring& bindDn)
          -> std::optional<std::pair<std::wstring, ob_str::shredded_wstring>> {
        ++asked;
        EXPECT_EQ(host, L"127.0.0.1");
        return std::make_pair(bindDn, ob_str::shredded_wstring(password.begin(), password.end()));
      },
      nullptr);
  EXPECT_FALSE(CConfiguredDirectory::ReadSettings());
  EXPECT_FALSE(directory.PickObjects(nullptr));
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"The directory could not be browsed.\r\n\r\nNo directory is configured.");
  EXPECT_EQ(asked, 0);

  CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  key.SetValue(L"Host", std::wstring(L"127.0.0.1"));
  auto settings = CConfiguredDirectory::ReadSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->port, 636);
  EXPECT_TRUE(settings->tls.on);
  key.SetValue(L"Tls", static_cast<DWORD>(0));
  EXPECT_EQ(CConfiguredDirectory::ReadSettings()->port, 389);

  if (!ldap_fixture::CSlapd::Available()) GTEST_SKIP() << "slapd (Debian package slapd) is not installed";
  ldap_fixture::CSlapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(&error)) << error;
  key.SetValue(L"Port", static_cast<DWORD>(slapd.Port()));
  key.SetValue(L"BindDn", FromUtf8(ldap_fixture::CSlapd::kAdminDn));
  // A refused bind: said at once, no list opened.
  EXPECT_FALSE(directory.BrowseDomain(nullptr));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_EQ(driver.boxes[1].text.rfind(L"The directory could not be browsed.\r\n\r\n", 0), 0u);
  password = ldap_fixture::CSlapd::kAdminPassword;
  driver.Run({[](HWND dialog) { CDialogDriver::Click(dialog, IDCANCEL); }});
  EXPECT_FALSE(directory.BrowseDomain(nullptr));  // bound now; the list cancelled
  EXPECT_EQ(asked, 2);
  driver.Run({[](HWND dialog) { CDialogDriver::Click(dialog, IDCANCEL); }});
  EXPECT_FALSE(directory.BrowseDomain(nullptr));
  EXPECT_EQ(asked, 2);  // kept for the run
}
