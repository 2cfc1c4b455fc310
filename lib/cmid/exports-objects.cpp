// Protected networks, target servers and statistics; security markers; policy sets
// and policies; VLANs.
#include <cerrno>
#include <map>

#include "cmid/cmid.h"
#include "cmid/export-calls.h"
#include "cmid/role-check.h"

using rarod::CallId;
using namespace cmid;

// ---- Protected networks, target servers, statistics ----

void cmidGetProtectedNetworks(std::vector<std::wstring>* networks) {
  CallInto<CallId::GetProtectedNetworks>(std::tie(Out(networks)));
}

void cmidAddProtectedNetwork(const std::wstring& network) { Call<CallId::AddProtectedNetwork>(network); }

void cmidRemoveProtectedNetwork(const std::wstring& network) { Call<CallId::RemoveProtectedNetwork>(network); }

// The kind is passed on unchanged; no value is checked or filtered on this side.
void cmidEnumTargets(unsigned int kind, std::vector<rarod::target_t>* targets) {
  CallInto<CallId::EnumTargets>(std::tie(Out(targets)), kind);
}

// The two numbers are filled in the order of the reply, a first. Both have the same type, so an
// exchange in the tie would go unnoticed by the compiler.
void cmidGetTargetsCount(unsigned int* a, unsigned int* b) {
  CallInto<CallId::GetTargetsCount>(std::tie(Out(a), Out(b)));
}

void cmidAddTarget(const rarod::target_t& target) { Call<CallId::AddTarget>(target); }

// Servers of the virtual infrastructure are added with the credentials to reach
// them; any other server alone.
void cmidAddTargetEx(const rarod::creds_t& creds, const rarod::target_t& target) {
  // The type in the record decides the call. A TARGET_ESXI record goes out together with the
  // credentials; for a type other than these two the credentials are dropped and the request
  // equals that of cmidAddTarget.
  if (target.type == rarod::TARGET_VCENTER || target.type == rarod::TARGET_ESXI) {
    Call<CallId::AddTargetWithCreds>(creds, target);
  } else {
    Call<CallId::AddTarget>(target);
  }
}

void cmidRemoveTargets(const std::vector<std::wstring>& names) { Call<CallId::RemoveTargets>(names); }

// Both strings are sent whatever the mask holds, and the mask travels first.
void cmidChangeTargetName(unsigned int mask, const std::wstring& target, const std::wstring& newName,
                          const std::wstring& description) {
  Call<CallId::ChangeTargetName>(mask, target, newName, description);
}

void cmidResetStatistics(bool a, bool b) { Call<CallId::ResetStatistics>(a, b); }

void cmidGetStatistics(std::uint64_t* a, unsigned int* b) {
  CallInto<CallId::GetStatistics>(std::tie(Out(a), Out(b)));
}

void cmidGetVmsCount(unsigned int* count) { CallInto<CallId::GetVmsCount>(std::tie(Out(count))); }

std::uint64_t cmidGetDbSize() { return std::get<0>(Call<CallId::GetDbSize>()); }

std::uint64_t cmidGetDbOid() { return std::get<0>(Call<CallId::GetDbOid>()); }

std::uint64_t cmidGetDbSizeFromFilesystem() { return std::get<0>(Call<CallId::GetDbSizeFromFilesystem>()); }

// ---- Security markers ----

std::vector<rarod::option_t> cmidGetPartakerNames() { return std::get<0>(Call<CallId::GetPartakerNames>()); }

void cmidEnumSmarkerLevels(std::vector<rarod::smarker_info_t>* levels) {
  CallInto<CallId::EnumSmarkerLevels>(std::tie(Out(levels)));
}

// Fills the same record type as cmidEnumSmarkerLevels through a different call; the Ext function
// further down delivers another record type.
void cmidEnumSmarkerLevelsEx(std::vector<rarod::smarker_info_t>* levels) {
  CallInto<CallId::EnumSmarkerLevelsEx>(std::tie(Out(levels)));
}

void cmidEnumSmarkerCategories(std::vector<rarod::smarker_info_t>* categories) {
  CallInto<CallId::EnumSmarkerCategories>(std::tie(Out(categories)));
}

// Returns the first value of the reply; the caller's record is const and does not receive it.
unsigned int cmidCreateSmarkerCategory(const rarod::smarker_info_t& category) {
  return std::get<0>(Call<CallId::CreateSmarkerCategory>(category));
}

void cmidDeleteSmarkerCategory(unsigned int id) { Call<CallId::DeleteSmarkerCategory>(id); }

void cmidUpdateSmarkerCategory(const rarod::smarker_info_t& category) { Call<CallId::UpdateSmarkerCategory>(category); }

void cmidUpdateSmarkerLevelDetails(const rarod::smarker_info_t& level) {
  Call<CallId::UpdateSmarkerLevelDetails>(level);
}

void cmidGetSmarkerLevel(unsigned int id, rarod::smarker_info_t* level) {
  CallInto<CallId::GetSmarkerLevel>(std::tie(Out(level)), id);
}

void cmidGetSmarkerCategory(unsigned int id, rarod::smarker_info_t* category) {
  CallInto<CallId::GetSmarkerCategory>(std::tie(Out(category)), id);
}

void cmidGetObjectsSmarkers(rarod::partaker_type_t type, std::vector<rarod::partaker_t>* objects) {
  CallInto<CallId::GetObjectsSmarkers>(std::tie(Out(objects)), type);
}

void cmidGetObjectSmarker(const std::wstring& object, rarod::partaker_type_t type, rarod::smarker_t* marker) {
  CallInto<CallId::GetObjectSmarker>(std::tie(Out(marker)), object, type);
}

void cmidSetObjectSmarker(const rarod::creds_t& creds, const std::wstring& object, rarod::partaker_type_t type,
                          const rarod::smarker_t& marker) {
  // Has to come before the call: if it throws, no marker change is sent.
  RefuseOnBackupServer(kBackupServerRefusal);
  Call<CallId::SetObjectSmarker>(creds, object, type, marker);
}

// One type and one marker travel for the whole list, so objects of different types need separate
// calls. The role check is the same as for a single object and has to stay in step with it.
void cmidSetObjectSmarkers(const rarod::creds_t& creds, const std::vector<std::wstring>& objects,
                           rarod::partaker_type_t type, const rarod::smarker_t& marker) {
  RefuseOnBackupServer(kBackupServerRefusal);
  Call<CallId::SetObjectSmarkers>(creds, objects, type, marker);
}

void cmidDeleteObjectSmarker(const std::wstring& object, rarod::partaker_type_t type) {
  Call<CallId::DeleteObjectSmarker>(object, type);
}

void cmidGetAllowedSmarkerCombinationsMatrix(std::vector<rarod::smarker_pair_t>* pairs) {
  CallInto<CallId::GetAllowedSmarkerCombinationsMatrix>(std::tie(Out(pairs)));
}

// Sends the list given here as a whole, in the record type that the matching getter delivers.
void cmidSetAllowedSmarkerCombinationsMatrix(const std::vector<rarod::smarker_pair_t>& pairs) {
  Call<CallId::SetAllowedSmarkerCombinationsMatrix>(pairs);
}

void cmidCheckSmarkersConsistency(const rarod::creds_t& creds, const std::wstring& vmUid,
                                  std::vector<rarod::smarker_conflict_t>* conflicts) {
  CallInto<CallId::CheckSmarkersConsistency>(std::tie(Out(conflicts)), creds, vmUid);
}

void cmidGetSecurityMarkersCount(unsigned int* a, unsigned int* b) {
  CallInto<CallId::GetSecurityMarkersCount>(std::tie(Out(a), Out(b)));
}

void cmidEnumSmarkerLevelsExt(std::vector<rarod::smarker_info_ext_t>* levels) {
  CallInto<CallId::EnumSmarkerLevelsExt>(std::tie(Out(levels)));
}

void cmidEnumSmarkerCategoriesExt(std::vector<rarod::smarker_info_ext_t>* categories) {
  CallInto<CallId::EnumSmarkerCategoriesExt>(std::tie(Out(categories)));
}

void cmidSetSmarkerPolset(const rarod::creds_t& creds, const rarod::smarker_t& marker, unsigned int policySetId) {
  Call<CallId::SetSmarkerPolset>(creds, marker, policySetId);
}

// ---- Policy sets and policies ----

void cmidEnumPolicySets(std::vector<rarod::policy_set_t>* sets) {
  CallInto<CallId::EnumPolicySets>(std::tie(Out(sets)));
}

unsigned int cmidCreatePolicySet(const std::wstring& name, const std::wstring& description) {
  return std::get<0>(Call<CallId::CreatePolicySet>(name, description));
}

void cmidRemovePolicySet(unsigned int id) { Call<CallId::RemovePolicySet>(id); }

// Name and description both go out each time, so to change one of them the caller passes the
// present value of the other.
void cmidUpdatePolicySet(unsigned int id, const std::wstring& name, const std::wstring& description) {
  Call<CallId::UpdatePolicySet>(id, name, description);
}

void cmidEnumPolicyGroups(std::vector<rarod::policy_group_info_t>* groups) {
  CallInto<CallId::EnumPolicyGroups>(std::tie(Out(groups)));
}

// Fetches the policies and their groups, then links the two: each group member gets the index of
// the policy with its name in out.policies. The indexes hold only as long as that vector is not
// reordered or shortened.
void cmidGetPolicies(unsigned int policySetId, rarod::policy_groups_t* groups) {
  rarod::policy_groups_t& out = Out(groups);
  CallInto<CallId::GetPolicies>(std::tie(out), policySetId);
  // Policies by name; of two with one name the first is kept.
  std::map<std::wstring, std::size_t> byName;
  // emplace does not replace an existing key. For policies named A, B, A the map holds A at 0 and
  // B at 1, and index 2 is never handed out; assigning with operator[] would keep the last one
  // instead.
  for (std::size_t i = 0; i < out.policies.size(); ++i) byName.emplace(out.policies[i].name, i);
  for (auto& group : out.groups) {
    for (auto& member : group.members) {
      const auto found = byName.find(member.name);
      // A member whose name matches no policy ends the function with EINVAL. By then the caller's
      // object holds the reply, with earlier members linked and later ones not, so it should not
      // be used after the exception. An empty policy list fails this way at the first member.
      if (found == byName.end()) {
        ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
      }
      // An index rather than a pointer, so it still fits after the whole structure is copied. It
      // is reached only for a found name, since the iterator must not be read at end().
      member.policy = found->second;
    }
  }
}

// Takes a flat list of policies, not the grouped structure that cmidGetPolicies fills.
void cmidSetPolicies(const rarod::creds_t& creds, unsigned int policySetId,
                     const std::vector<rarod::policy_info_t>& policies) {
  Call<CallId::SetPolicies>(creds, policySetId, policies);
}

// ---- VLANs ----

rarod::target_type_t cmidEnumVlans(const rarod::creds_t& creds, std::vector<rarod::vlan_info_t>* vlans) {
  // This overload sends EnumVlanInfos with credentials and returns a target type; the one without
  // credentials sends EnumVlans and fills a different record type. The arguments alone decide
  // which is meant.
  rarod::target_type_t type{};
  CallInto<CallId::EnumVlanInfos>(std::tie(Out(vlans), type), creds);
  return type;
}

void cmidEnumVlans(std::vector<rarod::vlan_t>* vlans) { CallInto<CallId::EnumVlans>(std::tie(Out(vlans))); }

void cmidAddVlan(const rarod::vlan_t& vlan) { Call<CallId::AddVlan>(vlan); }

// The braces reject a narrowing conversion at compile time. The id is signed here, whereas
// cmidRemoveVlans takes unsigned ids.
void cmidRemoveVlan(int id) { Call<CallId::RemoveVlan>(std::int32_t{id}); }

void cmidRemoveVlans(const std::vector<unsigned int>& ids) { Call<CallId::RemoveVlans>(ids); }

// The present record goes first and the new one second; both have the same type, so a swap would
// compile.
void cmidChangeVlan(const rarod::vlan_t& current, const rarod::vlan_t& changed) {
  Call<CallId::ChangeVlan>(current, changed);
}
