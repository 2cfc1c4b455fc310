// The scroll view's position, indicator and wheel, and the group's placement.
#include <gtest/gtest.h>

#include "libui/manager.h"
#include "libui/scroll.h"
#include "libui/testing/fixture.h"

namespace {

// Each test gets its own fixture and so a new root of 800 x 600; the manager is only borrowed
// through a plain pointer from test_manager().
class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    root = std::make_shared<ui::view>();
    root->set_rect({0, 0, 800, 600});
  }
  template <typename T = ui::scroll_view>
  std::shared_ptr<T> make(const char* layout) {
    // A view of another type than T makes the cast give null, so ASSERT_TRUE on the result catches
    // a wrong "type" as well as a failed creation.
    return std::dynamic_pointer_cast<T>(m->create_from("v", ui::json::parse(layout).as_object(), root));
  }
  // A scrollable view 200 x 250 with one child `content_height` tall.
  std::shared_ptr<ui::scroll_view> tall(int content_height) {
    auto s = make(R"({"type": "scroll_view", "default": {"rect": [0, 0, 200, 250], "scrollable": true}})");
    auto c = std::make_shared<ui::view>(s);
    s->add_child(c);
    c->set_rect({0, 0, 190, content_height});
    return s;
  }
  // A negative distance moves towards the end of the content: -30 takes the position from 0 to
  // -30.
  static ui::mouse::event_t wheel(int d) {
    ui::mouse::event_t e;
    e.type = ui::mouse::event_t::wheel_turn;
    e.wheel = d;
    return e;
  }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::view> root;
};

TEST_F(ScrollTest, TheIndicatorFollowsTheRatioOfViewToContent) {
  auto s = tall(1000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scrollbar_color(), (ui::color_t{180, 180, 180, 255}));
  s->set_scroll_position({0, -100});
  // Called after the position is set, because the rectangle is in content coordinates and moves
  // with it: the same indicator at position 0 would not start at 125.
  s->update_scrollbar(s->content_extent());
  // Ratio 0.25: 62 high (62.5 cut), 3 wide, 5 from the right, top 25 below the
  // view's top (100 + -100 * 0.25 -> -75 in content coordinates).
  EXPECT_EQ(s->scrollbar_rect(), (ui::rect_t{195, 125, 3, 62}));
  // Adding the position turns the content coordinate back into a distance from the view's top: 125
  // - 100 = 25, a quarter of the 100 scrolled.
  EXPECT_EQ(s->scrollbar_rect().y + s->scroll_position().y, 25);
  EXPECT_EQ(s->content_margins().width, 6);
  // Content no taller than the view: no indicator, no margin.
  auto short_one = tall(250);
  // The boundary case: content 250 high in a view 250 high counts as fitting.
  short_one->update_scrollbar(short_one->content_extent());
  EXPECT_EQ(short_one->scrollbar_rect(), ui::rect_t{});
  EXPECT_EQ(short_one->content_margins().width, 0);
  // A colour with alpha 0 drops the brush.
  s->set_scrollbar_color({1, 2, 3, 0});
  EXPECT_EQ(s->scrollbar_brush(), nullptr);
}

TEST_F(ScrollTest, TheWheelScrollsWithinTheContent) {
  auto s = tall(650);  // 400 taller than the view
  struct row {
    int from, distance, to;
  };
  // With 400 to scroll, positions run from 0 down to -400. The rows are a free step, a step cut at
  // the end (-420 becomes -400), one cut at the start (20 becomes 0), and a push against each
  // limit when already there.
  const row rows[] = {{0, -30, -30}, {-390, -30, -400}, {-10, 30, 0}, {-400, -30, -400}, {0, 30, 0}};
  for (const auto& r : rows) {
    s->set_scroll_position({0, r.from});
    auto e = wheel(r.distance);
    // The event counts as handled even when the position is at a limit and cannot move.
    EXPECT_TRUE(s->raise_mouse_event(e));
    EXPECT_EQ(s->scroll_position().y, r.to) << r.from << " " << r.distance;
  }
  // Content that fits: true, the "<state>:" entry applied, no scrolling.
  auto fits = make(R"({"type": "scroll_view", "default": {"rect": [0, 0, 200, 250], "scrollable": true},
                       "default:": {"border_thickness": 4}})");
  auto c = std::make_shared<ui::view>(fits);
  fits->add_child(c);
  c->set_rect({0, 0, 100, 100});
  auto e = wheel(-30);
  EXPECT_TRUE(fits->raise_mouse_event(e));
  EXPECT_EQ(fits->scroll_position().y, 0);
  EXPECT_EQ(fits->border_thickness(), 4);
  // Not scrollable: false, nothing applied, the position is not taken, and hit
  // tests ignore it.
  fits->set_border_thickness(1);
  fits->set_scrollable(false);
  EXPECT_FALSE(fits->raise_mouse_event(e));
  // The thickness was put back to 1 before the event, so a 4 here would mean that the wheel had
  // applied the "default:" entry again.
  EXPECT_EQ(fits->border_thickness(), 1);
  fits->set_scroll_position({0, -50});
  EXPECT_EQ(fits->scroll_position().y, 0);
}

TEST_F(ScrollTest, HorizontalModeScrollsAcross) {
  auto s = make(R"({"type": "scroll_view", "default": {"rect": [0, 0, 200, 100], "scrollable": true,
                    "horizontal_scroll": true}})");
  auto c = std::make_shared<ui::view>(s);
  s->add_child(c);
  // 300 wider than the view but only half as high, so there is room to scroll across and none to
  // scroll down.
  c->set_rect({0, 0, 500, 50});
  auto e = wheel(-30);
  s->raise_mouse_event(e);
  // Comparing the whole point also proves that y stayed 0.
  EXPECT_EQ(s->scroll_position(), (ui::point_t{-30, 0}));
}

TEST_F(ScrollTest, GrowingMovesTheContentBackButNeverPastItsStart) {
  // Content ends 100 above the bottom of a view scrolled to -300.
  for (const auto& [grow, expected] : {std::pair{50, -250}, std::pair{400, 0}, std::pair{-50, -300}}) {
    // A new view for each case, so that no position or size carries over from the case before.
    auto s = make(R"({"type": "scroll_view", "default": {"rect": [0, 0, 200, 250], "scrollable": true}})");
    auto c = std::make_shared<ui::view>(s);
    s->add_child(c);
    c->set_rect({0, 0, 190, 450});
    // set_scroll_position takes -300 although the content's end meets the view's bottom at -200
    // (450 - 250); the stop at the content's end seen in the wheel test does not apply here.
    s->set_scroll_position({0, -300});
    // Growth is added to the position: 50 gives -250, while 400 would give 100 and is held at 0.
    // Shrinking by 50 leaves -300 alone.
    s->set_rect({0, 0, 200, 250 + grow});
    EXPECT_EQ(s->scroll_position().y, expected) << grow;
  }
}

TEST_F(ScrollTest, BringingAChildIntoViewScrollsOnlyForItsOwnChildren) {
  auto s = tall(10);
  std::vector<std::shared_ptr<ui::view>> rows;
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_shared<ui::view>(s);
    s->add_child(c);
    // Row i covers i * 50 to i * 50 + 50, so the twenty rows make 1000 of content in a view 250
    // high.
    c->set_rect({0, i * 50, 190, 50});
    rows.push_back(c);
  }
  // Scrolls just far enough to show the row's bottom edge: 250 - 550 = -300, which shows 300 to
  // 550.
  s->scroll_into_view(rows[10]);  // bottom 550 > 250
  EXPECT_EQ(s->scroll_position().y, -300);
  // Going back, the row's top edge decides: 100 lands at the view's top with position -100.
  s->scroll_into_view(rows[2]);  // top 100 above the shown part
  EXPECT_EQ(s->scroll_position().y, -100);
  // It has no parent and lies at 900, well outside the shown 100 to 350, so scrolling by its
  // rectangle alone would move the position.
  auto stranger = std::make_shared<ui::view>();
  stranger->set_rect({0, 900, 10, 10});
  s->scroll_into_view(stranger);
  // The hit test below depends on this position: y 10 in the view is y 110 in the content, inside
  // rows[2] (100 to 150).
  EXPECT_EQ(s->scroll_position().y, -100);
  // Hit tests take the position into account.
  EXPECT_EQ(s->hit_test({10, 10}, false), rows[2]);
}

TEST_F(ScrollTest, ALaterStatesScrollbarColourTakesEffectButNotTheInitialOne) {
  auto s = make(R"({"type": "scroll_view", "default": {"scrollbar_color": [1, 2, 3, 255]},
                    "busy": {"scrollbar_color": [4, 5, 6, 255]}})");
  // The same grey as in the first test, whose layout names no colour: the value in "default" had
  // no effect.
  EXPECT_EQ(s->scrollbar_color(), (ui::color_t{180, 180, 180, 255}));
  s->set_state("busy");
  EXPECT_EQ(s->scrollbar_color(), (ui::color_t{4, 5, 6, 255}));
}

TEST_F(ScrollTest, AColumnAndARowPlaceTheirVisibleChildrenOneAfterAnother) {
  auto column = make<ui::group>(R"({"type": "group", "default": {"arrange": "vertical", "rect": [0, 0, 100, 10],
      "resize": ["fixed", "content"], "children": {
        "a": {"type": "view", "default": {"rect": [0, 0, 50, 20], "margins": [0, 5, 0, 5]}},
        "hidden": {"type": "view", "default": {"rect": [0, 0, 50, 99], "visible": false}},
        "b": {"type": "view", "default": {"rect": [0, 0, 50, 30], "margins": [0, 5, 0, 5],
                                          "align": ["center", "bottom"]}},
        "c": {"type": "view", "default": {"rect": [0, 0, 50, 40], "margins": [0, 5, 0, 5]}}}}})");
  ASSERT_TRUE(column);
  // Margins are left, top, right, bottom. Item a takes 5 to 25, b starts at 25 + 5 + 5 = 35 and
  // ends at 65, c starts at 75 and ends at 115; its bottom margin makes the height 120. The hidden
  // view adds neither its 99 nor a gap.
  column->fit_to_parent(true);
  EXPECT_EQ(column->child("a", false)->rect().y, 5);
  EXPECT_EQ(column->child("b", false)->rect().y, 35);
  EXPECT_EQ(column->child("c", false)->rect().y, 75);
  EXPECT_EQ(column->rect().height, 120);
  // The column takes the vertical alignment; the horizontal one still centres.
  EXPECT_EQ(column->child("b", false)->align(), (ui::align_t{ui::align_t::center, ui::align_t::top}));
  // Centred in the fixed width: (100 - 50) / 2 = 25.
  EXPECT_EQ(column->child("b", false)->rect().x, 25);
  column->set_reverse_order(true);
  column->fit_to_parent(true);
  // In reverse order c comes first, so only its own top margin lies above it.
  EXPECT_EQ(column->child("c", false)->rect().y, 5);

  auto row = make<ui::group>(R"({"type": "group", "default": {"arrange": "horizontal", "rect": [0, 0, 10, 40],
      "resize": ["content", "fixed"], "wrap": true, "children": {
        "a": {"type": "view", "default": {"rect": [0, 0, 100, 20], "margins": [10, 0, 5, 0],
                                          "align": ["center", "top"]}},
        "b": {"type": "view", "default": {"rect": [0, 0, 50, 20], "margins": [10, 0, 5, 0]}}}}})");
  // Item a takes 10 to 110, then margins of 5 and 10 put b at 125; it ends at 175 and its right
  // margin makes 180. Wrapping is on, yet b still follows a although the layout's width is only
  // 10.
  row->fit_to_parent(true);
  EXPECT_EQ(row->child("a", false)->rect().x, 10);
  EXPECT_EQ(row->child("b", false)->rect().x, 125);
  EXPECT_EQ(row->rect().width, 180);
  // A row takes over the horizontal alignment, as the column did the vertical one: "center" became
  // left.
  EXPECT_EQ(row->child("a", false)->align().horizontal, ui::align_t::left);
  EXPECT_TRUE(row->wrap());
  // An unknown name is ignored and leaves the arrangement that was set before.
  row->apply(ui::json::parse(R"({"arrange": "diagonal"})").as_object(), false);
  EXPECT_EQ(row->arrange(), ui::group::arrange_horizontal);
}

TEST_F(ScrollTest, NoArrangementKeepsTheChildrenWhereTheyAreAndStillSizesToThem) {
  auto g = make<ui::group>(R"({"type": "group", "default": {"rect": [0, 0, 10, 10], "resize": ["content", "content"],
      "children": {"a": {"type": "view", "default": {"rect": [30, 40, 50, 60]}}}}})");
  // The size is measured from the group's own origin to the child's far edges, not from the
  // child's corner: 30 + 50 = 80 and 40 + 60 = 100.
  g->fit_to_parent(true);
  EXPECT_EQ(g->child("a", false)->rect(), (ui::rect_t{30, 40, 50, 60}));
  EXPECT_EQ(g->rect(), (ui::rect_t{0, 0, 80, 100}));
  auto empty = make<ui::group>(R"({"type": "group", "default": {"rect": [0, 0, 10, 10],
                                   "resize": ["content", "content"]}})");
  // With no child to measure, the size from the layout stays instead of shrinking to zero.
  empty->fit_to_parent(true);
  EXPECT_EQ(empty->rect(), (ui::rect_t{0, 0, 10, 10}));
}

// A "content" axis with nothing placed on it takes the size the group's layout
// gave it, not the one its children left: rows shown, then all hidden, close
// the group up to its "rect" (none given: nothing), and showing one again sizes
// the group to it.
TEST_F(ScrollTest, AGroupWhoseChildrenAreAllHiddenTakesItsLayoutsSize) {
  // The rectangles expected with the layout's children visible and with all of them hidden.
  struct SCase {
    const char* layout;
    ui::rect_t shown, hidden;
  };
  // The content axis adds sizes and margins: 28 + 6 + 30 = 64, 28 + 30 = 58, and 4 + 50 + 60 =
  // 114. The fixed axis keeps the layout's value, which is 0 in the first case as it has no
  // "rect".
  const SCase cases[] = {
      {R"({"type": "group", "default": {"arrange": "vertical", "resize": ["fixed", "content"], "children": {
          "a": {"type": "view", "default": {"rect": [0, 0, 50, 28]}},
          "b": {"type": "view", "default": {"rect": [0, 0, 50, 30], "margins": [0, 6, 0, 0]}}}}})",
       {0, 0, 0, 64}, {0, 0, 0, 0}},
      {R"({"type": "group", "default": {"arrange": "vertical", "rect": [0, 0, 100, 10],
          "resize": ["fixed", "content"], "children": {
          "a": {"type": "view", "default": {"rect": [0, 0, 50, 28]}},
          "b": {"type": "view", "default": {"rect": [0, 0, 50, 30]}}}}})",
       {0, 0, 100, 58}, {0, 0, 100, 10}},
      {R"({"type": "group", "default": {"arrange": "horizontal", "rect": [0, 0, 7, 40],
          "resize": ["content", "fixed"], "children": {
          "a": {"type": "view", "default": {"rect": [0, 0, 50, 20], "margins": [4, 0, 0, 0]}},
          "b": {"type": "view", "default": {"rect": [0, 0, 60, 20]}}}}})",
       {0, 0, 114, 40}, {0, 0, 7, 40}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.layout);
    auto g = make<ui::group>(c.layout);
    ASSERT_TRUE(g);
    g->fit_to_parent(true);
    EXPECT_EQ(g->rect(), c.shown);
    // Hiding does not resize the group by itself in this test's steps; each change is followed by
    // fit_to_parent before the rectangle is read.
    for (const auto& child : g->children()) child->set_visible(false);
    g->fit_to_parent(true);
    EXPECT_EQ(g->rect(), c.hidden);
    g->children().front()->set_visible(true);
    g->fit_to_parent(true);
    // One visible child is enough to size the group again: 28 against 0, 28 against 10, and 54
    // against 7.
    EXPECT_NE(g->rect(), c.hidden);
    g->children().front()->set_visible(false);
    g->fit_to_parent(true);
    // The second round proves that sizing to a child in between did not replace the remembered
    // layout size.
    EXPECT_EQ(g->rect(), c.hidden);
  }
}

}  // namespace
