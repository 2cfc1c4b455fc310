// Every product control in one window on a real X server (an Xvfb of the
// test's own), driven through XTest: typing Latin and Cyrillic into a text and
// a password field, showing the password, Caps Lock, the combo by keyboard, the
// header button's list and the busy indicator; compared with reviewed goldens.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "libui/controls.h"
#include "libui/testing/fixture.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

constexpr std::uint8_t kReturn = 36, kCapsLock = 66, kDown = 116, kEscape = 9;

class ControlsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer takes one display per process, so each test runs in a process
    // of its own (as ctest runs every test) when the program runs them all.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    static int runs = 0;
    ASSERT_EQ(++runs, 1) << "run the X11 tests one per process (--gtest_filter, or ctest)";
    // The daemon stand-in beside: drawing and typing make no call to it.
    m_beside.emplace(rarod_standin::CWorld::Get({.prefix = "libui-controls"}));
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1920x1080x24")) << error;
    ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
    m_client = std::make_unique<CXClient>();
    ASSERT_TRUE(m_client->Ok());
    m = &ui_test::test_manager();
    ui::register_controls(*m);
    m->load_fonts({"icons", "progress", "headers", "segoeui", "segoeuib"});
    m->set_language("en");
    w = std::dynamic_pointer_cast<ui::window>(m->create("controls"));
    ASSERT_TRUE(w);
    w->set_visible(true);
    UpdateWindow(w->hwnd());
    hwnd = w->hwnd();
    ASSERT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
    ASSERT_TRUE(ui_test::pump_until([&] { return GetForegroundWindow() == hwnd; }));
    ASSERT_TRUE(ui_test::pump_until([&] { return m_client->HasFocus(platform::ui::X11WindowOf(hwnd)); }));
  }
  void TearDown() override {
    if (m_client && (GetKeyState(VK_CAPITAL) & 1)) m_client->Tap(kCapsLock);
  }
  bool shown(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    const auto surface = platform::ui::testing::WindowImage(h);
    const std::uint32_t win = platform::ui::X11WindowOf(h);
    return win && !surface.pixels.empty() && m_client->Image(win, r.right - r.left, r.bottom - r.top) == surface.pixels;
  }
  bool golden(HWND h, const std::string& name) {
    w->request_layout({});
    UpdateWindow(h);
    if (!ui_test::pump_until([&] { return shown(h); })) return false;
    return platform::ui::testing::WindowMatchesGolden(h, name);
  }
  void click(const std::shared_ptr<ui::view>& v) {
    const ui::rect_t r = v->screen_rect();
    m_client->Click(r.x + r.width / 2, r.y + r.height / 2);
  }
  void type(const std::string& keys) {
    for (char c : keys) m_client->Tap(CXClient::KeyOf(c));
  }
  void layout(const char* name) {
    const std::string command = "setxkbmap -display " + m_xvfb.Display() + " -layout " + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << "setxkbmap (x11-xkb-utils) failed";
    m_client->Sync();
  }
  template <typename T>
  std::shared_ptr<T> at(const char* path) {
    return std::dynamic_pointer_cast<T>(w->find(path));
  }
  // The busy indicator's frame is left at "0" so that the pictures hold still.
  void still_waiter() {
    auto waiter = at<ui::ob_waiter>("/page/waiter");
    waiter->stop_animation();
    ui::text_child(*waiter, "/icon")->set_string("0");
  }
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_client;
  ui::manager* m = nullptr;
  std::shared_ptr<ui::window> w;
  HWND hwnd = nullptr;
  std::optional<rarod_standin::CStandinBeside> m_beside;
};

TEST_F(ControlsX11, EveryControlInEitherLanguageAndTheWaiterAnimatesWhileAWorkerPosts) {
  auto waiter = at<ui::ob_waiter>("/page/waiter");
  ASSERT_TRUE(waiter);
  auto icon = ui::text_child(*waiter, "/icon");
  std::string frames;
  icon->set_text_handler([&](ui::text::event_t&) {
    frames += icon->string();
    return true;
  });
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread worker([&] {
    while (!stop) {
      m->post_task([&] { ++ran; });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(ui_test::pump_until([&] { return frames.size() >= 9; })) << frames;
  stop = true;
  worker.join();
  // One frame after the other, "7" followed by "0", none skipped.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    EXPECT_EQ(frames[i + 1], '0' + (frames[i] - '0' + 1) % 8) << "frames: " << frames;
  EXPECT_GT(ran.load(), 0);
  icon->set_text_handler({});
  still_waiter();
  EXPECT_TRUE(golden(hwnd, "libui-controls-en.png"));
  m->set_language("ru");
  EXPECT_TRUE(golden(hwnd, "libui-controls-ru.png"));
  m->set_language("en");
  // The other states: a checked box, fields in error, a saved password, the
  // header in its hover colour and the mode button's label.
  at<ui::view>("/page/auto")->set_state("checked");
  at<ui::view>("/page/login/value")->set_state("error");
  at<ui::ob_password>("/page/password/value")->set_saved(true);
  at<ui::view>("/page/level/value")->set_state("error");
  auto mode = at<ui::ob_header_button>("/header/mode");
  mode->set_label_id("MODE_DISASTER");
  mode->set_hover_color_id("HEADER_HOVER_BG_ERROR");
  ui::mouse::event_t hover;
  hover.type = ui::mouse::event_t::hover;
  mode->raise_mouse_event(hover);
  EXPECT_TRUE(golden(hwnd, "libui-controls-states-en.png"));
}

TEST_F(ControlsX11, LatinAndCyrillicIntoATextAndAPasswordFieldMaskedThenShown) {
  still_waiter();
  auto login = at<ui::ob_text>("/page/login/value");
  auto password = at<ui::ob_password>("/page/password/value");
  ASSERT_TRUE(login && password);
  click(login);
  ASSERT_TRUE(ui_test::pump_until([&] { return login->edit() != nullptr; }));
  type("qwe");
  EXPECT_TRUE(ui_test::pump_until([&] { return login->string() == "qwe"; })) << login->string();
  layout("ru");
  type("asd");
  EXPECT_TRUE(ui_test::pump_until([&] { return login->string() == "qweфыв"; })) << login->string();
  click(password);
  ASSERT_TRUE(ui_test::pump_until([&] { return password->edit() != nullptr; }));
  type("qwe");
  layout("us");
  type("asd");
  EXPECT_TRUE(ui_test::pump_until([&] { return password->string() == "йцуasd"; })) << password->string();
  EXPECT_TRUE(login->find("/toolbar/clear")->visible() == false);  // not in "edit" any more
  EXPECT_TRUE(golden(hwnd, "libui-controls-typed-masked.png"));
  click(password->find("/toolbar/show"));
  EXPECT_TRUE(ui_test::pump_until([&] { return !password->password() && password->edit(); }));
  EXPECT_TRUE(golden(hwnd, "libui-controls-typed-shown.png"));
  // Caps Lock while the field is edited: the warning in the row's hint line.
  auto hint = ui::text_child(*w, "/page/password/hint");
  ASSERT_TRUE(hint);
  m_client->Tap(kCapsLock);
  EXPECT_TRUE(ui_test::pump_until([&] { return hint->string() == "Caps Lock is on"; })) << hint->string();
  EXPECT_TRUE(golden(hwnd, "libui-controls-caps-lock.png"));
  m_client->Tap(kCapsLock);
  EXPECT_TRUE(ui_test::pump_until([&] { return hint->string().empty(); }));
}

TEST_F(ControlsX11, TheComboByKeyboardAndTheHeaderButtonsList) {
  still_waiter();
  auto combo = at<ui::ob_combo>("/page/level/value");
  ASSERT_TRUE(combo);
  combo->set_state("read-only");
  for (const auto& row : combo->table_view()->children())
    row->set_mouse_handler([field = combo.get(), item = row.get()](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click) field->set_string(static_cast<ui::text*>(item)->string());
      return true;
    });
  click(combo);  // read-only: a click opens
  ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
  m_client->Tap(kEscape);
  ASSERT_TRUE(ui_test::pump_until([&] { return !combo->is_open(); }));
  m_client->Tap(kDown);
  ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
  m_client->Tap(kDown);  // the first row
  m_client->Tap(kDown);  // the second
  ASSERT_TRUE(ui_test::pump_until([&] {
    auto cur = combo->table_view()->current();
    return cur && std::dynamic_pointer_cast<ui::text>(cur)->string() == "Cancel";
  }));
  HWND list = combo->drop_down_window()->hwnd();
  EXPECT_TRUE(golden(list, "libui-controls-combo-open.png"));
  m_client->Tap(kReturn);
  EXPECT_TRUE(ui_test::pump_until([&] { return !combo->is_open() && combo->string() == "Cancel"; }))
      << combo->string();
  EXPECT_EQ(combo->state(), "read-only");

  auto servers = at<ui::ob_header_button>("/header/servers");
  ASSERT_TRUE(servers);
  click(servers);
  ASSERT_TRUE(ui_test::pump_until([&] { return servers->is_open(); }));
  EXPECT_EQ(servers->state(), "select");
  EXPECT_TRUE(golden(servers->drop_down_window()->hwnd(), "libui-controls-header-open.png"));
  m_client->Tap(kEscape);
  EXPECT_TRUE(ui_test::pump_until([&] { return !servers->is_open(); }));
}

}  // namespace
