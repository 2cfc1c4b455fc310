// The value types of view properties, their JSON forms and the name tables of
// the framework's enumerations. No conversion fails: a value of an unusable form
// gives the type's default. Name tables and type descriptors are built once and
// live for the process; everything else is plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libui/json.h"

namespace ui {

struct point_t {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const point_t&) const = default;
};

// x, y, width, height (margins use the four as left, top, right, bottom).
struct rect_t {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const rect_t&) const = default;
  // Grows to the bounding box of both; an all-zero rectangle becomes `o`.
  void unite(const rect_t& o);
  // Edges count as inside.
  bool contains(const point_t& p) const {
    return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height;
  }
};

struct align_t {
  enum pos_e : std::int32_t { left = 0, right = 1, center = 2, top = 3, bottom = 4 };
  std::int32_t horizontal = left;
  std::int32_t vertical = top;
  bool operator==(const align_t&) const = default;
};

struct resize_t {
  enum size_e : std::int32_t { fixed = 0, parent = 1, content = 3 };
  std::int32_t horizontal = fixed;
  std::int32_t vertical = fixed;
  bool operator==(const resize_t&) const = default;
};

struct color_t {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const color_t&) const = default;
};

struct font_t {
  enum style_e : std::uint8_t { bold = 0x1, italic = 0x2, underline = 0x4 };
  enum smooth_e : std::int32_t { smooth_default = 0, smooth_none = 1, smooth_simple = 2, smooth_cleartype = 3 };
  std::string face;
  std::int32_t size = 8;
  std::uint8_t style = 0;
  std::int32_t smooth = smooth_default;
  bool operator==(const font_t&) const = default;
};

// One enumeration's names in table order: by name the first entry of that name,
// by value the first entry of that value.
class name_table {
 public:
  explicit name_table(std::vector<std::pair<std::string, std::int32_t>> entries) : m_entries(std::move(entries)) {}
  std::optional<std::int32_t> value(std::string_view name) const;
  std::string name(std::int32_t value) const;
  const std::vector<std::pair<std::string, std::int32_t>>& entries() const { return m_entries; }

 private:
  std::vector<std::pair<std::string, std::int32_t>> m_entries;
};

const name_table& align_names();
const name_table& resize_names();
const name_table& smooth_names();
const name_table& keyboard_event_names();
const name_table& mouse_event_names();
const name_table& view_event_names();

// The conversions of the layout documents. Colour and font names are looked up
// in the manager's tables through these two functions, which the manager sets;
// without them a name gives the default.
rect_t parse_rect(const json::value& v);
align_t parse_align(const json::value& v);
resize_t parse_resize(const json::value& v);
color_t parse_color(const json::value& v);
void update_font(font_t& font, const json::value& v);

struct name_lookups {
  std::function<color_t(const std::string&)> color;
  std::function<font_t(const std::string&)> font;
};
// Installs the look-ups of the names colours and fonts give (one set per
// process: the manager's); returns the set it replaces.
name_lookups set_name_lookups(name_lookups lookups);

// JSON numbers for the reflection: as a double, truncated toward zero into 32
// bits (saturating), and converted to unsigned.
double json_number(const json::value& v);
std::int32_t json_int(const json::value& v);
std::uint32_t json_unsigned(const json::value& v);

// A property value as the reflection carries it.
using prop_value = std::variant<bool, std::int32_t, std::uint32_t, double, std::string, rect_t, align_t, resize_t,
                                color_t, font_t, json::object, json::array>;

class view;
struct meta_property;

// A class descriptor (of a view class or of a value type): its name, its base's
// descriptor and, for view classes, its own property table. Only the identity of
// a value type's descriptor is compared.
struct meta_type {
  std::string name;
  const meta_type* base = nullptr;
  std::vector<meta_property> properties;
};

struct meta_property {
  enum kind_e { value_kind = 1, enum_kind = 2 };
  std::string key;
  int kind = value_kind;
  const name_table* names = nullptr;  // enumeration rows
  const meta_type* type = nullptr;
  std::function<prop_value(const view&)> get;
  std::function<void(view&, const prop_value&)> set;  // empty: not applied from JSON
};

// The value type descriptors.
namespace types {
const meta_type& boolean();
const meta_type& integer();
const meta_type& unsigned_integer();
const meta_type& real();
const meta_type& string();
const meta_type& rect();
const meta_type& align();
const meta_type& resize();
const meta_type& color();
const meta_type& font();
const meta_type& object();
const meta_type& array();
}  // namespace types

// A property row bound to a class's getter and setter (`V` the view class, `T`
// the stored C++ type).
template <typename V, typename T, typename Get, typename Set>
meta_property make_property(std::string key, const meta_type& type, Get get, Set set) {
  meta_property p;
  p.key = std::move(key);
  p.type = &type;
  p.get = [get](const view& v) -> prop_value { return prop_value(T(get(static_cast<const V&>(v)))); };
  p.set = [set](view& v, const prop_value& value) { set(static_cast<V&>(v), std::get<T>(value)); };
  return p;
}

// An enumeration row: the value travels as a 32-bit integer.
template <typename V, typename Get, typename Set>
meta_property make_enum_property(std::string key, const meta_type& type, const name_table& names, Get get, Set set) {
  meta_property p = make_property<V, std::int32_t>(std::move(key), type, get, set);
  p.kind = meta_property::enum_kind;
  p.names = &names;
  return p;
}

}  // namespace ui
