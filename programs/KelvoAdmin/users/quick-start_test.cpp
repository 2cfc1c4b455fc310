// The quick start wizard run in the headless window layer against the
// stand-in's infrastructure scenario: a wrong password first (error box, then
// No to going on), then the vCenter and its web client server registered; a
// server added by hand, two chosen of which the stand-in refuses one, one
// removed; a directory user added and its default rules given once however
// often Next is pressed; the summary's counts and Finish. A second run reaches
// an ESXi host directly, with the perimeter check refusing.
#include "quick-start.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "testing/dialog-driver.h"
#include "testing/users-standin.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "users-common.h"
#include "users-page.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;
using users_test::CDialogDriver;

users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

class CStore : public IVcCredentialsStore {
 public:
  std::optional<console::SObtainedCreds> Obtain(HWND) override {
    if (!held) return std::nullopt;
    return console::SObtainedCreds{*held, {}};
  }
  // With `tellDaemon`, a told change's news reaches the daemon (cmidVcCredsChanged).
  std::function<void()> Set(const rarod::creds_t& c, bool keep, bool notify) override {
    held = c;
    sets.push_back({c.host, c.user, keep, notify});
    if (!notify || !tellDaemon) return {};
    return [c] { cmidVcCredsChanged(c); };
  }
  bool tellDaemon = false;
  struct Set_ {
    std::wstring host, user;
    bool keep, notify;
    bool operator==(const Set_&) const = default;
  };
  std::optional<rarod::creds_t> held;
  std::vector<Set_> sets;
};

class COneUser : public IDirectoryBrowser {
 public:
  std::optional<std::wstring> BrowseDomain(HWND) override { return std::nullopt; }
  std::optional<std::wstring> BrowseContainer(HWND, const std::wstring&) override { return std::nullopt; }
  std::optional<std::vector<DirectoryObject>> PickObjects(HWND) override {
    std::vector<std::uint8_t> sid{1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0x51, 0x04, 0, 0};
    return std::vector<DirectoryObject>{{L"LDAP://dc/cn=Ivan", L"user", L"ivan", 0x200, sid, L"ivan@ad.test"}};
  }
};

rarod::target_t Host(const wchar_t* name) {
  return rarod::target_t(name, rarod::TARGET_ESXI, L"VMware ESXi", L"", L"VC.KELVO.TEST", 2, 0, L"h", 1);
}

void Golden(HWND window, const char* name) {
  users_test::CDialogDriver::Settle();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window, name)) << name;
}

// The sheet's current page has a daemon call out (it answers the cursor's
// question with the wait cursor).
bool Busy(HWND sheet) {
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  return page && SendMessageW(page, WM_SETCURSOR, reinterpret_cast<WPARAM>(page), HTCLIENT) == TRUE;
}

int PageId(HWND sheet) {
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  return GetDlgItem(page, 1046) && GetDlgItem(page, 1362) ? 440
         : GetDlgItem(page, 1107)                          ? 442
         : GetDlgItem(page, 1002)                          ? 441
         : GetDlgItem(page, 1051)                          ? 443
                                                           : 0;
}

// The virtualisation server page filled: the server, its administrator and the
// password.
void TypeTheServer(HWND sheet) {
  HWND p = PropSheet_GetCurrentPageHwnd(sheet);
  CDialogDriver::Type(p, 1046, L"vc.kelvo.test");
  CDialogDriver::Type(p, 1053, L"administrator@vsphere.local");
  CDialogDriver::Type(p, 1054, L"vc-secret");
}

// The same, and Next pressed.
void TypeTheServerAndGoOn(HWND sheet) {
  TypeTheServer(sheet);
  PropSheet_PressButton(sheet, PSBTN_NEXT);
}

void SelectRows(HWND list, const std::vector<int>& rows) {
  for (int row : rows) {
    LVITEMW on{};
    on.stateMask = on.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
  }
}

// The lists of the servers and the principals pages.
constexpr int kServersList = 1107, kPrincipalsList = 1000;

// The rows of a list on the sheet's current page, through the list's own message.
int Rows(HWND sheet, int list) {
  return static_cast<int>(SendMessageW(GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), list), LVM_GETITEMCOUNT, 0, 0));
}

// A step on the page once its daemon calls have answered.
CDialogDriver::SStep OnPage(int page, CDialogDriver::Step step) {
  return CDialogDriver::When([page](HWND sheet) { return PageId(sheet) == page && !Busy(sheet); }, std::move(step));
}

// A step once the current page's daemon calls have answered.
CDialogDriver::SStep WhenAnswered(CDialogDriver::Step step) {
  return CDialogDriver::When([](HWND sheet) { return !Busy(sheet); }, std::move(step));
}

// The vCenter's web client server the stand-in lists as registered.
rarod::target_t WebClient() {
  return rarod::target_t(L"https://web1.kelvo.test:9443/vsphere-client", rarod::TARGET_WEB_CLIENT, L"Web", L"",
                         L"https://vc.kelvo.test/sdk", 0, 9443, L"w", 1);
}

// A wizard run against the shared stand-in, reset for each test, with the
// test's credentials store and the driver that answers its boxes.
class QuickStart : public ::testing::Test {
 protected:
  void SetUp() override { standin.Reset(); }

  // Networking mode 1 (no perimeter check), with the web client server
  // registered or no server at all.
  void ModeOne(bool webClient) {
    auto infra = standin.infra.State();
    infra.networkingMode = 1;
    if (webClient) infra.infrastructure = {WebClient()};
    standin.infra.SetState(infra);
  }

  // The ids of the calls since `from` that are of the kinds named, in order.
  std::vector<std::int32_t> CallsAmong(std::size_t from, const std::vector<CallId>& kinds) {
    std::vector<std::int32_t> ids;
    for (const auto& c : standin.LogFrom(from))
      if (std::find(kinds.begin(), kinds.end(), static_cast<CallId>(c.callId)) != kinds.end()) ids.push_back(c.callId);
    return ids;
  }
  static std::vector<std::int32_t> Ids(const std::vector<CallId>& kinds) {
    std::vector<std::int32_t> ids;
    for (const CallId kind : kinds) ids.push_back(static_cast<std::int32_t>(kind));
    return ids;
  }

  // Cancel, and Yes to the question.
  void Cancel(HWND sheet) {
    driver.answers = {IDYES};
    PropSheet_PressButton(sheet, PSBTN_CANCEL);
  }

  // A sheet button pressed now (not posted) while the daemon holds the first
  // call of the kind; `whileHeld` sees the sheet once its posted requests are in.
  rarod_standin::SHeldRun PressWhileHeld(HWND sheet, int button, CallId call, const std::function<void()>& whileHeld) {
    return rarod_standin::RunWhileHeld(
        standin.model, call, [&] { SendMessageW(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); },
        [&] {
          CDialogDriver::Settle();
          whileHeld();
        });
  }

  // Rows chosen on a page's list and removed with its button while the daemon
  // holds the removal (answered Yes): the rows and the wait cursor while held,
  // the rows once answered; then the wizard is cancelled.
  struct SHeldRemoval {
    rarod_standin::SHeldRun run;
    int rowsWhileHeld = -1, rowsAfter = -1;
    bool waitCursor = false;
  };
  SHeldRemoval RemoveWhileHeld(CQuickStartWizard& wizard, std::vector<CDialogDriver::SStep> toPage, int page, int list,
                               std::vector<int> rows, int button, CallId call) {
    SHeldRemoval removal;
    std::vector<CDialogDriver::SStep> steps{[](HWND) {}, TypeTheServerAndGoOn};
    for (auto& step : toPage) steps.push_back(std::move(step));
    steps.push_back(OnPage(page, [&, list, rows, button, call](HWND sheet) {
      HWND p = PropSheet_GetCurrentPageHwnd(sheet);
      SelectRows(GetDlgItem(p, list), rows);
      driver.answers = {IDYES /* remove? */};
      removal.run = rarod_standin::RunWhileHeld(
          standin.model, call, [&] { CDialogDriver::Click(p, button); },
          [&] {
            CDialogDriver::Settle();
            removal.rowsWhileHeld = Rows(sheet, list);
            removal.waitCursor = Busy(sheet);
          });
    }));
    steps.push_back(WhenAnswered([&, list](HWND sheet) {
      removal.rowsAfter = Rows(sheet, list);
      Cancel(sheet);
    }));
    driver.Run(std::move(steps));
    wizard.DoModal(nullptr);
    return removal;
  }

  users_test::CUsersStandin& standin = Standin();
  CStore store;
  CDialogDriver driver;
};

TEST_F(QuickStart, AddressHelpersAndSummary) {
  EXPECT_EQ(NormaliseVcHost(L"  vc.kelvo.test:8443 "), L"VC.KELVO.TEST:8443");
  EXPECT_EQ(PortOfUrl(L"https://vc:8443/sdk", L""), L"8443");
  EXPECT_EQ(PortOfUrl(L"VC.KELVO.TEST", L"443"), L"443");
  EXPECT_EQ(StoredVcHost(L"vc-01.kelvo.test", L"VC:8443"), L"vc-01.kelvo.test:8443");
  EXPECT_EQ(StoredVcHost(L"vc-01.kelvo.test", L"VC"), L"vc-01.kelvo.test");
  EXPECT_EQ(NameWithPort(L"vc-01", L"vc-01:8443"), L"vc-01:8443");
  EXPECT_EQ(NameWithPort(L"vc-01", L"vc-01"), L"vc-01:443");
  QuickStartWzdState s;
  EXPECT_EQ(QuickStartSummary(s, 0, nullptr),
            L"The first configuration is done.\n\nPrincipals added: 0\nServers added: 0\nServers removed: 0\n\n\n"
            L"Press Finish to close the wizard.");
  s = {false, 1, 4, 1, true};
  const std::wstring mode1 = QuickStartSummary(s, 1, nullptr);
  EXPECT_NE(mode1.find(L"Principals added: 1\nServers added: 4\nServers removed: 1\n\nThe server works"), std::wstring::npos);
  EXPECT_NE(mode1.find(L"The web client servers are protected as well."), std::wstring::npos);
}

TEST_F(QuickStart, WholeRunAgainstTheStandin) {
  auto users = standin.users.State();
  users.domains = {{L"ad.test", {}}};
  standin.users.SetState(users);
  auto infra = standin.infra.State();
  infra.esxes = {Host(L"esx-1.kelvo.test"), Host(L"esx-2.kelvo.test")};
  infra.infrastructure = {WebClient()};
  infra.refusedTargets = {L"esx-2.kelvo.test"};
  standin.infra.SetState(infra);
  std::vector<std::vector<std::wstring>> ruled;
  SetDefaultRulesHooks({[&](const auto& added) {
                          std::vector<std::wstring> names;
                          for (const auto& a : added) names.push_back(a.name);
                          ruled.push_back(names);
                          return std::wstring();
                        },
                        [&](const auto&, bool report, HWND) { EXPECT_FALSE(report); }});
  const auto from = standin.model.LoggedCallCount();
  COneUser directory;
  CQuickStartWizard wizard(store, &directory, nullptr);
  std::vector<int> pages;
  std::wstring summary;
  bool nextAtFirst = true;
  driver.answers = {IDOK /* 177 */, IDNO /* 382 */};
  driver.Run({
      [](HWND) {},  // the sheet's own posted requests first
      [&](HWND sheet) {
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        nextAtFirst = IsWindowEnabled(GetDlgItem(sheet, 0x3024)) != FALSE;
        CDialogDriver::Type(page, 1046, L"  vc.kelvo.test ");
        CDialogDriver::Type(page, 1053, L"administrator@vsphere.local");
        CDialogDriver::Type(page, 1054, L"wrong");
        Golden(sheet, "quick-start-440.png");
        PropSheet_PressButton(sheet, PSBTN_NEXT);
      },
      // The test's answer comes with its boxes (the failure, the question).
      CDialogDriver::When([&](HWND) { return driver.boxes.size() >= 2; },
                          [&](HWND sheet) {
                            pages.push_back(PageId(sheet));  // still 440
                            HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                            CDialogDriver::Type(page, 1054, L"vc-secret");
                            CheckDlgButton(page, 1362, BST_CHECKED);
                            PropSheet_PressButton(sheet, PSBTN_NEXT);
                          }),
      // The wizard goes on once the run's last answer is in.
      CDialogDriver::When([](HWND sheet) { return PageId(sheet) != 440; },
                          [&](HWND sheet) {
                            pages.push_back(PageId(sheet));  // 442
                            CDialogDriver::PostClick(PropSheet_GetCurrentPageHwnd(sheet), 1010);
                          }),
      [&](HWND add) {
        CDialogDriver::Type(add, 1046, L"SRV-1");
        CDialogDriver::Click(add, IDOK);
      },
      // The server dialog ends with its addition's answer, the list with its read.
      OnPage(442, [&](HWND sheet) { CDialogDriver::PostClick(PropSheet_GetCurrentPageHwnd(sheet), 1004); }),
      CDialogDriver::When([](HWND chooser) { return CDialogDriver::ListHasRows(chooser, 1022); },  // its hosts' answer
                          [&](HWND chooser) {
                            SelectRows(GetDlgItem(chooser, 1022), {0, 1});
                            CDialogDriver::Click(chooser, IDOK);
                          }),
      // The chooser ends with its additions' answer; the list is read again
      // on the page's worker (the page under the wait cursor until it answers).
      CDialogDriver::When([](HWND active) { return active && !GetDlgItem(active, 1022) && !Busy(active); },
                          [&](HWND sheet) {
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        HWND list = GetDlgItem(page, 1107);
        LVFINDINFOW find{};
        find.flags = LVFI_STRING;
        find.psz = L"SRV-1";
        const int row = static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
        LVITEMW none{};
        none.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        SelectRows(list, {row});
        driver.answers = {IDYES /* 204 */};
        CDialogDriver::Click(page, 1007);
        // The row goes with the removal's answer.
        EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return !Busy(sheet); }));
        Golden(sheet, "quick-start-442.png");
        PropSheet_PressButton(sheet, PSBTN_NEXT);
      }),
      // The principals come with the page's first read.
      OnPage(441, [&](HWND sheet) {
                            pages.push_back(PageId(sheet));  // 441
                            CDialogDriver::Click(PropSheet_GetCurrentPageHwnd(sheet), 1001);
                            // The row comes with the registration's answer.
                            EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return !Busy(sheet); }));
                            Golden(sheet, "quick-start-441.png");
                            PropSheet_PressButton(sheet, PSBTN_NEXT);
                          }),
      // Next goes on once the added principal's default rules have answered.
      CDialogDriver::When([](HWND sheet) { return PageId(sheet) == 443 && !Busy(sheet); },
                          [&](HWND sheet) {
                            pages.push_back(PageId(sheet));  // 443
                            PropSheet_PressButton(sheet, PSBTN_BACK);
                          }),
      [&](HWND sheet) {
        pages.push_back(PageId(sheet));  // 441 again
        PropSheet_PressButton(sheet, PSBTN_NEXT);
      },
      // The summary comes with the networking mode's read.
      OnPage(443, [&](HWND sheet) {
                            pages.push_back(PageId(sheet));  // 443
                            summary = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1051);
                            Golden(sheet, "quick-start-443.png");
                            PropSheet_PressButton(sheet, PSBTN_FINISH);
                          }),
  });
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 600, 450, nullptr, nullptr,
                               nullptr, nullptr);
  wizard.DoModal(owner);
  DestroyWindow(owner);
  SetDefaultRulesHooks({});

  EXPECT_FALSE(nextAtFirst);
  EXPECT_EQ(pages, (std::vector<int>{440, 442, 441, 443, 441, 443}));
  const auto* state = wizard.GetState();
  EXPECT_TRUE(state->finished);
  EXPECT_EQ(state->usersAdded, 1);
  EXPECT_EQ(state->serversAdded, 4);
  EXPECT_EQ(state->serversRemoved, 1);
  EXPECT_TRUE(state->webClientAdded);
  EXPECT_NE(summary.find(L"Principals added: 1\nServers added: 4\nServers removed: 1"), std::wstring::npos);
  EXPECT_EQ(ruled, (std::vector<std::vector<std::wstring>>{{L"S-1-5-21-1105"}}));  // once, though Next came twice
  // Credentials: the failed test's were stored without telling the server? No:
  // No was answered, so nothing was stored then; the good test's were, told.
  EXPECT_EQ(store.sets, (std::vector<CStore::Set_>{{L"VC.KELVO.TEST", L"administrator@vsphere.local", true, true}}));
  ASSERT_GE(driver.boxes.size(), 3u);
  EXPECT_NE(driver.boxes[0].text.find(L"incorrect user name or password"), std::wstring::npos);
  EXPECT_EQ(driver.boxes[1].text, L"The server could not be reached. Keep these credentials and go on?");

  std::vector<std::string> calls;
  for (const auto& c : standin.LogFrom(from)) {
    switch (static_cast<CallId>(c.callId)) {
      case CallId::TestVcConnection:
        calls.push_back("test " + ToUtf8(std::get<0>(c.Request<CallId::TestVcConnection>()).host));
        break;
      case CallId::AddTargetWithCreds: {
        const auto t = std::get<1>(c.Request<CallId::AddTargetWithCreds>());
        calls.push_back("addex " + ToUtf8(t.name) + " " + std::to_string(t.type) + " " + std::to_string(t.ssl_port));
        break;
      }
      case CallId::AddTarget: {
        const auto t = std::get<0>(c.Request<CallId::AddTarget>());
        calls.push_back("add " + ToUtf8(t.name) + " " + std::to_string(t.type) + " " + std::to_string(t.ssl_port));
        break;
      }
      case CallId::RemoveTargets: calls.push_back("remove " + ToUtf8(std::get<0>(c.Request<CallId::RemoveTargets>()).at(0))); break;
      case CallId::CheckVcServerInsidePerimeter: calls.push_back("perimeter"); break;
      case CallId::AddPrincipal: calls.push_back("principal " + ToUtf8(std::get<0>(c.Request<CallId::AddPrincipal>()).text_b)); break;
      default: break;
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"test VC.KELVO.TEST", "test VC.KELVO.TEST", "addex VC.KELVO.TEST 2 443",
                                             "add web1.kelvo.test 8 9443", "perimeter", "add SRV-1 1 0",
                                             "addex esx-1.kelvo.test 4 0", "addex esx-2.kelvo.test 4 0",
                                             "remove SRV-1", "principal ivan@ad.test"}));
}

TEST_F(QuickStart, AnEsxiHostReachedDirectlyAndThePerimeterRefusing) {
  auto infra = standin.infra.State();
  infra.kind = rarod::TARGET_ESXI;
  infra.host = L"ESX-9.KELVO.TEST";
  infra.esxes = {Host(L"esx-9.kelvo.test")};
  infra.infrastructure = {rarod::target_t(L"web9", rarod::TARGET_WEB_CLIENT, L"", L"", L"", 0, 443, L"", 0)};
  infra.outsidePerimeter = {{L"ESX-9.KELVO.TEST:8443", "The host lies outside the protected perimeter."}};
  standin.infra.SetState(infra);
  CQuickStartWizard wizard(store, nullptr, nullptr);
  int page = 0;
  driver.Run({[&](HWND sheet) {
                HWND p = PropSheet_GetCurrentPageHwnd(sheet);
                CDialogDriver::Type(p, 1046, L"esx-9.kelvo.test:8443");
                CDialogDriver::Type(p, 1053, L"administrator@vsphere.local");
                CDialogDriver::Type(p, 1054, L"vc-secret");
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) != 440; },
                                  [&](HWND sheet) {
                                    page = PageId(sheet);
                                    Cancel(sheet);
                                  })});
  // The stand-in answers the host's own name; the entered port is kept.
  infra.host = L"ESX-9.KELVO.TEST:8443";
  standin.infra.SetState(infra);
  wizard.DoModal(nullptr);
  EXPECT_EQ(page, 442);
  EXPECT_FALSE(wizard.GetState()->finished);
  EXPECT_EQ(wizard.GetState()->serversAdded, 1);
  EXPECT_FALSE(wizard.GetState()->webClientAdded);
  ASSERT_EQ(store.sets.size(), 1u);
  EXPECT_EQ(store.sets[0].host, L"ESX-9.KELVO.TEST:8443");
  ASSERT_GE(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"The host lies outside the protected perimeter.");
}

// The connection test on Next runs on the page's worker: Next returns while the
// daemon holds the test, the page stays under the wait cursor, a second Next
// meanwhile sends nothing, and the wizard goes on to the servers once the run
// has answered; the calls are those the synchronous page made.
TEST_F(QuickStart, NextReturnsWhileTheConnectionTestIsHeld) {
  ModeOne(true);
  const auto from = standin.model.LoggedCallCount();
  CQuickStartWizard wizard(store, nullptr, nullptr);
  rarod_standin::SHeldRun run;
  int whileHeld = 0, after = 0;
  bool waitCursor = false;
  driver.Run({[](HWND) {},
              [&](HWND sheet) {
                HWND p = PropSheet_GetCurrentPageHwnd(sheet);
                TypeTheServer(sheet);
                CDialogDriver::Settle();  // Next enabled by the sheet's posted request
                run = PressWhileHeld(sheet, PSBTN_NEXT, CallId::TestVcConnection, [&] {
                  whileHeld = PageId(sheet);
                  waitCursor = SendMessageW(p, WM_SETCURSOR, reinterpret_cast<WPARAM>(p), HTCLIENT) == TRUE;
                  PropSheet_PressButton(sheet, PSBTN_NEXT);  // the run under way decides
                });
              },
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) != 440; },
                                  [&](HWND sheet) {
                                    after = PageId(sheet);
                                    Cancel(sheet);
                                  })});
  wizard.DoModal(nullptr);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(whileHeld, 440);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(after, 442);
  EXPECT_EQ(wizard.GetState()->serversAdded, 2);  // the vCenter server and its web client
  const std::vector<CallId> once{CallId::TestVcConnection, CallId::AddTargetWithCreds,
                                 CallId::GetInfrastructureServers, CallId::GetNetworkingMode};
  EXPECT_EQ(CallsAmong(from, once), Ids(once));
}

// Credentials kept after a good test are told to the daemon on the page's
// worker, before the vCenter is registered: while the daemon holds the news
// the wizard stays on its page under the wait cursor, free, nothing else sent,
// a second Next waiting; let go, the registration follows once and the wizard
// goes on to the servers.
TEST_F(QuickStart, TheNewsOfTheKeptCredentialsIsHeldOnThePagesWorker) {
  ModeOne(true);
  standin.model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  store.tellDaemon = true;
  const auto from = standin.model.LoggedCallCount();
  const auto count = [&](CallId id) { return standin.model.CallCount(static_cast<std::int32_t>(id)); };
  const std::size_t toldBefore = count(CallId::VcCredsChanged), registeredBefore = count(CallId::AddTargetWithCreds);
  const auto told = [&] { return count(CallId::VcCredsChanged) > toldBefore; };
  CQuickStartWizard wizard(store, nullptr, nullptr);
  rarod_standin::CScenario scenario(standin.model);
  scenario.Nth<CallId::VcCredsChanged>(1).Hold("news");
  int whileHeld = 0, after = 0;
  bool held = false, waitCursor = false, busy = false, stayed = false;
  std::size_t registeredWhileHeld = 99;
  driver.Run({[](HWND) {},
              [&](HWND sheet) {
                TypeTheServer(sheet);
                CDialogDriver::Settle();  // Next enabled by the sheet's posted request
                // The held news posts nothing: a timer wakes the driver meanwhile.
                SetTimer(sheet, 77, 20, nullptr);
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              CDialogDriver::When([&](HWND) { return told(); },
                                  [&](HWND sheet) {
                                    KillTimer(sheet, 77);
                                    held = scenario.WaitHeld("news");
                                    CDialogDriver::Settle();
                                    HWND p = PropSheet_GetCurrentPageHwnd(sheet);
                                    whileHeld = PageId(sheet);
                                    busy = Busy(sheet);
                                    waitCursor =
                                        SendMessageW(p, WM_SETCURSOR, reinterpret_cast<WPARAM>(p), HTCLIENT) == TRUE;
                                    registeredWhileHeld = count(CallId::AddTargetWithCreds) - registeredBefore;
                                    // A Next meanwhile waits for the run, which goes on once.
                                    PropSheet_PressButton(sheet, PSBTN_NEXT);
                                    CDialogDriver::Settle();
                                    stayed = PageId(sheet) == 440;
                                    scenario.Release("news");
                                  }),
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) != 440; },
                                  [&](HWND sheet) {
                                    after = PageId(sheet);
                                    Cancel(sheet);
                                  })});
  wizard.DoModal(nullptr);
  scenario.Release("news");
  EXPECT_TRUE(held);
  EXPECT_EQ(whileHeld, 440);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(registeredWhileHeld, 0u);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(after, 442);
  EXPECT_EQ(count(CallId::AddTargetWithCreds) - registeredBefore, 1u);
  const std::vector<CallId> once{CallId::TestVcConnection, CallId::VcCredsChanged, CallId::AddTargetWithCreds};
  EXPECT_EQ(CallsAmong(from, once), Ids(once));
}

// The servers page reads its list on its worker each time it is shown: going
// back to it returns while the daemon holds the read, the page is up under the
// wait cursor with the rows it had, and the rows come with the answer.
TEST_F(QuickStart, TheServersPageShowsWhileItsReadIsHeld) {
  ModeOne(true);
  CQuickStartWizard wizard(store, nullptr, nullptr);
  rarod_standin::SHeldRun run;
  int whileHeld = 0;
  bool waitCursor = false;
  int rowsBefore = -1, rowsAfter = -1;
  const auto rows = [](HWND sheet) { return Rows(sheet, kServersList); };
  driver.Run({[](HWND) {}, TypeTheServerAndGoOn,
              OnPage(442,
                     [&](HWND sheet) {
                       rowsBefore = rows(sheet);
                       PropSheet_PressButton(sheet, PSBTN_NEXT);
                     }),
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) == 441; },
                                  [&](HWND sheet) {
                                    run = PressWhileHeld(sheet, PSBTN_BACK, CallId::EnumTargets, [&] {
                                      whileHeld = PageId(sheet);
                                      waitCursor = Busy(sheet);
                                    });
                                  }),
              WhenAnswered([&](HWND sheet) {
                rowsAfter = rows(sheet);
                Cancel(sheet);
              })});
  wizard.DoModal(nullptr);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(whileHeld, 442);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(rowsBefore, 2);  // the vCenter server and its web client
  EXPECT_EQ(rowsAfter, 2);
  EXPECT_TRUE(driver.boxes.size() == 1u && driver.boxes[0].text == L"Do you want to cancel the wizard?");
}

// The principals page reads the domains and the principals on its worker when
// first shown: Next to it returns while the daemon holds the domains' read, the
// page is up under the wait cursor with an empty list and adding from the
// directory off, and the rows and the button come with the answer. Next to the
// summary likewise returns while its networking mode's read is held; the text
// comes with the answer.
TEST_F(QuickStart, ThePrincipalsAndSummaryPagesShowWhileTheirReadsAreHeld) {
  standin.settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  standin.settings.AddPrincipal(MakeUserInfo(L"boris@KELVO.TEST", L"boris@KELVO.TEST"));
  auto users = standin.users.State();
  users.domains = {{L"ad.test", {}}};
  standin.users.SetState(users);
  ModeOne(false);
  CQuickStartWizard wizard(store, nullptr, nullptr);
  rarod_standin::SHeldRun run, summaryRun;
  int whileHeld = 0, rowsWhileHeld = -1, rowsAfter = -1, summaryWhileHeld = 0;
  bool waitCursor = false, addWhileHeld = true, addAfter = false, summaryWaitCursor = false;
  std::wstring summaryHeld = L"?", summaryAfter;
  const auto rows = [](HWND sheet) { return Rows(sheet, kPrincipalsList); };
  const auto add = [](HWND sheet) { return CDialogDriver::Enabled(PropSheet_GetCurrentPageHwnd(sheet), 1001); };
  driver.Run({[](HWND) {}, TypeTheServerAndGoOn,
              OnPage(442,
                     [&](HWND sheet) {
                       run = PressWhileHeld(sheet, PSBTN_NEXT, CallId::EnumDomains, [&] {
                         whileHeld = PageId(sheet);
                         waitCursor = Busy(sheet);
                         rowsWhileHeld = rows(sheet);
                         addWhileHeld = add(sheet);
                       });
                     }),
              OnPage(441,
                     [&](HWND sheet) {
                       rowsAfter = rows(sheet);
                       addAfter = add(sheet);
                       summaryRun = PressWhileHeld(sheet, PSBTN_NEXT, CallId::GetNetworkingMode, [&] {
                         summaryWhileHeld = PageId(sheet);
                         summaryWaitCursor = Busy(sheet);
                         summaryHeld = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1051);
                       });
                     }),
              OnPage(443, [&](HWND sheet) {
                summaryAfter = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1051);
                Cancel(sheet);
              })});
  wizard.DoModal(nullptr);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(whileHeld, 441);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(rowsWhileHeld, 0);
  EXPECT_FALSE(addWhileHeld);
  EXPECT_EQ(rowsAfter, 2);
  EXPECT_TRUE(addAfter);  // the server knows several domains (its realm's and ad.test)
  EXPECT_TRUE(summaryRun.held);
  EXPECT_LT(summaryRun.took, rarod_standin::kReturnBound);
  EXPECT_EQ(summaryWhileHeld, 443);
  EXPECT_TRUE(summaryWaitCursor);
  EXPECT_EQ(summaryHeld, L"");
  EXPECT_NE(summaryAfter.find(L"Principals added: 0\nServers added: 1\nServers removed: 0\n\nThe server works"),
            std::wstring::npos);
}

// The summary's networking mode that cannot be read is logged: the summary is
// shown without the mode's line and the wizard goes on.
TEST_F(QuickStart, ASummaryWhoseNetworkingModeFailsShowsWithoutItsLine) {
  ModeOne(false);
  standin.infra.FailCall(CallId::GetNetworkingMode, 2, "The mode could not be read");  // the summary's, after the run's
  CQuickStartWizard wizard(store, nullptr, nullptr);
  std::wstring summary;
  driver.Run({[](HWND) {}, TypeTheServerAndGoOn,
              OnPage(442, [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); }),
              OnPage(441, [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); }), OnPage(443, [&](HWND sheet) {
                summary = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1051);
                PropSheet_PressButton(sheet, PSBTN_FINISH);
              })});
  wizard.DoModal(nullptr);
  EXPECT_TRUE(wizard.GetState()->finished);
  EXPECT_EQ(summary, QuickStartSummary(*wizard.GetState(), 0, nullptr));
  EXPECT_EQ(summary.find(L"The server works"), std::wstring::npos);
  EXPECT_TRUE(driver.boxes.empty());
}

// Servers removed on the servers page go out on the page's worker: the click
// returns while the daemon holds the removal, the rows stay under the wait
// cursor, and they go with the answer; the count follows it.
TEST_F(QuickStart, ServersRemovedWhileTheRemovalIsHeld) {
  ModeOne(true);
  const auto from = standin.model.LoggedCallCount();
  CQuickStartWizard wizard(store, nullptr, nullptr);
  const auto removal = RemoveWhileHeld(wizard, {}, 442, kServersList, {0, 1}, 1007, CallId::RemoveTargets);
  EXPECT_TRUE(removal.run.held);
  EXPECT_LT(removal.run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(removal.rowsWhileHeld, 2);
  EXPECT_TRUE(removal.waitCursor);
  EXPECT_EQ(removal.rowsAfter, 0);
  EXPECT_EQ(wizard.GetState()->serversRemoved, 2);
  EXPECT_EQ(standin.CallsFrom(from, CallId::RemoveTargets).size(), 1u);
}

// A principal removed on the principals page goes out on the page's worker:
// the click returns while the daemon holds the deletion, the row stays under
// the wait cursor, and it goes with the answer.
TEST_F(QuickStart, APrincipalRemovedWhileTheDeletionIsHeld) {
  standin.settings.AddPrincipal(MakeUserInfo(L"old@KELVO.TEST", L"old@KELVO.TEST"));
  ModeOne(false);
  const auto from = standin.model.LoggedCallCount();
  CQuickStartWizard wizard(store, nullptr, nullptr);
  const auto removal =
      RemoveWhileHeld(wizard, {OnPage(442, [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); })}, 441,
                      kPrincipalsList, {0}, 1002, CallId::DeletePrincipal);
  EXPECT_TRUE(removal.run.held);
  EXPECT_LT(removal.run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(removal.rowsWhileHeld, 1);
  EXPECT_TRUE(removal.waitCursor);
  EXPECT_EQ(removal.rowsAfter, 0);
  EXPECT_EQ(standin.CallsFrom(from, CallId::DeletePrincipal).size(), 1u);
}

// A directory user added on the principals page is registered on the page's
// worker: the click returns while the daemon holds the addition, the list keeps
// its rows under the wait cursor, a Next given meanwhile (twice) waits for the
// answer and goes on once, and the row and the count come with it.
TEST_F(QuickStart, ADirectoryUserAddedWhileTheAdditionIsHeld) {
  auto users = standin.users.State();
  users.domains = {{L"ad.test", {}}};  // with the realm, several: the page offers the directory
  standin.users.SetState(users);
  ModeOne(false);
  const auto from = standin.model.LoggedCallCount();
  COneUser directory;
  CQuickStartWizard wizard(store, &directory, nullptr);
  rarod_standin::SHeldRun run;
  int rowsWhileHeld = -1, pageWhileHeld = 0, rowsAfter = -1;
  bool waitCursor = false;
  const auto rows = [](HWND sheet) { return Rows(sheet, kPrincipalsList); };
  driver.Run({[](HWND) {},
              [&](HWND sheet) { TypeTheServerAndGoOn(sheet); },
              OnPage(442, [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); }),
              CDialogDriver::When(
                  [](HWND sheet) {
                    return PageId(sheet) == 441 && !Busy(sheet) &&
                           CDialogDriver::Enabled(PropSheet_GetCurrentPageHwnd(sheet), 1001);
                  },
                  [&](HWND sheet) {
                    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                    run = rarod_standin::RunWhileHeld(
                        standin.model, CallId::AddPrincipal, [&] { CDialogDriver::Click(page, 1001); },
                        [&] {
                          CDialogDriver::Settle();
                          rowsWhileHeld = rows(sheet);
                          waitCursor = Busy(sheet);
                          PropSheet_PressButton(sheet, PSBTN_NEXT);
                          PropSheet_PressButton(sheet, PSBTN_NEXT);  // one Next waits, however often given
                          CDialogDriver::Settle();
                          pageWhileHeld = PageId(sheet);
                        });
                  }),
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) == 443 && !Busy(sheet); },
                                  [&](HWND sheet) {
                                    PropSheet_PressButton(sheet, PSBTN_BACK);
                                    CDialogDriver::Settle();
                                    rowsAfter = rows(sheet);
                                    Cancel(sheet);
                                  })});
  wizard.DoModal(nullptr);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(rowsWhileHeld, 0);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(pageWhileHeld, 441);  // the Next went on only after the answer
  EXPECT_EQ(rowsAfter, 1);
  EXPECT_EQ(wizard.GetState()->usersAdded, 1);
  const auto added = standin.CallsFrom(from, CallId::AddPrincipal);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(std::get<0>(added[0].Request<CallId::AddPrincipal>()).text_b, L"ivan@ad.test");
}

// A failed test answered Yes: the entered credentials are stored without telling
// the server, nothing is registered, and in networking mode 1 no perimeter
// check runs; removing a principal that was there before gives usersAdded 0.
TEST_F(QuickStart, FailedTestGoneOnAndUsersRemovedBelowTheCountAtLoad) {
  standin.settings.AddPrincipal(MakeUserInfo(L"old@KELVO.TEST", L"old@KELVO.TEST"));
  ModeOne(false);
  const auto from = standin.model.LoggedCallCount();
  CQuickStartWizard wizard(store, nullptr, nullptr);
  std::vector<int> pages;
  driver.Run({[](HWND) {},
              [&](HWND sheet) {
                HWND p = PropSheet_GetCurrentPageHwnd(sheet);
                CDialogDriver::Type(p, 1046, L"nowhere.kelvo.test");
                CDialogDriver::Type(p, 1053, L"someone");
                CDialogDriver::Type(p, 1054, L"pw");
                driver.answers = {IDOK /* 177 */, IDYES /* 382 */};
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) != 440; },
                                  [&](HWND sheet) {
                                    pages.push_back(PageId(sheet));
                                    PropSheet_PressButton(sheet, PSBTN_NEXT);
                                  }),
              OnPage(441,
                     [&](HWND sheet) {
                       pages.push_back(PageId(sheet));
                       HWND p = PropSheet_GetCurrentPageHwnd(sheet);
                       SelectRows(GetDlgItem(p, 1000), {0});
                       driver.answers = {IDYES};
                       CDialogDriver::Click(p, 1002);
                       PropSheet_PressButton(sheet, PSBTN_NEXT);  // goes on once the removal has answered
                     }),
              CDialogDriver::When([](HWND sheet) { return PageId(sheet) == 443; },
                                  [&](HWND sheet) {
                                    pages.push_back(PageId(sheet));
                                    PropSheet_PressButton(sheet, PSBTN_FINISH);
                                  })});
  wizard.DoModal(nullptr);
  EXPECT_EQ(pages, (std::vector<int>{442, 441, 443}));
  EXPECT_TRUE(wizard.GetState()->finished);
  EXPECT_EQ(wizard.GetState()->usersAdded, 0);
  EXPECT_EQ(wizard.GetState()->serversAdded, 0);
  EXPECT_EQ(store.sets, (std::vector<CStore::Set_>{{L"NOWHERE.KELVO.TEST", L"someone", false, false}}));
  for (const auto& c : standin.LogFrom(from)) {
    EXPECT_NE(c.callId, static_cast<std::int32_t>(CallId::CheckVcServerInsidePerimeter));
    EXPECT_NE(c.callId, static_cast<std::int32_t>(CallId::AddTargetWithCreds));
    EXPECT_NE(c.callId, static_cast<std::int32_t>(CallId::AddTarget));
  }
  EXPECT_EQ(standin.CallsFrom(from, CallId::DeletePrincipal).size(), 1u);
}

// The console's dialog host opens the wizard by name; a cancelled run answers 0.
// The users page and its dialogs are found there too.
TEST_F(QuickStart, OpenedThroughTheDialogHost) {
  ob_console::CDialogHost host;
  RegisterQuickStart(host, store, nullptr, nullptr);
  RegisterUsersPage(host, nullptr, nullptr);
  EXPECT_TRUE(host.HasDialog(L"quick-start"));
  for (const wchar_t* name : {L"account-policies", L"trusted-domains", L"choose-principal"})
    EXPECT_TRUE(host.HasDialog(name)) << name;
  EXPECT_TRUE(host.HasPage(L"users"));
  driver.answers = {IDYES};
  driver.Run({[](HWND) {}, [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_CANCEL); }});
  EXPECT_EQ(host.OpenDialog(L"quick-start", nullptr), std::optional<INT_PTR>(0));
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"Do you want to cancel the wizard?");

  // The chooser opened by name lists the server's principals once its own read has answered.
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  int listed = -1;
  driver.Run({CDialogDriver::When([](HWND d) { return d && CDialogDriver::ListHasRows(d, 1368); },
                                  [&](HWND d) {
                                    listed = static_cast<int>(SendMessageW(GetDlgItem(d, 1368), LVM_GETITEMCOUNT, 0, 0));
                                    CDialogDriver::Click(d, IDCANCEL);
                                  })});
  EXPECT_EQ(host.OpenDialog(L"choose-principal", nullptr), std::optional<INT_PTR>(IDCANCEL));
  EXPECT_EQ(listed, 1);

  HWND window = CreateWindowExW(0, L"Static", L"host", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
  HWND page = host.MakePage(L"users", window);
  ASSERT_NE(page, nullptr);
  DestroyWindow(page);  // the page goes with its window
  DestroyWindow(window);
}

}  // namespace
