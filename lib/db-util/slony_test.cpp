// A live replication cluster: two servers (127.0.0.1 and 127.0.0.2 on one port),
// each with a tvdb database, made into the cluster "tvdb_cluster" with slonik, and
// a slon daemon per node.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bidet/slon-node.h"
#include "bidet/testing/pg_server.h"
#include "commonlib/registry.h"
#include "commonlib/winres.h"
#include "db-util/pg-install.h"
#include "db-util/replication.h"

namespace {

using ob_test::CPgServer;

// Polls up to 1200 times with 100 ms between, so it gives up after about two minutes plus the time
// spent in `done`. An exception from `done` ends the wait and reaches the caller.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SlonyTest : public ::testing::Test {
 protected:
  // Built once for the suite, in a fixed order: the servers come first because Conninfo takes the
  // port from the first one, and the table is created on both sides because Slony replicates rows,
  // not table definitions.
  static void SetUpTestSuite() {
    // One port must be free on both addresses, since the servers differ by address alone.
    const unsigned short port = ob_test::FreeLoopbackPort({"127.0.0.1", "127.0.0.2"});
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
      CPgServer::Options options;
      options.listen = host;
      options.port = port;
      auto* server = new CPgServer(options);
      server->Sql("CREATE ROLE slony LOGIN SUPERUSER PASSWORD '847,Qt'");
      server->CreateDatabase("tvdb");
      server->Sql("CREATE TABLE t (id int PRIMARY KEY, v text)", "tvdb");
      s_servers.push_back(server);
    }
    const std::string a = Conninfo("127.0.0.1"), b = Conninfo("127.0.0.2");
    // Node 1 becomes the origin of set 1. A path tells its client how to reach its server, so the
    // two paths let each node connect to the other.
    const std::string script = "cluster name = tvdb_cluster;\n"
                               "node 1 admin conninfo = '" + a + "';\n"
                               "node 2 admin conninfo = '" + b + "';\n"
                               "init cluster (id = 1, comment = 'A');\n"
                               "create set (id = 1, origin = 1, comment = 's');\n"
                               "set add table (set id = 1, origin = 1, id = 1, fully qualified name = 'public.t');\n"
                               "store node (id = 2, comment = 'B', event node = 1);\n"
                               "store path (server = 1, client = 2, conninfo = '" + a + "');\n"
                               "store path (server = 2, client = 1, conninfo = '" + b + "');\n";
    std::string out;
    ASSERT_EQ(Slonik(script, &out), 0) << out;
    // The daemons carry events between the nodes, so the subscription below becomes active only
    // with them running.
    for (const std::string& c : {a, b}) s_slons.push_back(StartSlon(c));
    ASSERT_EQ(Slonik("cluster name = tvdb_cluster;\nnode 1 admin conninfo = '" + a + "';\nnode 2 admin conninfo = '" +
                         b + "';\nsubscribe set (id = 1, provider = 1, receiver = 2, forward = yes);\n",
                     &out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    // The daemons are stopped and reaped before the servers they are connected to are deleted.
    for (pid_t pid : s_slons) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    for (auto* s : s_servers) delete s;
  }
  static std::string Conninfo(const std::string& host) {
    return "dbname=tvdb host=" + host + " port=" + s_servers.front()->PortText() + " user=slony password=847,Qt";
  }
  static int Slonik(const std::string& script, std::string* out) {
    // The script is passed as $0 of the shell command, so its quotes reach slonik untouched. The
    // pipeline's exit status is slonik's.
    return s_servers.front()->RunAsOwner({"/bin/sh", "-c", "printf '%s' \"$0\" | /usr/bin/slonik", script}, out);
  }
  static pid_t StartSlon(const std::string& conninfo) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child's output is discarded. If slon cannot be started, the child leaves by _exit
      // instead of running on as a second copy of the test program.
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl("/usr/bin/slon", "slon", "tvdb_cluster", conninfo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // The port is chosen at run time, so it is put into the registry for the code under test.
  void SetUp() override {
    CRegistryKey service(dbutil::kServiceKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    service.SetValue(std::string("Port"), static_cast<DWORD>(s_servers.front()->Port()));
  }

  static std::vector<CPgServer*> s_servers;
  static std::vector<pid_t> s_slons;
};
std::vector<CPgServer*> SlonyTest::s_servers;
std::vector<pid_t> SlonyTest::s_slons;

TEST_F(SlonyTest, TheNodeModelAnswersAndTheSetMoves) {
  CNodeConnParams paramsA("127.0.0.1", s_servers[0]->PortText(), "tvdb");
  CNode a(paramsA);
  EXPECT_EQ(a.GetNodeId(), 1);
  EXPECT_EQ(a.GetSchema(), "_tvdb_cluster");
  EXPECT_TRUE(a.IsPrimary());
  EXPECT_FALSE(a.HasStandbyClients());
  // Subscribing completes in the background; the checks on the receiver need it active.
  ASSERT_TRUE(WaitFor([&] { return s_servers[0]->Sql("SELECT count(*) FROM _tvdb_cluster.sl_subscribe WHERE sub_active", "tvdb") == "1"; }));
  EXPECT_EQ(a.GetUnopposedReceiver(), 2);
  EXPECT_EQ(a.GetMasterNodeId(2), 1);
  EXPECT_EQ(a.GetSetOrigin(1), 1);
  EXPECT_FALSE(a.HasOtherActiveProvider(1, 2, 1));
  a.CheckActiveNodes({{2, "B"}}, 1);
  try {
    // With node 2 left out of the map, the same check that just passed must name it as unknown.
    a.CheckActiveNodes({}, 1);
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Unknown node 2");
  }
  std::map<std::int32_t, CSetRecord> sets;
  a.GetNodeSets(1, {{2, "B"}}, sets);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[1].directSubscribers, 1);
  EXPECT_TRUE(sets[1].forwardingReceivers.empty());
  EXPECT_GT(a.GetMaxEventSeqno(1), 0);
  a.LockConfig();
  // The engine's backend holds the node lock: it has not restarted.
  EXPECT_FALSE(a.SlonRestarted());

  // A row written on the origin reaches the subscriber.
  s_servers[0]->Sql("INSERT INTO t VALUES (1, 'one')", "tvdb");
  ASSERT_TRUE(WaitFor([&] { return s_servers[1]->Sql("SELECT count(*) FROM t", "tvdb") == "1"; }));

  // The set moves to the only subscriber; the old origin then refuses writes.
  dbutil::MoveSetOfDatabase("127.0.0.1", "", "tvdb");
  // Asked on node 2, which learns of its new role through replicated events and so may lag behind
  // the call.
  ASSERT_TRUE(WaitFor([&] { return s_servers[1]->Sql("SELECT set_origin FROM _tvdb_cluster.sl_set", "tvdb") == "2"; }));
  EXPECT_EQ(a.GetSetOrigin(1), 2);
  // Node 2 refuses writes until it has taken over as origin; the refusal is turned into false so
  // that the wait goes on. ON CONFLICT lets the insert be repeated without a key error.
  ASSERT_TRUE(WaitFor([&] {
    try {
      s_servers[1]->Sql("INSERT INTO t VALUES (2, 'two') ON CONFLICT DO NOTHING", "tvdb");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  // Id 3 is used by neither insert above, so a failure here cannot be a duplicate key.
  CQuery write(a.Connection(), std::string("INSERT INTO t VALUES ($1::int, 'x')"));
  write.Bind(1, std::int32_t{3});
  try {
    write.Exec();
    FAIL() << "the old origin took a write";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), ob_res::LoadStringUtf8(bidet::kSubscriberRefusalText));
  }
}

}  // namespace
