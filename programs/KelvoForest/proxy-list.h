// The lists of target servers: the silent mode's command-line list and the
// saved list kept as the server option "ForestProxyList".
#pragma once

#include <set>
#include <string>
#include <vector>

namespace forest {

// The command line's list cut at every ";" and ",": pieces unchanged, empty ones
// kept (an empty text is one empty name), in their order.
std::vector<std::wstring> SplitTargets(const std::wstring& text);
// The saved list read back: ";" and "," separate, a run of separators counts as
// one, an end with separators gives one empty name; ordered, each name once.
std::set<std::wstring> SplitSavedProxies(const std::wstring& text);
// The names joined with ";" in their order, nothing added or removed.
std::wstring JoinSavedProxies(const std::vector<std::wstring>& names);

}  // namespace forest
