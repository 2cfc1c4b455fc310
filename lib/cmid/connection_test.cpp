// The process-wide connection as the exports use it: opening, refusals, lost
// streams, time-outs and calls from several threads.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "cmid/testing/export-test-support.h"
#include "platform/base/errors.h"

namespace cmid_test {
namespace {

using namespace rarod;

// A loopback port with nothing listening: bound, then released.
std::wstring FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return std::to_wstring(port);
}

int CodeOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const CObError& e) {
    return e.Code();
  }
  return 0;
}

void ConnectTo(const CRarodStandin& server, unsigned int timeout = 60) {
  std::wstring host = L"127.0.0.1";
  std::wstring port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, timeout);
}

// A failed connect drops the working connection it replaces; calls then fail
// without sending anything.
TEST(CmidConnection, FailedConnectLeavesNoConnection) {
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  EXPECT_FALSE(cmidIsAnyHypervAgentsOnline());
  std::wstring host = L"127.0.0.1";
  std::wstring port = FreePort();
  EXPECT_EQ(CodeOf([&] { cmidConnectToRarod(host, port, 5); }), WSAECONNREFUSED);
  EXPECT_EQ(host, L"127.0.0.1");
  EXPECT_EQ(CodeOf([] { cmidIsAnyHypervAgentsOnline(); }), WSAENOTSOCK);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline)), 1u);
}

TEST(CmidConnection, RefusedOpeningCarriesTheDaemonsStatusAndText) {
  CRarodModel model;
  CRarodStandin server(model);
  model.SetOpeningRefusal(5, "not today");
  try {
    ConnectTo(server);
    ADD_FAILURE() << "connect succeeded";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.What(), "not today");
  }
  EXPECT_EQ(CodeOf([] { cmidIsAnyHypervAgentsOnline(); }), WSAENOTSOCK);
}

// A refusal keeps the stream in step; a stream that failed mid-call is closed, later
// calls fail at once, and a new connect brings the exports back.
TEST(CmidConnection, LostStreamIsClosedUntilTheNextConnect) {
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  model.SetRefusal(static_cast<std::int32_t>(CallId::GetVmIntegrityParamsState), 1, std::string("no\0tail", 7));
  try {
    cmidGetVmIntegrityParamsState(L"vm");
    ADD_FAILURE() << "refusal not surfaced";
  } catch (const CObError& e) {
    ADD_FAILURE() << e.What();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no");
  }
  model.SetResult<CallId::IsAnyHypervAgentsOnline>({true});
  EXPECT_TRUE(cmidIsAnyHypervAgentsOnline());

  model.SetDrop(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline));
  EXPECT_EQ(CodeOf([] { cmidIsAnyHypervAgentsOnline(); }), ERROR_HANDLE_EOF);
  EXPECT_EQ(CodeOf([] { cmidGetVmIntegrityParamsState(L"vm"); }), WSAENOTCONN);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::GetVmIntegrityParamsState)), 1u);

  ConnectTo(server);
  model.SetResult<CallId::GetVmIntegrityParamsState>({L"ok"});
  EXPECT_EQ(cmidGetVmIntegrityParamsState(L"vm"), L"ok");
}

// A daemon that never answers: the call ends after the connection's time-out, and
// the connection is closed so the late answer can never be read by another call.
TEST(CmidConnection, TimeOutEndsTheCall) {
  CRarodModel model;
  CRarodStandin server(model);
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  model.SetRawHandler(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline), [&](const Bytes&) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return release; });
    return rarod_standin::CAnswer{rarod_standin::ResultBytes(std::tuple<bool>{true}), false};
  });
  ConnectTo(server, 1);
  EXPECT_EQ(CodeOf([] { cmidIsAnyHypervAgentsOnline(); }), WSAETIMEDOUT);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(CodeOf([] { cmidGetVmIntegrityParamsState(L"vm"); }), WSAENOTCONN);
}

// An answer that stops in the middle (its status came, its result never does)
// still ends the call at the time-out, and the stream is closed.
TEST(CmidConnection, TimeOutEndsACallWhoseAnswerStopsMidway) {
  CRarodModel model;
  CRarodStandin server(model);
  model.SetRawHandler(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline), [](const Bytes&) {
    return rarod_standin::CAnswer{Bytes{0, 0, 0, 0}, false};  // status 0, then nothing
  });
  ConnectTo(server, 1);
  EXPECT_EQ(CodeOf([] { cmidIsAnyHypervAgentsOnline(); }), WSAETIMEDOUT);
  EXPECT_EQ(CodeOf([] { cmidGetVmIntegrityParamsState(L"vm"); }), WSAENOTCONN);
}

// Calls from several threads never read each other's answers.
TEST(CmidConnection, CallsFromSeveralThreadsAreSerialised) {
  CRarodModel model;
  CRarodStandin server(model);
  model.SetHandler<CallId::GetVmIntegrityParamsState>(
      [](const auto& request) { return std::tuple<std::wstring>{L"state of " + std::get<0>(request)}; });
  ConnectTo(server);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (unsigned int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (unsigned int i = 0; i < 50; ++i) {
        const std::wstring vm = std::to_wstring(t * 1000 + i);
        if (cmidGetVmIntegrityParamsState(vm) != L"state of " + vm) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::GetVmIntegrityParamsState)), 400u);
}

TEST(CmidConnection, NullOutputIsRefusedBeforeTheCall) {
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  EXPECT_EQ(static_cast<std::uint32_t>(CodeOf([] { cmidGetChangedFileStates(L"vm", nullptr); })),
            static_cast<std::uint32_t>(E_POINTER));
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::GetChangedFileStates)), 0u);
}

}  // namespace
}  // namespace cmid_test
