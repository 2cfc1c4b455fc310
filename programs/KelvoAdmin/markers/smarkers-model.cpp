/*
 * Keeps local lists of levels and categories in step with the server. Load fills both lists; each
 * edit then notifies the marker pages, makes its server call and only afterwards changes the local
 * entry, so a call that throws leaves that entry as it was. Callers address entries by their
 * position in the lists, and positions shift after a deletion.
 */
#include "programs/KelvoAdmin/markers/smarkers-model.h"

#include <algorithm>
#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"

namespace markers {
namespace {

// `except` is the position of the entry being edited, so that its own name does not count as
// taken. A negative value matches no position and leaves every name in.
std::set<std::wstring> NamesOf(const std::vector<rarod::smarker_info_ext_t>& list, std::ptrdiff_t except) {
  std::set<std::wstring> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (static_cast<std::ptrdiff_t>(i) != except) names.insert(list[i].name);
  }
  return names;
}

rarod::smarker_info_t InfoOf(const rarod::smarker_info_ext_t& ext) {
  return {ext.id, ext.name, ext.description, ext.color};
}

}  // namespace

void CSmarkersModel::Load() { Read(m_levels, m_categories); }

void CSmarkersModel::Read(std::vector<rarod::smarker_info_ext_t>& levels,
                          std::vector<rarod::smarker_info_ext_t>& categories) {
  levels.clear();
  categories.clear();
  cmidEnumSmarkerLevelsExt(&levels);
  cmidEnumSmarkerCategoriesExt(&categories);
}

std::set<std::wstring> CSmarkersModel::TakenCategoryNames(std::ptrdiff_t except) const {
  return NamesOf(m_categories, except);
}

std::set<std::wstring> CSmarkersModel::TakenLevelNames(std::ptrdiff_t except) const {
  return NamesOf(m_levels, except);
}

// Does nothing without a callback. The editing methods call this before their server call, so the
// pages are told even if that call then throws.
void CSmarkersModel::TellMarkerPages() const {
  if (!m_tell) return;
  for (const int page : kMarkerPages) m_tell(page);
}

std::int32_t CSmarkersModel::CreateCategory(const std::wstring& name, const std::wstring& description,
                                            std::int32_t colour) {
  TellMarkerPages();
  // The id is sent as 0; the one the server call returns goes into the local entry.
  const rarod::smarker_info_t info{0, name, description, colour};
  const auto id = static_cast<std::int32_t>(cmidCreateSmarkerCategory(info));
  rarod::smarker_info_ext_t ext;
  ext.id = id;
  ext.name = name;
  ext.description = description;
  ext.color = colour;
  m_categories.push_back(ext);
  ob_log::Info(ob_str::Format(
      "Security marker category '%s' (description: '%s', id: '%d') has been successfully created.", ToUtf8(name),
      ToUtf8(description), static_cast<int>(id)));
  return id;
}

bool CSmarkersModel::UpdateCategory(std::size_t index, const std::wstring& name, const std::wstring& description,
                                    std::int32_t colour) {
  // at() throws std::out_of_range for a bad index, before any page is told or anything is sent.
  rarod::smarker_info_ext_t& category = m_categories.at(index);
  // Compared exactly: a change of letter case is a change.
  if (category.name == name && category.description == description && category.color == colour) return false;
  TellMarkerPages();
  // Starting from the stored entry carries its id into the record sent.
  rarod::smarker_info_t info = InfoOf(category);
  info.name = name;
  info.description = description;
  info.color = colour;
  cmidUpdateSmarkerCategory(info);
  category.name = name;
  category.description = description;
  category.color = colour;
  return true;
}

bool CSmarkersModel::RenameLevel(std::size_t index, const std::wstring& name) {
  rarod::smarker_info_ext_t& level = m_levels.at(index);
  if (level.name == name) return false;
  TellMarkerPages();
  // The record sent holds all details of the level, so the description and colour are copied from
  // the entry and only the name differs.
  rarod::smarker_info_t info = InfoOf(level);
  info.name = name;
  cmidUpdateSmarkerLevelDetails(info);
  level.name = name;
  return true;
}

void CSmarkersModel::DeleteCategories(std::vector<std::size_t> indexes) {
  std::sort(indexes.begin(), indexes.end());
  // A repeated index would otherwise delete the entry that moved into the freed position as well.
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  TellMarkerPages();
  // Goes from the highest index down so that erasing does not shift those still to come: {3, 1, 3}
  // becomes {1, 3}, and removing 3 first leaves 1 valid. If a server call throws, the entries
  // already deleted are gone from the list and the rest remain.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    if (*it >= m_categories.size()) continue;
    cmidDeleteSmarkerCategory(static_cast<unsigned>(m_categories[*it].id));
    // Logged before the erase, since the name and description are read from the entry.
    ob_log::InfoFormat("Security marker category '%1%' (description: '%2%') has been successfully deleted.",
                       ToUtf8(m_categories[*it].name), ToUtf8(m_categories[*it].description));
    m_categories.erase(m_categories.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

// Rows follow the order of `indexes`, repeats included. Unlike DeleteCategories, which skips an
// index out of range, at() throws here.
std::vector<SBindingRow> CSmarkersModel::BindingRows(bool levels, const std::vector<std::size_t>& indexes) const {
  const auto& list = levels ? m_levels : m_categories;
  std::vector<SBindingRow> rows;
  for (const std::size_t i : indexes) {
    const auto& entry = list.at(i);
    rows.push_back({levels, entry.id, entry.policy_set.id, entry.policy_set.name});
  }
  return rows;
}

// Finds the entry by id, not position, so the row stays usable after the list has shifted. Only
// the local copy changes; an id that is not found changes nothing.
void CSmarkersModel::ApplyBinding(const SBindingRow& row) {
  auto& list = row.level ? m_levels : m_categories;
  for (auto& entry : list) {
    if (entry.id == row.id) {
      entry.policy_set.id = row.policySetId;
      entry.policy_set.name = row.policySetName;
    }
  }
}

}  // namespace markers
