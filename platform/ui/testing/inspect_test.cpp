// The control look-up from another process: a small window program on the GUI
// bench, its controls described by their own messages (ids, classes, places,
// states, texts, rows), clicked by id, its password edit withheld, and nothing
// answered when the program's environment does not ask for the look-up.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/x11/inspect.h"

namespace platform::ui::testing {
namespace {

// The raw property the program answered in, empty when there is none.
std::string AnswerProperty(CBench& bench, xcb_window_t top) {
  xcb_connection_t* conn = bench.X().Conn();
  auto* r = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, top, bench.X().Atom(x11::kInspectAtom), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
      nullptr);
  std::string value;
  if (r != nullptr) {
    value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 static_cast<std::size_t>(xcb_get_property_value_length(r)));
    free(r);
  }
  return value;
}

CBenchOptions Options() { return {.shots = std::string(UI_TEST_SHOTS) + "/inspect"}; }

TEST(ControlLookUp, DescribesEveryControlByItsOwnMessages) {
  if (RanInOwnProcess()) return;
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  auto program = bench.Start(BENCH_CONTROLS);
  const xcb_window_t top = bench.WaitForWindow("Controls");
  ASSERT_NE(top, 0u) << program->Output();
  const std::vector<SControl> controls = bench.Controls(top);
  ASSERT_FALSE(controls.empty()) << program->Output();

  const struct {
    int id;
    const char* cls;
    const char* text;
    bool visible, enabled, checked, password;
    int width, height;
  } expected[] = {
      {100, "Static", "Имя:", true, true, false, false, 60, 20},
      {101, "Edit", "alice", true, true, false, false, 200, 24},
      {102, "Edit", "", true, true, false, true, 200, 24},
      {103, "Button", "Remember", true, true, true, false, 120, 20},
      {104, "Button", "Add", true, true, false, false, 90, 28},
      {105, "Button", "Disabled", true, false, false, false, 90, 28},
      {106, "Button", "Hidden", false, true, false, false, 90, 28},
      {201, "Edit", "inside", true, true, false, false, 150, 24},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& e = expected[i];
    const auto c = bench.Control(top, e.id);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->cls, e.cls);
    EXPECT_EQ(c->text, e.text);
    EXPECT_EQ(c->visible, e.visible);
    EXPECT_EQ(c->enabled, e.enabled);
    EXPECT_EQ(c->checked, e.checked);
    EXPECT_EQ(c->password, e.password);
    EXPECT_EQ(c->rect.width, e.width);
    EXPECT_EQ(c->rect.height, e.height);
  }
  // Places in the top-level's coordinates: the label at (10, 14) of the client
  // area, the edit at (75, 10), the pane's edit 5 in from the pane at (10, 150).
  const auto label = bench.Control(top, 100), name = bench.Control(top, 101), pane = bench.Control(top, 110),
             inside = bench.Control(top, 201);
  ASSERT_TRUE(label && name && pane && inside);
  EXPECT_EQ(name->rect.x - label->rect.x, 65);
  EXPECT_EQ(name->rect.y - label->rect.y, -4);
  EXPECT_EQ(pane->rect.x - label->rect.x, 0);
  EXPECT_EQ(pane->rect.y - label->rect.y, 136);
  EXPECT_EQ(inside->rect.x - pane->rect.x, 5);
  EXPECT_EQ(inside->rect.y - pane->rect.y, 5);
  EXPECT_EQ(pane->depth, 1);
  EXPECT_EQ(inside->depth, 2);
  // The frame and caption lie above and left of the client area.
  EXPECT_GT(label->rect.x, 10);
  EXPECT_GT(label->rect.y, 14);

  // Rows through the lists' own messages; a tab inside a row comes back whole.
  EXPECT_EQ(bench.ListRows(top, 107), (CRows{{"one"}, {"two\tthree"}}));
  EXPECT_EQ(bench.ListRows(top, 108), (CRows{{"red"}, {"green"}}));
  EXPECT_EQ(bench.ListRows(top, 109), (CRows{{"anna", "1"}, {"борис", "2"}}));
  EXPECT_TRUE(bench.ListRows(top, 101).empty());

  // The pane's drawn item, in the top-level's coordinates.
  const auto item = bench.Item(top, "link_users");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->text, "Пользователи");
  EXPECT_EQ(item->rect.x - pane->rect.x, 5);
  EXPECT_EQ(item->rect.y - pane->rect.y, 40);
  EXPECT_EQ(item->rect.width, 100);
  EXPECT_EQ(item->rect.height, 20);

  // The password edit's text is nowhere in the answer.
  EXPECT_EQ(AnswerProperty(bench, top).find("s3cret"), std::string::npos);
  EXPECT_FALSE(bench.Control(top, 999).has_value());
  EXPECT_FALSE(bench.ClickControl(top, 999));
  EXPECT_FALSE(bench.ClickControl(top, 106));  // hidden
}

TEST(ControlLookUp, ClicksAndTypesThroughControlIds) {
  if (RanInOwnProcess()) return;
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  auto program = bench.Start(BENCH_CONTROLS);
  const xcb_window_t top = bench.WaitForWindow("Controls");
  ASSERT_NE(top, 0u) << program->Output();
  // "Add" twice: each press adds a row to both lists.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    ASSERT_TRUE(bench.ClickControl(top, 104)) << program->Output();
    EXPECT_TRUE(bench.WaitForTitle(top, "added " + std::to_string(press)));
  }
  EXPECT_TRUE(bench.RowsAre(top, 107, {{"one"}, {"two\tthree"}, {"row 1"}, {"row 2"}}));
  EXPECT_TRUE(bench.RowsAre(top, 109, {{"anna", "1"}, {"борис", "2"}, {"new 1", "1"}, {"new 2", "2"}}));
  EXPECT_FALSE(bench.RowsAre(top, 107, {{"one"}}, std::chrono::milliseconds(100)));
  // "Add" clicked at its text's start.
  ASSERT_TRUE(bench.ClickControlText(top, 104));
  EXPECT_TRUE(bench.WaitForTitle(top, "added 3"));
  EXPECT_TRUE(bench.RowsAre(top, 107, {{"one"}, {"two\tthree"}, {"row 1"}, {"row 2"}, {"row 3"}}));
  // A row clicked is the list's selection; a row past the list's end is none.
  ASSERT_TRUE(bench.ClickRow(top, 109, 1));
  EXPECT_TRUE(bench.WaitForTitle(top, "chosen борис"));
  EXPECT_FALSE(bench.ClickRow(top, 109, 9));
  EXPECT_EQ(bench.RowOf(top, 109, "new 2"), 3);
  EXPECT_EQ(bench.RowOf(top, 109, "2"), 1);
  EXPECT_EQ(bench.RowOf(top, 109, "nobody"), -1);
  // The check box clicked clear, the pane's edit typed into.
  ASSERT_TRUE(bench.ClickControl(top, 103));
  EXPECT_TRUE(bench.WaitForControl(top, 103, [](const SControl& c) { return !c.checked; }).value_or(SControl{}).cls ==
              "Button");
  EXPECT_FALSE(bench.Control(top, 103)->checked);
  ASSERT_TRUE(bench.ClickControl(top, 201));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type("-x Ёж"));  // a Latin key, then letters the keyboard has no key for
  const auto typed = bench.WaitForControl(top, 201, [](const SControl& c) { return c.text == "inside-x Ёж"; });
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->text, "inside-x Ёж");
}

TEST(ControlLookUp, NothingIsAnsweredWithoutTheVariable) {
  if (RanInOwnProcess()) return;
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  ::unsetenv("KELVO_UI_INSPECT");
  auto program = bench.Start(BENCH_CONTROLS);
  ::setenv("KELVO_UI_INSPECT", "1", 1);
  const xcb_window_t top = bench.WaitForWindow("Controls");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.Controls(top, std::chrono::milliseconds(300)).empty());
  // The program has handled the request by the time it has handled later
  // keys (into the name, which has the focus): still no answer.
  bench.Click(top, 150, 360);  // the window's empty part: the keyboard comes to it
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type("x"));
  ASSERT_TRUE(bench.WaitForTitle(top, "typed: alicex")) << bench.Title(top);
  EXPECT_TRUE(bench.Controls(top, std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(AnswerProperty(bench, top), "");
}

TEST(ControlLookUp, AnswersAreReadWholeOrNotAtAll) {
  const struct {
    const char* answer;
    std::uint32_t serial;
    bool whole;
    std::size_t count;
  } cases[] = {
      {"kelvo-controls 1 7\nC\t1\t5\tEdit\t1\t2\t3\t4\tve\ta\\tb\\\\c\\n\nR\t9\t8\t7\t6\tx\ty\nend\n", 7, true, 1},
      {"kelvo-controls 1 7\nI\t2\tlink\t1\t2\t3\t4\t-\tt\nend\n", 7, true, 1},
      {"kelvo-controls 1 7\nend\n", 7, true, 0},
      {"kelvo-controls 1 6\nend\n", 7, false, 0},                          // an earlier request's answer
      {"kelvo-controls 1 7\nC\t1\t5\tEdit\t1\t2\t3\t4\tve\ta\n", 7, false, 1},  // no end
      {"kelvo-controls 1 7\nC\t1\t5\tEdit\t1\t2\t3\t4\tve\ta\ntruncated\n", 7, false, 1},
      {"kelvo-controls 1 7\nC\t1\tfive\tEdit\t1\t2\t3\t4\tve\ta\nend\n", 7, false, 0},
      {"kelvo-controls 1 7\nC\t1\t5\tEdit\t1\t2\t3\nend\n", 7, false, 0},
      {"kelvo-controls 1 7\nR\t0\t0\t0\t0\tx\nend\n", 7, false, 0},  // a row of no control
      {"kelvo-controls 1 7\nC\t1\t5\tEdit\t1\t2\t3\t4\tve\ta\nR\tx\nend\n", 7, false, 0},  // a row without its place
      {"", 7, false, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::vector<SControl> controls;
    EXPECT_EQ(ParseControls(cases[i].answer, cases[i].serial, &controls), cases[i].whole);
    if (cases[i].whole) {
      EXPECT_EQ(controls.size(), cases[i].count);
    }
  }
  std::vector<SControl> controls;
  ASSERT_TRUE(ParseControls(cases[0].answer, 7, &controls));
  EXPECT_EQ(controls[0].text, "a\tb\\c\n");
  EXPECT_EQ(controls[0].rows, (CRows{{"x", "y"}}));
  ASSERT_EQ(controls[0].rowPlaces.size(), 1u);
  EXPECT_EQ(controls[0].rowPlaces[0].x, 9);
  EXPECT_EQ(controls[0].rowPlaces[0].height, 6);
  EXPECT_TRUE(controls[0].visible && controls[0].enabled && !controls[0].checked);
}

}  // namespace
}  // namespace platform::ui::testing
