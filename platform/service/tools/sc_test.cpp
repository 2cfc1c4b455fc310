// The service tool "sc" as a person runs it: each command against a real
// supervisor and the test service, its output text and exit status (the low
// byte of the Windows error), and what a second, unprivileged user may do.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/testing/run-program.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/test-user.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/protocol.h"
#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;
using platform::svc::testing::ProgramFolder;
using platform::svc::testing::WaitFor;

class ScTool : public CServiceFixture {
 protected:
  void TearDown() override {
    Sc({"delete", "one"});
    CServiceFixture::TearDown();
  }

  ob_test::ProgramRun Sc(const std::vector<std::string>& args) {
    return ob_test::RunProgram((ProgramFolder() / "sc").string(), args);
  }
  ob_test::ProgramRun ScAs(const ob_test::CTestUser& user, std::vector<std::string> args) {
    args.insert(args.begin(), {"--reuid=" + user.UidText(), "--regid=" + user.UidText(), "--clear-groups",
                               (ProgramFolder() / "sc").string()});
    return ob_test::RunProgram("/usr/bin/setpriv", args);
  }
  std::string Service() const { return (ProgramFolder() / "kelvo-test-service").string(); }
};

struct SCase {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;  // each must appear in the output
};

void Check(const ob_test::ProgramRun& run, const SCase& c) {
  std::string command;
  for (const auto& a : c.args) command += " " + a;
  EXPECT_EQ(run.status, c.status) << "sc" << command << "\n" << run.out << run.err;
  for (const auto& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << "sc" << command << "\n" << run.out;
}

TEST_F(ScTool, CommandsPrintWindowsTextsAndExitWithTheErrorsLowByte) {
  const std::vector<SCase> cases = {
      {{"create", "one", "binPath=", Service(), "DisplayName=", "Test one"}, 0, {"[SC] CreateService SUCCESS\n"}},
      {{"query", "one"},
       0,
       {"\nSERVICE_NAME: one\n", "        TYPE               : 10  WIN32_OWN_PROCESS\n",
        "        STATE              : 1  STOPPED\n", "        WIN32_EXIT_CODE    : 0  (0x0)\n",
        "        CHECKPOINT         : 0x0\n"}},
      {{"qc", "one"},
       0,
       {"[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: one\n", "        START_TYPE         : 3   DEMAND_START\n",
        "        ERROR_CONTROL      : 1   NORMAL\n", "        BINARY_PATH_NAME   : " + Service() + "\n",
        "        DISPLAY_NAME       : Test one\n"}},
      {{"config", "one", "start=", "auto"}, 0, {"[SC] ChangeServiceConfig SUCCESS\n"}},
      {{"qc", "one"}, 0, {"        START_TYPE         : 2   AUTO_START\n"}},
      {{"description", "one", "A test service"}, 0, {"[SC] ChangeServiceConfig2 SUCCESS\n"}},
      {{"failure", "one", "reset=", "60", "actions=", "restart/1000"}, 0, {"[SC] ChangeServiceConfig2 SUCCESS\n"}},
      {{"stop", "one"}, 1062 & 0xFF, {"[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n"}},
      {{"start", "one", "a1"}, 0, {"\nSERVICE_NAME: one\n", "        PID                : ", "        FLAGS              :\n"}},
      {{"start", "one"},
       1056 & 0xFF,
       {"[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n"}},
      {{"query", "nothing"},
       1060 & 0xFF,
       {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
        "The specified service does not exist as an installed service.\n\n"}},
      {{"start", "nothing"}, 1060 & 0xFF, {"[SC] OpenService FAILED 1060:\n"}},
      {{"frobnicate", "one"}, 1639 & 0xFF, {"[SC] "}},
      {{"query", "one", "extra"}, 1639 & 0xFF, {"[SC] "}},
  };
  for (const SCase& c : cases) Check(Sc(c.args), c);

  // Running once it has reported so: query and queryex, alone and in the list.
  ASSERT_TRUE(WaitFor([&] { return Sc({"query", "one"}).out.find(": 4  RUNNING") != std::string::npos; }));
  Check(Sc({"queryex", "one"}), {{}, 0, {"        STATE              : 4  RUNNING\n",
                                        "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\n",
                                        "        PID                : "}});
  const auto active = Sc({"query"});
  Check(active, {{"query"}, 0, {"\nSERVICE_NAME: one\nDISPLAY_NAME: Test one\n", ": 4  RUNNING\n"}});
  EXPECT_EQ(active.out.find("PID"), std::string::npos) << active.out;
  EXPECT_NE(ServiceLog("one").find("args one a1"), std::string::npos) << ServiceLog("one");

  Check(Sc({"stop", "one"}), {{"stop"}, 0, {"\nSERVICE_NAME: one\n", "        STATE              : "}});
  ASSERT_TRUE(WaitFor([&] { return Sc({"query", "one"}).out.find(": 1  STOPPED") != std::string::npos; }));
  EXPECT_EQ(Sc({"query"}).out.find("SERVICE_NAME: one"), std::string::npos) << "a stopped service is not active";
  Check(Sc({"query", "state=", "all"}), {{"query state= all"}, 0, {"SERVICE_NAME: one\n", ": 1  STOPPED\n"}});
  Check(Sc({"delete", "one"}), {{"delete"}, 0, {"[SC] DeleteService SUCCESS\n"}});
  Check(Sc({"query", "one"}), {{"query"}, 1060 & 0xFF, {"FAILED 1060:"}});
}

// "sc start" waits while the service starts and fails as a start command does
// when the start fails: with the service's WIN32_EXIT_CODE, or its own code when
// it gives one, as the exit status, and the status that shows why; "sc query"
// shows the same codes afterwards. A start that makes no progress within twice
// its wait hint fails with 1053 and leaves the service starting.
TEST_F(ScTool, StartWaitsAndAFailedStartFailsWithTheServicesCode) {
  struct SStart {
    std::string behaviour;
    int status;
    std::vector<std::string> started;  // in the output of sc start
    std::vector<std::string> queried;  // in the output of sc query afterwards
  };
  const std::vector<SStart> cases = {
      {"",
       0,
       {"        STATE              : 4  RUNNING\n", "        WIN32_EXIT_CODE    : 0  (0x0)\n"},
       {": 4  RUNNING\n"}},
      {"fail-init",
       0x80004004u & 0xFF,
       {"[SC] StartService FAILED 2147500036:\n\nOperation aborted\n\n", "        STATE              : 1  STOPPED\n",
        "        WIN32_EXIT_CODE    : 2147500036  (0x80004004)\n", "        SERVICE_EXIT_CODE  : 0  (0x0)\n"},
       {": 1  STOPPED\n", "        WIN32_EXIT_CODE    : 2147500036  (0x80004004)\n"}},
      {"fail-own",
       42,
       {"[SC] StartService FAILED 1066:\n\nThe service has returned a service-specific error code.\n\n",
        "        STATE              : 1  STOPPED\n", "        WIN32_EXIT_CODE    : 1066  (0x42a)\n",
        "        SERVICE_EXIT_CODE  : 42  (0x2a)\n"},
       {"        WIN32_EXIT_CODE    : 1066  (0x42a)\n", "        SERVICE_EXIT_CODE  : 42  (0x2a)\n"}},
      {"hold-start",
       ERROR_SERVICE_REQUEST_TIMEOUT & 0xFF,
       {"[SC] StartService FAILED 1053:\n\nThe service did not respond to the start or control request in a timely "
        "fashion.\n\n",
        "        STATE              : 2  START_PENDING\n"},
       {": 2  START_PENDING\n"}},
  };
  ASSERT_EQ(Sc({"create", "one", "binPath=", Service()}).status, 0);
  for (const SStart& c : cases) {
    SCOPED_TRACE("behaviour '" + c.behaviour + "'");
    ASSERT_EQ(Sc({"config", "one", "binPath=", Service() + (c.behaviour.empty() ? "" : " " + c.behaviour)}).status, 0);
    const auto began = std::chrono::steady_clock::now();
    const auto started = Sc({"start", "one"});
    Check(started, {{"start", "one"}, c.status, c.started});
    if (c.behaviour == "hold-start") {
      // Twice the wait hint of 3 s, and not much more.
      EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(6));
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    }
    Check(Sc({"query", "one"}), {{"query", "one"}, 0, c.queried});
    if (c.behaviour == "hold-start") Release("one");
    if (c.behaviour.empty() || c.behaviour == "hold-start") {
      ASSERT_TRUE(WaitFor([&] { return Sc({"query", "one"}).out.find(": 4  RUNNING") != std::string::npos; }));
      ASSERT_EQ(Sc({"stop", "one"}).status, 0);
      ASSERT_TRUE(WaitFor([&] { return Sc({"query", "one"}).out.find(": 1  STOPPED") != std::string::npos; }));
    }
  }
}

// With the registry's database damaged the supervisor cannot read its table: it
// says why in the event log and ends with the status that says so, and sc fails
// at once with the registry's error instead of waiting for it.
TEST_F(ScTool, DamagedRegistryFailsAtOnceAndTheSupervisorSaysWhy) {
  std::filesystem::create_directories(m_root / "registry");
  std::ofstream(m_root / "registry" / "hklm.db", std::ios::binary) << std::string(8192, 'x');
  const auto began = std::chrono::steady_clock::now();
  const auto run = Sc({"query", "one"});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.status, ERROR_REGISTRY_CORRUPT & 0xFF) << run.out << run.err;
  EXPECT_NE(run.out.find("FAILED 1015"), std::string::npos) << run.out;
  EXPECT_LT(took, std::chrono::seconds(5)) << "sc waited for a supervisor that had ended";
  const auto events = platform::ReadEventLog(L"Service Control Manager");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_NE(events[0].strings[0].find(L"The service table cannot be read"), std::wstring::npos);
  EXPECT_NE(events[0].strings[0].find(L"(1015: "), std::wstring::npos);

  const auto direct = ob_test::RunProgram((ProgramFolder() / "kelvo-scm").string(), {});
  EXPECT_EQ(direct.status, platform::svc::kSupervisorTableUnreadable) << direct.out << direct.err;
  EXPECT_NE(direct.err.find("kelvo-scm: The service table cannot be read"), std::string::npos) << direct.err;
}

// A configuration change that does not fit on the disk changes nothing: not the
// supervisor's copy, and not the table a new supervisor reads.
TEST(ScToolFaults, ConfigOnAFullDiskChangesNothing) {
  ob_test::CSmallDisk disk(4u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  ob_test::CMachineRoot root(disk.Path() / "machine");
  const auto sc = [](const std::vector<std::string>& args) {
    return ob_test::RunProgram((ProgramFolder() / "sc").string(), args);
  };
  ASSERT_EQ(sc({"create", "one", "binPath=", "/bin/true"}).status, 0);
  disk.Fill(24 * 1024);
  const std::string longPath = "/opt/" + std::string(100000, 'p');
  const auto changed = sc({"config", "one", "start=", "auto", "binPath=", longPath});
  EXPECT_EQ(changed.status, ERROR_DISK_FULL & 0xFF) << changed.out;
  EXPECT_NE(changed.out.find("FAILED 112"), std::string::npos) << changed.out;
  disk.Unfill();
  Check(sc({"qc", "one"}), {{"qc"}, 0, {": 3   DEMAND_START\n", ": /bin/true\n"}});
  // A new supervisor reads the table as it was.
  const auto lock = root.Path() / "services/scm.lock";
  ASSERT_TRUE(WaitFor([&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  })) << "the supervisor did not end once idle";
  Check(sc({"qc", "one"}), {{"qc"}, 0, {": 3   DEMAND_START\n", ": /bin/true\n"}});
  EXPECT_EQ(sc({"delete", "one"}).status, 0);
}

TEST_F(ScTool, AnotherUserQueriesButNeitherStartsStopsNorChanges) {
  ob_test::CTestUser user;
  if (!user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  ASSERT_EQ(Sc({"create", "one", "binPath=", Service()}).status, 0);
  // The supervisor stays up while this handle is open.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr) << GetLastError();
  const std::vector<SCase> cases = {
      {{"query", "one"}, 0, {"SERVICE_NAME: one\n", ": 1  STOPPED\n"}},
      {{"qc", "one"}, 0, {"[SC] QueryServiceConfig SUCCESS\n"}},
      {{"start", "one"}, 5, {"[SC] StartService FAILED 5:\n\nAccess is denied.\n"}},
      {{"config", "one", "start=", "auto"}, 5, {"FAILED 5:"}},
      {{"description", "one", "mine"}, 5, {"FAILED 5:"}},
      {{"delete", "one"}, 5, {"[SC] DeleteService FAILED 5:"}},
      {{"create", "two", "binPath=", Service()}, 5, {"[SC] CreateService FAILED 5:"}},
  };
  for (const SCase& c : cases) Check(ScAs(user, c.args), c);
  Check(Sc({"qc", "one"}), {{"qc"}, 0, {": 3   DEMAND_START\n"}});
  Check(Sc({"query", "one"}), {{"query"}, 0, {": 1  STOPPED\n"}});
  CloseServiceHandle(scm);
}

}  // namespace
