// The view tree, its geometry and its layout objects and states.
#include <gtest/gtest.h>

#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/view.h"

namespace {

using ui::json::parse;

// A root that counts the layout requests that reach it.
class counting_root : public ui::view {
 public:
  using ui::view::view;
  // Only counts: no fitting or aligning follows, so under this root a rect changes only when a
  // test or a layout entry sets it.
  void request_layout(std::shared_ptr<ui::view>) override { ++requests; }
  int requests = 0;
};

// Every test builds its own tree of plain views and checks it through the public calls. What the
// tests share is the headless layer and the test manager that SetUp puts in place before any view
// exists.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    ui_test::test_manager();
  }
  // A null parent gives a free-standing view. Under a counting_root one call costs exactly one
  // layout request, which is why the tests below take their starting count after it.
  static std::shared_ptr<ui::view> make(const std::string& name, const std::shared_ptr<ui::view>& parent) {
    auto v = std::make_shared<ui::view>(parent);
    v->set_name(name);
    if (parent) parent->add_child(v);
    return v;
  }
  static ui::json::object object(const char* text) { return parse(text).as_object(); }
};

// Lookup by path and lookup by name follow different rules: a path names every level from the root
// down, while child() can search at any depth.
TEST_F(ViewTest, FindPathAndChildWalkTheTreeByName) {
  auto root = std::make_shared<ui::view>();
  auto toolbar = make("toolbar", root);
  auto cancel = make("cancel", toolbar);
  auto tool = make("tool", root);          // a prefix of "toolbar" leads nowhere
  auto second = make("cancel", root);      // a direct child of the same name
  // The view between toolbar and deep has an empty name, so no path can spell that step:
  // "/toolbar/deep" finds nothing although child("deep", true) does.
  auto deep = make("deep", make("", toolbar));
  struct row {
    const char* path;
    std::shared_ptr<ui::view> expected;
  };
  // A path must start with a slash, match whole names and not end in a slash. "/tool" therefore
  // gives tool and not toolbar, and "/cancel" gives the direct child even though toolbar's cancel
  // comes first in depth-first order.
  const row rows[] = {
      {"/toolbar/cancel", cancel}, {"toolbar/cancel", nullptr}, {"/", nullptr}, {"", nullptr},
      {"/toolbar", toolbar},       {"/tool", tool},             {"/toolbar/", nullptr},
      {"/cancel", second},         {"/toolbarx", nullptr},      {"/toolbar/deep", nullptr},
  };
  for (const auto& r : rows) EXPECT_EQ(root->find(r.path), r.expected) << r.path;
  EXPECT_EQ(cancel->path(), "/toolbar/cancel");
  EXPECT_EQ(root->find(cancel->path()), cancel);
  // The root's path is empty and find("") gives null, so the round trip checked above holds for
  // views below the root but not for the root itself.
  EXPECT_EQ(root->path(), "");
  // Depth first: the grandchild under the first child comes before the second
  // child of the same name; without deep only direct children count.
  EXPECT_EQ(root->child("cancel", true), cancel);
  EXPECT_EQ(root->child("cancel", false), second);
  EXPECT_EQ(root->child("deep", false), nullptr);
  EXPECT_EQ(root->child("deep", true), deep);
  // The second argument has the same meaning as in child(): deep sits two levels below the root's
  // direct children, so only the deep search reports it.
  EXPECT_TRUE(root->contains(deep, true));
  EXPECT_FALSE(root->contains(deep, false));
}

// A view has one parent at a time. The request counts show which trees had to be laid out again
// after each step.
TEST_F(ViewTest, AddingAChildTwiceChangesNothingAndAddingElsewhereMovesIt) {
  auto a = std::make_shared<counting_root>();
  auto b = std::make_shared<counting_root>();
  auto c = make("c", a);
  EXPECT_EQ(a->requests, 1);
  a->add_child(c);
  EXPECT_EQ(a->children().size(), 1u);
  // Still 1: a repeated add returns without a request, so calling it needlessly costs no layout
  // pass.
  EXPECT_EQ(a->requests, 1);
  b->add_child(c);
  EXPECT_TRUE(a->children().empty());
  // A view is listed twice by its parent, in children() and in z_order(), and both entries must go
  // when it moves.
  EXPECT_TRUE(a->z_order().empty());
  // The move costs each side one request: a goes from 1 to 2 for the loss and b from 0 to 1 for
  // the gain.
  EXPECT_EQ(a->requests, 2);
  EXPECT_EQ(b->requests, 1);
  EXPECT_EQ(c->parent(), b);
  a->remove_child(c);  // not a's: nothing
  EXPECT_EQ(c->parent(), b);
  c->remove_from_parent();
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_TRUE(b->children().empty());
}

// The two views cover the same square, so the hit at {5, 5} depends on stacking alone. A view
// added later starts on top.
TEST_F(ViewTest, BringToFrontChangesStackingOnly) {
  auto root = std::make_shared<ui::view>();
  auto first = make("first", root);
  auto second = make("second", root);
  first->set_rect({0, 0, 10, 10});
  second->set_rect({0, 0, 10, 10});
  EXPECT_EQ(root->hit_test({5, 5}, true), second);
  first->bring_to_front();
  EXPECT_EQ(root->hit_test({5, 5}, true), first);
  // children() keeps the order of insertion while the back of z_order() is the topmost view. Code
  // that walks children(), such as the collection of Tab stops, is not affected by bringing a view
  // to the front.
  EXPECT_EQ(root->children().front(), first);
  EXPECT_EQ(root->z_order().back(), first);
}

// The width tells whether the hover entry was applied: 1 comes from "default" and 5 from
// "default:hover".
TEST_F(ViewTest, AHandlerReturningFalseStopsTheReactionAndAThrowingOneIsLogged) {
  // Keeps each log message as formatted text so that the test can search it for the exception's
  // words.
  struct recorder : ob_log::ILogWriter {
    void Write(int, const char* format, va_list args) override {
      char buffer[512];
      // The buffer size bounds the write: a message longer than 511 characters is cut there and
      // still ends in a null.
      vsnprintf(buffer, sizeof buffer, format, args);
      lines.emplace_back(buffer);
    }
    void Reload() override {}
    std::vector<std::string> lines;
  };
  auto log = std::make_shared<recorder>();
  ob_log::SetLogWriter(log);
  auto v = std::make_shared<ui::view>();
  v->load(object(R"({"default": {"rect": [0, 0, 1, 1]}, "default:hover": {"rect": [0, 0, 5, 5]}})"));
  ui::mouse::event_t hover;
  hover.type = ui::mouse::event_t::hover;
  v->set_mouse_handler([](ui::mouse::event_t&) { return false; });
  EXPECT_FALSE(v->raise_mouse_event(hover));
  // The false from the handler ends the matter before the state entry is looked at, so the width
  // stays 1.
  EXPECT_EQ(v->rect().width, 1);
  v->set_mouse_handler([](ui::mouse::event_t&) -> bool { throw std::runtime_error("handler failed"); });
  // An exception counts as if the handler had returned true: the event goes on, the hover entry is
  // applied and the width becomes 5.
  EXPECT_TRUE(v->raise_mouse_event(hover));
  EXPECT_EQ(v->rect().width, 5);
  EXPECT_EQ(hover.view, v);
  ASSERT_FALSE(log->lines.empty());
  EXPECT_NE(log->lines.back().find("handler failed"), std::string::npos) << log->lines.back();
  ob_log::SetLogWriter(nullptr);
}

// Each expected count is relative to base, taken after v was attached, so only the setters' own
// requests are measured.
TEST_F(ViewTest, SettersCompareFirstAndBrushesExistOnlyForVisibleColours) {
  auto root = std::make_shared<counting_root>();
  auto v = make("v", root);
  const int base = root->requests;
  EXPECT_EQ(v->background_brush(), nullptr);
  v->set_background_color({1, 2, 3, 0});
  // An alpha of 0 makes no brush, yet the colour did change, so the request is still made.
  EXPECT_EQ(v->background_brush(), nullptr);
  EXPECT_EQ(root->requests, base + 1);
  v->set_background_color({1, 2, 3, 255});
  HBRUSH brush = v->background_brush();
  EXPECT_NE(brush, nullptr);
  v->set_background_color({1, 2, 3, 255});
  // The same handle is expected, not merely an equal colour: setting an equal colour must not
  // recreate the brush or ask for layout.
  EXPECT_EQ(v->background_brush(), brush);
  EXPECT_EQ(root->requests, base + 2);
  v->set_enabled(false);
  v->set_tab_stop(true);
  // Neither enabling nor the Tab stop changes geometry or asks for layout, in contrast to
  // visibility below.
  EXPECT_EQ(root->requests, base + 2);
  v->set_visible(false);
  EXPECT_EQ(root->requests, base + 3);
  v->set_visible(false);
  EXPECT_EQ(root->requests, base + 3);
}

// Each row gives a parent and a child's layout and expects the rect after one pass. The two axes
// are computed independently.
TEST_F(ViewTest, LayoutFollowsTheRulesOfEachAxis) {
  struct row {
    const char* name;
    ui::rect_t parent;
    ui::resize_t parent_resize;
    ui::rect_t parent_content_margins;
    const char* layout;
    ui::rect_t expected;
  };
  using R = ui::resize_t;
  // On an axis sized by the parent, the third or fourth rect number is the far margin: 300 - 15 -
  // 15 - 5 = 265 wide, 200 - 50 - 40 = 110 high. If the parent is sized by its content or has no
  // extent on that axis, the number stays a plain size, 15. Centring halves each part with integer
  // division: 300/2 - 101/2 = 150 - 50 = 100, and an offset of -7 turns 100 into 93. From the
  // right it is 1000 - 10 - 260 = 730. A name of the other axis moves nothing.
  const row rows[] = {
      {"parent-sized", {0, 0, 300, 200}, {}, {0, 0, 5, 0},
       R"({"rect": [15, 50, 15, 40], "resize": ["parent", "fixed"]})", {15, 50, 265, 40}},
      {"parent sized by content", {0, 0, 300, 200}, {R::content, R::fixed}, {},
       R"({"rect": [15, 50, 15, 40], "resize": ["parent", "fixed"]})", {15, 50, 15, 40}},
      {"parent of no width", {0, 0, 0, 200}, {}, {},
       R"({"rect": [15, 50, 15, 40], "resize": ["parent", "parent"]})", {15, 50, 15, 110}},
      {"centred", {0, 0, 300, 200}, {}, {},
       R"({"rect": [0, 0, 101, 20], "align": ["center", "center"]})", {100, 90, 101, 20}},
      {"right and bottom", {0, 0, 1000, 700}, {}, {},
       R"({"rect": [10, 10, 260, 80], "align": ["right", "bottom"]})", {730, 610, 260, 80}},
      {"offset from the centre", {0, 0, 300, 200}, {}, {},
       R"({"rect": [-7, 3, 100, 20], "align": ["center", "top"]})", {93, 3, 100, 20}},
      {"vertical names on the horizontal axis", {0, 0, 300, 200}, {}, {},
       R"({"rect": [5, 6, 10, 10], "align": ["bottom", "right"]})", {5, 6, 10, 10}},
  };
  for (const auto& r : rows) {
    auto parent = std::make_shared<ui::view>();
    parent->set_rect(r.parent);
    parent->set_resize(r.parent_resize);
    parent->set_content_margins(r.parent_content_margins);
    auto c = make("c", parent);
    // The true marks this as the initial apply, which also stores layout_rect. The pass below
    // computes from that stored rect and not from the current one.
    c->apply(object(r.layout), true);
    parent->fit_to_parent(true);
    EXPECT_EQ(c->rect(), r.expected) << r.name;
  }
}

// The extent is the box around the children, in the root's coordinates, and is independent of the
// root's own size.
TEST_F(ViewTest, ExtentHitTestsAndInvisibleChildren) {
  auto root = std::make_shared<ui::view>();
  root->set_rect({0, 0, 100, 100});
  auto a = make("a", root);
  auto b = make("b", root);
  a->set_rect({100, 0, 50, 10});
  b->set_rect({0, 0, 10, 10});
  EXPECT_EQ(root->content_extent(), (ui::rect_t{0, 0, 150, 10}));
  // A left-aligned child's margins move its left edge.
  b->set_margins({2, 0, 3, 0});
  // Both horizontal margins push the left edge: 0 + 2 + 3 = 5. The right edge stays at a's 150, so
  // the width is 145. With b at 90 the same sum gives 95 and a width of 55.
  EXPECT_EQ(root->content_extent(), (ui::rect_t{5, 0, 145, 10}));
  b->set_rect({90, 0, 10, 10});
  EXPECT_EQ(root->content_extent(), (ui::rect_t{95, 0, 55, 10}));
  // Edges belong to the child; a child outside a clipping parent is not hit.
  EXPECT_EQ(root->hit_test({150, 10}, true), a);
  // The point {150, 10} is a's far corner and lies outside the root, which ends at 100. Clipping
  // is thus the only thing that changes the result.
  root->set_clip_children(true);
  EXPECT_EQ(root->hit_test({150, 10}, true), nullptr);
  root->set_clip_children(false);
  a->set_visible(false);
  EXPECT_EQ(root->hit_test({150, 10}, true), nullptr);
  EXPECT_EQ(root->content_extent(), (ui::rect_t{95, 0, 55, 10}));  // still counted
  // All hits, topmost first, each after the views inside it.
  a->set_visible(true);
  a->set_rect({0, 0, 50, 50});
  auto inner = make("inner", a);
  inner->set_rect({5, 5, 10, 10});
  std::list<std::shared_ptr<ui::view>> hits;
  // At {8, 8} both a (0 to 50) and inner (5 to 15) are hit, while b starts at 90. The root is not
  // part of its own list.
  root->hit_test_all({8, 8}, hits, true);
  EXPECT_EQ(hits, (std::list<std::shared_ptr<ui::view>>{inner, a}));
  // a sits at the origin, so inner's position in the window equals its position in a.
  EXPECT_EQ(inner->window_rect(), (ui::rect_t{5, 5, 10, 10}));
}

// Paints into a memory bitmap and compares the pixels as text, which shows the shape at once when
// the test fails.
TEST_F(ViewTest, ABorderOfThreeDrawsThreeNestedFrames) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made from the screen DC because a new memory DC holds a monochrome bitmap, and
  // one compatible with it would have no red.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 12, 12);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 12, 12};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  auto v = std::make_shared<ui::view>();
  v->set_rect({0, 0, 10, 10});
  v->set_border_color({255, 0, 0, 255});
  v->set_border_thickness(3);
  ui::paint_context ctx{dc, nullptr, nullptr};
  v->paint(ctx);
  std::string rows;
  for (int y = 0; y < 11; ++y) {
    // Reads 11 by 11 pixels for a view of 10 by 10, so a frame drawn one pixel too far would show
    // in the last column or row.
    for (int x = 0; x < 11; ++x) rows += GetPixel(dc, x, y) == RGB(255, 0, 0) ? '#' : '.';
    rows += '\n';
  }
  // The frames grow inwards, at 0 to 9, 1 to 8 and 2 to 7, which leaves a hole of 4 by 4 pixels.
  EXPECT_EQ(rows,
            "##########.\n"
            "##########.\n"
            "##########.\n"
            "###....###.\n"
            "###....###.\n"
            "###....###.\n"
            "###....###.\n"
            "##########.\n"
            "##########.\n"
            "##########.\n"
            "...........\n");
  // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected into
  // a DC.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// An empty "state" falls back to "default". Without a "default" entry the state stays empty and
// the rect zero, but created is raised all the same.
TEST_F(ViewTest, LoadSelectsTheInitialStateAndRaisesCreatedOnce) {
  struct row {
    const char* layout;
    const char* state;
    ui::rect_t rect;
  };
  const row rows[] = {
      {R"({"default": {"rect": [1, 2, 3, 4]}})", "default", {1, 2, 3, 4}},
      {R"({"state": "error", "default": {"rect": [1, 1, 1, 1]}, "error": {"rect": [2, 2, 2, 2]}})", "error",
       {2, 2, 2, 2}},
      {R"({"state": "", "default": {"rect": [1, 1, 1, 1]}})", "default", {1, 1, 1, 1}},
      {R"({"error": {"rect": [2, 2, 2, 2]}})", "", {}},
  };
  for (const auto& r : rows) {
    auto v = std::make_shared<ui::view>();
    std::vector<int> events;
    // The handler must be in place before load, because created is raised from within it.
    v->set_view_handler([&](ui::view::event_t& e) {
      events.push_back(e.type);
      return true;
    });
    v->load(object(r.layout));
    EXPECT_EQ(v->state(), r.state) << r.layout;
    EXPECT_EQ(v->rect(), r.rect) << r.layout;
    EXPECT_EQ(v->layout_rect(), r.rect) << r.layout;
    // Comparing the whole list also proves that choosing the initial state raises no
    // state_changed.
    EXPECT_EQ(events, std::vector<int>{ui::view::event_t::created}) << r.layout;
  }
}

TEST_F(ViewTest, StatesSwitchApplyAndIgnoreWrongTypes) {
  auto v = std::make_shared<ui::view>();
  v->load(object(R"({"default": {"rect": [1, 1, 10, 10]}, "error": {"rect": [2, 2, 20, 20], "visible": 1},
                     "bad": {"rect": 5, "border_thickness": "3", "background_color": [1, 2, 3]}})"));
  int changes = 0;
  std::string previous;
  v->set_view_handler([&](ui::view::event_t& e) {
    if (e.type == ui::view::event_t::state_changed) ++changes, previous = e.previous_state;
    return true;
  });
  // The current state, an empty name and a name the layout lacks are all ignored without an event.
  for (const char* none : {"default", "", "missing"}) v->set_state(none);
  EXPECT_EQ(changes, 0);
  v->set_state("error");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(previous, "default");
  EXPECT_EQ(v->rect(), (ui::rect_t{2, 2, 20, 20}));
  EXPECT_EQ(v->layout_rect(), (ui::rect_t{1, 1, 10, 10}));  // only an initial apply sets it
  EXPECT_TRUE(v->visible());                                // a number is no boolean
  v->apply_state("bad");
  // apply_state uses the entry's values but leaves the state's name alone, unlike set_state.
  EXPECT_EQ(v->state(), "error");
  // Wrong types do not all behave alike: a bad rect becomes empty instead of keeping {2, 2, 20,
  // 20}, and a colour of three numbers becomes the empty colour. The string "3" is not converted
  // into a thickness.
  EXPECT_EQ(v->rect(), ui::rect_t{});
  EXPECT_EQ(v->border_thickness(), 1);
  EXPECT_EQ(v->background_color(), ui::color_t{});
}

// An entry's key is the state, the event and then any buttons, joined by colons.
TEST_F(ViewTest, EventsApplyTheirStateEntries) {
  auto v = std::make_shared<ui::view>();
  v->load(object(R"({
    "default": {"border_thickness": 1},
    "default:hover": {"border_thickness": 2},
    "default:button_down:left": {"border_thickness": 3},
    "default:button_down": {"border_thickness": 9},
    "default:click:left:right": {"border_thickness": 4},
    "default:lost_focus": {"border_thickness": 5, "tooltip": "lost"},
    "default:key_down": {"border_thickness": 6}
  })"));
  struct row {
    std::int32_t type;
    std::uint8_t buttons;
    int thickness;
  };
  using M = ui::mouse::event_t;
  // The rows depend on their order, as each starts from the thickness the last one left. Hover
  // finds its entry whatever buttons are held. A middle button_down has no entry of its own and
  // does not fall back to the plain one, so the value stays 4 and not 9.
  const row rows[] = {
      {M::hover, M::left, 2}, {M::button_down, M::left, 3}, {M::button_down, 0, 9},
      {M::click, M::left | M::right, 4}, {M::move, 0, 4}, {M::button_down, M::middle, 4},
  };
  for (const auto& r : rows) {
    M e;
    e.type = r.type;
    e.buttons = r.buttons;
    EXPECT_TRUE(v->raise_mouse_event(e));
    EXPECT_EQ(v->border_thickness(), r.thickness) << r.type;
    EXPECT_EQ(v->state(), "default");
  }
  M wheel;
  wheel.type = M::wheel_turn;
  // An unhandled wheel turn reports false, whereas the events in the table report true without a
  // handler.
  EXPECT_FALSE(v->raise_mouse_event(wheel));
  ui::keyboard::event_t key;
  v->raise_keyboard_event(key);
  EXPECT_EQ(v->border_thickness(), 6);
  // lost_focus: its entry, then the plain state again.
  ui::view::event_t lost;
  lost.type = ui::view::event_t::lost_focus;
  v->raise_view_event(lost);
  EXPECT_EQ(v->border_thickness(), 1);
  // The tooltip survives because the plain state has none to put back, while the thickness of 5 is
  // overwritten with 1.
  EXPECT_EQ(v->tooltip(), "lost");
}

// Setters and child changes within one apply are gathered into a single layout request, however
// many values they touch.
TEST_F(ViewTest, ChildrenAreCreatedUpdatedAndRemovedWithOneLayoutRequestPerApply) {
  auto root = std::make_shared<counting_root>();
  auto v = make("v", root);
  const int before = root->requests;
  v->load(object(R"({"default": {"rect": [0, 0, 100, 100], "border_thickness": 4, "background_color": [1, 1, 1, 1],
    "children": {
      "a": {"type": "view", "default": {"rect": [1, 1, 1, 1]}, "other": {"rect": [3, 3, 3, 3]}},
      "waiter": {"type": "view", "default": {}},
      "untyped": {"default": {}},
      "unknown": {"type": "no such type"},
      "text": "ignored"
    }}})"));
  EXPECT_EQ(root->requests, before + 1);
  // Only a and waiter are made: an entry without a type, with an unknown type or that is no object
  // is skipped, and the rest still load.
  ASSERT_EQ(v->children().size(), 2u);
  auto a = v->child("a", false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name(), "a");
  // A "state" inside an existing child's entry switches that child. A null removes the child, and
  // a null for a name that has no child does nothing.
  v->apply(object(R"({"children": {"a": {"state": "other"}, "waiter": null, "text": null}})"), false);
  EXPECT_EQ(root->requests, before + 2);
  EXPECT_EQ(a->state(), "other");
  EXPECT_EQ(a->rect(), (ui::rect_t{3, 3, 3, 3}));
  EXPECT_EQ(v->child("waiter", false), nullptr);
  // An entry for an existing child applies the object named by its state.
  v->apply(object(R"({"children": {"a": {"other": {"rect": [4, 4, 4, 4]}}}, "apply": ["x", 5], "state": "none"})"),
           false);
  EXPECT_EQ(a->rect(), (ui::rect_t{4, 4, 4, 4}));
  EXPECT_EQ(a->layout_rect(), (ui::rect_t{4, 4, 4, 4}));
  v->apply(ui::json::object{}, false);
  // The last two applies together cost one request, so an empty object or a state name that leads
  // nowhere adds none.
  EXPECT_EQ(root->requests, before + 3);
}

}  // namespace
