// What shapes the entries of input templates while they are read for signing:
// the caller's selection ("name=value&name=value") and the expansion of
// environment references ("<%NAME%>") in "src" and "path".
#pragma once

#include <map>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace verity {

// Names in ascending byte order, each once; empty accepts every entry.
using TSelection = std::map<std::string, std::string>;

// Pairs split at "&", name and value at "=" (later fields ignored, a later pair
// of the same name wins). Empty pieces are skipped; a piece without "=" throws
// std::runtime_error.
TSelection ParseSelection(const std::string& text);

// Whether every pair accepts the entry: a missing key never rejects; a key with
// children accepts when one direct child's text equals the value. Names are
// dotted paths into the entry.
bool MatchesSelection(const TSelection& selection, const boost::property_tree::ptree& entry);

// Replaces the first reference, again and again, until none is left. A "<%"
// without a later "%>" stays as it is. An undefined variable throws
// std::runtime_error "Environment variable "NAME" not found"; so does a text
// whose references keep producing references (a variable that refers to itself)
// after MAX_EXPANSION_ROUNDS replacements.
std::string ExpandEnvironment(const std::string& text);
inline constexpr int MAX_EXPANSION_ROUNDS = 256;

}  // namespace verity
