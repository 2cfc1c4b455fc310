// What the policy sets page shows and changes, without its windows: the sets
// stored on the server, each with the policy groups switched on in it (groups
// the console does not show are left out), as the rows of a tree list; a set's
// name and description changed; sets removed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "controls/tree-list-model.h"
#include "rarod/records.h"

namespace markers {

class CPolicySetsModel {
 public:
  // Row images of the page's strip: a placeholder, a group, a set.
  static constexpr int kPlaceholderImage = 1, kGroupImage = 2, kSetImage = 3;

  // Reads the groups (through the policy provider), then the sets. A failing
  // read throws and keeps what was read before it.
  void Load();
  // Sets and groups read elsewhere (the wizard's copy of the sets).
  void Assign(std::vector<rarod::policy_set_t> sets, std::vector<rarod::policy_group_info_t> groups) {
    m_sets = std::move(sets);
    m_groups = std::move(groups);
  }
  const std::vector<rarod::policy_set_t>& Sets() const { return m_sets; }
  const std::vector<rarod::policy_group_info_t>& Groups() const { return m_groups; }

  // The groups of the set that are shown: the loaded groups, in their order,
  // whose switch in the set is on (the first switch of a group decides; a switch
  // of a group not loaded is ignored).
  std::vector<const rarod::policy_group_info_t*> ShownGroups(const rarod::policy_set_t& set) const;
  // One set row per set (its record as the row's data), its shown groups below
  // it, or one placeholder row with `placeholder` when it has none; the rows below a set
  // are leaves (marked: no expand box).
  void Fill(ob_ctl::CTreeListModel& rows, const std::wstring& placeholder) const;
  // The set of a row: null for a group or placeholder row.
  static const rarod::policy_set_t* SetOfRow(const ob_ctl::IListRowSource& rows, int row);

  // A set's new name and description, sent when either differs; false when
  // nothing differs (nothing sent). Throws what the call throws.
  bool Update(std::int32_t id, const std::wstring& name, const std::wstring& description);
  // Removes the sets in order; a failure ends the run and rethrows after `removed`
  // counts the sets removed before it.
  void Remove(const std::vector<std::int32_t>& ids, std::size_t& removed);

 private:
  std::vector<rarod::policy_set_t> m_sets;
  std::vector<rarod::policy_group_info_t> m_groups;
};

// The properties dialog's rule: OK while the trimmed name is not empty and the
// name or the description differs from the held ones.
bool PolicySetPropsChanged(const std::wstring& heldName, const std::wstring& heldDescription,
                           const std::wstring& name, const std::wstring& description);
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace markers
