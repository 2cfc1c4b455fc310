// The agent commands as a process against the daemon stand-in; deployment and
// removal follow a task whose statuses the stand-in's publisher sends over ZeroMQ.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"
#include "tools/rarod-standin/task-status-publisher.h"

namespace {

using admcli_test::CWorld;
using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Runs the tool as a separate process and checks its output, its exit status and the requests that
// reached the model of the daemon. CWorld is one shared object, so its model must be cleared and
// scripted before a run and inspected after it. Deployment and removal go through RunWithTask,
// which also publishes task statuses while the tool is running; the other commands are rows for
// RunCases. The last two tests check the command listings, the search and the help texts. The
// constant is the exit code -1 as the system reports it, cut to eight bits.
constexpr int kFailed = 255;  // -1

// One status of the followed task. State 0 reports progress, and 100 ends the task well. A nonzero
// state ends it as failed, with the text as the error message, as in {1, 5, "agent upload
// failed"}.
struct SStatus {
  std::int32_t state;
  std::int32_t progress;
  std::string text;
};

// Runs admcli while a publisher sends the statuses of task 41 once the tool has
// subscribed.
ob_test::ProgramRun RunWithTask(const std::vector<std::string>& args, const std::vector<SStatus>& statuses,
                                const std::function<void(CRarodModel&)>& script) {
  // The world outlives each test, so results and requests left by an earlier run are dropped
  // first.
  CWorld& world = CWorld::Get();
  world.Model().Clear();
  // Both calls answer with task 41, the number the publisher uses below, so one helper serves
  // deploy and undeploy.
  world.Model().SetResult<CallId::DeployEsxAgent>({41});
  world.Model().SetResult<CallId::UndeployEsxAgent>({41});
  // Runs after the defaults, so a case can replace them. An empty function is allowed and leaves
  // the model without any agent state.
  if (script) script(world.Model());
  rarod_standin::CTaskStatusPublisher publisher;
  // The port is what follows the last colon: an endpoint ending in ":40001" gives "40001". The
  // search goes from the end because a scheme has a colon too.
  world.SetTaskPort(publisher.Endpoint().substr(publisher.Endpoint().rfind(':') + 1));
  // world.Run blocks until the tool exits, so the statuses have to come from a second thread.
  std::thread sender([&] {
    // A message published before the tool has subscribed would be lost, as ZeroMQ does not keep it
    // for late subscribers. If no subscriber is reported, the thread ends without sending and the
    // join below can still finish.
    if (!publisher.AwaitSubscribers(1)) return;
    // Another task's status first: the tool follows only its own.
    publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, 40, "esx9", 1, 9, "other task"));
    // Sent in the given order, since the tests rely on the bar seeing 50 before 30.
    for (const SStatus& s : statuses) {
      publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, 41, "esx1", s.state, s.progress, s.text));
    }
  });
  ob_test::ProgramRun run = world.Run(args);
  // The thread uses the publisher and the statuses by reference, so it must end before this
  // function returns.
  sender.join();
  // Puts the port back, because the publisher's endpoint is gone once this function returns and
  // later tests share the world.
  world.SetTaskPort("3803");
  return run;
}

// What the bar prints on construction. The leading line break is the first text that CTaskProgress
// passes to it. The scale is 51 columns wide, ten groups of five and a closing mark, so a full bar
// has 51 stars.
const std::string kScale =
    "\n0%   10   20   30   40   50   60   70   80   90   100%\n|----|----|----|----|----|----|----|----|----|----|\n";

// Script for a host whose agent answers: state 1 with no failure is printed as "Running".
void Running(CRarodModel& m) { m.SetResult<CallId::GetEsxAgentsStatus>({{{L"esx1", L"2.1", 1, 0, L""}}}); }

// Covers the whole path of a deployment: the task is followed to 100 percent, then the agent's
// state is queried and printed.
TEST(AdmcliAgents, DeployFollowsItsTask) {
  // 0 draws nothing, 50 draws 25 stars, 30 is below the bar and is skipped, and 100 draws the
  // remaining 26. The line break after the stars comes from the full bar.
  const auto run = RunWithTask({"vagent", "deploy", "-h", "esx1", "-u", "root", "-w", "pw"},
                               {{0, 0, ""}, {0, 50, ""}, {0, 30, ""}, {0, 100, ""}}, Running);
  EXPECT_EQ(run.out, kScale + std::string(51, '*') + "\nDeployed version 2.1. Vagentd Running\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const auto& m = CWorld::Get().Model();
  const auto [creds, host] = m.LastRequest<CallId::DeployEsxAgent>();
  // Without "-v" the ESXi host is also the host of the credentials.
  EXPECT_EQ(creds, (rarod::creds_t{L"esx1", L"root", rarod::Password(L"pw")}));
  EXPECT_EQ(host, L"esx1");
  // The state is asked for the deployed host alone.
  EXPECT_EQ(std::get<1>(m.LastRequest<CallId::GetEsxAgentsStatus>()), std::vector<std::wstring>{L"esx1"});
}

// A task that fails midway must end the command with the task's own text and without a query of
// the agent's state.
TEST(AdmcliAgents, DeployThatFails) {
  const auto run = RunWithTask({"vagent", "deploy", "-h", "esx1", "-v", "vc", "-u", "admin", "-w", "pw"},
                               {{0, 30, ""}, {1, 5, "agent upload failed"}}, Running);
  // 30 percent of 50 steps are 15 stars. The failing status carries 5 and adds none, and there is
  // no line break because the bar never became full.
  EXPECT_EQ(run.out, kScale + std::string(15, '*'));
  EXPECT_EQ(run.err, "ERROR: agent upload failed\n");
  EXPECT_EQ(run.status, kFailed);
  const auto& m = CWorld::Get().Model();
  // With "-v" the credentials name the vCenter instead of the ESXi host.
  EXPECT_EQ(std::get<0>(m.LastRequest<CallId::DeployEsxAgent>()).host, L"vc");
  EXPECT_EQ(m.CallCount(129), 0u);
}

// Runs deployment and removal through their mode form, their old switches and the second name of
// deploy, which must all behave alike.
TEST(AdmcliAgents, DeployWithoutProgressAndUndeploy) {
  struct Case {
    // The script may be null. The model then reports no agents, which deploy treats as an error
    // and undeploy never looks at.
    std::vector<std::string> args;
    std::function<void(CRarodModel&)> script;
    std::string out, err;
    int status;
  };
  // State 6 has no name of its own and is printed as "Unknown". The last row leaves out the
  // no-progress switch, so its single status of 100 draws the whole bar at once.
  const Case cases[] = {
      {{"vagent", "deploy", "-h", "esx1", "-u", "root", "-w", "pw", "-n"},
       [](CRarodModel& m) { m.SetResult<CallId::GetEsxAgentsStatus>({{{L"esx1", L"2.1", 6, 0, L""}}}); },
       "Deployed version 2.1. Vagentd Unknown\n", "", 0},
      {{"--deploy", "-h", "esx1", "-u", "root", "-w", "pw", "--no-progress"}, Running,
       "Deployed version 2.1. Vagentd Running\n", "", 0},
      {{"deploy", "install-agent", "-h", "esx1", "-u", "root", "-w", "pw", "-n"}, Running,
       "Deployed version 2.1. Vagentd Running\n", "", 0},
      {{"vagent", "deploy", "-h", "esx1", "-u", "root", "-w", "pw", "-n"}, nullptr, "",
       "ERROR: The server reported no agent state of esx1\n", kFailed},
      {{"vagent", "undeploy", "-h", "esx1", "-u", "root", "-w", "pw", "-n"}, nullptr, "Done.\n", "", 0},
      {{"--undeploy", "-h", "esx1", "-u", "root", "-w", "pw"}, nullptr, kScale + std::string(51, '*') + "\nDone.\n",
       "", 0},
  };
  for (const Case& c : cases) {
    // A single status of 100 is enough to end the task, so the rows differ only in arguments and
    // script.
    const auto run = RunWithTask(c.args, {{0, 100, ""}}, c.script);
    EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
  }
  // RunWithTask clears the model at the start of each run, so this count covers the last row
  // alone.
  EXPECT_EQ(CWorld::Get().Model().CallCount(128), 1u);
}

// Checks the commands that follow no task. A row holds a name, the arguments, a script for the
// model, the expected output, error text and status, a check of the requests, and optionally the
// text typed at a prompt.
TEST(AdmcliAgents, Commands) {
  const auto folder = CWorld::Get().Folder();
  const std::string checksums = (folder / "checksums.json").string();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool reads it. It describes one file of the machine vm-7.
  std::ofstream(checksums) << R"({"version": "3.0", "vm": "vm-7", "comp": "calc", "files": [{"time": )"
                              R"("2017-03-01 12:34:56", "diskid": "d1", "partoff": 1048576, "fname": "f", )"
                              R"("dname": "D:f", "chsum": "0a0B0c0D"}]})";
  // For arguments that must be refused before the login: no connection may have been opened. Rows
  // that expect one opening instead show commands that log in first.
  const auto noLogin = [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); };
  // One agent for each way the state column is filled: a known state, a failed query that shows
  // its message, and a state without a name.
  const auto threeAgents = [](CRarodModel& m) {
    m.SetResult<CallId::GetEsxAgentsStatus>(
        {{{L"esx1", L"2.1", 1, 0, L""}, {L"esx2", L"", 0, 0x2A, L"timed out"}, {L"esx3", L"1.0", 6, 0, L""}}});
  };
  // The version of esx2 is empty, so its row has nothing between the two separators, and "timed
  // out" stands where the others have a state.
  const std::string info =
      "ESXi |\t Version  |\t State\nesx1 |\t2.1 |\tRunning\nesx2 |\t |\ttimed out\nesx3 |\t1.0 |\tUnknown\n";
  RunCases({
      {"info of three hosts", {"vagent", "info", "-h", "esx1", "-h", "esx2", "-h", "esx3", "-u", "root", "-w", "pw"},
       threeAgents, info, "", 0,
       [](const CRarodModel& m) {
         // Three hosts go out in one request, in the order typed, and the first of them is the
         // host of the credentials.
         const auto [creds, hosts] = m.LastRequest<CallId::GetEsxAgentsStatus>();
         EXPECT_EQ(creds.host, L"esx1");
         EXPECT_EQ(hosts, (std::vector<std::wstring>{L"esx1", L"esx2", L"esx3"}));
       }},
      {"info through integrity and a vCenter",
       {"integrity", "info", "-h", "esx1", "-v", "vc", "-u", "admin"}, threeAgents, "Enter password: \n" + info, "", 0,
       [](const CRarodModel& m) {
         // No password was given on the command line, so the typed one must arrive, together with
         // the vCenter as host. The expected output holds the prompt but not the typed text.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetEsxAgentsStatus>()),
                   (rarod::creds_t{L"vc", L"admin", rarod::Password(L"typed")}));
       },
       "typed\n"},
      {"info without a host", {"vagent", "info", "-u", "root", "-w", "pw"}, nullptr, "",
       "ERROR: <host> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"start", {"vagent", "start", "-h", "esx1"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The flag is true for a start. The pause row below expects false from the same call.
         EXPECT_EQ(m.LastRequest<CallId::StartWork>(), std::make_tuple(std::wstring(L"esx1"), true));
       }},
      {"pause", {"vagent", "start", "-h", "esx1", "-p"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_FALSE(std::get<1>(m.LastRequest<CallId::StartWork>())); }},
      {"set-log-level", {"vagent", "set-log-level", "-h", "esx1", "-l", "7"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(m.LastRequest<CallId::SetVagentLoggingLevel>(), std::make_tuple(std::wstring(L"esx1"), 7u));
       }},
      {"set-log-level without a level", {"vagent", "set-log-level", "-h", "esx1"}, nullptr, "",
       "ERROR: <level> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"set-log-level with a level that is no number", {"vagent", "set-log-level", "-h", "e", "-l", "high"}, nullptr,
       "", "ERROR: the argument ('high') for option '--level' is invalid\n", kFailed, noLogin},
      {"apply-pol", {"vagent", "apply-pol", "-h", "esx1"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::ApplyPolicies>()), L"esx1"); }},
      {"apply-pol of policies", {"policies", "apply-pol", "-h", "esx2"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::ApplyPolicies>()), L"esx2"); }},
      {"apply-pol without a host", {"policies", "apply-pol"}, nullptr, "",
       "ERROR: <host> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"is-pol-check", {"vagent", "is-pol-check", "-h", "esx1"},
       [](CRarodModel& m) { m.SetResult<CallId::IsCheckAllPolStatEnabled>({true}); },
       "unappointed policies conformity checking enabled\n", "", 0, nullptr},
      {"en-pol-check off", {"vagent", "en-pol-check", "-h", "esx1", "-n", "false"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // A typed "false" is sent to the server, unlike a missing value, which only prints the
         // current setting.
         EXPECT_EQ(m.LastRequest<CallId::EnableCheckAllPolStat>(), std::make_tuple(std::wstring(L"esx1"), false));
       }},
      {"en-pol-check on", {"vagent", "en-pol-check", "-h", "esx1", "--enable", "1"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_TRUE(std::get<1>(m.LastRequest<CallId::EnableCheckAllPolStat>())); }},
      {"en-pol-check without a value changes nothing", {"vagent", "en-pol-check", "-h", "esx1"},
       [](CRarodModel& m) { m.SetResult<CallId::IsCheckAllPolStatEnabled>({true}); },
       "unappointed policies conformity checking enabled\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(138), 0u); }},
      {"en-pol-check with a word that is no boolean", {"vagent", "en-pol-check", "-h", "e", "-n", "maybe"}, nullptr,
       "", "ERROR: the argument ('maybe') for option '--enable' is invalid. Valid choices are 'on|off', 'yes|no', '1|0' and "
       "'true|false'\n", kFailed, noLogin},
      {"calc-vm-chsum", {"vagent", "calc-vm-chsum", "-h", "esx1", "-v", "[ds1] vm/vm.vmx"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The third argument is the empty text that the command passes itself. The path has a
         // blank in it and must arrive as one argument.
         EXPECT_EQ(m.LastRequest<CallId::RecalculateChecksums>(),
                   std::make_tuple(std::wstring(L"esx1"), std::wstring(L"[ds1] vm/vm.vmx"), std::wstring()));
       }},
      {"calc-vm-chsum through the deprecated switch", {"--rechecksum", "-h", "esx1", "-v", "a.vmx"}, nullptr,
       "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<1>(m.LastRequest<CallId::RecalculateChecksums>()), L"a.vmx"); }},
      {"calc-vm-chsum logs in before it reads", {"vagent", "calc-vm-chsum", "-h", "esx1"}, nullptr, "",
       "ERROR: <vmx> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"rollback-vm-change", {"vagent", "rollback-vm-change", "-h", "esx1", "-v", "a.vmx"}, nullptr,
       "Rollback process has been initiated. Check its results in Audit panel.\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(m.LastRequest<CallId::RollbackVmxChanges>(),
                   std::make_tuple(std::wstring(L"esx1"), std::wstring(L"a.vmx")));
       }},
      {"rollback-vm-change refused", {"vagent", "rollback-vm-change", "-h", "esx1", "-v", "a.vmx"},
       [](CRarodModel& m) { m.SetRefusal(134, 2, "no changes to roll back"); }, "",
       "ERROR: no changes to roll back\n", kFailed, nullptr},
      {"get-guest-files of every VM", {"vagent", "get-guest-files"},
       [](CRarodModel& m) {
         // The fourth field of each entry is the path that gets printed. The fifth differs from it
         // on purpose, so a mix-up of the two would show in the output.
         m.SetResult<CallId::GetGuestFilePaths>({{{L"vm-7", L"d1", 1048576, L"D:\\f", L"f", 0},
                                                  {L"vm-8", L"d2", 0, L"C:\\boot.ini", L"b", 0}}});
       },
       "VM UID\t\t\t\t | Partition offset\t | File path\t |\nvm-7 | 1048576\t | D:\\f |\nvm-8 | 0\t | C:\\boot.ini "
       "|\nDone.\n",
       "", 0, [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetGuestFilePaths>()), L""); }},
      {"get-guest-files of one VM", {"vagent", "get-guest-files", "-v", "vm-7"}, nullptr,
       "VM UID\t\t\t\t | Partition offset\t | File path\t |\nDone.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetGuestFilePaths>()), L"vm-7"); }},
      {"set-guest-files", {"vagent", "set-guest-files", "-n", checksums, "-v", "vc", "-u", "admin", "-w", "pw"},
       nullptr, "INPUT: " + checksums + "\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // The tool reads the file and sends its content, so the request is checked rather than
         // the path.
         const auto sent = m.LastRequest<CallId::SetGuestFileChecksums>();
         EXPECT_EQ(std::get<0>(sent), (rarod::creds_t{L"vc", L"admin", rarod::Password(L"pw")}));
         // The machine's UID is on no command line here: it comes from the "vm" entry of the file.
         EXPECT_EQ(std::get<1>(sent), std::vector<std::wstring>{L"vm-7"});
       }},
      {"set-guest-files without a file", {"vagent", "set-guest-files", "-v", "vc", "-u", "admin", "-w", "pw"}, nullptr,
       "", "ERROR: <infile> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"del-guest-files", {"vagent", "del-guest-files", "-v", "vm-7", "--filepath", "C:\\a", "--filepath", "C:\\b", "--vc", "vc", "-u",
                           "admin", "-w", "pw"},
       nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // Each "--filepath" becomes an entry of its own with the same UID. The path stands in the
         // fifth field, and the fields the command does not set stay empty or zero.
         const auto [creds, paths] = m.LastRequest<CallId::RemoveGuestFilePaths>();
         EXPECT_EQ(creds, (rarod::creds_t{L"vc", L"admin", rarod::Password(L"pw")}));
         EXPECT_EQ(paths, (std::vector<rarod::guest_file_path_t>{{L"vm-7", L"", 0, L"", L"C:\\a", 0},
                                                                 {L"vm-7", L"", 0, L"", L"C:\\b", 0}}));
       }},
      {"del-guest-files with the password typed", {"vagent", "del-guest-files", "-v", "vm-7", "--filepath", "a", "--vc", "vc",
                                                  "-u", "admin"},
       nullptr, "Enter password: \nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // Without "-w" the password is asked for, and the typed text is what reaches the server.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::RemoveGuestFilePaths>()).password, rarod::Password(L"typed"));
       },
       "typed\n"},
      {"del-guest-files without a file", {"vagent", "del-guest-files", "-v", "vm-7", "--vc", "vc"}, nullptr, "",
       "ERROR: <filepath> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"del-guest-files without a vCenter", {"vagent", "del-guest-files", "-v", "vm-7", "--filepath", "a"}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"cfg-chsum contacts nobody", {"--cfg-chsum", "--whatever"}, nullptr, "Done.\n", "", 0, noLogin},
  });
}

// The modes list the commands of these modules in name order, and search finds them.
TEST(AdmcliAgents, Registrations) {
  // Each mode's full listing, compared as a whole, so a new or renamed command has to be added
  // here in its sorted place. The agent commands stand in a different order in their table.
  const std::pair<std::string, std::string> listings[] = {
      {"vagent",
       "Available commands:\n"
       "    apply-pol\t- force apply policies on selected ESXi\n"
       "    calc-vm-chsum\t- recalculate VM's files checksums\n"
       "    del-guest-files\t- remove guest file path from integrity check file list\n"
       "    deploy\t- install Kelvo agent on ESXi\n"
       "    en-pol-check\t- Enable unappointed policies conformity checking\n"
       "    get-guest-files\t- get checked guest file paths\n"
       "    info\t- get vagent version and status\n"
       "    is-pol-check\t- Is unappointed policies conformity checking enabled\n"
       "    rollback-vm-change\t- rollback VM's change\n"
       "    set-guest-files\t- Puts guest file checksums into the database\n"
       "    set-log-level\t- set logging level for Kelvo agent\n"
       "    start\t- start/pause Kelvo agent on ESXi\n"
       "    undeploy\t- uninstall Kelvo agent from ESXi\n"},
      {"vlans",
       "Available commands:\n    add\t- add vlan to vlans list\n    change\t- change vlan\n"
       "    del\t- remove vlan from vlans list\n    enum\t- print vlans list\n"},
      {"vpx-drv",
       "Available commands:\n    add-rule\t- add new VPX agent driver's rule\n"
       "    enum-rules\t- enumerate VPX agent driver's rules\n    remove-rule\t- remove VPX agent driver's rule\n"},
  };
  for (const auto& [mode, listing] : listings) {
    // A mode without a command prints its list and counts as success.
    const auto run = CWorld::Get().Run({mode}, "", false);
    EXPECT_EQ(run.out, listing) << mode;
    EXPECT_EQ(run.status, 0) << mode;
  }
  // The bars separate alternatives, and a command is found when one of them matches. A command
  // registered under two modes, such as apply-pol, appears once for each.
  const auto run = CWorld::Get().Run({"search", "pwd-pol|-princ|-domain|vlan|install-agent|apply-pol"}, "", false);
  for (const char* line : {"  deploy install-agent\t- install Kelvo agent on ESXi\n",
                           "  partakers add-vlan\t- add vlan to vlans list\n",
                           "  partakers enum-vlans\t- enum VLANs\n",
                           "  policies apply-pol\t- force apply policies on selected ESXi\n",
                           "  smarkers enum-vlans\t- enum VLANs\n",
                           "  users add-domain\t- add domain\n",
                           "  users add-srvc-princ\t- add linked service principals\n",
                           "  users del-srvc-princ\t- remove linked service principals\n",
                           "  users enum-comp-princ\t- enum service hosts principals\n",
                           "  users enum-domain\t- enum domain\n",
                           "  users enum-srvc-princ\t- enum linked service principals\n",
                           "  users get-pwd-pol\t- print default password policies\n",
                           "  users remove-domain\t- remove domain\n",
                           "  users set-pwd-pol\t- set default password policy\n",
                           "  vagent apply-pol\t- force apply policies on selected ESXi\n",
                           "  vlans add\t- add vlan to vlans list\n",
                           "  vlans change\t- change vlan\n",
                           "  vlans del\t- remove vlan from vlans list\n",
                           "  vlans enum\t- print vlans list\n"}) {
    // Each line is looked for on its own, so further matches in the output do not break the test.
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }
}

// The help lists the connection options after or before a command's own, as each
// command defines; no short name stands for two options.
TEST(AdmcliAgents, HelpLists) {
  // Takes the arguments by value because it appends "-H", which makes the tool print the help of
  // the command instead of running it.
  const auto help = [](std::vector<std::string> args) {
    args.push_back("-H");
    return CWorld::Get().Run(args, "", false).out;
  };
  // Compared in full because the short names matter here: "-v" belongs to the UID and "-f" to the
  // configuration file, while the vCenter and the guest file path have long names only.
  EXPECT_EQ(help({"vagent", "del-guest-files"}),
            "remove guest file path from integrity check file list:\n"
            "  -v [ --vm-uid ] arg                   VM UID\n"
            "  --filepath arg                        full file path in guest OS filesystem\n"
            "  --vc arg                              vCenter host as <name|ip>[:port]\n"
            "  -u [ --user ] arg                     vCenter user\n"
            "  -w [ --pwd ] arg                      vCenter user password\n"
            "  -i [ --rarod ] arg (=from config)     authorization server as host[:port]\n"
            "  -k [ --kerb-login ] arg (=from config)\n"
            "                                        kerberos login\n"
            "  -s [ --kerb-pwd ] arg (=from config)  kerberos password\n"
            "  -f [ --read-cfg ] arg (=admcli.cfg)   read config from <path>\n"
            "  -H [ --cmd-help ]                     print argument list for this command\n\n");
  // True marks a command whose help starts with the connection options, false one that lists its
  // own options first.
  const std::pair<std::vector<std::string>, bool> orders[] = {
      {{"vagent", "deploy"}, false},        {{"vagent", "info"}, true},           {{"vagent", "calc-vm-chsum"}, true},
      {{"vagent", "rollback-vm-change"}, true}, {{"vagent", "start"}, false},     {{"vpx-drv", "add-rule"}, true},
      {{"vpx-drv", "enum-rules"}, true},    {{"vlans", "change"}, false},         {{"users", "set-pwd-pol"}, false}};
  for (const auto& [args, connectionFirst] : orders) {
    const std::string text = help(args);
    // Needed before the comparison below: if the option were missing altogether, a row that
    // expects false would still pass.
    ASSERT_NE(text.find("\n  -i [ --rarod ]"), std::string::npos) << args[1];
    // "-i" is the first of the connection options. When its position is also that of the first
    // option in the text, the connection options lead the list.
    EXPECT_EQ(text.find("\n  -i [ --rarod ]") == text.find("\n  -"), connectionFirst) << args[1] << "\n" << text;
  }
  // The default is really an empty text, and the help must show the word given for it.
  EXPECT_NE(help({"vagent", "get-guest-files"}).find("-v [ --vm-uid ] arg (=all)"), std::string::npos);
}

}  // namespace
