// Virtual-infrastructure credentials and inventory; ESXi agents and virtual-machine
// integrity.
#include "cmid/cmid.h"
#include "cmid/export-calls.h"
#include "commonlib/utf8.h"
#include "guest-chsum-calc/checksum-reader.h"

using rarod::CallId;
using namespace cmid;

// The pattern of the functions here that return a target type: the reply's first part fills the
// caller's object, its second part the local that is returned. The order inside the tie must
// follow the reply.
rarod::target_type_t cmidTestVcConnection(const rarod::creds_t& creds, rarod::vcenter_t* vcenter) {
  // The braces give it a defined zero value before the call fills it.
  rarod::target_type_t type{};
  CallInto<CallId::TestVcConnection>(std::tie(Out(vcenter), type), creds);
  return type;
}

void cmidUpdateLinkedVcList(const rarod::creds_t& creds) { Call<CallId::UpdateLinkedVcList>(creds); }

rarod::target_type_t cmidEnumEsxes(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumEsxes>(std::tie(Out(targets), type), creds);
  return type;
}

// Has the signature of cmidEnumEsxes and differs in the call id alone, so the compiler cannot
// notice one being used for the other.
rarod::target_type_t cmidEnumDbEsxes(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumDbEsxes>(std::tie(Out(targets), type), creds);
  return type;
}

rarod::target_type_t cmidGetLinkedVCenters(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets) {
  rarod::target_type_t type{};
  CallInto<CallId::GetLinkedVCenters>(std::tie(Out(targets), type), creds);
  return type;
}

rarod::target_type_t cmidGetInfrastructureServers(const rarod::creds_t& creds,
                                                  std::vector<rarod::target_t>* targets) {
  rarod::target_type_t type{};
  CallInto<CallId::GetInfrastructureServers>(std::tie(Out(targets), type), creds);
  return type;
}

// Delivers a single record and, unlike the enumerations around it, returns no target type.
void cmidGetEsxProps(const rarod::creds_t& creds, const std::wstring& host, rarod::target_t* target) {
  CallInto<CallId::GetEsxProps>(std::tie(Out(target)), creds, host);
}

rarod::target_type_t cmidEnumTargetsEx(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumTargetsEx>(std::tie(Out(targets), type), creds);
  return type;
}

// The flag is declared first but travels after the credentials.
void cmidEnumEsxesInfo(std::vector<rarod::target_info_t>* infos, bool flag, const rarod::creds_t& creds) {
  CallInto<CallId::EnumEsxesInfo>(std::tie(Out(infos)), creds, flag);
}

rarod::target_type_t cmidEnumDatastores(const rarod::creds_t& creds, std::vector<rarod::datastore_t>* datastores) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumDatastores>(std::tie(Out(datastores), type), creds);
  return type;
}

rarod::target_type_t cmidEnumDVSwitches(const rarod::creds_t& creds, std::vector<rarod::dv_switch_t>* switches) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumDVSwitches>(std::tie(Out(switches), type), creds);
  return type;
}

void cmidGetServerPortGroups(const rarod::creds_t& creds, const std::wstring& server,
                             std::vector<rarod::port_group_t>* groups) {
  CallInto<CallId::GetServerPortGroups>(std::tie(Out(groups)), creds, server);
}

rarod::target_type_t cmidEnumVmInfo(const rarod::creds_t& creds, std::vector<rarod::vm_info_t>* vms) {
  rarod::target_type_t type{};
  CallInto<CallId::EnumVmInfo>(std::tie(Out(vms), type), creds);
  return type;
}

void cmidGetNodeChildren(const rarod::creds_t& creds, const rarod::tree_node_t& node,
                         std::vector<rarod::tree_node_t>* children, std::vector<rarod::vm_info_t>* vms) {
  // One reply fills both lists, so the children and the machines come from the same call.
  CallInto<CallId::GetNodeChildren>(std::tie(Out(children), Out(vms)), creds, node);
}

void cmidEnumVmDisks(const rarod::creds_t& creds, const std::wstring& vm, std::vector<std::wstring>* disks) {
  CallInto<CallId::EnumVmDisks>(std::tie(Out(disks)), creds, vm);
}

void cmidZeroFillVmDisk(const rarod::creds_t& creds, const std::wstring& vm, const std::wstring& disk) {
  Call<CallId::ZeroFillVmDisk>(creds, vm, disk);
}

void cmidVcCredsChanged(const rarod::creds_t& creds) { Call<CallId::VcCredsChanged>(creds); }

// Errors for single hosts come back as a list beside the credentials. This overload hands them to
// the caller and throws nothing for them itself; the overload for one host turns them into an
// exception.
void cmidGetEsxCreds(const rarod::creds_t& creds, const std::vector<std::wstring>& hosts,
                     std::vector<rarod::creds_t>* hostCreds, std::vector<rarod::host_error_t>* errors) {
  CallInto<CallId::GetEsxCreds>(std::tie(Out(hostCreds), Out(errors)), creds, hosts);
}

// Asks through the list call with a list of one host, then unpacks the answer: the first
// credentials found go into the caller's record, and the first error, if there is one, is thrown.
void cmidGetEsxCreds(const rarod::creds_t& creds, const std::wstring& host, rarod::creds_t* hostCreds) {
  rarod::creds_t& out = Out(hostCreds);
  auto [found, errors] = Call<CallId::GetEsxCreds>(creds, std::vector<std::wstring>{host});
  // Only host, user and password are written; other fields of the caller's record keep their
  // values. If nothing was found the record stays as passed, and without an error in the reply the
  // function still returns normally.
  if (!found.empty()) {
    out.host = found.front().host;
    out.user = found.front().user;
    out.password = found.front().password;
  }
  // Tested after the copy, so when the reply holds both credentials and an error, the record is
  // already filled when the exception leaves. The message is converted because the error text is
  // wide and ThrowError is given UTF-8.
  if (!errors.empty()) {
    ob::ThrowError(E_FAIL, ToUtf8(errors.front().message), OB_WHERE);
  }
}

void cmidGetVmIntegrityPolicyState(const std::wstring& vm, rarod::INTEG_STATE* state, std::uint64_t* value) {
  CallInto<CallId::GetVmIntegrityPolicyState>(std::tie(Out(state), Out(value)), vm);
}

// Three wide strings in a row: host, machine, path. In cmidRecalculateChecksums the path comes
// second instead, and a mix-up would compile.
void cmidGetVmxDiff(const std::wstring& host, const std::wstring& vm, const std::wstring& vmxPath,
                    std::vector<rarod::AttrGroupDiff>* diff) {
  CallInto<CallId::GetVmxDiff>(std::tie(Out(diff)), host, vm, vmxPath);
}

void cmidGetGuestFilePaths(const std::wstring& vmUid, std::vector<rarod::guest_file_path_t>* paths) {
  CallInto<CallId::GetGuestFilePaths>(std::tie(Out(paths)), vmUid);
}

// Reads the checksum file on this side and sends its content with the names it applies to. The
// names come from the caller or, when the pointer is null, from the file itself.
void cmidSetGuestFileChecksums(const rarod::creds_t& creds, const std::wstring& path,
                               const std::vector<std::wstring>* names) {
  rarod::guest_checksums_t checksums;
  // Fills checksums by reference and returns the name used when the caller gave none. It runs
  // before the call, so an exception while reading means that nothing is sent.
  const std::wstring name = ReadCheckSums(path, checksums);
  // Null and empty differ: null sends a list with the one name read from the file, while a pointer
  // to an empty vector sends an empty list.
  if (names == nullptr) {
    Call<CallId::SetGuestFileChecksums>(creds, std::vector<std::wstring>{name}, checksums);
  } else {
    Call<CallId::SetGuestFileChecksums>(creds, *names, checksums);
  }
}

void cmidRemoveGuestFilePaths(const rarod::creds_t& creds, const std::vector<rarod::guest_file_path_t>& paths) {
  Call<CallId::RemoveGuestFilePaths>(creds, paths);
}

void cmidGetChangedFileStates(const std::wstring& vm, std::vector<rarod::file_state_t>* states) {
  CallInto<CallId::GetChangedFileStates>(std::tie(Out(states)), vm);
}

std::wstring cmidGetVmIntegrityParamsState(const std::wstring& vm) {
  return std::get<0>(Call<CallId::GetVmIntegrityParamsState>(vm));
}

// The number returned is the first value of the reply, passed on without being interpreted; a
// caller must not take a normal return alone as its meaning. cmidUndeployEsxAgent works the same
// way.
unsigned int cmidDeployEsxAgent(const rarod::creds_t& creds, const std::wstring& host) {
  return std::get<0>(Call<CallId::DeployEsxAgent>(creds, host));
}

unsigned int cmidUndeployEsxAgent(const rarod::creds_t& creds, const std::wstring& host) {
  return std::get<0>(Call<CallId::UndeployEsxAgent>(creds, host));
}

void cmidGetEsxAgentsStatus(const rarod::creds_t& creds, const std::vector<std::wstring>& hosts,
                            std::vector<rarod::agent_info_t>* agents) {
  CallInto<CallId::GetEsxAgentsStatus>(std::tie(Out(agents)), creds, hosts);
}

void cmidStartWork(const std::wstring& host, bool run) { Call<CallId::StartWork>(host, run); }

void cmidRecalculateChecksums(const std::wstring& host, const std::wstring& vmxPath, const std::wstring& text,
                              std::uint64_t* value) {
  CallInto<CallId::RecalculateChecksums>(std::tie(Out(value)), host, vmxPath, text);
}

void cmidAcceptVmxChanges(const std::wstring& host, const std::wstring& vmxPath) {
  Call<CallId::AcceptVmxChanges>(host, vmxPath);
}

// Takes a list of paths for one host, where the neighbouring vmx functions take a single path.
void cmidRecalculateCfgChecksums(const std::wstring& host, const std::vector<std::wstring>& paths) {
  Call<CallId::RecalculateCfgChecksums>(host, paths);
}

// Takes the same arguments as cmidAcceptVmxChanges; only the call id tells the two apart.
void cmidRollbackVmxChanges(const std::wstring& host, const std::wstring& vmxPath) {
  Call<CallId::RollbackVmxChanges>(host, vmxPath);
}

void cmidApplyPolicies(const std::wstring& host) { Call<CallId::ApplyPolicies>(host); }

void cmidSetVagentLoggingLevel(const std::wstring& host, unsigned int level) {
  Call<CallId::SetVagentLoggingLevel>(host, level);
}

bool cmidIsCheckAllPolStatEnabled(const std::wstring& host) {
  return std::get<0>(Call<CallId::IsCheckAllPolStatEnabled>(host));
}

void cmidEnableCheckAllPolStat(const std::wstring& host, bool enable) {
  Call<CallId::EnableCheckAllPolStat>(host, enable);
}

// Sends no arguments, so unlike the check above the answer is not tied to one host.
bool cmidIsAnyHypervAgentsOnline() { return std::get<0>(Call<CallId::IsAnyHypervAgentsOnline>()); }
