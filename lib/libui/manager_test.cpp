// Layout documents, the tables and languages, and the keyboard focus.
#include <gtest/gtest.h>

#include <thread>

#include <fontconfig/fontconfig.h>

#include "libui/manager.h"
#include "libui/seams.h"
#include "libui/testing/fixture.h"
#include "libui/utf.h"
#include "libui/window.h"

namespace {

using ui::json::object;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
  }
  // The marker member shows what load_document did. A successful load replaces the whole object
  // and the marker disappears, while a document that is missing or refused returns
  // {"untouched":true}, which an empty starting object could not tell apart from an empty result.
  object document(const std::string& name) {
    object out{{"untouched", true}};
    m->load_document(out, name);
    return out;
  }
  ui::manager* m = nullptr;
};

// Comparing serialized text makes the order of the members count as well as their values, and the
// include tests below rely on that.
std::string text_of(const object& o) { return ui::json::serialize(o); }

TEST_F(ManagerTest, DocumentsComeFromTheLowestModuleThatHasThemCaseInsensitively) {
  ui_test::box_catcher boxes;
  EXPECT_EQ(text_of(document("shared_doc")), R"({"from":"program"})");
  EXPECT_EQ(text_of(document("Only_In_Program")), R"({"from":"program","only":true})");
  EXPECT_EQ(text_of(document("MERGE_BASE")), R"({"x":0,"y":{"p":1,"q":2},"arr":[1,2],"s":"base"})");
  // Missing, empty name, not an object: the object stays, nothing is shown.
  EXPECT_EQ(text_of(document("no_such_document")), R"({"untouched":true})");
  EXPECT_EQ(text_of(document("")), R"({"untouched":true})");
  EXPECT_EQ(text_of(document("array_doc")), R"({"untouched":true})");
  EXPECT_EQ(text_of(document("duplicates")), R"({"a":3,"b":2})");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(m->create("no_such_document"), nullptr);
  // A module that is not there is skipped silently.
  const auto count = m->modules().size();
  // The count can stay the same over these calls only if the fixture's manager already holds
  // libui-test-res.dll; the last call then checks that a second load adds nothing.
  m->load_module("no-such-module.dll");
  m->load_module("../bin/libui-test-res.dll");  // by bare name only
  m->load_module("libui-test-res.dll");         // the same module once
  EXPECT_EQ(m->modules().size(), count);
}

TEST_F(ManagerTest, AFaultyDocumentIsShownInABoxThatTheTestCloses) {
  // The catcher has to exist before the load, because the box is opened inside load_document.
  ui_test::box_catcher boxes;
  EXPECT_EQ(text_of(document("bad_json")), R"({"untouched":true})");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, L"ui::manager");
  EXPECT_EQ(boxes.boxes()[0].text, L"Parse error: syntax error at line 3 near: 2, \"c\": 3 } in 'bad_json'");
}

// Against merge_base as read above, nested objects merge member by member: p stays 1 while q goes
// from 2 to 3. An array is replaced whole, [1,2] becoming [3]. A missing document still uses up
// its "include" member, but an "include" that is no string is left as ordinary data.
TEST_F(ManagerTest, IncludesMergeDeeplyWithTheIncludedMembersFirst) {
  object top = document("merge_top");
  m->resolve_include(top);
  EXPECT_EQ(text_of(top), R"({"x":1,"y":{"p":1,"q":3},"arr":[3],"s":"base","only":true})");
  object missing{{"include", "no_such_document"}, {"a", 1}};
  m->resolve_include(missing);
  EXPECT_EQ(text_of(missing), R"({"a":1})");
  object not_a_name{{"include", 5}, {"a", 1}};
  m->resolve_include(not_a_name);
  EXPECT_EQ(text_of(not_a_name), R"({"include":5,"a":1})");
}

// Only the include that closes the circle is refused; what was read on the way is kept, innermost
// first, hence b, a, top. Names are compared without regard to case, so CYCLE_A matches cycle_a,
// and the message shows each name as its document spells it.
TEST_F(ManagerTest, ADocumentThatIncludesItselfIsRefusedWithTheChainShown) {
  ui_test::box_catcher boxes;
  object self{{"include", "self_include"}};
  m->resolve_include(self);
  EXPECT_EQ(text_of(self), R"({"s":1})");
  object cycle{{"include", "cycle_a"}, {"top", 0}};
  m->resolve_include(cycle);
  EXPECT_EQ(text_of(cycle), R"({"b":2,"a":1,"top":0})");
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text,
            L"Parse error: the document includes itself (self_include -> self_include) in 'self_include'");
  EXPECT_EQ(boxes.boxes()[1].text,
            L"Parse error: the document includes itself (cycle_a -> cycle_b -> CYCLE_A) in 'CYCLE_A'");
  // Through the children of a view: the child that would make the document
  // again is refused and the rest is built.
  auto v = m->create("child_cycle");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->child("again", false), nullptr);
  ASSERT_EQ(boxes.boxes().size(), 3u);
  EXPECT_EQ(boxes.boxes()[2].text,
            L"Parse error: the document includes itself (child_cycle -> child_cycle) in 'child_cycle'");
}

// Each row gives the expected text per language. ONLY_RU has the same text in both columns because
// a string without English text falls back to Russian, and an unknown id gives an empty string,
// not an error.
TEST_F(ManagerTest, StringsPickTheCurrentLanguage) {
  m->set_language("en");
  struct row {
    const char* id;
    const char* en;
    const char* ru;
  };
  const row rows[] = {
      {"HELLO", "Hello", "Привет"},  {"OK", "OK", "ОК"},  // from the shared table
      {"PLAIN", "", ""},             {"ONLY_RU", "только русский", "только русский"},  // English falls back to Russian
      {"MISSING", "", ""},
  };
  for (const char* language : {"en", "ru"}) {
    m->set_language(language);
    for (const auto& r : rows)
      EXPECT_EQ(m->string(r.id), std::string(language)[0] == 'e' ? r.en : r.ru) << r.id << " " << language;
  }
  // Characters beyond the basic plane convert like the others.
  EXPECT_EQ(m->load_wstring("EMOJI"), L"ключ \U0001F511");
  m->set_language("en");
  EXPECT_EQ(m->language(), "en");
  // An empty language name is ignored and the current one stays.
  m->set_language("");
  EXPECT_EQ(m->language(), "en");
}

// A table entry may name another entry, which is followed to its value: ALIAS ends at the colour
// of PANEL. A missing name, or one that never reaches a value, gives the default-constructed
// colour or font.
TEST_F(ManagerTest, ColoursAndFontsComeFromTheirTablesByName) {
  EXPECT_EQ(m->color("PANEL"), (ui::color_t{241, 245, 251, 255}));
  EXPECT_EQ(m->color("ALIAS"), (ui::color_t{241, 245, 251, 255}));
  EXPECT_EQ(m->color("TEXT_WARNINIG"), (ui::color_t{204, 122, 0, 255}));
  EXPECT_EQ(m->color("LOOP"), ui::color_t{});  // a name that names itself ends
  EXPECT_EQ(m->color("MISSING"), ui::color_t{});
  EXPECT_EQ(m->font("NAVI"), (ui::font_t{"Segoe UI", 9, ui::font_t::bold, 0}));
  EXPECT_EQ(m->font("MISSING"), ui::font_t{});
}

TEST_F(ManagerTest, TheConverterTakesEveryCodePointAndRefusesWhatIsNoText) {
  EXPECT_EQ(ui::to_wide("a\xD0\xB6\xF0\x9F\x94\x91"), std::wstring(L"a\u0436\U0001F511"));
  EXPECT_EQ(ui::to_utf8(L"a\u0436\U0001F511\U0010FFFF"), std::string("a\xD0\xB6\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF"));
  // Three of the four bytes of the last character used above: a sequence cut short refuses the
  // whole text, including the valid "ab" before it.
  const std::string cut = "ab\xF0\x9F\x94";
  EXPECT_FALSE(ui::to_wide(cut));
  // In UTF-8 the byte C0 could only begin an overlong form, and ED A0 begins an encoded surrogate;
  // neither is valid text.
  EXPECT_FALSE(ui::to_wide("\xC0\xAF"));
  EXPECT_FALSE(ui::to_wide("\xED\xA0\x80"));
  EXPECT_FALSE(ui::to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
  // One above the highest code point, U+10FFFF. The case needs a wchar_t wider than 16 bits; in 16
  // bits the cast would give 0, a valid character.
  EXPECT_FALSE(ui::to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))));
  // Empty text is a successful conversion to an empty string and must stay distinct from a
  // refusal.
  EXPECT_EQ(ui::to_utf8(L""), std::string());
}

// The manager is shared by the tests, so the language is put back to "en" at the end; the shell
// test below expects "Hello" without setting a language itself.
TEST_F(ManagerTest, ChangingTheLanguageRetextsLiveWindowsOnly) {
  m->set_language("en");
  auto kept = std::dynamic_pointer_cast<ui::window>(m->create("dialog_355"));
  auto gone = std::dynamic_pointer_cast<ui::window>(m->create("dialog_355"));
  ASSERT_TRUE(kept && gone);
  auto panel = m->create("panel", kept);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->child("title", false)->tooltip(), "Hint");
  wchar_t title[64] = {};
  GetWindowTextW(kept->hwnd(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Window");
  // The handle is saved first because releasing the last reference destroys the window; the
  // manager's own list holds it only weakly. The language change that follows must pass over that
  // expired entry.
  HWND gone_hwnd = gone->hwnd();
  gone.reset();
  EXPECT_FALSE(IsWindow(gone_hwnd));
  m->set_language("ru");
  GetWindowTextW(kept->hwnd(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Окно");
  EXPECT_EQ(panel->child("title", false)->tooltip(), "Подсказка");
  EXPECT_EQ(m->find_window(kept->hwnd()), kept);
  m->set_language("en");
}

// One log takes both view and mouse events, so it proves their order across the two views: the old
// view is left and loses focus before the new one is hovered and gains it. The view on the other
// side of the change is appended after ">".
TEST_F(ManagerTest, FocusMovesWithEventsAndALostFocusHandlerCanRefuse) {
  auto w = std::dynamic_pointer_cast<ui::window>(m->create("form"));
  ASSERT_TRUE(w);
  auto first = w->child("first", false), second = w->child("second", false);
  std::vector<std::string> log;
  for (auto& view : {first, second}) {
    ui::view* v = view.get();  // a view's own handler must not own it
    view->set_view_handler([&log, v](ui::view::event_t& e) {
      log.push_back(v->name() + ":" + ui::view_event_names().name(e.type) + (e.other ? ">" + e.other->name() : ""));
      return true;
    });
    view->set_mouse_handler([&log, v](ui::mouse::event_t& e) {
      log.push_back(v->name() + ":" + ui::mouse_event_names().name(e.type));
      return true;
    });
  }
  m->set_focus(first);
  // Focusing the view that already has the focus raises nothing, so the log holds a single pair of
  // events.
  m->set_focus(first);
  EXPECT_EQ(log, (std::vector<std::string>{"first:hover", "first:got_focus"}));
  EXPECT_EQ(first->border_thickness(), 2);  // the hover look serves focus
  EXPECT_EQ(GetFocus(), w->hwnd());
  log.clear();
  m->set_focus(second);
  EXPECT_EQ(log, (std::vector<std::string>{"first:leave", "first:lost_focus>second", "second:hover",
                                           "second:got_focus>first"}));
  EXPECT_EQ(first->border_thickness(), 1);
  // A refusing handler leaves nobody focused.
  second->set_view_handler([](ui::view::event_t& e) { return e.type != ui::view::event_t::lost_focus; });
  m->set_focus(first);
  EXPECT_EQ(m->focused(), nullptr);
  // The second attempt succeeds because nobody holds the focus any more, so there is no lost_focus
  // handler left to refuse.
  m->set_focus(first);
  EXPECT_EQ(m->focused(), first);
  m->set_focus({});
  EXPECT_EQ(m->focused(), nullptr);
}

// The seam and the view are two ways to the same object: a state set through the seam changes the
// background colour read from the view.
TEST_F(ManagerTest, TheSessionSeesViewsThroughItsSeam) {
  auto w = m->create("form");
  ASSERT_TRUE(w);
  auto seam = ui::as_iview(w);
  ASSERT_TRUE(seam->find("/first"));
  EXPECT_EQ(seam->find("/nothing"), nullptr);
  auto first = seam->child("first");
  ASSERT_TRUE(first);
  first->set_state("pressed");
  EXPECT_EQ(first->state(), "pressed");
  EXPECT_EQ(w->child("first", false)->background_color(), (ui::color_t{0, 128, 0, 255}));
  int clicks = 0;
  first->set_click_handler([&] { ++clicks; });
  ui::mouse::event_t e;
  e.type = ui::mouse::event_t::click;
  e.buttons = ui::mouse::event_t::left;
  // The event is raised on the view directly, without window routing. The click handler answers to
  // the left button only, so the right click after it leaves the count at 1.
  w->child("first", false)->raise_mouse_event(e);
  e.buttons = ui::mouse::event_t::right;
  w->child("first", false)->raise_mouse_event(e);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(first->get_string(), "");
}

// A client shell over the framework, the rest of its duties left out.
class test_shell final : public ui::manager_shell {
 public:
  // These overrides only make the class concrete. The create, string and post_task calls used by
  // the test come from manager_shell.
  std::string lookup_server_by_name(const std::string&) override { return {}; }
  // A default-constructed future has no shared state, so a caller must not wait on it or call
  // get().
  std::future<int> add_server(const std::string&) override { return {}; }
  std::string last_error_text() override { return {}; }
  void push_modal(std::function<void()>) override {}
  void pop_modal() override {}
  void update_tray_icon() override {}
  void show_notification(const std::string&, const std::string&, ctrl::notification_kind) override {}
  bool hide_on_connect() override { return false; }
  void hide_main_window() override {}
  std::vector<std::shared_ptr<CSecurityPrincipal>> principals() override { return {}; }
};

TEST_F(ManagerTest, AShellOverTheFrameworkServesTheSession) {
  test_shell shell;
  ctrl::ishell& seen = shell;
  auto form = seen.create("form");
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->find("/second"));
  EXPECT_EQ(seen.create("no_such_document"), nullptr);
  EXPECT_EQ(seen.string("HELLO"), "Hello");
  bool ran = false;
  // The worker only posts. The task itself runs on the UI thread inside pump_until, so `ran` is
  // written and read on one thread and needs no atomic.
  std::thread worker([&] { seen.post_task([&] { ran = true; }); });
  worker.join();
  ui_test::pump_until([&] { return ran; });
  EXPECT_TRUE(ran);
}

}  // namespace

namespace {

TEST(ManagerFonts, FontResourcesAreInstalledForTheProcessAndMissingOnesSkipped) {
  ui_test::use_headless_layer();
  auto& m = ui_test::test_manager();
  // Counts the faces that the process itself has added to fontconfig, leaving out the system's.
  // The set can be null while there are none, which counts as 0.
  auto application_faces = [] {
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    return set ? set->nfont : 0;
  };
  // Taken after the manager is obtained, so that fonts installed during its setup do not enter the
  // difference.
  const int before = application_faces();
  m.load_fonts({"no_such_font", "TESTFONT"});
  EXPECT_EQ(application_faces(), before + 1);
}

}  // namespace
