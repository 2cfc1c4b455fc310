// The computer account table: updates against real authentication clients
// whose server end and GSS objects are fakes, and the principal fetch against
// the user-management stand-in and the test realm's KDC.
#include "authsvc/computer-accounts.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "authsvc/testing/fake-gss.h"
#include "authsvc/testing/manual-io.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "kerberos/context.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "kerberos/utils.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/umgmt-standin.h"

namespace authsvc {
namespace {

using authserver_standin::CUmgmtStandin;
using Entry = ComputerAccountEntry;

using authsvc::testing::CManualIo;

using authsvc::testing::CForwardingCaller;

// Principals of computer accounts in the realm, made once per test program.
const std::string kPc1 = "host/pc1.kelvo.test";
const std::string kPc2 = "host/pc2.kelvo.test";
const std::string kPc3 = "host/pc3.kelvo.test";  // the server never knows it

ob_test::CKdcRealm& ComputerRealm() {
  static std::once_flag once;
  auto& realm = ob_test::TestRealm();
  std::call_once(once, [&] {
    for (const auto& name : {kPc1, kPc2}) {
      realm.AddRandomKeyPrincipal(name);
      realm.ExportKeytab(name, realm.Folder() / "computers.keytab");
    }
  });
  return realm;
}

// The keys of one principal of the computers' keytab, packed as the
// user-management server sends them.
Bytes PackedKeys(const std::string& principal) {
  return ob_test::PackKeytabEntries("FILE:" + (ComputerRealm().Folder() / "computers.keytab").string(),
                                    principal + "@KELVO.TEST");
}

// A loopback server that takes one connection and says nothing until released.
class CSilentServer {
 public:
  CSilentServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}), m_socket(m_io) {
    m_thread = std::thread([this] {
      boost::system::error_code error;
      m_acceptor.accept(m_socket, error);
      m_accepted = !error;
    });
  }
  ~CSilentServer() {
    if (!m_accepted) {
      // Unblocks the accept with a connection of our own.
      boost::asio::ip::tcp::socket self(m_io);
      boost::system::error_code error;
      self.connect(m_acceptor.local_endpoint(), error);
      m_thread.join();
    } else {
      m_thread.join();
    }
  }
  boost::asio::ip::tcp::endpoint Endpoint() const { return m_acceptor.local_endpoint(); }
  bool Accepted() const { return m_accepted; }
  // Ends the connection: the client's read ends at once.
  void Release() {
    EXPECT_TRUE(ob_test::WaitUntil([this] { return m_accepted.load(); }));
    boost::system::error_code error;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::ip::tcp::socket m_socket;
  std::atomic<bool> m_accepted{false};
  std::thread m_thread;
};

// The table with the service's objects around it. The members are destroyed in
// reverse order: the service first, the publisher after every client.
struct Fixture {
  explicit Fixture(std::shared_ptr<IoServiceProvider> working = nullptr, unsigned fetchTimeout = 60) {
    ComputerRealm();
    driver_device::Reset();
    log = ob_test::CCaptureLog::Install();
    settings.Change([](authsvc_test::SettingsValues& v) {
      v.rarodServicePrincipal = "svc";
      v.authsvcPrincipal = "keyuser";
      v.serverPrincipal = "authsrv";
    });
    io = working ? std::move(working) : std::shared_ptr<IoServiceProvider>(&manual, [](IoServiceProvider*) {});
    ComputerAccountParts parts;
    parts.io = io;
    parts.settings = &settings;
    parts.serverCallers = [this] { return std::make_unique<CForwardingCaller>(recorder); };
    parts.publisher = &publisher;
    parts.gss = std::make_shared<testing::CFakeGssFactory>();
    parts.fetchTimeoutSeconds = fetchTimeout;
    service = std::make_unique<ComputerAuthService>(std::move(parts));
    publisher.Subscribe(service.get());
  }
  ~Fixture() {
    // Every client still filed ends; the calls it left open are dropped.
    if (service) publisher.Unsubscribe(service.get());
    service.reset();
    publisher.Publish(std::make_shared<DisconnectEvent>());
    manual.Drain();
    recorder.sent.clear();
  }

  ComputerAccountTable& Table() { return service->Table(); }
  void Update(const std::vector<Entry>& entries) {
    publisher.Publish(std::make_shared<ComputerAccountsUpdate>("keyuser", entries));
    manual.Drain();
  }
  void UseServer(std::uint16_t port) {
    settings.Change([port](authsvc_test::SettingsValues& v) {
      v.umgmtServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), port};
    });
  }
  // The clients of the table, in order.
  std::vector<std::shared_ptr<AuthClient>> Clients() {
    std::vector<std::shared_ptr<AuthClient>> out;
    for (const auto& a : Table().Accounts()) out.push_back(a.client);
    return out;
  }
  std::vector<std::string> Sids() {
    std::vector<std::string> out;
    for (const auto& a : Table().Accounts()) out.push_back(a.sid);
    return out;
  }
  // Runs the working thread until a line with `part` is logged.
  bool DrainUntilLogged(const std::string& part, std::chrono::seconds bound = std::chrono::seconds(30)) {
    return ob_test::WaitUntil(
        [&] {
          manual.Drain();
          return log->Count(part) > 0;
        },
        bound);
  }
  // Disconnect calls made by the client of this SID so far.
  int Disconnects(const std::string& sid) {
    int n = 0;
    for (const auto& line : log->Lines()) {
      n += line.rfind("=> [DISCONNECT_CALL]", 0) == 0 &&
           line.find("[WINDOWS_SESSION_SID: " + sid + "]") != std::string::npos;
    }
    return n;
  }

  std::shared_ptr<ob_test::CCaptureLog> log;
  CPublisher publisher;
  authsvc_test::CSettingsDouble settings;
  testing::CRecordingCaller recorder;
  CManualIo manual;
  std::shared_ptr<IoServiceProvider> io;
  std::unique_ptr<ComputerAuthService> service;
};

const std::string kSidA = "S-1-5-21-10-20-30-1001";
const std::string kSidB = "S-1-5-21-10-20-30-1002";
const std::string kSidC = "S-1-5-21-10-20-30-1003";
const std::string kSidD = "S-1-5-21-10-20-30-1004";

// Accounts that need no principal: which clients stay, which are told to
// disconnect, which are made, in which order; and no request to the server.
TEST(ComputerAccountTable, UpdatesKeepDropAndAddClients) {
  struct Case {
    std::vector<std::vector<Entry>> setup;  // updates before the one under test
    std::vector<Entry> second;
    std::vector<std::string> sidsAfter;
    std::vector<int> keptFrom;  // per client after: index in the first table, -1 new
    std::vector<std::string> disconnected;
  };
  const Entry a{"pc-a", kSidA, false}, b{"pc-b", kSidB, false}, c{"pc-c", kSidC, false};
  const Entry aOtherSid{"pc-a", kSidD, false};
  const auto cases = std::to_array<Case>({
      // An empty list drops every client.
      {{{a, b}}, {}, {}, {}, {kSidA, kSidB}},
      // An equal list keeps every client.
      {{{a, b}}, {a, b}, {kSidA, kSidB}, {0, 1}, {}},
      // Kept ones first in the new list's order, new ones appended.
      {{{a, b}}, {c, b}, {kSidB, kSidC}, {1, -1}, {kSidA}},
      // The same name under another SID is another account.
      {{{a}}, {aOtherSid}, {kSidD}, {-1}, {kSidA}},
      // A new account listed twice: two clients.
      {{{}}, {a, a}, {kSidA, kSidA}, {-1, -1}, {}},
      // An existing account listed twice: the same client twice.
      {{{a}}, {a, a}, {kSidA, kSidA}, {0, 0}, {}},
      // A client listed twice and dropped is told once.
      {{{a, b}, {a, a, b}}, {b}, {kSidB}, {2}, {kSidA}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Fixture f;
    for (const auto& update : cases[i].setup) f.Update(update);
    const auto before = f.Clients();
    ASSERT_EQ(before.size(), cases[i].setup.back().size()) << "row " << i;
    f.Update(cases[i].second);

    EXPECT_EQ(f.Sids(), cases[i].sidsAfter) << "row " << i;
    const auto after = f.Clients();
    ASSERT_EQ(after.size(), cases[i].keptFrom.size()) << "row " << i;
    for (std::size_t k = 0; k < after.size(); ++k) {
      if (cases[i].keptFrom[k] >= 0) {
        EXPECT_EQ(after[k], before[static_cast<std::size_t>(cases[i].keptFrom[k])]) << "row " << i << " #" << k;
      } else {
        for (const auto& old : before) EXPECT_NE(after[k], old) << "row " << i << " #" << k;
      }
      EXPECT_EQ(f.Table().Accounts()[k].principalData, nullptr) << "row " << i;
    }
    for (const auto& sid : {kSidA, kSidB, kSidC, kSidD}) {
      const bool expected = std::find(cases[i].disconnected.begin(), cases[i].disconnected.end(), sid) !=
                            cases[i].disconnected.end();
      EXPECT_EQ(f.Disconnects(sid), expected ? 1 : 0) << "row " << i << " " << sid;
    }
    EXPECT_EQ(f.log->Count("** [UPDATE] [FETCH_PRINCIPALS"), 0) << "row " << i;
    EXPECT_EQ(f.log->Count("** [UPDATE] [CODE"), 0) << "row " << i;
  }
}

// The update reaches the table only while the service is filed; messages
// without address reach it too and change nothing.
TEST(ComputerAccountTable, OnlyItsOwnMessagesChangeTheTable) {
  Fixture f;
  f.publisher.Unsubscribe(f.service.get());
  const Entry a{"pc-a", kSidA, false};
  f.Update({a});
  EXPECT_TRUE(f.Clients().empty()) << "not filed yet: the update is lost";

  f.publisher.Subscribe(f.service.get());
  f.Update({a});
  const auto clients = f.Clients();
  ASSERT_EQ(clients.size(), 1u);

  f.publisher.Publish(std::make_shared<SessionQuery>(0));
  f.publisher.Publish(std::make_shared<StartTimeChangedEvent>(12345));
  f.publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
  f.publisher.Publish(std::make_shared<DisconnectEvent>());
  f.manual.Drain();
  EXPECT_EQ(f.Clients(), clients);

  f.publisher.Unsubscribe(f.service.get());
  f.Update({});
  EXPECT_EQ(f.Clients(), clients) << "removed: the update is lost";
  f.publisher.Subscribe(f.service.get());
}

// The shutdown message empties the table without telling anybody; the clients
// it let go of work on until they are disconnected.
TEST(ComputerAccountTable, ShutdownEmptiesWithoutDisconnecting) {
  Fixture f;
  f.Update({{"pc-a", kSidA, false}, {"pc-b", kSidB, false}});
  std::vector<std::weak_ptr<AuthClient>> watch;
  for (const auto& c : f.Clients()) watch.push_back(c);
  ASSERT_EQ(watch.size(), 2u);

  f.publisher.Publish(std::make_shared<StopMessage>(ComputerAccountTableId()));
  f.manual.Drain();
  EXPECT_TRUE(f.Clients().empty());
  EXPECT_EQ(f.Disconnects(kSidA) + f.Disconnects(kSidB), 0);
  for (const auto& w : watch) EXPECT_FALSE(w.expired());

  f.publisher.Publish(std::make_shared<DisconnectEvent>());
  f.manual.Drain();
  EXPECT_EQ(f.Disconnects(kSidA), 1);
  EXPECT_EQ(f.Disconnects(kSidB), 1);
}

// A client that cannot be made ends the update there; the disconnects sent and
// the clients made before it stay.
TEST(ComputerAccountTable, AFailedClientEndsTheUpdateAndWhatWasDoneStays) {
  Fixture f;
  f.Update({{"pc-x", kSidD, false}});
  f.Update({{"pc-a", kSidA, false}, {"pc-bad", "not a SID", false}, {"pc-c", kSidC, false}});
  EXPECT_EQ(f.Sids(), std::vector<std::string>{kSidA});
  EXPECT_EQ(f.Disconnects(kSidD), 1);
  EXPECT_EQ(f.log->Count("** [UPDATE] [CODE: 0x"), 1);
  // A later update lists the missing account again and makes it.
  f.Update({{"pc-a", kSidA, false}, {"pc-c", kSidC, false}});
  EXPECT_EQ(f.Sids(), (std::vector<std::string>{kSidA, kSidC}));
}

// New accounts that need a principal are asked for once each, with the
// service's own keytab credentials; a name the answer lacks is made without
// principal data; an account whose flag is clear is never asked for. A client
// with principal data logs in with the account's keys.
TEST(ComputerAccountTable, PrincipalsAreFetchedOnceAndTheirKeysServe) {
  Fixture f;
  CUmgmtStandin server;
  server.principals = {{kPc1, PackedKeys(kPc1)}, {kPc2, PackedKeys(kPc2)}};
  f.UseServer(server.Port());
  f.Update({{kPc1, kSidA, true}, {kPc1, kSidB, true}, {kPc3, kSidC, true}, {kPc2, kSidD, false}});
  EXPECT_TRUE(f.Clients().empty()) << "the clients wait for the fetch";
  ASSERT_TRUE(ob_test::WaitUntil([&] {
    f.manual.Drain();
    return f.Clients().size() == 4;
  }));

  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(server.Accepted(), 1u);
  EXPECT_EQ(seen->strings, (std::vector<std::string>{kPc1, kPc3}));
  EXPECT_EQ(seen->introPrincipal, "keyuser@KELVO.TEST");

  const auto accounts = f.Table().Accounts();
  EXPECT_EQ(f.Sids(), (std::vector<std::string>{kSidA, kSidB, kSidC, kSidD}));
  EXPECT_NE(accounts[0].principalData, nullptr);
  EXPECT_EQ(accounts[0].principalData, accounts[1].principalData);
  EXPECT_EQ(accounts[2].principalData, nullptr);
  EXPECT_EQ(accounts[3].principalData, nullptr);
  // The first step of each client has run: the keys of pc1 gave its credentials.
  ASSERT_TRUE(ob_test::WaitUntil([&] {
    f.manual.Drain();
    return accounts[0].client->Principal() == kPc1 + "@KELVO.TEST" &&
           accounts[1].client->Principal() == kPc1 + "@KELVO.TEST";
  }));
  EXPECT_EQ(accounts[2].client->Principal(), "");
  EXPECT_EQ(f.log->Count("** [UPDATE] [CODE"), 0);
}

// A fetch result that arrives after a newer update is dropped: the newer list
// stands, and the account only the older one named is never made.
TEST(ComputerAccountTable, AnOlderFetchNeverOverridesANewerList) {
  Fixture f;
  CUmgmtStandin server;
  server.principals = {{kPc1, PackedKeys(kPc1)}};
  f.UseServer(server.Port());
  f.publisher.Publish(std::make_shared<ComputerAccountsUpdate>("keyuser", std::vector<Entry>{{kPc1, kSidA, true}}));
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->complete);
  f.Update({{"pc-b", kSidB, false}});
  ASSERT_TRUE(f.DrainUntilLogged("** [UPDATE] [SUPERSEDED]"));
  EXPECT_EQ(f.Sids(), std::vector<std::string>{kSidB});
  EXPECT_EQ(f.log->Count("[WINDOWS_SESSION_SID: " + kSidA + "]"), 0);
}

// A refused fetch is logged; the list installed before it and the disconnects
// stay, and the accounts it was for are not made.
TEST(ComputerAccountTable, AFailedFetchIsLoggedAndWhatWasDoneStays) {
  Fixture f;
  CUmgmtStandin server;
  server.introduction = {5, "introduction refused"};
  f.UseServer(server.Port());
  f.Update({{"pc-a", kSidA, false}, {"pc-b", kSidB, false}});
  f.Update({{"pc-b", kSidB, false}, {kPc1, kSidC, true}});
  ASSERT_TRUE(f.DrainUntilLogged("** [UPDATE] [CODE: 0x5] introduction refused ("));
  EXPECT_EQ(f.Sids(), std::vector<std::string>{kSidB});
  EXPECT_EQ(f.Disconnects(kSidA), 1);
}

// The working thread goes on while the user-management server is silent; an
// update that arrives meanwhile supersedes the one whose fetch hangs, and its
// own fetch runs after it.
TEST(ComputerAccountTable, ASilentServerHoldsNeitherTheWorkingThreadNorTheNewestList) {
  auto working = std::make_shared<CIoServiceProvider>();
  working->Start();
  {
    Fixture f(working);
    CSilentServer silent;
    CUmgmtStandin server;
    server.principals = {{kPc2, PackedKeys(kPc2)}};
    f.UseServer(silent.Endpoint().port());
    auto onWorkingThread = [&](std::function<void()> work) {
      std::promise<void> ran;
      boost::asio::post(working->IoService(), [&] {
        work();
        ran.set_value();
      });
      return ran.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };

    ASSERT_TRUE(onWorkingThread([&] {
      f.publisher.Publish(std::make_shared<ComputerAccountsUpdate>("keyuser", std::vector<Entry>{{kPc1, kSidA, true}}));
    }));
    ASSERT_TRUE(ob_test::WaitUntil([&] { return silent.Accepted(); }));
    // Other work runs while the fetch waits for the silent server.
    EXPECT_TRUE(onWorkingThread([] {}));
    EXPECT_EQ(f.log->Count("** [UPDATE] [CODE"), 0);

    f.UseServer(server.Port());
    ASSERT_TRUE(onWorkingThread([&] {
      f.publisher.Publish(std::make_shared<ComputerAccountsUpdate>("keyuser", std::vector<Entry>{{kPc2, kSidB, true}}));
    }));
    silent.Release();
    ASSERT_TRUE(f.log->WaitFor("** [UPDATE] [SUPERSEDED]"));
    ASSERT_TRUE(ob_test::WaitUntil([&] { return f.Sids() == std::vector<std::string>{kSidB}; }));
    EXPECT_NE(f.Table().Accounts()[0].principalData, nullptr);
    EXPECT_EQ(f.log->Count("** [UPDATE] [CODE"), 0) << "the superseded failure is not an error of the table";
    const auto seen = server.WaitForConnection(1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->strings, std::vector<std::string>{kPc2});

    // The clients end on the working thread before the fixture goes.
    ASSERT_TRUE(onWorkingThread([&] { f.publisher.Publish(std::make_shared<DisconnectEvent>()); }));
    ASSERT_TRUE(onWorkingThread([] {}));
    ASSERT_TRUE(onWorkingThread([&] {
      f.publisher.Unsubscribe(f.service.get());
      f.service.reset();
    }));
  }
  working->Stop(true);
}

// A server that never answers ends the fetch at the client's time-out.
TEST(ComputerAccountTable, TheFetchEndsAtTheTimeOut) {
  Fixture f(nullptr, 1);
  CSilentServer silent;
  f.UseServer(silent.Endpoint().port());
  f.Update({{kPc1, kSidA, true}});
  ASSERT_TRUE(f.DrainUntilLogged("** [UPDATE] [CODE: 0x274c]", std::chrono::seconds(90)));
  EXPECT_TRUE(f.Clients().empty());
}

// The credentials of an account: from its principal data whatever name the
// server's keytab carries, else from the service's own keytab; half the life
// time until renewal.
TEST(ComputerCredentialsSource, PrincipalDataOrTheServicesKeytab) {
  ComputerRealm();
  ob_test::CCaptureLog::Install();
  Bytes pc1 = PackedKeys(kPc1);
  Bytes pc2 = PackedKeys(kPc2);
  Bytes none = {0, 0, 0, 0};
  struct Case {
    std::string account;
    KeytabHandle data;
    std::string principal;  // empty: Acquire fails
  };
  const auto cases = std::to_array<Case>({
      {kPc1, SaveToKeytab(kPc1, pc1), kPc1 + "@KELVO.TEST"},
      // The server named the keys after the account, not the principal.
      {"PC2$", SaveToKeytab("PC2$", pc2), kPc2 + "@KELVO.TEST"},
      {"keyuser", nullptr, "keyuser@KELVO.TEST"},
      {kPc3, nullptr, ""},
      {"PC4$", SaveToKeytab("PC4$", none), ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ComputerCredentialsSourceHolder holder(cases[i].account, cases[i].data);
    const auto source = holder.MakeSource();
    if (cases[i].principal.empty()) {
      EXPECT_THROW(source->Acquire(), CObError) << "row " << i;
      continue;
    }
    const auto credentials = source->Acquire();
    EXPECT_EQ(source->GetPrincipal(*credentials), cases[i].principal) << "row " << i;
    EXPECT_NO_THROW(source->Acquire()) << "row " << i << ": a second time";
    EXPECT_EQ(source->GetLifeTime(36000), 18000) << "row " << i;
  }
}

}  // namespace
}  // namespace authsvc
