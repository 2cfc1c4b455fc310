// Classes, the window tree and z-order, window data, subclassing, properties,
// text and geometry.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/system.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

// Checks the window layer's observable contract: return values, last-error codes, z-order,
// announced messages and pixel positions. The fixture creates windows of the message log's class
// through Make, which remembers each handle, and TearDown destroys whatever a test left alive.
// Tests that need a different class, extended style or thread call CreateWindowExW directly and
// clean up themselves. Windows belong to the thread that creates them, so the cross-thread cases
// start a short thread and join it before looking at its results. Several tests build on their own
// earlier steps, so the order of statements and table rows matters.
class WindowTest : public ::testing::Test {
 protected:
  // Text queries, hit tests and painting are left out of the log, so an exact comparison of its
  // lines depends only on the messages a test provokes.
  void SetUp() override { m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND}); }
  void TearDown() override {
    // The handles are in creation order, so a parent goes first and may take later entries with
    // it. The IsWindow check skips those, and windows the test destroyed itself.
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
  }
  // Each window starts at (10, 20), 200 by 100, and the label is what the log prints for it. The
  // handle is recorded even when creation failed; TearDown's IsWindow check filters it.
  HWND Make(const std::string& label, DWORD style, HWND parent = nullptr, int id = 0) {
    HWND h = m_log.Create(label, style, 10, 20, 200, 100, parent, id);
    m_windows.push_back(h);
    return h;
  }
  CMessageLog m_log;
  std::vector<HWND> m_windows;
};

LRESULT CALLBACK Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// A thread is known to pump windows from its first window on, for its life; a
// refused creation makes none, and other threads stay unmarked.
TEST(WindowThreadMark, TheFirstWindowMarksItsThreadForItsLife) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Plain;
  wc.lpszClassName = L"WindowTestMark";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // Both threads append to this vector without a lock. That works because each is joined before
  // the next one starts and before the final comparison.
  std::vector<bool> seen;
  std::thread([&] {
    seen.push_back(platform::IsWindowThread());
    // The class does not exist, so this creation fails and the sample after it must still be
    // false.
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    seen.push_back(platform::IsWindowThread());
    HWND h = CreateWindowExW(0, L"WindowTestMark", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    seen.push_back(platform::IsWindowThread());
    DestroyWindow(h);
    // Sampled after the thread's only window is gone: the mark must outlast it.
    seen.push_back(platform::IsWindowThread());
  }).join();
  std::thread([&] { seen.push_back(platform::IsWindowThread()); }).join();
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true, true, false}));
}

TEST_F(WindowTest, CallsFailWithWindowsCodes) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Plain;
  wc.lpszClassName = L"WindowTestOnce";
  const ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  HWND top = Make("top", WS_OVERLAPPED);
  // This window keeps the class in use, which the row that unregisters it relies on. It is made
  // outside Make and destroyed near the end of the test.
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), L"", WS_CHILD, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  ASSERT_NE(byAtom, nullptr);
  struct Row {
    const char* what;
    // Returns true when the call failed as expected. It must leave the last error untouched
    // afterwards, because the loop reads it next.
    std::function<bool()> fails;
    DWORD error;
  };
  const auto rows = std::to_array<Row>({
      {"a class twice (names ignore case)",
       [&] {
         // Only the case of the name differs from the first registration. The change to wc stays,
         // but no later row uses wc.
         wc.lpszClassName = L"WINDOWTESTONCE";
         return RegisterClassExW(&wc) == 0;
       },
       ERROR_CLASS_ALREADY_EXISTS},
      {"an unknown class",
       [] { return !CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); },
       ERROR_CANNOT_FIND_WND_CLASS},
      {"a child with no parent",
       [] { return !CreateWindowExW(0, CMessageLog::kClass, L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); },
       ERROR_TLW_WITH_WSCHILD},
      {"unregistering a class that has windows", [] { return !UnregisterClassW(L"WindowTestOnce", nullptr); },
       ERROR_CLASS_HAS_WINDOWS},
      {"unregistering an unknown class", [] { return !UnregisterClassW(L"NoSuchClass", nullptr); },
       ERROR_CLASS_DOES_NOT_EXIST},
      {"window data past the extra bytes", [&] { return GetWindowLongPtrW(top, 2 * sizeof(LONG_PTR)) == 0; },
       ERROR_INVALID_INDEX},
      {"a stale handle", [&] { return !SetPropW(reinterpret_cast<HWND>(0x4444), L"x", nullptr); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"a missing dialog item", [&] { return !GetDlgItem(top, 99); }, ERROR_CONTROL_ID_NOT_FOUND},
      {"the rectangle of a stale handle",
       [] {
         RECT r{};
         return !GetWindowRect(reinterpret_cast<HWND>(0x4444), &r);
       },
       ERROR_INVALID_WINDOW_HANDLE},
      {"a client rectangle with nowhere to go", [&] { return !GetClientRect(top, nullptr); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"a point of a stale handle to the screen",
       [] {
         POINT p{1, 2};
         // The point must also come back unchanged when the conversion fails.
         return !ClientToScreen(reinterpret_cast<HWND>(0x4444), &p) && p.x == 1 && p.y == 2;
       },
       ERROR_INVALID_WINDOW_HANDLE},
      {"a point from the screen with nowhere to go", [&] { return !ScreenToClient(top, nullptr); },
       ERROR_INVALID_WINDOW_HANDLE},
      {"destroying another thread's window",
       [&] {
         // Starts as TRUE so that only the refused call can turn it into a failure.
         BOOL ok = TRUE;
         DWORD error = 0;
         std::thread([&] {
           ok = DestroyWindow(top);
           // The last error is kept per thread, so it has to be read here. The row therefore
           // checks the code itself and gives ERROR_SUCCESS, which tells the loop to skip its own
           // comparison.
           error = GetLastError();
         }).join();
         return !ok && error == ERROR_ACCESS_DENIED && IsWindow(top);
       },
       ERROR_SUCCESS},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    // Clears the code left by the previous row, so a call that fails without setting one is
    // noticed.
    SetLastError(0);
    EXPECT_TRUE(rows[i].fails());
    if (rows[i].error != ERROR_SUCCESS) {
      EXPECT_EQ(GetLastError(), rows[i].error);
    }
  }
  // The class can be unregistered only once its last window is gone. The success below also shows
  // that the refused attempt in the table left the class registered.
  DestroyWindow(byAtom);
  EXPECT_TRUE(UnregisterClassW(L"windowtestonce", nullptr));
}

TEST_F(WindowTest, ChildrenKeepCreationOrderAndMoveInZOrder) {
  HWND top = Make("top", WS_OVERLAPPED);
  HWND a = Make("a", WS_CHILD, top, 1);
  HWND b = Make("b", WS_CHILD, top, 2);
  HWND c = Make("c", WS_CHILD, top, 3);
  const auto order = [&] {
    std::string s;
    // Walks from the topmost child downwards, so the string reads top to bottom. The first child
    // created stays on top.
    for (HWND h = GetWindow(top, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) s += m_log.Label(h);
    return s;
  };
  EXPECT_EQ(order(), "abc");
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), c);
  EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(a, GW_HWNDPREV), nullptr);
  struct Row {
    HWND moved;
    HWND after;
    const char* expected;
  };
  // Each row starts from the order the previous one left: abc, c to the top gives cab, c to the
  // bottom gives abc, a behind b gives bac, c behind b gives bca.
  const auto rows = std::to_array<Row>({{c, HWND_TOP, "cab"}, {c, HWND_BOTTOM, "abc"}, {a, b, "bac"}, {c, b, "bca"}});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored and only the z-order changes.
    SetWindowPos(rows[i].moved, rows[i].after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order(), rows[i].expected);
  }
  EXPECT_EQ(GetDlgItem(top, 2), b);
  EXPECT_EQ(GetDlgCtrlID(c), 3);
  EXPECT_EQ(GetParent(a), top);
  EXPECT_TRUE(IsChild(top, a));
  EXPECT_FALSE(IsChild(a, top));
  // An owned popup names its owner as parent; an overlapped window names none.
  HWND popup = Make("popup", WS_POPUP, a);
  // The popup was created with the child a as its parent argument, yet its owner is top: ownership
  // goes to the top-level window above a child.
  EXPECT_EQ(GetParent(popup), top);
  EXPECT_EQ(GetWindow(popup, GW_OWNER), top);
  EXPECT_EQ(GetAncestor(a, GA_ROOT), top);
  HWND over = Make("over", WS_OVERLAPPED, top);
  EXPECT_EQ(GetParent(over), nullptr);
  // Destroying the owner destroys what it owns.
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_FALSE(IsWindow(over));
}

LRESULT CALLBACK Doubling(HWND h, UINT m, WPARAM w, LPARAM l);
// Doubling forwards every message through this pointer, so it must be set before the subclassed
// window receives its next message.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK Doubling(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 2 * CallWindowProcW(g_previous, h, m, w, l);
  return CallWindowProcW(g_previous, h, m, w, l);
}

TEST_F(WindowTest, WindowDataStylesSubclassingAndProperties) {
  HWND top = Make("top", WS_OVERLAPPED);
  m_log.On(WM_USER, [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w) + 1; });

  // The setter returns the value before, 0 on a fresh window. As 0 can also mean failure, the read
  // that follows confirms the store.
  EXPECT_EQ(SetWindowLongPtrW(top, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), 77);
  // Non-negative indexes are byte offsets into the extra bytes. This one is the second slot; the
  // error table shows that the third is out of range.
  EXPECT_EQ(SetWindowLongPtrW(top, sizeof(LONG_PTR), -5), 0);
  EXPECT_EQ(GetWindowLongPtrW(top, sizeof(LONG_PTR)), -5);

  // A style change is announced before and after; visibility is the style bit.
  m_log.Clear();
  const LONG style = GetWindowLongW(top, GWL_STYLE);
  EXPECT_EQ(SetWindowLongW(top, GWL_STYLE, style | WS_VISIBLE), style);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_STYLECHANGING", "top:WM_STYLECHANGED"}));
  EXPECT_TRUE(IsWindowVisible(top));

  // Subclassing: the new procedure chains to the one it replaced, and putting the
  // old one back ends it.
  EXPECT_EQ(SendMessageW(top, WM_USER, 4, 0), 5);
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Doubling)));
  ASSERT_NE(g_previous, nullptr);
  // The handler gives 4 + 1 = 5 and Doubling returns 2 * 5 = 10.
  EXPECT_EQ(SendMessageW(top, WM_USER, 4, 0), 10);
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
  EXPECT_EQ(SendMessageW(top, WM_USER, 4, 0), 5);

  // Properties: names ignore case; atoms are names of their own.
  int value = 0;
  EXPECT_TRUE(SetPropW(top, L"Kelvo.Object", &value));
  EXPECT_TRUE(SetPropW(top, MAKEINTATOM(0xC123), reinterpret_cast<HANDLE>(9)));
  EXPECT_EQ(GetPropW(top, L"KELVO.OBJECT"), &value);
  EXPECT_EQ(GetPropW(top, MAKEINTATOM(0xC123)), reinterpret_cast<HANDLE>(9));
  EXPECT_EQ(RemovePropW(top, L"kelvo.object"), &value);
  EXPECT_EQ(GetPropW(top, L"Kelvo.Object"), nullptr);

  // Text, asked from the window's own thread and from another one.
  EXPECT_TRUE(SetWindowTextW(top, L"Консоль"));
  // Room for three characters and the terminator. The text is cut to fit, and the returned count
  // leaves the terminator out.
  wchar_t buffer[4];
  EXPECT_EQ(GetWindowTextW(top, buffer, 4), 3);
  EXPECT_EQ(std::wstring(buffer), L"Кон");
  int otherLength = 0;
  // The owner thread is blocked in join and handles no messages, so the length has to come back
  // without its help or the test would hang.
  std::thread([&] { otherLength = GetWindowTextLengthW(top); }).join();
  EXPECT_EQ(otherLength, 7);
}

TEST_F(WindowTest, GeometryFollowsFramesAndParents) {
  struct Row {
    DWORD style;
    DWORD exStyle;
    RECT insets;  // left, top, right, bottom
  };
  const auto rows = std::to_array<Row>({
      {WS_OVERLAPPEDWINDOW, 0, {4, 23, 4, 4}},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, {3, 22, 3, 3}},
      {WS_POPUP, 0, {0, 0, 0, 0}},
      {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 3, 3}},
      {WS_POPUP | WS_VSCROLL | WS_HSCROLL, 0, {0, 0, 17, 17}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    HWND h = CreateWindowExW(rows[i].exStyle, CMessageLog::kClass, L"", rows[i].style, 100, 50, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    RECT wr, cr;
    GetWindowRect(h, &wr);
    GetClientRect(h, &cr);
    // The client origin in screen coordinates, less the window's corner, gives the left and top
    // insets. For the first row it is (104, 73) against a corner of (100, 50): 4 and 23.
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    EXPECT_EQ(origin.x - wr.left, rows[i].insets.left);
    EXPECT_EQ(origin.y - wr.top, rows[i].insets.top);
    // The client rectangle starts at 0, so its right is its width. In the first row that is 292,
    // and 400 - (104 + 292) leaves 4.
    EXPECT_EQ(wr.right - (origin.x + cr.right), rows[i].insets.right);
    EXPECT_EQ(wr.bottom - (origin.y + cr.bottom), rows[i].insets.bottom);
    // AdjustWindowRectEx does not allow for scroll bars, so the round trip cannot restore the size
    // in that row.
    if (!(rows[i].style & (WS_VSCROLL | WS_HSCROLL))) {
      // Growing the client size by the frame must give back the 300 by 200 window; the first row
      // goes from 292 by 173. The styles are read from the window, so bits added at creation count
      // too.
      RECT adjusted{0, 0, cr.right, cr.bottom};
      AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)));
      EXPECT_EQ(adjusted.right - adjusted.left, 300);
      EXPECT_EQ(adjusted.bottom - adjusted.top, 200);
    }
    DestroyWindow(h);
  }
  HWND top = Make("top", WS_POPUP);
  SetWindowPos(top, nullptr, 100, 50, 300, 200, SWP_NOZORDER);
  HWND child = Make("child", WS_CHILD | WS_BORDER, top, 1);
  SetWindowPos(child, nullptr, 10, 20, 50, 40, SWP_NOZORDER);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  // The popup has no frame, so its client area starts at (100, 50). Adding the child's position
  // (10, 20) and its one-pixel border gives (111, 71).
  EXPECT_EQ(p.x, 111);
  EXPECT_EQ(p.y, 71);
  POINT back = p;
  ScreenToClient(top, &back);
  EXPECT_EQ(back.x, 11);
  POINT pts[1] = {{0, 0}};
  MapWindowPoints(child, top, pts, 1);
  EXPECT_EQ(pts[0].x, 11);
  EXPECT_EQ(pts[0].y, 21);
  // 21 / 2 is 10.5, and halves round away from zero in both directions, hence 11 and -11. A zero
  // denominator gives -1.
  EXPECT_EQ(MulDiv(7, 3, 2), 11);
  EXPECT_EQ(MulDiv(-7, 3, 2), -11);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST_F(WindowTest, TheDesktopSizeIsASetting) {
  platform::ui::SetDesktopSize(900, 620);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 900);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 620);
  RECT r;
  GetWindowRect(GetDesktopWindow(), &r);
  EXPECT_EQ(r.right, 900);
  EXPECT_EQ(r.bottom, 620);
  // The size outlives the test's windows, so it is set again before the test ends. The checks
  // above are EXPECT, not ASSERT, so this line runs even if one fails.
  platform::ui::SetDesktopSize(1024, 768);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
}

}  // namespace
