// The window layer on an X desktop as a user meets it, with and without a window
// manager (openbox): windows that a second start of a program brings forward,
// titles other clients can read, and what the keyboard types after the server's
// keymap changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/window-manager.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CWindowManager;
using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpUntil;

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND MakeTop(const wchar_t* title, int x, int y) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PlainProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"X11DesktopTop";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  HWND top = CreateWindowExW(0, L"X11DesktopTop", title, WS_OVERLAPPEDWINDOW, x, y, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  UpdateWindow(top);
  return top;
}

// The ways the programs bring their first window forward when started again,
// each run on a thread of its own (the single-instance listener's).
struct SForwardWay {
  const char* name;
  std::function<void(HWND)> run;
};
const std::array<SForwardWay, 3> kForwardWays{{
    {"restore and activate",
     [](HWND w) {
       SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
       ShowWindow(w, SW_RESTORE);
       SetActiveWindow(w);
       SetForegroundWindow(w);
     }},
    {"topmost and back",
     [](HWND w) {
       SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
       SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
     }},
    {"bring to top", [](HWND w) { BringWindowToTop(w); }},
}};

class X11Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer takes one display per process, so each test runs in a process of
    // its own (as ctest runs every test).
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    static int runs = 0;
    ASSERT_EQ(++runs, 1) << "run the X11 desktop tests one per process (--gtest_filter, or ctest)";
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
    m_client = std::make_unique<CXClient>();
    ASSERT_TRUE(m_client->Ok());
  }

  // Runs a call on a thread of its own while this thread takes its messages
  // (what it sends the windows is handled here), until the call returns.
  static void RunBesideTheLoop(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      call();
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    thread.join();
  }

  // A 32-bit property of a window, or `none` when it has none.
  uint32_t Card(xcb_window_t win, const char* name, uint32_t none = 0) {
    const xcb_atom_t atom = m_client->Atom(name);
    auto* r = xcb_get_property_reply(m_client->Conn(),
                                     xcb_get_property(m_client->Conn(), 0, win, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                     nullptr);
    uint32_t v = none;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    free(r);
    return v;
  }
  // Whether `upper` lies above `lower` among the root's children.
  bool Above(xcb_window_t upper, xcb_window_t lower) {
    auto* r = xcb_query_tree_reply(m_client->Conn(), xcb_query_tree(m_client->Conn(), m_client->Root()), nullptr);
    if (!r) return false;
    const xcb_window_t* c = xcb_query_tree_children(r);
    int u = -1, l = -1;
    for (int i = 0; i < xcb_query_tree_children_length(r); ++i) {
      if (c[i] == upper) u = i;
      if (c[i] == lower) l = i;
    }
    free(r);
    return u >= 0 && l >= 0 && u > l;
  }

  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_client;
};

constexpr uint32_t kNormalState = 1, kIconicState = 3;

}  // namespace

// With no window manager, a second start's request raises the first window
// above the others, activates it on its own thread and gives it the keyboard.
TEST_F(X11Desktop, ASecondStartBringsTheWindowForwardWithoutAWindowManager) {
  for (const auto& way : kForwardWays) {
    SCOPED_TRACE(way.name);
    HWND first = MakeTop(L"First", 40, 40);
    HWND second = MakeTop(L"Second", 120, 90);
    ASSERT_TRUE(PumpUntil([&] {
      const xcb_window_t a = platform::ui::X11WindowOf(first), b = platform::ui::X11WindowOf(second);
      return a && b && Above(b, a) && GetActiveWindow() == second && m_client->HasFocus(b);
    }));
    const xcb_window_t a = platform::ui::X11WindowOf(first), b = platform::ui::X11WindowOf(second);
    RunBesideTheLoop([&] { way.run(first); });
    EXPECT_TRUE(PumpUntil([&] { return Above(a, b); })) << "raised";
    EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == first && GetForegroundWindow() == first; }))
        << "activated";
    EXPECT_TRUE(PumpUntil([&] { return m_client->HasFocus(a); })) << "has the keyboard";
    DestroyWindow(second);
    DestroyWindow(first);
  }
}

// Under a window manager the first window may be iconified: the request
// restores it, and the manager makes it the active window (_NET_ACTIVE_WINDOW),
// also when the user last worked in another window.
TEST_F(X11Desktop, ASecondStartRestoresAndActivatesTheIconicWindowUnderAWindowManager) {
  CWindowManager wm;
  std::string error;
  ASSERT_TRUE(wm.Start(&error)) << error;
  for (const auto& way : kForwardWays) {
    SCOPED_TRACE(way.name);
    HWND first = MakeTop(L"First", 40, 40);
    HWND second = MakeTop(L"Second", 360, 300);
    ASSERT_TRUE(PumpUntil([&] {
      const xcb_window_t a = platform::ui::X11WindowOf(first), b = platform::ui::X11WindowOf(second);
      return a && b && Card(a, "WM_STATE") == kNormalState && Card(b, "WM_STATE") == kNormalState;
    })) << "managed: " << platform::ui::X11WindowOf(first) << " " << Card(platform::ui::X11WindowOf(first), "WM_STATE", 99)
        << " " << platform::ui::X11WindowOf(second) << " " << Card(platform::ui::X11WindowOf(second), "WM_STATE", 99)
        << " wm " << Card(m_client->Root(), "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t a = platform::ui::X11WindowOf(first), b = platform::ui::X11WindowOf(second);
    // The user iconifies the first window (as its minimise button asks the manager)...
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = a;
    m.type = m_client->Atom("WM_CHANGE_STATE");
    m.data.data32[0] = kIconicState;
    xcb_send_event(m_client->Conn(), 0, m_client->Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    m_client->Sync();
    ASSERT_TRUE(PumpUntil([&] { return Card(a, "WM_STATE") == kIconicState; }));
    // ...and clicks into the second before starting the program again.
    m_client->Click(460, 400);
    ASSERT_TRUE(PumpUntil([&] { return Card(m_client->Root(), "_NET_ACTIVE_WINDOW") == b; }));

    RunBesideTheLoop([&] { way.run(first); });
    EXPECT_TRUE(PumpUntil([&] { return Card(a, "WM_STATE") == kNormalState; })) << "restored";
    EXPECT_TRUE(PumpUntil([&] { return Card(m_client->Root(), "_NET_ACTIVE_WINDOW") == a; })) << "active on the desktop";
    EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == first; })) << "active in the program";
    DestroyWindow(second);
    DestroyWindow(first);
  }
}

// A Cyrillic title is found by other clients by its name, whichever of the two
// names they read, and shows whole in both.
TEST_F(X11Desktop, OtherClientsFindACyrillicTitleByItsName) {
  HWND top = MakeTop(L"\u041A\u043E\u043D\u0441\u043E\u043B\u044C \u0443\u043F\u0440\u0430\u0432\u043B\u0435\u043D\u0438\u044F", 40, 40);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(top) != 0; }));
  const std::string id = std::to_string(platform::ui::X11WindowOf(top));
  auto run = [](const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    return out;
  };
  // "Консоль" in UTF-8: the search pattern as a user types it.
  const std::string found =
      run("LC_ALL=C.UTF-8 xdotool search --name '\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x81\xD0\xBE\xD0\xBB\xD1\x8C' 2>&1");
  EXPECT_NE(found.find(id + "\n"), std::string::npos) << found;
  // The old name, decoded from compound text by a reader of WM_NAME alone.
  const std::string old = run("LC_ALL=C.UTF-8 xprop -id " + id + " WM_NAME 2>&1");
  EXPECT_NE(old.find("WM_NAME(COMPOUND_TEXT) = \"\xD0\x9A\xD0\xBE\xD0\xBD\xD1\x81\xD0\xBE\xD0\xBB\xD1\x8C "
                     "\xD1\x83\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F\""),
            std::string::npos)
      << old;
  DestroyWindow(top);
}
