#include "ui-console/dialog-host.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

namespace {

using ob_console::CDialogHost;

TEST(DialogHost, OpensRegisteredDialogsByName) {
  CDialogHost host;
  int opened = 0;
  EXPECT_TRUE(host.RegisterDialog(L"export", [&](HWND) -> INT_PTR {
    ++opened;
    return IDOK;
  }));
  EXPECT_FALSE(host.RegisterDialog(L"export", [](HWND) -> INT_PTR { return IDCANCEL; }));
  EXPECT_FALSE(host.RegisterDialog(L"", [](HWND) -> INT_PTR { return 0; }));
  EXPECT_FALSE(host.RegisterDialog(L"empty", nullptr));
  EXPECT_EQ(host.OpenDialog(L"export", nullptr), std::optional<INT_PTR>(IDOK));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(host.OpenDialog(L"marker", nullptr), std::nullopt);  // not landed yet
  EXPECT_EQ(host.DialogNames(), std::vector<std::wstring>{L"export"});
}

// Pages come up one at a time, made once and kept.
TEST(DialogHost, TestPageHostShowsOnePageAtATime) {
  CDialogHost host;
  int made = 0;
  const auto maker = [&](HWND parent) {
    ++made;
    return CreateWindowExW(0, L"Static", L"page", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  };
  ASSERT_TRUE(host.RegisterPage(L"lists", maker));
  ASSERT_TRUE(host.RegisterPage(L"tree", maker));
  ob_console::CTestPageHost pages(host);
  ASSERT_NE(pages.Create(nullptr, RECT{0, 0, 300, 200}, L"Pages"), nullptr);
  EXPECT_TRUE(pages.ShowPage(L"lists"));
  EXPECT_TRUE(pages.ShowPage(L"tree"));
  EXPECT_TRUE(pages.ShowPage(L"lists"));
  EXPECT_FALSE(pages.ShowPage(L"general"));
  EXPECT_EQ(made, 2);
  EXPECT_EQ(pages.CurrentPage(), L"lists");
  EXPECT_TRUE(IsWindowVisible(pages.PageWindow(L"lists")));
  EXPECT_FALSE(IsWindowVisible(pages.PageWindow(L"tree")));
  RECT r{};
  GetClientRect(pages.PageWindow(L"lists"), &r);
  RECT host_r{};
  GetClientRect(pages.m_hWnd, &host_r);
  EXPECT_EQ(r.right, host_r.right);
  SetWindowPos(pages.m_hWnd, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(pages.PageWindow(L"lists"), &r);
  GetClientRect(pages.m_hWnd, &host_r);
  EXPECT_EQ(r.right, host_r.right);
  EXPECT_EQ(r.bottom, host_r.bottom);
}

// A loading page stays hidden until its loader posts; moving away and back
// shows it once loaded, and a post naming no page of the host changes nothing.
TEST(DialogHost, ALoadingPageShowsOnceItsLoaderHasPosted) {
  CDialogHost host;
  const auto maker = [](HWND parent) {
    return CreateWindowExW(0, L"Static", L"page", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  };
  ASSERT_TRUE(host.RegisterLoadingPage(L"principals", maker));
  ASSERT_FALSE(host.RegisterLoadingPage(L"principals", maker));
  ASSERT_TRUE(host.RegisterPage(L"general", maker));
  EXPECT_TRUE(host.IsLoadingPage(L"principals"));
  EXPECT_FALSE(host.IsLoadingPage(L"general"));
  ob_console::CTestPageHost pages(host);
  int changes = 0;
  pages.SetObserver([&] { ++changes; });
  ASSERT_NE(pages.Create(nullptr, RECT{0, 0, 300, 200}, L"Pages"), nullptr);

  ASSERT_TRUE(pages.ShowPage(L"principals"));
  HWND page = pages.PageWindow(L"principals");
  EXPECT_FALSE(IsWindowVisible(page));
  EXPECT_FALSE(pages.IsReady(L"principals"));
  ASSERT_TRUE(pages.ShowPage(L"general"));
  EXPECT_TRUE(IsWindowVisible(pages.PageWindow(L"general")));
  // Loaded while another page is shown: it stays hidden until asked for.
  PostMessageW(pages.m_hWnd, ob_console::kPageLoadedMessage, reinterpret_cast<WPARAM>(page), 1);
  PostMessageW(pages.m_hWnd, ob_console::kPageLoadedMessage, reinterpret_cast<WPARAM>(pages.m_hWnd), 1);
  platform::ui::testing::Pump();
  EXPECT_EQ(pages.LoadCount(L"principals"), 1);
  EXPECT_EQ(pages.LoadCount(L"general"), 0);
  EXPECT_FALSE(IsWindowVisible(page));
  ASSERT_TRUE(pages.ShowPage(L"principals"));
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_FALSE(IsWindowVisible(pages.PageWindow(L"general")));
  EXPECT_EQ(changes, 4);  // three pages shown, one load

  // A second load (a refresh) keeps the page up and counts.
  PostMessageW(pages.m_hWnd, ob_console::kPageLoadedMessage, reinterpret_cast<WPARAM>(page), 1);
  platform::ui::testing::Pump();
  EXPECT_EQ(pages.LoadCount(L"principals"), 2);
  EXPECT_TRUE(IsWindowVisible(page));
}

// The pages' Tab handling moves the focus through the host as through a dialog:
// a control named, or the next one in tab order; nothing outside the host.
TEST(DialogHost, TestPageHostMovesTheFocusAsADialogDoes) {
  CDialogHost host;
  ob_console::CTestPageHost pages(host);
  ASSERT_NE(pages.Create(nullptr, RECT{0, 0, 300, 200}, L"Pages"), nullptr);
  HWND a = CreateWindowExW(0, L"Button", L"a", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 40, 20, pages.m_hWnd, nullptr,
                           nullptr, nullptr);
  HWND b = CreateWindowExW(0, L"Button", L"b", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 50, 0, 40, 20, pages.m_hWnd, nullptr,
                           nullptr, nullptr);
  HWND outside = CreateWindowExW(0, L"Button", L"x", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
  SetFocus(a);
  SendMessageW(pages.m_hWnd, WM_NEXTDLGCTL, 0, FALSE);
  EXPECT_EQ(GetFocus(), b);
  SendMessageW(pages.m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(a), TRUE);
  EXPECT_EQ(GetFocus(), a);
  SendMessageW(pages.m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(outside), TRUE);
  EXPECT_EQ(GetFocus(), a);
  DestroyWindow(outside);
}

}  // namespace
