#include "smarker-trumps.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>

namespace markers {
namespace {

bool NameAt(const std::wstring& text, std::size_t at, const std::wstring& name) {
  return !name.empty() && text.compare(at, name.size(), name) == 0;
}

// The value as a subsequence of the kinds in list order that spells it out
// exactly, with the fewest names when several do; nullopt when there is none.
std::optional<std::vector<bool>> InListOrder(const std::wstring& stored, const std::vector<rarod::option_t>& kinds) {
  constexpr std::size_t kNone = SIZE_MAX;
  const std::size_t n = kinds.size();
  const std::size_t len = stored.size();
  // names[k][p]: fewest names from kind k on that spell the text from p on.
  std::vector<std::vector<std::size_t>> names(n + 1, std::vector<std::size_t>(len + 1, kNone));
  names[n][len] = 0;
  for (std::size_t k = n; k-- > 0;) {
    const std::wstring& name = kinds[k].name;
    for (std::size_t p = 0; p <= len; ++p) {
      std::size_t best = names[k + 1][p];
      if (NameAt(stored, p, name) && names[k + 1][p + name.size()] != kNone) {
        best = std::min(best, names[k + 1][p + name.size()] + 1);
      }
      names[k][p] = best;
    }
  }
  if (names[0][0] == kNone) return std::nullopt;
  std::vector<bool> cleared(n, false);
  std::size_t p = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (names[k + 1][p] == names[k][p]) continue;  // leaving the kind out costs nothing
    cleared[k] = true;
    p += kinds[k].name.size();
  }
  return cleared;
}

// Any order: fewest unexplained characters, then fewest names.
std::vector<bool> AnyOrder(const std::wstring& stored, const std::vector<rarod::option_t>& kinds) {
  const std::size_t len = stored.size();
  struct Cost {
    std::size_t skipped = 0;
    std::size_t names = 0;
    bool operator<(const Cost& o) const { return skipped != o.skipped ? skipped < o.skipped : names < o.names; }
  };
  std::vector<Cost> best(len + 1);
  std::vector<std::ptrdiff_t> choice(len + 1, -1);  // kind taken at p, -1 = a skipped character
  for (std::size_t p = len; p-- > 0;) {
    best[p] = {best[p + 1].skipped + 1, best[p + 1].names};
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (!NameAt(stored, p, kinds[k].name)) continue;
      const Cost& after = best[p + kinds[k].name.size()];
      const Cost taken{after.skipped, after.names + 1};
      if (taken < best[p]) {
        best[p] = taken;
        choice[p] = static_cast<std::ptrdiff_t>(k);
      }
    }
  }
  std::vector<bool> cleared(kinds.size(), false);
  for (std::size_t p = 0; p < len;) {
    if (choice[p] < 0) {
      ++p;
      continue;
    }
    cleared[static_cast<std::size_t>(choice[p])] = true;
    p += kinds[static_cast<std::size_t>(choice[p])].name.size();
  }
  return cleared;
}

}  // namespace

std::vector<bool> ClearedKinds(const std::wstring& stored, const std::vector<rarod::option_t>& kinds) {
  if (auto cleared = InListOrder(stored, kinds)) return *cleared;
  return AnyOrder(stored, kinds);
}

std::wstring TrumpsValue(const std::vector<rarod::option_t>& kinds, const std::vector<bool>& cleared) {
  std::wstring value;
  for (std::size_t k = 0; k < kinds.size() && k < cleared.size(); ++k) {
    if (cleared[k]) value += kinds[k].name;
  }
  return value;
}

}  // namespace markers
