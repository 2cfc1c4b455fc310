// Windows of the framework headless: placement through the frame, styles by
// type, the back buffer, and input routed to the views.
#include <gtest/gtest.h>

#include "libui/image.h"
#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/window.h"
#include "platform/ui/user/drawn-items.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/metrics.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    platform::ui::SetDesktopSize(1920, 1080);
    m = &ui_test::test_manager();
  }
  void TearDown() override { m->set_focus({}); }
  std::shared_ptr<ui::window> make(const std::string& name) {
    return std::dynamic_pointer_cast<ui::window>(m->create(name));
  }
  // Shows a window, makes it the foreground and gives it the framework's focus.
  void show(const std::shared_ptr<ui::window>& w) {
    w->set_visible(true);
    SetForegroundWindow(w->hwnd());
    m->set_focus(w);
    ui_test::pump();
  }
  // A view's centre on the screen.
  static POINT centre(const std::shared_ptr<ui::view>& v) {
    const ui::rect_t r = v->screen_rect();
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  // Records the events of the named children of a window.
  void record(const std::shared_ptr<ui::window>& w, std::initializer_list<const char*> names) {
    for (const char* n : names) {
      auto view = w->child(n, false);
      ui::view* v = view.get();  // a view's own handler must not own it
      view->set_mouse_handler([this, v](ui::mouse::event_t& e) {
        log.push_back(v->name() + ":" + (e.type == 6 ? "wheel" : ui::mouse_event_names().name(e.type)));
        return true;
      });
      view->set_view_handler([this, v](ui::view::event_t& e) {
        log.push_back(v->name() + ":" + ui::view_event_names().name(e.type));
        return true;
      });
    }
  }
  ui::manager* m = nullptr;
  std::vector<std::string> log;
};

TEST_F(WindowTest, ADialogCentredOnTheScreenIsPlacedThroughItsFrame) {
  auto w = make("dialog_355");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rect(), (ui::rect_t{783, 330, 355, 420}));
  RECT expected{783, 330, 783 + 355, 330 + 420};
  AdjustWindowRectEx(&expected, static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_EXSTYLE)));
  RECT outer{};
  GetWindowRect(w->hwnd(), &outer);
  EXPECT_EQ(std::tie(outer.left, outer.top, outer.right, outer.bottom),
            std::tie(expected.left, expected.top, expected.right, expected.bottom));
  // The layer's own non-client area agrees: the client area is where the view says.
  RECT client{};
  GetClientRect(w->hwnd(), &client);
  POINT origin{0, 0};
  ClientToScreen(w->hwnd(), &origin);
  EXPECT_EQ(std::tie(origin.x, origin.y, client.right, client.bottom), std::make_tuple(783, 330, 355, 420));
  EXPECT_EQ(GetWindowLongPtrW(w->hwnd(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(w.get()));
  // Right and bottom: the gaps to the screen's edges.
  auto corner = std::make_shared<ui::window>();
  corner->apply(ui::json::parse(R"({"rect": [10, 10, 260, 80], "align": ["right", "bottom"]})").as_object(), true);
  corner->align_in_parent();
  EXPECT_EQ(corner->rect(), (ui::rect_t{1650, 990, 260, 80}));
}

TEST_F(WindowTest, EachTypeHasItsStylesAndChildTypesMakeANewHandle) {
  struct row {
    const char* doc;
    DWORD style;
    DWORD ex;
    const wchar_t* cls;
  };
  const row rows[] = {
      {"window_overlapped", 0x06CB0000, 0, L"LIBUI_WINDOW_CLASS"},
      {"window_dialog", 0x06C80000, WS_EX_DLGMODALFRAME, L"LIBUI_WINDOW_CLASS"},
      {"window_popup", 0x86000000, WS_EX_TOOLWINDOW, L"LIBUI_WINDOW_CLASS"},
      // WS_POPUP in place of WS_CHILD: the layer shows no handle with WS_CHILD
      // on its own.
      {"window_child", 0x86010000, 0, L"LIBUI_CHILD_CLASS"},
      {"window_embedded", 0x46010000, 0, L"LIBUI_WINDOW_CLASS"},
  };
  // An embedded window lives in the client area of its parent's handle.
  auto host = make("window_dialog");
  for (const auto& r : rows) {
    const bool embedded = std::string(r.doc) == "window_embedded";
    auto w = std::dynamic_pointer_cast<ui::window>(m->create(r.doc, embedded ? host : nullptr));
    ASSERT_TRUE(w) << r.doc;
    ASSERT_TRUE(IsWindow(w->hwnd())) << r.doc;
    if (embedded) {
      // Centred in its parent's client area, in that area's coordinates, also
      // after its handle moved there.
      EXPECT_EQ(GetParent(w->hwnd()), host->hwnd());
      EXPECT_EQ(w->rect(), (ui::rect_t{40, 30, 160, 100}));
    }
    const auto style = static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_STYLE)) & ~static_cast<DWORD>(WS_VISIBLE);
    EXPECT_EQ(style, r.style) << r.doc;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_EXSTYLE)) & ~static_cast<DWORD>(WS_EX_WINDOWEDGE),
              r.ex)
        << r.doc;
    wchar_t cls[64] = {};
    GetClassNameW(w->hwnd(), cls, 64);
    EXPECT_EQ(std::wstring(cls), r.cls) << r.doc;
    // Resizable adds the thick frame.
    w->set_resizable(true);
    EXPECT_TRUE(GetWindowLongW(w->hwnd(), GWL_STYLE) & WS_THICKFRAME) << r.doc;
    w->set_resizable(false);
    EXPECT_FALSE(GetWindowLongW(w->hwnd(), GWL_STYLE) & WS_THICKFRAME) << r.doc;
  }
  auto w = make("window_child");
  HWND before = w->hwnd();
  w->set_window_type(ui::window::type_child);
  EXPECT_NE(w->hwnd(), before);
  EXPECT_FALSE(IsWindow(before));
  before = w->hwnd();
  w->set_window_type(ui::window::type_popup);
  EXPECT_EQ(w->hwnd(), before);
}

TEST_F(WindowTest, ClearingTopmostTakesTheWindowOutOfTheTopmostBand) {
  auto w = make("window_popup");
  w->set_topmost(true);
  EXPECT_TRUE(GetWindowLongW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  w->set_topmost(false);
  EXPECT_FALSE(w->topmost());
  EXPECT_FALSE(GetWindowLongW(w->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(WindowTest, MovingAndSizingTouchTheHandleOnlyForWhatChanged) {
  auto w = make("window_popup");
  std::vector<UINT> calls;
  m->set_message_handler(WM_WINDOWPOSCHANGING, [&](WPARAM, LPARAM l) -> LRESULT {
    calls.push_back(reinterpret_cast<WINDOWPOS*>(l)->flags & (SWP_NOSIZE | SWP_NOMOVE));
    return 0;
  });
  const ui::rect_t r = w->rect();
  w->set_rect(r);
  EXPECT_TRUE(calls.empty());
  w->set_rect({r.x + 5, r.y, r.width, r.height});
  EXPECT_EQ(calls, std::vector<UINT>{SWP_NOSIZE});
  calls.clear();
  w->set_rect({r.x + 5, r.y, r.width + 5, r.height});
  EXPECT_EQ(calls, std::vector<UINT>{SWP_NOMOVE});
  calls.clear();
  w->set_rect({r.x, r.y, r.width, r.height});
  EXPECT_EQ(calls, (std::vector<UINT>{SWP_NOSIZE, SWP_NOMOVE}));
  m->set_message_handler(WM_WINDOWPOSCHANGING, nullptr);
}

TEST_F(WindowTest, TheSurfaceIsMadeAgainOnlyForANewPositiveSize) {
  auto v = std::make_shared<ui::image>();
  EXPECT_NE(v->back_buffer(), nullptr);
  EXPECT_EQ(v->surface(), nullptr);
  v->set_rect({0, 0, 300, 200});
  HBITMAP first = v->surface();
  ASSERT_NE(first, nullptr);
  v->set_rect({10, 10, 300, 200});
  EXPECT_EQ(v->surface(), first);
  v->set_rect({10, 10, 0, 200});
  EXPECT_EQ(v->surface(), first);
  v->set_rect({10, 10, 301, 200});
  EXPECT_NE(v->surface(), first);
  BITMAP info{};
  ASSERT_NE(GetObjectW(v->surface(), sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 301);
  EXPECT_EQ(info.bmHeight, 200);
  v->set_rotate_angle(45);
  EXPECT_EQ(v->rotate_angle(), 45.0);
}

TEST_F(WindowTest, TabMovesAlongVisibleTabStopsAndCtrlTabDoesNothing) {
  auto w = make("form");
  show(w);
  m->set_focus({});
  auto name = [&] { return m->focused() ? m->focused()->name() : std::string("-"); };
  struct row {
    std::vector<UINT> held;
    const char* expected;
  };
  std::string trail;
  const row rows[] = {
      {{}, "first"}, {{}, "second"}, {{}, "third"}, {{}, "first"}, {{VK_SHIFT}, "third"},
      {{VK_SHIFT}, "second"}, {{VK_CONTROL}, "second"}, {{}, "third"},
  };
  for (const auto& r : rows) {
    // Modifiers are read when the key is handled: each step is handled first.
    for (UINT k : r.held) platform::ui::InjectKey(k, true);
    ui_test::pump();
    platform::ui::InjectKeyPress(VK_TAB);
    ui_test::pump();
    for (UINT k : r.held) platform::ui::InjectKey(k, false);
    ui_test::pump();
    trail += name() + " ";
  }
  EXPECT_EQ(trail, "first second third first third second second third ");
}

TEST_F(WindowTest, AClickIsADownAndAnUpOnTheSameView) {
  auto w = make("form");
  show(w);
  auto first = w->child("first", false), second = w->child("second", false);
  record(w, {"first", "second"});
  platform::ui::InjectMouseMove(centre(first));
  ui_test::pump();
  log.clear();
  // Down on one, up on the other: no click, no focus.
  // The routing reads the cursor where it is when the message is handled, so
  // each step is handled before the next.
  platform::ui::InjectMouseButton(VK_LBUTTON, true, centre(first));
  ui_test::pump();
  platform::ui::InjectMouseMove(centre(second));
  ui_test::pump();
  platform::ui::InjectMouseButton(VK_LBUTTON, false, centre(second));
  ui_test::pump();
  EXPECT_EQ(std::count(log.begin(), log.end(), "first:button_down"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "second:button_up"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "first:click") + std::count(log.begin(), log.end(), "second:click"), 0);
  EXPECT_EQ(m->focused(), w);
  log.clear();
  platform::ui::InjectClick(centre(second));
  ui_test::pump();
  EXPECT_EQ(log, (std::vector<std::string>{"second:button_down", "second:button_up", "second:hover",
                                           "second:got_focus", "second:click", "second:hover", "second:move"}));
  EXPECT_EQ(m->focused(), second);
  // A click where no view is: the window takes the focus.
  const ui::rect_t r = w->rect();
  platform::ui::InjectClick({r.x + r.width - 3, r.y + r.height - 3});
  ui_test::pump();
  EXPECT_EQ(m->focused(), w);
}

TEST_F(WindowTest, SpaceIsAPressAndEnterAClick) {
  auto w = make("form");
  show(w);
  record(w, {"first"});
  m->set_focus(w->child("first", false));
  log.clear();
  platform::ui::InjectKey(VK_SPACE, true);
  ui_test::pump();
  EXPECT_EQ(log, std::vector<std::string>{"first:button_down"});
  platform::ui::InjectKey(VK_SPACE, false);
  ui_test::pump();
  EXPECT_EQ(log, (std::vector<std::string>{"first:button_down", "first:click", "first:hover"}));
  log.clear();
  platform::ui::InjectKeyPress(VK_RETURN);
  ui_test::pump();
  EXPECT_EQ(log, std::vector<std::string>{"first:click"});
  // A shortcut handler that refuses Escape takes the focus away.
  w->set_shortcut_handler([](ui::keyboard::event_t& e) { return e.key != VK_ESCAPE; });
  platform::ui::InjectKeyPress(VK_ESCAPE);
  ui_test::pump();
  EXPECT_EQ(m->focused(), nullptr);
}

TEST_F(WindowTest, TheWindowKeepsItsMinimalSize) {
  auto w = make("form");
  show(w);
  const ui::rect_t r = w->rect();
  RECT frame{r.x, r.y, r.x + r.width, r.y + r.height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(w->hwnd(), GWL_EXSTYLE)));
  struct row {
    WPARAM edge;
    RECT proposed;
    RECT expected;
  };
  const row rows[] = {
      // Dragging the left edge far right: it stays where it was.
      {1, {frame.left + 200, frame.top, frame.right, frame.bottom}, {frame.left, frame.top, frame.right, frame.bottom}},
      {8, {frame.left, frame.top, frame.left + 50, frame.top + 50}, frame},
      {2, {frame.left, frame.top, frame.right + 40, frame.bottom}, {frame.left, frame.top, frame.right + 40, frame.bottom}},
      {9, {frame.left, frame.top, frame.left + 5, frame.top + 5}, {frame.left, frame.top, frame.left + 5, frame.top + 5}},
  };
  for (const auto& row : rows) {
    RECT proposed = row.proposed;
    EXPECT_EQ(SendMessageW(w->hwnd(), WM_SIZING, row.edge, reinterpret_cast<LPARAM>(&proposed)), 1);
    EXPECT_EQ(std::tie(proposed.left, proposed.top, proposed.right, proposed.bottom),
              std::tie(row.expected.left, row.expected.top, row.expected.right, row.expected.bottom))
        << row.edge;
  }
  // A size below the minimum puts the window back; the other side keeps its value.
  SendMessageW(w->hwnd(), WM_SIZE, 0, MAKELPARAM(100, 400));
  EXPECT_EQ(w->rect(), (ui::rect_t{r.x, r.y, 240, r.height}));
  RECT client{};
  GetClientRect(w->hwnd(), &client);
  EXPECT_EQ(client.right, 240);
  EXPECT_EQ(client.bottom, r.height);
  SendMessageW(w->hwnd(), WM_SIZE, 0, MAKELPARAM(400, 300));
  EXPECT_EQ(w->rect(), (ui::rect_t{r.x, r.y, 400, 300}));
}

TEST_F(WindowTest, LeavingTheWindowEndsEveryHoverButAChildHandleDoesNot) {
  auto w = make("form");
  show(w);
  auto first = w->child("first", false);
  record(w, {"first"});
  platform::ui::InjectMouseMove(centre(first));
  ui_test::pump();
  EXPECT_EQ(w->hover_views().size(), 2u);  // the view, then the window
  log.clear();
  // The pointer inside the client area (on a child handle): nothing changes.
  SendMessageW(w->hwnd(), WM_MOUSELEAVE, 0, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(w->hover_views().size(), 2u);
  platform::ui::InjectMouseMove({5, 5});
  ui_test::pump();
  SendMessageW(w->hwnd(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(log, std::vector<std::string>{"first:leave"});
  EXPECT_TRUE(w->hover_views().empty());
}

}  // namespace

// What a test that looks from outside is told of a window's views: each named
// view by its path, where it is drawn in the window, and whether it shows.
TEST_F(WindowTest, ItsNamedViewsAreListedWhereTheyAreDrawn) {
  auto w = make("form");
  show(w);
  std::vector<platform::ui::SDrawnItem> items;
  const LRESULT count = SendMessageW(w->hwnd(), platform::ui::DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&items));
  EXPECT_EQ(static_cast<std::size_t>(count), items.size());
  auto find = [&](const std::wstring& tail) -> const platform::ui::SDrawnItem* {
    for (const auto& item : items)
      if (item.name.size() >= tail.size() && item.name.compare(item.name.size() - tail.size(), tail.size(), tail) == 0)
        return &item;
    return nullptr;
  };
  struct row {
    const wchar_t* name;
    RECT rect;
    bool visible;
  };
  for (const row& r : {row{L"/first", {20, 20, 140, 60}, true}, row{L"/second", {160, 20, 280, 60}, true},
                       row{L"/hidden", {20, 80, 140, 120}, false}, row{L"/third", {20, 130, 140, 170}, true}}) {
    const auto* item = find(r.name);
    ASSERT_NE(item, nullptr) << r.name;
    EXPECT_EQ(std::tie(item->rect.left, item->rect.top, item->rect.right, item->rect.bottom),
              std::tie(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom))
        << r.name;
    EXPECT_EQ(item->visible, r.visible) << r.name;
  }
  // A window of its own handle inside another answers for its own views: the
  // host does not list them, and the inner window gives them in its own client
  // coordinates.
  auto host = make("window_dialog");
  host->set_visible(true);
  auto inner = std::dynamic_pointer_cast<ui::window>(m->create("form", host));
  ASSERT_TRUE(inner);
  inner->set_window_type(ui::window::type_embedded);
  inner->set_rect({30, 40, 300, 200});
  inner->set_visible(true);
  ui_test::pump();
  ASSERT_NE(inner->hwnd(), host->hwnd());
  std::vector<platform::ui::SDrawnItem> outer_items, inner_items;
  SendMessageW(host->hwnd(), platform::ui::DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&outer_items));
  SendMessageW(inner->hwnd(), platform::ui::DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&inner_items));
  for (const auto& item : outer_items) EXPECT_EQ(item.name.find(L"/first"), std::wstring::npos);
  items = inner_items;
  const auto* first = find(L"/first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::tie(first->rect.left, first->rect.top), std::make_tuple(20L, 20L));
}
