// The policies of one set as the policy list shows and edits them, without the
// list's window: the set's groups (a synthetic group of the switched-on
// policies first) with their policies in order, each policy's state text and
// warning, switching policies on and off, the completeness of the whole set,
// and what is sent back (every policy) with the group summary.
//
// The one controller of the policies editor dialog and of the policy set
// wizard's policies page (callers that name it the policies editor get this
// class). Group members name their policy by its identifier and hold its index
// in the record's policies, never a pointer, so the record can be copied.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace markers {

// One row of the list: a group (category) row or a policy row.
struct SPolicyListRow {
  bool category = false;
  std::size_t group = 0;   // index in Data().groups
  std::size_t member = 0;  // index in the group's members (policy rows)
  std::wstring name;       // the group's caption or the policy's name
  std::wstring value;      // a policy's state text
  bool warning = false;    // switched on with incomplete values (image 14)
  bool folded = false;     // a group row whose policies are folded away
  bool operator==(const SPolicyListRow&) const = default;
};

class CPolicyListController {
 public:
  // Synthetic groups: the policies a copy or several groups bring together
  // (256), and those switched on (257).
  static constexpr std::int32_t kCombinedGroup = 256, kEnabledGroup = 257;
  // Texts: on, off, on but incomplete, a group without a name, 256's and 257's captions.
  static constexpr unsigned kOnText = 313, kOffText = 319, kIncompleteText = 314, kNoNameText = 315,
                            kCombinedText = 5013, kEnabledText = 5014;
  static constexpr int kWarningImage = 14;
  using LoadText = std::function<std::wstring(unsigned id)>;

  explicit CPolicyListController(LoadText text);

  rarod::policy_groups_t& Data() { return m_data; }
  const rarod::policy_groups_t& Data() const { return m_data; }
  std::vector<rarod::policy_group_info_t>& GroupNames() { return m_groupNames; }

  // The policy a member names (its index, else its identifier); null when none.
  rarod::policy_info_t* PolicyOf(const rarod::policy_member_t& member);
  const rarod::policy_info_t* PolicyOf(const rarod::policy_member_t& member) const;

  // A group of every switched-on policy, in the policies' order, put in front.
  void AddEnabledGroup(std::int32_t groupId);
  // The caption of a group: 256's and 257's own texts, else the name the server
  // gives the id, else the no-name text.
  std::wstring GroupCaption(const rarod::policy_group_t& group) const;
  // Stable by policy name (ordinal); with `incompleteFirst`, incomplete policies
  // first, each run sorted by name.
  void SortGroup(rarod::policy_group_t& group, bool incompleteFirst);
  // The state text of a policy and whether it warns.
  std::wstring StateText(const rarod::policy_info_t& policy, bool* warning) const;

  // ---- The two hosts' loads (each reads through the policy provider)
  // What a load reads: the group names, then the set's policies.
  struct SRead {
    std::vector<rarod::policy_group_info_t> groupNames;
    rarod::policy_groups_t data;
  };
  // The two reads of a load, touching no controller (any thread). Throws what
  // the calls throw.
  static SRead Read(std::uint32_t setId);
  // Empties the controller: no groups, no rows.
  void Clear();
  // The editor dialog: every group of the set, 257 first (unfolded), the others
  // sorted by name and folded.
  void LoadForEditor(std::uint32_t setId);
  void LoadForEditor(SRead read);
  // The wizard's policies page: from a copy (`sourceSetId` not 0) or from the
  // chosen groups; with several groups or a copy, the combined group 256 first
  // (each policy once) and the others folded. Policies of chosen groups start
  // switched on. `selectedGroups` gains 256 when it is added for several groups.
  void LoadForWizard(std::uint32_t sourceSetId, std::set<std::uint32_t>& selectedGroups);
  // The same from a Read(sourceSetId) in hand.
  void LoadForWizard(bool copy, SRead read, std::set<std::uint32_t>& selectedGroups);

  // The rows as the list shows them (a folded group's policies left out).
  const std::vector<SPolicyListRow>& Rows() const { return m_rows; }
  void Fold(std::size_t groupIndex, bool folded);
  bool Folded(std::size_t groupIndex) const { return groupIndex < m_folded.size() && m_folded[groupIndex]; }
  // Switches the policy of each given row (a group row: all its policies); every
  // row of a switched policy, folded or not, follows.
  void EnableRows(const std::vector<std::size_t>& rows, bool on);
  void SetPolicyEnabled(std::size_t policyIndex, bool on);
  // Replaces a policy's values and switch (after its value sheet) and refreshes its rows.
  void SetPolicyValues(std::size_t policyIndex, const std::vector<rarod::policy_value_t>& values, bool on);
  // The policy of a policy row, as an index in Data().policies; none for a group row.
  std::optional<std::size_t> PolicyIndexOfRow(std::size_t row) const;
  bool AllEnabledValid() const;
  // (group id, every policy of it switched on) for each group, in order.
  std::vector<std::pair<std::uint32_t, bool>> GroupSummary() const;

 private:
  void Rebuild();
  std::size_t PolicyIndexOf(const rarod::policy_member_t& member) const;

  LoadText m_text;
  rarod::policy_groups_t m_data;
  std::vector<rarod::policy_group_info_t> m_groupNames;
  std::vector<bool> m_folded;  // per group
  std::vector<SPolicyListRow> m_rows;
};

}  // namespace markers
