// Protected servers against the stand-in's infrastructure scenario, on the
// headless window layer: the type table, the server dialog's names, the
// chooser's rows and columns, adding chosen servers with one refused, declined
// credentials, and removing servers declined, accepted and refused.
#include "protected-servers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>

#include "commonlib/testing/log-capture.h"
#include "platform/ui/testing/golden.h"
#include "testing/dialog-driver.h"
#include "testing/users-standin.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "platform/ui/testing/pump.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;
using users_test::CDialogDriver;

users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

rarod::creds_t Creds() { return {L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")}; }
// Credentials held already: no news.
std::optional<console::SObtainedCreds> Held(HWND) { return console::SObtainedCreds{Creds(), {}}; }

// The sixth argument is the socket count, which the chooser shows in its third column; the
// seventh, the SSL port, is 0 for these hosts.
rarod::target_t Host(const wchar_t* name, std::uint32_t sockets) {
  return rarod::target_t(name, rarod::TARGET_ESXI, L"VMware ESXi", L"", L"VC.KELVO.TEST", sockets, 0, L"host-inv", 7);
}

class ProtectedServers : public ::testing::Test {
 protected:
  void SetUp() override {
    Standin().Reset();
    auto s = Standin().infra.State();
    s.esxes = {Host(L"esx-1.kelvo.test", 2), Host(L"esx-2.kelvo.test", 4), Host(L"esx-3.kelvo.test", 1)};
    // The web client's name and its vCenter are full URLs here. The chooser test expects both cut
    // down to bare hosts, web1.kelvo.test and vc.kelvo.test, with port 9443 kept in the record.
    s.infrastructure = {rarod::target_t(L"https://web1.kelvo.test:9443/vsphere-client", rarod::TARGET_WEB_CLIENT, L"Web",
                                        L"", L"https://vc.kelvo.test:443/sdk", 0, 9443, L"w", 1),
                        rarod::target_t(L"other.kelvo.test", rarod::TARGET_OTHER_VI, L"Other", L"", L"vc.kelvo.test", 0,
                                        443, L"o", 2)};
    Standin().infra.SetState(s);
    // Taken last, so that CallsFrom(m_from, ...) counts what the test itself causes and not calls
    // logged earlier in the shared model.
    m_from = Standin().model.LoggedCallCount();
  }
  std::size_t m_from = 0;
};

// Types 0, 1, 32 and 64 have no row and must give the fallbacks, image 2 and name 10110. The other
// five have rows, and several share an image: 2, 8 and 16 give 6, while 4 and 128 give 5.
TEST(TargetTypes, ImagesAndNames) {
  const auto& t = CTargetTypeTable::Instance();
  struct Case {
    std::uint32_t type;
    int image;
    unsigned name;
  };
  const auto cases = std::to_array<Case>({{1, 2, 10110}, {0, 2, 10110}, {32, 2, 10110}, {64, 2, 10110}, {2, 6, 10109},
                                          {4, 5, 10108}, {8, 6, 10138}, {16, 6, 10157}, {128, 5, 10132}});
  // The index goes into the failure text, as the two checks alone would not tell which case broke.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(t.GetImageIndex(cases[i].type), cases[i].image) << i;
    EXPECT_EQ(t.GetNameId(cases[i].type), cases[i].name) << i;
  }
  const rarod::target_t r(L"n", rarod::TARGET_WEB_CLIENT, L"p", L"d", L"vc", 3, 9443, L"i", 9);
  // None of the arguments above is 4: the constructor sets number_c itself, and the two fields
  // checked next start empty.
  EXPECT_EQ(r.number_c, 4u);
  EXPECT_TRUE(r.local_note.empty());
  EXPECT_TRUE(r.properties.empty());
}

// Pins both rules of the dialog without opening it: which characters a name may not hold, and when
// OK is enabled.
TEST(ServerDialog, ForbiddenCharactersAndTheOkRule) {
  // The loop below tries 29 names with one forbidden character each. Together with this size they
  // fix the whole set, so a character added to the list fails here even if no name below uses it.
  EXPECT_EQ(std::wstring(kForbiddenServerChars).size(), 29u);
  for (const wchar_t* bad : {L"a b", L"a`b", L"a~", L"x!", L"@", L"#", L"$", L"^", L"&", L"*", L"(", L")", L"=", L"+",
                             L"[", L"]", L"{", L"}", L"\\", L"|", L";", L":", L"'", L"\"", L",", L"<", L">", L"/", L"?"})
    EXPECT_TRUE(HasForbiddenServerChar(bad)) << std::wstring(bad).size();
  for (const wchar_t* good : {L"srv-1.kelvo_test", L"50%", L"ESX.LOCAL"}) EXPECT_FALSE(HasForbiddenServerChar(good));
  EXPECT_FALSE(ServerDialogOkEnabled(L"   ", L"", L"", L""));
  // Blanks at the ends do not count: " a " is a name, while three blanks are none.
  EXPECT_TRUE(ServerDialogOkEnabled(L" a ", L"", L"", L""));
  // The trimmed " SRV " equals the held "SRV" and the note is the same, so there is nothing to
  // save. In the next line the changed note alone is enough.
  EXPECT_FALSE(ServerDialogOkEnabled(L" SRV ", L"note", L"SRV", L"note"));  // editing, nothing changed
  EXPECT_TRUE(ServerDialogOkEnabled(L"SRV", L"note!", L"SRV", L"note"));
}

// Takes one dialog through a refused name and then a good one. The refusal must come from the
// dialog itself, so the daemon sees a single addition.
TEST_F(ProtectedServers, AddByHandRefusesAForbiddenNameThenAdds) {
  CTargetsModel model;
  CDialogDriver driver;
  bool okBlank = true;
  // The two steps work on the same dialog: the first leaves it open after the refusal box, and the
  // second types over the refused name.
  driver.Run({[&](HWND d) {
                CDialogDriver::Type(d, 1046, L"   ");
                okBlank = CDialogDriver::Enabled(d, IDOK);
                CDialogDriver::Type(d, 1046, L"my server");
                CDialogDriver::Click(d, IDOK);  // a blank inside: refused, the dialog stays
              },
              [&](HWND add) {
                // The blanks around the name must be gone from the registered record, while those
                // around the annotation must stay, as the checks on the request show.
                CDialogDriver::Type(add, 1046, L"  SRV-1.KELVO.TEST  ");
                CDialogDriver::Type(add, 1047, L" mail ");
                CDialogDriver::Settle();
                // RDW_UPDATENOW paints before the call returns; without it the golden comparison
                // could see the window as it was before the typing.
                RedrawWindow(add, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(add, "add-server-1430.png"));
                CDialogDriver::Click(add, IDOK);
              }});
  const auto captured = ob_test::CCaptureLog::Install();
  EXPECT_TRUE(model.AddServer(nullptr, nullptr));
  // The writer is taken away before the checks, so that later log lines do not go on into this
  // test's capture.
  ob_log::SetLogWriter(nullptr);
  // The comparison is for the exact log line, so its wording must be kept character for character.
  // Type 1 is the custom server, and the annotation still has its blanks.
  EXPECT_EQ(captured->Containing("successfully added"),
            std::vector<std::string>{
                "Server 'SRV-1.KELVO.TEST' was been successfully added. type: '1', annotation ' mail '"});
  EXPECT_FALSE(okBlank);
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"The name holds a character a server name cannot hold.");
  const auto calls = Standin().CallsFrom(m_from, CallId::AddTarget);
  // A second call here would mean that "my server" had been sent to the daemon in spite of the
  // box.
  ASSERT_EQ(calls.size(), 1u);
  const auto record = std::get<0>(calls[0].Request<CallId::AddTarget>());
  EXPECT_EQ(record.name, L"SRV-1.KELVO.TEST");
  EXPECT_EQ(record.description, L" mail ");
  EXPECT_EQ(record.type, rarod::TARGET_CUSTOM);
}

// Follows the chooser from its filled list to the chosen records: texts per row, column widths,
// the order of the choice and the fields of the records given back. A second chooser then shows
// which reads an ESXi host's credentials leave out.
TEST_F(ProtectedServers, ChooserRowsColumnsAndChosenOrder) {
  CServerChooserDlg chooser(Held, nullptr);
  CDialogDriver driver;
  std::vector<std::vector<std::wstring>> rows;
  std::array<int, 3> widths{}, columns{};
  int listWidth = 0;
  // The dialog opens with an empty list, so the step waits until no call is out before it reads
  // the rows.
  driver.Run({CDialogDriver::When([&](HWND) { return !chooser.CallsOut(); }, [&](HWND d) {
    HWND list = GetDlgItem(d, 1022);
    const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      std::vector<std::wstring> row;
      for (int c = 0; c < 3; ++c) {
        // The control writes at most cchTextMax characters with the ending null, so texts of up to
        // 127 characters come back whole.
        wchar_t buffer[128] = {};
        LVITEMW item{};
        item.iSubItem = c;
        item.pszText = buffer;
        item.cchTextMax = 128;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        row.push_back(buffer);
      }
      rows.push_back(row);
    }
    widths = chooser.ColumnWidths();
    for (int c = 0; c < 3; ++c) columns[static_cast<std::size_t>(c)] = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    RECT r{};
    GetClientRect(list, &r);
    // The vertical scroll bar's width is taken off before the shares are worked out, which keeps
    // the columns clear of it when the list grows.
    listWidth = r.right - r.left - GetSystemMetrics(SM_CXVSCROLL);
    // Row 3 is selected before row 1, yet the chosen servers are expected in row order: esx-2
    // first, then web1.
    for (int row : {3, 1}) {
      LVITEMW on{};
      // An item state changes just in the bits named by stateMask, so the mask and the state get
      // the same bit.
      on.stateMask = on.state = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
    }
    RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(d, "server-chooser-211.png"));
    CDialogDriver::Click(d, IDOK);
  })});
  ASSERT_EQ(chooser.DoModal(nullptr), IDOK);
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{{L"esx-1.kelvo.test", L"ESXi host", L"2"},
                                                          {L"esx-2.kelvo.test", L"ESXi host", L"4"},
                                                          {L"esx-3.kelvo.test", L"ESXi host", L"1"},
                                                          {L"web1.kelvo.test", L"vSphere Web Client server", L""},
                                                          {L"other.kelvo.test", L"Infrastructure server", L""}}));
  // The shifts give a half and two quarters, rounded down: a width of 401 makes 200, 100 and 100.
  EXPECT_EQ(widths, (std::array<int, 3>{listWidth >> 1, listWidth >> 2, listWidth >> 2}));
  EXPECT_EQ(columns, widths);
  // The chosen records come as plain pointers, so they are read here while the chooser that gave
  // them still stands.
  const auto& chosen = chooser.GetChosenServers();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0]->name, L"esx-2.kelvo.test");
  EXPECT_EQ(chosen[0]->type, rarod::TARGET_ESXI);
  EXPECT_EQ(chosen[1]->name, L"web1.kelvo.test");
  EXPECT_EQ(chosen[1]->vcenter_host, L"vc.kelvo.test");
  EXPECT_EQ(chosen[1]->ssl_port, 9443u);
  EXPECT_EQ(chosen[1]->number_c, 4u);

  // An ESXi host's credentials: no infrastructure servers asked.
  auto s = Standin().infra.State();
  // With this kind the credentials belong to a single host, which has no vCenter to ask for
  // further servers.
  s.kind = rarod::TARGET_ESXI;
  Standin().infra.SetState(s);
  // A fresh mark is needed, since the first chooser's own read of the infrastructure servers lies
  // after m_from.
  const auto from = Standin().model.LoggedCallCount();
  CServerChooserDlg host(Held, nullptr);
  driver.Run({[&](HWND d) { CDialogDriver::Click(d, IDCANCEL); }});
  EXPECT_EQ(host.DoModal(nullptr), IDCANCEL);
  EXPECT_TRUE(Standin().CallsFrom(from, CallId::GetInfrastructureServers).empty());
}

// The chooser is up before its hosts come: while the daemon holds their read
// the list is empty under the wait cursor and Cancel closes it at once; let go
// after, the answer applies nothing.
TEST_F(ProtectedServers, TheChoosersHostsComeWithTheirHeldRead) {
  rarod_standin::CScenario scenario(Standin().model);
  scenario.Nth<CallId::EnumEsxes>(1).Hold("hosts");
  CServerChooserDlg chooser(Held, nullptr);
  CDialogDriver driver;
  bool held = false, empty = false, busy = false, waitCursor = false;
  std::chrono::steady_clock::time_point cancelled;
  driver.Run({[&](HWND d) {
    // Waiting for the held call proves that the read is out; an empty list before that would say
    // nothing about how the dialog behaves during it.
    held = scenario.WaitHeld("hosts");
    CDialogDriver::Settle();
    empty = !CDialogDriver::ListHasRows(d, 1022) && !CDialogDriver::Enabled(d, IDOK);
    busy = chooser.CallsOut();
    // A TRUE answer to WM_SETCURSOR means that the dialog set the cursor itself and the default
    // arrow was not used.
    waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
    cancelled = std::chrono::steady_clock::now();
    CDialogDriver::Click(d, IDCANCEL);
  }});
  EXPECT_EQ(chooser.DoModal(nullptr), IDCANCEL);
  // The time runs from the Cancel click to the return of DoModal. The read is released after this
  // line, so a chooser that waited for it would go over the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, rarod_standin::kReturnBound);  // the read still held
  scenario.Release("hosts");
  EXPECT_TRUE(held);
  EXPECT_TRUE(empty);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(waitCursor);
  EXPECT_TRUE(driver.boxes.empty());
}

// Credentials the chooser had to ask for: the daemon hears of them on the
// chooser's worker before the hosts are read, the chooser up and free
// meanwhile; the hosts come after.
TEST_F(ProtectedServers, TheNewsOfAskedCredentialsGoesFirstOnTheChoosersWorker) {
  // The gate holds the news on the worker until the driver has looked at the dialog, which fixes
  // the order of the two threads.
  std::promise<void> gate;
  std::shared_future<void> letGo = gate.get_future().share();
  // Written on the chooser's worker and read on the window's thread, hence atomic.
  std::atomic<bool> offWindow{false}, told{false};
  // A start of 99 cannot pass for the expected 0, so the check also fails when the news is not
  // told at all.
  std::atomic<std::size_t> hostsReadBefore{99};
  const DWORD window = GetCurrentThreadId();
  CServerChooserDlg chooser(
      [&](HWND) -> std::optional<console::SObtainedCreds> {
        return console::SObtainedCreds{Creds(), [&] {
                                         offWindow = GetCurrentThreadId() != window;
                                         // Counted while the news is being told: a read of the
                                         // hosts sent earlier would show up here as 1.
                                         hostsReadBefore = Standin().CallsFrom(m_from, CallId::EnumEsxes).size();
                                         told = true;
                                         PostThreadMessageW(window, WM_NULL, 0, 0);  // wakes the driver
                                         // The wait is bounded, so a driver that does not open the
                                         // gate leads to failed checks instead of a hanging
                                         // worker.
                                         letGo.wait_for(std::chrono::seconds(10));
                                       }};
      },
      nullptr);
  CDialogDriver driver;
  bool upWhileTold = false, rows = false;
  driver.Run({CDialogDriver::When([&](HWND) { return told.load(); },
                                  [&](HWND d) {
                                    CDialogDriver::Settle();
                                    upWhileTold = IsWindowVisible(d) && chooser.CallsOut();
                                    // Opening the gate lets the news return, and the hosts are
                                    // read after that; the next step waits for their rows.
                                    gate.set_value();
                                  }),
              CDialogDriver::When([](HWND d) { return CDialogDriver::ListHasRows(d, 1022); },
                                  [&](HWND d) {
                                    rows = true;
                                    CDialogDriver::Click(d, IDCANCEL);
                                  })});
  EXPECT_EQ(chooser.DoModal(nullptr), IDCANCEL);
  EXPECT_TRUE(offWindow);
  EXPECT_EQ(hostsReadBefore, 0u);
  EXPECT_TRUE(upWhileTold);
  EXPECT_TRUE(rows);
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::EnumEsxes).size(), 1u);
}

// Covers the two ways in which an addition falls short. A refusal by the daemon leaves the other
// servers registered and ends in one box, while declined credentials stop it with no box.
TEST_F(ProtectedServers, AddChosenWithOneRefusedAndDeclinedCredentials) {
  auto s = Standin().infra.State();
  s.refusedTargets = {L"esx-2.kelvo.test"};
  Standin().infra.SetState(s);
  CDialogDriver driver;
  const auto choose = [&](std::vector<int> rows) {
    // The row numbers are captured by value, because this step runs inside the later
    // AddProtectedServers call, when choose has already returned.
    driver.Run({CDialogDriver::When([](HWND d) { return CDialogDriver::ListHasRows(d, 1022); }, [rows](HWND d) {
      for (int row : rows) {
        LVITEMW on{};
        on.stateMask = on.state = LVIS_SELECTED;
        SendMessageW(GetDlgItem(d, 1022), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
      }
      CDialogDriver::Click(d, IDOK);
    })});
  };
  choose({0, 1, 2});
  unsigned added = 99;
  AddProtectedServers(nullptr, added, Held, nullptr);
  // Three were chosen and esx-2 refused, so two are counted. The start value 99 shows that the
  // function sets the count itself.
  EXPECT_EQ(added, 2u);
  ASSERT_EQ(driver.boxes.size(), 1u);
  // The refusal's text stands on its own line with a line break after it, below the blank line
  // that follows the heading.
  EXPECT_EQ(driver.boxes[0].text, L"Some servers could not be added.\r\n\r\nThe server cannot be protected\r\n");
  std::vector<std::wstring> names;
  for (const auto& t : Standin().infra.State().targets) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"esx-1.kelvo.test", L"esx-3.kelvo.test"}));

  // The credentials are declined when the first server is to be added: nothing
  // is added, nothing shown.
  driver.boxes.clear();
  choose({2});
  // The source is asked once for the chooser's reads and again for the one chosen server.
  // Answering just the first time therefore fills the list and then declines the addition.
  int asked = 0;
  AddProtectedServers(nullptr, added, [&](HWND) {
    return ++asked == 1 ? Held(nullptr) : std::nullopt;
  }, nullptr);
  // The count was 2 from the first run, so the function must clear it even when it stops early.
  EXPECT_EQ(added, 0u);
  EXPECT_TRUE(driver.boxes.empty());
}

// A server added by hand is registered on the dialog's worker: OK returns while
// the daemon holds the addition, the dialog stays up under the wait cursor, a
// Cancel given meanwhile waits, and the dialog ends with the answer; a refusal
// is the box after it and adds nothing.
TEST_F(ProtectedServers, AServerAddedByHandGoesOutWhileTheDialogStays) {
  CTargetsModel model;
  CDialogDriver driver;
  rarod_standin::SHeldRun run;
  bool open = false, waitCursor = false;
  std::size_t boxesWhileHeld = 99;
  driver.Run({[&](HWND d) {
    CDialogDriver::Type(d, 1046, L"SRV-2.KELVO.TEST");
    // Clicks OK with the daemon holding the addition, then runs the second function during the
    // hold. run.held tells that the call arrived, and run.took is checked against the bound.
    run = rarod_standin::RunWhileHeld(
        Standin().model, CallId::AddTarget, [&] { CDialogDriver::Click(d, IDOK); },
        [&] {
          CDialogDriver::Settle();
          open = IsWindowVisible(d) != FALSE;
          waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
          boxesWhileHeld = driver.boxes.size();
          CDialogDriver::Click(d, IDCANCEL);  // waits for the answer
        });
  }});
  // The result is true although Cancel was clicked during the hold: a server already on its way is
  // kept.
  EXPECT_TRUE(model.AddServer(nullptr, nullptr));
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(open);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(boxesWhileHeld, 0u);
  EXPECT_TRUE(driver.boxes.empty());
  // Load was not called on this model, so its single record comes from AddServer alone.
  ASSERT_EQ(model.Targets().size(), 1u);
  EXPECT_EQ(model.Targets()[0]->name, L"SRV-2.KELVO.TEST");
  EXPECT_EQ(Standin().CallsFrom(m_from, CallId::AddTarget).size(), 1u);

  // The failure is set for the next addition, so the first half of the test is not touched by it.
  Standin().infra.FailCall(CallId::AddTarget, 1, "The server is known already");
  driver.Run({[&](HWND d) {
    CDialogDriver::Type(d, 1046, L"SRV-3.KELVO.TEST");
    CDialogDriver::Click(d, IDOK);
  }});
  EXPECT_FALSE(model.AddServer(nullptr, nullptr));
  ASSERT_EQ(driver.boxes.size(), 1u);
  // The box puts its own text around the daemon's answer, hence a search and not a comparison.
  EXPECT_NE(driver.boxes[0].text.find(L"The server is known already"), std::wstring::npos);
  EXPECT_EQ(model.Targets().size(), 1u);
}

// The chosen servers are registered on the chooser's worker: OK returns while
// the daemon holds the first addition, the chooser stays up under the wait
// cursor with no box, a Cancel given meanwhile waits, and the chooser ends with
// the answer; the additions go out in row order as before.
TEST_F(ProtectedServers, TheChosenServersGoOutWhileTheChooserStays) {
  CDialogDriver driver;
  rarod_standin::SHeldRun run;
  bool open = false, waitCursor = false, chosenStill = false;
  std::size_t boxesWhileHeld = 99;
  driver.Run({CDialogDriver::When([](HWND d) { return CDialogDriver::ListHasRows(d, 1022); }, [&](HWND d) {
    for (int row : {0, 2}) {
      LVITEMW on{};
      on.stateMask = on.state = LVIS_SELECTED;
      SendMessageW(GetDlgItem(d, 1022), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
    }
    run = rarod_standin::RunWhileHeld(
        Standin().model, CallId::AddTargetWithCreds, [&] { CDialogDriver::Click(d, IDOK); },
        [&] {
          CDialogDriver::Settle();
          open = IsWindowVisible(d) != FALSE;
          chosenStill = CDialogDriver::ListHasRows(d, 1022);
          waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
          boxesWhileHeld = driver.boxes.size();
          CDialogDriver::Click(d, IDCANCEL);  // waits for the answer
        });
  })});
  unsigned added = 99;
  AddProtectedServers(nullptr, added, Held, nullptr);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(open);
  EXPECT_TRUE(chosenStill);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(boxesWhileHeld, 0u);
  // Both servers count although Cancel was clicked while the first was held.
  EXPECT_EQ(added, 2u);
  EXPECT_TRUE(driver.boxes.empty());
  std::vector<std::wstring> names;
  for (const auto& t : Standin().infra.State().targets) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"esx-1.kelvo.test", L"esx-3.kelvo.test"}));
}

// Runs one selection through a declined question, a refusal by the daemon and a success, and
// checks after each that the rows and the model's records still agree.
TEST_F(ProtectedServers, RemoveDeclinedAcceptedAndRefused) {
  auto s = Standin().infra.State();
  s.targets = {Host(L"esx-1.kelvo.test", 2), Host(L"esx-2.kelvo.test", 2), Host(L"esx-3.kelvo.test", 2)};
  Standin().infra.SetState(s);
  CTargetsModel model;
  model.Load();
  HWND list = CreateWindowExW(0, L"SysListView32", L"", WS_POPUP | LVS_REPORT, 0, 0, 200, 200, nullptr, nullptr,
                              nullptr, nullptr);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  column.cx = 150;
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  for (std::size_t i = 0; i < model.Targets().size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(model.Targets()[i]->name.c_str());
    // RemoveProtectedServers finds the records through the item data, so a row must carry the
    // pointer held by the model and not a copy's.
    item.lParam = reinterpret_cast<LPARAM>(model.Targets()[i].get());
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  CDialogDriver driver;
  unsigned removed = 9;
  EXPECT_FALSE(model.RemoveProtectedServers(nullptr, list, removed, true, nullptr));  // nothing selected: no question
  EXPECT_TRUE(driver.boxes.empty());
  // Selected from the bottom up, to show that the names are sent in row order: esx-1 before esx-3.
  for (int row : {2, 0}) {
    LVITEMW on{};
    on.stateMask = on.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
  }
  // Answers are used up in the order of the boxes: No to the first question, Yes to the second, OK
  // to the refusal and Yes to the third.
  driver.answers = {IDNO, IDYES, IDOK, IDYES};  // the third box is the refusal's
  EXPECT_FALSE(model.RemoveProtectedServers(nullptr, list, removed, true, nullptr));
  EXPECT_EQ(removed, 0u);
  // Set after the declined attempt, this makes the first removal that is really sent fail and lets
  // the next one through.
  Standin().infra.FailCall(CallId::RemoveTargets, 1, "Server is in use");
  // The synchronous form calls on its caller's thread: a thread of its own
  // here, the list's thread serving its messages meanwhile.
  const auto remove = [&] {
    // The removal sends messages to the list from another thread, and such a SendMessage waits
    // until the list's thread handles it; without the pump both would wait for ever.
    return admin_test::OwnCall([&] { return model.RemoveProtectedServers(nullptr, list, removed, true, nullptr); },
                               [] { platform::ui::testing::Pump(); });
  };
  EXPECT_TRUE(remove());  // refused: still true
  EXPECT_EQ(removed, 0u);
  // After a refusal the rows and the records stay as they were, so the same selection can be tried
  // again below.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(model.Targets().size(), 3u);
  EXPECT_TRUE(remove());
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
  ASSERT_EQ(model.Targets().size(), 1u);
  EXPECT_EQ(model.Targets()[0]->name, L"esx-2.kelvo.test");
  const auto calls = Standin().CallsFrom(m_from, CallId::RemoveTargets);
  // Three attempts but two calls: the declined one sent nothing, and the repeated one sent the
  // same names.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls)
    EXPECT_EQ(std::get<0>(c.Request<CallId::RemoveTargets>()),
              (std::vector<std::wstring>{L"esx-1.kelvo.test", L"esx-3.kelvo.test"}));
  ASSERT_EQ(driver.boxes.size(), 4u);
  // Box 2, counted from 0, is the refusal between the second and the third question.
  EXPECT_NE(driver.boxes[2].text.find(L"Server is in use"), std::wstring::npos);
  DestroyWindow(list);
}

}  // namespace
