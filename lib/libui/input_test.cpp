// Input routing beyond the clicks and keys of the window tests: typing through
// a focused view's edit child, the wheel, shortcuts, the loop's filter, the
// program's message handlers and painting from the back buffer.
#include <gtest/gtest.h>

#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/window.h"
#include "platform/ui/user/input.h"

namespace {

// A view with an edit child while it lives, as a focused text view has: digits
// only, and what the edit child holds after each key.
class digits_view : public ui::view {
 public:
  using ui::view::view;
  ~digits_view() override {
    if (edit) DestroyWindow(edit);
  }
  HWND edit_child() const override { return edit; }
  bool system_focus_target(HWND* target) const override {
    *target = edit;
    return true;
  }
  bool filter_accepts(const std::string& text) const override {
    ++asked;
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  }
  void edit_text_read_back(const ob_str::shredded_string& utf8, const ob_str::shredded_wstring& wide,
                           bool converted) override {
    read.push_back(converted ? std::string(utf8.begin(), utf8.end()) : "<refused>");
    (void)wide;
  }
  HWND edit = nullptr;
  mutable int asked = 0;
  std::vector<std::string> read;
};

// A view that takes the wheel.
class wheel_view : public ui::view {
 public:
  using ui::view::view;
  bool on_mouse(ui::mouse::event_t& e) override {
    if (e.type != ui::mouse::event_t::wheel_turn) return ui::view::on_mouse(e);
    turns.push_back(e.wheel);
    return true;
  }
  std::vector<int> turns;
};

// Counts the paints of the tree.
class counting_view : public ui::view {
 public:
  using ui::view::view;
  void paint(ui::paint_context& ctx) override {
    ++paints;
    ui::view::paint(ctx);
  }
  int paints = 0;
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    RegisterStandardControls();
    w = std::dynamic_pointer_cast<ui::window>(m->create("form"));
    ASSERT_TRUE(w);
    w->set_visible(true);
    SetForegroundWindow(w->hwnd());
    m->set_focus(w);
    ui_test::pump();
  }
  void TearDown() override { m->set_focus({}); }
  template <typename T>
  std::shared_ptr<T> add(const std::string& name, ui::rect_t r) {
    auto v = std::make_shared<T>(w);
    v->set_name(name);
    w->add_child(v);
    v->set_rect(r);
    return v;
  }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::window> w;
};

TEST_F(InputTest, TypingReachesTheEditChildThroughTheFilterAndIsReadBack) {
  auto v = add<digits_view>("digits", {10, 80, 100, 20});
  v->edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 80, 100, 20, w->hwnd(),
                            nullptr, nullptr, nullptr);
  m->set_focus(v);
  ASSERT_EQ(GetFocus(), v->edit);
  // Keys come to the edit child's handle: the loop's filter hands them to the
  // framework, which forwards what the filter lets through.
  for (UINT key : {UINT('1'), UINT('A'), UINT('2')}) platform::ui::InjectKeyPress(key);
  ui_test::pump();
  wchar_t text[32] = {};
  GetWindowTextW(v->edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"12");
  EXPECT_EQ(v->read, (std::vector<std::string>{"1", "1", "12"}));
  // A character beyond the basic plane and a lone surrogate (after a key that
  // gives no character of its own): the first is asked about and refused by the
  // filter; the second cannot be converted and is refused without asking.
  // Neither reaches the edit child.
  const int asked = v->asked;
  for (wchar_t c : {static_cast<wchar_t>(0x1F511), static_cast<wchar_t>(0xD800)}) {
    PostMessageW(v->edit, WM_KEYDOWN, VK_F5, 0);
    PostMessageW(v->edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  }
  ui_test::pump();
  GetWindowTextW(v->edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"12");
  EXPECT_EQ(v->asked, asked + 1);
  // Text without a key takes the same filter.
  platform::ui::InjectText(L"7b🔑8");
  ui_test::pump();
  GetWindowTextW(v->edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"1278");
  EXPECT_EQ(v->read.back(), "1278");
}

TEST_F(InputTest, TheWheelGoesToTheInnermostViewThatTakesIt) {
  auto outer = add<wheel_view>("outer", {10, 10, 200, 150});
  auto inner = std::make_shared<wheel_view>(outer);
  outer->add_child(inner);
  inner->set_rect({10, 10, 50, 50});
  const ui::rect_t r = inner->screen_rect();
  platform::ui::InjectMouseMove({r.x + 5, r.y + 5});
  ui_test::pump();
  SendMessageW(w->hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(inner->turns, std::vector<int>{-30});
  EXPECT_TRUE(outer->turns.empty());
  inner->set_enabled(false);
  SendMessageW(w->hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
  EXPECT_EQ(outer->turns, std::vector<int>{60});
}

TEST_F(InputTest, ShortcutsTakeModifiedKeysWithTextButNotAlt) {
  std::vector<std::uint32_t> seen;
  bool refuse = false;
  w->set_shortcut_handler([&](ui::keyboard::event_t& e) {
    seen.push_back(e.key);
    return !refuse;
  });
  int handled = 0;
  m->set_message_handler(WM_KEYDOWN, [&](WPARAM, LPARAM) -> LRESULT { return ++handled, 0; });
  platform::ui::InjectKey(VK_SHIFT, true);
  ui_test::pump();
  platform::ui::InjectKeyPress('Q');
  ui_test::pump();
  platform::ui::InjectKey(VK_SHIFT, false);
  ui_test::pump();
  EXPECT_EQ(seen, std::vector<std::uint32_t>{'Q'});
  // Alt+letter comes as WM_SYSKEYDOWN with no character: no shortcut.
  PostMessageW(w->hwnd(), WM_SYSKEYDOWN, 'Q', 0);
  ui_test::pump();
  EXPECT_EQ(seen.size(), 1u);
  // A plain letter is no shortcut either.
  platform::ui::InjectKeyPress('Q');
  ui_test::pump();
  EXPECT_EQ(seen.size(), 1u);
  // Refused: the focus goes and the program's handler is not called.
  refuse = true;
  m->set_focus(w->child("first", false));
  const int before = handled;
  platform::ui::InjectKeyPress(VK_RETURN);
  ui_test::pump();
  EXPECT_EQ(handled, before);
  EXPECT_EQ(m->focused(), nullptr);
  m->set_message_handler(WM_KEYDOWN, nullptr);
}

TEST_F(InputTest, TheLoopsFilterRoutesChildHandlesAndDropsTheFocusForOthers) {
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, w->hwnd(), nullptr, nullptr,
                              nullptr);
  HWND foreign = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
  m->set_focus(w->child("first", false));
  MSG key{edit, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(m->pre_translate(key));  // keys of a child handle: the framework's only
  EXPECT_EQ(m->focused()->name(), "second");
  MSG button{edit, WM_LBUTTONUP, 0, 0, 0, {}};
  EXPECT_TRUE(m->pre_translate(button));
  MSG own{w->hwnd(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(m->pre_translate(own));
  EXPECT_EQ(m->focused()->name(), "second");
  MSG elsewhere{foreign, WM_LBUTTONDOWN, 0, 0, 0, {}};
  EXPECT_TRUE(m->pre_translate(elsewhere));
  EXPECT_EQ(m->focused(), nullptr);
  DestroyWindow(foreign);
  DestroyWindow(edit);
}

TEST_F(InputTest, MessageHandlersRunAfterTheBuiltInHandlingAndAnswerForIt) {
  int width_seen = 0;
  m->set_message_handler(WM_SIZE, [&](WPARAM, LPARAM) -> LRESULT {
    width_seen = w->rect().width;
    return 7;
  });
  EXPECT_EQ(SendMessageW(w->hwnd(), WM_SIZE, 0, MAKELPARAM(333, 222)), 7);
  EXPECT_EQ(width_seen, 333);
  // Cleared, the handler is gone: the built-in handling answers alone, and the
  // windows made after it still size.
  m->set_message_handler(WM_SIZE, nullptr);
  LRESULT answer = -1;
  EXPECT_NO_THROW(answer = SendMessageW(w->hwnd(), WM_SIZE, 0, MAKELPARAM(300, 200)));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(width_seen, 333);
}

TEST_F(InputTest, PaintingCopiesTheBackBufferAndRepaintsOnlyAfterALayout) {
  auto v = add<counting_view>("counted", {0, 0, 20, 20});
  v->set_background_color({0, 0, 255, 255});
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w->rect().width, w->rect().height);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(w->hwnd(), WM_PRINT, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 255));
  const int paints = v->paints;
  EXPECT_GE(paints, 1);
  SendMessageW(w->hwnd(), WM_PRINT, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(v->paints, paints);
  v->set_background_color({255, 0, 0, 255});
  SendMessageW(w->hwnd(), WM_PRINT, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(v->paints, paints + 1);
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(InputTest, AWrappedHandleIsNeverShownMovedOrDestroyedByItsView) {
  HWND host = CreateWindowExW(0, L"Static", L"host", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  {
    auto wrapped = std::make_shared<ui::window>(host);
    EXPECT_TRUE(wrapped->external());
    EXPECT_EQ(wrapped->rect(), (ui::rect_t{100, 50, 300, 200}));
    wrapped->set_visible(true);
    EXPECT_FALSE(IsWindowVisible(host));
    ShowWindow(host, SW_SHOW);
    wrapped->set_visible(false);
    EXPECT_FALSE(IsWindowVisible(host));
  }
  EXPECT_TRUE(IsWindow(host));
  DestroyWindow(host);
}

TEST_F(InputTest, CaptionsTakeTextThatConvertsAndAnEmptyOneClearsTheTitle) {
  wchar_t title[64] = {};
  w->set_caption("Заголовок \xF0\x9F\x94\x91");
  GetWindowTextW(w->hwnd(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Заголовок \U0001F511");
  w->set_caption("cut \xF0\x9F");
  GetWindowTextW(w->hwnd(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Заголовок \U0001F511");
  w->set_caption("");
  GetWindowTextW(w->hwnd(), title, 64);
  EXPECT_EQ(std::wstring(title), L"");
}

TEST_F(InputTest, AHandlerMayDropTheLastReferenceToItsWindow) {
  HWND hwnd = w->hwnd();
  auto first = w->child("first", false);
  m->set_focus(first);
  // The program's last reference goes while the key is handled; the routing
  // still reads the window afterwards (shortcut, Tab).
  first->set_keyboard_handler([this](ui::keyboard::event_t&) {
    w.reset();
    return true;
  });
  first.reset();
  platform::ui::InjectKeyPress(VK_TAB);
  ui_test::pump();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(m->focused(), nullptr);
}

}  // namespace
