/*
 * Holds a local copy of the policy sets and groups and turns it into tree-list rows. Load or
 * Assign supplies both lists, Fill joins them through ShownGroups, and SetOfRow leads from a row
 * back to its record. The rows hold plain pointers into m_sets, so they must be cleared and filled
 * again once that vector is replaced. Update also changes the local copy, while Remove leaves it
 * alone until the next Load.
 */
#include "programs/KelvoAdmin/markers/policy-sets-model.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "programs/KelvoAdmin/markers/policy-params.h"

namespace markers {

void CPolicySetsModel::Load() {
  // Both lists are emptied before either read, so a failure in the second one cannot leave old
  // sets beside new groups.
  m_sets.clear();
  m_groups.clear();
  CPolicyProvider::Instance().EnumPolicyGroups(m_groups);
  cmidEnumPolicySets(&m_sets);
}

std::vector<const rarod::policy_group_info_t*> CPolicySetsModel::ShownGroups(const rarod::policy_set_t& set) const {
  std::vector<const rarod::policy_group_info_t*> shown;
  for (const auto& group : m_groups) {
    // The search ends at the first entry with this id, even when its flag is off.
    const auto entry = std::find_if(set.entries.begin(), set.entries.end(),
                                    [&](const rarod::policy_entry_t& e) { return e.id == group.id; });
    if (entry != set.entries.end() && entry->flag) shown.push_back(&group);
  }
  return shown;
}

void CPolicySetsModel::Fill(ob_ctl::CTreeListModel& rows, const std::wstring& placeholder) const {
  for (const auto& set : m_sets) {
    const int row = rows.InsertItem(set.name, kSetImage, -1, const_cast<rarod::policy_set_t*>(&set), false);
    rows.AddSubItem(row, set.description, -1);
    const auto groups = ShownGroups(set);
    for (const auto* group : groups) {
      const int child = rows.InsertItem(group->name, kGroupImage, row, nullptr, true);
      rows.AddSubItem(child, group->text_b, -1);
    }
    if (groups.empty()) {
      const int child = rows.InsertItem(placeholder, kPlaceholderImage, row, nullptr, true);
      rows.AddSubItem(child, L"", -1);
    }
  }
}

const rarod::policy_set_t* CPolicySetsModel::SetOfRow(const ob_ctl::IListRowSource& rows, int row) {
  const ob_ctl::TreeListItem* item = rows.GetItem(row);
  if (item == nullptr || item->level != 0) return nullptr;
  return static_cast<const rarod::policy_set_t*>(item->userData);
}

bool CPolicySetsModel::Update(std::int32_t id, const std::wstring& name, const std::wstring& description) {
  const auto set = std::find_if(m_sets.begin(), m_sets.end(), [&](const auto& s) { return s.id == id; });
  // An id not in m_sets has nothing to compare with, so its texts are sent anyway.
  if (set != m_sets.end() && set->name == name && set->description == description) return false;
  // The call comes before the local change: if it throws, the old texts stay and the same edit
  // still counts as a difference.
  cmidUpdatePolicySet(static_cast<unsigned>(id), name, description);
  if (set != m_sets.end()) {
    set->name = name;
    set->description = description;
  }
  return true;
}

void CPolicySetsModel::Remove(const std::vector<std::int32_t>& ids, std::size_t& removed) {
  removed = 0;
  for (const std::int32_t id : ids) {
    const auto set = std::find_if(m_sets.begin(), m_sets.end(), [&](const auto& s) { return s.id == id; });
    const std::wstring name = set != m_sets.end() ? set->name : std::wstring();
    ob_log::InfoFormat("Removing policy set '%1%' from database.", name);
    cmidRemovePolicySet(static_cast<unsigned>(id));
    ++removed;
    ob_log::Info("Policy set has been successfully removed.");
  }
}

std::wstring TrimBlanks(const std::wstring& text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  // The second loop stops at begin, so three blanks give begin = end = 3 and an empty result.
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool PolicySetPropsChanged(const std::wstring& heldName, const std::wstring& heldDescription,
                           const std::wstring& name, const std::wstring& description) {
  const std::wstring trimmed = TrimBlanks(name);
  return !trimmed.empty() && (trimmed != heldName || description != heldDescription);
}

}  // namespace markers
