// The users page on an X server of its own (Xvfb), driven only by XTest: a
// row clicked, another added with Ctrl held, the remove link clicked and the
// question answered Yes; the stand-in refuses one of the two removals. The
// stand-in's log holds the two removals in order, the page keeps the refused
// principal, and the page at the end matches its golden.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/x11/x11.h"
#include "libprincipal/provider.h"
#include "testing/users-standin.h"
#include "testing/x11-session.h"
#include "users-dialogs.h"
#include "users-page.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::PumpUntil;
using rarod_standin::CallId;

POINT RowPoint(HWND list, int row) {
  RECT r{LVIR_LABEL, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 20, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  return p;
}

POINT CentreOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST(X11UsersPage, ClicksSelectTwoAndRemoveThemOneRefused) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();

  users_test::CUsersStandin standin;
  for (const wchar_t* n : {L"anna", L"boris", L"gleb", L"vera"})
    standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(std::wstring(n) + L"@KELVO.TEST", std::wstring(n) + L"@KELVO.TEST"));
  standin.settings.FailCall(CallId::DeletePrincipal, 2, "Principal is in use");
  auto& boxes = x11.boxes;
  x11.answer = IDYES;

  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 4 && platform::ui::testing::ServerShowsSurface(x, host); }));
  const auto from = standin.model.LoggedCallCount();

  const POINT boris = RowPoint(page->List(), 1);
  x.Click(boris.x, boris.y);
  ASSERT_TRUE(PumpUntil([&] { return page->SelectedRows() == std::vector<int>{1}; }));
  const POINT vera = RowPoint(page->List(), 3);
  x.Key(37, true);  // left Ctrl
  x.Click(vera.x, vera.y);
  x.Key(37, false);
  ASSERT_TRUE(PumpUntil([&] { return page->SelectedRows() == std::vector<int>{1, 3}; }));
  // On the link's text, which starts at its left edge.
  RECT link{};
  GetWindowRect(GetDlgItem(page->GetHwnd(), 998), &link);
  const POINT remove{link.left + 8, (link.top + link.bottom) / 2};
  x.Click(remove.x, remove.y);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 3 && boxes.size() == 2; }));
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::testing::ServerShowsSurface(x, host); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(host, "x11-users-page-removed.png"));

  std::vector<std::wstring> removed;
  for (const auto& c : standin.CallsFrom(from, CallId::DeletePrincipal))
    removed.push_back(std::get<0>(c.Request<CallId::DeletePrincipal>()).name);
  EXPECT_EQ(removed, (std::vector<std::wstring>{L"boris@KELVO.TEST", L"vera@KELVO.TEST"}));
  EXPECT_NE(boxes[1].find(L"\"vera@KELVO.TEST\" : \"Principal is in use\""), std::wstring::npos);
  std::vector<std::wstring> left;
  for (const auto& r : page->Rows()) left.push_back(r[0]);
  EXPECT_EQ(left, (std::vector<std::wstring>{L"anna@KELVO.TEST", L"gleb@KELVO.TEST", L"vera@KELVO.TEST"}));

  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

std::wstring TextOf(HWND w) {
  wchar_t buffer[256] = {};
  GetWindowTextW(w, buffer, 256);
  return buffer;
}

POINT CheckBoxOf(HWND list, int row) {
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 8, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  return p;
}

UINT StateImage(HWND list, int row) {
  return (static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK)) &
          LVIS_STATEIMAGEMASK) >> 12;
}

// A marker set on two principals by clicks: both rows (Ctrl held for the
// second), the marker link, a level and a category ticked in the marker
// dialog, OK. One marker call per principal; both rows show the new marker.
TEST(X11UsersPage, MarkerOnTwoPrincipals) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  users_test::CUsersStandin standin;
  for (const wchar_t* n : {L"anna", L"boris", L"vera"})
    standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(std::wstring(n) + L"@KELVO.TEST", std::wstring(n) + L"@KELVO.TEST"));
  standin.settings.AddCategory(L"Finance", L"", 0x0000FF);
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 3 && platform::ui::testing::ServerShowsSurface(x, host); }));
  const auto from = standin.model.LoggedCallCount();
  const POINT first = RowPoint(page->List(), 0);
  x.Click(first.x, first.y);
  const POINT third = RowPoint(page->List(), 2);
  x.Key(37, true);
  x.Click(third.x, third.y);
  x.Key(37, false);
  ASSERT_TRUE(PumpUntil([&] { return page->SelectedRows() == std::vector<int>{0, 2}; }));

  int stage = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  users_test::CPoll polling([&] {
    HWND active = GetActiveWindow();
    if (std::chrono::steady_clock::now() > deadline) {
      if (active && active != host) EndDialog(active, IDCANCEL);
      stage = 99;
      return;
    }
    HWND levels = active ? GetDlgItem(active, 1101) : nullptr;
    HWND categories = active ? GetDlgItem(active, 1100) : nullptr;
    switch (stage) {
      case 0: {
        RECT r{};
        GetWindowRect(GetDlgItem(page->GetHwnd(), 1108), &r);
        x.Click(r.left + 8, (r.top + r.bottom) / 2);
        stage = 1;
        break;
      }
      case 1:
        // The dialog's lists fill when its first read answers.
        if (levels && categories && SendMessageW(levels, LVM_GETITEMCOUNT, 0, 0) > 0 &&
            x.HasFocus(platform::ui::X11WindowOf(active))) {
          const POINT p = CheckBoxOf(levels, 3);
          x.Click(p.x, p.y);
          stage = 2;
        }
        break;
      case 2:
        if (levels && StateImage(levels, 3) == 2) {
          const POINT p = CheckBoxOf(categories, 0);
          x.Click(p.x, p.y);
          stage = 3;
        }
        break;
      case 3:
        if (categories && StateImage(categories, 0) == 2) {
          RECT ok{};
          GetWindowRect(GetDlgItem(active, IDOK), &ok);
          x.Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
          stage = 4;
        }
        break;
      case 4:
        if (!levels && page->Rows()[0][2] == L"Finance") stage = 5;
        break;
      default:
        break;
    }
  });
  const bool done = PumpUntil([&] { return stage >= 5; });
  polling.Stop();
  ASSERT_TRUE(done && stage == 5) << "stage " << stage;
  EXPECT_TRUE(standin.CallsFrom(from, CallId::SetObjectSmarker).empty());
  const auto calls = standin.CallsFrom(from, CallId::SetObjectSmarkers);
  ASSERT_EQ(calls.size(), 1u);  // one call for both
  EXPECT_EQ(std::get<1>(calls[0].Request<CallId::SetObjectSmarkers>()),
            (std::vector<std::wstring>{L"anna@KELVO.TEST", L"vera@KELVO.TEST"}));
  EXPECT_EQ(std::get<3>(calls[0].Request<CallId::SetObjectSmarkers>()).level, 4000);
  const auto rows = page->Rows();
  EXPECT_EQ(rows[2][2], L"Finance");
  EXPECT_EQ(rows[1][2], L"");
  EXPECT_EQ(rows[0][1], rows[2][1]);
  EXPECT_NE(rows[0][1], rows[1][1]);
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

// Ctrl+E on the page exports the list: the key reaches the page through its
// message filter, as the console's loop gives it; the file holds the header and
// every row, UTF-16LE with its mark, a tab between the fields.
TEST(X11UsersPage, CtrlEExports) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  users_test::CUsersStandin standin;
  for (const wchar_t* n : {L"anna", L"boris"})
    standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(std::wstring(n), std::wstring(n) + L"@KELVO.TEST"));
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  const auto path = std::filesystem::temp_directory_path() / ("users-x11-export-" + std::to_string(getpid()) + ".txt");
  int asked = 0;
  page->SetExportChooser([&](HWND) {
    ++asked;
    return std::optional<kelvo_users::ExportChoice>({path.wstring(), false, 1});
  });
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 2 && platform::ui::testing::ServerShowsSurface(x, host); }));
  const POINT row = RowPoint(page->List(), 0);
  x.Click(row.x, row.y);  // the focus into the page's list
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == page->List(); }));
  x.Key(37, true);  // left Ctrl
  x.Tap(CXClient::KeyOf('e'));
  x.Key(37, false);
  // The console's loop: every message is offered to the page's filter first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (asked == 0 && std::chrono::steady_clock::now() < deadline) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (page->PreTranslateMessage(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(asked, 1);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::string expected = "\xFF\xFE";
  for (const char* c = "Name\tPrincipal\r\nanna\tanna@KELVO.TEST\r\nboris\tboris@KELVO.TEST\r\n"; *c; ++c) {
    expected += *c;
    expected += '\0';
  }
  EXPECT_EQ(bytes, expected);
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

// Typed password reset and a policy spun up, every step a click or a key of
// XTest: the row, the reset link, both password fields typed, OK; the policy
// link, the spin's up arrow, OK. The log holds the password call with the
// typed text and the policy with the raised word.
TEST(X11UsersPage, TypedResetAndAPolicySpunUp) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  users_test::CUsersStandin standin;
  auto anna = kelvo_users::MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST");
  anna.account_flags = 0x280;
  standin.settings.AddPrincipal(anna);
  auto& boxes = x11.boxes;
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  page->SetTokenProviders([] { return std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>(); });
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 1 && platform::ui::testing::ServerShowsSurface(x, host); }));
  const auto from = standin.model.LoggedCallCount();

  const auto clickLink = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(page->GetHwnd(), id), &r);
    x.Click(r.left + 8, (r.top + r.bottom) / 2);
  };
  const auto clickItem = [&](HWND item) {
    const POINT p = CentreOf(item);
    x.Click(p.x, p.y);
  };
  const auto type = [&](const char* text) {
    for (const char* c = text; *c; ++c) x.Tap(CXClient::KeyOf(*c));
  };
  int stage = 0;
  users_test::CPoll polling([&] {
    HWND active = GetActiveWindow();
    switch (stage) {
      case 0:
        clickLink(1003);  // the first row is selected at load
        stage = 1;
        break;
      case 1:
        if (active && GetDlgItem(active, 5010) && x.HasFocus(platform::ui::X11WindowOf(active))) {
          clickItem(GetDlgItem(active, 5010));
          stage = 2;
        }
        break;
      case 2:
        if (active && GetFocus() == GetDlgItem(active, 5010)) {
          type("abc1");
          stage = 3;
        }
        break;
      case 3:
        if (active && TextOf(GetDlgItem(active, 5010)) == L"abc1") {
          clickItem(GetDlgItem(active, 5011));
          stage = 4;
        }
        break;
      case 4:
        if (active && GetFocus() == GetDlgItem(active, 5011)) {
          type("abc1");
          stage = 5;
        }
        break;
      case 5:
        if (active && TextOf(GetDlgItem(active, 5011)) == L"abc1" && IsWindowEnabled(GetDlgItem(active, IDOK))) {
          clickItem(GetDlgItem(active, IDOK));
          stage = 6;
        }
        break;
      case 6:
        if (active && !GetDlgItem(active, 5010) && boxes.size() == 1) {
          clickLink(1195);
          stage = 7;
        }
        break;
      case 7:
        if (active && GetDlgItem(active, 1130) && x.HasFocus(platform::ui::X11WindowOf(active)) &&
            TextOf(GetDlgItem(active, 1225)) == L"90") {
          RECT r{};
          GetWindowRect(GetDlgItem(active, 1130), &r);
          x.Click((r.left + r.right) / 2, r.top + (r.bottom - r.top) / 4);  // the up arrow
          stage = 8;
        }
        break;
      case 8:
        if (active && TextOf(GetDlgItem(active, 1225)) == L"91") {
          clickItem(GetDlgItem(active, IDOK));
          stage = 9;
        }
        break;
      case 9:
        if (active && !GetDlgItem(active, 1130)) stage = 10;
        break;
      default:
        break;
    }
  });
  const bool done = PumpUntil([&] { return stage == 10; });
  polling.Stop();
  ASSERT_TRUE(done) << "stage " << stage;

  EXPECT_EQ(standin.users.State().passwords.at(L"anna@kelvo.test"), L"abc1");
  EXPECT_EQ(standin.settings.State().principals[0].account_flags, 0x80u);
  EXPECT_EQ(standin.users.State().policies.max_life, 91);
  std::vector<std::int32_t> ids;
  for (const auto& c : standin.LogFrom(from))
    if (c.callId == 191 || c.callId == 61 || c.callId == 62) ids.push_back(c.callId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{191, 61, 62}));

  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

// A principal added with the new-user wizard from the page: the link, the
// name and both passwords typed, Next, Next, Finish, all by XTest. The server
// gets one addition with the name and the console's role word, the new row is
// selected, and the principal is handed to the default rules once.
TEST(X11UsersPage, NewPrincipalThroughTheWizard) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  users_test::CUsersStandin standin;
  standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  std::vector<std::wstring> ruled;
  kelvo_users::SetDefaultRulesHooks({[&](const auto& added) {
    for (const auto& a : added) ruled.push_back(a.name);
    return std::wstring();
  },
                        {}});
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  HWND host = x11.ShowPage(*page);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->Rows().size() == 1 && platform::ui::testing::ServerShowsSurface(x, host); }));
  const auto from = standin.model.LoggedCallCount();

  const auto type = [&](const char* text) {
    for (const char* c = text; *c; ++c) x.Tap(CXClient::KeyOf(*c));
  };
  const auto click = [&](HWND item) {
    const POINT p = CentreOf(item);
    x.Click(p.x, p.y);
  };
  const auto field = [](HWND sheet, int id) { return GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), id); };
  // The wizard from the page's link to Finish, the name and both passwords
  // typed; the stage reached (9: the page lists rowsAfter principals).
  const auto addThroughWizard = [&](const char* name, std::size_t rowsAfter) -> int {
    int stage = 0;
    users_test::CPoll polling([&] {
      HWND sheet = GetActiveWindow();
      const bool isSheet = sheet && sheet != host && PropSheet_GetCurrentPageHwnd(sheet);
      switch (stage) {
        case 0: {
          RECT r{};
          GetWindowRect(GetDlgItem(page->GetHwnd(), 1067), &r);
          x.Click(r.left + 8, (r.top + r.bottom) / 2);
          stage = 1;
          break;
        }
        case 1:
          if (isSheet && field(sheet, 1053) && x.HasFocus(platform::ui::X11WindowOf(sheet))) {
            click(field(sheet, 1053));
            stage = 2;
          }
          break;
        case 2:
          if (isSheet && GetFocus() == field(sheet, 1053)) {
            type(name);
            click(field(sheet, 1054));
            stage = 3;
          }
          break;
        case 3:
          if (isSheet && GetFocus() == field(sheet, 1054)) {
            type("pw1");
            click(field(sheet, 1057));
            stage = 4;
          }
          break;
        case 4:
          if (isSheet && GetFocus() == field(sheet, 1057)) {
            type("pw1");
            stage = 5;
          }
          break;
        case 5:
          if (isSheet && IsWindowEnabled(GetDlgItem(sheet, 0x3024)) && GetWindowTextLengthW(field(sheet, 1057)) == 3) {
            click(GetDlgItem(sheet, 0x3024));  // Next
            stage = 6;
          }
          break;
        case 6:
          if (isSheet && field(sheet, 1506) && IsWindowEnabled(GetDlgItem(sheet, 0x3024))) {
            click(GetDlgItem(sheet, 0x3024));
            stage = 7;
          }
          break;
        case 7:
          if (isSheet && field(sheet, 1132) && IsWindowVisible(GetDlgItem(sheet, 0x3025))) {
            click(GetDlgItem(sheet, 0x3025));  // Finish
            stage = 8;
          }
          break;
        case 8:
          if (page->Rows().size() == rowsAfter) stage = 9;
          break;
        default:
          break;
      }
    });
    const bool done = PumpUntil([&] { return stage == 9; });
    polling.Stop();
    return done ? 9 : stage;
  };
  ASSERT_EQ(addThroughWizard("nina", 2), 9);
  kelvo_users::SetDefaultRulesHooks({});

  const auto calls = standin.CallsFrom(from, CallId::AddPrincipal);
  ASSERT_EQ(calls.size(), 1u);
  const auto [info, password, confirmation] = calls[0].Request<CallId::AddPrincipal>();
  EXPECT_EQ(info.name, L"nina");
  EXPECT_EQ(info.roles, 0x7D60u);
  EXPECT_EQ(std::wstring(password.begin(), password.end()), L"pw1");
  EXPECT_EQ(page->Rows()[1][0], L"nina");
  EXPECT_EQ(page->SelectedRows(), (std::vector<int>{1}));
  ASSERT_TRUE(PumpUntil([&] { return !page->CallsOut(); }));  // the rules' calls answered
  EXPECT_EQ(ruled, (std::vector<std::wstring>{L"nina"}));

  // The default rules fail after the principal was added: the box says the
  // rules failed, not the addition, and the principal stays in the list.
  auto& boxes = x11.boxes;
  kelvo_users::SetDefaultRulesHooks({[&](const auto& added) -> std::wstring {
    for (const auto& a : added) ruled.push_back(a.name);
    ob::ThrowError(E_FAIL, "The rule templates could not be read", OB_WHERE);
    return {};
  },
                        {}});
  ASSERT_EQ(addThroughWizard("oleg", 3), 9);
  kelvo_users::SetDefaultRulesHooks({});
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(ruled, (std::vector<std::wstring>{L"nina", L"oleg"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(kelvo_users::UsersText(nullptr, 159), 0), 0u) << ToUtf8(boxes[0]);
  EXPECT_EQ(boxes[0].find(kelvo_users::UsersText(nullptr, 173)), std::wstring::npos) << ToUtf8(boxes[0]);
  ASSERT_EQ(page->Rows().size(), 3u);
  EXPECT_EQ(page->Rows()[2][0], L"oleg");
  EXPECT_EQ(standin.CallsFrom(from, CallId::AddPrincipal).size(), 2u);

  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(host);
}

// A trusted domain added and removed by XTest: the add link, the four fields
// typed, Add; the new row clicked, the remove link, Yes. The stand-in hears
// the addition with what was typed, then the removal with the account the
// console's credentials dialog gave.
TEST(X11Domains, AddedAndRemovedByClicksAndKeys) {
  // The window layer keeps the display it first met for the process: among
  // other tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  users_test::CUsersStandin standin;
  x11.answer = IDYES;
  kelvo_users::CDomainsDlg dialog(nullptr, [](HWND, const std::wstring& domain) {
    return std::optional<std::pair<std::wstring, ob_str::shredded_wstring>>({L"admin@" + domain, L"pw"});
  }, nullptr);
  const auto type = [&](const char* text) {
    for (const char* c = text; *c; ++c) x.Tap(CXClient::KeyOf(*c));
  };
  const auto click = [&](HWND item) {
    const POINT p = CentreOf(item);
    x.Click(p.x, p.y);
  };
  const auto clickLink = [&](HWND link) {
    RECT r{};
    GetWindowRect(link, &r);
    x.Click(r.left + 6, (r.top + r.bottom) / 2);
  };
  HWND domains = nullptr;
  int stage = 0;
  const int fields[] = {1056, 1055, 1053, 1054};
  const char* texts[] = {"adtest", "staff", "admin", "pw"};
  int field = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  users_test::CPoll polling([&] {
    HWND active = GetActiveWindow();
    if (std::chrono::steady_clock::now() > deadline) {  // a stage that never comes: end what is open
      if (active && getenv("USERS_X11_TRACE"))
        fprintf(stderr, "stage %d active %p has1374 %d shown %d\n", stage, static_cast<void*>(active),
                GetDlgItem(active, 1374) != nullptr, platform::ui::testing::ServerShowsSurface(x, active));
      if (active) EndDialog(active, IDCANCEL);
      return;
    }
    switch (stage) {
      case 0:
        if (active && GetDlgItem(active, 1366) && x.HasFocus(platform::ui::X11WindowOf(active))) {
          domains = active;
          clickLink(GetDlgItem(active, 999));
          stage = 1;
        }
        break;
      case 1:  // the addition dialog: each field clicked, then typed
        // (a blinking caret keeps the pixels moving: the server's focus says it is up)
        if (active && GetDlgItem(active, 1374) && x.HasFocus(platform::ui::X11WindowOf(active))) {
          HWND f = GetDlgItem(active, fields[field]);
          if (IsWindowEnabled(f)) {
            click(f);
            stage = 2;
          }
        }
        break;
      case 2:
        if (active && GetFocus() == GetDlgItem(active, fields[field])) {
          type(texts[field]);
          stage = ++field < 4 ? 1 : 3;
        }
        break;
      case 3:
        if (active && GetDlgItem(active, 1374) && IsWindowEnabled(GetDlgItem(active, IDOK))) {
          click(GetDlgItem(active, IDOK));
          stage = 4;
        }
        break;
      case 4:
        if (active == domains && dialog.Listed().size() == 1) {
          RECT r{LVIR_LABEL, 0, 0, 0};
          HWND list = GetDlgItem(domains, 1366);
          SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
          POINT p{r.left + 10, (r.top + r.bottom) / 2};
          ClientToScreen(list, &p);
          x.Click(p.x, p.y);
          stage = 5;
        }
        break;
      case 5:
        if (IsWindowEnabled(GetDlgItem(domains, 1373))) {
          clickLink(GetDlgItem(domains, 1373));
          stage = 6;
        }
        break;
      case 6:
        if (dialog.Listed().empty()) {
          click(GetDlgItem(domains, IDCANCEL));
          stage = 7;
        }
        break;
      default:
        break;
    }
  });
  const auto from = standin.model.LoggedCallCount();
  const INT_PTR result = dialog.DoModal(nullptr);
  polling.Stop();
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(stage, 7) << "field " << field;
  const auto added = standin.CallsFrom(from, CallId::AddDomain);
  ASSERT_EQ(added.size(), 1u);
  const auto [domain, unit, account, password] = added[0].Request<CallId::AddDomain>();
  EXPECT_EQ(domain, L"adtest");
  EXPECT_EQ(unit, L"staff");
  EXPECT_EQ(account, L"admin");
  EXPECT_EQ(std::wstring(password.begin(), password.end()), L"pw");
  const auto removed = standin.CallsFrom(from, CallId::RemoveDomain);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(std::get<1>(removed[0].Request<CallId::RemoveDomain>()), L"admin@adtest");
}

}  // namespace
