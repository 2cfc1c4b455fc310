/*
 * Builds the rows of a conflict tree from the conflicts found per object, and finds the record
 * behind a row again. Fill keeps a copy of each record in m_records and hands the model pointers
 * into it, which RecordAt casts back. Recheck replaces the entries but leaves the model and the
 * records alone, so the rows show the earlier state until Fill runs again.
 */
#include "smarker-conflicts.h"

namespace markers {

// The braces fill SConflictRecord by position: number_b becomes the level, number_c the value and
// number_d the categories, so reordering its fields would mix them up.
SConflictRecord RecordOf(const rarod::smarker_conflict_part_t& part) {
  return {part.text_a, part.number_a, part.number_b, part.number_c, part.number_d, part.text_b};
}

int ConflictImage(std::int32_t partakerType) {
  switch (partakerType) {
    case 'E': return 5;
    case 'V': return 3;
    case 'S': return 11;
    case 'N': return 5;
    case 'A': return 12;
    default: return 18;
  }
}

CSmarkerConflicts::CSmarkerConflicts(std::int32_t partakerType, const console::CSmarkersCache* cache,
                                     ConflictEntries entries)
    : m_partakerType(partakerType), m_cache(cache), m_entries(std::move(entries)) {}

void CSmarkerConflicts::Fill(ob_ctl::CTreeListModel& model, const LoadText& text) {
  // The model is emptied first because its rows point into m_records.
  model.Clear();
  m_records.clear();
  for (const auto& [name, entry] : m_entries) {
    const SConflictRecord& top = m_records.emplace_back(SConflictRecord{name, 'V', 1000, 0, 0, entry.displayName});
    const int row = model.InsertItem(top.displayName, ConflictImage(top.partakerType), -1,
                                     const_cast<SConflictRecord*>(&top), false);
    // Level and categories come from the cache by object name; the top record's own level 1000 and
    // categories 0 are not shown.
    model.AddSubItem(row, m_cache->GetObjectSmarkerLevelName(name), -1);
    model.AddSubItem(row, m_cache->GetObjectSmarkerCategoriesText(name), -1);
    model.AddSubItem(row, text(top.value != 0 ? kIdsHasRight : kIdsHasNoRight), -1);
    for (const auto& conflict : entry.conflicts) {
      // Both sides are tested on their own, so a conflict between two other objects adds two rows,
      // and one with the object on one side adds one.
      if (conflict.left.text_a != name) AddConflictRow(model, row, RecordOf(conflict.left), text);
      if (conflict.right.text_a != name) AddConflictRow(model, row, RecordOf(conflict.right), text);
    }
  }
}

void CSmarkerConflicts::AddConflictRow(ob_ctl::CTreeListModel& model, int parent, const SConflictRecord& record,
                                       const LoadText& text) {
  const SConflictRecord& kept = m_records.emplace_back(record);
  // The level's name first: an unknown level throws before the row is there.
  const std::wstring level = m_cache->GetObjectSmarkerLevelName(static_cast<std::uint32_t>(kept.level));
  const std::wstring categories = m_cache->GetSmarkerCategoriesText(static_cast<std::uint32_t>(kept.categories));
  const int row = model.InsertItem(kept.displayName, ConflictImage(kept.partakerType), parent,
                                   const_cast<SConflictRecord*>(&kept), false);
  model.AddSubItem(row, level, -1);
  model.AddSubItem(row, categories, -1);
  model.AddSubItem(row, text(kept.value != 0 ? kIdsHasRight : kIdsHasNoRight), -1);
}

const SConflictRecord* CSmarkerConflicts::RecordAt(const ob_ctl::CTreeListModel& model, int row) const {
  const ob_ctl::TreeListItem* item = model.GetItem(row);
  return item == nullptr ? nullptr : static_cast<const SConflictRecord*>(item->userData);
}

bool CSmarkerConflicts::Recheck(const Checker& check) {
  ConflictEntries left;
  for (const auto& [name, entry] : m_entries) {
    std::vector<rarod::smarker_conflict_t> conflicts = check(name);
    if (!conflicts.empty()) left[name] = {entry.displayName, std::move(conflicts)};
  }
  m_entries = std::move(left);
  return !m_entries.empty();
}

std::vector<std::uint32_t> CSmarkerConflicts::CategoryColors(const SConflictRecord& record) const {
  // The test is on the kind, not on the row's depth: a conflicting object of the checked kind is
  // looked up in the cache by name too.
  if (record.partakerType == m_partakerType) return m_cache->GetObjectSmarkerCategoryColors(record.name);
  return m_cache->GetSmarkerCategoryColors(static_cast<std::uint32_t>(record.categories));
}

std::uint32_t CSmarkerConflicts::LevelId(const SConflictRecord& record) const {
  if (record.partakerType == m_partakerType) return m_cache->GetObjectSmarkerLevelId(record.name);
  return static_cast<std::uint32_t>(record.level);
}

}  // namespace markers
