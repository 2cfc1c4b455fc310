// The quick start wizard on an X server of its own (Xvfb), every step a click
// or a key of XTest against the stand-in's infrastructure scenario and the real
// slapd fixture: the vCenter page with a wrong password first (the error box,
// No to keeping them), then the right one kept; a server added by hand, two
// chosen from the vCenter's hosts of which the stand-in refuses one, the one
// added by hand removed; a directory user found in the picker and a new
// principal through the new-user wizard; the summary, Back and Next again, and
// Finish. The stand-in's log holds the calls in order with each principal's
// default rules once; the store holds the vCenter's host and user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/base/system.h"
#include "ldap-directory.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/x11/x11.h"
#include "quick-start.h"
#include "testing/users-standin.h"
#include "testing/x11-session.h"
#include "tools/ldap-fixture/slapd-fixture.h"

namespace {

// The sheet's picture once the paints it owes are made: a page switch leaves
// the sheet and its children to paint what the page uncovered, and a picture
// taken before they have shows the switch half done.
::testing::AssertionResult Settled(HWND sheet, const char* golden) {
  ::RedrawWindow(sheet, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  return platform::ui::testing::WindowMatchesGolden(sheet, golden);
}

using namespace kelvo_users;
using platform::ui::testing::CXClient;
using rarod_standin::CallId;

class CStore : public IVcCredentialsStore {
 public:
  std::optional<console::SObtainedCreds> Obtain(HWND) override {
    if (!held) return std::nullopt;
    return console::SObtainedCreds{*held, {}};
  }
  std::function<void()> Set(const rarod::creds_t& c, bool keep, bool notify) override {
    held = c;
    sets.push_back(ToUtf8(c.host) + " " + ToUtf8(c.user) + (keep ? " kept" : "") + (notify ? " told" : ""));
    return {};
  }
  std::optional<rarod::creds_t> held;
  std::vector<std::string> sets;
};

// The key of a character on the server's US keyboard, with Shift when needed.
struct SKey {
  std::uint8_t code = 0;
  bool shift = false;
};
SKey KeyFor(char c) {
  if (c >= 'A' && c <= 'Z') return {CXClient::KeyOf(static_cast<char>(c - 'A' + 'a')), true};
  switch (c) {
    case '.': return {60, false};
    case '-': return {20, false};
    case '@': return {CXClient::KeyOf('2'), true};
    default: return {CXClient::KeyOf(c), false};
  }
}

void Type(CXClient& x, const std::string& text) {
  for (char c : text) {
    const SKey k = KeyFor(c);
    if (k.shift) x.Key(50, true);
    x.Tap(k.code);
    if (k.shift) x.Key(50, false);
  }
}

POINT CentreOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT RowPoint(HWND list, int row) {
  RECT r{LVIR_LABEL, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 12, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  return p;
}

int Rows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
int Selected(HWND list) {
  int n = 0;
  for (int row = -1;
       (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;)
    ++n;
  return n;
}

// The first column's text of the one row selected, or nothing when none or several are.
std::wstring SelectedText(HWND list) {
  if (Selected(list) != 1) return {};
  const int row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  wchar_t buffer[256] = {};
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = buffer;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// The row whose first column is `text`, or -1.
int RowOf(HWND list, const wchar_t* text) {
  LVFINDINFOW find{};
  find.flags = LVFI_STRING;
  find.psz = text;
  return static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

std::wstring TextOf(HWND w) {
  wchar_t buffer[512] = {};
  GetWindowTextW(w, buffer, 512);
  return buffer;
}

rarod::target_t Host(const wchar_t* name) {
  return rarod::target_t(name, rarod::TARGET_ESXI, L"VMware ESXi", L"", L"VC.KELVO.TEST", 2, 0, L"h", 1);
}

TEST(X11QuickStart, ClicksAndKeysFromTheVCenterToFinish) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  if (!ldap_fixture::CSlapd::Available()) GTEST_SKIP() << "slapd (Debian package slapd) is not installed";
  ldap_fixture::CSlapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(&error)) << error;
  CLdapDirectory directory({"127.0.0.1", slapd.Port(), ldap_fixture::CSlapd::kAdminDn,
                            ldap_fixture::CSlapd::kAdminPassword, "", {false, ""}},
                           nullptr);

  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();

  users_test::CUsersStandin standin;
  auto users = standin.users.State();
  users.domains = {{L"ad.test", {}}};
  standin.users.SetState(users);
  auto infra = standin.infra.State();
  infra.esxes = {Host(L"esx-1.kelvo.test"), Host(L"esx-2.kelvo.test")};
  infra.infrastructure = {
      rarod::target_t(L"https://web1.kelvo.test:9443/vsphere-client", rarod::TARGET_WEB_CLIENT, L"Web", L"",
                      L"https://vc.kelvo.test/sdk", 0, 9443, L"w", 1),
      rarod::target_t(L"https://web2.kelvo.test:443/vsphere-client", rarod::TARGET_WEB_CLIENT, L"Web", L"",
                      L"https://vc.kelvo.test/sdk", 0, 443, L"w", 1)};
  infra.refusedTargets = {L"esx-2.kelvo.test"};
  standin.infra.SetState(infra);
  std::vector<std::vector<std::wstring>> ruled;
  SetDefaultRulesHooks({[&](const auto& added) {
    std::vector<std::wstring> names;
    for (const auto& a : added) names.push_back(a.name);
    ruled.push_back(names);
    return std::wstring();
  },
                        {}});
  auto& boxes = x11.boxes;
  x11.answers = {IDOK /* the failed test */, IDNO /* keep them? */, IDOK /* one refused */, IDYES /* remove? */};
  const auto from = standin.model.LoggedCallCount();

  CStore store;
  CQuickStartWizard wizard(store, &directory, nullptr);
  HWND sheet = nullptr;
  const auto page = [&] { return sheet ? PropSheet_GetCurrentPageHwnd(sheet) : nullptr; };
  const auto item = [&](int id) { return GetDlgItem(page(), id); };
  const auto click = [&](HWND w) {
    const POINT p = CentreOf(w);
    x.Click(p.x, p.y);
  };
  const auto clickRow = [&](HWND list, int row) {
    const POINT p = RowPoint(list, row);
    x.Click(p.x, p.y);
  };
  const auto upFor = [&](HWND w) { return w && x.HasFocus(platform::ui::X11WindowOf(w)); };
  const auto focused = [&](HWND field) { return field && GetFocus() == field; };
  // The current page has a daemon call out: it answers the cursor's question
  // with the wait cursor, and a command given now would wait for the answer.
  const auto busy = [&] {
    HWND p = page();
    return p && SendMessageW(p, WM_SETCURSOR, reinterpret_cast<WPARAM>(p), HTCLIENT) == TRUE;
  };
  HWND dialog = nullptr;    // a dialog over the wizard
  HWND userSheet = nullptr;  // the new-user wizard
  const auto userPage = [&](int id) { return GetDlgItem(PropSheet_GetCurrentPageHwnd(userSheet), id); };
  std::wstring summary;
  std::vector<std::string> shots;

  // Whether the sheet shows the golden yet, or ten seconds have passed since
  // the step first asked (its act then compares once more and fails). A state
  // the pointer's place gives a button (the pointer left over Next by the
  // dialog that closed above it) is drawn once the window layer has heard of
  // the pointer, which may come after the page is otherwise ready.
  std::map<std::string, std::chrono::steady_clock::time_point> asked;
  const auto shows = [&](const char* golden) {
    const auto first = asked.try_emplace(golden, std::chrono::steady_clock::now()).first->second;
    return static_cast<bool>(Settled(sheet, golden)) ||
           std::chrono::steady_clock::now() - first > std::chrono::seconds(10);
  };
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  const auto next = [&] { click(GetDlgItem(sheet, 0x3024)); };
  std::vector<Step> steps{
      // The vCenter page: address, user and a wrong password.
      {[&] { return (sheet = GetActiveWindow()) && item(1046) && item(1362) && upFor(sheet); },
       [&] { click(item(1046)); }},
      {[&] { return focused(item(1046)); }, [&] { Type(x, "vc.kelvo.test"); click(item(1053)); }},
      {[&] { return focused(item(1053)); }, [&] { Type(x, "administrator@vsphere.local"); click(item(1054)); }},
      {[&] { return focused(item(1054)); }, [&] { Type(x, "wrong"); }},
      {[&] {
         return TextOf(item(1054)) == L"wrong" && IsWindowEnabled(GetDlgItem(sheet, 0x3024)) &&
                shows("x11-quick-start-440.png");
       },
       [&] {
         shots.push_back("x11-quick-start-440");
         EXPECT_TRUE(Settled(sheet, "x11-quick-start-440.png"));
         next();
       }},
      // The error box and No: still on the page; the password typed again, kept.
      {[&] { return boxes.size() == 2 && GetActiveWindow() == sheet && item(1054); },
       [&] { click(item(1054)); }},
      {[&] { return focused(item(1054)); },
       [&] {
         x.Tap(115);  // End
         for (int i = 0; i < 5; ++i) x.Tap(22);                    // BackSpace
         Type(x, "vc-secret");
       }},
      {[&] { return TextOf(item(1054)) == L"vc-secret"; }, [&] { click(item(1362)); }},
      {[&] { return IsDlgButtonChecked(page(), 1362) == BST_CHECKED; }, [&] { next(); }},
      // The servers page: one by hand.
      {[&] { return item(1107) && item(1010) && GetActiveWindow() == sheet && !busy(); }, [&] { click(item(1010)); }},
      {[&] {
         dialog = GetActiveWindow();
         return dialog && dialog != sheet && GetDlgItem(dialog, 1047) && upFor(dialog);
       },
       [&] { click(GetDlgItem(dialog, 1046)); }},
      {[&] { return focused(GetDlgItem(dialog, 1046)); }, [&] { Type(x, "srv-1"); }},  // the dialog keeps names in upper case
      {[&] { return TextOf(GetDlgItem(dialog, 1046)) == L"SRV-1" && IsWindowEnabled(GetDlgItem(dialog, IDOK)); },
       [&] { click(GetDlgItem(dialog, IDOK)); }},
      // Two from the vCenter's hosts.
      {[&] { return GetActiveWindow() == sheet && Rows(item(1107)) >= 1; },
       [&] { click(item(1004)); }},
      {[&] {
         dialog = GetActiveWindow();
         return dialog && dialog != sheet && GetDlgItem(dialog, 1022) && Rows(GetDlgItem(dialog, 1022)) == 4 &&
                upFor(dialog);
       },
       [&] { clickRow(GetDlgItem(dialog, 1022), 0); }},
      {[&] { return Selected(GetDlgItem(dialog, 1022)) == 1; },
       [&] {
         x.Key(37, true);
         clickRow(GetDlgItem(dialog, 1022), 1);
         x.Key(37, false);
       }},
      {[&] { return Selected(GetDlgItem(dialog, 1022)) == 2; },
       [&] { click(GetDlgItem(dialog, IDOK)); }},
      // The one added by hand removed, once the page has read its servers
      // again after the additions: that read fills the list anew with its first
      // row selected, and a click on a row before it lands would lose its
      // selection to it.
      {[&] {
         return GetActiveWindow() == sheet && boxes.size() == 3 && !busy() &&
                RowOf(item(1107), L"esx-1.kelvo.test") >= 0;
       },
       [&] { clickRow(item(1107), RowOf(item(1107), L"SRV-1")); }},
      // The click's own selection, not one left from before, is what Remove takes.
      {[&] { return SelectedText(item(1107)) == L"SRV-1" && IsWindowEnabled(item(1007)); },
       [&] { click(item(1007)); }},
      {[&] { return boxes.size() == 4 && GetActiveWindow() == sheet && shows("x11-quick-start-442.png"); },
       [&] {
         shots.push_back("x11-quick-start-442");
         EXPECT_TRUE(Settled(sheet, "x11-quick-start-442.png"));
         next();
       }},
      // The users page: a directory user through the picker.
      // Adding from the directory is offered once the page's read of the
      // domains has answered (the button is off until then).
      {[&] {
         return item(1000) && item(1067) && GetActiveWindow() == sheet && IsWindowVisible(item(1001)) &&
                IsWindowEnabled(item(1001)) && !busy();
       },
       [&] { click(item(1001)); }},
      {[&] {
         dialog = GetActiveWindow();
         return dialog && dialog != sheet && GetDlgItem(dialog, 5063) && upFor(dialog);
       },
       [&] { click(GetDlgItem(dialog, 5061)); }},
      {[&] { return focused(GetDlgItem(dialog, 5061)); }, [&] { Type(x, "iv"); click(GetDlgItem(dialog, 5062)); }},
      {[&] { return Rows(GetDlgItem(dialog, 5063)) == 1; },
       [&] { clickRow(GetDlgItem(dialog, 5063), 0); }},
      {[&] { return Selected(GetDlgItem(dialog, 5063)) == 1; },
       [&] { click(GetDlgItem(dialog, IDOK)); }},
      // A new principal through the new-user wizard.
      {[&] { return GetActiveWindow() == sheet && Rows(item(1000)) == 1; },
       [&] { click(item(1067)); }},
      {[&] {
         userSheet = GetActiveWindow();
         return userSheet && userSheet != sheet && PropSheet_GetCurrentPageHwnd(userSheet) && userPage(1053) &&
                upFor(userSheet);
       },
       [&] { click(userPage(1053)); }},
      {[&] { return focused(userPage(1053)); }, [&] { Type(x, "nina"); click(userPage(1054)); }},
      {[&] { return focused(userPage(1054)); }, [&] { Type(x, "pw1"); click(userPage(1057)); }},
      {[&] { return focused(userPage(1057)); }, [&] { Type(x, "pw1"); }},
      {[&] { return GetWindowTextLengthW(userPage(1057)) == 3 && IsWindowEnabled(GetDlgItem(userSheet, 0x3024)); },
       [&] { click(GetDlgItem(userSheet, 0x3024)); }},
      {[&] { return userPage(1506) && IsWindowEnabled(GetDlgItem(userSheet, 0x3024)); },
       [&] { click(GetDlgItem(userSheet, 0x3024)); }},
      {[&] { return userPage(1132) && IsWindowVisible(GetDlgItem(userSheet, 0x3025)); },
       [&] { click(GetDlgItem(userSheet, 0x3025)); }},
      {[&] { return GetActiveWindow() == sheet && Rows(item(1000)) == 2 && shows("x11-quick-start-441.png"); },
       [&] {
         shots.push_back("x11-quick-start-441");
         EXPECT_TRUE(Settled(sheet, "x11-quick-start-441.png"));
         next();
       }},
      // The summary; Back and Next give no rules again; Finish.
      {[&] { return item(1051) && GetActiveWindow() == sheet; },
       [&] { click(GetDlgItem(sheet, 0x3023)); }},  // Back
      {[&] { return item(1000) && GetActiveWindow() == sheet; }, [&] { next(); }},
      {[&] {
         return item(1051) && GetActiveWindow() == sheet && IsWindowVisible(GetDlgItem(sheet, 0x3025)) &&
                shows("x11-quick-start-443.png");
       },
       [&] {
         summary = TextOf(item(1051));
         shots.push_back("x11-quick-start-443");
         EXPECT_TRUE(Settled(sheet, "x11-quick-start-443.png"));
         click(GetDlgItem(sheet, 0x3025));  // Finish
       }},
  };
  std::size_t at = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(getenv("USERS_X11_TRACE") ? 10 : 60);
  users_test::CPoll polling([&] {
    if (std::chrono::steady_clock::now() > deadline) {
      static bool told = false;
      if (!told && getenv("USERS_X11_TRACE")) {
        told = true;
        HWND active = GetActiveWindow();
        fprintf(stderr, "at %zu, focus text '%s', active '%s' sheet %d up %d, chooser rows %d\n", at,
                ToUtf8(TextOf(GetFocus())).c_str(), ToUtf8(TextOf(active)).c_str(), active == sheet, upFor(active),
                active ? Rows(GetDlgItem(active, 1022)) : -1);
      }
      if (HWND active = GetActiveWindow()) {
        if (active == sheet || active == userSheet) PropSheet_PressButton(active, PSBTN_CANCEL);
        else EndDialog(active, IDCANCEL);
      }
      return;
    }
    if (at < steps.size() && steps[at].ready()) steps[at++].act();
  });
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 40, 40, 600, 450, nullptr, nullptr,
                               nullptr, nullptr);
  wizard.DoModal(owner);
  polling.Stop();
  DestroyWindow(owner);
  SetDefaultRulesHooks({});
  ASSERT_EQ(at, steps.size()) << "stopped before step " << at;

  const auto* state = wizard.GetState();
  EXPECT_TRUE(state->finished);
  EXPECT_EQ(state->usersAdded, 2);
  EXPECT_NE(summary.find(L"Principals added: 2\nServers added: 5\nServers removed: 1"), std::wstring::npos) << ToUtf8(summary);
  // Each principal's rules once, though Back and Next came after they were added.
  EXPECT_EQ(ruled, (std::vector<std::vector<std::wstring>>{{L"S-1-5-21-1004336348-1177238915-682003330-1105", L"nina"}}));
  EXPECT_EQ(store.sets, std::vector<std::string>{"VC.KELVO.TEST administrator@vsphere.local kept told"});
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_NE(boxes[0].find(L"incorrect user name or password"), std::wstring::npos);
  EXPECT_EQ(boxes[2], L"Some servers could not be added.\r\n\r\nThe server cannot be protected\r\n");  // the refusal's text

  std::vector<std::string> calls;
  for (const auto& c : standin.LogFrom(from)) {
    switch (static_cast<CallId>(c.callId)) {
      case CallId::TestVcConnection:
        calls.push_back("test " + ToUtf8(std::get<0>(c.Request<CallId::TestVcConnection>()).host));
        break;
      case CallId::AddTargetWithCreds: {
        const auto t = std::get<1>(c.Request<CallId::AddTargetWithCreds>());
        calls.push_back("addex " + ToUtf8(t.name) + " " + std::to_string(t.type));
        break;
      }
      case CallId::AddTarget: {
        const auto t = std::get<0>(c.Request<CallId::AddTarget>());
        calls.push_back("add " + ToUtf8(t.name) + " " + std::to_string(t.type));
        break;
      }
      case CallId::RemoveTargets: calls.push_back("remove " + ToUtf8(std::get<0>(c.Request<CallId::RemoveTargets>()).at(0))); break;
      case CallId::AddPrincipal:
        calls.push_back("principal " + ToUtf8(std::get<0>(c.Request<CallId::AddPrincipal>()).text_b) + " " +
                        std::to_string(std::get<0>(c.Request<CallId::AddPrincipal>()).roles));
        break;
      default: break;
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"test VC.KELVO.TEST", "test VC.KELVO.TEST", "addex VC.KELVO.TEST 2",
                                             "add web1.kelvo.test 8", "add web2.kelvo.test 8", "add SRV-1 1",
                                             "addex esx-1.kelvo.test 4", "addex esx-2.kelvo.test 4", "remove SRV-1",
                                             "principal ivan@ad.test 32100", "principal nina 32096"}));
}

}  // namespace
