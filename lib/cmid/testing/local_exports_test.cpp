// The local-service exports called through the library: the authentication
// service's interfaces served in this process over local RPC, a task-status
// publisher on loopback, the credential store of a temporary machine and a
// cluster host played by a sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <zmq.hpp>

#include "cmid/cmid.h"
#include "authsvc-contract/rpc-contract.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/registry.h"
#include "platform/rpc/rpc.h"
#include "platform/base/testing/machine-root.h"
#include "authsvc-client/testing/change-password-service.h"
#include "cmid/local/testing/sshd-fixture.h"
#include "cmid/local/testing/wait-task-scenario.h"
#include "rpccs/shared-mem.h"
#include "commonlib/stream-ops-bin.h"
#include "tools/rarod-standin/task-status-publisher.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

namespace fs = std::filesystem;
using namespace authsvc_rpc;

// ---- The authentication service ---------------------------------------------------------

std::string g_changed[4];

void ServeChangePassword(RPC_BINDING_HANDLE binding, SRpcError* e) {
  cmid_test::ReceivePasswordChange(binding, g_changed, e);
}

// The world serves topology and session under the endpoints of the service of
// instance "1", as that service registers them; this test serves change password
// under the bare endpoint only, where the program that changes passwords serves it.
class AuthsvcExports : public ::testing::Test {
 protected:
  void SetUp() override {
    m_world.Reset();
    m_world.SetInstance("1", {.host = "rarod.example", .port = "3802", .taskPort = "3803",
                              .principal = "rarod/host\xD0\xB6", .dbHost = "db-host", .dbPort = "5432"});
    static const RPC_STATUS served = cmid_test::ServeChangePassword(&ServeChangePassword);
    ASSERT_EQ(served, 0);
  }

  rarod_standin::CWorld& m_world = rarod_standin::CWorld::Get({.prefix = "rpc", .instances = {"1"}});
};

TEST_F(AuthsvcExports, LocationSessionAndMissingDaemon) {
  std::wstring server, port, taskPort, principal;
  cmidGetRarod(L"1", &server, &port, &taskPort, &principal);
  EXPECT_EQ(server, L"rarod.example");
  EXPECT_EQ(port, L"3802");
  EXPECT_EQ(taskPort, L"3803");
  EXPECT_EQ(principal, L"rarod/host\u0436");
  try {
    cmidGetRarod(L"1", &server, nullptr, &taskPort, &principal);
    ADD_FAILURE() << "a null output was accepted";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_POINTER));
  }

  EXPECT_TRUE(cmidIsUserSessionAuthenticated("1"));
  EXPECT_FALSE(cmidIsUserSessionAuthenticated("7")) << "no service for instance 7";
  EXPECT_FALSE(cmidIsUserSessionAuthenticated(nullptr));

  bool local = true;
  cmidIsLocalRarod(&local);
  EXPECT_FALSE(local) << "no service \"rarod\" on this machine";
}

// What the service of an instance answers about the session, and the failures of
// a service that is missing, serves no such interface or breaks off the call.
TEST_F(AuthsvcExports, SessionStateAndServiceFaults) {
  m_world.SetInstance("1", {.authenticated = false});
  EXPECT_FALSE(cmidIsUserSessionAuthenticated("1"));
  m_world.SetInstance("1", {.authenticated = true});
  EXPECT_TRUE(cmidIsUserSessionAuthenticated("1"));

  for (const std::uint32_t fault : {1722u, 1717u, 1726u}) {
    m_world.SetInstance("1", {.fault = fault});
    EXPECT_FALSE(cmidIsUserSessionAuthenticated("1")) << fault;
    std::wstring server, port, taskPort, principal;
    try {
      cmidGetRarod(L"1", &server, &port, &taskPort, &principal);
      ADD_FAILURE() << fault << ": the fault was not reported";
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), fault) << e.What();
    }
  }
}

// The report viewer's buffers hold 128 and 16 bytes: each text fits with its
// terminating zero or is refused with both buffers left as they were.
TEST_F(AuthsvcExports, DatabaseTextsAreBoundByTheCallersBuffers) {
  struct Case {
    std::size_t host_length;
    std::size_t port_length;
    bool fits;
  };
  const auto cases = std::to_array<Case>({{7, 4, true}, {127, 15, true}, {128, 4, false}, {7, 16, false}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string dbHost(cases[i].host_length, 'h');
    const std::string dbPort(cases[i].port_length, '5');
    m_world.SetInstance("1", {.dbHost = dbHost, .dbPort = dbPort});
    // Guard bytes behind the agreed sizes show any write past them.
    char host[128 + 8], port[16 + 8];
    std::memset(host, '#', sizeof host);
    std::memset(port, '#', sizeof port);
    try {
      cmidGetDB("1", host, port);
      EXPECT_TRUE(cases[i].fits) << "row " << i;
      EXPECT_EQ(std::string(host), dbHost) << "row " << i;
      EXPECT_EQ(std::string(port), dbPort) << "row " << i;
    } catch (const CObError& e) {
      EXPECT_FALSE(cases[i].fits) << "row " << i;
      EXPECT_EQ(e.Code(), 122) << "row " << i;
      EXPECT_EQ(host[0], '#') << "row " << i;
      EXPECT_EQ(port[0], '#') << "row " << i;
    }
    EXPECT_EQ(std::string(host + 128, 8), std::string(8, '#')) << "row " << i;
    EXPECT_EQ(std::string(port + 16, 8), std::string(8, '#')) << "row " << i;
  }
}

TEST_F(AuthsvcExports, NarrowPasswordChangeReachesTheBareEndpoint) {
  cmidChangePassword("alice@REALM", "old pw", "new pw", "new pw!");
  EXPECT_EQ(g_changed[0], "alice@REALM");
  EXPECT_EQ(g_changed[1], "old pw");
  EXPECT_EQ(g_changed[2], "new pw");
  EXPECT_EQ(g_changed[3], "new pw!");
}

// ---- Stored credentials ------------------------------------------------------------------

TEST(StoredCredsExports, SaveLoadReplaceAndRemove) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  rarod::creds_t read(L"untouched", L"", rarod::Password(L""));
  EXPECT_FALSE(cmidLoadCreds(L"Kelvo-VC-vc", &read));
  EXPECT_EQ(read.host, L"untouched");

  const auto saved = std::to_array<rarod::creds_t>({{L"vc.example\u0436", L"admin", rarod::Password(L"pa\u00DFword")},
                                                    {L"other", L"root", rarod::Password(L"x")}});
  for (std::size_t i = 0; i < saved.size(); ++i) {
    cmidSaveCreds(L"Kelvo-VC-vc", saved[i]);
    ASSERT_TRUE(cmidLoadCreds(L"Kelvo-VC-vc", &read)) << "row " << i;
    EXPECT_EQ(read, saved[i]) << "row " << i;
  }
  cmidSaveCreds(L"Kelvo-VC-vc", rarod::creds_t(L"", L"", rarod::Password(L"")));
  EXPECT_FALSE(cmidLoadCreds(L"Kelvo-VC-vc", &read)) << "empty host and user remove the entry";
}

// ---- Task status -------------------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

Bytes Message(std::uint32_t type, std::uint32_t id, std::int32_t state, std::int32_t progress, const std::string& text) {
  return rarod_standin::TaskStatusMessage(1, type, id, "host", state, progress, text);
}

using CPublisher = rarod_standin::CTaskStatusPublisher;

// A caller's own recipient, derived from the exported base class.
class CRecorder : public CTaskStatusRecipient {
 public:
  ~CRecorder() override { Unsubscribe(); }
  void OnTaskStatus(const rarod::task_status_t& status) override {
    std::lock_guard guard(m_lock);
    m_seen.push_back(status);
    m_changed.notify_all();
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_seen.size() >= n; });
  }
  std::vector<rarod::task_status_t> Seen() {
    std::lock_guard guard(m_lock);
    return m_seen;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<rarod::task_status_t> m_seen;
};

TEST(TaskStatusExports, RecipientOfTheCallersOwnClassHearsItsType) {
  CPublisher publisher;
  CRecorder recorder;
  recorder.SubscribeToTask(155);
  CTaskStatusSubscriberImpl subscriber;
  subscriber.Start(publisher.Endpoint());
  ASSERT_TRUE(publisher.AwaitSubscribers(1));
  publisher.Publish(Message(156, 1, 0, 10, "other type"));
  publisher.Publish(Message(155, 2, 0, 50, "half"));
  ASSERT_TRUE(recorder.WaitForCount(1));
  subscriber.Stop();
  const auto seen = recorder.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].task_id, 2u);
  EXPECT_EQ(seen[0].message, L"half");
}

TEST(TaskStatusExports, WaitEndsOnTheFinalStatus) {
  struct Case {
    std::int32_t state;
    std::int32_t progress;
    bool throws;
  };
  const auto cases = std::to_array<Case>({{0, 100, false}, {1, 1326, true}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto seen = cmid_test::RunWaitToFinalStatus(&cmidWaitTask, cases[i].state, cases[i].progress, cases[i].throws, i);
    ASSERT_EQ(seen.size(), 2u) << "row " << i;
    EXPECT_EQ(seen[0].progress, 40) << "row " << i;
  }
}

// ---- Cluster roles -----------------------------------------------------------------------

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text, fs::perms perms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// The host "srv2" with the database utility installed: a script that records its
// first argument and writes its log where -o says.
TEST(ClusterRoleExports, EachExportRunsItsOperationOnTheNamedHost) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  ::setenv("KELVO_REMOTE_EXEC", "folder", 1);
  const fs::path host = root.Path() / "remote-hosts" / "srv2";
  const fs::path system = host / "drive/C/Windows";
  WriteFile(host / "registry.txt", "SOFTWARE\\Orbeline\\Kelvo\\\tInstallDir\tC:\\Program Files\\Kelvo\n",
            fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(host / "drive/C/Program Files/Kelvo/db-util.exe",
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> operations.txt\necho \"log of $1\" > \"$3\"\n", fs::perms::owner_all);
  fs::create_directories(system / "Logs");

  const rarod::creds_t srv2(L"srv2", L"admin", rarod::Password(L"pw"));
  const rarod::creds_t unused(L"no such host", L"", rarod::Password(L""));
  cmidFailover(srv2);
  cmidSwitchRoles(srv2, unused);
  EXPECT_EQ(ReadAll(system / "operations.txt"), "--failover\n--switch-roles-fm\n");

  // The logs come back beside the library only when its "Logs" folder exists;
  // a run that found one takes its copies away again.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(CMID_LIBRARY_FOLDER) / "Logs", ec)) {
    const std::string name = entry.path().filename().native();
    if (name.rfind("failover-srv2-", 0) == 0 || name.rfind("switch-roles-fm-srv2-", 0) == 0) fs::remove(entry, ec);
  }
  ::unsetenv("KELVO_REMOTE_EXEC");
}

// The library as shipped reaches a real host over SSH: the port and the host's
// folder from the registry, its key from the machine's known-hosts file.
TEST(ClusterRoleExports, FailoverRunsOnAnSshHostAndBringsItsLogBack) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  cmid_test::CSshdFixture sshd;
  if (!sshd.Available()) GTEST_SKIP() << "no SSH server: " << sshd.Why();
  const fs::path host = sshd.Home() / "host";
  const fs::path system = host / "drive/C/Windows";
  sshd.WriteUserFile(host / "registry.txt", "SOFTWARE\\Orbeline\\Kelvo\\\tInstallDir\tC:\\Kelvo\\\n");
  sshd.WriteUserFile(host / "drive/C/Kelvo/db-util.exe",
                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> operations.txt\necho \"log of $1\" > \"$3\"\n", true);
  sshd.WriteUserFile(system / "Logs/.keep", "");
  fs::create_directories(root.Path() / "ssh");
  std::ofstream(root.Path() / "ssh/known_hosts") << sshd.KnownHostsLine() << "\n";
  const CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\RemoteExecution", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  ASSERT_TRUE(key.SetValue(std::wstring(L"Port"), static_cast<DWORD>(sshd.Port())));
  ASSERT_TRUE(key.SetValue(std::wstring(L"HostFolder"), std::wstring(host.native().begin(), host.native().end())));

  const fs::path logs = fs::path(CMID_LIBRARY_FOLDER) / "Logs";
  std::error_code ec;
  const bool made_logs = fs::create_directory(logs, ec);
  const std::wstring user(sshd.User().begin(), sshd.User().end());
  const std::wstring password(sshd.Password().begin(), sshd.Password().end());
  cmidFailover(rarod::creds_t(L"127.0.0.1", user, rarod::Password(password)));
  cmidSwitchRoles(rarod::creds_t(L"127.0.0.1", user, rarod::Password(password)),
                  rarod::creds_t(L"no such host", L"", rarod::Password(L"")));
  EXPECT_EQ(ReadAll(system / "operations.txt"), "--failover\n--switch-roles-fm\n");
  int fetched = 0;
  for (const auto& entry : fs::directory_iterator(logs, ec)) {
    const std::string name = entry.path().filename().native();
    if (name.rfind("failover-127.0.0.1-", 0) == 0 || name.rfind("switch-roles-fm-127.0.0.1-", 0) == 0) {
      EXPECT_EQ(ReadAll(entry.path()).rfind("log of --", 0), 0u) << name;
      ++fetched;
      fs::remove(entry, ec);
    }
  }
  EXPECT_EQ(fetched, 2);
  if (made_logs) fs::remove(logs, ec);

  // A host whose key the machine does not know is refused before anything runs.
  std::ofstream(root.Path() / "ssh/known_hosts") << sshd.OtherKnownHostsLine() << "\n";
  try {
    cmidFailover(rarod::creds_t(L"127.0.0.1", user, rarod::Password(password)));
    ADD_FAILURE() << "a changed host key was accepted";
  } catch (const CObError& e) {
    EXPECT_NE(e.What().find("the key has changed"), std::string::npos) << e.What();
  }
  EXPECT_EQ(ReadAll(system / "operations.txt"), "--failover\n--switch-roles-fm\n");
}

}  // namespace
