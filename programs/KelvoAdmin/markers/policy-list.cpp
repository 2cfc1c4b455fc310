/*
 * Turns a set's policies and groups into a flat vector of rows and keeps that vector in step as
 * groups fold and policies are switched or edited. A load fills m_data and m_groupNames, sorts the
 * groups, puts a synthetic group in front where one is needed, sets the fold flags and ends in
 * Rebuild, which derives m_rows afresh. The later edits take a row, group or policy index, change
 * m_data or m_folded and call Rebuild again. m_folded runs parallel to m_data.groups, and rows
 * hold indices into m_data, so a change to the groups or their members must be followed by Rebuild
 * before the rows are used.
 */
#include "programs/KelvoAdmin/markers/policy-list.h"

#include <algorithm>

#include "programs/KelvoAdmin/markers/policy-params.h"

namespace markers {

CPolicyListController::CPolicyListController(LoadText text) : m_text(std::move(text)) {}

// The stored index is a shortcut, trusted while it is in range and the policy there still bears
// the member's name. Otherwise the first policy of that name is searched for. A result equal to
// policies.size() means none, so callers must compare before indexing.
std::size_t CPolicyListController::PolicyIndexOf(const rarod::policy_member_t& member) const {
  if (member.policy && *member.policy < m_data.policies.size() &&
      m_data.policies[*member.policy].name == member.name) {
    return *member.policy;
  }
  for (std::size_t i = 0; i < m_data.policies.size(); ++i) {
    if (m_data.policies[i].name == member.name) return i;
  }
  return m_data.policies.size();
}

rarod::policy_info_t* CPolicyListController::PolicyOf(const rarod::policy_member_t& member) {
  const std::size_t index = PolicyIndexOf(member);
  return index < m_data.policies.size() ? &m_data.policies[index] : nullptr;
}

const rarod::policy_info_t* CPolicyListController::PolicyOf(const rarod::policy_member_t& member) const {
  const std::size_t index = PolicyIndexOf(member);
  return index < m_data.policies.size() ? &m_data.policies[index] : nullptr;
}

// Takes a snapshot: a policy switched off later stays a member and its row just shows the off
// text, while one switched on later is not added.
void CPolicyListController::AddEnabledGroup(std::int32_t groupId) {
  rarod::policy_group_t group;
  group.id = groupId;
  for (std::size_t i = 0; i < m_data.policies.size(); ++i) {
    if (!m_data.policies[i].flag) continue;
    // The member names the policy by its identifier, as every server group does.
    group.members.push_back(rarod::policy_member_t{m_data.policies[i].name, true, i});
  }
  m_data.groups.insert(m_data.groups.begin(), std::move(group));
  // The new flag goes in front like the group. Without it, Rebuild's resize would add a flag at
  // the end and each older group would take its neighbour's fold state.
  m_folded.insert(m_folded.begin(), false);
  Rebuild();
}

std::wstring CPolicyListController::GroupCaption(const rarod::policy_group_t& group) const {
  if (group.id == kCombinedGroup) return m_text(kCombinedText);
  if (group.id == kEnabledGroup) return m_text(kEnabledText);
  for (const auto& names : m_groupNames) {
    if (names.id == group.id) return names.name;
  }
  return m_text(kNoNameText);
}

// Reorders the members without rebuilding, so existing rows point at the wrong members until
// Rebuild runs. A member without a policy sorts under an empty name, ahead of the named ones in
// its run.
void CPolicyListController::SortGroup(rarod::policy_group_t& group, bool incompleteFirst) {
  const auto name = [this](const rarod::policy_member_t& m) {
    const rarod::policy_info_t* policy = PolicyOf(m);
    return policy != nullptr ? policy->text_b : std::wstring();
  };
  const auto byName = [&](const rarod::policy_member_t& a, const rarod::policy_member_t& b) {
    return name(a) < name(b);
  };
  auto& members = group.members;
  if (!incompleteFirst) {
    std::stable_sort(members.begin(), members.end(), byName);
    return;
  }
  // Completeness counts here even for a policy that is switched off, unlike in StateText. With C,
  // B, A, D where B and D are incomplete, the partition gives B, D, C, A and the two sorts give B,
  // D, A, C.
  const auto split = std::stable_partition(members.begin(), members.end(), [this](const rarod::policy_member_t& m) {
    const rarod::policy_info_t* policy = PolicyOf(m);
    return policy != nullptr && !AreParamsValid(policy->values);
  });
  std::stable_sort(members.begin(), split, byName);
  std::stable_sort(split, members.end(), byName);
}

// A switched-off policy never warns, even with incomplete values. `warning` may be null.
std::wstring CPolicyListController::StateText(const rarod::policy_info_t& policy, bool* warning) const {
  const bool incomplete = policy.flag && !AreParamsValid(policy.values);
  if (warning != nullptr) *warning = incomplete;
  if (incomplete) return m_text(kIncompleteText);
  return m_text(policy.flag ? kOnText : kOffText);
}

CPolicyListController::SRead CPolicyListController::Read(std::uint32_t setId) {
  SRead read;
  CPolicyProvider::Instance().EnumPolicyGroups(read.groupNames);
  CPolicyProvider::Instance().GetPolicies(setId, read.data);
  return read;
}

void CPolicyListController::Clear() {
  m_groupNames.clear();
  m_data = {};
  m_folded.clear();
  m_rows.clear();
}

void CPolicyListController::LoadForEditor(std::uint32_t setId) {
  // Emptied before the read, so if Read throws, the rows of the previous set are not left behind.
  Clear();
  LoadForEditor(Read(setId));
}

void CPolicyListController::LoadForEditor(SRead read) {
  Clear();
  m_groupNames = std::move(read.groupNames);
  m_data = std::move(read.data);
  m_folded.assign(m_data.groups.size(), false);
  for (auto& group : m_data.groups) SortGroup(group, false);
  AddEnabledGroup(kEnabledGroup);
  // The new group lists its policies in the record's order and was not there for the loop above,
  // so it is sorted separately.
  SortGroup(m_data.groups.front(), false);
  for (std::size_t g = 0; g < m_data.groups.size(); ++g) {
    const std::int32_t id = m_data.groups[g].id;
    m_folded[g] = id != kCombinedGroup && id != kEnabledGroup;
  }
  Rebuild();
}

void CPolicyListController::LoadForWizard(std::uint32_t sourceSetId, std::set<std::uint32_t>& selectedGroups) {
  Clear();
  LoadForWizard(sourceSetId != 0, Read(sourceSetId), selectedGroups);
}

void CPolicyListController::LoadForWizard(bool copy, SRead read, std::set<std::uint32_t>& selectedGroups) {
  Clear();
  m_groupNames = std::move(read.groupNames);
  m_data = std::move(read.data);
  if (!copy) {
    // Only the chosen groups, their policies switched on.
    std::vector<rarod::policy_group_t> kept;
    for (auto& group : m_data.groups) {
      if (selectedGroups.count(static_cast<std::uint32_t>(group.id)) == 0) continue;
      kept.push_back(std::move(group));
    }
    m_data.groups = std::move(kept);
    // Policies outside the chosen groups keep the switch they were read with. One shared by two
    // chosen groups is a single record, so it shows as on in both.
    for (auto& group : m_data.groups) {
      for (const auto& member : group.members) {
        if (rarod::policy_info_t* policy = PolicyOf(member)) policy->flag = true;
      }
    }
  }
  for (auto& group : m_data.groups) SortGroup(group, !copy);
  const bool several = selectedGroups.size() > 1 || copy;
  m_folded.assign(m_data.groups.size(), false);
  if (several) {
    if (copy) {
      AddEnabledGroup(kCombinedGroup);
    } else {
      // Every policy of the chosen groups, each once (the first group naming it keeps it).
      rarod::policy_group_t combined;
      combined.id = kCombinedGroup;
      std::set<std::wstring> taken;
      // Built completely before the insert below, which would invalidate this loop's iterators.
      // Groups {ssh, pwd, log} and {tools, ssh} give four members, with ssh taken once.
      for (const auto& group : m_data.groups) {
        for (const auto& member : group.members) {
          if (taken.insert(member.name).second) combined.members.push_back(member);
        }
      }
      m_data.groups.insert(m_data.groups.begin(), std::move(combined));
      m_folded.insert(m_folded.begin(), false);
      selectedGroups.insert(static_cast<std::uint32_t>(kCombinedGroup));
    }
    // In both branches the front group is now the combined one, which the sort above did not
    // cover.
    SortGroup(m_data.groups.front(), !copy);
    for (std::size_t g = 0; g < m_data.groups.size(); ++g) {
      const std::int32_t id = m_data.groups[g].id;
      m_folded[g] = id != kCombinedGroup && id != kEnabledGroup;
    }
  }
  Rebuild();
}

void CPolicyListController::Rebuild() {
  m_rows.clear();
  m_folded.resize(m_data.groups.size(), false);
  for (std::size_t g = 0; g < m_data.groups.size(); ++g) {
    const auto& group = m_data.groups[g];
    SPolicyListRow header;
    header.category = true;
    header.group = g;
    header.name = GroupCaption(group);
    header.folded = m_folded[g];
    m_rows.push_back(header);
    if (m_folded[g]) continue;
    for (std::size_t m = 0; m < group.members.size(); ++m) {
      const rarod::policy_info_t* policy = PolicyOf(group.members[m]);
      // A member without a policy gets no row, but `m` still counts it, so row.member stays a true
      // index into the group's members.
      if (policy == nullptr) continue;
      SPolicyListRow row;
      row.group = g;
      row.member = m;
      row.name = policy->text_b;
      row.value = StateText(*policy, &row.warning);
      m_rows.push_back(row);
    }
  }
}

// Folding adds or removes rows, so row numbers a caller holds for later groups shift.
void CPolicyListController::Fold(std::size_t groupIndex, bool folded) {
  if (groupIndex >= m_folded.size()) return;
  m_folded[groupIndex] = folded;
  Rebuild();
}

std::optional<std::size_t> CPolicyListController::PolicyIndexOfRow(std::size_t row) const {
  if (row >= m_rows.size() || m_rows[row].category) return std::nullopt;
  const std::size_t index = PolicyIndexOf(m_data.groups[m_rows[row].group].members[m_rows[row].member]);
  if (index >= m_data.policies.size()) return std::nullopt;
  return index;
}

void CPolicyListController::SetPolicyEnabled(std::size_t policyIndex, bool on) {
  // An unchanged switch returns early and leaves the rows as they are.
  if (policyIndex >= m_data.policies.size() || m_data.policies[policyIndex].flag == on) return;
  m_data.policies[policyIndex].flag = on;
  Rebuild();
}

void CPolicyListController::SetPolicyValues(std::size_t policyIndex, const std::vector<rarod::policy_value_t>& values,
                                            bool on) {
  if (policyIndex >= m_data.policies.size()) return;
  m_data.policies[policyIndex].values = values;
  m_data.policies[policyIndex].flag = on;
  Rebuild();
}

// Policies are collected first and switched afterwards, with one Rebuild for the lot. Selecting a
// group together with its own policies, or a policy twice, is harmless because the same value is
// just set again. Folds and members do not change, so row numbers stay valid.
void CPolicyListController::EnableRows(const std::vector<std::size_t>& rows, bool on) {
  std::vector<std::size_t> policies;
  for (const std::size_t row : rows) {
    if (row >= m_rows.size()) continue;
    if (!m_rows[row].category) {
      if (const auto index = PolicyIndexOfRow(row)) policies.push_back(*index);
      continue;
    }
    // A group switches all its policies, folded or not.
    for (const auto& member : m_data.groups[m_rows[row].group].members) {
      const std::size_t index = PolicyIndexOf(member);
      if (index < m_data.policies.size()) policies.push_back(index);
    }
  }
  for (const std::size_t index : policies) m_data.policies[index].flag = on;
  Rebuild();
}

// Goes through the groups, so a policy that no group names is not checked. Incomplete values of a
// switched-off policy do not count, and with no groups the result is true.
bool CPolicyListController::AllEnabledValid() const {
  for (const auto& group : m_data.groups) {
    for (const auto& member : group.members) {
      const rarod::policy_info_t* policy = PolicyOf(member);
      if (policy != nullptr && policy->flag && !AreParamsValid(policy->values)) return false;
    }
  }
  return true;
}

std::vector<std::pair<std::uint32_t, bool>> CPolicyListController::GroupSummary() const {
  std::vector<std::pair<std::uint32_t, bool>> summary;
  for (const auto& group : m_data.groups) {
    // An empty group reports true, and a member without a policy makes its group false. Synthetic
    // groups are reported too: after one of its policies is switched off, 257 gives false.
    bool all = true;
    for (const auto& member : group.members) {
      const rarod::policy_info_t* policy = PolicyOf(member);
      all = all && policy != nullptr && policy->flag;
    }
    summary.emplace_back(static_cast<std::uint32_t>(group.id), all);
  }
  return summary;
}

}  // namespace markers
