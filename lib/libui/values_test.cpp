// The JSON forms of the property values.
#include <gtest/gtest.h>

#include <utility>

#include "libui/values.h"

namespace {

using ui::json::parse;

// The name look-ups are one set per process (the manager's, once it is made):
// a test that installs its own puts the ones it found back, so the tests after
// it still read the manager's colours and fonts by name.
class kept_lookups {
 public:
  // One call both saves the present set and leaves an empty one, so the test starts with no names
  // known.
  kept_lookups() : m_before(ui::set_name_lookups({})) {}
  // Runs at the end of the test's scope, also when an exception leaves it.
  ~kept_lookups() { ui::set_name_lookups(std::move(m_before)); }
  // A copy would put the saved set back a second time.
  kept_lookups(const kept_lookups&) = delete;
  kept_lookups& operator=(const kept_lookups&) = delete;

 private:
  ui::name_lookups m_before;
};

TEST(Values, RectsTakeNumbersTruncatedTowardZero) {
  struct row {
    const char* json;
    ui::rect_t expected;
  };
  // The rows cover a short array, a full one, a wrong element with one too many, two values that
  // are no arrays, and saturation at both ends. The minimum is written as a difference because
  // 2147483648 itself does not fit an int.
  const row rows[] = {
      {"[1.9, -1.9]", {1, -1, 0, 0}},
      {"[15, 50, 15, 40]", {15, 50, 15, 40}},
      {"[1, \"2\", 3, 4, 5]", {1, 0, 3, 4}},
      {"\"[1,2,3,4]\"", {0, 0, 0, 0}},
      {"5", {0, 0, 0, 0}},
      {"[1e12, -1e12, 0, 0]", {2147483647, -2147483647 - 1, 0, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(ui::parse_rect(parse(r.json)), r.expected) << r.json;
}

TEST(Values, AlignAndResizeTakeNamesInEitherPlace) {
  using A = ui::align_t;
  using R = ui::resize_t;
  // A single name sets the horizontal part; the vertical one keeps its default, top.
  EXPECT_EQ(ui::parse_align(parse(R"(["bottom"])")), (A{A::bottom, A::top}));
  // "middle" is in no row of the table, so the first part stays left while the second is still
  // read.
  EXPECT_EQ(ui::parse_align(parse(R"(["middle", "center"])")), (A{A::left, A::center}));
  EXPECT_EQ(ui::parse_align(parse(R"(["center", "center"])")), (A{A::center, A::center}));
  // A number is refused even where it equals a valid value: 2 is center, yet the vertical part
  // stays top.
  EXPECT_EQ(ui::parse_align(parse(R"(["Left", 2])")), (A{A::left, A::top}));
  EXPECT_EQ(ui::parse_resize(parse("[]")), (R{R::fixed, R::fixed}));
  EXPECT_EQ(ui::parse_resize(parse(R"(["content", "parent"])")), (R{R::content, R::parent}));
  EXPECT_EQ(ui::parse_resize(parse("{}")), (R{R::fixed, R::fixed}));
  // There is no value 2 among the sizes.
  EXPECT_FALSE(ui::resize_names().value("center"));
  // A value without a row gives an empty name.
  EXPECT_EQ(ui::resize_names().name(2), "");
}

TEST(Values, ColoursTakeFourNumbersOrANameAndKeepTheLowEightBits) {
  // Declared first, so it is destroyed last and restores the earlier set after the other locals
  // are gone.
  const kept_lookups kept;
  ui::set_name_lookups({[](const std::string& n) {
                          return n == "BG" ? ui::color_t{1, 2, 3, 4} : ui::color_t{};
                        },
                        nullptr});
  struct row {
    const char* json;
    ui::color_t expected;
  };
  // The numbers are truncated first and then cut to a byte: 511.5 becomes 511, whose low eight
  // bits are 255, and 256 becomes 0. Three or five elements, or a string among them, give the
  // default.
  const row rows[] = {
      {"[241, 245, 251, 255]", {241, 245, 251, 255}},
      {"[300, 0, 0, 255]", {44, 0, 0, 255}},
      {"[-1, 1.9, 256, 511.5]", {255, 1, 0, 255}},
      {"[255, 255, 255]", {}},
      {"[255, \"255\", 255, 255]", {}},
      {"[1, 2, 3, 4, 5]", {}},
      {"\"BG\"", {1, 2, 3, 4}},
      {"\"MISSING\"", {}},
      {"\"#0000FF\"", {}},  // reserved: never looked up
      {"null", {}},
      {"true", {}},
      {"{\"r\": 1}", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(ui::parse_color(parse(r.json)), r.expected) << r.json;
  // A name of seven characters starting with '#' is not asked for.
  bool asked = false;
  // This look-up answers every name with a colour, so a default result below can only come from
  // the parser not asking.
  ui::set_name_lookups({[&](const std::string&) {
                          asked = true;
                          return ui::color_t{9, 9, 9, 9};
                        },
                        nullptr});
  EXPECT_EQ(ui::parse_color(parse("\"#abcdef\"")), ui::color_t{});
  EXPECT_FALSE(asked);
  // Eight characters, so the reserved form does not apply and the name is looked up.
  EXPECT_EQ(ui::parse_color(parse("\"#abcdefg\"")), (ui::color_t{9, 9, 9, 9}));
  // The installed function refers to the local `asked`, which is destroyed before `kept` restores
  // the old set, so it is taken out here.
  ui::set_name_lookups({});
}

TEST(Values, FontsAreUpdatedByObjectAndReplacedByName) {
  const kept_lookups kept;
  const ui::font_t navi{"Segoe UI", 9, ui::font_t::bold, 0};
  // Holds `navi` by reference, hence the clearing at the end of the test.
  ui::set_name_lookups({nullptr, [&](const std::string& n) { return n == "NAVI" ? navi : ui::font_t{}; }});
  struct row {
    const char* json;
    ui::font_t expected;
  };
  // Every row starts from `navi`. Members of the wrong type change nothing, 9.7 is truncated to 9,
  // and an array or a bare number leaves the font as it was; an unknown name replaces it by the
  // look-up's default.
  const row rows[] = {
      {R"({"size": 12})", {"Segoe UI", 12, ui::font_t::bold, 0}},
      {R"({"size": 9.7})", {"Segoe UI", 9, ui::font_t::bold, 0}},
      {R"({"size": "12", "face": 5})", navi},
      {R"({"bold": false, "italic": true, "underline": true})",
       {"Segoe UI", 9, ui::font_t::italic | ui::font_t::underline, 0}},
      {R"({"smooth": "cleartype"})", {"Segoe UI", 9, ui::font_t::bold, 3}},
      {R"({"smooth": "blurry"})", {"Segoe UI", 9, ui::font_t::bold, 0}},
      {R"("NAVI")", navi},
      {R"("MISSING")", ui::font_t{}},
      {"[1]", navi},
      {"12", navi},
  };
  for (const auto& r : rows) {
    ui::font_t f = navi;
    f.smooth = 0;
    // This row starts from 2 so that the expected 0 proves a reset; starting from 0 it would pass
    // even if the unknown name were ignored.
    if (std::string(r.json).find("blurry") != std::string::npos) f.smooth = 2;
    ui::update_font(f, parse(r.json));
    EXPECT_EQ(f, r.expected) << r.json;
  }
  ui::set_name_lookups({});
}

TEST(Values, NameTablesFindTheFirstEntry) {
  // Found by search, since "click" has the value 5 but stands third.
  EXPECT_EQ(ui::mouse_event_names().name(5), "click");
  EXPECT_EQ(ui::mouse_event_names().name(6), "");
  EXPECT_EQ(*ui::view_event_names().value("lost_focus"), 3);
  // Names in capitals are not matched.
  EXPECT_FALSE(ui::align_names().value("LEFT"));
  EXPECT_EQ(*ui::smooth_names().value("none"), 1);
}

}  // namespace
