// The text view: measuring, the edit child's place and formats, typing through
// the filter, the text events, icon codes and secrets.
#include <gtest/gtest.h>

#include <algorithm>

#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/text.h"
#include "libui/window.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/input.h"

namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    w = std::dynamic_pointer_cast<ui::window>(m->create("form"));
    ASSERT_TRUE(w);
    w->set_visible(true);
    SetForegroundWindow(w->hwnd());
    m->set_focus(w);
    ui_test::pump();
  }
  void TearDown() override { m->set_focus({}); }
  std::shared_ptr<ui::text> add(const char* layout) {
    auto v = std::dynamic_pointer_cast<ui::text>(
        m->create_from("field", ui::json::parse(layout).as_object(), w));
    events = 0;
    if (v)
      v->set_text_handler([this](ui::text::event_t&) {
        ++events;
        return true;
      });
    return v;
  }
  static ui::rect_t client_rect_of(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    POINT tl{r.left, r.top};
    ScreenToClient(parent, &tl);
    return {tl.x, tl.y, r.right - r.left, r.bottom - r.top};
  }
  static std::wstring edit_text(HWND edit) {
    wchar_t buffer[256] = {};
    GetWindowTextW(edit, buffer, 256);
    return buffer;
  }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::window> w;
  int events = 0;
};

TEST_F(TextTest, AContentSizedLineIsItsExtentPlusThree) {
  auto t = add(R"({"type": "text", "default": {"font": "DEFAULT", "string": "Hello, world",
                   "resize": ["content", "content"], "text_color": "TEXT_DEFAULT"}})");
  ASSERT_TRUE(t && t->hfont());
  w->request_layout({});
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, t->hfont());
  SIZE size{};
  GetTextExtentPoint32W(dc, L"Hello, world", 12, &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  ASSERT_GT(size.cx, 0);
  // Measured: extent + 1 on each axis; the view: measured + 2 (40x16 -> 43x19).
  EXPECT_EQ(t->measure_text({}), (ui::rect_t{0, 0, size.cx + 1, size.cy + 1}));
  EXPECT_EQ(t->rect().width, size.cx + 3);
  EXPECT_EQ(t->rect().height, size.cy + 3);
  // Content margins come off the measure.
  t->set_content_margins({2, 3, 4, 5});
  EXPECT_EQ(t->measure_text({}), (ui::rect_t{2, 3, size.cx - 3, size.cy - 4}));
}

TEST_F(TextTest, TheEditChildLiesOnTheCentredLineAndTakesTheFormats) {
  auto t = add(R"({"type": "text", "default": {"font": {"face": "DejaVu Sans", "size": 9, "bold": true},
                   "rect": [20, 60, 200, 30], "text_align": ["right", "center"], "editable": true,
                   "text_color": [10, 20, 30, 255], "string": "abc", "max_chars": 5}})");
  ASSERT_TRUE(t);
  const int line = t->measure_text(L"W").height;
  ASSERT_GT(line, 0);
  ASSERT_LE(line, 28);
  EXPECT_EQ(t->edit(), nullptr);  // only while focused
  m->set_focus(t);
  ASSERT_NE(t->edit(), nullptr);
  EXPECT_EQ(GetFocus(), t->edit());
  // A line of 16 in a field 30 high: y + (29 / 2 - 15 / 2) = y + 7.
  EXPECT_EQ(client_rect_of(t->edit(), w->hwnd()), (ui::rect_t{21, 60 + 29 / 2 - (line - 1) / 2, 198, line}));
  EXPECT_EQ(edit_text(t->edit()), L"abc");
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof(pf);
  SendMessageW(t->edit(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  EXPECT_EQ(pf.wAlignment, PFA_RIGHT);
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof(cf);
  SendMessageW(t->edit(), EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
  EXPECT_TRUE(cf.dwEffects & CFE_BOLD);
  EXPECT_EQ(cf.crTextColor, RGB(10, 20, 30));
  EXPECT_EQ(std::wstring(cf.szFaceName), L"DejaVu Sans");
  // The limit: two more characters fit, the third does not.
  platform::ui::InjectKeyPress(VK_END);
  for (UINT key : {UINT('D'), UINT('E'), UINT('F')}) platform::ui::InjectKeyPress(key);
  ui_test::pump();
  EXPECT_EQ(edit_text(t->edit()), L"abcde");
  EXPECT_EQ(t->string(), "abcde");
  // Not editable any more: the edit child goes at once and does not come back
  // by itself.
  t->set_editable(false);
  EXPECT_EQ(t->edit(), nullptr);
  t->set_editable(true);
  EXPECT_EQ(t->edit(), nullptr);
  m->set_focus(w);
  EXPECT_EQ(t->edit(), nullptr);
}

TEST_F(TextTest, CharCodesSetOneCharacterOrSayTheyAreInvalid) {
  auto t = add(R"({"type": "text", "default": {"string": "label"}})");
  ASSERT_TRUE(t);
  struct row {
    const char* digits;
    std::wstring text;
  };
  const row rows[] = {{"e919", L"\xE919"},       {"0xe906", L"\xE906"}, {"zz", L"invalid char code"},
                      {"1e903", L"\xE903"},      {"d800", L"invalid char code"},
                      {"99999999999999999999", L"invalid char code"}, {"", L""}};
  for (const auto& r : rows) {
    t->set_char_code(r.digits);
    EXPECT_EQ(std::wstring(t->wtext().begin(), t->wtext().end()), r.text) << r.digits;
  }
  EXPECT_EQ(events, 0);
}

TEST_F(TextTest, SetStringRaisesAnEventOnlyForAChangeAndMaxCharsIsCapped) {
  auto t = add(R"({"type": "text", "default": {"string": "one"}})");
  ASSERT_TRUE(t);
  t->set_string("one");
  EXPECT_EQ(events, 0);
  t->set_string("two");
  EXPECT_EQ(events, 1);
  t->set_wstring(L"два");
  EXPECT_EQ(events, 2);
  EXPECT_EQ(t->string(), "два");
  // A text that is no UTF-8 keeps the wide form and still tells of the change.
  t->set_string("\xE2\x82");
  EXPECT_EQ(events, 3);
  EXPECT_EQ(std::wstring(t->wtext().begin(), t->wtext().end()), L"два");
  t->set_max_chars(0xFFFFFFFFu);
  EXPECT_EQ(t->max_chars(), 0x7FFFFFFEu);
  t->set_max_chars(12);
  EXPECT_EQ(t->max_chars(), 12u);
  // A handler's false ends the delivery.
  t->set_text_handler([](ui::text::event_t&) { return false; });
  ui::text::event_t e;
  EXPECT_FALSE(t->raise_text_event(e));
}

TEST_F(TextTest, TheFilterRefusesWhatIsNotInItAndWhatIsNoText) {
  auto t = add(R"({"type": "text", "default": {"filter": "0123456789🔑"}})");
  ASSERT_TRUE(t);
  struct row {
    std::string typed;
    bool accepted;
  };
  const row rows[] = {
      {"5", true}, {"a", false}, {"", false}, {"🔑", true}, {"\xF0\x9F\x94", false}, {"\xF0", false}, {"я", false},
  };
  for (const auto& r : rows) EXPECT_EQ(t->filter_accepts(r.typed), r.accepted) << r.typed;
  t->set_filter("");
  EXPECT_TRUE(t->filter_accepts("я"));
}

TEST_F(TextTest, TypingGoesThroughTheFilterAndEachKeyTellsOfTheText) {
  auto t = add(R"({"type": "text", "default": {"font": "DEFAULT", "rect": [20, 60, 200, 24], "editable": true,
                   "filter": "0123456789"}})");
  ASSERT_TRUE(t);
  m->set_focus(t);
  ASSERT_TRUE(t->edit());
  // "a" into an empty field: the empty read-back finds no change.
  platform::ui::InjectKeyPress('A');
  ui_test::pump();
  EXPECT_EQ(events, 0);
  for (UINT key : {UINT('1'), UINT('2'), UINT('A')}) platform::ui::InjectKeyPress(key);
  ui_test::pump();
  EXPECT_EQ(edit_text(t->edit()), L"12");
  EXPECT_EQ(t->string(), "12");
  EXPECT_EQ(events, 3);  // "a" into "12" still tells
  // Backspace is an editing key, not typed text: the digits filter lets it
  // correct the field.
  platform::ui::InjectKeyPress(VK_BACK);
  platform::ui::InjectKeyPress(VK_BACK);
  ui_test::pump();
  EXPECT_EQ(t->string(), "");
  EXPECT_EQ(edit_text(t->edit()), L"");
  // The focus elsewhere: the edit child goes, the text stays and is drawn.
  m->set_focus(w);
  EXPECT_EQ(t->edit(), nullptr);
}

TEST_F(TextTest, APasswordIsMaskedInTheEditAndItsBufferIsEmptiedAtTheEnd) {
  auto t = add(R"({"type": "text", "default": {"font": "DEFAULT", "rect": [20, 60, 200, 24], "editable": true,
                   "password": true}})");
  ASSERT_TRUE(t);
  m->set_focus(t);
  ASSERT_TRUE(t->edit());
  EXPECT_EQ(SendMessageW(t->edit(), EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  platform::ui::InjectText(L"пароль1");
  ui_test::pump();
  EXPECT_EQ(t->string(), "пароль1");
  HWND edit = t->edit();
  m->set_focus(w);
  EXPECT_FALSE(IsWindow(edit));
  // Clearing silently wipes and empties, with no event.
  const int before = events;
  t->clear_text_silently();
  EXPECT_TRUE(t->secret().empty());
  EXPECT_TRUE(t->wtext().empty());
  EXPECT_EQ(events, before);
}

// What the window's back buffer holds inside a view's rectangle, pixel by pixel.
std::vector<COLORREF> pixels(const std::shared_ptr<ui::window>& w, const std::shared_ptr<ui::view>& v) {
  w->set_back_buffer_dirty(true);
  ui::paint_context ctx{w->back_buffer(), w.get(), nullptr};
  w->paint(ctx);
  const ui::rect_t r = v->window_rect();
  std::vector<COLORREF> out;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) out.push_back(GetPixel(w->back_buffer(), x, y));
  return out;
}

// Text is drawn smoothed: a colour shows as pixels leaning its way.
enum class tint { dark, red, blue };
bool has(const std::vector<COLORREF>& p, tint t) {
  return std::any_of(p.begin(), p.end(), [t](COLORREF c) {
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    switch (t) {
      case tint::dark: return r < 120 && std::abs(r - g) < 8 && std::abs(g - b) < 8;
      case tint::red: return r > g + 60 && std::abs(g - b) < 8;
      default: return b > r + 60 && std::abs(r - g) < 8;
    }
  });
}

TEST_F(TextTest, TheColoursDecideWhatIsDrawnAndAPasswordIsDrawnAsItsMask) {
  const char* base = R"({"type": "text", "default": {"font": "DEFAULT", "rect": [20, 60, 120, 24]}})";
  auto t = add(base);
  ASSERT_TRUE(t);
  const COLORREF white = RGB(255, 255, 255);
  // Both colours transparent: nothing.
  t->set_string("Hello");
  auto p = pixels(w, t);
  EXPECT_TRUE(std::all_of(p.begin(), p.end(), [&](COLORREF c) { return c == white; }));
  // Only a hint colour: the text is drawn in RGB(text_color), black.
  t->set_hint_color({200, 0, 0, 255});
  p = pixels(w, t);
  EXPECT_TRUE(has(p, tint::dark));
  EXPECT_FALSE(has(p, tint::red));
  // Empty with a hint: the hint in its colour; the first character: the text.
  t->set_text_color({0, 0, 200, 255});
  t->set_hint("Type here");
  t->set_string("");
  p = pixels(w, t);
  EXPECT_TRUE(has(p, tint::red));
  EXPECT_FALSE(has(p, tint::blue));
  t->set_string("a");
  p = pixels(w, t);
  EXPECT_TRUE(has(p, tint::blue));
  EXPECT_FALSE(has(p, tint::red));
  // A password of five characters looks like five mask characters.
  t->set_string("abcde");
  t->set_password(true);
  const auto masked = pixels(w, t);
  t->set_password(false);
  t->set_wstring(std::wstring(5, 0x25CF));
  EXPECT_EQ(pixels(w, t), masked);
  t->set_string("abcde");
  EXPECT_NE(pixels(w, t), masked);
}

}  // namespace
