// The mode "vagent" (also "integrity"): the Kelvo agents on ESXi hosts and the
// integrity control of virtual machines. Deployment and removal follow their
// server task on the daemon's task-status channel.
#include <boost/timer/progress_display.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "cmid/cmid.h"
#include "cmid/local/task-status.h"

namespace admcli {
namespace {

// Implements the commands that install, remove, start and query ESXi agents and check virtual
// machine files. The table at the end ties each command name to a function that adds its options,
// a connection mode and a handler. A handler reads its arguments from the context, calls a cmid
// function and prints the result. With kNow the login precedes the handler. With kLater the
// handler must call Connect itself, after checking the arguments that should fail without a login
// and before its first cmid call. Deployment and removal share one function that starts a server
// task and waits for its end.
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

// Handlers call this after their last cmid call has returned. An exception skips it, so a refused
// command prints its error and no "Done.".
void Done() { Out() << L"Done." << Endl; }

// vc, user and pwd of the commands that take ESXi or vCenter credentials.
void AddEsxCredsOptions(po::options_description_easy_init add) {
  // "-v" means vc here, while AddVmxOptions and the guest file commands give "-v" to another
  // option. A command that uses this helper therefore cannot also take one of those. The add
  // object is passed in so that the caller can go on chaining its own options.
  add("vc,v", po::wvalue<std::wstring>(), VcHostCredsHelp)("user,u", po::wvalue<std::wstring>(), EsxOrVcUserHelp)(
      "pwd,w", po::wvalue<Password>(), EsxOrVcPasswordHelp);
}

// It has the signature the table expects of an options function, so commands that need just a host
// name it there directly. "-h" is the host, which is why the help of a command is on "-H".
void AddHostOption(po::options_description& options) {
  options.add_options()("host,h", po::wvalue<std::wstring>(), kEsxHelp);
}

// The bar of the deployment: the task's percentage as it reports it.
class CTaskProgress {
 public:
  // The bar runs from 0 to 100 to match the task's percentage. The constructor already prints the
  // scale, so the object must not be created before the bar is wanted.
  CTaskProgress() : m_display(100, std::cout, "\n", "", "") {}
  // A status with a nonzero state leaves the bar alone: after 30 percent, a failure that reports 5
  // draws nothing more.
  void operator()(const rarod::task_status_t& status) {
    if (status.state != 0) return;
    // Clamping comes before the conversion: a negative percentage would turn into a huge unsigned
    // number, and one above 100 would run past the end of the scale.
    const unsigned long target = static_cast<unsigned long>(std::clamp(status.progress, 0, 100));
    // A status that reports less than the bar shows changes nothing.
    if (target > m_display.count()) m_display += target - m_display.count();
  }

 private:
  // Its count is the highest percentage shown so far. The bar can only grow, so after 50 a report
  // of 30 is skipped and 100 adds the remaining 50.
  boost::timer::progress_display m_display;
};

// Used by both deploy and undeploy, whose handlers read the same options through RunDeployment.
void AddDeploymentOptions(po::options_description& options) {
  AddHostOption(options);
  AddEsxCredsOptions(options.add_options());
  options.add_options()("no-progress,n", "do not show progressbar");
}

// Starts the deployment or removal task and follows it to its end.
void RunDeployment(CCommandContext& context, bool deploy, rarod::creds_t& creds, std::wstring& host) {
  // creds and host are handed back to the caller because DeployEsxAgent asks for the agent's state
  // with the same login data once the task is over.
  const po::variables_map& map = context.Map();
  creds = ReadCredsArgs(map, "user", "pwd");
  ExtractArg(map, "host", host);
  // The credentials belong to the vCenter when one is named, and otherwise to the ESXi host
  // itself. The host to deploy to stays the same in both cases.
  if (context.Has("vc")) {
    ExtractArg(map, "vc", creds.host);
  } else {
    creds.host = host;
  }
  // The call returns just the number of the task. The work is finished when cmidWaitTask returns.
  const unsigned int task = deploy ? cmidDeployEsxAgent(creds, host) : cmidUndeployEsxAgent(creds, host);
  // An empty callback still waits for the task to end, only without drawing anything.
  if (context.Has("no-progress")) {
    cmidWaitTask(context.TaskAddress(), task, {});
  } else {
    // The guard lives until the end of this branch, so it covers the bar's whole output and is
    // gone before the caller prints its result.
    CConsoleModeGuard mode(kTextMode);
    // Created after the task has started, so a refused deployment prints no scale. The bar cannot
    // be copied, whereas a callback may be, hence the shared pointer: copies of the callback
    // advance the same bar.
    auto progress = std::make_shared<CTaskProgress>();
    cmidWaitTask(context.TaskAddress(), task, [progress](const rarod::task_status_t& status) { (*progress)(status); });
  }
}

void DeployEsxAgent(CCommandContext& context) {
  rarod::creds_t creds;
  std::wstring host;
  RunDeployment(context, true, creds, host);
  std::vector<rarod::agent_info_t> agents;
  // Reached only when the task succeeded, since a failed one leaves RunDeployment with an
  // exception. The list holds the one host, so the first entry of the answer is its agent.
  cmidGetEsxAgentsStatus(creds, {host}, &agents);
  if (agents.empty()) {
    ob::ThrowMessage("The server reported no agent state of " + Utf8(host), OB_WHERE);
  }
  Out() << L"Deployed version " << agents.front().version << L". Vagentd " << AgentStatusText(agents.front().state)
        << Endl;
}

void UndeployEsxAgent(CCommandContext& context) {
  rarod::creds_t creds;
  std::wstring host;
  RunDeployment(context, false, creds, host);
  Done();
}

void AddStatusOptions(po::options_description& options) {
  auto add = options.add_options();
  // A vector lets "-h" be repeated, one host for each occurrence.
  add("host,h", po::wvalue<std::vector<std::wstring>>(), kEsxHelp);
  AddEsxCredsOptions(add);
}

void GetEsxAgentsStatus(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  // Get throws when no host was given, so front() below has an element to return.
  const auto hosts = context.Get<std::vector<std::wstring>>("host");
  rarod::creds_t creds = ReadCredsArgs(map, "user", "pwd");
  if (context.Has("vc")) {
    ExtractArg(map, "vc", creds.host);
  } else {
    // There is one set of credentials for the whole request. Without a vCenter the first host
    // named stands in it: "-h esx1 -h esx2" sends esx1 as the credentials' host and both names in
    // the list.
    creds.host = hosts.front();
  }
  std::vector<rarod::agent_info_t> agents;
  cmidGetEsxAgentsStatus(creds, hosts, &agents);
  Out() << L"ESXi |\t Version  |\t State" << Endl;
  // A host that could not be queried does not end the listing. Its message takes the place of the
  // state, and the other hosts still get their rows.
  for (const auto& agent : agents) {
    Out() << agent.host << L" |\t" << agent.version << L" |\t"
          << (agent.failed == 0 ? AgentStatusText(agent.state) : agent.message) << Endl;
  }
}

void AddStartOptions(po::options_description& options) {
  AddHostOption(options);
  options.add_options()("pause,p", "pause Kelvo agent on ESXi");
}

void StartWork(CCommandContext& context) {
  const auto host = context.Get<std::wstring>("host");
  // The absence of the switch means start, so the flag is inverted: "--pause" sends false.
  cmidStartWork(host, !context.Has("pause"));
  Done();
}

void AddLogLevelOptions(po::options_description& options) {
  AddHostOption(options);
  options.add_options()("level,l", po::value<std::uint32_t>(), "logging level (1-5)");
}

// Host and level are read before the login.
void SetVagentLoggingLevel(CCommandContext& context) {
  const auto host = context.Get<std::wstring>("host");
  const auto level = context.Get<std::uint32_t>("level");
  context.Connect();
  cmidSetVagentLoggingLevel(host, level);
  Done();
}

// The commands that take a host and nothing else read it before the login.
std::wstring HostThenConnect(CCommandContext& context) {
  // A missing host throws here, before any connection is opened.
  const auto host = context.Get<std::wstring>("host");
  context.Connect();
  return host;
}

void ApplyPolicies(CCommandContext& context) {
  // The argument is evaluated before the call, so the login is complete when cmidApplyPolicies
  // runs. The policy check query below relies on the same order.
  cmidApplyPolicies(HostThenConnect(context));
  Done();
}

void PrintPolicyCheck(bool enabled) {
  Out() << L"unappointed policies conformity checking " << (enabled ? L"enabled" : L"disabled") << Endl;
}

void IsCheckAllPolStatEnabled(CCommandContext& context) {
  PrintPolicyCheck(cmidIsCheckAllPolStatEnabled(HostThenConnect(context)));
}

void AddEnablePolicyCheckOptions(po::options_description& options) {
  AddHostOption(options);
  // The default exists to tell a missing value from a typed "false". The handler tests for it and
  // never sends it.
  options.add_options()("enable,n", po::value<bool>()->default_value(false, "false"), "enable (true/false or 1/0)");
}

void EnableCheckAllPolStat(CCommandContext& context) {
  const std::wstring host = HostThenConnect(context);
  // Testing the value alone would not do: a bare command would read as false and switch the check
  // off.
  if (context.Map()["enable"].defaulted()) {
    // Without a value the check stays as it is; say which that is.
    PrintPolicyCheck(cmidIsCheckAllPolStatEnabled(host));
    return;
  }
  cmidEnableCheckAllPolStat(host, context.Map()["enable"].as<bool>());
  Done();
}

// The commands on a virtual machine's configuration file list the connection
// options first and read host and vmx after the login.
void AddVmxOptions(po::options_description& options) {
  AddHostOption(options);
  options.add_options()("vmx,v", po::wvalue<std::wstring>(), "full path to vmx (see enum-vm)");
}

void RecalculateChecksums(CCommandContext& context) {
  // The table logs in before this handler runs, so a missing host or vmx is reported after the
  // login.
  const auto host = context.Get<std::wstring>("host");
  const auto vmx = context.Get<std::wstring>("vmx");
  // The call needs somewhere to put its number, which this command does not show.
  std::uint64_t ignored = 0;
  cmidRecalculateChecksums(host, vmx, L"", &ignored);
  Done();
}

void RollbackVmxChanges(CCommandContext& context) {
  const auto host = context.Get<std::wstring>("host");
  const auto vmx = context.Get<std::wstring>("vmx");
  cmidRollbackVmxChanges(host, vmx);
  Out() << L"Rollback process has been initiated. Check its results in Audit panel." << Endl;
  Done();
}

void AddGetGuestOptions(po::options_description& options) {
  // The value behind the default is an empty text, and "all" is just how the help shows it.
  options.add_options()("vm-uid,v", po::wvalue<std::wstring>()->default_value(L"", "all"), "VM UID");
}

void GetGuestFilePaths(CCommandContext& context) {
  // An empty UID asks for the paths of all machines. The header line is printed even when the
  // answer is empty.
  const auto uid = context.Get<std::wstring>("vm-uid", std::wstring());
  context.Connect();
  std::vector<rarod::guest_file_path_t> paths;
  cmidGetGuestFilePaths(uid, &paths);
  Out() << L"VM UID\t\t\t\t | Partition offset\t | File path\t |" << Endl;
  for (const auto& path : paths) {
    Out() << path.vm_uid << L" | " << static_cast<std::uint64_t>(path.partition_offset) << L"\t | " << path.file_path
          << L" |" << Endl;
  }
  Done();
}

void AddVcenterOptions(po::options_description_easy_init add) {
  add("user,u", po::wvalue<std::wstring>(), "vCenter user")("pwd,w", po::wvalue<Password>(),
                                                            "vCenter user password");
}

void AddSetGuestOptions(po::options_description& options) {
  auto add = options.add_options();
  add("infile,n", po::wvalue<std::wstring>(), "input file with checksums, optional")(
      "vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]");
  AddVcenterOptions(add);
}

void SetGuestFileChecksums(CCommandContext& context) {
  // Read before the login, so a command line without it opens no connection. The credentials
  // follow after Connect.
  const auto path = context.Get<std::wstring>("infile");
  context.Connect();
  rarod::creds_t creds = ReadCredsArgs(context.Map(), "user", "pwd");
  ExtractArg(context.Map(), "vc", creds.host);
  cmidSetGuestFileChecksums(creds, path, nullptr);
  Done();
}

void AddDelGuestOptions(po::options_description& options) {
  // Short names name one option each: "-v" stays with the VM's UID and "-f" with
  // the common read-cfg, so the vCenter and the file paths are named in full
  // ("--vc", "--filepath").
  auto add = options.add_options();
  add("vm-uid,v", po::wvalue<std::wstring>(), "VM UID")("filepath", po::wvalue<std::vector<std::wstring>>(),
                                                        "full file path in guest OS filesystem")(
      "vc", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]");
  AddVcenterOptions(add);
}

void RemoveGuestFilePaths(CCommandContext& context) {
  // The UID and the paths are checked before the login, the vCenter and its user after it.
  const auto uid = context.Get<std::wstring>("vm-uid");
  const auto files = context.Get<std::vector<std::wstring>>("filepath");
  std::vector<rarod::guest_file_path_t> paths;
  for (const auto& file : files) {
    // One entry for each path given. The typed path goes into text_d, while the listing command
    // prints file_path, so the two fields must not be swapped.
    rarod::guest_file_path_t path;
    path.vm_uid = uid;
    path.text_d = file;
    paths.push_back(path);
  }
  context.Connect();
  rarod::creds_t creds;
  ExtractArg(context.Map(), "vc", creds.host);
  ExtractArg(context.Map(), "user", creds.user);
  // Asked for when absent: the password need not travel on the command line.
  creds.password = ReadPasswordArg(context.Map(), "pwd", L"Enter password: ");
  cmidRemoveGuestFilePaths(creds, paths);
  Done();
}

// One row for each handler. A row may carry several mode and command pairs, as deploy and
// apply-pol do, and they all run the same code. The connection mode must suit the handler: one
// that calls Connect itself belongs with kLater. A closing true puts the connection options ahead
// of the command's own in the help. The row order does not matter to the listing, which is sorted
// by name.
const SCommandEntry kCommands[] = {
    {{{kVagent, "deploy", kDeployDescription}, {kDeploy, "install-agent", kDeployDescription}},
     kDeployDescription, AddDeploymentOptions, {}, EConnect::kWithTask, DeployEsxAgent},
    {{{kVagent, "undeploy", kUndeployDescription}}, kUndeployDescription, AddDeploymentOptions, {},
     EConnect::kWithTask, UndeployEsxAgent},
    {{{kVagent, "start", kStartDescription}}, kStartDescription, AddStartOptions, {}, EConnect::kNow, StartWork},
    {{{kVagent, "calc-vm-chsum", kCalcDescription}}, kCalcDescription, AddVmxOptions, {}, EConnect::kNow,
     RecalculateChecksums, true},
    {{{kVagent, "info", kInfoDescription}}, kInfoDescription, AddStatusOptions, {}, EConnect::kNow,
     GetEsxAgentsStatus, true},
    {{{kVagent, "rollback-vm-change", kRollbackDescription}}, kRollbackDescription, AddVmxOptions, {},
     EConnect::kNow, RollbackVmxChanges, true},
    {{{kVagent, "set-log-level", kLogLevelDescription}}, kLogLevelDescription, AddLogLevelOptions, {},
     EConnect::kLater, SetVagentLoggingLevel},
    {{{kVagent, "apply-pol", kApplyPolDescription}, {kPolicies, "apply-pol", kApplyPolDescription}},
     kApplyPolDescription, AddHostOption, {}, EConnect::kLater, ApplyPolicies},
    {{{kVagent, "is-pol-check", kIsPolCheckDescription}}, kIsPolCheckDescription, AddHostOption, {},
     EConnect::kLater, IsCheckAllPolStatEnabled},
    {{{kVagent, "en-pol-check", kEnPolCheckDescription}}, kEnPolCheckDescription, AddEnablePolicyCheckOptions, {},
     EConnect::kLater, EnableCheckAllPolStat},
    {{{kVagent, "get-guest-files", kGetGuestDescription}}, kGetGuestDescription, AddGetGuestOptions, {},
     EConnect::kLater, GetGuestFilePaths},
    {{{kVagent, "set-guest-files", kSetGuestDescription}}, kSetGuestDescription, AddSetGuestOptions, {},
     EConnect::kLater, SetGuestFileChecksums},
    {{{kVagent, "del-guest-files", kDelGuestDescription}}, kDelGuestDescription, AddDelGuestOptions, {},
     EConnect::kLater, RemoveGuestFilePaths},
};

}  // namespace
}  // namespace admcli

// The macro stands outside the namespaces, so the table needs its qualified name.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
