// Agent deployment; the network rules of the VPX agent's driver; principals,
// domains and the password policy; settings export and import, the operating mode,
// cluster roles and networking.
#include <cerrno>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "cmid/cmid.h"
#include "cmid/export-calls.h"
#include "cmid/role-check.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

using rarod::CallId;
using namespace cmid;

namespace {

// Both the settings export and the import turn their path into UTF-8 here, so the same wide path
// names the same file in both.
std::string NarrowPath(const std::wstring& path) { return ToUtf8(path); }

}  // namespace

// ---- Agent deployment ----

bool cmidCheckVMOnVCSA(const rarod::vpx_deploy_creds_t& creds) { return std::get<0>(Call<CallId::CheckVMOnVCSA>(creds)); }

// The exports that return a number or a text directly take the first field of the response tuple.
// They have no output pointer to check.
unsigned int cmidVpxAgentCreateInstallTask(const rarod::vpx_agent_deploy_settings_t& settings) {
  return std::get<0>(Call<CallId::VpxAgentCreateInstallTask>(settings));
}

unsigned int cmidVpxAgentCreateUninstallTask(const rarod::vpx_agent_uninstall_settings_t& settings) {
  return std::get<0>(Call<CallId::VpxAgentCreateUninstallTask>(settings));
}

unsigned int cmidVpxAgentCreateModufyFeaturesTask(const rarod::vpx_agent_modify_features_settings_t& settings) {
  return std::get<0>(Call<CallId::VpxAgentCreateModufyFeaturesTask>(settings));
}

unsigned int cmidWebClientAgentCreateInstallTask(const rarod::web_client_agent_settings_t& settings) {
  return std::get<0>(Call<CallId::WebClientAgentCreateInstallTask>(settings));
}

unsigned int cmidWebClientAgentCreateUninstallTask(const rarod::creds_t& creds) {
  return std::get<0>(Call<CallId::WebClientAgentCreateUninstallTask>(creds));
}

// The pattern for exports with an output pointer: Out runs while the arguments are being built, so
// a null pointer throws before the request goes out. The response is then read straight into the
// caller's object, without a temporary in this function.
void cmidGetDeployActionStatus(std::int32_t actionId, rarod::deploy_action_status_t* status) {
  CallInto<CallId::GetDeployActionStatus>(std::tie(Out(status)), actionId);
}

void cmidInstallWebClientAgent(const rarod::web_client_agent_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::InstallWebClientAgent>(std::tie(Out(actionId)), settings);
}

void cmidUninstallWebClientAgent(const rarod::creds_t& creds, std::int32_t* actionId) {
  CallInto<CallId::UninstallWebClientAgent>(std::tie(Out(actionId)), creds);
}

void cmidGetLastWebClientAgentDeployActionResult(const std::wstring& host, rarod::deployment_action_result_t* result) {
  CallInto<CallId::GetLastWebClientAgentDeployActionResult>(std::tie(Out(result)), host);
}

void cmidInstallVpxAgent(const rarod::vpx_agent_deploy_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::InstallVpxAgent>(std::tie(Out(actionId)), settings);
}

void cmidUninstallVpxAgent(const rarod::vpx_agent_uninstall_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::UninstallVpxAgent>(std::tie(Out(actionId)), settings);
}

void cmidModufyVpxAgentFeatures(const rarod::vpx_agent_modify_features_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::ModufyVpxAgentFeatures>(std::tie(Out(actionId)), settings);
}

void cmidGetLastVpxAgentDeployActionResult(const std::wstring& host, rarod::deployment_action_result_t* result) {
  CallInto<CallId::GetLastVpxAgentDeployActionResult>(std::tie(Out(result)), host);
}

// Takes no output, unlike cmidUpdateWebClientAgentsInfo, which hands the refreshed information
// back from the same call.
void cmidUpdateVpxAgentsInfo(const std::vector<rarod::vpx_agent_info_request_t>& requests) {
  Call<CallId::UpdateVpxAgentsInfo>(requests);
}

void cmidGetVpxAgentsInfo(const std::vector<std::wstring>& hosts, rarod::vpx_agent_info_composite_response_t* info) {
  CallInto<CallId::GetVpxAgentsInfo>(std::tie(Out(info)), hosts);
}

void cmidGetWebClientAgentsInfo(const std::vector<std::wstring>& hosts,
                                rarod::web_client_agent_info_composite_response_t* info) {
  CallInto<CallId::GetWebClientAgentsInfo>(std::tie(Out(info)), hosts);
}

void cmidUpdateWebClientAgentsInfo(const std::vector<std::wstring>& hosts,
                                   rarod::web_client_agent_info_composite_response_t* info) {
  CallInto<CallId::UpdateWebClientAgentsInfo>(std::tie(Out(info)), hosts);
}

unsigned int cmidCreateCustomDeployTask(const rarod::custom_deploy_settings_t& settings) {
  return std::get<0>(Call<CallId::CreateCustomDeployTask>(settings));
}

unsigned int cmidCreateCustomUninstallTask(const rarod::custom_uninstall_settings_t& settings) {
  return std::get<0>(Call<CallId::CreateCustomUninstallTask>(settings));
}

void cmidEnqueueCustomDeployAction(const rarod::custom_deploy_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::EnqueueCustomDeployAction>(std::tie(Out(actionId)), settings);
}

void cmidEnqueueCustomUninstallAction(const rarod::custom_uninstall_settings_t& settings, std::int32_t* actionId) {
  CallInto<CallId::EnqueueCustomUninstallAction>(std::tie(Out(actionId)), settings);
}

void cmidGetLastCustomDeployActionResult(const std::wstring& host, rarod::deployment_action_result_t* result) {
  CallInto<CallId::GetLastCustomDeployActionResult>(std::tie(Out(result)), host);
}

// Both pointers are checked before the call, so one null output is enough to stop it. The order in
// the tie is the order of the response fields, items before names, and must stay so.
void cmidLookForHostsIntersections(const std::vector<std::wstring>& hosts,
                                   std::vector<rarod::hosts_intersections_item_t>* items,
                                   std::vector<std::wstring>* names) {
  CallInto<CallId::LookForHostsIntersections>(std::tie(Out(items), Out(names)), hosts);
}

// ---- Network rules of the VPX agent's driver ----

void cmidVpxAgentDrvAddRule(const std::wstring& server, const rarod::vpx_drv_net_rule_t& rule) {
  Call<CallId::VpxAgentDrvAddRule>(server, rule);
}

void cmidVpxAgentDrvRemoveRule(const std::wstring& server, const rarod::vpx_drv_net_rule_t& rule) {
  Call<CallId::VpxAgentDrvRemoveRule>(server, rule);
}

// Has the same parameters as cmidVpxAgentDrvGetRules but issues a different call. The two, like
// the pair for the hardcoded rules, are not interchangeable.
void cmidVpxAgentDrvEnumRules(const std::wstring& server, std::vector<rarod::vpx_drv_net_rule_t>* rules) {
  CallInto<CallId::VpxAgentDrvEnumRules>(std::tie(Out(rules)), server);
}

void cmidVpxAgentDrvEnumHardcodedRules(const std::wstring& server, std::vector<rarod::vpx_drv_hard_rule_t>* rules) {
  CallInto<CallId::VpxAgentDrvEnumHardcodedRules>(std::tie(Out(rules)), server);
}

void cmidVpxAgentDrvGetRules(const std::wstring& server, std::vector<rarod::vpx_drv_net_rule_t>* rules) {
  CallInto<CallId::VpxAgentDrvGetRules>(std::tie(Out(rules)), server);
}

void cmidVpxAgentDrvGetHardcodedRules(const std::wstring& server, std::vector<rarod::vpx_drv_hard_rule_t>* rules) {
  CallInto<CallId::VpxAgentDrvGetHardcodedRules>(std::tie(Out(rules)), server);
}

// ---- Principals, domains and password policy ----

void cmidGetPwdPolicies(rarod::pwd_policies_t* policies) {
  CallInto<CallId::GetPwdPolicies>(std::tie(Out(policies)));
}

void cmidSetPwdPolicies(const rarod::pwd_policies_t& policies) { Call<CallId::SetPwdPolicies>(policies); }

// The response has two fields: the list goes into the caller's vector and the number into a local
// that becomes the return value. The tie must keep that order.
std::uint64_t cmidGetSrvcPrincipals(const std::wstring& text, std::vector<rarod::srvc_princ_t>* principals) {
  std::uint64_t value = 0;
  CallInto<CallId::GetSrvcPrincipals>(std::tie(Out(principals), value), text);
  return value;
}

void cmidGetCompPrincipals(std::vector<std::wstring>* principals) {
  CallInto<CallId::GetCompPrincipals>(std::tie(Out(principals)));
}

void cmidAddSrvcPrincipal(const std::wstring& text, const rarod::srvc_princ_t& principal) {
  Call<CallId::AddSrvcPrincipal>(text, principal);
}

// Both texts go on in the order given, and the number that comes back is returned unchanged.
unsigned int cmidRemoveSrvcPrincipals(const std::wstring& a, const std::wstring& b) {
  return std::get<0>(Call<CallId::RemoveSrvcPrincipals>(a, b));
}

void cmidEnumPrincipals(const std::wstring& mask, bool flag, std::vector<rarod::user_info_t>* users) {
  CallInto<CallId::EnumPrincipals>(std::tie(Out(users)), mask, flag);
}

void cmidGetPrincipalInfo(const std::wstring& user, bool flag, rarod::user_info_t* info) {
  CallInto<CallId::GetPrincipalInfo>(std::tie(Out(info)), user, flag);
}

void cmidSetPrincipalInfo(const rarod::user_info_t& info) { Call<CallId::SetPrincipalInfo>(info); }

// The password and its confirmation both go into the request. They are not compared here, so a
// mismatch is not noticed on this side.
std::wstring cmidAddPrincipal(const rarod::user_info_t& info, const ob_str::shredded_wstring& password,
                              const ob_str::shredded_wstring& confirmation) {
  // Must stay ahead of the call, so that on a backup server the export stops before a request with
  // passwords is built.
  RefuseOnBackupServer(kBackupServerRefusal);
  return std::get<0>(Call<CallId::AddPrincipal>(info, rarod::Password(password), rarod::Password(confirmation)));
}

void cmidAddRandkeyPrincipal(const rarod::user_info_t& info) { Call<CallId::AddRandkeyPrincipal>(info); }

void cmidDeletePrincipal(const rarod::user_info_t& info) { Call<CallId::DeletePrincipal>(info); }

std::wstring cmidGetDefaultRealmSuffix() { return std::get<0>(Call<CallId::GetDefaultRealmSuffix>()); }

// The user name is lowered in the same way as when connecting with a password, so a name typed in
// another case is sent in the same form by both exports.
void cmidChangePassword(const std::wstring& user, const ob_str::shredded_wstring& password,
                        const ob_str::shredded_wstring& confirmation) {
  Call<CallId::ChangePassword>(LowerCase(user), rarod::Password(password), rarod::Password(confirmation));
}

std::wstring cmidGetCurrentPrincipal() { return std::get<0>(Call<CallId::GetCurrentPrincipal>()); }

void cmidEnumDomains(std::vector<rarod::domain_t>* domains) { CallInto<CallId::EnumDomains>(std::tie(Out(domains))); }

// Domain, unit and administrator are sent as given, without the lowering that cmidChangePassword
// applies to its user name. Only the password is wrapped.
void cmidAddDomain(const std::wstring& domain, const std::wstring& unit, const std::wstring& admin,
                   const ob_str::shredded_wstring& password) {
  Call<CallId::AddDomain>(domain, unit, admin, rarod::Password(password));
}

void cmidRemoveDomain(const std::wstring& domain, const std::wstring& admin, const ob_str::shredded_wstring& password) {
  Call<CallId::RemoveDomain>(domain, admin, rarod::Password(password));
}

// ---- Settings, operating mode, cluster roles, networking ----

void cmidGetGreltExternalInterface(std::wstring* text) {
  CallInto<CallId::GetGreltExternalInterface>(std::tie(Out(text)));
}

std::wstring cmidGetProxyDomainName() { return std::get<0>(Call<CallId::GetProxyDomainName>()); }

rarod::host_role_t cmidGetProxyRole() { return std::get<0>(Call<CallId::GetProxyRole>()); }

// Fills two texts from one call; the first response field goes to a and the second to b. If either
// pointer is null, nothing is sent.
void cmidGetReservationIPs(std::wstring* a, std::wstring* b) {
  CallInto<CallId::GetReservationIPs>(std::tie(Out(a), Out(b)));
}

// Drops the response, so a caller gets no value to test here. cmidIsServerInsidePerimeter issues
// its own call and returns a bool.
void cmidCheckVcServerInsidePerimeter(const std::wstring& server) { Call<CallId::CheckVcServerInsidePerimeter>(server); }

bool cmidIsServerInsidePerimeter(const std::wstring& server) {
  return std::get<0>(Call<CallId::IsServerInsidePerimeter>(server));
}

unsigned int cmidGetNetworkingMode() { return std::get<0>(Call<CallId::GetNetworkingMode>()); }

std::wstring cmidGetPublicSubnets() { return std::get<0>(Call<CallId::GetPublicSubnets>()); }

void cmidGetGreltInternalInterface(std::wstring* text) {
  // Taken first so that a null pointer is refused before the call. The text is assigned only after
  // the whole response has arrived, so a failed call leaves the caller's string as it was.
  std::wstring& out = Out(text);
  out = std::get<0>(Call<CallId::GetGreltInternalInterface>());
}

rarod::KelvoMode cmidGetKelvoMode() { return std::get<0>(Call<CallId::GetKelvoMode>()); }

void cmidSetKelvoMode(const rarod::creds_t& creds, rarod::KelvoMode mode, std::vector<rarod::host_error_t>* errors) {
  // The pointer is checked before the server's role, so a null output is reported as such on a
  // backup server too.
  auto& out = Out(errors);
  // Uses a message of its own for the mode change, and must run before the call that changes the
  // mode.
  RefuseOnBackupServer(kBackupServerModeRefusal);
  CallInto<CallId::SetKelvoMode>(std::tie(out), creds, mode);
}

void cmidExportAllSettings(const rarod::creds_t& creds, const std::wstring& path) {
  // The whole document is fetched into memory before the file is opened, so a failed call does not
  // touch the path.
  const auto [document] = Call<CallId::ExportAllSettings>(creds);
  // Replaced whole: a full disk, a failed write or a kill leaves an earlier
  // export as it was, and a write that did not reach the disk is the failure.
  platform::CFileReplacement file;
  // The return value only tells success from failure; the code that is thrown comes from errno. It
  // must therefore be read at once, before another library call can change it.
  if (file.Open(NarrowPath(path)) != ERROR_SUCCESS) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  // A view of the document's bytes, not a copy, so document has to outlive the write.
  const std::string_view bytes(reinterpret_cast<const char*>(document.data()), document.size());
  // Commit runs only if the write succeeded, so a partial document does not replace the earlier
  // export. errno then belongs to whichever of the two steps failed.
  if (file.Write(bytes) != ERROR_SUCCESS || file.Commit() != ERROR_SUCCESS) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
}

bool cmidImportAllSettings(const rarod::creds_t& creds, const std::wstring& path, bool enforce, std::wstring* report) {
  // Refuses a null report before the file is opened or anything is sent.
  auto& out = Out(report);
  const std::string narrow = NarrowPath(path);
  std::ifstream file(narrow, std::ios::binary);
  if (!file) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  // The size is checked before the buffer is allocated, so an oversized file is turned away
  // without being loaded. The limit is the one for a length on the wire. A size equal to it
  // passes; one byte more throws.
  const auto size = boost::filesystem::file_size(narrow);
  if (size > rarod::kMaxWireLength) {
    ob::ThrowCode(ERROR_FILE_TOO_LARGE, OB_WHERE);
  }
  // The narrowing cast loses nothing, since the size has just been held to the wire limit. An
  // empty file gives an empty document, which is still sent.
  rarod::Bytes document(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(document.data()), static_cast<std::streamsize>(document.size()));
  // The read asks for exactly the size measured above, so a file that shrank in between, say from
  // 100 bytes to 60, fails here instead of being sent with zeros at its end. Such a short read
  // need not set errno, hence EIO when it is zero.
  if (!file) ob::ThrowCode(errno != 0 ? errno : EIO, OB_WHERE, ob::GenericCategory());
  // Closed before the call, so the file is not held open while the daemon works on the import.
  file.close();
  bool verdict = false;
  // The report goes into the caller's string and the verdict into the local that is returned. A
  // false verdict is therefore an answer from the daemon, whereas the file errors above are
  // thrown.
  CallInto<CallId::ImportAllSettings>(std::tie(out, verdict), creds, document, enforce);
  return verdict;
}
