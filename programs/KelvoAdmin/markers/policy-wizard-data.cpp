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
  const SPolicySetSent sent = SendPolicySet(*creds, data.createdId, data.name, data.description, list.Data().policies);
  data.createdId = sent.createdId;
  if (sent.error) std::rethrow_exception(sent.error);
  data.groupSummary = list.GroupSummary();
  data.sourceSetId = data.createdId;
  return PolicyWzdFinish::Done;
}

SPolicySetSent SendPolicySet(const rarod::creds_t& creds, std::uint32_t createdId, const std::wstring& name,
                             const std::wstring& description, const std::vector<rarod::policy_info_t>& policies) {
  SPolicySetSent sent;
  sent.createdId = createdId;
  try {
    if (sent.createdId == 0) {
      sent.createdId = cmidCreatePolicySet(name, description);
    } else {
      // Made by an earlier Finish whose policies did not go through.
      cmidUpdatePolicySet(sent.createdId, name, description);
    }
    cmidSetPolicies(creds, sent.createdId, policies);
  } catch (...) {
    sent.error = std::current_exception();
  }
  return sent;
}

}  // namespace markers
