// The window layer on an X desktop as a user meets it, with and without a window
// manager (openbox): windows that a second start of a program brings forward,
// titles other clients can read, and what the keyboard types after the server's
// keymap changes.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/base/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/window-manager.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/x11/internal.h"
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

  // The X key code that types a key symbol in the server's mapping, 0 if none.
  uint8_t KeyCode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(m_client->Conn());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* r = xcb_get_keyboard_mapping_reply(
        m_client->Conn(), xcb_get_keyboard_mapping(m_client->Conn(), setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr);
    uint8_t code = 0;
    if (r) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
      for (int k = 0; k < count && !code; ++k)
        if (syms[k * r->keysyms_per_keycode] == keysym) code = static_cast<uint8_t>(setup->min_keycode + k);
      free(r);
    }
    return code;
  }
  void Tap(uint32_t keysym) {
    const uint8_t code = KeyCode(keysym);
    ASSERT_NE(code, 0) << "no key for " << keysym;
    m_client->Tap(code);
  }
  void TypeDigits(const std::string& digits) {
    for (char c : digits) m_client->Tap(CXClient::KeyOf(c));
  }

  // The pixels the server shows of a child window's client area (inside its
  // border), and how many of them have a system colour.
  std::vector<uint32_t> Pixels(HWND child, RECT* at = nullptr) {
    HWND top = GetAncestor(child, GA_ROOT);
    RECT t{}, c{};
    GetWindowRect(top, &t);
    GetClientRect(child, &c);
    MapWindowPoints(child, nullptr, reinterpret_cast<POINT*>(&c), 2);
    const int w = t.right - t.left, h = t.bottom - t.top;
    const auto all = m_client->Image(platform::ui::X11WindowOf(top), w, h);
    std::vector<uint32_t> out;
    if (all.empty()) return out;
    for (int y = c.top - t.top; y < c.bottom - t.top; ++y)
      for (int x = c.left - t.left; x < c.right - t.left; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h) out.push_back(all[static_cast<std::size_t>(y) * w + x]);
    if (at) *at = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return out;
  }
  static uint32_t Rgb(int sysColor) {
    const COLORREF c = GetSysColor(sysColor);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }
  int CountColor(HWND child, int sysColor) {
    const uint32_t want = Rgb(sysColor);
    int n = 0;
    for (uint32_t p : Pixels(child)) n += p == want;
    return n;
  }
  // The longest run of one column of a child painted in a system colour (a caret).
  int TallestColumn(HWND child, int sysColor) {
    RECT size{};
    const auto pixels = Pixels(child, &size);
    const int w = size.right, h = size.bottom;
    if (pixels.size() != static_cast<std::size_t>(w) * h) return 0;
    const uint32_t want = Rgb(sysColor);
    int best = 0;
    for (int x = 0; x < w; ++x) {
      int run = 0;
      for (int y = 0; y < h; ++y) {
        run = pixels[static_cast<std::size_t>(y) * w + x] == want ? run + 1 : 0;
        best = std::max(best, run);
      }
    }
    return best;
  }

  // Closes the message box titled `title` with Enter once it shows, from a
  // thread of its own (the box's modal loop holds this thread), the pointer
  // moved away from every window first.
  std::thread EnterOnBox(const std::string& title) {
    return std::thread([title] {
      CXClient x;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      const xcb_atom_t name = x.Atom("_NET_WM_NAME"), utf8 = x.Atom("UTF8_STRING");
      bool shown = false;
      while (!shown && std::chrono::steady_clock::now() < end) {
        auto* tree = xcb_query_tree_reply(x.Conn(), xcb_query_tree(x.Conn(), x.Root()), nullptr);
        if (tree) {
          const xcb_window_t* c = xcb_query_tree_children(tree);
          for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            auto* r = xcb_get_property_reply(x.Conn(), xcb_get_property(x.Conn(), 0, c[i], name, utf8, 0, 64), nullptr);
            auto* a = xcb_get_window_attributes_reply(x.Conn(), xcb_get_window_attributes(x.Conn(), c[i]), nullptr);
            shown = r && a && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                    std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                static_cast<std::size_t>(xcb_get_property_value_length(r))) == title;
            free(r);
            free(a);
          }
          free(tree);
        }
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Let the box take its first messages, then Enter where the keyboard is.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      x.MoveTo(1200, 1000);
      x.Tap(36);  // Return in the server's standard mapping
    });
  }

  CXvfb m_xvfb;
  // A dialog's edit, focused for typing (the dialog has the server's focus
  // first).
  void FocusEdit(HWND dialog, HWND edit) {
    EXPECT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(dialog)); }));
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
    platform::ui::testing::Pump();
  }
  static std::wstring TextOf(HWND edit) {
    wchar_t buffer[64] = {};
    GetWindowTextW(edit, buffer, 64);
    return std::wstring(buffer);
  }
  std::unique_ptr<CXClient> m_client;
};

constexpr uint32_t kNormalState = 1, kIconicState = 3;

// The controls' dialog: two edits, a list, OK (the default button), an
// owner-drawn button, an up-down beside a number and a date picker. Modeless;
// the tests run its keys through IsDialogMessageW.
constexpr int kFirstEdit = 10, kSecondEdit = 11, kList = 12, kOwnerDrawn = 13, kUpDown = 14, kNumber = 15,
              kDate = 16;
std::vector<int> g_commands;

INT_PTR CALLBACK ControlsProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    for (const wchar_t* row : {L"first", L"second", L"third"})
      SendDlgItemMessageW(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    SendDlgItemMessageW(dialog, kList, LB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(dialog, kUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kNumber)), 0);
    return TRUE;
  }
  if (msg == WM_COMMAND && HIWORD(static_cast<DWORD>(wp)) == BN_CLICKED) {
    g_commands.push_back(LOWORD(static_cast<DWORD>(wp)));
    return TRUE;
  }
  if (msg == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_BTNSHADOW));
    return TRUE;
  }
  return FALSE;
}

HWND MakeControlsDialog() {
  RegisterCommonControls();
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 0, 20, 20, 220,
                                        200, U"Controls", 8, U"MS Shell Dlg");
  t.Add(U"Edit", U"alice", kFirstEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 120, 14);
  t.Add(U"Edit", U"", kSecondEdit, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 10, 30, 120, 14);
  t.Add(U"ListBox", U"", kList, WS_VISIBLE | WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 10, 50, 120, 40);
  t.Add(U"Button", U"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 150, 10, 60, 14);
  t.Add(U"Button", U"Details >>", kOwnerDrawn, WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 150, 30, 60, 14);
  t.Add(U"Edit", U"12", kNumber, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 150, 50, 40, 14);
  t.Add(U"msctls_updown32", U"", kUpDown, WS_VISIBLE | UDS_ARROWKEYS, 192, 50, 12, 14);
  t.Add(U"SysDateTimePick32", U"", kDate, WS_VISIBLE | WS_TABSTOP, 10, 100, 120, 14);
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.Bytes().data(), nullptr, &ControlsProc, 0);
  return dialog;
}

// Pumps with the dialog's keys taken by the dialog manager, until `done`.
bool PumpDialogUntil(HWND dialog, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    platform::ui::testing::Pump({.take = [dialog](MSG& m) { return IsDialogMessageW(dialog, &m) != FALSE; }});
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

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

// A focused edit shows its selection in the highlight colours and, without
// one, its caret; neither shows once the focus left. After a message box the
// focus comes back to the edit, its selection shown again.
TEST_F(X11Desktop, AFocusedEditShowsItsSelectionAndCaretAlsoAfterAMessageBox) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND first = GetDlgItem(dialog, kFirstEdit), second = GetDlgItem(dialog, kSecondEdit);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0; }));
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
  EXPECT_TRUE(PumpUntil([&] { return CountColor(first, COLOR_HIGHLIGHT) > 40; })) << "the selection is not shown";

  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(second), TRUE);
  EXPECT_TRUE(PumpUntil([&] {
    return CountColor(first, COLOR_HIGHLIGHT) == 0 && TallestColumn(second, COLOR_WINDOWTEXT) >= 8;
  })) << "the caret of the empty edit is not shown, or the other edit still shows its selection";

  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
  ASSERT_TRUE(PumpUntil([&] { return CountColor(first, COLOR_HIGHLIGHT) > 40; }));
  std::thread closer = EnterOnBox("Note");
  EXPECT_EQ(MessageBoxW(dialog, L"Saved.", L"Note", MB_OK), IDOK);
  closer.join();
  EXPECT_TRUE(PumpUntil([&] {
    return GetFocus() == first && CountColor(first, COLOR_HIGHLIGHT) > 40 && TallestColumn(second, COLOR_WINDOWTEXT) < 8;
  })) << "the focus or its look did not come back: focus on the edit " << (GetFocus() == first) << ", "
      << CountColor(first, COLOR_HIGHLIGHT) << " highlighted pixels";
  DestroyWindow(dialog);
}

// A multi-line edit beside the controls, in the dialog's font: `width` pixels
// wide, four lines high.
HWND MakeMultiLineEdit(HWND dialog, const wchar_t* text, int width, int* lineHeight, DWORD extraStyle = 0) {
  HWND edit = CreateWindowExW(0, L"Edit", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE | extraStyle,
                              10, 230, width, 60, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(20)), nullptr, nullptr);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  HDC dc = GetDC(edit);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(edit, dc);
  *lineHeight = tm.tmHeight;
  return edit;
}

// A focused multi-line edit shows its selection line by line, also on lines
// it broke itself, and its caret on the line it stands on (at a line's start
// after a line end); neither shows once the focus left, and both come back
// with the focus after a message box.
TEST_F(X11Desktop, AFocusedMultiLineEditShowsItsSelectionAndCaretAlsoAfterAMessageBox) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND other = GetDlgItem(dialog, kSecondEdit);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0; }));
  // Highlighted pixels in each line's band of the client area (the text starts
  // one pixel down).
  auto highlightedPerLine = [&](HWND edit, int lh) {
    RECT size{};
    const auto pixels = Pixels(edit, &size);
    std::vector<int> bands(4, 0);
    if (pixels.size() != static_cast<std::size_t>(size.right) * size.bottom) return bands;
    const uint32_t want = Rgb(COLOR_HIGHLIGHT);
    for (int y = 1; y < 1 + 4 * lh && y < size.bottom; ++y)
      for (int x = 0; x < size.right; ++x)
        bands[static_cast<std::size_t>((y - 1) / lh)] += pixels[static_cast<std::size_t>(y) * size.right + x] == want;
    return bands;
  };
  struct SCase {
    const wchar_t* text;
    int width;
    int from, to;
    std::vector<bool> lit;  // which shown lines show some of the selection
    int scrolled = 0;       // lines scrolled down first
  };
  const auto cases = std::to_array<SCase>({
      {L"first line\r\nsecond line\r\nthird", 200, 6, 18, {true, true, false, false}},
      {L"first line\r\nsecond line\r\nthird", 200, 14, 17, {false, true, false, false}},
      // Broken by the edit: "alpha beta" / "gamma delta" / "epsilon".
      {L"alpha beta gamma delta epsilon", 90, 6, 28, {true, true, true, false}},
      // Scrolled two lines down: "five" shows on the third line.
      {L"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix", 200, 23, 27, {false, false, true, false}, 2},
  });
  for (const SCase& c : cases) {
    SCOPED_TRACE(platform::Utf8FromWide(c.text, platform::LoneSurrogate::kReplace));
    int lh = 0;
    HWND edit = MakeMultiLineEdit(dialog, c.text, c.width, &lh, c.scrolled ? WS_VSCROLL : 0);
    ASSERT_GT(lh, 4);
    platform::ui::testing::Pump();  // laid out once drawn
    for (int i = 0; i < c.scrolled; ++i) SendMessageW(edit, WM_VSCROLL, SB_LINEDOWN, 0);
    ASSERT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), c.scrolled);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.from), c.to);
    // `atLeast`: the lines of the selection lit, others may be too (the dialog
    // selects the whole text of the edit it gives the focus back to).
    auto matches = [&](bool atLeast = false) {
      const std::vector<int> bands = highlightedPerLine(edit, lh);
      for (std::size_t i = 0; i < c.lit.size(); ++i)
        if ((bands[i] > 10) != c.lit[i] && !(atLeast && bands[i] > 10)) return false;
      return true;
    };
    EXPECT_TRUE(PumpUntil([&] { return matches(); })) << "highlighted per line: " << ::testing::PrintToString(highlightedPerLine(edit, lh));
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(other), TRUE);
    EXPECT_TRUE(PumpUntil([&] { return CountColor(edit, COLOR_HIGHLIGHT) == 0; })) << "shown without the focus";
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.from), c.to);
    ASSERT_TRUE(PumpUntil([&] { return matches(); }));
    std::thread closer = EnterOnBox("Note");
    EXPECT_EQ(MessageBoxW(dialog, L"Saved.", L"Note", MB_OK), IDOK);
    closer.join();
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == edit && matches(true); }))
        << "not shown after the box: focus on the edit " << (GetFocus() == edit) << ", highlighted per line "
        << ::testing::PrintToString(highlightedPerLine(edit, lh));
    DestroyWindow(edit);
  }

  // The caret: what focusing the edit changes, with no selection, is one column
  // a line high on the line the caret stands on.
  struct SCaret {
    const wchar_t* text;
    int width;
    std::size_t at;
    int line;
  };
  const wchar_t* const three = L"first line\r\nsecond line\r\nthird";
  const auto carets = std::to_array<SCaret>({
      {three, 200, 0, 0},
      {three, 200, 12, 1},
      {three, 200, 16, 1},
      {three, 200, 25, 2},
      // Where the edit broke the line: at the start of the next one.
      {L"alpha beta gamma delta epsilon", 90, 11, 1},
  });
  for (const SCaret& c : carets) {
    SCOPED_TRACE(c.at);
    int lh = 0;
    HWND edit = MakeMultiLineEdit(dialog, c.text, c.width, &lh);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(other), TRUE);
    SendMessageW(edit, EM_SETSEL, c.at, static_cast<LPARAM>(c.at));
    RECT size{};
    std::vector<uint32_t> before;
    // Drawn, and drawn alike twice running.
    ASSERT_TRUE(PumpUntil([&] {
      const auto last = before;
      before = Pixels(edit, &size);
      int least = 255;
      for (uint32_t p : before) least = std::min<int>(least, static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
      return !before.empty() && least < 60 && before == last;
    }));
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
    SendMessageW(edit, EM_SETSEL, c.at, static_cast<LPARAM>(c.at));
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, changed = 0;
    auto caretShown = [&] {
      const auto after = Pixels(edit);
      if (after.size() != before.size()) return false;
      left = top = 1 << 20;
      right = bottom = -1;
      changed = 0;
      for (int y = 0; y < size.bottom; ++y)
        for (int x = 0; x < size.right; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * size.right + x;
          if (after[i] == before[i]) continue;
          ++changed;
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
      return changed >= lh - 2 && right - left <= 1 && top >= 1 + c.line * lh - 1 && bottom <= 1 + (c.line + 1) * lh;
    };
    EXPECT_TRUE(PumpUntil(caretShown)) << changed << " pixels changed in x " << left << ".." << right << ", y " << top
                                       << ".." << bottom << " (a line is " << lh << " high)";
    DestroyWindow(edit);
  }
  DestroyWindow(dialog);
}

// A disabled edit, single or multi-line, shows on the face colour of the
// dialog, not on the white of an edit that takes input; enabled again, on white.
TEST_F(X11Desktop, ADisabledEditShowsOnTheFaceColour) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0; }));
  int lh = 0;
  HWND multi = MakeMultiLineEdit(dialog, L"first line\r\nsecond line", 200, &lh);
  for (HWND edit : {GetDlgItem(dialog, kFirstEdit), multi}) {
    SCOPED_TRACE(edit == multi ? "multi-line" : "single-line");
    const int all = static_cast<int>(Pixels(edit).size());
    ASSERT_GT(all, 100);
    ASSERT_TRUE(PumpUntil([&] { return CountColor(edit, COLOR_WINDOW) > all / 2; }));
    EnableWindow(edit, FALSE);
    EXPECT_TRUE(PumpUntil([&] { return CountColor(edit, COLOR_BTNFACE) > all / 2 && CountColor(edit, COLOR_WINDOW) == 0; }))
        << CountColor(edit, COLOR_BTNFACE) << " of " << all << " pixels on the face colour, "
        << CountColor(edit, COLOR_WINDOW) << " white";
    EnableWindow(edit, TRUE);
    EXPECT_TRUE(PumpUntil([&] { return CountColor(edit, COLOR_WINDOW) > all / 2; }));
  }
  DestroyWindow(dialog);
}

// With no window manager, the window a message box goes back to gets the
// keyboard again: the arrow keys reach its list though the pointer is away.
TEST_F(X11Desktop, ArrowKeysReachTheListAfterAMessageBox) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND list = GetDlgItem(dialog, kList);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0; }));
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(dialog)); }));
  std::thread closer = EnterOnBox("Error");
  EXPECT_EQ(MessageBoxW(dialog, L"The report could not be loaded.", L"Error", MB_OK | MB_ICONERROR), IDOK);
  closer.join();
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == list; }));
  EXPECT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(dialog)); }))
      << "the server's keyboard focus did not come back";
  Tap(0xFF54);  // Down
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return SendMessageW(list, LB_GETCURSEL, 0, 0) == 1; }));
  DestroyWindow(dialog);
}

// Enter means the default button also while an owner-drawn button (a skinned
// one, as the console's message dialog has) has the focus after a click.
TEST_F(X11Desktop, EnterAfterAnOwnerDrawnButtonStillMeansTheDefaultButton) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND drawn = GetDlgItem(dialog, kOwnerDrawn);
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(dialog)); }));
  RECT r{};
  GetWindowRect(drawn, &r);
  g_commands.clear();
  m_client->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(PumpDialogUntil(dialog, [&] { return g_commands.size() == 1; }));
  EXPECT_EQ(g_commands[0], kOwnerDrawn);
  EXPECT_EQ(GetFocus(), drawn);
  Tap(0xFF0D);  // Return
  ASSERT_TRUE(PumpDialogUntil(dialog, [&] { return g_commands.size() == 2; }));
  EXPECT_EQ(g_commands[1], IDOK);
  DestroyWindow(dialog);
}

// Disabled after creation, an edit and an up-down control are drawn again in
// their disabled look (grey text, grey arrows), and enabled again in their own.
TEST_F(X11Desktop, DisablingAnEditAndAnUpDownRedrawsThemDisabled) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND number = GetDlgItem(dialog, kNumber), updown = GetDlgItem(dialog, kUpDown);
  // The darkest grey of a client area: black text near 0, grey text about 128.
  auto darkest = [&](HWND w) {
    int least = 255;
    for (uint32_t p : Pixels(w)) least = std::min<int>(least, static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
    return least;
  };
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0 && darkest(number) < 60; }));
  const std::vector<uint32_t> arrows = Pixels(updown);
  EnableWindow(number, FALSE);
  EnableWindow(updown, FALSE);
  EXPECT_TRUE(PumpUntil([&] { return darkest(number) >= 90 && darkest(number) <= 170; }))
      << "the edit kept its enabled look: darkest " << darkest(number);
  EXPECT_TRUE(PumpUntil([&] { return Pixels(updown) != arrows; })) << "the arrows kept their look";
  EnableWindow(number, TRUE);
  EnableWindow(updown, TRUE);
  EXPECT_TRUE(PumpUntil([&] { return darkest(number) < 60 && Pixels(updown) == arrows; }));
  DestroyWindow(dialog);
}

// Digits typed into the date picker land field by field: day, month, year,
// two digits each (four the year), or one where no second could follow; the
// value is what the picker shows.
TEST_F(X11Desktop, TheDatePickerTakesTypedDigitsFieldByField) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND date = GetDlgItem(dialog, kDate);
  ASSERT_TRUE(PumpUntil([&] { return m_client->HasFocus(platform::ui::X11WindowOf(dialog)); }));
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(date), TRUE);
  struct SCase {
    std::string typed;
    WORD day, month, year;
  };
  const auto cases = std::to_array<SCase>({
      {"15032027", 15, 3, 2027},
      {"5022027", 5, 2, 2027},    // a 5 is a whole day; the 0 starts the month
      {"53" "1999", 5, 3, 1999},  // one digit each
      {"3102" "2028", 28, 2, 2028},  // the 31st held to the last day of February 2026
      {"0911" "1980", 9, 11, 1980},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SYSTEMTIME start{2026, 1, 0, 31, 0, 0, 0, 0};
    SendMessageW(date, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&start));
    // Each row ends in the year; the field after it is the day.
    if (i > 0) SendMessageW(date, WM_KEYDOWN, VK_RIGHT, 0);
    TypeDigits(cases[i].typed);
    SYSTEMTIME got{};
    EXPECT_TRUE(PumpDialogUntil(dialog, [&] {
      SendMessageW(date, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&got));
      return got.wDay == cases[i].day && got.wMonth == cases[i].month && got.wYear == cases[i].year;
    })) << "row " << i << ": " << got.wDay << "." << got.wMonth << "." << got.wYear;
  }
  DestroyWindow(dialog);
}

// Text typed through keys the keymap changes on the fly (as typing tools and
// on-screen keyboards do for characters the layout lacks) lands whole.
TEST_F(X11Desktop, TypedCyrillicLandsWholeAlsoThroughARemappedKey) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND edit = GetDlgItem(dialog, kSecondEdit);
  FocusEdit(dialog, edit);
  ASSERT_FALSE(HasFailure());
  auto text = [&] { return TextOf(edit); };
  // xdotool binds each character the layout lacks to a spare key for the press
  // and takes the binding back soon after the release: the window thread goes on
  // taking its messages meanwhile, as a program's does while a person types.
  std::atomic<int> typed{-1};
  std::thread typer([&] {
    typed = std::system("xdotool type --delay 150 '\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82'");
  });
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return text() == L"\u041F\u0440\u0438\u0432\u0435\u0442"; }))
      << "typed: " << text().size() << " characters";
  typer.join();
  ASSERT_EQ(typed.load(), 0);
  // A key of the layout given another character: the key types the new one.
  const uint8_t q = CXClient::KeyOf('q');
  auto* old = xcb_get_keyboard_mapping_reply(m_client->Conn(), xcb_get_keyboard_mapping(m_client->Conn(), q, 1), nullptr);
  ASSERT_NE(old, nullptr);
  const int per = old->keysyms_per_keycode;
  std::vector<xcb_keysym_t> saved(xcb_get_keyboard_mapping_keysyms(old), xcb_get_keyboard_mapping_keysyms(old) + per);
  free(old);
  std::vector<xcb_keysym_t> ya(static_cast<std::size_t>(per), 0x6D1);  // Cyrillic_ya
  xcb_change_keyboard_mapping(m_client->Conn(), 1, q, static_cast<uint8_t>(per), ya.data());
  m_client->Sync();
  m_client->Tap(q);
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return text() == L"\u041F\u0440\u0438\u0432\u0435\u0442\u044F"; }))
      << "typed: " << text().size() << " characters";
  xcb_change_keyboard_mapping(m_client->Conn(), 1, q, static_cast<uint8_t>(per), saved.data());
  m_client->Sync();
  // The key given its letter back types it again: the layer has taken the last
  // keymap change before the test ends and its server goes.
  m_client->Tap(q);
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return text() == L"\u041F\u0440\u0438\u0432\u0435\u0442\u044Fq"; }))
      << "typed: " << text().size() << " characters";
  DestroyWindow(dialog);
}

// A typing tool binds a character to a spare key for one press and takes the
// binding back soon after. The change comes as several events (XKB's and the
// core one); here the binding goes back after the press, once the layer has
// taken the first of them, as it does when the layer is slow: the key, pressed
// while the binding held, still types the bound character, and the key types
// its own again after.
TEST_F(X11Desktop, AKeyPressedWhileABindingHeldTypesItsCharacterThoughTheBindingWentBackSoon) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND edit = GetDlgItem(dialog, kSecondEdit);
  FocusEdit(dialog, edit);
  ASSERT_FALSE(HasFailure());
  auto text = [&] { return TextOf(edit); };
  const uint8_t q = CXClient::KeyOf('q');
  auto* old = xcb_get_keyboard_mapping_reply(m_client->Conn(), xcb_get_keyboard_mapping(m_client->Conn(), q, 1), nullptr);
  ASSERT_NE(old, nullptr);
  const int per = old->keysyms_per_keycode;
  std::vector<xcb_keysym_t> saved(xcb_get_keyboard_mapping_keysyms(old), xcb_get_keyboard_mapping_keysyms(old) + per);
  free(old);
  auto* xkb = xcb_query_extension_reply(m_client->Conn(), xcb_query_extension(m_client->Conn(), 9, "XKEYBOARD"), nullptr);
  ASSERT_TRUE(xkb && xkb->present);
  const uint8_t xkbEvent = xkb->first_event;
  free(xkb);

  // On the layer's event thread, ahead of its own handling: at the change's
  // second event, once the key has been pressed and released, the binding goes
  // back, through a connection of its own.
  struct SState {
    std::atomic<bool> armed{false};
    std::atomic<bool> pressed{false};
    std::atomic<int> seen{0};
    std::atomic<bool> tookBack{false};
    CXClient tool;
    std::vector<xcb_keysym_t> saved;
    uint8_t key = 0;
  };
  auto state = std::make_shared<SState>();
  state->saved = saved;
  state->key = q;
  ASSERT_TRUE(state->tool.Ok());
  platform::ui::x11::AddEventHandler([state, xkbEvent](const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7F;
    // XKB's events share one type; the second byte tells which (0 a new
    // keyboard, 1 a map change).
    const bool keymap = type == XCB_MAPPING_NOTIFY || (type == xkbEvent && e->pad0 <= 1);
    if (!state->armed || !keymap || ++state->seen != 2) return false;
    state->armed = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state->pressed && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    xcb_change_keyboard_mapping(state->tool.Conn(), 1, state->key, static_cast<uint8_t>(state->saved.size()),
                                state->saved.data());
    state->tool.Sync();
    state->tookBack = true;
    return false;
  });
  state->armed = true;
  std::vector<xcb_keysym_t> ya(static_cast<std::size_t>(per), 0x6D1);  // Cyrillic_ya
  xcb_change_keyboard_mapping(m_client->Conn(), 1, q, static_cast<uint8_t>(per), ya.data());
  m_client->Tap(q);  // its events are sent once its requests are answered
  state->pressed = true;
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return state->tookBack.load() && text() == L"\u044F"; }))
      << "typed: " << text().size() << " characters, the first " << (text().empty() ? 0 : int(text()[0]))
      << "; the binding went back: " << state->tookBack.load();
  state->armed = false;
  m_client->Tap(q);
  EXPECT_TRUE(PumpDialogUntil(dialog, [&] { return text() == L"\u044Fq"; })) << "typed: " << text().size() << " characters";
  // Left as found whatever happened above.
  xcb_change_keyboard_mapping(m_client->Conn(), 1, q, static_cast<uint8_t>(per), saved.data());
  m_client->Sync();
  DestroyWindow(dialog);
}

// The test's X server going while the test is still connected to it ends no
// test program: a client's next request fails, and the layer, whose display
// goes with the server, goes on without one.
TEST_F(X11Desktop, AStoppedServerFailsItsClientsRequestsAndTheTestGoesOn) {
  HWND top = MakeTop(L"Before", 40, 40);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(top) != 0; }));
  m_xvfb.Stop();
  // A write into the connection the server closed, as XCB makes one when its
  // write comes before it has read the end of the connection.
  const char request = 0;
  EXPECT_EQ(::write(xcb_get_file_descriptor(m_client->Conn()), &request, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  m_client->Sync();
  EXPECT_FALSE(m_client->Ok());
  SetWindowTextW(top, L"After");
  platform::ui::testing::Pump();
  wchar_t title[16] = {};
  GetWindowTextW(top, title, 16);
  EXPECT_EQ(std::wstring(title), L"After");
  DestroyWindow(top);
}

// A message box is as wide as its caption needs, whatever its text.
TEST_F(X11Desktop, AMessageBoxIsWideEnoughForItsCaption) {
  const std::wstring caption = L"\u041A\u043E\u043D\u0441\u043E\u043B\u044C \u0443\u043F\u0440\u0430\u0432\u043B\u0435\u043D\u0438\u044F Kelvo: \u043E\u0448\u0438\u0431\u043A\u0430 \u0441\u043E\u0445\u0440\u0430\u043D\u0435\u043D\u0438\u044F \u043F\u043E\u043B\u0438\u0442\u0438\u043A\u0438";
  std::atomic<int> width{0}, needed{0};
  std::thread closer;
  HWND owner = MakeTop(L"Owner", 40, 40);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(owner) != 0; }));
  const std::string title = platform::Utf8FromWide(caption, platform::LoneSurrogate::kReplace);
  // Another client measures the box once it shows, then closes it.
  closer = std::thread([&, title] {
    CXClient x;
    const xcb_atom_t name = x.Atom("_NET_WM_NAME"), utf8 = x.Atom("UTF8_STRING");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    xcb_window_t box = XCB_NONE;
    while (!box && std::chrono::steady_clock::now() < end) {
      auto* tree = xcb_query_tree_reply(x.Conn(), xcb_query_tree(x.Conn(), x.Root()), nullptr);
      for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !box; ++i) {
        const xcb_window_t w = xcb_query_tree_children(tree)[i];
        auto* r = xcb_get_property_reply(x.Conn(), xcb_get_property(x.Conn(), 0, w, name, utf8, 0, 256), nullptr);
        if (r && std::string(static_cast<const char*>(xcb_get_property_value(r)),
                             static_cast<std::size_t>(xcb_get_property_value_length(r))) == title)
          box = w;
        free(r);
      }
      free(tree);
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto* g = xcb_get_geometry_reply(x.Conn(), xcb_get_geometry(x.Conn(), box), nullptr)) {
      width = g->width;
      free(g);
    }
    x.Tap(36);  // Return
  });
  {
    // What the caption needs: its text in the caption font, the close box and the frame.
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    HFONT font = CreateFontIndirectW(&m.lfCaptionFont);
    HDC dc = GetDC(owner);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(owner, dc);
    DeleteObject(font);
    needed = size.cx + GetSystemMetrics(SM_CYCAPTION) + 4;
  }
  EXPECT_EQ(MessageBoxW(owner, L"Not saved.", caption.c_str(), MB_OK), IDOK);
  closer.join();
  EXPECT_GE(width.load(), needed.load());
  DestroyWindow(owner);
}

// A list that shows its selection without the focus shows it readable: dark
// text on the inactive selection's face, not the highlight's white text.
TEST_F(X11Desktop, AnInactiveListSelectionStaysReadable) {
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                                  LVS_NOCOLUMNHEADER,
                              10, 230, 200, 60, dialog, nullptr, nullptr, nullptr);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 150;
  col.pszText = const_cast<LPWSTR>(L"Marker");
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  for (const wchar_t* row : {L"MARKER-ONE", L"MARKER-TWO"}) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = 9;
    item.pszText = const_cast<LPWSTR>(row);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  LVITEMW state{};
  state.stateMask = state.state = LVIS_SELECTED;
  SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  // The darkest pixel of the selected row's middle.
  auto darkestInRow = [&] {
    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    RECT size{};
    const auto pixels = Pixels(list, &size);
    int least = 255;
    if (pixels.size() != static_cast<std::size_t>(size.right) * size.bottom) return 999;
    for (int y = row.top + 1; y < row.bottom - 1 && y < size.bottom; ++y)
      for (int x = row.left + 2; x < std::min<int>(row.left + 100, size.right); ++x) {
        const uint32_t p = pixels[static_cast<std::size_t>(y) * size.right + x];
        least = std::min<int>(least, static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3);
      }
    return least;
  };
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
  ASSERT_TRUE(PumpUntil([&] { return CountColor(list, COLOR_HIGHLIGHT) > 100; })) << "the focused selection";
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kSecondEdit)), TRUE);
  EXPECT_TRUE(PumpUntil([&] { return CountColor(list, COLOR_HIGHLIGHT) == 0 && CountColor(list, COLOR_BTNFACE) > 100; }));
  EXPECT_TRUE(PumpUntil([&] { return darkestInRow() < 60; })) << "the row's text is not dark: " << darkestInRow();
  DestroyWindow(dialog);
}
