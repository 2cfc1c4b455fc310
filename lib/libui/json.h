// The JSON of the layout documents: Boost.JSON values, whose objects keep their
// members in document order, and the few rules the framework keeps around them.
//
//  - Look-up finds the first member with a key (a parsed object never holds a
//    key twice, see below), assignment replaces a member in place or appends it,
//    and erasing keeps the order of the members left (`erase`; the library's
//    own object::erase moves the last member into the hole).
//  - While a document is read, a key that occurs twice keeps its first position
//    and takes the later value. Boost.JSON 1.81's parser does exactly that; the
//    reader's tests pin it so that a library update cannot change it unseen.
//  - A parse error is told as "syntax error at line N near: " and the rest of
//    that line from where the reader stopped (control characters left out).
//
// Everything here is a pure function of its arguments; any thread may call.
#pragma once

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ui {

namespace json = boost::json;

// Reads one JSON value. On an error, `error` receives the text above and the
// result is empty.
std::optional<json::value> parse_json(std::string_view text, std::string* error);

// The first member of that key, or null.
const json::value* member(const json::object& object, std::string_view key);
// The member's string, or null when it is missing or not a string.
const json::string* string_member(const json::object& object, std::string_view key);
// Removes the member of that key, keeping the order of the others.
void erase(json::object& object, std::string_view key);

// Lays `source` over `target`: objects merge member by member at every depth,
// any other value of the source replaces the target's whole, in place, and a
// key the target lacks is appended.
void merge(json::object& target, const json::object& source);

}  // namespace ui
