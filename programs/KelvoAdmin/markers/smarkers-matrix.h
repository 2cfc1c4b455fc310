// The allowed combinations of a marker level and a marker category, as the
// matrix dialog holds them: one row per category and one column per level, in
// the order the server listed them; each cell says whether the pair is allowed.
//
// A pair the server's matrix lacks is an unchecked cell and is saved as one, so
// a save always sends every level and category combination, category-major and
// then level, as the server listed them. A matrix that failed to load cannot be
// saved (it would replace the server's whole matrix with an empty one).
#pragma once

#include <cstddef>
#include <vector>

#include "rarod/records.h"

namespace markers {

class CSmarkersMatrix {
 public:
  // The level and category a cell stands for.
  struct SPair {
    rarod::smarker_info_t level;
    rarod::smarker_info_t category;
  };

  // What a load reads: the matrix, then the categories, then the levels.
  struct SRead {
    std::vector<rarod::smarker_pair_t> pairs;
    std::vector<rarod::smarker_info_t> categories;
    std::vector<rarod::smarker_info_t> levels;
  };
  // The three reads through the client library, in the server's order of
  // calls; touches no matrix, so it may run on any thread. Throws what the
  // calls throw.
  static SRead Read();
  // Read() into this matrix. Throws what the calls throw and leaves the matrix
  // not loaded then.
  void Load();
  // The same from records in hand.
  void Load(const std::vector<rarod::smarker_pair_t>& pairs, const std::vector<rarod::smarker_info_t>& categories,
            const std::vector<rarod::smarker_info_t>& levels);
  // Forgets everything; the matrix is not loaded.
  void Clear();

  bool IsLoaded() const { return m_loaded; }
  const std::vector<rarod::smarker_info_t>& Levels() const { return m_levels; }
  const std::vector<rarod::smarker_info_t>& Categories() const { return m_categories; }

  // Row = category index, column = level index (both from 0).
  bool IsAllowed(std::size_t row, std::size_t column) const;
  void SetAllowed(std::size_t row, std::size_t column, bool allowed);
  // Whether the server's matrix named this pair.
  bool WasListed(std::size_t row, std::size_t column) const;
  const SPair& Pair(std::size_t row, std::size_t column) const;

  // Every combination, category-major then level: (level id, category id, allowed).
  std::vector<rarod::smarker_pair_t> Pairs() const;
  // Sends Pairs() through the client library. Throws std::logic_error when the
  // matrix is not loaded, before anything is sent.
  void Save() const;
  // Sends these pairs through the client library (any thread).
  static void Send(const std::vector<rarod::smarker_pair_t>& pairs);

 private:
  std::size_t Index(std::size_t row, std::size_t column) const;

  bool m_loaded = false;
  std::vector<rarod::smarker_info_t> m_levels;
  std::vector<rarod::smarker_info_t> m_categories;
  std::vector<SPair> m_pairs;  // row-major
  std::vector<char> m_allowed;
  std::vector<char> m_listed;
};

}  // namespace markers
