// The "SMarkerTrumps" server option: the names (keys) of the partaker kinds
// whose box is cleared in the mandatory access dialog, concatenated in list
// order with no separator. The daemon reads that form, so it stays; this reads
// it back as a sequence of whole kind names, so a kind whose name lies inside
// another one's ("A" beside "AB") is not taken as cleared.
#pragma once

#include <string>
#include <vector>

#include "rarod/records.h"

namespace markers {

inline constexpr wchar_t kSMarkerTrumps[] = L"SMarkerTrumps";

// For each kind, in the kinds' order: true when its name is one of the whole
// names the stored value is made of (its box is cleared). The value is first
// read as the kinds' names in list order (what this dialog writes), with the fewest names when the text reads
// more than one way; when it is
// not of that form (written by another tool in its own order), as any sequence
// of the kinds' names, the one that leaves the fewest characters unexplained
// and, among those, uses the fewest names. A kind named "" is never cleared.
std::vector<bool> ClearedKinds(const std::wstring& stored, const std::vector<rarod::option_t>& kinds);

// The value to store: the names of the cleared kinds in list order.
std::wstring TrumpsValue(const std::vector<rarod::option_t>& kinds, const std::vector<bool>& cleared);

}  // namespace markers
