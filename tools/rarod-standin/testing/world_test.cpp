// The world fixture as a client of the authentication service sees it: each
// instance answers what the test set, faults reach the client's run time as the
// statuses a missing or broken service gives, and Reset puts everything back.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include <boost/asio/ip/tcp.hpp>

#include "commonlib/registry.h"
#include "platform/credentials/credentials.h"
#include "platform/rpc/rpc.h"
#include "platform/service/service.h"
#include "rpccs/socket-stream.h"
#include "tools/rarod-standin/testing/standin-beside.h"
#include "tools/rarod-standin/testing/world.h"

namespace rarod_standin {
namespace {

using namespace authsvc_rpc;

CWorld& World() { return CWorld::Get({.prefix = "world", .instances = {"", "1", "2"}}); }

RPC_BINDING_HANDLE Bind(const wchar_t* base, const std::wstring& instance) {
  const std::wstring endpoint = instance.empty() ? std::wstring(base) : EndpointName(base, instance);
  RPC_WSTR text = nullptr;
  EXPECT_EQ(RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, endpoint.c_str(), nullptr, &text), 0);
  RPC_BINDING_HANDLE binding = nullptr;
  EXPECT_EQ(RpcBindingFromStringBindingW(text, &binding), 0);
  RpcStringFreeW(&text);
  return binding;
}

struct CAnswered {
  SRpcError topology;
  OptText host, port, taskPort, principal;
  SRpcError database;
  OptText dbHost, dbPort;
  SRpcError session;
  std::int32_t authenticated = -1, flags = -1;
};

CAnswered Ask(const std::wstring& instance) {
  CAnswered a;
  RPC_BINDING_HANDLE topology = Bind(TopologyRpc::kEndpointBase, instance);
  RPC_BINDING_HANDLE session = Bind(SessionRpc::kEndpointBase, instance);
  a.topology = CallForRecord<TopologyRpc::GetRarod>(topology, &a.host, &a.port, &a.taskPort, &a.principal);
  a.database = CallForRecord<TopologyRpc::GetBD>(topology, &a.dbHost, &a.dbPort);
  a.session = CallForRecord<SessionRpc::GetSession>(session, 1, &a.authenticated, &a.flags);
  RpcBindingFree(&topology);
  RpcBindingFree(&session);
  return a;
}

TEST(World, EachInstanceAnswersWhatTheTestSet) {
  CWorld& world = World();
  world.Reset();
  world.SetInstance("1", {.host = "rarod.example", .port = "3802", .principal = "rarod/host", .dbHost = "pg",
                          .authenticated = false, .sessionFlags = 4});
  world.SetInstance("2", {.error = {5, "denied"}});

  const CAnswered bare = Ask(L"");
  EXPECT_EQ(bare.topology.code, 0);
  EXPECT_EQ(bare.host, "127.0.0.1");
  EXPECT_EQ(bare.port, std::to_string(world.Standin().Port()));
  EXPECT_EQ(bare.taskPort, "3803");
  EXPECT_EQ(bare.principal, "svc");
  EXPECT_EQ(bare.authenticated, 1);

  const CAnswered one = Ask(L"1");
  EXPECT_EQ(one.host, "rarod.example");
  EXPECT_EQ(one.port, "3802");
  EXPECT_EQ(one.principal, "rarod/host");
  EXPECT_EQ(one.dbHost, "pg");
  EXPECT_EQ(one.dbPort, "5432");
  EXPECT_EQ(one.authenticated, 0);
  EXPECT_EQ(one.flags, 4);

  const CAnswered two = Ask(L"2");
  for (const SRpcError& record : {two.topology, two.database, two.session}) {
    EXPECT_EQ(record.code, 5);
    EXPECT_EQ(record.message, "denied");
  }

  world.Reset();
  EXPECT_EQ(Ask(L"1").host, "127.0.0.1") << "Reset keeps an instance's answers";
}

// 1722 for an instance without endpoint, and every fault set, on every call.
TEST(World, FaultsReachTheClientAsStatuses) {
  CWorld& world = World();
  world.Reset();
  struct Case {
    std::wstring instance;
    std::uint32_t fault;  // set on the instance; 0 for none
    std::int32_t status;  // what every call gives
  };
  const auto cases = std::to_array<Case>({
      {L"7", 0, 1722},
      {L"1", 1722, 1722},
      {L"1", 1717, 1717},
      {L"2", 1726, 1726},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    world.Reset();
    if (cases[i].fault != 0) world.SetInstance(std::string(cases[i].instance.begin(), cases[i].instance.end()), {.fault = cases[i].fault});
    const CAnswered a = Ask(cases[i].instance);
    EXPECT_EQ(a.topology.code, cases[i].status) << "row " << i;
    EXPECT_EQ(a.database.code, cases[i].status) << "row " << i;
    EXPECT_EQ(a.session.code, cases[i].status) << "row " << i;
    EXPECT_FALSE(a.host.has_value()) << "row " << i;
    // The bare endpoint is served on regardless.
    EXPECT_EQ(Ask(L"").topology.code, 0) << "row " << i;
  }
}

// One management call on a connection of its own.
void CallVmsCount(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  ob_wire::CSocketStream stream(socket);
  rarod::RunPlainOpening(stream);
  rarod::CStreamCallChannel channel(stream);
  rarod::calls::GetVmsCount(channel);
}

// The log is compared with the table at the end: a call the table lacks fails the
// test, the calls the table names pass.
TEST(World, TheStandinBesideComparesItsLogAtTheEnd) {
  EXPECT_NONFATAL_FAILURE(
      {
        CStandinBeside beside(World());
        CallVmsCount(World().Standin().Port());
      },
      "the calls the program made");
  {
    CStandinBeside beside(World(), {Call<CallId::GetVmsCount>(1), Call<CallId::GetVmsCount>(2)});
    CallVmsCount(World().Standin().Port());
    CallVmsCount(World().Standin().Port());
  }
  {
    CStandinBeside beside(World());
  }
}

// What a program of an earlier test kept for the machine's user (a setting, a
// key below it, a stored credential) is gone once the next test resets the world.
TEST(World, ResetForgetsTheUsersSettingsAndCredentials) {
  CWorld& world = World();
  const std::wstring target = L"Kelvo-VC-127.0.0.1";
  {
    CRegistryKey user(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
    user.SetValue(std::wstring(L"GreltUser"), std::wstring(L"frank@KELVO.TEST"));
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\Columns", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true)
        .SetValue(std::wstring(L"Width"), DWORD{120});
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }
  world.Reset();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Orbeline\\Kelvo", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  PCREDENTIALW read = nullptr;
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  // The machine's own keys stay.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"InstallDir"), std::wstring(L"/opt/kelvo"));
  world.Reset();
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbeline\\Kelvo", 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key != nullptr) RegCloseKey(key);
}

// A later test of the process asking for more than the first did (another
// instance, the service "rarod") finds it added to the one world, whose machine
// root stays the first one's.
TEST(World, ALaterGetAddsTheInstancesAndTheServiceItAsksFor) {
  CWorld& world = World();
  const std::filesystem::path root = world.Root();
  world.Reset();
  EXPECT_EQ(Ask(L"5").topology.code, 1722);
  CWorld& later = CWorld::Get({.prefix = "later", .instances = {"", "5"}, .rarodService = true});
  EXPECT_EQ(&later, &world);
  EXPECT_EQ(later.Root(), root);
  const CAnswered five = Ask(L"5");
  EXPECT_EQ(five.topology.code, 0);
  EXPECT_EQ(five.host, "127.0.0.1");
  EXPECT_EQ(five.port, std::to_string(world.Standin().Port()));
  EXPECT_EQ(Ask(L"1").topology.code, 0) << "the first Get's instances are served on";
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE service = OpenServiceW(scm, L"rarod", SERVICE_QUERY_STATUS);
  EXPECT_NE(service, nullptr) << GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(scm);
  // Asked again, nothing is made twice.
  EXPECT_NO_THROW(CWorld::Get({.instances = {"5"}, .rarodService = true}));
  // A test whose program needs no daemon on the machine removes the service;
  // the next that asks for it has it again.
  const auto installed = [] {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = manager != nullptr ? OpenServiceW(manager, L"rarod", SERVICE_QUERY_STATUS) : nullptr;
    if (s != nullptr) CloseServiceHandle(s);
    if (manager != nullptr) CloseServiceHandle(manager);
    return s != nullptr;
  };
  world.SetRarodService(false);
  EXPECT_FALSE(installed());
  CWorld::Get({.rarodService = true});
  EXPECT_TRUE(installed());
  world.SetRarodService(false);
}

}  // namespace
}  // namespace rarod_standin
