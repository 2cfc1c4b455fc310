#include "programs/KelvoAdmin/markers/policy-wizard-data.h"

#include "cmid/cmid.h"
#include "programs/KelvoAdmin/markers/policy-list.h"
#include "programs/KelvoAdmin/markers/policy-sets-model.h"

namespace markers {

std::vector<int> PolicyWzdPages(bool setsExist) {
  if (!setsExist) return {kWzdNamePage, kWzdGroupsPage, kWzdPoliciesPage};
  return {kWzdNamePage, kWzdChoicePage, kWzdSourcePage, kWzdGroupsPage, kWzdPoliciesPage};
}

int PolicyWzdBack(int page, const CPolicyWzdData& data) {
  const bool sets = !data.existingSets.empty();
  switch (page) {
    case kWzdChoicePage: return kWzdNamePage;
    case kWzdSourcePage: return kWzdChoicePage;
    case kWzdGroupsPage: return sets ? kWzdChoicePage : kWzdNamePage;
    case kWzdPoliciesPage: return data.copyExisting ? kWzdSourcePage : kWzdGroupsPage;
    default: return page;
  }
}

int PolicyWzdNext(int page, const CPolicyWzdData& data) {
  const bool sets = !data.existingSets.empty();
  switch (page) {
    case kWzdNamePage: return sets ? kWzdChoicePage : kWzdGroupsPage;
    case kWzdChoicePage: return data.copyExisting ? kWzdSourcePage : kWzdGroupsPage;
    case kWzdSourcePage:
    case kWzdGroupsPage: return kWzdPoliciesPage;
    default: return page;
  }
}

bool PolicyWzdNameAccepted(const std::wstring& name) { return !TrimBlanks(name).empty(); }

PolicyWzdFinish CommitPolicySet(CPolicyWzdData& data, const CPolicyListController& list,
                                const std::function<std::optional<rarod::creds_t>()>& credentials) {
  const std::optional<rarod::creds_t> creds = credentials ? credentials() : std::nullopt;
  if (!creds) return PolicyWzdFinish::Declined;
  if (data.createdId == 0) {
    data.createdId = cmidCreatePolicySet(data.name, data.description);
  } else {
    // Made by an earlier Finish whose policies did not go through.
    cmidUpdatePolicySet(data.createdId, data.name, data.description);
  }
  cmidSetPolicies(*creds, data.createdId, list.Data().policies);
  data.groupSummary = list.GroupSummary();
  data.sourceSetId = data.createdId;
  return PolicyWzdFinish::Done;
}

}  // namespace markers
