/*
 * Holds a grid of allowed flags in flat arrays that share one cell numbering, given by Index. Load
 * fills the grid from the server's records, the accessors read or change single cells, and Save
 * turns the grid back into id pairs and sends them. Saving is possible only after a load has
 * completed.
 */
#include "smarkers-matrix.h"

#include <stdexcept>

#include "cmid/cmid.h"

namespace markers {

void CSmarkersMatrix::Clear() {
  m_loaded = false;
  m_levels.clear();
  m_categories.clear();
  m_pairs.clear();
  m_allowed.clear();
  m_listed.clear();
}

CSmarkersMatrix::SRead CSmarkersMatrix::Read() {
  SRead read;
  cmidGetAllowedSmarkerCombinationsMatrix(&read.pairs);
  cmidEnumSmarkerCategories(&read.categories);
  cmidEnumSmarkerLevelsEx(&read.levels);
  return read;
}

void CSmarkersMatrix::Load() {
  // Clearing before the reads means that a call that throws leaves an empty, unloaded matrix
  // instead of the previous contents.
  Clear();
  const SRead read = Read();
  Load(read.pairs, read.categories, read.levels);
}

void CSmarkersMatrix::Load(const std::vector<rarod::smarker_pair_t>& pairs,
                           const std::vector<rarod::smarker_info_t>& categories,
                           const std::vector<rarod::smarker_info_t>& levels) {
  Clear();
  m_levels = levels;
  m_categories = categories;
  m_pairs.reserve(levels.size() * categories.size());
  m_allowed.assign(levels.size() * categories.size(), 0);
  m_listed.assign(levels.size() * categories.size(), 0);
  // Categories form the outer loop so that the push order matches Index; swapping the loops would
  // attach the wrong records to the flags.
  for (const auto& category : categories) {
    for (const auto& level : levels) m_pairs.push_back({level, category});
  }
  // Cells without a matching pair keep both flags at 0, which tells them apart from pairs listed
  // as not allowed. Pairs whose ids match no level or category are dropped.
  for (std::size_t row = 0; row < categories.size(); ++row) {
    for (std::size_t column = 0; column < levels.size(); ++column) {
      // The first pair the server lists for the combination counts.
      for (const auto& pair : pairs) {
        if (pair.first == levels[column].id && pair.second == categories[row].id) {
          m_allowed[Index(row, column)] = pair.allowed ? 1 : 0;
          m_listed[Index(row, column)] = 1;
          break;
        }
      }
    }
  }
  m_loaded = true;
}

// With 3 levels, row 1 and column 2 give 1 * 3 + 2 = 5. The column needs its own check: with 2
// levels, row 0 and column 2 would otherwise land on row 1, column 0.
std::size_t CSmarkersMatrix::Index(std::size_t row, std::size_t column) const {
  if (row >= m_categories.size() || column >= m_levels.size()) throw std::out_of_range("No such matrix cell");
  return row * m_levels.size() + column;
}

bool CSmarkersMatrix::IsAllowed(std::size_t row, std::size_t column) const { return m_allowed[Index(row, column)] != 0; }

void CSmarkersMatrix::SetAllowed(std::size_t row, std::size_t column, bool allowed) {
  m_allowed[Index(row, column)] = allowed ? 1 : 0;
}

bool CSmarkersMatrix::WasListed(std::size_t row, std::size_t column) const { return m_listed[Index(row, column)] != 0; }

const CSmarkersMatrix::SPair& CSmarkersMatrix::Pair(std::size_t row, std::size_t column) const {
  return m_pairs[Index(row, column)];
}

std::vector<rarod::smarker_pair_t> CSmarkersMatrix::Pairs() const {
  std::vector<rarod::smarker_pair_t> pairs;
  pairs.reserve(m_pairs.size());
  for (std::size_t i = 0; i < m_pairs.size(); ++i) {
    pairs.push_back({m_pairs[i].level.id, m_pairs[i].category.id, m_allowed[i] != 0});
  }
  return pairs;
}

void CSmarkersMatrix::Save() const {
  // The flag is tested, not emptiness, because a successful load may also yield no cells.
  if (!m_loaded) throw std::logic_error("The marker combinations were not loaded; nothing is saved");
  Send(Pairs());
}

void CSmarkersMatrix::Send(const std::vector<rarod::smarker_pair_t>& pairs) {
  cmidSetAllowedSmarkerCombinationsMatrix(pairs);
}

}  // namespace markers
