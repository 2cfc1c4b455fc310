// The console's view of the daemon, served by the stand-in and read through the
// real management client library: what a mode change writes the next read sees,
// with the host errors the test scripted, and the agents of the vCenters asked.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-server.h"

namespace rarod_standin {
namespace {

// Initialising this constant runs the installation at program start, ahead of the test bodies.
const auto* const kMachine = ob_test::InstallTestMachine("rarod_standin_console_tests");

// Member order matters: the server refers to the model, so it is built after it and destroyed
// before it.
struct CServer {
  CRarodModel model;
  CConsoleModel console;
  CRarodStandin server{model};

  CServer() {
    console.Install(model);
    // The port is read back from the running server, so the tests depend on no fixed number.
    // Handlers are installed before the client connects.
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

TEST(StandinConsole, IdentityReservationAndRole) {
  CServer s;
  // State() hands out a copy; the edits reach the daemon side only through SetState.
  auto state = s.console.State();
  state.reservationSecond = L"10.0.0.2";
  state.proxyRole = 2;
  s.console.SetState(state);
  EXPECT_EQ(cmidGetCurrentPrincipal(), L"alice@KELVO.TEST");
  EXPECT_EQ(cmidGetProxyDomainName(), L"KELVO.TEST");
  std::wstring a, b;
  cmidGetReservationIPs(&a, &b);
  EXPECT_EQ(a, L"127.0.0.1");
  EXPECT_EQ(b, L"10.0.0.2");
  // The raw 2 seeded above must arrive as the enumerator.
  EXPECT_EQ(cmidGetProxyRole(), rarod::host_role_t::BackupServer);
}

TEST(StandinConsole, ModeChangeSwitchesAndAnswersTheScriptedHostErrors) {
  CServer s;
  auto state = s.console.State();
  // Scripted host errors accompany a change that succeeds: the call returns them and the mode
  // still becomes 1.
  state.modeErrors = {{L"esx-1", 5, L"host not reachable"}};
  s.console.SetState(state);
  EXPECT_EQ(static_cast<int>(cmidGetKelvoMode()), 0);
  std::vector<rarod::host_error_t> errors;
  cmidSetKelvoMode(rarod::creds_t(L"VC", L"admin", {}), static_cast<rarod::KelvoMode>(1), &errors);
  // Stops the test here if the list is empty, before errors[0] is read.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].host, L"esx-1");
  EXPECT_EQ(errors[0].message, L"host not reachable");
  EXPECT_EQ(static_cast<int>(cmidGetKelvoMode()), 1);
  ASSERT_EQ(s.console.State().modeChanges.size(), 1u);
  EXPECT_EQ(s.console.State().modeChanges[0].host, L"VC");

  // A refused change keeps the mode and reaches the caller with its text.
  state = s.console.State();
  // Set on a copy taken after the first change, so writing it back does not drop what that change
  // recorded.
  state.modeRefusal = "backup server";
  s.console.SetState(state);
  try {
    cmidSetKelvoMode({}, static_cast<rarod::KelvoMode>(2), &errors);
    // Reached only if the call does not throw; without it a missing refusal would skip the catch
    // block unnoticed.
    ADD_FAILURE() << "refused change went through";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "backup server");
  }
  EXPECT_EQ(static_cast<int>(cmidGetKelvoMode()), 1);
}

TEST(StandinConsole, TargetsByMaskAndTheAgentsOfTheHostsAsked) {
  CServer s;
  auto state = s.console.State();
  rarod::target_t vc, esx;
  vc.name = L"vc.kelvo.test";
  vc.type = rarod::TARGET_VCENTER;
  vc.ssl_port = 443;
  esx.name = L"esx-1";
  esx.type = rarod::TARGET_ESXI;
  state.targets = {vc, esx};
  // Agents are seeded under the bare host name, while the calls below ask with ":443", the
  // target's ssl_port. The second row belongs to a host nobody asks about and must stay out of the
  // answer.
  state.agents = {{L"vc.kelvo.test", 3, L"6.7", 0}, {L"other", 3, L"", 0}};
  s.console.SetState(state);
  std::vector<rarod::target_t> targets;
  cmidEnumTargets(2, &targets);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].name, L"vc.kelvo.test");
  // The vector still holds one target from the previous call; a size of 2 rather than 3 shows that
  // the result replaces it.
  cmidEnumTargets(31, &targets);
  EXPECT_EQ(targets.size(), 2u);
  cmidUpdateVpxAgentsInfo({{L"vc.kelvo.test:443"}});
  rarod::vpx_agent_info_composite_response_t answer;
  cmidGetVpxAgentsInfo({L"vc.kelvo.test:443"}, &answer);
  ASSERT_EQ(answer.agents.size(), 1u);
  EXPECT_EQ(answer.agents[0].number_a, 3);
}

}  // namespace
}  // namespace rarod_standin
