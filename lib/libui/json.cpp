/*
 * Reads JSON text into a value and gives ordered look-up, erasing and layering for the objects in
 * it. Parsing goes through a stream parser, and each way it can fail turns the offset where
 * reading stopped into a message for the caller. The other functions work on objects already read:
 * string look-up builds on member look-up, and merging calls itself for nested objects.
 */
#include "libui/json.h"

#include <algorithm>

namespace ui {

namespace {

// The reader's message: the 1-based line of the offset and what follows the
// offset on that line, printable characters only.
std::string syntax_error(std::string_view text, std::size_t offset) {
  // An offset at the end is valid and leaves the rest of the line empty.
  offset = std::min(offset, text.size());
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
  std::string out = "syntax error at line " + std::to_string(line) + " near: ";
  for (std::size_t i = offset; i < text.size() && text[i] != '\n'; ++i) {
    // The cast keeps UTF-8 bytes of 128 and up, which are negative where char is signed.
    if (static_cast<unsigned char>(text[i]) >= 32) out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<json::value> parse_json(std::string_view text, std::string* error) {
  json::stream_parser parser;
  json::error_code ec;
  // Stops after one complete value without an error, so text left over must be checked here.
  const std::size_t used = parser.write_some(text.data(), text.size(), ec);
  // A complete value followed by more than white space is an error too, at
  // the first character that does not belong.
  if (!ec && used < text.size()) {
    std::size_t at = used;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at < text.size()) {
      if (error) *error = syntax_error(text, at);
      return std::nullopt;
    }
  }
  // Only this call finds text that ends inside a value, such as `{"a": 1`.
  if (!ec) parser.finish(ec);
  if (ec) {
    if (error) *error = syntax_error(text, used);
    return std::nullopt;
  }
  return parser.release();
}

const json::value* member(const json::object& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->value();
}

const json::string* string_member(const json::object& object, std::string_view key) {
  const json::value* v = member(object, key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

void erase(json::object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it != object.end()) object.stable_erase(it);
}

void merge(json::object& target, const json::object& source) {
  for (const auto& item : source) {
    // Looked up afresh for each item, since an append may move the target's members.
    auto it = target.find(item.key());
    if (it != target.end() && it->value().is_object() && item.value().is_object()) {
      json::object merged = it->value().get_object();
      merge(merged, item.value().get_object());
      it->value() = std::move(merged);
    } else if (it != target.end()) {
      it->value() = item.value();
    } else {
      target.emplace(item.key(), item.value());
    }
  }
}

}  // namespace ui
