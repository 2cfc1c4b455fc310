#include "db-util/replication.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "bidet/options.h"
#include "bidet/testing/pg_server.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "db-util/pg-install.h"
#include "db-util/transform-cfg.h"
#include "platform/base/errors.h"
#include "platform/service/service.h"

namespace {

namespace fs = std::filesystem;
using ob_test::CPgServer;

// Set up during static initialisation, so the test machine is in place before the first test
// touches the registry or a service.
const auto* const kMachine = ob_test::InstallTestMachine("db-util_tests");

// Describes a test server as the local installation. The service id has to match the name under
// which CServerServices installs the database, or a restart would look for another service.
void SetInstallation(const fs::path& data, unsigned short port) {
  CRegistryKey install(dbutil::kInstallKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  install.SetValue(std::string("Base Directory"), std::string("/usr/lib/postgresql/15"));
  install.SetValue(std::string("Data Directory"), data.string());
  install.SetValue(std::string("Service ID"), std::string("postgresql-9.4"));
  CRegistryKey service(dbutil::kServiceKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  service.SetValue(std::string("Port"), static_cast<DWORD>(port));
}

void SetProduct(const std::string& name, const std::string& value) {
  CRegistryKey(dbutil::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(name, value);
}

// A plain 0 also lands here: its conversion to DWORD is a standard one and wins over building a
// std::string from a null pointer.
void SetProduct(const std::string& name, DWORD value) {
  CRegistryKey(dbutil::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(name, value);
}

// Goes from no keys at all to a complete installation, checking at each stage which error or which
// port comes out.
TEST(PgInstall, ThePortAndFolderComeFromTheInstallersKeys) {
  CRegistryKey root("SOFTWARE", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // Creates the key first so that the deletion below has something to remove, whichever tests ran
  // before.
  CRegistryKey(dbutil::kInstallKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  root.DeleteKey("PostgreSQL");
  // Neither key: the registry's not-found error, not the missing-value text.
  try {
    dbutil::GetPostgresPort();
    FAIL();
  } catch (const CObError& e) {
    // The HRESULT form of Win32 error 2, file not found: 0x80070000 plus 2.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070002u);
  }
  // Now a service key exists but holds no Port, which has to give the readable text instead of the
  // registry's code.
  CRegistryKey old(dbutil::kServiceKey92, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  try {
    dbutil::GetPostgresPort();
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Can not get postgres port");
  }
  old.SetValue(std::string("Port"), static_cast<DWORD>(5433));
  EXPECT_EQ(dbutil::GetPostgresPort(), "5433");
  // With both keys present the newer one wins, so the port changes from 5433 to 5432.
  SetInstallation("/srv/data", 5432);
  EXPECT_EQ(dbutil::GetPostgresPort(), "5432");
  EXPECT_EQ(dbutil::GetPostgresDir(), "/usr/lib/postgresql/15");
  EXPECT_EQ(dbutil::UIntToStr(0, 16), "0");
  // 0x1F is 31, which is 1 times 16 plus 15, so the digits are 1 and F, in upper case.
  EXPECT_EQ(dbutil::UIntToStr(0x1F, 16), "1F");

  std::string host, port;
  // A colon with nothing after it counts as a given, empty port; the default is used just when
  // there is no colon.
  dbutil::SplitHostPort("db1:", host, port);
  EXPECT_EQ(host, "db1");
  EXPECT_EQ(port, "");
  dbutil::SplitHostPort("db1", host, port);
  EXPECT_EQ(port, "5432");
}

// The failing cases also check that host and port stay as they were, which is why the expected
// values there are empty.
TEST(Conninfo, ParsesQuotedAndPlainTexts) {
  const struct {
    std::string text;
    bool ok;
    std::string host, port;
  } cases[] = {{"host=10.0.0.2 port=5432 user=postgres", true, "10.0.0.2", "5432"},
               {"host='10.0.0.2' port='5433' user='postgres'", true, "10.0.0.2", "5433"},
               {"host=10.0.0.2 user=postgres", false, "", ""},
               {"host='unterminated", false, "", ""}};
  for (const auto& c : cases) {
    std::string host, port;
    EXPECT_EQ(dbutil::ParseConninfo(c.text, host, port), c.ok) << c.text;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
  ::setenv("KELVO_DB_SECRET_KEY", std::string(96, '1').c_str(), 1);
  // The host h' x holds a quote and a blank: the quote must come out with a backslash before it,
  // and the blank must stay inside the quoted value.
  EXPECT_EQ(dbutil::PathConninfo("tvdb", "h' x", "1"),
            "dbname='tvdb' host='h\\' x' port='1' user='slony' password='847,Qt'");
  ::unsetenv("KELVO_DB_SECRET_KEY");
}

// A master on 127.0.0.2 and, on the same port of 127.0.0.1, the local server the
// installation keys describe: a standby made from the master with pg_basebackup.
class StreamingTest : public ::testing::Test {
 protected:
  // Builds the pair once, since initialising a server and copying it is slow. The copy is not
  // started here; the test first makes it a standby.
  static void SetUpTestSuite() {
    // The port must be free on both addresses, because the code under test reaches the other
    // server on the port of the local installation.
    const unsigned short port = ob_test::FreeLoopbackPort({"127.0.0.1", "127.0.0.2"});
    CPgServer::Options master;
    master.listen = "127.0.0.2";
    master.port = port;
    // Two ways in for replication: postgres, the account named in primary_conninfo, without a
    // password, and slony, which pg_basebackup uses below, with one.
    master.hba = {"host replication postgres 127.0.0.0/8 trust", "host replication slony 127.0.0.0/8 scram-sha-256"};
    s_master = new CPgServer(master);
    s_master->Sql("CREATE ROLE slony LOGIN SUPERUSER REPLICATION PASSWORD '847,Qt'; "
                  "CREATE ROLE postgres LOGIN REPLICATION");
    s_master->CreateDatabase("tvdb");
    s_master->Sql("CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0)", "tvdb");
    CPgServer::Options standby;
    // pg_basebackup demands an empty target folder, so this server must not set up a cluster of
    // its own.
    standby.empty = true;
    standby.port = port;
    s_standby = new CPgServer(standby);
    std::string out;
    // Run as the server's own account so that the copied files belong to it. The log is streamed
    // along with the copy, and the fast checkpoint spares the wait for a spread one.
    const int rc = s_standby->RunAsOwner(
        {CPgServer::Tool("pg_basebackup"), "-D", s_standby->DataFolder().string(), "-X", "stream", "-c", "fast", "-d",
         "host=127.0.0.2 port=" + std::to_string(port) + " user=slony password=847,Qt"},
        &out);
    ASSERT_EQ(rc, 0) << out;
  }
  static void TearDownTestSuite() {
    delete s_standby;
    delete s_master;
  }
  // Repeated for each test because other tests in this file point the same keys at their own
  // servers.
  void SetUp() override {
    SetInstallation(s_standby->DataFolder(), s_standby->Port());
    SetProduct("GreltReplIface", "127.0.0.1");
    SetProduct("RemoteNodeReplIface", "127.0.0.2");
  }

  static CPgServer* s_master;
  static CPgServer* s_standby;
};
CPgServer* StreamingTest::s_master = nullptr;
CPgServer* StreamingTest::s_standby = nullptr;

// Follows one standby through its life: set-up, streaming, a lag measurement, the node listing and
// finally the promotion. The steps build on each other, and the promotion cannot be undone, so it
// comes last.
TEST_F(StreamingTest, SetupRecoveryMakesAStandbyThatPromoteTurnsIntoAPrimary) {
  dbutil::WriteRecoveryConf("127.0.0.2", s_master->PortText());
  EXPECT_TRUE(fs::exists(s_standby->DataFolder() / "standby.signal"));
  EXPECT_FALSE(fs::exists(s_standby->DataFolder() / "recovery.conf"));
  // Written twice, one line each.
  dbutil::WriteRecoveryConf("127.0.0.2", s_master->PortText());
  // Reads back what was written, which covers both layers of quoting: the one of the connection
  // text and the one of the settings file.
  const auto conninfos = dbutil::ReadPrimaryConninfo(s_standby->DataFolder().string());
  ASSERT_EQ(conninfos.size(), 1u);
  std::string host, port;
  ASSERT_TRUE(dbutil::ParseConninfo(conninfos[0], host, port));
  EXPECT_EQ(host, "127.0.0.2");
  EXPECT_EQ(port, s_master->PortText());

  s_standby->Start();
  EXPECT_FALSE(dbutil::IsLocalPrimary("localhost"));
  // The local server is a standby here, so the partner's address is expected and not its own.
  EXPECT_EQ(dbutil::GetMasterReplAddress(), "127.0.0.2");
  s_master->Sql("INSERT INTO options (name, value) VALUES ('Probe', 'x')", "tvdb");
  // The standby attaches a moment after it starts.
  for (int i = 0; i < 600 && s_master->Sql("SELECT count(*) FROM pg_stat_replication WHERE replay_lsn IS NOT NULL") == "0"; ++i) {
    // At most 600 rounds of 50 ms, about 30 seconds. Without a row that has a replay position the
    // delay below could come out as -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::int64_t delay = dbutil::GetReplicationDelay();
  EXPECT_GE(delay, 0);

  std::vector<std::string> list;
  std::string slave;
  s_master->Sql("INSERT INTO options (name, value) VALUES ('SlaveGrelt', '127.0.0.1')", "tvdb");
  dbutil::GetClusterNodeInfo(list, slave);
  // Only the list is checked: the slave's row was written on the master a moment ago and may not
  // have reached the standby yet.
  EXPECT_EQ(list.size(), 1u);

  CNodeConnParams params("localhost", s_standby->PortText(), "tvdb");
  CNode node(params);
  dbutil::Promote(node);
  EXPECT_TRUE(node.IsPrimary());
  // Promote does not delete this file itself; the server does so when it leaves recovery.
  EXPECT_FALSE(fs::exists(s_standby->DataFolder() / "standby.signal"));
  EXPECT_TRUE(dbutil::IsLocalPrimary("localhost"));
  // The old master has no standby left: no lag to measure.
  SetProduct("GreltReplIface", "127.0.0.2");
  // The local server is a primary now, so its own address key is used. That key points at the old
  // master, whose pg_stat_replication has no row left, and the missing row gives -1.
  EXPECT_EQ(dbutil::GetReplicationDelay(), -1);
}

// Covers the three ways SwitchRolesFm can end: the counter moves, the time runs out, or the
// counter cannot be read.
TEST(PlannedSwitch, WaitsForTheFailoverManager) {
  CPgServer local;
  local.Sql("CREATE ROLE slony LOGIN SUPERUSER REPLICATION PASSWORD '847,Qt'");
  local.CreateDatabase("tvdb");
  local.Sql("CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0)", "tvdb");
  CPgServer* const s_master = &local;
  SetInstallation(local.DataFolder(), local.Port());
  CRegistryKey(dbutil::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  SetProduct("FmSwitchRolesMasterWaitTimeout", 30);
  SetProduct("FmSwitchRolesMasterWaitSleep", 1);
  // Starting from a counter of 7, the switch waits for 8. Clearing the Fm rows first keeps an old
  // request from waking the manager thread.
  s_master->Sql("DELETE FROM options WHERE name LIKE 'Fm%'; "
                "INSERT INTO options (name, value) VALUES ('FmSwitchRolesCounter', '7')",
                "tvdb");
  // The failover manager's stand-in: sees the request, bumps the counter.
  std::atomic<bool> stop{false};
  std::thread manager([&] {
    while (!stop) {
      if (s_master->Sql("SELECT value FROM options WHERE name = 'FmForceSwitchRoles'", "tvdb") == "1") {
        s_master->Sql("UPDATE options SET value = '8' WHERE name = 'FmSwitchRolesCounter'; "
                      "UPDATE options SET value = '0' WHERE name = 'FmForceSwitchRoles'",
                      "tvdb");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Joins in the destructor because destroying a thread that is still joinable ends the process,
  // which would happen if SwitchRolesFm threw. Setting stop first ends the loop when the request
  // was never seen.
  struct CJoin {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~CJoin() {
      stop = true;
      thread.join();
    }
  };
  {
    // Declared before the call, so the thread is joined before the counter is checked.
    CJoin join{stop, manager};
    dbutil::SwitchRolesFm();
  }
  EXPECT_EQ(s_master->Sql("SELECT value FROM options WHERE name = 'FmSwitchRolesCounter'", "tvdb"), "8");

  // No manager and no time: the request is withdrawn and the switch fails.
  SetProduct("FmSwitchRolesMasterWaitTimeout", 0);
  // With no time at all the wait loop is not entered, so this fails at once without a single
  // check.
  EXPECT_THROW(dbutil::SwitchRolesFm(), CObError);
  EXPECT_EQ(s_master->Sql("SELECT value FROM options WHERE name = 'FmForceSwitchRoles'", "tvdb"), "0");
  // An unreadable counter fails early and also withdraws the request.
  s_master->Sql("UPDATE options SET value = 'x' WHERE name = 'FmSwitchRolesCounter'", "tvdb");
  // The type shows where it failed: std::invalid_argument comes from converting the counter,
  // before any waiting.
  EXPECT_THROW(dbutil::SwitchRolesFm(), std::invalid_argument);
  EXPECT_EQ(s_master->Sql("SELECT value FROM options WHERE name = 'FmForceSwitchRoles'", "tvdb"), "0");
}

// The server's services under the platform's supervisor: the product services
// are test services, the database is PostgreSQL run by its service program.
class CServerServices {
 public:
  // Installs the database first and the product services after it; the destructor relies on that
  // order.
  explicit CServerServices(const CPgServer& db) {
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_NE(m_scm, nullptr) << GetLastError();
    std::wstring pg = L"\"" + Wide(PG_SERVICE_PROGRAM) + L"\" -D \"" + Wide(db.DataFolder().string()) + L"\" -p " +
                      std::to_wstring(db.Port());
    // PostgreSQL refuses to run as root, so a test run under another account than the server's
    // names the account to switch to.
    if (ob_test::PgServerAccount().uid != ::getuid()) pg += L" -U " + Wide(ob_test::PgServerAccount().name);
    Install(L"postgresql-9.4", pg);
    for (const wchar_t* name : {L"dravane", L"lumeth", L"oskel", L"rarod", L"krb5kdcd", L"verityd", L"pantor",
                                L"kelvowebproxy"}) {
      Install(name, L"\"" + Wide(TEST_SERVICE_PROGRAM) + L"\"");
    }
  }
  // Goes backwards, so the product services stop before the database they might use. Each service
  // must have stopped before it is deleted, or its name could still be taken for the next test.
  ~CServerServices() {
    for (auto it = m_services.rbegin(); it != m_services.rend(); ++it) {
      SERVICE_STATUS st{};
      ControlService(it->second, SERVICE_CONTROL_STOP, &st);
      WaitFor(it->second, SERVICE_STOPPED);
      DeleteService(it->second);
      CloseServiceHandle(it->second);
    }
    CloseServiceHandle(m_scm);
  }
  // Widens character by character, which is right for the ASCII names and paths used here.
  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

  void StartAll() {
    for (auto& [name, handle] : m_services) {
      ASSERT_TRUE(StartServiceW(handle, 0, nullptr)) << GetLastError();
      ASSERT_TRUE(WaitFor(handle, SERVICE_RUNNING));
    }
  }
  // The running services ordered by the start of their processes: the start
  // time the kernel keeps for each (in clock ticks since boot), then the process
  // id within one tick. Process ids alone wrap around on a busy machine.
  std::vector<std::wstring> RunningInStartOrder() {
    std::vector<std::tuple<unsigned long long, DWORD, std::wstring>> running;
    for (auto& [name, handle] : m_services) {
      // Gives a service that is still starting up to 5 seconds. One that stays stopped is left out
      // of the result, which is how the backup case shows up.
      if (!WaitFor(handle, SERVICE_RUNNING, std::chrono::seconds(5))) continue;
      SERVICE_STATUS_PROCESS p{};
      DWORD needed = 0;
      if (QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof p, &needed)) {
        running.emplace_back(StartTicks(p.dwProcessId), p.dwProcessId, name);
      }
    }
    // Tuples compare by start tick, then process id, then name.
    std::sort(running.begin(), running.end());
    std::vector<std::wstring> names;
    for (const auto& r : running) names.push_back(std::get<2>(r));
    return names;
  }
  // Field 22 of /proc/<pid>/stat, counted after the command's closing bracket.
  static unsigned long long StartTicks(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in brackets and may itself contain blanks or brackets, so the last
    // closing one marks its end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the bracket and the blank after it, so the first field read is number 3, the process
    // state, which is where the counter starts.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) return std::stoull(field);
    }
    return 0;
  }
  // Polls every 20 ms until the state is reached or the bound has passed. A failed query ends the
  // loop as well, and then the last state read decides.
  static bool WaitFor(SC_HANDLE handle, DWORD state, std::chrono::seconds bound = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    SERVICE_STATUS st{};
    while (QueryServiceStatus(handle, &st) && st.dwCurrentState != state) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return st.dwCurrentState == state;
  }

 private:
  // Demand start keeps the services down until a test or the code under test starts them. The list
  // keeps the order of installation.
  void Install(const std::wstring& name, const std::wstring& path) {
    SC_HANDLE s = CreateServiceW(m_scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(s, nullptr) << GetLastError();
    m_services.emplace_back(name, s);
  }
  SC_HANDLE m_scm = nullptr;
  std::vector<std::pair<std::wstring, SC_HANDLE>> m_services;
};

// A missing file gives an empty list, so the comparison fails with the lists printed instead of an
// error.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ServiceRestart, ServicesStopAndStartInTheirOrderAroundTheDatabase) {
  CPgServer db;
  // The service started below runs a server on the same data folder and port, so the directly
  // started one has to go first.
  db.Stop();
  SetInstallation(db.DataFolder(), db.Port());
  {
    CServerServices services(db);
    services.StartAll();
    ASSERT_EQ(db.Sql("SELECT 1"), "1");
    const fs::path order = fs::path(std::getenv("KELVO_MACHINE_ROOT")) / "services.order";
    // Drops earlier entries so that the file holds the stops of the coming restart alone.
    fs::remove(order);

    dbutil::RestartServices(true, true, false);
    EXPECT_EQ(ReadLines(order), (std::vector<std::string>{"stop dravane", "stop lumeth", "stop oskel", "stop rarod",
                                                           "stop krb5kdcd", "stop verityd", "stop pantor",
                                                           "stop kelvowebproxy"}));
    // The database came back first (it was restarted before any start), then the
    // first list, the master-only services and the last list.
    EXPECT_EQ(services.RunningInStartOrder(),
              (std::vector<std::wstring>{L"postgresql-9.4", L"pantor", L"krb5kdcd", L"rarod", L"verityd", L"oskel",
                                         L"lumeth", L"dravane", L"kelvowebproxy"}));
    EXPECT_EQ(db.Sql("SELECT 1"), "1");

    // On a backup the master-only services stay stopped; the database keeps running.
    dbutil::RestartServices(false, false, false);
    // The database keeps its older process and so still comes first. oskel and lumeth are missing,
    // since they were stopped and not started again.
    EXPECT_EQ(services.RunningInStartOrder(),
              (std::vector<std::wstring>{L"postgresql-9.4", L"pantor", L"krb5kdcd", L"rarod", L"verityd", L"dravane",
                                         L"kelvowebproxy"}));
  }
  // The service stopped the server: nothing answers on its port.
  EXPECT_THROW(db.Sql("SELECT 1"), std::runtime_error);
}

// The data folder does not exist, so the server program cannot come up. Starting the service is
// still accepted; the failure shows afterwards in the stopped state and its exit code.
TEST(ServiceRestart, DatabaseServiceThatCannotStartReportsAnAbortedProcess) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  const std::wstring path = L"\"" + CServerServices::Wide(PG_SERVICE_PROGRAM) + L"\" -D /nonexistent/data -p 1 -U " +
                            CServerServices::Wide(ob_test::PgServerAccount().name);
  SC_HANDLE s = CreateServiceW(scm, L"postgresql-broken", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(s, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(CServerServices::WaitFor(s, SERVICE_STOPPED));
  SERVICE_STATUS st{};
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  DeleteService(s);
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
}

// Walks through a missing library, a good call, a refused switch and one that takes too long.
TEST(Failover, CallsTheRoleSwitchingLibraryByItsFullPath) {
  const fs::path record = kMachine->Folder() / "pivotlib.calls";
  ::setenv("KELVO_PIVOTLIB_RECORD", record.c_str(), 1);
  SetProduct("InstallDir", std::string("/nonexistent"));
  try {
    dbutil::FailoverFm();
    FAIL();
  } catch (const CObError& e) {
    // Looking for the prefix at position 0 leaves the error number at the end open. That the load
    // fails here shows that no other folder is searched.
    EXPECT_EQ(e.What().rfind("Unable to load library pivotlib.dll, error ", 0), 0u) << e.What();
  }
  SetProduct("InstallDir", std::string(PIVOTLIB_STANDIN_DIR));
  dbutil::FailoverFm();
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0 0 1");
  ::setenv("KELVO_PIVOTLIB_RESULT", "5", 1);
  EXPECT_THROW(dbutil::FailoverFm(), CObError);
  ::unsetenv("KELVO_PIVOTLIB_RESULT");

  // A switch that does not return fails the failover once the manager's time is
  // up, instead of blocking its caller for good.
  SetProduct("FmSwitchRolesMasterWaitTimeout", 1);
  ::setenv("KELVO_PIVOTLIB_HOLD_MS", "4000", 1);
  try {
    dbutil::FailoverFm();
    // Does not return from the test, unlike FAIL, so the hold variable is still removed below.
    ADD_FAILURE() << "a switch that never returned succeeded";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_TIMEOUT));
  }
  ::unsetenv("KELVO_PIVOTLIB_HOLD_MS");
}

}  // namespace

namespace {

// Writes settings known from older servers into the configuration and checks that the current
// server still starts with them after the edit.
TEST(ServerConf, EditsOfTheOlderServerVersionLeaveThisOneStarting) {
  CPgServer server;
  SetInstallation(server.DataFolder(), server.Port());
  const fs::path conf = server.DataFolder() / "postgresql.conf";
  {
    dbutil::ConfigHolder holder(conf.wstring());
    std::string& content = holder.Content();
    content += "wal_level = replica\nhot_standby_feedback = on\nhot_standby = on\n";
    // Kept as 16 segments of 16 MB each, which is the 256MB that the newer size setting must show
    // below.
    dbutil::SetSetting(content, "wal_keep_segments", "16");
    dbutil::SetSetting(content, "checkpoint_segments", "3");
    dbutil::SetSetting(content, "max_wal_senders", "3");
    holder.Save();
  }
  // Run twice on purpose: the second pass must find nothing more to comment out.
  dbutil::DisableReplicationInConf();
  dbutil::DisableReplicationInConf();
  server.Restart();
  EXPECT_EQ(server.Sql("SHOW wal_keep_size"), "256MB");
  // Its name begins with hot_standby, the setting that gets commented out, so this checks that the
  // whole name is matched.
  EXPECT_EQ(server.Sql("SHOW hot_standby_feedback"), "on");
  std::ifstream in(conf, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t markers = 0;
  // Moving on by one character after each hit keeps the search from finding the same marker again.
  for (std::size_t at = 0; (at = text.find("# hot_standby = on # added by Kelvo", at)) != std::string::npos; ++at) ++markers;
  EXPECT_EQ(markers, 1u);
}

}  // namespace
