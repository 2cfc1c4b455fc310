// The authentication engine hosted by a test process, the one host of every login
// test (the engine's own, the session library's, the command-line tool's):
// instance "1" on a machine root of its own (reachable by child processes), the
// test realm's KDC, the authentication server's stand-in reached over the
// service's real link, the user-management stand-in, the settings double, the
// network publisher, the working thread, the driver double and the four local
// interfaces on the instance's endpoints. Every log line of the process is
// captured. The members are declared so that everything a handler may still
// touch outlives the working thread.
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

struct CEngineHostOptions {
  // The machine root's folder prefix.
  std::string rootPrefix = "rpc";
  // The levels the stand-in offers ("one" alone unless a test asks for more).
  std::vector<LevelEntry> levels = {{1, "one", ""}};
  // The instance's key with the realm and the information server (the session
  // library and the tools read them).
  bool registerInstance = false;
  // The user-management stand-in's endpoint in the settings.
  bool useUmgmt = false;
  // What serves the driver-message subscriptions (none: they are refused).
  IDriverMessageSource* driverMessages = nullptr;
};

struct CEngineHost {
  explicit CEngineHost(CEngineHostOptions options = {}) : root{{.prefix = options.rootPrefix, .subfolder = {},
                                                                .reachable = true}} {
    // The product's key, through which the resource modules (the service's
    // texts) are found.
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    if (options.registerInstance) {
      CRegistryKey instance(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
      instance.SetValue(std::string("KelvoRealm"), realm.Realm());
      instance.SetValue(std::string("Realms"), std::vector<std::string>{realm.Realm()});
      instance.SetValue(std::string("AuthsvcInfoServer"), std::string("127.0.0.1"));
    }
    driver_device::Reset();
    settings.Change([&](auto& v) {
      v.serverPrincipal = "svc";
      v.rarodServicePrincipal = "svc";
      v.recoveryInterval = 1;
      if (options.useUmgmt) v.umgmtServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), umgmt.Port()};
    });
    authserver_standin::AuthStandinOptions standinOptions;
    standinOptions.servicePrincipal = "svc/" + realm.Realm() + "@" + realm.Realm();
    standinOptions.keytab = realm.DefaultKeytab().string();
    standinOptions.firstUserId = 21;
    standin = std::make_unique<authserver_standin::CAuthStandin>(standinOptions);
    authserver_standin::AuthModel model;
    model.level = {1, 2, options.levels};
    standin->SetModel(model);

    io->Start();
    config.Set("127.0.0.1", standin->Port());
    connection.emplace(*io, config, publisher, peers, ids);
    connection->Run();
    EXPECT_TRUE(standin->Link().WaitForConnections(1));

    UserAuthServiceParts parts;
    parts.settings = &settings;
    parts.serverCallers = [this] { return std::make_unique<CAsyncServerCaller>(calls); };
    parts.io = io;
    parts.publisher = &publisher;
    parts.onlinePollInterval = std::chrono::milliseconds(20);
    parts.onlinePolls = 1500;
    parts.executeWait = std::chrono::seconds(5);
    service = std::make_unique<UserAuthService>(parts);
    servers = std::make_unique<AuthsvcRpcServers>(L"1", AuthsvcRpcParts{service.get(), options.driverMessages});
  }
  ~CEngineHost() { Stop(); }
  CEngineHost(const CEngineHost&) = delete;
  CEngineHost& operator=(const CEngineHost&) = delete;

  // Ends every login (the driver double empties), then the servers, the link and
  // the working thread. Once; the destructor calls it too.
  void Stop() {
    if (!service) return;
    service->StopIoServices();
    boost::asio::post(io->IoService(), [this] { publisher.Publish(std::make_shared<DisconnectEvent>()); });
    ob_test::WaitUntil([] { return driver_device::Users().empty(); });
    servers->Stop();
    connection.reset();
    io->Stop(true);
    servers.reset();
    service.reset();
  }
  std::string Log() const {
    std::string all;
    for (const auto& line : log->Lines()) all += line + "\n";
    return all;
  }
  // Disconnect calls the stand-in received.
  int Disconnects() const {
    int n = 0;
    for (const auto& call : standin->Calls()) n += call.method == kDisconnectMethod;
    return n;
  }
  void SetLogin(authserver_standin::AuthModel::Login login) {
    auto model = standin->Model();
    model.login = login;
    standin->SetModel(model);
  }

  std::shared_ptr<ob_test::CCaptureLog> log = ob_test::CCaptureLog::Install();
  ob_test::CMachineRoot root;
  // Before the stand-in: the realm's keytab must exist when it is made.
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
