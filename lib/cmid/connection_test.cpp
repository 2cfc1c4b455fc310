// The process-wide connection as the exports use it: opening, refusals, lost
// streams, time-outs and calls from several threads.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "cmid/testing/export-test-support.h"
#include "commonlib/utf8.h"
#include "platform/base/testing/window-thread.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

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

using ob_test::CWindowThreadCheck;
using ob_test::OnThread;

TEST(CmidConnection, ACallOnAWindowThreadIsNamedWhenTheCheckIsOn) {
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  const std::string named = "cmid: daemon call 198 (IsAnyHypervAgentsOnline) made on a window thread";
  struct SCase {
    const char* mode;
    bool windowThread;
    bool saysSo;
  } cases[] = {
      {nullptr, true, false},
      {"", true, false},
      {"log", false, false},
      {"1", false, false},
      {"log", true, true},
  };
  std::size_t calls = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "(unset)") + (c.windowThread ? " window thread" : " worker"));
    CWindowThreadCheck check(c.mode);
    ::testing::internal::CaptureStderr();
    int code = -1;
    OnThread(c.windowThread, [&] { code = CodeOf([] { cmidIsAnyHypervAgentsOnline(); }); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(said.find(named) != std::string::npos, c.saysSo) << said;
    EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline)), ++calls);
  }
  // The mark is the thread's own: the test's thread never made a window.
  EXPECT_FALSE(platform::IsWindowThread());
}

TEST(CmidConnectionDeathTest, ACallOrAConnectOnAWindowThreadAbortsWhenTheCheckIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  CWindowThreadCheck check("1");
  EXPECT_DEATH(OnThread(true, [] { cmidIsAnyHypervAgentsOnline(); }),
               "cmid: daemon call 198 \\(IsAnyHypervAgentsOnline\\) made on a window thread");
  EXPECT_DEATH(OnThread(true, [&] { ConnectTo(server); }), "cmid: the connect made on a window thread");
}

TEST(CmidConnection, NullOutputIsRefusedBeforeTheCall) {
  CRarodModel model;
  CRarodStandin server(model);
  ConnectTo(server);
  EXPECT_EQ(static_cast<std::uint32_t>(CodeOf([] { cmidGetChangedFileStates(L"vm", nullptr); })),
            static_cast<std::uint32_t>(E_POINTER));
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::GetChangedFileStates)), 0u);
}

// A peer on loopback that is not the stand-in: it accepts one connection and runs
// its script on the socket, which ends when the client goes away.
class CScriptedPeer {
 public:
  explicit CScriptedPeer(std::function<void(int fd)> script)
      : m_acceptor(m_io, {boost::asio::ip::address_v4::loopback(), 0}), m_thread([this, script] {
          boost::asio::ip::tcp::socket socket(m_io);
          boost::system::error_code error;
          m_acceptor.accept(socket, error);
          if (!error) script(socket.native_handle());
        }) {}
  ~CScriptedPeer() {
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    m_thread.join();
  }
  std::wstring Port() const { return std::to_wstring(m_acceptor.local_endpoint().port()); }
  std::string Target() const { return "127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }

  // One receive: what the client sent in one go (a call's request leaves in one send).
  static bool ReceiveRequest(int fd) {
    char buffer[4096];
    return ::recv(fd, buffer, sizeof buffer, 0) > 0;
  }
  static bool Send(int fd, const Bytes& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

CObError ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const CObError& e) {
    return e;
  }
  return CObError(0, "no error", "");
}

// A daemon that opens the connection at once and then sends its answer one byte
// at a time, each within the time-out: the time-out bounds the whole call, so the
// call ends with it instead of lasting as long as the daemon keeps trickling.
TEST(CmidConnection, TimeOutBoundsTheWholeCallNotEachRead) {
  std::atomic<bool> stop{false};
  std::atomic<int> trickled{0};
  const Bytes answer = rarod_standin::ResultBytes(std::tuple<bool>{true});
  CScriptedPeer daemon([&](int fd) {
    for (int call = 0; call < 2; ++call) {  // the opening: introduce, then authentication
      if (!CScriptedPeer::ReceiveRequest(fd) || !CScriptedPeer::Send(fd, Bytes{0, 0, 0, 0})) return;
    }
    if (!CScriptedPeer::ReceiveRequest(fd)) return;
    // 8 bytes at 300 ms: 2.4 s in all against a call time-out of 1 s.
    for (std::uint8_t byte : answer) {
      if (stop || !CScriptedPeer::Send(fd, Bytes{byte})) return;
      ++trickled;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::wstring host = L"127.0.0.1";
  std::wstring port = daemon.Port();
  cmidConnectToRarod(host, port, 1);
  const CObError e = ErrorOf([] { cmidIsAnyHypervAgentsOnline(); });
  stop = true;
  EXPECT_EQ(e.Code(), WSAETIMEDOUT) << e.What();
  EXPECT_LT(trickled.load(), static_cast<int>(answer.size()));
  EXPECT_NE(e.What().find("(the management daemon at " + daemon.Target() + ")"), std::string::npos) << e.What();
}

// The opening is one call for the time-out: a daemon that answers each of its
// two calls a byte at a time, each call within the time-out on its own, ends the
// connect at the time-out; and a daemon whose host drops the connection's packets
// (a listener whose queue is full drops each SYN) ends it there too, with the
// daemon named.
TEST(CmidConnection, TimeOutBoundsTheWholeOpening) {
  using Clock = std::chrono::steady_clock;
  constexpr unsigned kTimeout = 2;
  const auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  {
    std::atomic<bool> stop{false};
    // Each opening answer (4 bytes) takes 1.2 s: 2.4 s for both.
    CScriptedPeer daemon([&](int fd) {
      for (int call = 0; call < 2; ++call) {
        if (!CScriptedPeer::ReceiveRequest(fd)) return;
        for (int byte = 0; byte < 4; ++byte) {
          if (stop || !CScriptedPeer::Send(fd, Bytes{0})) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
      }
      while (!stop && CScriptedPeer::ReceiveRequest(fd)) {
      }
    });
    std::wstring host = L"127.0.0.1";
    std::wstring port = daemon.Port();
    const auto start = Clock::now();
    const CObError e = ErrorOf([&] { cmidConnectToRarod(host, port, kTimeout); });
    const double took = seconds(start);
    stop = true;
    EXPECT_EQ(e.Code(), WSAETIMEDOUT) << e.What();
    EXPECT_LT(took, kTimeout + 0.3);
    EXPECT_NE(e.What().find("(the management daemon at " + daemon.Target() + ")"), std::string::npos) << e.What();
  }
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::address_v4::loopback(), 0});
    ASSERT_EQ(::listen(listener.native_handle(), 0), 0);
    const auto endpoint = listener.local_endpoint();
    // Connections nobody accepts fill the queue; the next SYN is dropped.
    struct CQueued {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ~CQueued() { ::close(fd); }
    } queued[2];
    for (auto& q : queued) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(endpoint.port());
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(q.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);  // never waits
    }
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(endpoint.port());
    const auto start = Clock::now();
    const CObError e = ErrorOf([&] { cmidConnectToRarod(host, port, kTimeout); });
    const double took = seconds(start);
    EXPECT_EQ(e.Code(), WSAETIMEDOUT) << e.What();
    EXPECT_LT(took, kTimeout + 0.3);
    EXPECT_NE(e.What().find("(the management daemon at 127.0.0.1:" + std::to_string(endpoint.port()) + ")"),
              std::string::npos)
        << e.What();
  }
}

// Failures to reach or open the daemon keep the system's text and say where, and
// a peer that is not the daemon is named as not having answered as one.
TEST(CmidConnection, ErrorsNameTheDaemonsHostAndPort) {
  const auto connect = [](const std::wstring& portText) {
    std::wstring host = L"127.0.0.1";
    std::wstring port = portText;
    cmidConnectToRarod(host, port, 5);
  };
  {
    const std::wstring port = FreePort();
    const CObError e = ErrorOf([&] { connect(port); });
    EXPECT_EQ(e.Code(), WSAECONNREFUSED);
    EXPECT_EQ(e.What(), "No connection could be made because the target machine actively refused it "
                        "(the management daemon at 127.0.0.1:" + ToUtf8(port) + ")");
  }
  {
    // A web server answers the opening with its status line.
    CScriptedPeer web([](int fd) {
      if (!CScriptedPeer::ReceiveRequest(fd)) return;
      const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      CScriptedPeer::Send(fd, Bytes(reply.begin(), reply.end()));
    });
    const CObError e = ErrorOf([&] { connect(web.Port()); });
    EXPECT_EQ(e.Code(), ERROR_INVALID_DATA);
    EXPECT_EQ(e.What().rfind("announced length 791752241 exceeds the limit", 0), 0u) << e.What();
    EXPECT_NE(e.What().find(" (" + web.Target() + " did not answer as the management daemon)"), std::string::npos)
        << e.What();
  }
  {
    CScriptedPeer closer([](int fd) { CScriptedPeer::ReceiveRequest(fd); });
    const CObError e = ErrorOf([&] { connect(closer.Port()); });
    EXPECT_EQ(e.Code(), ERROR_HANDLE_EOF);
    EXPECT_EQ(e.What(), "Reached the end of the file (" + closer.Target() +
                            " closed the connection without answering as the management daemon)");
  }
  {
    // The daemon itself, dropping a call.
    CRarodModel model;
    CRarodStandin server(model);
    ConnectTo(server);
    model.SetDrop(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline));
    const CObError e = ErrorOf([] { cmidIsAnyHypervAgentsOnline(); });
    EXPECT_EQ(e.Code(), ERROR_HANDLE_EOF);
    EXPECT_EQ(e.What(), "Reached the end of the file (the management daemon at 127.0.0.1:" +
                            std::to_string(server.Port()) + " closed the connection)");
  }
}

// The program ends while a call is out on another thread (a worker its window
// let go): the connection's clean-up at exit ends that call at once and goes
// only after the call has let go of it, rather than freeing what the call
// still reads into. Run in a process of its own, whose exit is the test: the
// check below is registered before the connection is made, so it runs after
// the connection's clean-up and looks whether the held call has returned.
std::atomic<bool> g_callHeld{false};
std::atomic<bool> g_callReturned{false};
std::atomic<int> g_callCode{0};

void CheckTheHeldCallReturned() {
  for (int i = 0; i < 500 && !g_callReturned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!g_callReturned.load()) {
    std::fputs("the held call was still out after the connection's clean-up\n", stderr);
    std::_Exit(3);
  }
  std::fprintf(stderr, "the held call returned with %d\n", g_callCode.load());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(CmidConnectionDeathTest, ExitEndsACallOutOnAnotherThreadBeforeTheConnectionGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the connection not made yet
  EXPECT_EXIT(
      {
        std::atexit(&CheckTheHeldCallReturned);
        // Kept to the end of the process: its handler holds the call for good.
        auto* model = new CRarodModel;
        auto* server = new CRarodStandin(*model);
        model->SetRawHandler(static_cast<std::int32_t>(CallId::IsAnyHypervAgentsOnline), [](const Bytes&) {
          g_callHeld = true;
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          return rarod_standin::CAnswer{};
        });
        ConnectTo(*server, 60);
        std::thread([] {
          g_callCode = CodeOf([] { cmidIsAnyHypervAgentsOnline(); });
          g_callReturned = true;
        }).detach();
        // Held: the request is sent, and the caller waits for the answer.
        while (!g_callHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the held call returned with " + std::to_string(ERROR_HANDLE_EOF));
}

}  // namespace
}  // namespace cmid_test
