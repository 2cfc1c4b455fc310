// The security settings a management daemon keeps, in memory, served through a
// model's handlers over the daemon's own calls: principals with their role and
// account words and the principal the connection runs under; marker categories,
// whose identifiers are bits (a creation takes the lowest free one); the fixed
// levels 1000 to 5000 with their names and details; the policy groups, the
// policy sets with their policies and typed parameters, and the set linked to
// each level and category; the markers of objects per kind; server options; the
// server's role. What one call writes the next one reads.
//
// Tests and console scripts seed it with the setters below (or SetState) and read
// it back with State(); the calls it served are logged in order (Calls()), and a
// test can make the n-th call of an id refused (FailCall). Refusals carry status 1
// and the texts below, which the client sees as std::runtime_error.
//
// Thread-safe: one lock over the state; install it on a model after the model
// was cleared, and keep it alive (or not: the handlers share the state) while
// the model serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

// One policy set with what hangs off it.
struct SPolicySet {
  rarod::policy_set_t set;                    // identifier, name, description, its pairs
  std::vector<rarod::policy_group_t> groups;  // the groups its policies are shown in
  std::vector<rarod::policy_info_t> policies; // the flat list, with parameters
};

class CSettingsModel {
 public:
  static constexpr std::int32_t kNoPolicySet = -1;

  struct SState {
    std::vector<rarod::user_info_t> principals;
    std::wstring currentPrincipal;                 // what GetCurrentPrincipal answers
    std::vector<rarod::smarker_info_t> levels;     // the fixed levels, by identifier
    std::vector<rarod::smarker_info_t> categories; // in creation order
    std::map<std::int32_t, std::int32_t> levelSets;     // level id -> policy set id
    std::map<std::int32_t, std::int32_t> categorySets;  // category id -> policy set id
    std::vector<rarod::policy_group_info_t> policyGroups;
    std::vector<SPolicySet> policySets;
    // The policies a new set starts from, in their groups (what set 0 answers):
    // when it has groups, a set created takes them with every policy switched
    // off, and a set's group switches follow its policies (a group is on while
    // one of its policies is). Empty: set 0 does not exist and sets keep what
    // they were given.
    SPolicySet catalogue;
    std::int32_t nextPolicySetId = 1;
    std::vector<rarod::partaker_t> partakers;      // every kind, in assignment order
    // Where each (object, kind) stands in `partakers`; rebuilt whenever it does not
    // cover the list, so seeding `partakers` directly needs no care.
    std::map<std::pair<std::wstring, rarod::partaker_type_t>, std::size_t> partakerIndex;
    std::vector<rarod::option_t> options;
    // The kinds of objects that carry markers: key (the kind's letter) and text.
    std::vector<rarod::option_t> partakerNames;
    rarod::host_role_t hostRole = rarod::host_role_t{1};
  };

  // The state of a fresh server: the five fixed levels, the standard policy
  // groups, the kinds of marked objects, nothing else.
  static SState FreshState();
  // The state as UTF-8 text, one object a line, in the state's order: what tests
  // compare with a reviewed golden and what a script prints.
  static std::string Describe(const SState& state);
  // The names of the calls, one a line.
  static std::string DescribeCalls(const std::vector<CallId>& calls);

  CSettingsModel();
  // Sets the handlers of the calls it serves on the model.
  void Install(CRarodModel& model);

  SState State() const;
  void SetState(SState state);

  // ---- Seeding (each under the lock; they refuse nothing)
  void AddPrincipal(const rarod::user_info_t& principal);
  void SetCurrentPrincipal(const std::wstring& name);
  // A category at the lowest free bit; returns the bit.
  std::int32_t AddCategory(const std::wstring& name, const std::wstring& description, std::int32_t color);
  // A category with the given identifier (seeding odd layouts: two of one name).
  void AddCategoryAt(const rarod::smarker_info_t& category);
  // Changes the details of an existing level (by identifier).
  void SetLevel(const rarod::smarker_info_t& level);
  // A new set; returns its identifier.
  std::int32_t AddPolicySet(const std::wstring& name, const std::wstring& description,
                            std::vector<rarod::policy_info_t> policies,
                            std::vector<rarod::policy_group_t> groups = {});
  void LinkLevel(std::int32_t level, std::int32_t policySet);
  void LinkCategory(std::int32_t category, std::int32_t policySet);
  void SetPartaker(const rarod::partaker_t& partaker);
  void SetOption(const std::wstring& name, const std::wstring& value);
  void SetHostRole(rarod::host_role_t role);

  // ---- Observing
  // Every call served since the last ClearCalls, in the order they came.
  std::vector<CallId> Calls() const;
  void ClearCalls();
  // The n-th (1-based) call of the id from now on is refused with the text.
  void FailCall(CallId id, std::size_t nth, const std::string& text);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
