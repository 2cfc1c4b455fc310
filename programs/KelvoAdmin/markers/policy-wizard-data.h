// What the policy set wizard's pages share, without their windows: the data
// record, the page list (three pages when no set exists, five when one does),
// where Next and Back lead from each page, and the commit at Finish.
//
// The commit creates the set once: when sending its policies fails after the
// set was made, a second Finish updates that set (name and description) and
// sends the policies again, rather than creating another set.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panels/wizard-choice.h"
#include "rarod/records.h"

namespace markers {

class CPolicyListController;

// The pages by template: name, choice, source set, groups, policies.
inline constexpr int kWzdNamePage = 344, kWzdChoicePage = 5017, kWzdSourcePage = 345, kWzdGroupsPage = 352,
                     kWzdPoliciesPage = 346;

struct CPolicyWzdData : ob_panels::IPolicyWzdChoiceData {
  std::uint32_t sourceSetId = 0;  // the set copied; after Finish, the set made
  std::vector<std::pair<std::uint32_t, bool>> groupSummary;
  bool centred = false;
  std::wstring name;
  std::wstring description;
  bool copyExisting = false;
  std::set<std::uint32_t> selectedGroups;
  std::vector<rarod::policy_set_t> existingSets;
  // The set an earlier Finish created (0: none yet).
  std::uint32_t createdId = 0;

  // The choice page: copying leads to the source-set page.
  void SetChoiceFlag(bool copy) override { copyExisting = copy; }
  void ClearChosenIds() override { selectedGroups.clear(); }
  void SetPolicySetId(int id) override { sourceSetId = static_cast<std::uint32_t>(id); }
  bool* CentredFlag() override { return &centred; }
};

// The pages in order.
std::vector<int> PolicyWzdPages(bool setsExist);
// The page Back leads to from `page`.
int PolicyWzdBack(int page, const CPolicyWzdData& data);
// The page Next leads to from `page`.
int PolicyWzdNext(int page, const CPolicyWzdData& data);
// Next on the name page: the trimmed name is not empty.
bool PolicyWzdNameAccepted(const std::wstring& name);

enum class PolicyWzdFinish { Declined, Done };
// Finish: the credentials (none: Declined, nothing sent), the set created (or,
// after an earlier failure, updated), every policy of the list sent, the group
// summary built; the new set's id in sourceSetId. Throws what a call throws,
// leaving createdId set when the set was made.
PolicyWzdFinish CommitPolicySet(CPolicyWzdData& data, const CPolicyListController& list,
                                const std::function<std::optional<rarod::creds_t>()>& credentials);

// The calls of a commit, touching no wizard (any thread): the set created
// (`createdId` 0) or updated, then its policies. The set's id, and what a call
// threw (the id stays when the set was made before the failure).
struct SPolicySetSent {
  std::uint32_t createdId = 0;
  std::exception_ptr error;
};
SPolicySetSent SendPolicySet(const rarod::creds_t& creds, std::uint32_t createdId, const std::wstring& name,
                             const std::wstring& description, const std::vector<rarod::policy_info_t>& policies);

}  // namespace markers
