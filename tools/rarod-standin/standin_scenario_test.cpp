// Scenarios played against the real client library: what each step does to the
// client, and the ordered log the stand-in keeps of it.
#include <future>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rpccs/socket-stream.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-server.h"

namespace rarod_standin {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

void Connect(const CRarodStandin& server) {
  const std::string address = server.Address();  // a copy: Address() answers a new string each call
  std::wstring host(address.begin(), address.end());
  std::wstring port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
}

// A second client of its own, beside the library's one connection.
struct CRawClient {
  boost::asio::io_context io;
  tcp::socket socket{io};
  ob_wire::CSocketStream stream{socket};
  rarod::CStreamCallChannel channel{stream};

  explicit CRawClient(std::uint16_t port) {
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    socket.set_option(tcp::no_delay(true));
    const timeval bound{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    rarod::RunPlainOpening(stream);
  }
};

// A held call, a second connection served meanwhile, a delayed call, a refusal of
// the second call of a kind, a dropped call and the reconnection after it, and a
// deployment whose task-status sequence the library's wait hears to its end.
TEST(StandinScenario, PlayedAgainstTheLibraryLeavesItsTable) {
  CRarodModel model;
  CRarodStandin server(model);
  CScenario scenario(model);
  rarod::rule_t rule;
  rule.id = 7;
  rule.name = L"ssh";
  scenario.Nth<CallId::GetRule>(1).Hold("rule").Result({rule});
  scenario.Every<CallId::GetDbSize>().Delay(30ms);
  model.SetResult<CallId::GetDbSize>({77u});
  scenario.Nth<CallId::GetVmsCount>(2).Refuse(5, "busy");
  scenario.Nth<CallId::EnableRule>(1).Drop();
  scenario.Every<CallId::DeployEsxAgent>().Result({9u}).Publish({
      {.id = 8, .progress = 10, .text = "not ours"},
      {.id = 9, .progress = 40, .text = "copying"},
      {.id = 9, .progress = 100, .text = "done", .after = 10ms},
  });

  Connect(server);
  auto held = std::async(std::launch::async, [] {
    rarod::rule_t got;
    cmidGetRule(7u, &got);
    return got;
  });
  ASSERT_TRUE(scenario.WaitHeld("rule"));
  // The held call is logged already; another connection is served meanwhile.
  EXPECT_EQ(model.LoggedCallCount(), 1u);
  {
    CRawClient other(server.Port());
    EXPECT_EQ(std::get<0>(rarod::calls::GetVmsCount(other.channel)), 0u);
  }
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "the held call was answered";
  scenario.Release("rule");
  EXPECT_EQ(held.get(), rule);

  EXPECT_EQ(cmidGetDbSize(), 77u);
  unsigned int count = 1;
  try {
    cmidGetVmsCount(&count);
    ADD_FAILURE() << "the refusal of the second call never came";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "busy");
  }
  try {
    cmidEnableRule(3u, true);
    ADD_FAILURE() << "the drop was not seen";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ERROR_HANDLE_EOF) << e.What();
  }
  Connect(server);
  const rarod::creds_t creds(L"vc.example", L"admin", rarod::Password(L"pw"));
  const unsigned int task = cmidDeployEsxAgent(creds, L"esx1");
  EXPECT_EQ(task, 9u);
  std::vector<std::int32_t> progress;
  cmidWaitTask(scenario.TaskStatusEndpoint(), task,
               [&](const rarod::task_status_t& status) { progress.push_back(status.progress); });
  EXPECT_EQ(progress, (std::vector<std::int32_t>{40, 100}));
  EXPECT_TRUE(scenario.WaitPublished());

  // The second GetVmsCount of the scenario is the library's, on connection 1.
  const std::vector<CLoggedCall> table = {
      Call<CallId::GetRule>(1, {7u}),
      Call<CallId::GetVmsCount>(2),
      Call<CallId::GetDbSize>(1),
      Call<CallId::GetVmsCount>(1),
      Call<CallId::EnableRule>(1, {3u, true}),
      Call<CallId::DeployEsxAgent>(3, {creds, L"esx1"}),
  };
  EXPECT_EQ(model.CallLog(), table);
}

// The log decodes what it keeps; Clear empties it and numbers connections anew;
// switched off it keeps nothing but the counts go on.
TEST(StandinScenario, LogDescribesClearsAndSwitchesOff) {
  CRarodModel model;
  CRarodStandin server(model);
  {
    CRawClient client(server.Port());
    rarod::calls::GetRule(client.channel, 5u);
    rarod::calls::AddVlan(client.channel, rarod::vlan_t{12, L"lab\u0436"});
  }
  ASSERT_TRUE(model.WaitForCalls(2));
  const auto log = model.CallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(std::get<0>(log[0].Request<CallId::GetRule>()), 5u);
  std::ostringstream text;
  text << log[1];
  EXPECT_EQ(text.str(), "#1 AddVlan({12, L\"lab\\u{436}\"})");
  EXPECT_EQ(DescribeRequest(25, {}), "call 25 (0 bytes)");
  // Passwords never show.
  const rarod::creds_t creds(L"vc", L"admin", rarod::Password(L"secret"));
  EXPECT_EQ(DescribeRequest(127, Call<CallId::DeployEsxAgent>(1, {creds, L"esx"}).request),
            "DeployEsxAgent({L\"vc\", L\"admin\", ***}, L\"esx\")");
  EXPECT_EQ(DescribeRequest(32, {1, 2}), "call 32 (2 bytes)") << "bytes that do not decode";

  model.Clear();
  model.SetCallLog(false);
  {
    CRawClient client(server.Port());
    rarod::calls::GetRule(client.channel, 6u);
  }
  EXPECT_TRUE(model.CallLog().empty());
  EXPECT_EQ(model.CallCount(32), 1u);
  model.SetCallLog(true);
  {
    CRawClient client(server.Port());
    rarod::calls::GetRule(client.channel, 7u);
  }
  EXPECT_EQ(model.CallLog(), (std::vector<CLoggedCall>{Call<CallId::GetRule>(2, {7u})}));
}

// A handler keeps objects that another call lists; the n-th step overrides the
// every-call step only for its call.
TEST(StandinScenario, StatefulObjectsAndNthSteps) {
  CRarodModel model;
  CRarodStandin server(model);
  CScenario scenario(model);
  CObjects<rarod::vlan_t> vlans;
  scenario.Every<CallId::AddVlan>().Handle([&](const auto& request) {
    if (std::get<0>(request).id <= 0) throw CRefusal{87, "bad VLAN id"};
    vlans.Add(std::get<0>(request));
    return std::tuple<>{};
  });
  scenario.Every<CallId::EnumVlans>().Handle([&](const auto&) { return std::tuple{vlans.All()}; });
  scenario.Every<CallId::GetVmsCount>().Result({3u});
  scenario.Nth<CallId::GetVmsCount>(3).Result({30u});
  CRawClient client(server.Port());
  rarod::calls::AddVlan(client.channel, rarod::vlan_t{12, L"lab"});
  EXPECT_THROW(rarod::calls::AddVlan(client.channel, rarod::vlan_t{0, L"none"}), std::runtime_error);
  EXPECT_EQ(std::get<0>(rarod::calls::EnumVlans(client.channel)), (std::vector<rarod::vlan_t>{{12, L"lab"}}));
  std::vector<std::uint32_t> counts;
  for (int i = 0; i < 4; ++i) counts.push_back(std::get<0>(rarod::calls::GetVmsCount(client.channel)));
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{3, 3, 30, 3}));
}

// A second loopback address serves as another host; other addresses are refused,
// and the program prints the address it listens on.
TEST(StandinScenario, ListenAddresses) {
  CRarodModel model;
  CRarodStandin second(model, CListen{"127.0.0.2", 0});
  EXPECT_EQ(second.Address(), "127.0.0.2");
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), second.Port()), error);
  EXPECT_TRUE(error) << "bound beyond its address";
  Connect(second);
  EXPECT_EQ(cmidGetDbSize(), 0u);
  EXPECT_EQ(model.CallLog(), (std::vector<CLoggedCall>{Call<CallId::GetDbSize>(1)}));

  for (const char* address : {"0.0.0.0", "192.0.2.1", "localhost", ""}) {
    try {
      CRarodStandin refused(model, CListen{address, 0});
      ADD_FAILURE() << address << " accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), ERROR_INVALID_PARAMETER) << address;
    }
  }
}

}  // namespace
}  // namespace rarod_standin
