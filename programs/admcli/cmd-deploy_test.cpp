// The mode "deploy" run as a process against the daemon stand-in, whose
// deployment actions report scripted status sequences; the pure helpers as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "admcli/deploy.h"
#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Takes deploy commands from their arguments to stdout, stderr and exit status against a scripted
// daemon model. Each case pairs a command line with a function that prepares CRarodModel, the two
// expected texts, the expected status and an optional look at the requests the model recorded.
// Sequence supplies successive poll answers, VpxAction installs them for a VPX deployment, and
// With appends the shared server arguments. The wait limit comes from an environment variable, so
// the two tests that poll VPX actions set it before RunCases and clear it afterwards.
constexpr int kFailed = 255;  // -1

// Pins the conversions that the process cases rely on, without a daemon. Host and port are split
// out of a URL with a scheme, and the fallback port is used when the URL names none.
TEST(AdmcliDeploy, Helpers) {
  EXPECT_EQ(admcli::HostFromUrl(L"https://vc.example:8443/ui"), L"vc.example");
  EXPECT_EQ(admcli::PortFromUrl(L"https://vc.example:8443/ui", L"443"), L"8443");
  EXPECT_EQ(admcli::HostFromUrl(L"vc.example/path"), L"vc.example/path");
  EXPECT_EQ(admcli::PortFromUrl(L"vc.example", L"9443"), L"9443");
  // The names form a bit mask: lumeth is 1 and drv is 2, so "drv;lumeth" gives 2 | 1 = 3, in
  // either order and with either separator. A trailing separator adds nothing, and the match is
  // case-sensitive, so "LUMETH" gives 0.
  for (const auto& [text, mask] : std::vector<std::pair<std::string, int>>{
           {"lumeth,drv", 3}, {"drv;lumeth", 3}, {"drv", 2}, {"lumeth;", 1}, {"LUMETH", 0}, {"", 0}}) {
    EXPECT_EQ(admcli::ParseFeatures(text), mask) << text;
  }
  // A result that starts with 1 and has no text formats to nothing, which is why the successful
  // cases below end after the state line.
  EXPECT_EQ(admcli::FormatActionResult({1, L"", 0}), "");
  // The code is printed in hexadecimal, so 31 appears as 0x1F.
  EXPECT_EQ(admcli::FormatActionResult({3, L"boom", 31}), "An error occurred. boom. Error code 0x1F");
  // A status without a text of its own still shows its number.
  EXPECT_EQ(admcli::VpxAgentStatusText(-2), L"Unexpected status: -2");
  EXPECT_EQ(admcli::WebClientAgentStatusText(4), L"Kelvo client service is not running");
}

// Each call answers the next value of its sequence, the last one from then on.
template <typename T>
std::function<T()> Sequence(std::vector<T> values) {
  // The position lives behind a shared_ptr because copying a std::function copies its closure. All
  // copies must advance the same counter, or a copied handler would begin again at the first
  // value.
  auto state = std::make_shared<std::pair<std::vector<T>, std::size_t>>(std::move(values), 0);
  return [state] {
    // The index is clamped to the last element, so {0, 1} answers 0, 1, 1 and so on. The sequence
    // must hold at least one value, because size() - 1 wraps round on an empty vector.
    const T value = state->first[std::min(state->second, state->first.size() - 1)];
    ++state->second;
    return value;
  };
}

// An action with id 4 whose status runs through `action`, and a VPX agent whose
// (status, driver) runs through `agent`; the last result is `result`.
std::function<void(CRarodModel&)> VpxAction(std::vector<int> action, std::vector<std::pair<int, int>> agent,
                                            rarod::deployment_action_result_t result = {1, L"", 0}) {
  // Captures by value, since the setup runs later, when the arguments of this function are gone.
  return [=](CRarodModel& m) {
    // Install, uninstall and modify answer with the same action id, so one setup serves all three
    // commands.
    for (auto id : {CallId::InstallVpxAgent, CallId::UninstallVpxAgent, CallId::ModufyVpxAgentFeatures}) {
      // The answer is given as encoded bytes because the call id in this loop is a runtime value,
      // while SetResult and SetHandler take it as a template argument.
      m.SetAnswer(static_cast<std::int32_t>(id), {rarod_standin::ResultBytes(std::make_tuple(std::int32_t{4})), false});
    }
    // The sequences are built inside the setup, so each model it is applied to starts at the first
    // value.
    auto status = Sequence(action);
    // In these scripts 0 keeps the command waiting and 1 ends the action.
    m.SetHandler<CallId::GetDeployActionStatus>(
        [status](const auto&) { return std::make_tuple(static_cast<rarod::deploy_action_status_t>(status())); });
    auto states = Sequence(agent);
    // Each query consumes one pair, so status and driver change together.
    m.SetHandler<CallId::GetVpxAgentsInfo>([states](const auto& request) {
      const auto [state, driver] = states();
      rarod::vpx_agent_info_composite_response_t info;
      // The reply echoes the first host asked for, so the agent matches whatever spelling the
      // command sent. at(0) throws when the request names no host.
      info.agents.push_back({std::get<0>(request).at(0), state, L"1.2", driver});
      return std::make_tuple(info);
    });
    m.SetResult<CallId::GetLastVpxAgentDeployActionResult>({result});
  };
}

// The host is a full URL with a port, so the cases can show which part of it each request carries.
const std::vector<std::string> kServer = {"-h", "https://vc.example:8443/ui", "-u", "root", "-w", "pw",
                                          "--vc-user", "admin", "--vc-password", "vpw"};

// The extras go behind the given arguments, which keeps the mode and the command name in front.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more = kServer) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The successful deployments end the action with status 1 and leave the agent in the state asked
// for: 3 (installed) after install or modify, 1 (absent) after uninstall.
TEST(AdmcliDeploy, VpxAgent) {
  // A test that goes wrong still ends.
  ::setenv("KELVO_ADMCLI_DEPLOY_WAIT", "30", 1);
  RunCases({
      {"install follows the states", With({"deploy", "install-vpx"}), VpxAction({0, 1}, {{2, 0}, {3, 0}}),
       "Connecting to RAROD\nInstalling VPX agent\nVPX agent setup is running\nVPX agent is installed\n", "", 0,
       [](const CRarodModel& m) {
         // The URL feeds three fields: its host goes into both credential sets, and its port 8443
         // travels separately as text. Without -e the feature mask is 1, lumeth alone.
         const auto settings = std::get<0>(m.LastRequest<CallId::InstallVpxAgent>());
         EXPECT_EQ(settings.creds_a.host, L"vc.example");
         EXPECT_EQ(settings.creds_b.host, L"vc.example");
         EXPECT_EQ(settings.text, L"8443");
         EXPECT_EQ(settings.creds_b.password, rarod::Password(L"vpw"));
         EXPECT_EQ(settings.features, 1);
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetVpxAgentsInfo>()), std::vector<std::wstring>{L"vc.example"});
       }},
      {"install with a driver that did not come", With({"deploy", "install-vpx", "-e", "lumeth,drv"}),
       VpxAction({1}, {{3, 1}}, {3, L"boom", 31}),
       "Connecting to RAROD\nInstalling VPX agent\nVPX agent is installed\nAn error occurred. boom. Error code 0x1F\n",
       "ERROR: Deployment action failed\n", kFailed, nullptr},
      {"uninstall when the daemon cannot tell the state", With({"deploy", "uninstall-vpx"}),
       [](CRarodModel& m) {
         // The base script goes first and its state query is then replaced, so the action finishes
         // but its outcome cannot be read. The command reports that the result is undefined
         // instead of printing the refusal's own text.
         VpxAction({1}, {{0, 0}})(m);
         m.SetHandler<CallId::GetVpxAgentsInfo>(
             [](const auto&) -> std::tuple<rarod::vpx_agent_info_composite_response_t> {
               throw rarod_standin::CRefusal{1, "no agent info"};
             });
       },
       "Connecting to RAROD\nUninstalling VPX agent\n",
       "ERROR: Unable to get VPX agent status. Deployment action result is undefined\n", kFailed, nullptr},
      {"uninstall", With({"deploy", "uninstall-vpx"}), VpxAction({1}, {{1, 0}}),
       "Connecting to RAROD\nUninstalling VPX agent\nVPX agent is absent\n", "", 0,
       [](const CRarodModel& m) {
         // Uninstall asks for the -h text unchanged, whereas install asks for the bare host.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetVpxAgentsInfo>()),
                   std::vector<std::wstring>{L"https://vc.example:8443/ui"});
       }},
      {"modify adds the driver", With({"deploy", "modify-vpx", "-a", "drv"}), VpxAction({1}, {{3, 2}}),
       "Connecting to RAROD\nChanging VPX-agent features\nVPX agent is installed\n", "", 0,
       [](const CRarodModel& m) {
         // Additions and removals travel as separate masks: -a drv puts 2 in features_a and leaves
         // features_b at 0.
         const auto settings = std::get<0>(m.LastRequest<CallId::ModufyVpxAgentFeatures>());
         EXPECT_EQ(settings.features_a, 2);
         EXPECT_EQ(settings.features_b, 0);
       }},
      {"modify that left the agent unknown", With({"deploy", "modify-vpx", "-d", "lumeth"}), VpxAction({1}, {{0, 1}}),
       "Connecting to RAROD\nChanging VPX-agent features\n", "ERROR: Deployment action failed\n", kFailed, nullptr},
      {"modify both ways", With({"deploy", "modify-vpx", "-a", "lumeth", "-d", "lumeth"}), nullptr, "",
       "ERROR: Cannot add and remove same feature\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"modify nothing", With({"deploy", "modify-vpx"}), nullptr, "", "ERROR: Nothing change\n", kFailed, nullptr},
      {"install without a vCenter user", {"deploy", "install-vpx", "-h", "vc", "-u", "root", "-w", "pw"}, nullptr, "",
       "ERROR: <vc-user> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"status lost five times in a row", With({"deploy", "install-vpx"}),
       [](CRarodModel& m) {
         // The status handler from VpxAction is replaced by one that throws on each call, so no
         // poll gets an answer.
         VpxAction({0}, {{2, 0}})(m);
         m.SetHandler<CallId::GetDeployActionStatus>([](const auto&) -> std::tuple<rarod::deploy_action_status_t> {
           // The fifth refusal in a row ends the command, and its text becomes the error line.
           throw rarod_standin::CRefusal{1, "status unavailable"};
         });
       },
       "Connecting to RAROD\nInstalling VPX agent\nVPX agent setup is running\n", "ERROR: status unavailable\n",
       kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(160), 5u); }},
      {"vpx-status", {"deploy", "vpx-status", "-h", "vc"},
       [](CRarodModel& m) {
         // One reply can hold both agents and failed hosts. Both are printed, and a failed host
         // leaves the exit status at 0.
         rarod::vpx_agent_info_composite_response_t info;
         // State 5 prints as not running, and driver 2 as installed.
         info.agents.push_back({L"vc", 5, L"1.2", 2});
         info.hosts.push_back({L"vc", L"timed out", 0x2A});
         m.SetResult<CallId::GetVpxAgentsInfo>({info});
       },
       "Connecting to RAROD\nQuerying VPX agent info\nVPX agent is not running\nVPX agent driver is installed\nVPX "
       "agent version is 1.2\nFailed to get VPX agent info. timed out. Error code 0x2A\n",
       "", 0, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(168), 1u); }},
      {"is-hvagents-online", {"deploy", "is-hvagents-online"},
       [](CRarodModel& m) { m.SetResult<CallId::IsAnyHypervAgentsOnline>({true}); },
       "Specified authorization server has connection with some Hyper-V agents: true\nDone.\n", "", 0, nullptr},
  });
  ::unsetenv("KELVO_ADMCLI_DEPLOY_WAIT");
}

// The action status stays at 0, so the limit of one second has to end the command. The error names
// the id 4 that VpxAction hands out and the limit taken from the environment.
TEST(AdmcliDeploy, WaitIsBounded) {
  ::setenv("KELVO_ADMCLI_DEPLOY_WAIT", "1", 1);
  RunCases({{"an action that never finishes", With({"deploy", "install-vpx"}), VpxAction({0}, {{2, 0}}),
             "Connecting to RAROD\nInstalling VPX agent\nVPX agent setup is running\n",
             "ERROR: Deployment action 4 did not finish within 1 seconds\n", kFailed, nullptr}});
  ::unsetenv("KELVO_ADMCLI_DEPLOY_WAIT");
}

TEST(AdmcliDeploy, WebClientAgent) {
  // Builds a setup whose action is already finished at the first poll, so the outcome depends on
  // the agent state.
  const auto action = [](std::vector<int> states) {
    return [states](CRarodModel& m) {
      m.SetResult<CallId::InstallWebClientAgent>({7});
      m.SetResult<CallId::UninstallWebClientAgent>({7});
      m.SetResult<CallId::GetLastWebClientAgentDeployActionResult>({{1, L"", 0}});
      m.SetResult<CallId::GetDeployActionStatus>({static_cast<rarod::deploy_action_status_t>(1)});
      auto next = Sequence(states);
      m.SetHandler<CallId::GetWebClientAgentsInfo>([next](const auto&) {
        rarod::web_client_agent_info_composite_response_t info;
        // The reply carries the agent's state in its errors list, so an entry here is an ordinary
        // status and not a failed query.
        info.errors.push_back({L"web", next(), L"2.0"});
        return std::make_tuple(info);
      });
    };
  };
  // State 4 counts as a completed install although the service is not running, while state 3 after
  // an uninstall is a failure. In the last case the action is refused at the start, so no state
  // line follows.
  RunCases({
      {"install, service not running", {"deploy", "install-web-client-agent", "-h", "web:9444", "-u", "u", "-w", "p"},
       action({4}), "Connecting to RAROD\nInstalling Kelvo web client agent\nKelvo client service is not running\n", "",
       0,
       [](const CRarodModel& m) {
         const auto settings = std::get<0>(m.LastRequest<CallId::InstallWebClientAgent>());
         // "web:9444" has no scheme, yet host and port still arrive separately.
         EXPECT_EQ(settings.creds.host, L"web");
         EXPECT_EQ(settings.text, L"9444");
       }},
      {"uninstall left it installed", {"deploy", "uninstall-web-client-agent", "-h", "web", "-u", "u", "-w", "p"},
       action({3}), "Connecting to RAROD\nUninstalling Kelvo web client agent\nKelvo client is installed\n",
       "ERROR: Deployment action failed\n", kFailed, nullptr},
      {"install refused", {"deploy", "install-web-client-agent", "-h", "web", "-u", "u", "-w", "p"},
       [](CRarodModel& m) { m.SetRefusal(161, 3, "no such host"); },
       "Connecting to RAROD\nInstalling Kelvo web client agent\n", "ERROR: no such host\n", kFailed, nullptr},
  });
}

}  // namespace
