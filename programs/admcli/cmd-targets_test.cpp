// The mode "targets" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Checks the targets commands from the outside: a case gives the arguments, an optional setup of
// the daemon model, the expected output, error text and exit status, an optional check of the
// requests the model received, and, where a prompt is expected, the text to type. RunCases works
// through that table. Added builds the check for the add cases, which differ in the call they must
// end in. The failure status is -1 cut to eight bits, hence 255.
constexpr int kFailed = 255;  // -1

// What the daemon saw of an added target: a vCenter or ESXi host comes with the
// credentials (call 10), any other server alone (call 37).
struct SAdded {
  std::wstring name;
  std::uint32_t type;
  std::wstring description;
  std::wstring vcenter;
  std::uint32_t port;
};

// credsCalls must be 0 or 1. It selects which request is read and is subtracted from 1 below,
// where a larger unsigned value would wrap around.
std::function<void(const CRarodModel&)> Added(SAdded expected, std::size_t credsCalls, std::wstring credsHost = {},
                                             std::wstring user = {}, std::wstring password = {}) {
  // Captures by copy, since the check runs after Added has returned and its parameters are gone.
  return [=](const CRarodModel& m) {
    // The target stands second in the request with credentials and first in the one without.
    const rarod::target_t target = credsCalls != 0 ? std::get<1>(m.LastRequest<CallId::AddTargetWithCreds>())
                                                   : std::get<0>(m.LastRequest<CallId::AddTarget>());
    EXPECT_EQ(target.name, expected.name);
    EXPECT_EQ(static_cast<std::uint32_t>(target.type), expected.type);
    EXPECT_EQ(target.description, expected.description);
    EXPECT_EQ(target.vcenter_host, expected.vcenter);
    EXPECT_EQ(target.ssl_port, expected.port);
    // AddTarget never assigns this field, yet 4 is expected in the request for every type tried
    // here.
    EXPECT_EQ(target.number_c, 4u);
    EXPECT_EQ(m.CallCount(10), credsCalls);
    // Together with the line above this proves that one add makes exactly one of the two calls.
    EXPECT_EQ(m.CallCount(37), 1 - credsCalls);
    if (credsCalls != 0) {
      const auto request = m.LastRequest<CallId::AddTargetWithCreds>();
      EXPECT_EQ(std::get<0>(request).host, credsHost);
      EXPECT_EQ(std::get<0>(request).user, user);
      EXPECT_EQ(std::get<0>(request).password, rarod::Password(password));
    }
  };
}

TEST(AdmcliTargets, Commands) {
  rarod::target_t a, b;
  a.name = L"vc1";
  a.type = rarod::TARGET_VCENTER;
  a.description = L"main";
  a.sockets = 4;
  a.ssl_port = 443;
  // Type, sockets and port stay at the record's defaults, which the enum case expects to see
  // printed as 1, 0 and 0.
  b.name = L"srv";
  RunCases({
      {"add a vCenter by address", {"targets", "add", "-n", "https://vc1:8443/sdk", "-t", "2", "-a", "main", "-v",
                                    "https://vc0:443", "-u", "admin", "-w", "pw"},
       nullptr, "Done.\n", "", 0, Added({L"vc1", 2, L"main", L"vc0", 8443}, 1, L"https://vc0:443", L"admin", L"pw")},
      {"add a vCenter takes 443", {"targets", "add", "-n", "vc1", "-t", "2", "-v", "vc0", "-u", "admin", "-w", "pw"},
       nullptr, "Done.\n", "", 0, Added({L"vc1", 2, L"", L"vc0", 443}, 1, L"vc0", L"admin", L"pw")},
      {"add an ESXi host without a vCenter", {"targets", "add", "-n", "esx1", "-t", "4"}, nullptr, "Done.\n", "", 0,
       Added({L"esx1", 4, L"", L"", 443}, 1)},
      {"add an ESXi host prompts for the vCenter password", {"targets", "add", "-n", "esx1", "-t", "4", "-v", "vc0",
                                                            "-u", "admin"},
       nullptr, "Enter password: \nDone.\n", "", 0, Added({L"esx1", 4, L"", L"vc0", 443}, 1, L"vc0", L"admin", L"typed"),
       "typed\n"},
      {"add a web client takes 9443", {"targets", "add", "-n", "web1", "-t", "8", "-v", "vc0:443", "-u", "x"},
       nullptr, "Done.\n", "", 0, Added({L"web1", 8, L"", L"vc0", 9443}, 0)},
      {"add a custom server keeps no port", {"targets", "add", "-n", "srv:22", "-t", "1", "-v", "vc0", "-u", "x"},
       nullptr, "Done.\n", "", 0, Added({L"srv", 1, L"", L"", 0}, 0)},
      {"add with a port no number", {"targets", "add", "-n", "vc1:abc", "-t", "2"}, nullptr, "Done.\n", "", 0,
       Added({L"vc1", 2, L"", L"", 0}, 1)},
      {"add without a type", {"targets", "add", "-n", "srv"}, nullptr, "",
       "ERROR: <trgt-type> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(37) + m.CallCount(10), 0u); }},
      {"add refused", {"targets", "add", "-n", "srv", "-t", "1"},
       [](CRarodModel& m) { m.SetRefusal(37, 2, "duplicate target"); }, "", "ERROR: duplicate target\n", kFailed,
       nullptr},
      {"del takes the text as it is", {"targets", "del", "-n", "srv1:22"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The port survives: del does not reduce the address to a host.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::RemoveTargets>()), (std::vector<std::wstring>{L"srv1:22"}));
       }},
      {"change with only the target", {"targets", "change", "-n", "srv"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // A change with nothing to change still reaches the daemon, with mask 0.
         EXPECT_EQ(m.LastRequest<CallId::ChangeTargetName>(),
                   std::make_tuple(0u, std::wstring(L"srv"), std::wstring(), std::wstring()));
       }},
      {"change name and description", {"targets", "change", "-n", "srv", "-r", "srv2", "-a", ""}, nullptr, "Done.\n",
       "", 0,
       [](const CRarodModel& m) {
         // 3 is 1 for the name plus 2 for the description, which counts as given although it is
         // empty.
         EXPECT_EQ(m.LastRequest<CallId::ChangeTargetName>(),
                   std::make_tuple(3u, std::wstring(L"srv"), std::wstring(L"srv2"), std::wstring()));
       }},
      {"enum", {"targets", "enum"}, [&](CRarodModel& m) { m.SetResult<CallId::EnumTargets>({{a, b}}); },
       "Server\tDescription\tType\tSockets\tSSL port (for VC)\nvc1\tmain\t2\t4\t443\nsrv\t\t1\t0\t0\nDone.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::EnumTargets>()), 0xFFFFFFFFu); }},
      {"enum of none", {"targets", "enum"}, nullptr, "Server\tDescription\tType\tSockets\tSSL port (for VC)\nDone.\n",
       "", 0, nullptr},
  });
}

}  // namespace
