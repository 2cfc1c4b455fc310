// The marker conflicts the server's consistency check found, as the conflicts
// dialog keeps and shows them: per checked object (a virtual machine) the
// conflicts it has, and the rows of the tree list built from them (one top-level
// row per object, beneath it one row per other object in conflict with it).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "console-pages/smarkers-cache.h"
#include "controls/tree-list-model.h"
#include "rarod/records.h"

namespace markers {

// UI strings of the friends column: 10106 when the object has the right, 10107
// when it has not (one meaning wherever the console shows the right).
inline constexpr unsigned kIdsHasRight = 10106;
inline constexpr unsigned kIdsHasNoRight = 10107;

struct SConflictEntry {
  std::wstring displayName;
  std::vector<rarod::smarker_conflict_t> conflicts;
};
// By object name, in ordinal order.
using ConflictEntries = std::map<std::wstring, SConflictEntry>;

// What a row shows: the fields of one side of a conflict.
struct SConflictRecord {
  std::wstring name;
  std::int32_t partakerType = 'V';
  std::int32_t level = 1000;
  std::int32_t value = 0;
  std::int32_t categories = 0;
  std::wstring displayName;
};

SConflictRecord RecordOf(const rarod::smarker_conflict_part_t& part);
// The image of a row by its record's kind.
int ConflictImage(std::int32_t partakerType);

class CSmarkerConflicts {
 public:
  using Checker = std::function<std::vector<rarod::smarker_conflict_t>(const std::wstring& name)>;
  using LoadText = std::function<std::wstring(unsigned id)>;

  CSmarkerConflicts(std::int32_t partakerType, const console::CSmarkersCache* cache, ConflictEntries entries);

  const ConflictEntries& Entries() const { return m_entries; }
  std::int32_t PartakerType() const { return m_partakerType; }

  // Empties the model and fills it from the entries: the object's row, then a
  // row for each side of each conflict that is not the object itself. A record
  // the cache cannot describe stops the filling there and throws; the rows
  // inserted before stay.
  void Fill(ob_ctl::CTreeListModel& model, const LoadText& text);
  // The record behind a row of the last fill (none outside the rows).
  const SConflictRecord* RecordAt(const ob_ctl::CTreeListModel& model, int row) const;

  // Checks every entry again; the entries with conflicts left replace the old
  // ones. A failing check throws and changes nothing. Returns whether any
  // conflict is left.
  bool Recheck(const Checker& check);

  // The marker column sources: the cache's view of the checked objects, the
  // record's own marker for the others.
  std::vector<std::uint32_t> CategoryColors(const SConflictRecord& record) const;
  std::uint32_t LevelId(const SConflictRecord& record) const;

 private:
  void AddConflictRow(ob_ctl::CTreeListModel& model, int parent, const SConflictRecord& record, const LoadText& text);

  std::int32_t m_partakerType;
  const console::CSmarkersCache* m_cache;
  ConflictEntries m_entries;
  std::list<SConflictRecord> m_records;  // stable addresses for the model's rows
};

}  // namespace markers
