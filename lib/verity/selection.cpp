/*
 * Turns a caller's filter text into name/value pairs, tests property-tree entries against them,
 * and expands environment references inside strings. MatchesSelection checks the parsed pairs one
 * by one and stops at the first that rejects. Expansion is separate: a bounded loop rewrites a
 * working copy, one reference per round, until no complete reference is left. Nothing is kept
 * between calls.
 */
#include "verity/selection.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ptree.hpp>

namespace verity {

namespace pt = boost::property_tree;

TSelection ParseSelection(const std::string& text) {
  TSelection selection;
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, [](char c) { return c == '&'; });
  for (const std::string& piece : pieces) {
    // Splitting an empty text still yields one empty piece, so without this skip an empty
    // selection would throw.
    if (piece.empty()) continue;
    std::vector<std::string> fields;
    boost::algorithm::split(fields, piece, [](char c) { return c == '='; });
    if (fields.size() < 2) throw std::runtime_error("Selection pair \"" + piece + "\" has no value");
    selection[fields[0]] = fields[1];
  }
  return selection;
}

bool MatchesSelection(const TSelection& selection, const pt::ptree& entry) {
  for (const auto& [name, value] : selection) {
    const pt::ptree::path_type path(name, '.');
    const auto child = entry.get_child_optional(path);
    if (!child || child->empty()) {
      // A missing key falls back to the wanted value, which compares equal and so accepts the
      // entry.
      if (entry.get<std::string>(path, value) != value) return false;
      continue;
    }
    bool found = false;
    for (const auto& element : *child) {
      if (element.second.data() == value) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

namespace {

// Looks a variable up in the process's environment.
struct expand_t {
  std::string operator()(const std::string& name) const {
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value) throw std::runtime_error("Environment variable \"" + name + "\" not found");
    return value;
  }
};

// Where the first complete reference opens and closes; false when there is none.
bool FindReference(const std::string& text, std::size_t& open, std::size_t& close) {
  open = text.find("<%");
  if (open == std::string::npos) return false;
  // Searching past the opening mark keeps the percent sign of "<%>" from serving both marks.
  close = text.find("%>", open + 2);
  return close != std::string::npos;
}

// One round: the first complete reference replaced; false when there is none.
bool ExpandFirst(std::string& text, const expand_t& expand) {
  std::size_t open = 0;
  std::size_t close = 0;
  if (!FindReference(text, open, close)) return false;
  // In "a<%X%>b" open is 1 and close is 4, so the name is the one character at 3 and the rest
  // starts at 6.
  const std::string name = text.substr(open + 2, close - open - 2);
  text = text.substr(0, open) + expand(name) + text.substr(close + 2);
  return true;
}

}  // namespace

std::string ExpandEnvironment(const std::string& text) {
  std::string current = text;
  const expand_t expand;
  for (int round = 0; round < MAX_EXPANSION_ROUNDS; ++round) {
    if (!ExpandFirst(current, expand)) return current;
  }
  std::size_t open = 0;
  std::size_t close = 0;
  // A text with exactly MAX_EXPANSION_ROUNDS references is finished here; only a reference still
  // left is a failure.
  if (!FindReference(current, open, close)) return current;
  throw std::runtime_error("Environment references in \"" + text + "\" do not end (a variable refers to itself)");
}

}  // namespace verity
