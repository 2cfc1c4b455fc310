// The X11 display under a real X server (Xvfb): a top-level window is shown,
// typed into in Latin and Cyrillic layouts, clicked and resized through XTest,
// and what the server shows equals, pixel for pixel, what the same program draws
// with no display at all.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/x11/internal.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpOptions;
using platform::ui::testing::PumpUntil;

namespace {

constexpr int kEditId = 10;
constexpr int kButtonId = 11;
int g_clicks = 0;
int g_moves = 0;
int g_sysCommands = 0;
int g_leaves = 0;
SIZE g_lastSize{};

LRESULT CALLBACK SampleProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND && LOWORD(w) == kButtonId && HIWORD(w) == BN_CLICKED) ++g_clicks;
  if (m == WM_MOUSEMOVE) ++g_moves;
  if (m == WM_MOUSELEAVE) ++g_leaves;
  if (m == WM_SYSCOMMAND) ++g_sysCommands;
  if (m == WM_SIZE) g_lastSize = SIZE{LOWORD(l), HIWORD(l)};
  return DefWindowProcW(h, m, w, l);
}

// The sample program's window: a caption, a label, an edit box and a button.
HWND MakeSample() {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  RegisterStandardControls();
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SampleProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"X11Sample";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  HWND top = CreateWindowExW(0, L"X11Sample", L"Sample", WS_OVERLAPPEDWINDOW, 40, 30, 320, 200, nullptr, nullptr,
                             nullptr, nullptr);
  CreateWindowExW(0, L"Static", L"Name:", WS_CHILD | WS_VISIBLE, 10, 12, 60, 20, top, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 75, 10, 200,
                              24, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
  CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 60, 90, 28, top,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  SetFocus(edit);
  UpdateWindow(top);
  return top;
}

std::wstring EditText(HWND top) {
  wchar_t buffer[128] = {};
  GetWindowTextW(GetDlgItem(top, kEditId), buffer, 128);
  return buffer;
}

// Pixels of a PNG file, 0x00RRGGBB, top-down.
std::vector<uint32_t> ReadPng(const std::string& path, int* w, int* h) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  std::vector<uint32_t> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    *w = cairo_image_surface_get_width(s);
    *h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < *h; ++y)
      for (int x = 0; x < *w; ++x)
        out.push_back(reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] & 0xFFFFFFu);
  }
  cairo_surface_destroy(s);
  return out;
}

// The same sample drawn by this test program run with no display.
std::vector<uint32_t> HeadlessRendering(int* w, int* h) {
  const std::string path = ::testing::TempDir() + "/x11-headless-" + std::to_string(getpid()) + ".png";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    setenv("KELVO_UI_HEADLESS", "1", 1);
    setenv("X11_TEST_PNG", path.c_str(), 1);
    execl("/proc/self/exe", "ui_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=X11Headless.DISABLED_DrawSample", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto pixels = ReadPng(path, w, h);
  unlink(path.c_str());
  return pixels;
}

class X11Display : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer takes one display per process, so each display test runs in a
    // process of its own (as ctest runs every test).
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    static int runs = 0;
    ASSERT_EQ(++runs, 1) << "run the X11 display tests one per process (--gtest_filter, or ctest)";
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
    m_client = std::make_unique<CXClient>();
    ASSERT_TRUE(m_client->Ok());
  }
  void TearDown() override {
    if (m_top && IsWindow(m_top)) DestroyWindow(m_top);
  }

  // Whether the X window shows what the layer drew (its surface), as seen by another client.
  bool ShowsSurface(const std::vector<uint32_t>& expected, int w, int h) {
    const xcb_window_t win = platform::ui::X11WindowOf(m_top);
    return win && m_client->Image(win, w, h) == expected;
  }

  // A list view scrolled by lines and pages moves its pixels on the server too
  // (a copy there, and the uncovered rows sent): the server shows what a full
  // repaint of the same list shows, also after scrolls sent one after another
  // without waiting. A large window's frames go from its surface's own segment.
  void ScrollAListAndCompareWithAFullRepaint(bool large = false) {
    m_top = MakeSample();
    RegisterCommonControls();
    if (large) SetWindowPos(m_top, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 100, large ? 860 : 300,
                                large ? 540 : 70, m_top, nullptr, nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 200;
    col.pszText = const_cast<LPWSTR>(L"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    for (int i = 0; i < (large ? 400 : 100); ++i) {
      std::wstring text = L"row " + std::to_wstring(i);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = text.data();
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    UpdateWindow(m_top);
    RECT rect;
    GetWindowRect(m_top, &rect);
    const std::string shot = ::testing::TempDir() + "/x11-scrolled-" + std::to_string(getpid()) + ".png";
    auto surface = [&] {
      int sw = 0, sh = 0;
      platform::ui::SaveWindowPng(m_top, shot.c_str());
      return ReadPng(shot, &sw, &sh);
    };
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ASSERT_TRUE(PumpUntil([&] { return ShowsSurface(surface(), w, h); }));
    for (WORD code : {SB_LINEDOWN, SB_LINEDOWN, SB_PAGEDOWN, SB_LINEUP}) {
      SendMessageW(list, WM_VSCROLL, code, 0);
      UpdateWindow(m_top);
      const auto scrolled = surface();
      EXPECT_TRUE(PumpUntil([&] { return ShowsSurface(scrolled, w, h); })) << "code " << code;
      InvalidateRect(m_top, nullptr, TRUE);
      UpdateWindow(m_top);
      EXPECT_TRUE(scrolled == surface()) << "the scroll left other pixels than a full repaint, code " << code;
    }
    for (WORD code : {SB_PAGEDOWN, SB_LINEDOWN, SB_PAGEDOWN, SB_LINEUP, SB_LINEUP, SB_PAGEUP, SB_LINEDOWN}) {
      SendMessageW(list, WM_VSCROLL, code, 0);
      UpdateWindow(m_top);
    }
    const auto scrolled = surface();
    EXPECT_TRUE(PumpUntil([&] { return ShowsSurface(scrolled, w, h); })) << "scrolls in a row";
    InvalidateRect(m_top, nullptr, TRUE);
    UpdateWindow(m_top);
    EXPECT_TRUE(scrolled == surface()) << "scrolls in a row left other pixels than a full repaint";
    if (large) {
      // Resized, the window draws on a new surface (a new segment), the old one given back.
      SetWindowPos(m_top, nullptr, 0, 0, 960, 740, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      UpdateWindow(m_top);
      GetWindowRect(m_top, &rect);
      const auto resized = surface();
      EXPECT_TRUE(PumpUntil([&] { return ShowsSurface(resized, rect.right - rect.left, rect.bottom - rect.top); }))
          << "resized";
    }
    unlink(shot.c_str());
  }

  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_client;
  HWND m_top = nullptr;
};

}  // namespace

// The wheel keeps its place among the pointer's input: a move the server sent
// before it comes out of the queue before it, however late the window thread
// takes them (a panel scrolled under the pointer lights the item the pointer
// rests on only at the next move).
TEST_F(X11Display, TheWheelComesAfterThePointersMovesBeforeIt) {
  m_top = MakeSample();
  RECT r{};
  GetWindowRect(m_top, &r);
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(m_top)); }));
  m_client->MoveTo(r.left + 150, r.top + 120);
  m_client->Button(5, true);
  m_client->Button(5, false);
  // Both queued before this thread takes either: the wheel is there once the
  // display's thread has passed it on.
  MSG msg{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PeekMessageW(&msg, nullptr, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_NOREMOVE) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::vector<std::string> order;
  platform::ui::testing::Pump({.take = [&](MSG& m) {
    if (m.message == WM_MOUSEMOVE && order.empty()) order.push_back("move");
    if (m.message == WM_MOUSEWHEEL) order.push_back("wheel");
    return false;
  }});
  EXPECT_EQ(order, (std::vector<std::string>{"move", "wheel"}));
}

// The child's half of HeadlessRendering: draws the sample with no display and saves it.
TEST(X11Headless, DISABLED_DrawSample) {
  const char* path = std::getenv("X11_TEST_PNG");
  ASSERT_NE(path, nullptr);
  ASSERT_FALSE(platform::ui::HasDisplay());
  HWND top = MakeSample();
  ASSERT_TRUE(platform::ui::SaveWindowPng(top, path));
}

TEST_F(X11Display, ShowsTypesClicksAndResizesLikeHeadless) {
  m_top = MakeSample();
  RECT rect;
  GetWindowRect(m_top, &rect);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;

  // Shown: the server's pixels are the headless program's pixels.
  int hw = 0, hh = 0;
  const auto headless = HeadlessRendering(&hw, &hh);
  ASSERT_FALSE(headless.empty()) << "the headless run drew nothing";
  ASSERT_EQ(hw, w);
  ASSERT_EQ(hh, h);
  // A drawing, not a blank: the face colour, the edit's white, the text's black.
  ASSERT_GE(std::set<uint32_t>(headless.begin(), headless.end()).size(), 3u);
  EXPECT_TRUE(PumpUntil([&] { return ShowsSurface(headless, w, h); })) << "the X window differs from the headless drawing";

  // Typed into: Latin in the US layout, then Cyrillic once the server's layout is Russian.
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == m_top; }));
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(m_top)); }));
  for (char c : std::string("qwe")) m_client->Tap(CXClient::KeyOf(c));
  EXPECT_TRUE(PumpUntil([&] { return EditText(m_top) == L"qwe"; })) << "typed: " << EditText(m_top).size();
  const std::string setxkbmap = "setxkbmap -display " + m_xvfb.Display() + " -layout ru";
  ASSERT_EQ(std::system(setxkbmap.c_str()), 0) << "setxkbmap (x11-xkb-utils) failed";
  m_client->Sync();
  for (char c : std::string("qwe")) m_client->Tap(CXClient::KeyOf(c));
  EXPECT_TRUE(PumpUntil([&] { return EditText(m_top) == L"qwe\u0439\u0446\u0443"; }));
  // Shift gives the capital letter of the layout.
  m_client->Key(50, true);  // left Shift
  m_client->Tap(CXClient::KeyOf('q'));
  m_client->Key(50, false);
  EXPECT_TRUE(PumpUntil([&] { return EditText(m_top) == L"qwe\u0439\u0446\u0443\u0419"; }));

  // Clicked: the button under the pointer tells its parent.
  HWND button = GetDlgItem(m_top, kButtonId);
  RECT b;
  GetWindowRect(button, &b);
  g_clicks = 0;
  m_client->Click((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return g_clicks == 1; }));

  // Resized by another client (as a window manager would): the window follows,
  // repaints, and the server shows the new surface.
  const uint32_t size[] = {400, 260};
  xcb_configure_window(m_client->Conn(), platform::ui::X11WindowOf(m_top),
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  m_client->Sync();
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(m_top, &r);
    return r.right - r.left == 400 && r.bottom - r.top == 260;
  }));
  RECT client;
  GetClientRect(m_top, &client);
  EXPECT_EQ(g_lastSize.cx, client.right);
  EXPECT_EQ(g_lastSize.cy, client.bottom);
  const std::string shot = ::testing::TempDir() + "/x11-resized-" + std::to_string(getpid()) + ".png";
  EXPECT_TRUE(PumpUntil([&] {
    int sw = 0, sh = 0;
    if (!platform::ui::SaveWindowPng(m_top, shot.c_str())) return false;
    const auto drawn = ReadPng(shot, &sw, &sh);
    return sw == 400 && sh == 260 && ShowsSurface(drawn, sw, sh);
  }));
  unlink(shot.c_str());
}

TEST_F(X11Display, SharesMemoryWithALocalServer) {
  m_top = MakeSample();
  EXPECT_TRUE(platform::ui::DisplayUsesSharedMemory());
}

// A thread whose timer handler takes longer than the timer's period always has
// a timer due, so it never runs out of messages: what it draws meanwhile still
// reaches the server.
HWND g_busyTop = nullptr;
int g_busyTicks = 0;
void CALLBACK BusyTick(HWND, UINT, UINT_PTR, DWORD) {
  if (++g_busyTicks == 3) {
    HDC dc = GetDC(g_busyTop);
    const RECT mark{120, 60, 220, 90};
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    FillRect(dc, &mark, red);
    DeleteObject(red);
    ReleaseDC(g_busyTop, dc);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

TEST_F(X11Display, AThreadAlwaysBusyWithItsTimerStillShowsWhatItDraws) {
  m_top = MakeSample();
  RECT rect;
  GetWindowRect(m_top, &rect);
  const std::string shot = ::testing::TempDir() + "/x11-busy-" + std::to_string(getpid()) + ".png";
  auto shown = [&] {
    int sw = 0, sh = 0;
    if (!platform::ui::SaveWindowPng(m_top, shot.c_str())) return false;
    const auto drawn = ReadPng(shot, &sw, &sh);
    return sw == rect.right - rect.left && ShowsSurface(drawn, sw, sh);
  };
  ASSERT_TRUE(PumpUntil(shown));
  g_busyTop = m_top;
  g_busyTicks = 0;
  const UINT_PTR timer = SetTimer(nullptr, 0, 5, &BusyTick);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // due at the first look
  PumpOptions busy;
  busy.more = [] { return g_busyTicks < 20; };
  platform::ui::testing::Pump(busy);
  EXPECT_EQ(g_busyTicks, 20) << "the loop ran out of messages";
  KillTimer(nullptr, timer);
  // Not pumped again: running out of messages would show it anyway.
  bool onServer = false;
  for (int i = 0; i < 200 && !onServer; ++i) {
    onServer = shown();
    if (!onServer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(onServer) << "the mark drawn while the timer ran is not on the server";
  unlink(shot.c_str());
}

class X11PlainImages : public X11Display {
 protected:
  void SetUp() override {
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    setenv("KELVO_UI_NO_SHM", "1", 1);
    X11Display::SetUp();
  }
};

TEST_F(X11PlainImages, ShowTheSurfaceWithoutSharedMemory) {
  m_top = MakeSample();
  EXPECT_FALSE(platform::ui::DisplayUsesSharedMemory());
  RECT rect;
  GetWindowRect(m_top, &rect);
  const std::string shot = ::testing::TempDir() + "/x11-plain-" + std::to_string(getpid()) + ".png";
  EXPECT_TRUE(PumpUntil([&] {
    int sw = 0, sh = 0;
    if (!platform::ui::SaveWindowPng(m_top, shot.c_str())) return false;
    const auto drawn = ReadPng(shot, &sw, &sh);
    return sw == rect.right - rect.left && ShowsSurface(drawn, sw, sh);
  }));
  unlink(shot.c_str());
}

TEST_F(X11Display, FollowsTheWindowManagersFocusAndClose) {
  m_top = MakeSample();
  HWND other = CreateWindowExW(0, L"X11Sample", L"Other", WS_OVERLAPPEDWINDOW, 400, 300, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ShowWindow(other, SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(other) != 0 && GetForegroundWindow() == other; }));
  // The active window took the server's focus once mapped (no window manager here gives it).
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(other)); }));

  // The window manager gives the first window the focus: it becomes active.
  const xcb_window_t first = platform::ui::X11WindowOf(m_top);
  xcb_set_input_focus(m_client->Conn(), XCB_INPUT_FOCUS_PARENT, first, XCB_CURRENT_TIME);
  m_client->Sync();
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == m_top && GetActiveWindow() == m_top; }));

  // Its close button: WM_DELETE_WINDOW closes the window as Alt+F4 would.
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = platform::ui::X11WindowOf(other);
  m.type = m_client->Atom("WM_PROTOCOLS");
  m.data.data32[0] = m_client->Atom("WM_DELETE_WINDOW");
  m.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(m_client->Conn(), 0, m.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  m_client->Sync();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(other); }));
  // Its X window went with it. The server takes the layer's requests and this
  // client's in either order, so the test waits to see it gone.
  EXPECT_TRUE(PumpUntil([&] {
    auto* r = xcb_get_window_attributes_reply(m_client->Conn(),
                                              xcb_get_window_attributes(m_client->Conn(), m.window), nullptr);
    free(r);
    return r == nullptr;
  }));
}

// While the window menu has Close disabled (greyed or not), the window manager's
// close request (its close button) is refused; enabled again, it closes.
TEST_F(X11Display, TheWindowManagersCloseIsRefusedWhileCloseIsDisabled) {
  m_top = MakeSample();
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(m_top) != 0; }));
  const xcb_window_t win = platform::ui::X11WindowOf(m_top);
  auto askToClose = [&] {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = win;
    m.type = m_client->Atom("WM_PROTOCOLS");
    m.data.data32[0] = m_client->Atom("WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_client->Conn(), 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    m_client->Sync();
  };
  HMENU system = GetSystemMenu(m_top, FALSE);
  int x = 150;
  for (UINT disable : {MF_DISABLED, MF_GRAYED}) {
    SCOPED_TRACE(disable);
    EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | disable);
    g_sysCommands = 0;
    askToClose();
    // A pointer move after the request: once the window hears it, the request
    // was handled before it.
    const int moves = g_moves;
    POINT at{x, 130};
    x += 10;
    ClientToScreen(m_top, &at);
    m_client->MoveTo(at.x, at.y);
    ASSERT_TRUE(PumpUntil([&] { return g_moves > moves; }));
    EXPECT_TRUE(IsWindow(m_top));
    EXPECT_EQ(g_sysCommands, 0) << "the request never reaches the window";
  }
  EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
  askToClose();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(m_top); }));
}

// AnimateWindow on the display: the X window grows from one edge (or the centre)
// to the window's place in frames, or shrinks to nothing and goes; it ends in
// its final state showing the window's picture. The test's manual clock runs the
// frames without waiting.
TEST_F(X11Display, AnimateWindowSlidesRollsAndGrowsInFrames) {
  platform::ui::SetUiClock(std::make_shared<platform::ui::CManualClock>());
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  MakeSample();  // registers the class
  DestroyWindow(FindWindowW(L"X11Sample", L"Sample"));
  // Every window's geometry changes, as root's child, reach this client.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(m_client->Conn(), m_client->Root(), XCB_CW_EVENT_MASK, &mask);
  m_client->Sync();
  static constexpr RECT kPlace{40, 30, 40 + 320, 30 + 200};
  m_top = CreateWindowExW(0, L"X11Sample", L"Animated", WS_POPUP | WS_BORDER, kPlace.left, kPlace.top, 320, 200,
                          nullptr, nullptr, nullptr, nullptr);
  CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 60, 90, 28, m_top, nullptr,
                  nullptr, nullptr);
  // The X window's configurations, whether it was mapped or unmapped, and its
  // opacity's changes.
  struct Seen {
    std::vector<RECT> frames;
    bool mapped = false, unmapped = false, opaqueAgain = false;
    int opacities = 0;
  };
  const xcb_atom_t opacity = m_client->Atom("_NET_WM_WINDOW_OPACITY");
  auto take = [&](xcb_window_t win) {
    m_client->Sync();
    Seen seen;
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_client->Conn())) {
      const auto type = e->response_type & 0x7F;
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        if (c->window == win) seen.frames.push_back(RECT{c->x, c->y, c->x + c->width, c->y + c->height});
      } else if (type == XCB_MAP_NOTIFY) {
        seen.mapped |= reinterpret_cast<const xcb_map_notify_event_t*>(e)->window == win;
      } else if (type == XCB_UNMAP_NOTIFY) {
        seen.unmapped |= reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window == win;
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window == win && p->atom == opacity) {
          if (p->state == XCB_PROPERTY_NEW_VALUE) ++seen.opacities;
          else seen.opaqueAgain = true;
        }
      }
      free(e);
    }
    return seen;
  };
  struct Row {
    const char* what;
    DWORD flags;
    // Each frame against the one before: the edge that stays, and the growth.
    std::function<void(const RECT&, const RECT&)> check;
  };
  // Shown and hidden in turn.
  const std::vector<Row> rows = {
      {"slide down: the top edge stays, the height grows", AW_SLIDE | AW_VER_POSITIVE | AW_ACTIVATE,
       [](const RECT& before, const RECT& now) {
         EXPECT_EQ(now.top, kPlace.top);
         EXPECT_EQ(now.right - now.left, 320);
         EXPECT_GT(now.bottom, before.bottom);
       }},
      {"hide to the left: the left edge stays, the width shrinks", AW_HIDE | AW_SLIDE | AW_HOR_NEGATIVE,
       [](const RECT& before, const RECT& now) {
         EXPECT_EQ(now.left, kPlace.left);
         EXPECT_LT(now.right, before.right);
       }},
      {"roll up: the bottom edge stays", AW_VER_NEGATIVE, [](const RECT& before, const RECT& now) {
         EXPECT_EQ(now.bottom, kPlace.bottom);
         EXPECT_LT(now.top, before.top);
       }},
      {"hide to the centre", AW_HIDE | AW_CENTER, [](const RECT& before, const RECT& now) {
         EXPECT_GT(now.left, before.left);
         EXPECT_LT(now.right, before.right);
         EXPECT_NEAR((now.left + now.right) / 2, (kPlace.left + kPlace.right) / 2, 1);
       }},
      {"blend in: the window stays in its place and grows opaque", AW_BLEND, nullptr},
  };
  xcb_window_t win = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool hide = (row.flags & AW_HIDE) != 0;
    if (win) {
      // The X window stays while the window is hidden: its opacity is watched.
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(m_client->Conn(), win, XCB_CW_EVENT_MASK, &events);
    }
    take(win);
    ASSERT_TRUE(AnimateWindow(m_top, 200, row.flags));
    EXPECT_EQ(IsWindowVisible(m_top) != FALSE, !hide);
    if (!hide) win = platform::ui::X11WindowOf(m_top);
    ASSERT_NE(win, 0u);
    // The server has done what the layer asked (a round trip on its connection),
    // so every event of the animation is on its way to this client.
    const auto* link = platform::ui::x11::Link();
    free(xcb_get_input_focus_reply(link->conn, xcb_get_input_focus(link->conn), nullptr));
    Seen seen = take(win);
    EXPECT_EQ(seen.unmapped, hide);
    if (row.check) {
      ASSERT_GE(seen.frames.size(), 3u) << "frames, then the final place";
      // The last configuration is the window's own place.
      EXPECT_TRUE(EqualRect(&seen.frames.back(), &kPlace));
      seen.frames.pop_back();
      if (hide) seen.frames.insert(seen.frames.begin(), kPlace);
      for (std::size_t k = 1; k < seen.frames.size(); ++k) row.check(seen.frames[k - 1], seen.frames[k]);
    } else {
      EXPECT_TRUE(seen.frames.empty()) << "never moved";
      EXPECT_GE(seen.opacities, 3);
      EXPECT_TRUE(seen.opaqueAgain);
    }
    if (!hide) {
      EXPECT_TRUE(seen.mapped);
      // The final picture is the window's.
      int sw = 0, sh = 0;
      const std::string shot = ::testing::TempDir() + "/x11-animated-" + std::to_string(getpid()) + ".png";
      platform::ui::SaveWindowPng(m_top, shot.c_str());
      const auto drawn = ReadPng(shot, &sw, &sh);
      unlink(shot.c_str());
      EXPECT_TRUE(PumpUntil([&] { return ShowsSurface(drawn, sw, sh); }));
      RECT r;
      GetWindowRect(m_top, &r);
      EXPECT_TRUE(EqualRect(&r, &kPlace)) << "the frames never moved the window itself";
    }
    platform::ui::testing::Pump();
  }
  platform::ui::SetUiClock(nullptr);
}

TEST_F(X11Display, AScrolledListShowsWhatAFullRepaintShows) { ScrollAListAndCompareWithAFullRepaint(); }

TEST_F(X11PlainImages, AScrolledListShowsWhatAFullRepaintShows) { ScrollAListAndCompareWithAFullRepaint(); }

TEST_F(X11Display, AScrolledLargeListShowsWhatAFullRepaintShows) { ScrollAListAndCompareWithAFullRepaint(true); }

// A title set by sending WM_SETTEXT (not through SetWindowTextW) reaches the X
// window's names, the EWMH one in UTF-8 and the old one in compound text.
TEST_F(X11Display, TitleSentAsMessageReachesTheXWindow) {
  m_top = MakeSample();
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(m_top) != 0; }));
  const xcb_window_t win = platform::ui::X11WindowOf(m_top);
  auto property = [&](xcb_atom_t name, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(m_client->Conn(), xcb_get_property(m_client->Conn(), 0, win, name, type, 0, 256),
                                     nullptr);
    std::string value;
    if (r)
      value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<std::size_t>(xcb_get_property_value_length(r)));
    free(r);
    return value;
  };
  const xcb_atom_t netName = m_client->Atom("_NET_WM_NAME"), utf8 = m_client->Atom("UTF8_STRING");
  ASSERT_TRUE(PumpUntil([&] { return property(netName, utf8) == "Sample"; }));

  const std::string expected = "\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x81\xD0\xBE\xD0\xBB\xD1\x8C: Kelvo";
  ASSERT_TRUE(SendMessageW(m_top, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"\u041A\u043E\u043D\u0441\u043E\u043B\u044C: Kelvo")));
  EXPECT_TRUE(PumpUntil([&] { return property(netName, utf8) == expected; })) << property(netName, utf8);
  // The old name in compound text: Cyrillic in ISO 8859-5, as readers of WM_NAME decode it.
  EXPECT_EQ(property(XCB_ATOM_WM_NAME, m_client->Atom("COMPOUND_TEXT")), "\x1b-L\xBA\xDE\xDD\xE1\xDE\xDB\xEC: Kelvo");
}

// GetCursorPos follows the pointer out of the program's windows, to the desktop
// or into another program's window over them: a tracked window hears of the
// leave, gets no move for where the pointer went, and the position is the
// server's while the pointer is out.
TEST_F(X11Display, TheCursorPositionFollowsThePointerOutsideTheProgramsWindows) {
  m_top = MakeSample();  // at (40, 30), 320 x 200
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(m_top) != 0; }));
  auto cursorAt = [](int x, int y) {
    POINT p{};
    return GetCursorPos(&p) && p.x == x && p.y == y;
  };
  auto trackLeave = [&] {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m_top, 0};
    return TrackMouseEvent(&t);
  };
  m_client->MoveTo(200, 130);
  ASSERT_TRUE(PumpUntil([&] { return cursorAt(200, 130); }));
  ASSERT_TRUE(trackLeave());
  g_leaves = 0;

  // Out to the desktop, and about on it.
  m_client->MoveTo(600, 500);
  EXPECT_TRUE(PumpUntil([&] { return g_leaves == 1 && cursorAt(600, 500); }));
  m_client->MoveTo(700, 20);
  EXPECT_TRUE(cursorAt(700, 20));

  // Back in, then into another program's window lying over the sample.
  m_client->MoveTo(60, 60);
  EXPECT_TRUE(PumpUntil([&] { return cursorAt(60, 60); }));
  const xcb_window_t other = m_client->MakeWindow(XCB_EVENT_MASK_POINTER_MOTION, 60, 40);
  const uint32_t place[] = {100, 80};
  xcb_configure_window(m_client->Conn(), other, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  xcb_map_window(m_client->Conn(), other);
  m_client->Sync();
  ASSERT_TRUE(trackLeave());
  g_leaves = 0;
  m_client->MoveTo(120, 100);
  EXPECT_TRUE(PumpUntil([&] { return g_leaves == 1 && cursorAt(120, 100); }));
  const int moves = g_moves;
  m_client->MoveTo(130, 110);
  EXPECT_TRUE(cursorAt(130, 110));
  platform::ui::testing::Pump();
  EXPECT_EQ(g_moves, moves) << "the other program's window is not the sample's";

  // In again: the layer's own record holds.
  m_client->MoveTo(300, 200);
  EXPECT_TRUE(PumpUntil([&] { return cursorAt(300, 200); }));
  xcb_destroy_window(m_client->Conn(), other);
  m_client->Sync();
}

// The layer draws a captioned window's frame itself, so it asks the window
// manager for no decorations of its own (one title bar, not two).
TEST_F(X11Display, AWindowManagerIsAskedForNoFrameOfItsOwn) {
  m_top = MakeSample();
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(m_top) != 0; }));
  const xcb_atom_t motif = m_client->Atom("_MOTIF_WM_HINTS");
  auto* r = xcb_get_property_reply(
      m_client->Conn(), xcb_get_property(m_client->Conn(), 0, platform::ui::X11WindowOf(m_top), motif, motif, 0, 5),
      nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->format, 32);
  ASSERT_EQ(xcb_get_property_value_length(r), 20);
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
  EXPECT_EQ(v[0] & 2u, 2u) << "the decorations field is given";
  EXPECT_EQ(v[2], 0u) << "no decorations";
  free(r);
}

// A window's style change alone does not move it, as on Windows; SetParent does:
// a pop-up given WS_CHILD and a parent leaves the server and shows inside its
// parent, and back on the desktop it has an X window of its own again.
TEST_F(X11Display, APopUpMadeAChildAndBackMovesBetweenTheServerAndItsParent) {
  m_top = MakeSample();
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(m_top) != 0; }));
  HWND pop = CreateWindowExW(0, L"X11Sample", L"", WS_POPUP | WS_VISIBLE, 500, 400, 60, 40, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(pop) != 0; }));
  SetWindowLongW(pop, GWL_STYLE, static_cast<LONG>((GetWindowLongW(pop, GWL_STYLE) & ~WS_POPUP) | WS_CHILD));
  EXPECT_NE(platform::ui::X11WindowOf(pop), 0u) << "the style alone moves nothing";
  EXPECT_EQ(SetParent(pop, m_top), GetDesktopWindow());
  SetWindowPos(pop, nullptr, 10, 100, 60, 40, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(pop) == 0; }));
  EXPECT_TRUE(IsChild(m_top, pop));
  EXPECT_TRUE(IsWindowVisible(pop));

  SetWindowLongW(pop, GWL_STYLE, static_cast<LONG>((GetWindowLongW(pop, GWL_STYLE) & ~WS_CHILD) | WS_POPUP));
  EXPECT_EQ(SetParent(pop, nullptr), m_top);
  EXPECT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(pop) != 0; }));
  DestroyWindow(pop);
}
