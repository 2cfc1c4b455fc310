/*
 * Runs RpcServer against the RPC runtime with a one-procedure interface and checks both its log
 * lines and whether a client call gets through. For the busy-endpoint cases the test program
 * starts itself again as a child process that takes the endpoint and keeps it until its input is
 * closed. The log lines show how many attempts were made, since each attempt that returns logs its
 * status.
 */
#include "rpccs/rpc-server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/logger.h"
#include "commonlib/testing/log-capture.h"
#include "platform/base/errors.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/testing/child.h"
#include "platform/base/testing/machine-root.h"

namespace {

struct PingRpc {
  static constexpr const char* kUuid = "3f9a2c4e-8b7d-4e21-a5c6-0d1e2f3a4b5c";
  using Ping = platform::rpc::Procedure<PingRpc, 0, void(std::int32_t*)>;
};

void Ping(RPC_BINDING_HANDLE, std::int32_t* answer) { *answer = 42; }

// The specification is built once and shared, so the handle that TearDown unregisters is the one
// the tests registered.
RPC_IF_HANDLE PingInterface() {
  static const RPC_IF_HANDLE spec =
      platform::rpc::ServerInterface<PingRpc>({platform::rpc::Serve<PingRpc::Ping>(&Ping)});
  return spec;
}

// Widens byte by byte, which is right only for ASCII text such as the endpoint names used here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The RPC status of a Ping on the endpoint (0 when it answered 42).
RPC_STATUS PingOn(const std::string& endpoint) {
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, Wide(endpoint).c_str(), nullptr, &text);
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  RPC_STATUS status = 0;
  try {
    // Starts at 0 so that 42 can only have come from the server; -1 marks a call that succeeded
    // with a wrong answer.
    std::int32_t answer = 0;
    PingRpc::Ping::Call(binding, &answer);
    if (answer != 42) status = -1;
  } catch (const platform::rpc::CRpcException& e) {
    status = e.Status();
  }
  // Reached after a failed call too, because the exception has been turned into a status by then.
  RpcBindingFree(&binding);
  return status;
}

class RpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = ob_test::CCaptureLog::Install();
    // An endpoint stays with the process until it ends, so the counter gives each test of one run
    // a new name, and the process id keeps runs at the same time apart.
    m_endpoint = "Kelvo Test Server - instance " + std::to_string(::getpid()) + "-" + std::to_string(++s_count);
  }
  void TearDown() override {
    // Some tests end with the interface still registered, and the next constructor would then fail
    // to register it. The status is ignored, since after a Stop there is nothing left to take off.
    RpcServerUnregisterIf(PingInterface(), nullptr, 1);
    ob_log::SetLogWriter(nullptr);
  }

  // A second process of this program that holds the endpoint until its input
  // closes.
  std::unique_ptr<rpc_test::CChild> Holder() {
    ::setenv("KELVO_TEST_ROLE", "hold", 1);
    ::setenv("KELVO_TEST_ENDPOINT", m_endpoint.c_str(), 1);
    // The child is this same executable, limited by the filter to the holder role; the role and
    // endpoint are put in the environment before it starts so that it can read them.
    auto child = std::make_unique<rpc_test::CChild>(std::vector<std::string>{
        std::filesystem::read_symlink("/proc/self/exe").native(), "--gtest_also_run_disabled_tests",
        "--gtest_filter=RpcServerChild.DISABLED_HoldEndpoint"});
    ::unsetenv("KELVO_TEST_ROLE");
    std::string line;
    // Skips the test framework's own output up to the first line that starts with '@'. An empty
    // line ends the loop as well, and the check below then fails.
    do {
      line = child->ReadLine();
    } while (!line.empty() && line[0] != '@');
    EXPECT_EQ(line, "@ready");
    return child;
  }

  // Gives one line per attempt, in order. Stop logs an rpc_status line too, so the tests call this
  // before stopping the server.
  std::vector<std::string> StatusLines() {
    std::vector<std::string> out;
    for (const auto& [level, line] : m_log->LevelledLines("rpc_status=")) {
      EXPECT_EQ(level, ob_log::DEBUG_LEVEL) << line;
      out.push_back(line);
    }
    return out;
  }

  static inline int s_count = 0;
  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  std::shared_ptr<ob_test::CCaptureLog> m_log;  // every line the process logs, with its level
  std::string m_endpoint;
};

// Not a test: the holder role of the busy-endpoint tests, run in a child.
TEST(RpcServerChild, DISABLED_HoldEndpoint) {
  const char* role = ::getenv("KELVO_TEST_ROLE");
  // Without the role the test would sit waiting for input whenever somebody runs the disabled
  // tests.
  if (role == nullptr || std::string(role) != "hold") GTEST_SKIP();
  const std::wstring endpoint = Wide(::getenv("KELVO_TEST_ENDPOINT"));
  const RPC_STATUS status = RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr);
  // endl flushes the line, which matters because the parent is blocked until it can read it.
  std::cout << (status == 0 ? std::string("@ready") : "@status=" + std::to_string(status)) << std::endl;
  std::string line;
  // Blocks until the parent closes the input; the process then ends, and the endpoint is released
  // with it.
  while (std::getline(std::cin, line)) {
  }
}

// A free endpoint is taken at the first attempt; the interface answers until
// Stop, which logs its status at DEBUG.
TEST_F(RpcServerTest, FreeEndpointTakenAtOnceAndStopped) {
  RpcServer server(PingInterface(), Wide(m_endpoint));
  const std::vector<std::pair<int, std::string>> expected{
      {ob_log::VERBOSE_LEVEL, "** [RpcServer::RpcServer] endpoint = '" + m_endpoint + "'"},
      {ob_log::DEBUG_LEVEL, "** [RpcServer::UseProtseqEp] RpcServerUseProtseqEp rpc_status='0'"},
      {ob_log::DEBUG_LEVEL, "** [RpcServer::RpcServer] RpcServerUseProtseqEp ok"},
      {ob_log::DEBUG_LEVEL, "** [RpcServer::RpcServer] RpcServerRegisterIfEx ok"},
  };
  EXPECT_EQ(m_log->LevelledLines("RpcServer"), expected);
  EXPECT_EQ(PingOn(m_endpoint), 0);
  server.Stop();
  const std::vector<std::pair<int, std::string>> stopped{
      {ob_log::VERBOSE_LEVEL, "** [RpcServer::Stop] endpoint = '" + m_endpoint + "'"},
      {ob_log::DEBUG_LEVEL, "** [RpcServer::Stop] RpcServerUnregisterIf rpc_status='0'"},
  };
  EXPECT_EQ(m_log->LevelledLines("RpcServer::Stop"), stopped);
  // The endpoint is still there after Stop, so the call reaches this process and is turned away
  // for want of the interface.
  EXPECT_EQ(PingOn(m_endpoint), static_cast<RPC_STATUS>(RPC_S_UNKNOWN_IF));
}

// The destructor leaves the interface registered: only Stop takes it off.
TEST_F(RpcServerTest, DestroyedWithoutStopKeepsServing) {
  { RpcServer server(PingInterface(), Wide(m_endpoint)); }
  EXPECT_EQ(PingOn(m_endpoint), 0);
}

// Another process holds the endpoint: the server waits (five seconds between
// attempts) and takes it once that process has gone.
TEST_F(RpcServerTest, BusyEndpointWaitedForThenTaken) {
  auto holder = Holder();
  std::unique_ptr<RpcServer> server;
  // The constructor blocks while it retries, so it runs on its own thread; the pointer is read
  // only after the join.
  std::thread starting([&] { server = std::make_unique<RpcServer>(PingInterface(), Wide(m_endpoint)); });
  // The holder is let go only after the first refusal (1740, the duplicate endpoint status) is in
  // the log, so at least one failed attempt is certain.
  ASSERT_TRUE(m_log->WaitFor("rpc_status='1740'", 1, std::chrono::seconds(120)));
  holder->CloseInput();
  EXPECT_EQ(holder->Wait(), 0);
  starting.join();
  ASSERT_TRUE(server);
  const std::vector<std::string> lines = StatusLines();
  // At least one refusal and the final success; how many refusals lie between depends on how soon
  // the child ends.
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_NE(lines[i].find("rpc_status='1740'"), std::string::npos) << i;
  EXPECT_EQ(lines.back(), "** [RpcServer::UseProtseqEp] RpcServerUseProtseqEp rpc_status='0'");
  EXPECT_EQ(PingOn(m_endpoint), 0);
  server->Stop();
}

// Held for good: ten attempts, nine pauses, then the failure, logged first.
TEST_F(RpcServerTest, EndpointHeldForGoodFailsAfterTenAttempts) {
  auto holder = Holder();
  try {
    RpcServer server(PingInterface(), Wide(m_endpoint));
    ADD_FAILURE() << "no throw";
  } catch (const std::exception& e) {
    // This text has no rpc_status because it comes from the constructor's retry loop, while other
    // endpoint failures are thrown by UseProtseqEp with both numbers.
    EXPECT_STREQ(e.what(), "Error RpcServerUseProtseqEp err='1740'");
  }
  EXPECT_EQ(StatusLines().size(), 10u);
  const auto errors = m_log->LevelledLines("!! [RpcServer::RpcServer]");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            std::make_pair(ob_log::ERROR_LEVEL,
                           std::string("!! [RpcServer::RpcServer] what = 'Error RpcServerUseProtseqEp err='1740''")));
}

// Other failures are thrown at once with the status and the last error.
TEST_F(RpcServerTest, OtherFailuresThrowAtOnce) {
  RpcServer first(PingInterface(), Wide(m_endpoint));
  // The empty name fails at the first step. The second case uses a fresh endpoint name so that the
  // first step succeeds and the failure comes from the registration.
  const auto cases = std::to_array<std::pair<std::wstring, std::string>>({
      {L"", "Error RpcServerUseProtseqEp rpc_status='1706' err='1706'"},
      // The interface is registered already (by `first`).
      {Wide(m_endpoint + " second"), "Error RpcServerRegisterIfEx rpc_status='1712' err='"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      RpcServer server(PingInterface(), cases[i].first);
      ADD_FAILURE() << "case " << i << ": no throw";
    } catch (const std::exception& e) {
      // Only the beginning is compared, because the last error that follows a failed registration
      // is not fixed by the test.
      EXPECT_EQ(std::string(e.what()).rfind(cases[i].second, 0), 0u) << "case " << i << ": " << e.what();
      // The full text must appear in the log exactly once, so no failure is retried or logged
      // twice.
      EXPECT_EQ(m_log->LevelledLines(std::string("what = '") + e.what()).size(), 1u) << "case " << i;
    }
  }
  first.Stop();
}

}  // namespace
