// The mode "vagent" (also "integrity"): the Kelvo agents on ESXi hosts and the
// integrity control of virtual machines. Deployment and removal follow their
// server task on the daemon's task-status channel.
#include <boost/timer/progress_display.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>

#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "cmid/cmid.h"
#include "cmid/local/task-status.h"

namespace admcli {
namespace {

const char kEsxHelp[] = "ESXi server";
const char kDeployDescription[] = "install Kelvo agent on ESXi";
const char kUndeployDescription[] = "uninstall Kelvo agent from ESXi";
const char kStartDescription[] = "start/pause Kelvo agent on ESXi";
const char kLogLevelDescription[] = "set logging level for Kelvo agent";
const char kApplyPolDescription[] = "force apply policies on selected ESXi";
const char kIsPolCheckDescription[] = "Is unappointed policies conformity checking enabled";
const char kEnPolCheckDescription[] = "Enable unappointed policies conformity checking";
const char kCalcDescription[] = "recalculate VM's files checksums";
const char kRollbackDescription[] = "rollback VM's change";
const char kGetGuestDescription[] = "get checked guest file paths";
const char kSetGuestDescription[] = "Puts guest file checksums into the database";
const char kDelGuestDescription[] = "remove guest file path from integrity check file list";
const char kInfoDescription[] = "get vagent version and status";

void Done() { Out() << L"Done." << Endl; }

// vc, user and pwd of the commands that take ESXi or vCenter credentials.
void AddEsxCredsOptions(po::options_description_easy_init add) {
  add("vc,v", po::wvalue<std::wstring>(), VcHostCredsHelp)("user,u", po::wvalue<std::wstring>(), EsxOrVcUserHelp)(
      "pwd,w", po::wvalue<Password>(), EsxOrVcPasswordHelp);
}

void AddHostOption(po::options_description& options) {
  options.add_options()("host,h", po::wvalue<std::wstring>(), kEsxHelp);
}

// The bar of the deployment: the task's percentage as it reports it.
class CTaskProgress {
 public:
  CTaskProgress() : m_display(100, std::cout, "\n", "", "") {}
  void operator()(const rarod::task_status_t& status) {
    if (status.state != 0) return;
    const unsigned long target = static_cast<unsigned long>(std::clamp(status.progress, 0, 100));
    // A status that reports less than the bar shows changes nothing.
    if (target > m_display.count()) m_display += target - m_display.count();
  }

 private:
  boost::timer::progress_display m_display;
};

unsigned int RunDeployment(int argc, wchar_t** argv, const char* caption, bool deploy, rarod::creds_t& creds,
                           std::wstring& host, bool& parsed) {
  po::options_description options = Options(caption);
  AddHostOption(options);
  AddEsxCredsOptions(options.add_options());
  options.add_options()("no-progress,n", "do not show progressbar");
  AddAuthOptions(options);
  po::variables_map map;
  parsed = ParseCommandArgs(argc, argv, options, map);
  if (!parsed) return 0;
  std::string endpoint;
  ConnectToRarod(map, &endpoint);
  creds = ReadCredsArgs(map, "user", "pwd");
  ExtractArg(map, "host", host);
  if (map.count("vc") != 0) {
    ExtractArg(map, "vc", creds.host);
  } else {
    creds.host = host;
  }
  const unsigned int task = deploy ? cmidDeployEsxAgent(creds, host) : cmidUndeployEsxAgent(creds, host);
  if (map.count("no-progress") != 0) {
    cmidWaitTask(endpoint, task, {});
  } else {
    CConsoleModeGuard mode(kTextMode);
    auto progress = std::make_shared<CTaskProgress>();
    cmidWaitTask(endpoint, task, [progress](const rarod::task_status_t& status) { (*progress)(status); });
  }
  return task;
}

void DeployEsxAgentCmd(int argc, wchar_t** argv) {
  rarod::creds_t creds;
  std::wstring host;
  bool parsed = false;
  RunDeployment(argc, argv, kDeployDescription, true, creds, host, parsed);
  if (!parsed) return;
  std::vector<rarod::agent_info_t> agents;
  cmidGetEsxAgentsStatus(creds, {host}, &agents);
  if (agents.empty()) {
    throw CObError("The server reported no agent state of " + Utf8(host), OB_WHERE, ob::SystemCategory());
  }
  Out() << L"Deployed version " << agents.front().version << L". Vagentd " << AgentStatusText(agents.front().state)
        << Endl;
}

void UndeployEsxAgentCmd(int argc, wchar_t** argv) {
  rarod::creds_t creds;
  std::wstring host;
  bool parsed = false;
  RunDeployment(argc, argv, kUndeployDescription, false, creds, host, parsed);
  if (parsed) Done();
}

void GetEsxAgentsStatusCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kInfoDescription);
  AddAuthOptions(options);
  auto add = options.add_options();
  add("host,h", po::wvalue<std::vector<std::wstring>>(), kEsxHelp);
  AddEsxCredsOptions(add);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::vector<std::wstring> hosts;
  ExtractArg(map, "host", hosts);
  rarod::creds_t creds = ReadCredsArgs(map, "user", "pwd");
  if (map.count("vc") != 0) {
    ExtractArg(map, "vc", creds.host);
  } else {
    creds.host = hosts.front();
  }
  std::vector<rarod::agent_info_t> agents;
  cmidGetEsxAgentsStatus(creds, hosts, &agents);
  Out() << L"ESXi |\t Version  |\t State" << Endl;
  for (const auto& agent : agents) {
    Out() << agent.host << L" |\t" << agent.version << L" |\t"
          << (agent.failed == 0 ? AgentStatusText(agent.state) : agent.message) << Endl;
  }
}

void StartWorkCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kStartDescription);
  AddHostOption(options);
  options.add_options()("pause,p", "pause Kelvo agent on ESXi");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring host;
  ExtractArg(map, "host", host);
  cmidStartWork(host, map.count("pause") == 0);
  Done();
}

void SetVagentLoggingLevelCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kLogLevelDescription);
  AddHostOption(options);
  options.add_options()("level,l", po::value<std::uint32_t>(), "logging level (1-5)");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring host;
  std::uint32_t level = 0;
  ExtractArg(map, "host", host);
  ExtractArg(map, "level", level);
  ConnectToRarod(map);
  cmidSetVagentLoggingLevel(host, level);
  Done();
}

// The host of the commands that take nothing else, read before the login.
bool ReadHostOnly(int argc, wchar_t** argv, const char* caption, std::wstring& host) {
  po::options_description options = Options(caption);
  AddHostOption(options);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return false;
  ExtractArg(map, "host", host);
  ConnectToRarod(map);
  return true;
}

void ApplyPoliciesCmd(int argc, wchar_t** argv) {
  std::wstring host;
  if (!ReadHostOnly(argc, argv, kApplyPolDescription, host)) return;
  cmidApplyPolicies(host);
  Done();
}

void PrintPolicyCheck(bool enabled) {
  Out() << L"unappointed policies conformity checking " << (enabled ? L"enabled" : L"disabled") << Endl;
}

void IsCheckAllPolStatEnabledCmd(int argc, wchar_t** argv) {
  std::wstring host;
  if (!ReadHostOnly(argc, argv, kIsPolCheckDescription, host)) return;
  PrintPolicyCheck(cmidIsCheckAllPolStatEnabled(host));
}

void EnableCheckAllPolStatCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kEnPolCheckDescription);
  AddHostOption(options);
  options.add_options()("enable,n", po::value<bool>()->default_value(false, "false"), "enable (true/false or 1/0)");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring host;
  ExtractArg(map, "host", host);
  const bool given = !map["enable"].defaulted();
  ConnectToRarod(map);
  if (!given) {
    // Without a value the check stays as it is; say which that is.
    PrintPolicyCheck(cmidIsCheckAllPolStatEnabled(host));
    return;
  }
  cmidEnableCheckAllPolStat(host, map["enable"].as<bool>());
  Done();
}

// host and vmx of the commands on a virtual machine's configuration file, read
// after the login.
bool ReadVmxArgs(int argc, wchar_t** argv, const char* caption, std::wstring& host, std::wstring& vmx) {
  po::options_description options = Options(caption);
  AddAuthOptions(options);
  AddHostOption(options);
  options.add_options()("vmx,v", po::wvalue<std::wstring>(), "full path to vmx (see enum-vm)");
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return false;
  ConnectToRarod(map);
  ExtractArg(map, "host", host);
  ExtractArg(map, "vmx", vmx);
  return true;
}

void RecalculateChecksumsCmd(int argc, wchar_t** argv) {
  std::wstring host, vmx;
  if (!ReadVmxArgs(argc, argv, kCalcDescription, host, vmx)) return;
  std::uint64_t ignored = 0;
  cmidRecalculateChecksums(host, vmx, L"", &ignored);
  Done();
}

void RollbackVmxChangesCmd(int argc, wchar_t** argv) {
  std::wstring host, vmx;
  if (!ReadVmxArgs(argc, argv, kRollbackDescription, host, vmx)) return;
  cmidRollbackVmxChanges(host, vmx);
  Out() << L"Rollback process has been initiated. Check its results in Audit panel." << Endl;
  Done();
}

void GetGuestFilePathsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kGetGuestDescription);
  options.add_options()("vm-uid,v", po::wvalue<std::wstring>()->default_value(L"", "all"), "VM UID");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring uid;
  ExtractArg(map, "vm-uid", uid, std::wstring());
  ConnectToRarod(map);
  std::vector<rarod::guest_file_path_t> paths;
  cmidGetGuestFilePaths(uid, &paths);
  Out() << L"VM UID\t\t\t\t | Partition offset\t | File path\t |" << Endl;
  for (const auto& path : paths) {
    Out() << path.vm_uid << L" | " << static_cast<std::uint64_t>(path.partition_offset) << L"\t | " << path.file_path
          << L" |" << Endl;
  }
  Done();
}

void SetGuestFileChecksumsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kSetGuestDescription);
  options.add_options()("infile,n", po::wvalue<std::wstring>(), "input file with checksums, optional")(
      "vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                              "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring path;
  ExtractArg(map, "infile", path);
  ConnectToRarod(map);
  rarod::creds_t creds = ReadCredsArgs(map, "user", "pwd");
  ExtractArg(map, "vc", creds.host);
  cmidSetGuestFileChecksums(creds, path, nullptr);
  Done();
}

void RemoveGuestFilePathsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kDelGuestDescription);
  // Short names name one option each: "-v" stays with the VM's UID and "-f" with
  // the common read-cfg, so the vCenter and the file paths are named in full
  // ("--vc", "--filepath").
  options.add_options()("vm-uid,v", po::wvalue<std::wstring>(), "VM UID")(
      "filepath", po::wvalue<std::vector<std::wstring>>(), "full file path in guest OS filesystem")(
      "vc", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                            "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  std::wstring uid;
  std::vector<std::wstring> files;
  ExtractArg(map, "vm-uid", uid);
  ExtractArg(map, "filepath", files);
  std::vector<rarod::guest_file_path_t> paths;
  for (const auto& file : files) {
    rarod::guest_file_path_t path;
    path.vm_uid = uid;
    path.text_d = file;
    paths.push_back(path);
  }
  ConnectToRarod(map);
  rarod::creds_t creds;
  ExtractArg(map, "vc", creds.host);
  ExtractArg(map, "user", creds.user);
  // Asked for when absent: the password need not travel on the command line.
  creds.password = ReadPasswordArg(map, "pwd", L"Enter password: ");
  cmidRemoveGuestFilePaths(creds, paths);
  Done();
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kVagent, "deploy", admcli::kDeployDescription, admcli::DeployEsxAgentCmd)
ADMCLI_COMMAND(admcli::kDeploy, "install-agent", admcli::kDeployDescription, admcli::DeployEsxAgentCmd)
ADMCLI_COMMAND(admcli::kVagent, "undeploy", admcli::kUndeployDescription, admcli::UndeployEsxAgentCmd)
ADMCLI_COMMAND(admcli::kVagent, "start", admcli::kStartDescription, admcli::StartWorkCmd)
ADMCLI_COMMAND(admcli::kVagent, "calc-vm-chsum", admcli::kCalcDescription, admcli::RecalculateChecksumsCmd)
ADMCLI_COMMAND(admcli::kVagent, "info", admcli::kInfoDescription, admcli::GetEsxAgentsStatusCmd)
ADMCLI_COMMAND(admcli::kVagent, "rollback-vm-change", admcli::kRollbackDescription, admcli::RollbackVmxChangesCmd)
ADMCLI_COMMAND(admcli::kVagent, "set-log-level", admcli::kLogLevelDescription, admcli::SetVagentLoggingLevelCmd)
ADMCLI_COMMAND(admcli::kVagent, "apply-pol", admcli::kApplyPolDescription, admcli::ApplyPoliciesCmd)
ADMCLI_COMMAND(admcli::kPolicies, "apply-pol", admcli::kApplyPolDescription, admcli::ApplyPoliciesCmd)
ADMCLI_COMMAND(admcli::kVagent, "is-pol-check", admcli::kIsPolCheckDescription, admcli::IsCheckAllPolStatEnabledCmd)
ADMCLI_COMMAND(admcli::kVagent, "en-pol-check", admcli::kEnPolCheckDescription, admcli::EnableCheckAllPolStatCmd)
ADMCLI_COMMAND(admcli::kVagent, "get-guest-files", admcli::kGetGuestDescription, admcli::GetGuestFilePathsCmd)
ADMCLI_COMMAND(admcli::kVagent, "set-guest-files", admcli::kSetGuestDescription, admcli::SetGuestFileChecksumsCmd)
ADMCLI_COMMAND(admcli::kVagent, "del-guest-files", admcli::kDelGuestDescription, admcli::RemoveGuestFilePathsCmd)
