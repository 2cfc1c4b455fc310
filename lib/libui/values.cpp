/*
 * Turns the JSON values of layout documents into plain property values and maps enumeration names
 * to numbers and back. Numbers for rectangles and font sizes pass through truncated64 and then
 * truncated32, while colour parts keep just the low byte of the 64-bit result. Alignment, resize
 * and smoothing names are found in static tables. Colour and font names go to the functions held
 * in one process-wide set, read at the moment of parsing, so a name resolves against whatever
 * set_name_lookups installed last.
 */
#include "libui/values.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ui {

namespace {

// Built on first use, so it exists for whichever caller comes first. Both functions are empty
// until a set is installed, which is why the parsers test them before calling.
name_lookups& lookups() {
  static name_lookups l;
  return l;
}

// A JSON number as a double (integers of either sign included).
double number(const json::value& v) {
  // Integers beyond 2^53 may lose their lowest digits in the double.
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

// Truncated toward zero and held in 64 bits (out of range: the nearest end).
std::int64_t truncated64(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    const auto u = v.get_uint64();
    // A plain cast would turn 2^63 into a negative number, so the upper half of the unsigned range
    // saturates instead.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                  : static_cast<std::int64_t>(u);
  }
  const double d = std::trunc(v.get_double());
  // NaN fails both comparisons below and would reach the cast, which is undefined for it, so it is
  // caught first.
  if (std::isnan(d)) return 0;
  // The bounds lie a little inside the real limits of about 9.223e18. What passes them is sure to
  // fit the cast; 9.21e18 already gives the maximum.
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Numbers beyond a 32-bit field saturate at its ends.
std::int32_t truncated32(const json::value& v) {
  const auto t = truncated64(v);
  // The clamp works on the 64-bit value before narrowing: 1e12 becomes 2147483647 instead of its
  // low 32 bits.
  if (t > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (t < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

bool is_number(const json::value& v) { return v.is_number(); }

meta_type make_value_type(const char* name) { return meta_type{name, nullptr, {}}; }

}  // namespace

void rect_t::unite(const rect_t& o) {
  // Without this case an untouched rectangle would pull the origin into the box. Otherwise the far
  // edges are compared, not the sizes: {10, 10, 5, 5} with {12, 8, 10, 4} gives left 10, top 8,
  // right 22, bottom 15, stored as {10, 8, 12, 7}.
  if (*this == rect_t{}) {
    *this = o;
    return;
  }
  const std::int32_t left = std::min(x, o.x), top = std::min(y, o.y);
  const std::int32_t right = std::max(x + width, o.x + o.width), bottom = std::max(y + height, o.y + o.height);
  *this = {left, top, right - left, bottom - top};
}

std::optional<std::int32_t> name_table::value(std::string_view name) const {
  // The match is exact and case matters: "Left" is not "left".
  for (const auto& [n, v] : m_entries)
    if (n == name) return v;
  return std::nullopt;
}

std::string name_table::name(std::int32_t value) const {
  for (const auto& [n, v] : m_entries)
    if (v == value) return n;
  return {};
}

const name_table& align_names() {
  // The numbers must stay equal to align_t::pos_e. Both axes share this table, so "bottom" is
  // accepted as a horizontal value as well.
  static const name_table t({{"left", 0}, {"right", 1}, {"center", 2}, {"top", 3}, {"bottom", 4}});
  return t;
}
const name_table& resize_names() {
  static const name_table t({{"fixed", 0}, {"parent", 1}, {"content", 3}});
  return t;
}
const name_table& smooth_names() {
  static const name_table t({{"default", 0}, {"none", 1}, {"simple", 2}, {"cleartype", 3}});
  return t;
}
const name_table& keyboard_event_names() {
  static const name_table t({{"key_down", 0}, {"key_up", 1}});
  return t;
}
const name_table& mouse_event_names() {
  // The rows are not in value order, so a value is no index into the table: 5 is the third row.
  static const name_table t(
      {{"button_down", 0}, {"button_up", 1}, {"click", 5}, {"hover", 2}, {"move", 3}, {"leave", 4}});
  return t;
}
const name_table& view_event_names() {
  static const name_table t({{"created", 0}, {"state_changed", 1}, {"got_focus", 2}, {"lost_focus", 3}});
  return t;
}

rect_t parse_rect(const json::value& v) {
  rect_t r;
  if (!v.is_array()) return r;
  const auto& a = v.get_array();
  std::int32_t* fields[] = {&r.x, &r.y, &r.width, &r.height};
  // An element that is no number leaves its own field at 0 without shifting the others: [1, "2",
  // 3, 4, 5] gives {1, 0, 3, 4}, the fifth being ignored.
  for (std::size_t i = 0; i < 4 && i < a.size(); ++i)
    if (is_number(a[i])) *fields[i] = truncated32(a[i]);
  return r;
}

namespace {
// Works for a type with 32-bit horizontal and vertical members. Each part is settled alone, so an
// unknown name keeps that part's default and the other still applies.
template <typename Pair>
Pair parse_pair(const json::value& v, const name_table& names) {
  Pair p;
  if (!v.is_array()) return p;
  const auto& a = v.get_array();
  std::int32_t* parts[] = {&p.horizontal, &p.vertical};
  for (std::size_t i = 0; i < 2 && i < a.size(); ++i) {
    if (!a[i].is_string()) continue;
    if (const auto found = names.value(a[i].get_string())) *parts[i] = *found;
  }
  return p;
}
}  // namespace

align_t parse_align(const json::value& v) { return parse_pair<align_t>(v, align_names()); }
resize_t parse_resize(const json::value& v) { return parse_pair<resize_t>(v, resize_names()); }

color_t parse_color(const json::value& v) {
  if (v.is_array()) {
    const auto& a = v.get_array();
    // Unlike a rectangle, a colour is taken whole or not at all: a wrong count or one element that
    // is no number gives all zeros.
    if (a.size() != 4) return {};
    for (const auto& e : a)
      if (!is_number(e)) return {};
    // Wraps instead of saturating: 300 becomes 44 and -1 becomes 255.
    auto low8 = [](const json::value& e) { return static_cast<std::uint8_t>(truncated64(e) & 0xFF); };
    return {low8(a[0]), low8(a[1]), low8(a[2]), low8(a[3])};
  }
  if (v.is_string()) {
    const auto& s = v.get_string();
    // "#rrggbb" is kept for a colour notation of its own; it is never a name.
    if (s.size() == 7 && s[0] == '#') return {};
    if (lookups().color) return lookups().color(std::string(s));
  }
  return {};
}

void update_font(font_t& font, const json::value& v) {
  if (v.is_string()) {
    // A name replaces the entire font, dropping what was set before, whereas an object below
    // changes just the members it holds in a usable form.
    font = lookups().font ? lookups().font(std::string(v.get_string())) : font_t{};
    return;
  }
  if (!v.is_object()) return;
  const auto& o = v.get_object();
  if (const auto* face = string_member(o, "face")) font.face = std::string(*face);
  if (const auto* size = member(o, "size"); size && is_number(*size)) font.size = truncated32(*size);
  const std::pair<const char*, std::uint8_t> bits[] = {
      {"bold", font_t::bold}, {"italic", font_t::italic}, {"underline", font_t::underline}};
  for (const auto& [key, bit] : bits) {
    const auto* b = member(o, key);
    if (!b || !b->is_bool()) continue;
    // Each flag touches its own bit: "bold": false on bold plus italic (3) leaves italic (2). The
    // casts bring the promoted int back to eight bits.
    font.style = b->get_bool() ? static_cast<std::uint8_t>(font.style | bit) : static_cast<std::uint8_t>(font.style & ~bit);
  }
  // An unknown smoothing name resets the field to the default; a missing one leaves it as it was.
  if (const auto* smooth = string_member(o, "smooth"))
    font.smooth = smooth_names().value(*smooth).value_or(font_t::smooth_default);
}

// The old set is handed back so that a caller can reinstall it later.
name_lookups set_name_lookups(name_lookups l) { return std::exchange(lookups(), std::move(l)); }

namespace types {
// Each function owns one static descriptor, so its address stays the same for every call and
// differs from that of the other types.
#define UI_VALUE_TYPE(fn, name)               \
  const meta_type& fn() {                     \
    static const meta_type t = make_value_type(name); \
    return t;                                 \
  }
UI_VALUE_TYPE(boolean, "bool")
UI_VALUE_TYPE(integer, "int")
UI_VALUE_TYPE(unsigned_integer, "unsigned int")
UI_VALUE_TYPE(real, "double")
UI_VALUE_TYPE(string, "std::string")
UI_VALUE_TYPE(rect, "ui::rect_t")
UI_VALUE_TYPE(align, "ui::align_t")
UI_VALUE_TYPE(resize, "ui::resize_t")
UI_VALUE_TYPE(color, "ui::color_t")
UI_VALUE_TYPE(font, "ui::font_t")
UI_VALUE_TYPE(object, "json::object")
UI_VALUE_TYPE(array, "json::array")
#undef UI_VALUE_TYPE
}  // namespace types

// Used by the reflection when it converts a member for a row.
double json_number(const json::value& v) { return number(v); }
std::int32_t json_int(const json::value& v) { return truncated32(v); }
// Keeps the low 32 bits, without the saturation of json_int: -1 gives 4294967295 and 4294967296
// gives 0.
std::uint32_t json_unsigned(const json::value& v) { return static_cast<std::uint32_t>(truncated64(v)); }

}  // namespace ui
