// The product controls built from their template documents: the second pass,
// the text-based fields (clear button, password, combo), the busy indicator's
// thread and the header button's drop-down.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "libui/controls.h"
#include "libui/testing/fixture.h"
#include "platform/ui/user/input.h"

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    ui::register_controls(*m);
    w = std::dynamic_pointer_cast<ui::window>(m->create("form"));
    ASSERT_TRUE(w);
    w->set_visible(true);
    SetForegroundWindow(w->hwnd());
    m->set_focus(w);
    ui_test::pump();
  }
  void TearDown() override {
    m->set_focus({});
    if (GetKeyState(VK_CAPITAL) & 1) {
      platform::ui::InjectKeyPress(VK_CAPITAL);
      ui_test::pump();
    }
  }
  template <typename T>
  std::shared_ptr<T> make(const std::string& id, const char* layout, std::shared_ptr<ui::view> parent = {}) {
    return std::dynamic_pointer_cast<T>(
        m->create_from(id, ui::json::parse(layout).as_object(), parent ? parent : std::shared_ptr<ui::view>(w)));
  }
  static bool click(const std::shared_ptr<ui::view>& v) {
    ui::mouse::event_t e;
    e.type = ui::mouse::event_t::click;
    e.buttons = ui::mouse::event_t::left;
    return v->raise_mouse_event(e);
  }
  static bool key(const std::shared_ptr<ui::view>& v, std::uint32_t k,
                  std::int32_t type = ui::keyboard::event_t::key_down) {
    ui::keyboard::event_t e;
    e.type = type;
    e.key = k;
    return v->raise_keyboard_event(e);
  }
  static std::string text_of(const std::shared_ptr<ui::view>& v, const char* path) {
    auto t = ui::text_child(*v, path);
    return t ? t->string() : "<none>";
  }
  static std::string key_of(const ui::view& v, const std::string& key) {
    for (const ui::meta_type* t = &v.class_info(); t; t = t->base)
      for (const auto& row : t->properties)
        if (row.key == key) {
          const auto value = row.get(v);
          if (const auto* s = std::get_if<std::string>(&value)) return *s;
          if (const auto* o = std::get_if<ui::json::object>(&value)) return ui::json::serialize(*o);
        }
    return "<no key>";
  }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::window> w;
};

TEST_F(ControlsTest, TheSecondPassReachesChildrenTheTemplateCreates) {
  auto check = make<ui::ob_check>("auto", R"({"type": "ob_check", "default": {"label_id": "AUTO_LOGIN"}})");
  ASSERT_TRUE(check);
  EXPECT_EQ(text_of(check, "/label"), "Connect automatically");
  EXPECT_EQ(key_of(*check, "label_id"), "AUTO_LOGIN");
  EXPECT_EQ(check->state(), "default");
  click(check);
  EXPECT_EQ(check->state(), "checked");
  click(check);
  EXPECT_EQ(check->state(), "default");

  // A child the caller removes: its keys do nothing and read empty.
  auto row = make<ui::ob_parameter>("login", R"({"type": "ob_parameter",
      "default": {"label": "Login", "icon": "e905", "hint": "name", "children": {"label": null}}})");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->find("/label"), nullptr);
  row->apply(ui::json::parse(R"({"label_id": "OK"})").as_object(), false);
  EXPECT_EQ(key_of(*row, "label"), "");
  EXPECT_EQ(key_of(*row, "icon"), "");  // a text does not give its code back
  EXPECT_EQ(key_of(*row, "hint"), "name");
  auto icon = ui::text_child(*row, "/value/type-icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(std::wstring(icon->wtext().begin(), icon->wtext().end()), L"\xE905");

  // Title and subtitle are apart.
  auto page = make<ui::ob_page>("page", R"({"type": "ob_page", "default": {"title": "T", "subtitle_id": "HELLO"}})");
  EXPECT_EQ(text_of(page, "/header/title"), "T");
  EXPECT_EQ(text_of(page, "/header/title/subtitle"), "Hello");
  page->apply(ui::json::parse(R"({"subtitle": "S"})").as_object(), false);
  EXPECT_EQ(text_of(page, "/header/title"), "T");

  // The link button has its own template (its label is drawn in the link
  // colour) and the button's keys.
  auto link = make<ui::ob_button_link>("link", R"({"type": "ob_button_link", "default": {"label_id": "CANCEL"}})");
  auto button = make<ui::ob_button>("button", R"({"type": "ob_button", "default": {"label": "OK", "icon": "e905"}})");
  ASSERT_TRUE(link && button);
  EXPECT_EQ(text_of(link, "/label"), "Cancel");
  EXPECT_EQ(ui::text_child(*link, "/label")->text_color(), m->color("BORDER_FOCUS"));
  EXPECT_EQ(ui::text_child(*button, "/label")->text_color(), m->color("TEXT_DEFAULT"));
  EXPECT_EQ(link->class_info().base, &ui::ob_button::static_class_info());

  // Russian texts come with the language, for every control of a live window.
  m->set_language("ru");
  EXPECT_EQ(text_of(check, "/label"), "Подключать автоматически");
  EXPECT_EQ(text_of(link, "/label"), "Отмена");
  m->set_language("en");
}

TEST_F(ControlsTest, AViewOfAnotherClassAtAKeysPathIsNotUsedAsAText) {
  auto check = make<ui::ob_check>("c", R"({"type": "ob_check", "default": {
      "children": {"label": null, "label2": {"type": "group", "default": {"id": "label"}}}, "label": "x"}})");
  ASSERT_TRUE(check);
  EXPECT_EQ(key_of(*check, "label"), "");
}

TEST_F(ControlsTest, TheTextFieldsClearButtonShowsInEditWithText) {
  auto field = make<ui::ob_text>("name", R"({"type": "ob_text", "default": {"rect": [20, 60, 200, 30]}})");
  ASSERT_TRUE(field);
  auto clear = field->find("/toolbar/clear");
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear->visible());
  m->set_focus(field);  // the template enters "edit" on focus
  EXPECT_EQ(field->state(), "edit");
  ASSERT_TRUE(field->edit());
  platform::ui::InjectText(L"a");
  ui_test::pump();
  EXPECT_TRUE(clear->visible());
  platform::ui::InjectKeyPress(VK_BACK);
  ui_test::pump();
  EXPECT_FALSE(clear->visible());
  field->set_string("abc");
  EXPECT_TRUE(clear->visible());
  m->set_focus(w);
  EXPECT_EQ(field->state(), "default");
  EXPECT_FALSE(clear->visible());
  // The button empties the field and gives it the focus.
  click(clear);
  EXPECT_EQ(field->string(), "");
  EXPECT_EQ(m->focused(), field);
  // "error" goes at the first change, not at the same text again.
  m->set_focus(w);
  field->set_string("x");
  field->set_state("error");
  field->set_string("x");
  EXPECT_EQ(field->state(), "error");
  field->set_string("y");
  EXPECT_EQ(field->state(), "default");
}

class PasswordTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    row = make<ui::ob_parameter>("password", R"({"type": "ob_parameter", "state": "password",
        "password": {"label_id": "OK", "children": {"value": {"default": {"secret_prefix": "login"}}}}})");
    ASSERT_TRUE(row);
    field = std::dynamic_pointer_cast<ui::ob_password>(row->find("/value"));
    ASSERT_TRUE(field);
    hint = ui::text_child(*row, "/hint");
    ASSERT_TRUE(hint);
    field->set_text_handler([this](ui::text::event_t&) {
      ++events;
      return true;
    });
  }
  std::shared_ptr<ui::ob_parameter> row;
  std::shared_ptr<ui::ob_password> field;
  std::shared_ptr<ui::text> hint;
  int events = 0;
};

TEST_F(PasswordTest, SavedAndNeededLooksFollowThePrefixAndSavingWipesSilently) {
  EXPECT_TRUE(field->password());
  EXPECT_EQ(field->secret_prefix(), "login");
  // The test module's templates have no "login-*" looks: the default prefix's
  // looks are applied by name, others change nothing.
  field->set_secret_prefix("password");
  EXPECT_EQ(field->hint_id(), "PASSWORD_NEEDED");
  field->set_string("секрет");
  const int before = events;
  field->set_saved(true);
  EXPECT_TRUE(field->saved());
  EXPECT_EQ(field->hint_id(), "PASSWORD_SAVED");
  EXPECT_TRUE(field->secret().empty());
  EXPECT_TRUE(field->wtext().empty());
  EXPECT_EQ(events, before);
  field->set_saved(false);
  EXPECT_EQ(field->hint_id(), "PASSWORD_NEEDED");
  field->set_secret_prefix("login");
  EXPECT_EQ(field->hint_id(), "PASSWORD_NEEDED");  // no "login-needed": unchanged
}

TEST_F(PasswordTest, CapsLockWarnsOnKeyUpWhileEditing) {
  m->set_focus(field);
  ASSERT_EQ(field->state(), "edit");
  EXPECT_EQ(hint->string(), "");
  platform::ui::InjectKey(VK_CAPITAL, true);
  ui_test::pump();
  EXPECT_EQ(hint->string(), "");  // pressing does nothing
  platform::ui::InjectKey(VK_CAPITAL, false);
  ui_test::pump();
  EXPECT_EQ(hint->string(), "Caps Lock is on");
  EXPECT_EQ(hint->string_id(), "WARNING_CAPS_LOCK");
  EXPECT_EQ(hint->text_color(), m->color("TEXT_WARNINIG"));
  platform::ui::InjectKeyPress(VK_CAPITAL);
  ui_test::pump();
  EXPECT_EQ(hint->string(), "");
  EXPECT_EQ(hint->text_color(), m->color("LABEL_DEFAULT"));
  // Entering "edit" with Caps Lock on warns at once; "default" clears it.
  platform::ui::InjectKeyPress(VK_CAPITAL);
  ui_test::pump();
  m->set_focus(w);
  EXPECT_EQ(hint->string(), "");
  m->set_focus(field);
  EXPECT_EQ(hint->string(), "Caps Lock is on");
  m->set_focus(w);
  EXPECT_EQ(field->state(), "default");
  EXPECT_EQ(hint->string(), "");
}

TEST_F(PasswordTest, TheShowButtonTogglesTheMaskAndTheClearButtonEmpties) {
  auto show = field->find("/toolbar/show");
  auto clear = field->find("/toolbar/clear");
  ASSERT_TRUE(show && clear);
  click(show);
  EXPECT_FALSE(field->password());
  EXPECT_EQ(show->state(), "checked");
  EXPECT_EQ(m->focused(), field);
  ASSERT_TRUE(field->edit());
  EXPECT_EQ(SendMessageW(field->edit(), EM_GETPASSWORDCHAR, 0, 0), 0);
  click(show);
  EXPECT_TRUE(field->password());
  EXPECT_EQ(SendMessageW(field->edit(), EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  platform::ui::InjectText(L"pw");
  ui_test::pump();
  EXPECT_TRUE(clear->visible());
  click(clear);
  EXPECT_EQ(field->string(), "");
  EXPECT_FALSE(clear->visible());
  // "error" is left for "default" at the first change of the text.
  m->set_focus(w);
  field->set_state("error");
  field->set_string("z");
  EXPECT_EQ(field->state(), "default");
}

class ComboTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    combo = make<ui::ob_combo>("level", R"({"type": "ob_combo", "state": "edit",
        "edit": {"rect": [20, 60, 200, 30], "table": {"items": [{"string": "one"}, {"string": "two"},
                                                                 {"string": "three"}]}}})");
    ASSERT_TRUE(combo);
    list = combo->table_view();
    ASSERT_TRUE(list);
    w->request_layout({});
  }
  std::shared_ptr<ui::ob_combo> combo;
  std::shared_ptr<ui::table> list;
};

TEST_F(ComboTest, TheListOpensUnderTheComboInAChildWindow) {
  EXPECT_EQ(list->name(), "level_table");
  EXPECT_EQ(list->item_count(), 3u);
  EXPECT_EQ(key_of(*combo, "table"), "{}");
  EXPECT_EQ(list->parent(), combo);
  m->set_focus(combo);
  ASSERT_TRUE(combo->edit());
  EXPECT_TRUE(key(combo, VK_DOWN));
  ASSERT_TRUE(combo->is_open());
  auto dd = combo->drop_down_window();
  EXPECT_EQ(dd->name(), "level_wnd");
  EXPECT_EQ(dd->window_type(), ui::window::type_child);
  EXPECT_EQ(dd->parent(), w);
  EXPECT_EQ(list->parent(), dd);
  EXPECT_EQ(combo->state(), "select");
  EXPECT_FALSE(combo->editable());
  EXPECT_EQ(combo->edit(), nullptr);
  EXPECT_EQ(combo->find("/toolbar/down")->state(), "checked");
  const ui::rect_t at = combo->screen_rect();
  EXPECT_EQ(dd->rect(), (ui::rect_t{at.x, at.y + at.height - 1, at.width, list->rect().height}));
  EXPECT_EQ(list->rect().height, 3 * 28);
  EXPECT_EQ(m->focused(), combo);
  // Down moves in the list; Return (a click on the combo) picks the row and
  // closes; the state is "edit" again with its edit child.
  std::string picked;
  for (const auto& row : list->children())
    row->set_mouse_handler([&picked, item = row.get()](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click) picked = static_cast<ui::text*>(item)->string();
      return true;
    });
  key(combo, VK_DOWN);
  key(combo, VK_DOWN);
  EXPECT_FALSE(click(combo));
  EXPECT_EQ(picked, "two");
  EXPECT_FALSE(combo->is_open());
  EXPECT_EQ(list->parent(), combo);
  EXPECT_FALSE(list->visible());
  EXPECT_EQ(combo->state(), "edit");
  EXPECT_TRUE(combo->edit());
  EXPECT_EQ(combo->find("/toolbar/down")->state(), "default");
}

TEST_F(ComboTest, EscapeTheArrowAndTheFocusClose) {
  auto down = combo->find("/toolbar/down");
  m->set_focus(combo);
  click(down);
  ASSERT_TRUE(combo->is_open());
  key(combo, VK_ESCAPE);
  EXPECT_FALSE(combo->is_open());
  click(down);
  ASSERT_TRUE(combo->is_open());
  m->set_focus(down);  // the arrow takes the focus: still open
  EXPECT_TRUE(combo->is_open());
  click(down);
  EXPECT_FALSE(combo->is_open());
  m->set_focus(combo);
  key(combo, VK_DOWN);
  ASSERT_TRUE(combo->is_open());
  m->set_focus(w->child("first", false));
  EXPECT_FALSE(combo->is_open());
  // Read-only: a click on the combo opens, a second picks and closes.
  combo->set_state("read-only");
  m->set_focus(combo);
  EXPECT_FALSE(click(combo));
  EXPECT_TRUE(combo->is_open());
  EXPECT_FALSE(click(combo));
  EXPECT_FALSE(combo->is_open());
  EXPECT_EQ(combo->state(), "read-only");
}

TEST_F(ComboTest, AnErrorReturnsToTheStateBeforeIt) {
  combo->set_state("error");
  EXPECT_EQ(combo->saved_state(), "edit");
  m->set_focus(combo);
  EXPECT_EQ(combo->state(), "edit");
  m->set_focus(w);
  combo->set_state("error");
  combo->set_string("typed");
  EXPECT_EQ(combo->state(), "edit");
  // Opened during an error: closing returns to the state before the error.
  combo->set_state("error");
  combo->open_drop_down();
  EXPECT_EQ(combo->state(), "select");
  combo->close_drop_down();
  EXPECT_EQ(combo->state(), "edit");
  // No rows, or no window: nothing opens.
  list->set_item_template({});
  list->set_items({});
  auto lonely = make<ui::ob_combo>("lonely", R"({"type": "ob_combo", "default": {"table": {"items": [{}]}}})",
                                   std::make_shared<ui::view>());
  ASSERT_TRUE(lonely);
  lonely->open_drop_down();
  EXPECT_FALSE(lonely->is_open());
}

// The threads of this process that are not on their way out. A joined
// thread has left the process's code, but its entry under /proc can stay a
// moment longer while the kernel ends it (a preempted end, on a busy
// machine): such a thread has the kernel's exiting flag (0x4) in its stat's
// ninth field, and a thread that was not joined and runs on has not.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;  // gone meanwhile
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 0; i < 7 && fields >> field; ++i) flags = i == 6 ? std::stoul(field) : 0;
    n += (flags & 0x4) == 0 ? 1 : 0;
  }
  return n;
}

TEST_F(ControlsTest, TheWaiterStepsThroughItsFramesAndItsThreadGoesWithIt) {
  auto waiter = make<ui::ob_waiter>("waiter", R"({"type": "ob_waiter", "default": {"label": "Connecting"}})");
  ASSERT_TRUE(waiter);
  EXPECT_EQ(text_of(waiter, "/label"), "Connecting...");
  EXPECT_EQ(key_of(*waiter, "label"), "Connecting...");
  waiter->set_label("");
  EXPECT_EQ(text_of(waiter, "/label"), "...");
  waiter->apply(ui::json::parse(R"({"label_id": "WAIT"})").as_object(), false);
  EXPECT_EQ(text_of(waiter, "/label"), "Please wait");
  auto icon = ui::text_child(*waiter, "/icon");
  ASSERT_TRUE(icon);
  std::string frames = icon->string();
  icon->set_text_handler([&frames, icon](ui::text::event_t&) {
    frames += icon->string();
    return true;
  });
  waiter->set_visible(false);  // hidden, it goes on
  ASSERT_TRUE(ui_test::pump_until([&] { return frames.size() >= 10; }));
  EXPECT_EQ(frames.substr(0, 10), "0123456701");
  // The waiter goes: its thread is joined there and no frame comes after.
  std::weak_ptr<ui::text> weak_icon = icon;
  icon->set_text_handler({});
  icon.reset();
  EXPECT_TRUE(waiter->animating());
  const std::size_t threads_with_waiter = thread_count();
  waiter->remove_from_parent();
  waiter.reset();
  EXPECT_TRUE(weak_icon.expired());
  // Joined when the waiter went: its thread is gone from the process.
  EXPECT_EQ(thread_count(), threads_with_waiter - 1);
  for (int i = 0; i < 3; ++i) {
    Sleep(ui::ob_waiter::kFrameMs);
    ui_test::pump();
  }
  // Without an icon there is no thread.
  auto bare = make<ui::ob_waiter>("bare", R"({"type": "ob_waiter", "default": {"children": {"icon": null}}})");
  EXPECT_FALSE(bare->animating());
}

class HeaderTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    button = make<ui::ob_header_button>("servers", R"({"type": "ob_header_button", "default": {
        "rect": [100, 0, 0, 40], "icon": "e906", "hover_color_id": "HEADER_HOVER_BG_ERROR",
        "table": {"items": [{"string": "alpha"}, {"string": "beta"}]}}})");
    ASSERT_TRUE(button);
    w->request_layout({});
  }
  std::shared_ptr<ui::ob_header_button> button;
};

TEST_F(HeaderTest, LabelAndIconExcludeEachOtherAndTheTableIsLoadedOnce) {
  ASSERT_TRUE(button->label_view() && button->icon_view() && button->down_view());
  EXPECT_TRUE(button->icon_view()->visible());
  EXPECT_FALSE(button->label_view()->visible());
  EXPECT_TRUE(button->down_view()->visible());
  button->set_label_id("MODE_SOFT");
  EXPECT_TRUE(button->label_view()->visible());
  EXPECT_FALSE(button->icon_view()->visible());
  EXPECT_EQ(button->label_view()->string(), "Soft mode");
  EXPECT_EQ(key_of(*button, "label_id"), "MODE_SOFT");
  button->set_icon("e904");
  EXPECT_FALSE(button->label_view()->visible());
  EXPECT_EQ(key_of(*button, "icon"), "");
  EXPECT_EQ(button->table_view()->name(), "servers_table");
  EXPECT_EQ(button->table_view()->item_count(), 2u);
  button->set_table(ui::json::parse(R"({"items": [{"string": "other"}]})").as_object());
  EXPECT_EQ(button->table_view()->item_count(), 2u);
  EXPECT_EQ(key_of(*button, "table"), "{}");
  // Hover takes the colour of the id; leaving takes the background away.
  ui::mouse::event_t e;
  e.type = ui::mouse::event_t::hover;
  button->raise_mouse_event(e);
  EXPECT_EQ(button->background_color(), m->color("HEADER_HOVER_BG_ERROR"));
  e.type = ui::mouse::event_t::leave;
  button->raise_mouse_event(e);
  EXPECT_EQ(button->background_color(), ui::color_t{});
  button->set_hover_color_id("");
  e.type = ui::mouse::event_t::hover;
  button->raise_mouse_event(e);
  EXPECT_EQ(button->background_color(), ui::color_t{});
}

TEST_F(HeaderTest, TheDropDownOpensWiderUnderTheButtonAndClosesByEveryPath) {
  m->set_focus(button);
  key(button, VK_DOWN);
  ASSERT_TRUE(button->is_open());
  auto dd = button->drop_down_window();
  EXPECT_EQ(dd->name(), "servers_wnd");
  EXPECT_EQ(dd->parent(), w);
  EXPECT_EQ(button->state(), "select");
  const ui::rect_t at = button->screen_rect();
  EXPECT_EQ(dd->rect(), (ui::rect_t{at.x, at.y + at.height, at.width + 100, button->table_view()->rect().height}));
  EXPECT_EQ(button->table_view()->rect().height, 2 * 28);
  std::string picked;
  for (const auto& row : button->table_view()->children())
    row->set_mouse_handler([&picked, item = row.get()](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click) picked = static_cast<ui::text*>(item)->string();
      return true;
    });
  key(button, VK_DOWN);
  key(button, VK_DOWN);
  key(button, VK_UP);
  EXPECT_FALSE(click(button));
  EXPECT_EQ(picked, "alpha");
  EXPECT_FALSE(button->is_open());
  EXPECT_EQ(button->state(), "default");
  EXPECT_EQ(button->background_color(), m->color("HEADER_HOVER_BG_ERROR"));  // the hover look again
  // A click in "default" opens through the arrow; Escape closes; the focus
  // elsewhere closes, on the arrow it does not.
  EXPECT_FALSE(click(button));
  EXPECT_TRUE(button->is_open());
  key(button, VK_ESCAPE);
  EXPECT_FALSE(button->is_open());
  click(button);
  m->set_focus(button->down_view());
  EXPECT_TRUE(button->is_open());
  click(button->down_view());
  EXPECT_FALSE(button->is_open());
  m->set_focus(button);
  key(button, VK_DOWN);
  ASSERT_TRUE(button->is_open());
  m->set_focus(w->child("first", false));
  EXPECT_FALSE(button->is_open());
  EXPECT_EQ(button->table_view()->parent(), button);
}

}  // namespace
