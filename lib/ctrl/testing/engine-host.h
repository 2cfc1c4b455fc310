#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "authsvc/server-caller.h"
#include "authsvc/server-routines.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "authsvc/user-auth-service.h"
#include "commonlib/registry.h"
#include "kerberos/testing/test_realm.h"
#include "libpeer/host.h"
#include "libpeer/testing/link-fixture.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/auth-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"

namespace authsvc {

// The authentication engine hosted by a test process, as the engine's own login
// tests build it: instance "1" registered for the authentication server 127.0.0.1
// on a machine root of its own (reachable by child processes), the test realm's
// KDC, the authentication server's stand-in (levels "one" and "two") and the
// user-management stand-in, the four local interfaces on the instance's
// endpoints. Every log line of the process is captured.
struct CEngineHost {
  CEngineHost() {
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    CRegistryKey instance(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    instance.SetValue(std::string("KelvoRealm"), realm.Realm());
    instance.SetValue(std::string("Realms"), std::vector<std::string>{realm.Realm()});
    instance.SetValue(std::string("AuthsvcInfoServer"), std::string("127.0.0.1"));
    driver_device::Reset();
    settings.Change([&](auto& v) {
      v.serverPrincipal = "svc";
      v.rarodServicePrincipal = "svc";
      v.recoveryInterval = 1;
      v.umgmtServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), umgmt.Port()};
    });
    authserver_standin::AuthStandinOptions options;
    options.servicePrincipal = "svc/" + realm.Realm() + "@" + realm.Realm();
    options.keytab = realm.DefaultKeytab().string();
    // The first user to log in gets id 21, which the login test looks for in
    // driver_device::Users().
    options.firstUserId = 21;
    standin = std::make_unique<authserver_standin::CAuthStandin>(options);
    authserver_standin::AuthModel model;
    model.level = {1, 2, {{1, "one", ""}, {2, "two", ""}}};
    standin->SetModel(model);

    io->Start();
    config.Set("127.0.0.1", standin->Port());
    connection.emplace(*io, config, publisher, peers, ids);
    connection->Run();
    EXPECT_TRUE(standin->Link().WaitForConnections(1));

    UserAuthServiceParts parts;
    parts.settings = &settings;
    // The factory captures this host, so the host must stay in place while the service lives.
    parts.serverCallers = [this] { return std::make_unique<CAsyncServerCaller>(calls); };
    parts.io = io;
    parts.publisher = &publisher;
    parts.onlinePollInterval = std::chrono::milliseconds(20);
    // 1500 polls at 20 ms intervals span 30 seconds.
    parts.onlinePolls = 1500;
    parts.executeWait = std::chrono::seconds(5);
    service = std::make_unique<UserAuthService>(parts);
    servers = std::make_unique<AuthsvcRpcServers>(L"1", AuthsvcRpcParts{service.get()});
  }
  ~CEngineHost() { Stop(); }
  void Stop() {
    // A null service means Stop has already finished, so a second call does nothing.
    if (!service) return;
    service->StopIoServices();
    // The disconnect is published from the I/O service, so it has to be posted before io stops.
    // The wait after it lets the driver's users go; its result is ignored and teardown continues
    // either way.
    boost::asio::post(io->IoService(), [this] { publisher.Publish(std::make_shared<DisconnectEvent>()); });
    ob_test::WaitUntil([] { return driver_device::Users().empty(); });
    servers->Stop();
    connection.reset();
    io->Stop(true);
    // The RPC servers hold a raw pointer to the service, so they go first.
    servers.reset();
    service.reset();
  }
  std::string Log() const {
    std::string all;
    for (const auto& line : log->Lines()) all += line + "\n";
    return all;
  }

  std::shared_ptr<ob_test::CCaptureLog> log = ob_test::CCaptureLog::Install();
  ob_test::CMachineRoot root{{.prefix = "ctrl", .subfolder = {}, .reachable = true}};
  ob_test::CKdcRealm& realm = ob_test::TestRealm();
  authserver_standin::CUmgmtStandin umgmt;
  authsvc_test::CSettingsDouble settings;
  CPublisher publisher;
  SubscriberIds ids;
  ob_test::CMemoryPeerConfig config;
  testing::CServiceDispatcher dispatcher{publisher, ids};
  RequestHandlerFactory handlers{publisher, dispatcher, ids};
  std::shared_ptr<CIoServiceProvider> io = std::make_shared<CIoServiceProvider>();
  PeerFactory peers{*io, handlers};
  AsyncCallFactory calls{*io, publisher, ids};
  std::unique_ptr<authserver_standin::CAuthStandin> standin;
  std::optional<ConnectionToServer> connection;
  std::unique_ptr<UserAuthService> service;
  std::unique_ptr<AuthsvcRpcServers> servers;
};

}  // namespace authsvc
