// The table: items from "items" and the callback, the current item under the
// keys, focus highlight in and out, and the owner's handlers on views inside
// items.
#include <gtest/gtest.h>

#include "libui/manager.h"
#include "libui/table.h"
#include "libui/testing/fixture.h"

namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    root = std::make_shared<ui::view>();
    root->set_rect({0, 0, 400, 300});
    t = std::dynamic_pointer_cast<ui::table>(m->create_from(
        "list",
        ui::json::parse(R"({"type": "table", "default": {"rect": [0, 0, 200, 100], "tab_stop": true,
            "item_template": {"type": "view", "default": {"rect": [0, 0, 190, 30]}}}})")
            .as_object(),
        root));
    ASSERT_TRUE(t);
  }
  void TearDown() override { m->set_focus({}); }
  // n items from the callback, each logging its mouse events as "index:type".
  void fill(unsigned n) {
    t->set_item_callback([this, n](unsigned i, std::shared_ptr<ui::view> item) -> unsigned {
      if (i == static_cast<unsigned>(-1)) return n;
      item->set_name("item" + std::to_string(i));
      item->set_mouse_handler([this, i](ui::mouse::event_t& e) {
        log.push_back(std::to_string(i) + ":" + ui::mouse_event_names().name(e.type));
        return true;
      });
      return 0;
    });
    t->fit_to_parent(true);
    log.clear();
  }
  bool key(std::uint32_t k, std::int32_t type = ui::keyboard::event_t::key_down) {
    ui::keyboard::event_t e;
    e.type = type;
    e.key = k;
    return t->raise_keyboard_event(e);
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::view> root;
  std::shared_ptr<ui::table> t;
  std::vector<std::string> log;
};

TEST_F(TableTest, ItemsComeFromTheLayoutThenFromTheCallback) {
  std::vector<std::string> calls;
  t->set_item_callback([&](unsigned i, std::shared_ptr<ui::view> item) -> unsigned {
    if (i == static_cast<unsigned>(-1)) return 2;
    calls.push_back(std::to_string(i) + "/" + std::to_string(item->rect().height));
    return 0;
  });
  calls.clear();  // the callback alone made two items
  t->set_items(ui::json::parse(R"([{"rect": [0, 0, 10, 11]}, 5, {"rect": [0, 0, 10, 13]}, {"id": "x"}])").as_array());
  // Four elements, one of them no object: three items from them, two more from
  // the callback; the callback sees each object's item after it was applied.
  EXPECT_EQ(t->item_count(), 6u);
  EXPECT_EQ(t->children().size(), 5u);
  EXPECT_EQ(calls, (std::vector<std::string>{"0/11", "2/13", "3/30", "4/30", "5/30"}));
  // Stacked top to bottom, both alignments forced.
  t->fit_to_parent(true);
  std::vector<int> ys;
  for (const auto& c : t->children()) ys.push_back(c->rect().y);
  EXPECT_EQ(ys, (std::vector<int>{0, 11, 24, 54, 84}));
  // An empty template: every item goes, the count stays.
  t->set_item_template({});
  t->rebuild();
  EXPECT_TRUE(t->children().empty());
  EXPECT_EQ(t->item_count(), 6u);
}

// A table sized to its items that loses them all takes the height of its
// layout's "rect", not the one its items left.
TEST_F(TableTest, AContentSizedTableWithoutItemsTakesItsLayoutsHeight) {
  auto list = std::dynamic_pointer_cast<ui::table>(m->create_from(
      "sized",
      ui::json::parse(R"({"type": "table", "default": {"rect": [0, 0, 200, 12], "resize": ["fixed", "content"],
          "item_template": {"type": "view", "default": {"rect": [0, 0, 190, 30]}}}})")
          .as_object(),
      root));
  ASSERT_TRUE(list);
  unsigned n = 3;
  list->set_item_callback([&n](unsigned i, std::shared_ptr<ui::view>) -> unsigned {
    return i == static_cast<unsigned>(-1) ? n : 0;
  });
  list->fit_to_parent(true);
  EXPECT_EQ(list->rect().height, 90);
  n = 0;
  list->rebuild();
  list->fit_to_parent(true);
  EXPECT_EQ(list->rect().height, 12);
}

TEST_F(TableTest, ArrowsMoveTheCurrentItemAndScrollItIntoView) {
  fill(5);
  std::vector<std::string> announced;
  t->current_changed = [&](std::shared_ptr<ui::view> v) { announced.push_back(v->name()); };
  key(VK_DOWN);
  EXPECT_EQ(take(), (std::vector<std::string>{"0:hover"}));
  key(VK_DOWN);
  EXPECT_EQ(take(), (std::vector<std::string>{"0:leave", "1:leave", "2:leave", "3:leave", "4:leave", "1:hover"}));
  key(VK_DOWN);
  key(VK_DOWN);
  key(VK_DOWN);
  EXPECT_EQ(t->current()->name(), "item4");
  EXPECT_EQ(t->scroll_position().y, -50);  // item 4 ends at 150 in a view 100 high
  take();
  key(VK_DOWN);  // the last stays; the others hear "leave"
  EXPECT_EQ(take(), (std::vector<std::string>{"0:leave", "1:leave", "2:leave", "3:leave"}));
  EXPECT_EQ(t->current()->name(), "item4");
  key(VK_UP);
  EXPECT_EQ(t->current()->name(), "item3");
  EXPECT_EQ(announced, (std::vector<std::string>{"item0", "item1", "item2", "item3", "item4", "item3"}));
  t->reset();
  EXPECT_EQ(t->current(), nullptr);
  take();
  key(VK_UP);
  EXPECT_EQ(t->current()->name(), "item0");
}

TEST_F(TableTest, EnterAndSpaceActOnTheCurrentItemUnlessMultiselect) {
  fill(3);
  key(VK_DOWN);
  take();
  EXPECT_FALSE(key(VK_RETURN));
  EXPECT_EQ(take(), (std::vector<std::string>{"0:click"}));
  EXPECT_TRUE(key(VK_SPACE));
  EXPECT_TRUE(key(VK_SPACE, ui::keyboard::event_t::key_up));
  EXPECT_EQ(take(), (std::vector<std::string>{"0:button_down", "0:click", "0:hover"}));
  t->set_multiselect(true);
  EXPECT_TRUE(key(VK_RETURN));
  key(VK_SPACE);
  key(VK_SPACE, ui::keyboard::event_t::key_up);
  EXPECT_TRUE(take().empty());
}

TEST_F(TableTest, FocusHighlightsTheCurrentItemAndLeavingClearsIt) {
  fill(3);
  auto outside = std::make_shared<ui::view>(root);
  root->add_child(outside);
  m->set_focus(t);
  EXPECT_EQ(take(), (std::vector<std::string>{"0:leave", "1:leave", "2:leave", "0:hover"}));
  EXPECT_EQ(t->current()->name(), "item0");
  m->set_focus(outside);
  EXPECT_EQ(take(), (std::vector<std::string>{"0:leave", "1:leave", "2:leave"}));
  EXPECT_EQ(t->current()->name(), "item0");
  m->set_focus(t);
  EXPECT_EQ(take(), (std::vector<std::string>{"0:hover"}));
}

TEST_F(TableTest, TheOwnersHandlerOnAViewInsideAnItemStaysAndRunsFirst) {
  fill(2);
  auto field = std::make_shared<ui::view>(t->children().front());
  t->children().front()->add_child(field);
  auto outside = std::make_shared<ui::view>(root);
  root->add_child(outside);
  std::vector<std::string> owner;
  bool refuse = false;
  field->set_view_handler([&](ui::view::event_t& e) {
    owner.push_back(ui::view_event_names().name(e.type));
    return !refuse;
  });
  m->set_focus(t);
  m->set_focus(field);  // into the table: the table joins the field's handler
  m->set_focus(t);
  m->set_focus(field);  // joined once only
  take();
  m->set_focus(outside);  // the field loses it: the owner hears first, then the table
  EXPECT_EQ(owner, (std::vector<std::string>{"got_focus", "lost_focus", "got_focus", "lost_focus"}));
  EXPECT_EQ(take(), (std::vector<std::string>{"0:leave", "1:leave"}));
  // The owner's false ends the delivery: the table hears nothing.
  m->set_focus(field);
  take();
  refuse = true;
  m->set_focus(outside);
  EXPECT_TRUE(take().empty());
}

}  // namespace
