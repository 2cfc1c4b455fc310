// The exported interface of the management client library (libcmid.so): the
// functions through which the console, the command-line tool, the wizards and the
// report viewer read and change the configuration the management daemon holds.
//
// Conventions for every export:
// - Arguments: "in" objects by const reference, only read; outputs through pointers
//   to objects the caller owns, filled in place (a vector takes the answer's element
//   count and its elements are read into place; a string takes the answer). Exports
//   keep no reference to any argument after they return.
// - Almost every export makes one management call on the process-wide connection
//   opened by cmidConnectToRarod; calls from several threads are serialised by the
//   connection's call lock, and an export that makes two calls takes it twice.
// - Failures leave as exceptions and nothing is logged: std::runtime_error carrying
//   the daemon's error text for a refused call; CObError for transport, Kerberos
//   and connection failures, refusals of a connection's opening calls (the daemon's
//   status as code) and the exports' own checks. Values written into the caller's
//   objects before a failure stay written.
// - Only the names marked CMID_API are exported from the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "rarod/calls.h"
#include "rarod/records.h"

#define CMID_API __attribute__((visibility("default")))

// The task-status classes are exported whole: callers derive their recipients from
// CTaskStatusRecipient and run their own CTaskStatusSubscriberImpl.
#pragma GCC visibility push(default)
#include "cmid/local/task-status.h"
#pragma GCC visibility pop

// ---- Connection --------------------------------------------------------------
// time-out: seconds each socket transfer may take; 0 means no limit.
CMID_API void cmidConnectToRarod(std::wstring& host, std::wstring& port, unsigned int timeout);
// The server, port and servicePrincipal texts that cmidGetRarod fills fit the first three
// arguments in that order; its taskPort is not one of them. Host and port are non-const
// references, so the caller must pass wstring variables: a literal or a temporary does not bind.
CMID_API void cmidConnectToRarod(std::wstring& host, std::wstring& port, const std::wstring& servicePrincipal,
                                 unsigned int timeout);
// The three overloads are told apart by their number of arguments: three, four or six. Service and
// user principal are both plain wide strings, so exchanging them compiles. The time-out bounds one
// transfer and not a whole call: with 30, an exchange of four transfers may last nearly 120
// seconds, while other threads wait at the call lock.
CMID_API void cmidConnectToRarod(std::wstring& host, std::wstring& port, const std::wstring& servicePrincipal,
                                 const std::wstring& userPrincipal, const ob_str::shredded_wstring& password,
                                 unsigned int timeout);

// ---- String mangling ---------------------------------------------------------
// The returned text belongs to the library and is valid until the next call.
CMID_API const wchar_t* cmidMangling(const wchar_t* text);

// ---- Virtual-infrastructure credentials and inventory ---------------------------
CMID_API rarod::target_type_t cmidTestVcConnection(const rarod::creds_t& creds, rarod::vcenter_t* vcenter);
CMID_API void cmidUpdateLinkedVcList(const rarod::creds_t& creds);
// The returned target_type_t is an answer in its own right, neither a count nor a success flag:
// the number of entries is the vector's size, and a failure arrives as an exception.
CMID_API rarod::target_type_t cmidEnumEsxes(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets);
// This has the same signature as cmidEnumEsxes, so the compiler does not notice when one is called
// in place of the other.
CMID_API rarod::target_type_t cmidEnumDbEsxes(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets);
CMID_API rarod::target_type_t cmidGetLinkedVCenters(const rarod::creds_t& creds,
                                                    std::vector<rarod::target_t>* targets);
CMID_API rarod::target_type_t cmidGetInfrastructureServers(const rarod::creds_t& creds,
                                                           std::vector<rarod::target_t>* targets);
// One record is filled in place. After an exception it may hold a mixture of new and earlier
// values, so fill a fresh target_t and copy it over once the call has returned.
CMID_API void cmidGetEsxProps(const rarod::creds_t& creds, const std::wstring& host, rarod::target_t* target);
CMID_API rarod::target_type_t cmidEnumTargetsEx(const rarod::creds_t& creds, std::vector<rarod::target_t>* targets);
// The argument order is the reverse of the neighbouring enumerations: the output vector comes
// first and the credentials last. Nothing is returned, so the entries are the whole answer.
CMID_API void cmidEnumEsxesInfo(std::vector<rarod::target_info_t>* infos, bool flag, const rarod::creds_t& creds);
CMID_API rarod::target_type_t cmidEnumDatastores(const rarod::creds_t& creds,
                                                 std::vector<rarod::datastore_t>* datastores);
CMID_API rarod::target_type_t cmidEnumDVSwitches(const rarod::creds_t& creds,
                                                 std::vector<rarod::dv_switch_t>* switches);
CMID_API void cmidGetServerPortGroups(const rarod::creds_t& creds, const std::wstring& server,
                                      std::vector<rarod::port_group_t>* groups);
CMID_API rarod::target_type_t cmidEnumVmInfo(const rarod::creds_t& creds, std::vector<rarod::vm_info_t>* vms);
// Both vectors are resized to this node's answer, so earlier contents do not survive. A tree walk
// that reuses them has to store one node's children before asking for the next: after answers of 5
// and then 2 children the vector holds 2, not 7.
CMID_API void cmidGetNodeChildren(const rarod::creds_t& creds, const rarod::tree_node_t& node,
                                  std::vector<rarod::tree_node_t>* children, std::vector<rarod::vm_info_t>* vms);
CMID_API void cmidEnumVmDisks(const rarod::creds_t& creds, const std::wstring& vm, std::vector<std::wstring>* disks);
CMID_API void cmidZeroFillVmDisk(const rarod::creds_t& creds, const std::wstring& vm, const std::wstring& disk);
CMID_API void cmidVcCredsChanged(const rarod::creds_t& creds);
// Per-host errors come back in the errors vector, beside the exceptions for a failed call. A
// caller that only catches exceptions misses them, so look at errors before relying on hostCreds.
CMID_API void cmidGetEsxCreds(const rarod::creds_t& creds, const std::vector<std::wstring>& hosts,
                              std::vector<rarod::creds_t>* hostCreds, std::vector<rarod::host_error_t>* errors);
// The form for a single host has no errors output, so an exception is the one way it can report a
// failure.
CMID_API void cmidGetEsxCreds(const rarod::creds_t& creds, const std::wstring& host, rarod::creds_t* hostCreds);

// ---- ESXi agents and virtual-machine integrity -----------------------------------
CMID_API void cmidGetVmIntegrityPolicyState(const std::wstring& vm, rarod::INTEG_STATE* state, std::uint64_t* value);
CMID_API void cmidGetVmxDiff(const std::wstring& host, const std::wstring& vm, const std::wstring& vmxPath,
                             std::vector<rarod::AttrGroupDiff>* diff);
CMID_API void cmidGetGuestFilePaths(const std::wstring& vmUid, std::vector<rarod::guest_file_path_t>* paths);
// names null: the one name the checksum file gives is sent.
CMID_API void cmidSetGuestFileChecksums(const rarod::creds_t& creds, const std::wstring& path,
                                        const std::vector<std::wstring>* names);
// The elements have the type that cmidGetGuestFilePaths fills in, so entries from its answer can
// be passed back here. That call is made for one virtual machine, while this one takes no machine
// argument: what is removed depends on the records alone.
CMID_API void cmidRemoveGuestFilePaths(const rarod::creds_t& creds, const std::vector<rarod::guest_file_path_t>& paths);
CMID_API void cmidGetChangedFileStates(const std::wstring& vm, std::vector<rarod::file_state_t>* states);
CMID_API std::wstring cmidGetVmIntegrityParamsState(const std::wstring& vm);
CMID_API unsigned int cmidDeployEsxAgent(const rarod::creds_t& creds, const std::wstring& host);
CMID_API unsigned int cmidUndeployEsxAgent(const rarod::creds_t& creds, const std::wstring& host);
CMID_API void cmidGetEsxAgentsStatus(const rarod::creds_t& creds, const std::vector<std::wstring>& hosts,
                                     std::vector<rarod::agent_info_t>* agents);
CMID_API void cmidStartWork(const std::wstring& host, bool run);
CMID_API void cmidRecalculateChecksums(const std::wstring& host, const std::wstring& vmxPath, const std::wstring& text,
                                       std::uint64_t* value);
CMID_API void cmidAcceptVmxChanges(const std::wstring& host, const std::wstring& vmxPath);
CMID_API void cmidRecalculateCfgChecksums(const std::wstring& host, const std::vector<std::wstring>& paths);
// Takes the same host and path as cmidAcceptVmxChanges, in the same order. The two are opposite
// decisions on a changed file and the compiler cannot tell them apart, so check the name at the
// call site.
CMID_API void cmidRollbackVmxChanges(const std::wstring& host, const std::wstring& vmxPath);
CMID_API void cmidApplyPolicies(const std::wstring& host);
CMID_API void cmidSetVagentLoggingLevel(const std::wstring& host, unsigned int level);
CMID_API bool cmidIsCheckAllPolStatEnabled(const std::wstring& host);
// Reading the state with cmidIsCheckAllPolStatEnabled and then setting it here are two separate
// calls. The call lock is released between them, so another thread can change the state in the
// meantime.
CMID_API void cmidEnableCheckAllPolStat(const std::wstring& host, bool enable);
CMID_API bool cmidIsAnyHypervAgentsOnline();

// ---- Access rules --------------------------------------------------------------
CMID_API void cmidEnumRules(const std::wstring& text, std::vector<rarod::rule_t>* rules);
CMID_API unsigned int cmidAddRule(const rarod::rule_t& rule);
CMID_API unsigned int cmidDeleteRules(const std::vector<unsigned int>& ids);
// A wide literal selects this overload and a vector of ids the other. A bare braced list such as
// {1, 2} converts to both a vector and a wide string, which makes the call ambiguous; write
// std::vector<unsigned int>{1, 2} instead.
CMID_API unsigned int cmidDeleteRules(const std::wstring& text);
CMID_API unsigned int cmidGetRuleId(const std::wstring& a, const std::wstring& b, unsigned int* value);
CMID_API void cmidGetRule(const unsigned int& id, rarod::rule_t* rule);
// The rule goes in through a non-const pointer, unlike in cmidAddRule, so the call may write to
// the caller's object. Pass a copy if the values from before the change are still needed, for
// example to undo it.
CMID_API void cmidChangeRule(rarod::rule_t* rule);
CMID_API void cmidEnableRule(unsigned int id, bool enable);
CMID_API void cmidGetPredefRuleTmpls(bool flag, std::wstring* templates);
CMID_API void cmidSetPredefRuleTmpls(bool flag, const std::wstring& templates);
CMID_API void cmidSetTrustLoadingConfFilters(const std::wstring& filters);

// ---- Audit events and notification filters -------------------------------------
// The filter state is process-wide and has no lock: the setters and cmidGetEvents
// are used by one thread at a time.
CMID_API void cmidSetFilterTimeFrom(std::uint64_t value);
// A query is built from several setter calls followed by cmidGetEvents. A lock around single
// setters would not be enough: another thread could replace one bound before the query runs and
// mix two filters. The whole sequence has to belong to one thread.
CMID_API void cmidSetFilterTimeTo(std::uint64_t value);
CMID_API void cmidSetFilterComp(const std::wstring& value);
CMID_API void cmidSetFilterCategory(unsigned int value);
CMID_API void cmidSetFilterSeverity(unsigned int value);
CMID_API void cmidSetFilterApplication(unsigned int value);
CMID_API void cmidSetFilterBody(const std::wstring& value);
CMID_API void cmidSetFilterRecordsLimit(unsigned int value);
CMID_API void cmidSetFilterMarkerName(const std::wstring& value);
CMID_API void cmidSetFilterSkipTo(unsigned int value);
CMID_API unsigned int cmidGetEvents(unsigned int first, unsigned int count, std::vector<rarod::record_t>* records);
// The filter travels as an argument here, so this query does not depend on the values left by the
// setters above. That makes it the better choice where several threads read events with different
// filters.
CMID_API unsigned int cmidGetEvents2(const rarod::filter_t& filter, unsigned int pageSize,
                                     std::vector<rarod::record_t>* records);
// All three outputs have the same type, so exchanging them compiles and only shows up as traits in
// the wrong list.
CMID_API void cmidGetEventTraits(std::vector<rarod::evt_attr_t>* a, std::vector<rarod::evt_attr_t>* b,
                                 std::vector<rarod::evt_attr_t>* c);
CMID_API void cmidGetEventBody(unsigned int id, std::wstring* body);
// The ids are taken by value, so the caller's vector is copied; a long list that is no longer
// needed can be moved in.
CMID_API void cmidGetEventBodyEx(std::vector<unsigned int> ids, std::vector<std::wstring>* bodies);
CMID_API void cmidReportMarkerEvent(const std::wstring& text);
CMID_API void cmidClearEvents(const std::uint64_t& before);
CMID_API void cmidGetSuppressedEvents(std::vector<rarod::suppressed_record_t>* records);
// The signature is the same as that of cmidSuppressEvents further down, so mixing up the two
// compiles.
CMID_API void cmidSetSuppressedEvents(const std::vector<unsigned int>& ids, std::vector<unsigned int>* result);
// The bool is a second outcome beside the exceptions: a call that returns normally can still
// answer false, so the result should be looked at.
CMID_API bool cmidSuppressEvent(unsigned int id);
CMID_API void cmidUnSuppressEvent(unsigned int id);
CMID_API void cmidSuppressEvents(const std::vector<unsigned int>& ids, std::vector<unsigned int>* result);
CMID_API void cmidUnSuppressEvents(const std::vector<unsigned int>& ids);
CMID_API void cmidGetUnsuppressableEvents(std::vector<unsigned int>* ids);
CMID_API void cmidGetSNMPAllowedEvents(std::vector<rarod::allowed_msgtrap_t>* events);
// The setter takes plain ids while cmidGetSNMPAllowedEvents yields allowed_msgtrap_t records. A
// list that was read has to be reduced to its ids before it can be sent back.
CMID_API void cmidSetSNMPAllowedEvents(const std::vector<unsigned int>& ids);
CMID_API void cmidGetEventsToEmail(std::vector<unsigned int>* ids);
// Takes the same element type as cmidGetEventsToEmail returns, so a list can be read, edited and
// sent back. Those are two calls with the lock released between them: if two threads both read {1,
// 2} and one then sends {1, 2, 3} and the other {1, 2, 4}, the second was built without knowing of
// 3.
CMID_API void cmidSetEventsToEmail(const std::vector<unsigned int>& ids);
CMID_API void cmidGetSyslogAllowedEvents(std::vector<unsigned int>* ids);
CMID_API void cmidSetSyslogAllowedEvents(const std::vector<unsigned int>& ids);
CMID_API void cmidGetErrorsCountFrom(std::uint64_t from, unsigned int* count);

// ---- Options, notifications and console settings -------------------------------
CMID_API void cmidGetOptions(const std::vector<std::wstring>& names, std::vector<rarod::option_t>* options);
// Takes the option_t records that cmidGetOptions fills in. The vector carries several options in
// one call, which keeps related changes together under one hold of the call lock instead of one
// for each option.
CMID_API void cmidSetOptions(const std::vector<rarod::option_t>& options);
CMID_API bool cmidRunQuickStartWizard();
CMID_API void cmidTurnOnQuickStartWizard(bool on);
CMID_API void cmidDeleteOptions(const std::vector<std::wstring>& names);
CMID_API void cmidGetSnmpNotificationsSettings(rarod::snmp_settings_t* settings);
CMID_API void cmidSetSnmpNotificationsSettings(const rarod::snmp_settings_t& settings);
CMID_API void cmidGetEmailNotificationsSettings(rarod::email_settings_t* settings);
CMID_API void cmidSetEmailNotificationsSettings(const rarod::email_settings_t& settings);
// The settings to test come with the call, in the same record type that
// cmidSetEmailNotificationsSettings takes. A failure is reported as an exception, since there is
// no result to inspect.
CMID_API void cmidTestEmailAlert(const rarod::email_settings_t& settings);
CMID_API void cmidSetReportingLogos(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

// ---- Protected networks, target servers, statistics, database size ---------------
CMID_API void cmidGetProtectedNetworks(std::vector<std::wstring>* networks);
CMID_API void cmidAddProtectedNetwork(const std::wstring& network);
CMID_API void cmidRemoveProtectedNetwork(const std::wstring& network);
CMID_API void cmidEnumTargets(unsigned int kind, std::vector<rarod::target_t>* targets);
CMID_API void cmidGetTargetsCount(unsigned int* a, unsigned int* b);
CMID_API void cmidAddTarget(const rarod::target_t& target);
CMID_API void cmidAddTargetEx(const rarod::creds_t& creds, const rarod::target_t& target);
CMID_API void cmidRemoveTargets(const std::vector<std::wstring>& names);
// mask: 1 the name changes, 2 the description changes.
CMID_API void cmidChangeTargetName(unsigned int mask, const std::wstring& target, const std::wstring& newName,
                                   const std::wstring& description);
// Two adjacent bools accept many kinds of argument through implicit conversion, and exchanging
// them compiles, so name the values at the call site.
CMID_API void cmidResetStatistics(bool a, bool b);
CMID_API void cmidGetStatistics(std::uint64_t* a, unsigned int* b);
CMID_API void cmidGetVmsCount(unsigned int* count);
CMID_API std::uint64_t cmidGetDbSize();
CMID_API std::uint64_t cmidGetDbOid();
CMID_API std::uint64_t cmidGetDbSizeFromFilesystem();

// ---- Security markers ------------------------------------------------------------
CMID_API std::vector<rarod::option_t> cmidGetPartakerNames();
CMID_API void cmidEnumSmarkerLevels(std::vector<rarod::smarker_info_t>* levels);
// The names differ by one letter, but the records do not match: the Ex form fills the same
// smarker_info_t as cmidEnumSmarkerLevels, while cmidEnumSmarkerLevelsExt fills
// smarker_info_ext_t. The compiler catches a mix-up with Ext, but not one between this and the
// plain form.
CMID_API void cmidEnumSmarkerLevelsEx(std::vector<rarod::smarker_info_t>* levels);
CMID_API void cmidEnumSmarkerCategories(std::vector<rarod::smarker_info_t>* categories);
CMID_API unsigned int cmidCreateSmarkerCategory(const rarod::smarker_info_t& category);
CMID_API void cmidDeleteSmarkerCategory(unsigned int id);
CMID_API void cmidUpdateSmarkerCategory(const rarod::smarker_info_t& category);
CMID_API void cmidUpdateSmarkerLevelDetails(const rarod::smarker_info_t& level);
CMID_API void cmidGetSmarkerLevel(unsigned int id, rarod::smarker_info_t* level);
// Levels and categories share the record type smarker_info_t and both use unsigned ids, so a
// level's id passed here compiles. Keep track of which enumeration an id came from.
CMID_API void cmidGetSmarkerCategory(unsigned int id, rarod::smarker_info_t* category);
// One call answers for one type of object. The settings read in world_test.cpp therefore shows two
// GetObjectsSmarkers calls, first for VirtualMachine and then for User. Use a separate vector for
// each type, because a second answer replaces the first.
CMID_API void cmidGetObjectsSmarkers(rarod::partaker_type_t type, std::vector<rarod::partaker_t>* objects);
CMID_API void cmidGetObjectSmarker(const std::wstring& object, rarod::partaker_type_t type, rarod::smarker_t* marker);
// Refused with CObError E_FAIL on the backup server of a cluster pair.
CMID_API void cmidSetObjectSmarker(const rarod::creds_t& creds, const std::wstring& object,
                                   rarod::partaker_type_t type, const rarod::smarker_t& marker);
// One marker and one type apply to the whole list. Objects that need different markers, or that
// are of different types, have to be split into several calls.
CMID_API void cmidSetObjectSmarkers(const rarod::creds_t& creds, const std::vector<std::wstring>& objects,
                                    rarod::partaker_type_t type, const rarod::smarker_t& marker);
// The type is needed as well as the object's name, and should be the one the marker was set with.
CMID_API void cmidDeleteObjectSmarker(const std::wstring& object, rarod::partaker_type_t type);
CMID_API void cmidGetAllowedSmarkerCombinationsMatrix(std::vector<rarod::smarker_pair_t>* pairs);
CMID_API void cmidSetAllowedSmarkerCombinationsMatrix(const std::vector<rarod::smarker_pair_t>& pairs);
CMID_API void cmidCheckSmarkersConsistency(const rarod::creds_t& creds, const std::wstring& vmUid,
                                           std::vector<rarod::smarker_conflict_t>* conflicts);
CMID_API void cmidGetSecurityMarkersCount(unsigned int* a, unsigned int* b);
CMID_API void cmidEnumSmarkerLevelsExt(std::vector<rarod::smarker_info_ext_t>* levels);
CMID_API void cmidEnumSmarkerCategoriesExt(std::vector<rarod::smarker_info_ext_t>* categories);
CMID_API void cmidSetSmarkerPolset(const rarod::creds_t& creds, const rarod::smarker_t& marker, unsigned int policySetId);

// ---- Policy sets and policies ------------------------------------------------------
CMID_API void cmidEnumPolicySets(std::vector<rarod::policy_set_t>* sets);
CMID_API unsigned int cmidCreatePolicySet(const std::wstring& name, const std::wstring& description);
CMID_API void cmidRemovePolicySet(unsigned int id);
// There is no mask here, unlike in cmidChangeTargetName: name and description are both sent in
// every call. To change only the name, pass the present description along with it.
CMID_API void cmidUpdatePolicySet(unsigned int id, const std::wstring& name, const std::wstring& description);
CMID_API void cmidEnumPolicyGroups(std::vector<rarod::policy_group_info_t>* groups);
// Links every group member to the policy of its name; CObError EINVAL (generic
// category) when a member names no policy of the answer.
CMID_API void cmidGetPolicies(unsigned int policySetId, rarod::policy_groups_t* groups);
// Takes a flat list of policy_info_t, whereas cmidGetPolicies fills a policy_groups_t. An answer
// cannot be handed back as it is; the caller collects the policies into a vector first.
CMID_API void cmidSetPolicies(const rarod::creds_t& creds, unsigned int policySetId,
                              const std::vector<rarod::policy_info_t>& policies);

// ---- VLANs ----------------------------------------------------------------------------
CMID_API rarod::target_type_t cmidEnumVlans(const rarod::creds_t& creds, std::vector<rarod::vlan_info_t>* vlans);
// The two overloads differ in more than the credentials: this one fills vlan_t, the type that
// cmidAddVlan and cmidChangeVlan take, while the other fills vlan_info_t and also returns a target
// type.
CMID_API void cmidEnumVlans(std::vector<rarod::vlan_t>* vlans);
CMID_API void cmidAddVlan(const rarod::vlan_t& vlan);
CMID_API void cmidRemoveVlan(int id);
// The list holds unsigned ids, while cmidRemoveVlan takes a signed int. A single value converts
// silently, but a std::vector<int> does not convert and has to be rebuilt.
CMID_API void cmidRemoveVlans(const std::vector<unsigned int>& ids);
// Both arguments have the same type, so order is the only thing that separates the present entry
// from its replacement.
CMID_API void cmidChangeVlan(const rarod::vlan_t& current, const rarod::vlan_t& changed);

// ---- Agent deployment tasks ------------------------------------------------------------
CMID_API bool cmidCheckVMOnVCSA(const rarod::vpx_deploy_creds_t& creds);
// Deployment has two forms with the same settings type. The Create...Task exports return an
// unsigned number, the type of cmidWaitTask's task_id; the others write a signed actionId, the
// type cmidGetDeployActionStatus takes. The two convert into each other silently, so do not keep
// them in one variable.
CMID_API unsigned int cmidVpxAgentCreateInstallTask(const rarod::vpx_agent_deploy_settings_t& settings);
CMID_API unsigned int cmidVpxAgentCreateUninstallTask(const rarod::vpx_agent_uninstall_settings_t& settings);
CMID_API unsigned int cmidVpxAgentCreateModufyFeaturesTask(const rarod::vpx_agent_modify_features_settings_t& settings);
CMID_API unsigned int cmidWebClientAgentCreateInstallTask(const rarod::web_client_agent_settings_t& settings);
CMID_API unsigned int cmidWebClientAgentCreateUninstallTask(const rarod::creds_t& creds);
// One call fills in one reading of the status. To follow an action, repeat the call with the same
// id; each repetition takes the shared connection's call lock, so leave a pause between them.
CMID_API void cmidGetDeployActionStatus(std::int32_t actionId, rarod::deploy_action_status_t* status);
CMID_API void cmidInstallWebClientAgent(const rarod::web_client_agent_settings_t& settings, std::int32_t* actionId);
CMID_API void cmidUninstallWebClientAgent(const rarod::creds_t& creds, std::int32_t* actionId);
// The lookup is by host and not by action id, so after several actions on one host use
// cmidGetDeployActionStatus to ask about a particular one.
CMID_API void cmidGetLastWebClientAgentDeployActionResult(const std::wstring& host,
                                                          rarod::deployment_action_result_t* result);
CMID_API void cmidInstallVpxAgent(const rarod::vpx_agent_deploy_settings_t& settings, std::int32_t* actionId);
CMID_API void cmidUninstallVpxAgent(const rarod::vpx_agent_uninstall_settings_t& settings, std::int32_t* actionId);
CMID_API void cmidModufyVpxAgentFeatures(const rarod::vpx_agent_modify_features_settings_t& settings,
                                         std::int32_t* actionId);
CMID_API void cmidGetLastVpxAgentDeployActionResult(const std::wstring& host, rarod::deployment_action_result_t* result);
// Nothing comes back from this update except an exception on failure; the information itself is
// read with cmidGetVpxAgentsInfo.
CMID_API void cmidUpdateVpxAgentsInfo(const std::vector<rarod::vpx_agent_info_request_t>& requests);
CMID_API void cmidGetVpxAgentsInfo(const std::vector<std::wstring>& hosts,
                                   rarod::vpx_agent_info_composite_response_t* info);
CMID_API void cmidGetWebClientAgentsInfo(const std::vector<std::wstring>& hosts,
                                         rarod::web_client_agent_info_composite_response_t* info);
// Unlike the VPX counterpart, this update also fills in the information. Its signature equals that
// of cmidGetWebClientAgentsInfo, so the name alone decides whether an update is requested.
CMID_API void cmidUpdateWebClientAgentsInfo(const std::vector<std::wstring>& hosts,
                                            rarod::web_client_agent_info_composite_response_t* info);
CMID_API unsigned int cmidCreateCustomDeployTask(const rarod::custom_deploy_settings_t& settings);
CMID_API unsigned int cmidCreateCustomUninstallTask(const rarod::custom_uninstall_settings_t& settings);
CMID_API void cmidEnqueueCustomDeployAction(const rarod::custom_deploy_settings_t& settings, std::int32_t* actionId);
CMID_API void cmidEnqueueCustomUninstallAction(const rarod::custom_uninstall_settings_t& settings,
                                               std::int32_t* actionId);
CMID_API void cmidGetLastCustomDeployActionResult(const std::wstring& host, rarod::deployment_action_result_t* result);
CMID_API void cmidLookForHostsIntersections(const std::vector<std::wstring>& hosts,
                                            std::vector<rarod::hosts_intersections_item_t>* items,
                                            std::vector<std::wstring>* names);

// ---- Network rules of the VPX agent's driver (server named first) -------------------------
CMID_API void cmidVpxAgentDrvAddRule(const std::wstring& server, const rarod::vpx_drv_net_rule_t& rule);
// The rule is identified by its whole record, as there is no id. Pass one that was read from the
// same server rather than one rebuilt by hand, where a differing field could describe another
// rule.
CMID_API void cmidVpxAgentDrvRemoveRule(const std::wstring& server, const rarod::vpx_drv_net_rule_t& rule);
CMID_API void cmidVpxAgentDrvEnumRules(const std::wstring& server, std::vector<rarod::vpx_drv_net_rule_t>* rules);
// Hard-coded rules have a record type of their own, so the compiler refuses to pass one to
// cmidVpxAgentDrvRemoveRule.
CMID_API void cmidVpxAgentDrvEnumHardcodedRules(const std::wstring& server,
                                                std::vector<rarod::vpx_drv_hard_rule_t>* rules);
CMID_API void cmidVpxAgentDrvGetRules(const std::wstring& server, std::vector<rarod::vpx_drv_net_rule_t>* rules);
CMID_API void cmidVpxAgentDrvGetHardcodedRules(const std::wstring& server,
                                               std::vector<rarod::vpx_drv_hard_rule_t>* rules);

// ---- Principals, domains and password policy --------------------------------------------
CMID_API void cmidGetPwdPolicies(rarod::pwd_policies_t* policies);
CMID_API void cmidSetPwdPolicies(const rarod::pwd_policies_t& policies);
CMID_API std::uint64_t cmidGetSrvcPrincipals(const std::wstring& text, std::vector<rarod::srvc_princ_t>* principals);
CMID_API void cmidGetCompPrincipals(std::vector<std::wstring>* principals);
CMID_API void cmidAddSrvcPrincipal(const std::wstring& text, const rarod::srvc_princ_t& principal);
CMID_API unsigned int cmidRemoveSrvcPrincipals(const std::wstring& a, const std::wstring& b);
CMID_API void cmidEnumPrincipals(const std::wstring& mask, bool flag, std::vector<rarod::user_info_t>* users);
CMID_API void cmidGetPrincipalInfo(const std::wstring& user, bool flag, rarod::user_info_t* info);
CMID_API void cmidSetPrincipalInfo(const rarod::user_info_t& info);
// Refused with CObError E_FAIL on the backup server of a cluster pair.
CMID_API std::wstring cmidAddPrincipal(const rarod::user_info_t& info, const ob_str::shredded_wstring& password,
                                       const ob_str::shredded_wstring& confirmation);
// There is no password or confirmation to give, and no text comes back as it does from
// cmidAddPrincipal.
CMID_API void cmidAddRandkeyPrincipal(const rarod::user_info_t& info);
CMID_API void cmidDeletePrincipal(const rarod::user_info_t& info);
CMID_API std::wstring cmidGetDefaultRealmSuffix();
// This wide form is a management call and does not ask for the current password. The narrow
// overload in the local services section takes four arguments, the current password among them,
// and goes to another service. The number of arguments and the string type select between them.
CMID_API void cmidChangePassword(const std::wstring& user, const ob_str::shredded_wstring& password,
                                 const ob_str::shredded_wstring& confirmation);
CMID_API std::wstring cmidGetCurrentPrincipal();
CMID_API void cmidEnumDomains(std::vector<rarod::domain_t>* domains);
// Domain, unit and administrator are three adjacent strings of one type, so their order is not
// checked. cmidRemoveDomain has no unit: there the administrator is the second argument, not the
// third.
CMID_API void cmidAddDomain(const std::wstring& domain, const std::wstring& unit, const std::wstring& admin,
                            const ob_str::shredded_wstring& password);
CMID_API void cmidRemoveDomain(const std::wstring& domain, const std::wstring& admin,
                               const ob_str::shredded_wstring& password);

// ---- Settings export and import, operating mode, cluster roles, networking -----------------
CMID_API void cmidGetGreltExternalInterface(std::wstring* text);
CMID_API std::wstring cmidGetProxyDomainName();
CMID_API rarod::host_role_t cmidGetProxyRole();
CMID_API void cmidGetReservationIPs(std::wstring* a, std::wstring* b);
CMID_API void cmidCheckVcServerInsidePerimeter(const std::wstring& server);
// Gives the answer as a value, whereas cmidCheckVcServerInsidePerimeter returns nothing and can
// only object by throwing. Use this one where being outside is an ordinary case.
CMID_API bool cmidIsServerInsidePerimeter(const std::wstring& server);
CMID_API unsigned int cmidGetNetworkingMode();
CMID_API std::wstring cmidGetPublicSubnets();
CMID_API void cmidGetGreltInternalInterface(std::wstring* text);
CMID_API rarod::KelvoMode cmidGetKelvoMode();
// Refused with CObError E_FAIL on the backup server of a cluster pair.
CMID_API void cmidSetKelvoMode(const rarod::creds_t& creds, rarod::KelvoMode mode,
                               std::vector<rarod::host_error_t>* errors);
CMID_API void cmidExportAllSettings(const rarod::creds_t& creds, const std::wstring& path);
// There are three outcomes to handle: an exception, a false result and a true one. The report is a
// separate output, so keep it for the user whichever bool comes back.
CMID_API bool cmidImportAllSettings(const rarod::creds_t& creds, const std::wstring& path, bool enforce,
                                    std::wstring* report);

// ---- Local services: authentication service, stored credentials, task status, roles -------
// These make no management call. cmidGetDB copies into buffers of at least 128 (host)
// and 16 (port) bytes and refuses a longer text with CObError 122, writing neither.
// The narrow cmidChangePassword goes to the authentication service of instance 1.
// cmidWaitTask and the task-status classes: cmid/local/task-status.h.
CMID_API void cmidGetRarod(const std::wstring& instance, std::wstring* server, std::wstring* port,
                           std::wstring* taskPort, std::wstring* servicePrincipal);
CMID_API void cmidIsLocalRarod(bool* local);
// An instance that cannot be asked counts as not authenticated instead of raising an error. The
// cases in world_test.cpp get false here for statuses 1722, 1717, 1726 and 5, while opening a
// connection through the same instance throws CObError with that code. False therefore does not
// prove that the user merely has to log in.
CMID_API bool cmidIsUserSessionAuthenticated(const char* instance);
// The compiler cannot check the buffer sizes: char pointers carry no length, and exchanging host
// and port compiles, which would offer the 16-byte buffer for the longer text. As a refusal writes
// neither buffer, do not read them after an exception unless they were initialised.
CMID_API void cmidGetDB(const char* instance, char* first, char* second);
CMID_API void cmidChangePassword(const std::string& principal, const ob_str::shredded_string& current,
                                 const ob_str::shredded_string& password, const ob_str::shredded_string& confirmation);
CMID_API void cmidSaveCreds(const std::wstring& target, const rarod::creds_t& creds);
// Test the result before using the record: false is a normal return without an exception, and
// creds may then still hold what the caller had put there.
CMID_API bool cmidLoadCreds(const std::wstring& target, rarod::creds_t* creds);
CMID_API void cmidFailover(const rarod::creds_t& host);
// Both servers are described by the same type, so only the position says which is first and which
// is second.
CMID_API void cmidSwitchRoles(const rarod::creds_t& first, const rarod::creds_t& second);
// The endpoint is a narrow string, unlike the wide host and port from cmidGetRarod, so those need
// converting. The callback is not kept after the return, so a lambda may capture the caller's
// local variables by reference.
CMID_API void cmidWaitTask(const std::string& endpoint, unsigned int task_id,
                           const std::function<void(const rarod::task_status_t&)>& progress);
