// Our rules around the JSON library: member order, duplicate keys, erasing,
// merging and the reader's error text.
#include <gtest/gtest.h>

#include "libui/json.h"

namespace {

// Gives the keys in iteration order, so comparing the list checks both which members exist and
// where they stand.
std::vector<std::string> keys(const ui::json::object& o) {
  std::vector<std::string> out;
  for (const auto& m : o) out.emplace_back(m.key());
  return out;
}

ui::json::object read(const std::string& text) {
  std::string error;
  auto v = ui::parse_json(text, &error);
  // The helper returns a value, so a fatal ASSERT cannot be used; after a failure it hands back an
  // empty object and the test goes on.
  EXPECT_TRUE(v) << error;
  return v ? v->as_object() : ui::json::object{};
}

TEST(Json, ADuplicateKeyKeepsItsFirstPlaceWithTheLaterValue) {
  // Small objects and ones large enough for the library's hashed index.
  std::string large = "{";
  // Each member ends in a comma, so the two repeats can follow directly: 102 members are written
  // and 100 remain.
  for (int i = 0; i < 100; ++i) large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  large += "\"k5\": 500, \"k0\": 1000}";
  const auto l = read(large);
  EXPECT_EQ(l.size(), 100u);
  EXPECT_EQ(keys(l)[0], "k0");
  EXPECT_EQ(l.at("k0"), 1000);
  EXPECT_EQ(keys(l)[5], "k5");
  EXPECT_EQ(l.at("k5"), 500);

  // Here "b" goes from 2 to 3 at index 1, and "a" changes from a number to an object at index 0.
  const auto s = read(R"({"a": 1, "b": 2, "c": 4, "d": 5, "b": 3, "a": {"x": 7}})");
  EXPECT_EQ(keys(s), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(s.at("b"), 3);
  EXPECT_TRUE(s.at("a").is_object());
  // Look-up finds the (one, first) member.
  ASSERT_NE(ui::member(s, "c"), nullptr);
  EXPECT_EQ(*ui::member(s, "c"), 4);
  EXPECT_EQ(ui::member(s, "z"), nullptr);
}

TEST(Json, AssignmentReplacesInPlaceOrAppendsAndEraseKeepsTheOrder) {
  auto o = read(R"({"a": 1, "b": 2, "c": 3, "d": 4})");
  o["b"] = 20;
  o["e"] = 5;
  EXPECT_EQ(keys(o), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(o.at("b"), 20);
  ui::erase(o, "a");
  // Erasing a key that is absent changes nothing.
  ui::erase(o, "missing");
  EXPECT_EQ(keys(o), (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(Json, ParseErrorsNameTheLineAndTheRestOfIt) {
  struct row {
    std::string text;
    std::string expected;
  };
  const row rows[] = {
      {"{\n  \"a\": 1,\n  \"b\" 2, \"c\": 3 }\n", "syntax error at line 3 near: 2, \"c\": 3 }"},
      {"{\"a\": [1, 2,, 3]}", "syntax error at line 1 near: , 3]}"},
      {"{\"a\": 1\t\x01}\nnext", "syntax error at line 1 near: }"},
      {"{\"a\": 1", "syntax error at line 1 near: "},
      {"", "syntax error at line 1 near: "},
      {"{\"a\": 1} x", "syntax error at line 1 near: x"},
  };
  for (const auto& r : rows) {
    std::string error;
    EXPECT_FALSE(ui::parse_json(r.text, &error)) << r.text;
    EXPECT_EQ(error, r.expected) << r.text;
  }
  std::string error;
  // White space around a value is accepted, and the top level need not be an object.
  EXPECT_TRUE(ui::parse_json("  [1, 2]\n\n", &error));
}

TEST(Json, MergeIsDeepForObjectsAndWholeForEverythingElse) {
  auto base = read(R"({"x": 0, "y": {"p": 1, "q": 2}, "arr": [1, 2], "n": null, "o": {"k": 1}})");
  const auto top = read(R"({"only": true, "x": 1, "y": {"q": 3, "r": 4}, "arr": [3], "n": {"a": 1}, "o": 7})");
  ui::merge(base, top);
  // "only" comes first in the source but last here, because new keys are appended.
  EXPECT_EQ(keys(base), (std::vector<std::string>{"x", "y", "arr", "n", "o", "only"}));
  EXPECT_EQ(base.at("x"), 1);
  EXPECT_EQ(ui::json::serialize(base.at("y")), R"({"p":1,"q":3,"r":4})");
  EXPECT_EQ(ui::json::serialize(base.at("arr")), "[3]");
  EXPECT_EQ(ui::json::serialize(base.at("n")), R"({"a":1})");
  // An object gives way to a number, as "n" went from null to an object: merging descends only
  // when both sides are objects.
  EXPECT_EQ(base.at("o"), 7);
}

}  // namespace
