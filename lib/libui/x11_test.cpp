// The framework's windows on a real X server (an Xvfb of the test's own),
// driven through XTest as a user would, and compared with reviewed goldens.
#include <gtest/gtest.h>

#include <thread>

#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/window.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

constexpr std::uint8_t kTab = 23, kShift = 50, kSpace = 65;

class LibuiX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer takes one display per process, so each test runs in a process
    // of its own (as ctest runs every test) when the program runs them all.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    static int runs = 0;
    ASSERT_EQ(++runs, 1) << "run the X11 tests one per process (--gtest_filter, or ctest)";
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1920x1080x24")) << error;
    ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
    m_client = std::make_unique<CXClient>();
    ASSERT_TRUE(m_client->Ok());
    m = &ui_test::test_manager();
  }
  std::shared_ptr<ui::window> open(const std::string& name, std::shared_ptr<ui::view> parent = {}) {
    auto w = std::dynamic_pointer_cast<ui::window>(m->create(name, parent));
    if (!w) return w;
    w->set_visible(true);
    UpdateWindow(w->hwnd());
    return w;
  }
  // What the server shows of a top-level window equals the layer's surface.
  bool shown(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    const auto surface = platform::ui::testing::WindowImage(hwnd);
    const std::uint32_t win = platform::ui::X11WindowOf(hwnd);
    return win && !surface.pixels.empty() &&
           m_client->Image(win, r.right - r.left, r.bottom - r.top) == surface.pixels;
  }
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_client;
  ui::manager* m = nullptr;
};

TEST_F(LibuiX11, EachWindowTypeShowsItsLayoutInEitherLanguage) {
  for (const char* language : {"en", "ru"}) {
    m->set_language(language);
    for (const char* type : {"overlapped", "dialog", "popup", "child", "embedded"}) {
      SCOPED_TRACE(std::string(type) + " " + language);
      const bool embedded = std::string(type) == "embedded";
      auto host = embedded ? open("window_dialog") : nullptr;
      auto w = open(std::string("window_") + type, host);
      ASSERT_TRUE(w);
      HWND top = embedded ? host->hwnd() : w->hwnd();
      ASSERT_TRUE(ui_test::pump_until([&] { return shown(top); }));
      // Where the view says, on the server too.
      if (!embedded) {
        auto* g = xcb_get_geometry_reply(m_client->Conn(), xcb_get_geometry(m_client->Conn(), platform::ui::X11WindowOf(top)),
                                         nullptr);
        ASSERT_NE(g, nullptr);
        RECT outer;
        GetWindowRect(top, &outer);
        EXPECT_EQ(g->x, outer.left);
        EXPECT_EQ(g->y, outer.top);
        free(g);
        POINT origin{0, 0};
        ClientToScreen(top, &origin);
        EXPECT_EQ(origin.x, w->rect().x);
        EXPECT_EQ(origin.y, w->rect().y);
      }
      // The child and the pop-up show no text: one picture in either language.
      const bool textless = std::string(type) == "child" || std::string(type) == "popup";
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(
          top, textless ? std::string("libui-no-text.png") : std::string("libui-") + type + "-" + language + ".png"));
    }
  }
}

TEST_F(LibuiX11, TabClickAndResizeThroughTheServer) {
  m->set_language("en");
  auto w = open("form");
  ASSERT_TRUE(w);
  HWND hwnd = w->hwnd();
  ASSERT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
  ASSERT_TRUE(ui_test::pump_until([&] { return GetForegroundWindow() == hwnd; }));
  ASSERT_TRUE(ui_test::pump_until([&] { return m_client->HasFocus(platform::ui::X11WindowOf(hwnd)); }));
  m->set_focus(w);
  auto focused = [&] { return m->focused() ? m->focused()->name() : std::string("-"); };
  m_client->Tap(kTab);
  EXPECT_TRUE(ui_test::pump_until([&] { return focused() == "first"; })) << focused();
  m_client->Tap(kTab);
  EXPECT_TRUE(ui_test::pump_until([&] { return focused() == "second"; })) << focused();
  // Shift is held while Tab is handled, as a person holds it.
  m_client->Key(kShift, true);
  ASSERT_TRUE(ui_test::pump_until([&] { return GetAsyncKeyState(VK_SHIFT) != 0; }));
  m_client->Tap(kTab);
  EXPECT_TRUE(ui_test::pump_until([&] { return focused() == "first"; })) << focused();
  m_client->Key(kShift, false);
  // Space presses the focused view: its pressed look is on the server.
  int clicks = 0;
  w->child("third", false)->set_mouse_handler([&](ui::mouse::event_t& e) {
    if (e.type == ui::mouse::event_t::click) ++clicks;
    return true;
  });
  m_client->Tap(kSpace);
  auto third = w->child("third", false);
  const ui::rect_t r = third->screen_rect();
  m_client->Click(r.x + r.width / 2, r.y + r.height / 2);
  EXPECT_TRUE(ui_test::pump_until([&] { return clicks == 1 && focused() == "third"; })) << focused();
  // Hovered, focused: the golden shows the hover look of "third".
  ASSERT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "libui-form-third-focused.png"));

  // Resized below its minimum by another client, as a window manager would: the
  // window puts itself back to the minimum and the server shows it.
  const std::uint32_t size[] = {120, 90};
  xcb_configure_window(m_client->Conn(), platform::ui::X11WindowOf(hwnd),
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  m_client->Sync();
  EXPECT_TRUE(ui_test::pump_until([&] {
    RECT c;
    GetClientRect(hwnd, &c);
    return w->rect().width == 240 && w->rect().height == 160 && c.right == 240 && c.bottom == 160;
  })) << w->rect().width << "x" << w->rect().height;
  EXPECT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));

  // A click that switches the language re-texts the window on the server.
  auto second = w->child("second", false);
  second->set_mouse_handler([&](ui::mouse::event_t& e) {
    if (e.type == ui::mouse::event_t::click) m->set_language("ru");
    return true;
  });
  const ui::rect_t s = second->screen_rect();
  m_client->Click(s.x + s.width / 2, s.y + s.height / 2);
  auto title = [&] {
    wchar_t text[64] = {};
    GetWindowTextW(hwnd, text, 64);
    return std::wstring(text);
  };
  EXPECT_TRUE(ui_test::pump_until([&] { return title() == L"Окно"; }));
  EXPECT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
  m->set_language("en");
}

TEST_F(LibuiX11, AWorkersTaskClosesAModalWindow) {
  m->set_language("ru");
  auto owner = open("form");
  ASSERT_TRUE(owner);
  auto dialog = std::dynamic_pointer_cast<ui::window>(m->create("dialog_355", owner));
  ASSERT_TRUE(dialog);
  HWND hwnd = dialog->hwnd();
  std::thread worker([&] {
    // The worker waits for the dialog to be up, then hands the close to the UI thread.
    for (int i = 0; i < 5000 && !IsWindowVisible(hwnd); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m->post_task([&] {
      EXPECT_FALSE(IsWindowEnabled(owner->hwnd()));
      UpdateWindow(hwnd);
      EXPECT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "libui-dialog-355-ru.png"));
      DestroyWindow(hwnd);
    });
  });
  EXPECT_EQ(m->run_modal(dialog), 0);
  worker.join();
  EXPECT_TRUE(IsWindowEnabled(owner->hwnd()));
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
