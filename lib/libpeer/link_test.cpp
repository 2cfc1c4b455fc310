// The server link end to end against the stand-in server: frames both ways,
// asynchronous calls, reconnects and the failure paths.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <future>
#include <set>
#include <thread>

#include "libpeer/testing/link-fixture.h"
#include "commonlib/stream-ops-bin.h"

using authserver_standin::CStandin;
using authserver_standin::Reply;
using ob_test::LinkTest;
using ob_test::WaitUntil;

namespace {

struct CallResult {
  std::mutex lock;
  int calls = 0;
  bool hadEndpoint = false;
  std::string endpoint;
  Bytes answer;
};

AsyncCall::Callback Record(const std::shared_ptr<CallResult>& result) {
  return [result](const IEndpointInfo* endpoint, const Bytes& answer) {
    std::lock_guard g(result->lock);
    ++result->calls;
    result->hadEndpoint = endpoint != nullptr;
    if (endpoint) result->endpoint = endpoint->Text();
    result->answer = answer;
  };
}

int Calls(const std::shared_ptr<CallResult>& r) {
  std::lock_guard g(r->lock);
  return r->calls;
}

}  // namespace

TEST_F(LinkTest, AnAnswerFindsItsCallByCookie) {
  CStandin standin;
  Connect(standin);
  auto result = std::make_shared<CallResult>();
  auto response = calls.Create().MakeResponse(Record(result));
  const std::uint32_t cookie = response->Cookie();
  response->Execute(3, 17, 30, {0xAA, 0xBB});
  response.reset();  // the pending time-out keeps it alive
  ASSERT_TRUE(WaitUntil([&] { return Calls(result) == 1; }));

  const auto frames = standin.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.version, 4u);
  EXPECT_EQ(frames[0].header.method, 3u);
  EXPECT_EQ(frames[0].header.userId, 17u);
  EXPECT_EQ(frames[0].header.cookie, cookie);
  EXPECT_EQ(frames[0].payload, (Bytes{0xAA, 0xBB}));
  std::lock_guard g(result->lock);
  EXPECT_TRUE(result->hadEndpoint);
  EXPECT_EQ(result->endpoint, "127.0.0.1:" + std::to_string(standin.Port()));
  EXPECT_EQ(result->answer, (Bytes{0, 0, 0, 0, 0xAA, 0xBB}));
}

TEST_F(LinkTest, ASilentServerEndsTheCallWithATimeOutAndALateAnswerReachesNobody) {
  CStandin standin(0, Reply::Late);
  Connect(standin);
  auto result = std::make_shared<CallResult>();
  std::weak_ptr<AsyncCall::Response> weak;
  {
    auto response = calls.Create().MakeResponse(Record(result));
    weak = response;
    response->Execute(2, 0, 1, {});
  }
  ASSERT_TRUE(WaitUntil([&] { return Calls(result) == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  {
    std::lock_guard g(result->lock);
    EXPECT_FALSE(result->hadEndpoint);
    Bytes answer = result->answer;
    EXPECT_EQ(ob_asio::ReadNetInt32(answer), 0x102u);
    std::string text;
    ob_asio::OB_READ_STRING(answer, text);
    EXPECT_EQ(text, "The wait operation timed out");
  }
  // The held answer now arrives: it is read and dropped.
  standin.ReleaseHeld();
  ASSERT_TRUE(log->WaitFor("[REQUEST_HANDLER] [DATA] [METHOD: 0]"));
  EXPECT_EQ(Calls(result), 1);
}

TEST_F(LinkTest, WithNoPeerTheCallTimesOut) {
  auto result = std::make_shared<CallResult>();
  calls.Create().MakeResponse(Record(result))->Execute(2, 0, 1, {1});
  ASSERT_TRUE(WaitUntil([&] { return Calls(result) == 1; }));
  std::lock_guard g(result->lock);
  ASSERT_GE(result->answer.size(), 4u);
  EXPECT_EQ(Bytes(result->answer.begin(), result->answer.begin() + 4), (Bytes{0, 0, 1, 2}));
}

// An answer racing the time-out calls the callback once, whichever wins.
TEST_F(LinkTest, AnAnswerRacingTheTimeOutCallsBackOnce) {
  std::vector<std::shared_ptr<CallResult>> results;
  for (int i = 0; i < 200; ++i) {
    auto result = std::make_shared<CallResult>();
    results.push_back(result);
    auto response = calls.Create().MakeResponse(Record(result));
    response->Execute(2, 0, 0, {});
    publisher.Publish(MakeDataMessage(ids.FromValue(response->Cookie()), *CEndpointInfo::Default(), {0, 0, 0, 0}));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(WaitUntil([&] { return Calls(results[i]) >= 1; })) << "call " << i;
  }
  // Every timer has run by now or will: wait for the I/O thread to drain.
  std::promise<void> drained;
  boost::asio::post(io.IoService(), [&] { drained.set_value(); });
  drained.get_future().wait();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(Calls(results[i]), 1) << "call " << i;
}

TEST_F(LinkTest, CookiesAreInRangeAndNeverSharedByLiveCalls) {
  std::vector<std::shared_ptr<AsyncCall::Response>> live;
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 5000; ++i) {
    live.push_back(calls.Create().MakeResponse([](const IEndpointInfo*, const Bytes&) {}));
    const std::uint32_t c = live.back()->Cookie();
    ASSERT_GE(c, 1u) << "call " << i;
    ASSERT_LE(c, kMaxCookie) << "call " << i;
    ASSERT_TRUE(seen.insert(c).second) << "call " << i;
  }
}

// Frames published from many threads at once reach the server whole and in the
// order each thread published them.
TEST_F(LinkTest, FramesFromManyThreadsDoNotInterleave) {
  CStandin standin(0, Reply::Silent);
  Connect(standin);
  constexpr int kThreads = 8, kFrames = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFrames; ++f) {
        Bytes payload(70000 + t * 1000 + f, static_cast<std::uint8_t>(t));
        publisher.Publish(std::make_shared<DataMessage>(ids.ServerPeerId(), 2, t, 0, payload));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(standin.WaitForFrames(kThreads * kFrames));
  std::vector<int> next(kThreads, 0);
  const auto frames = standin.Frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int t = static_cast<int>(frames[i].header.userId);
    ASSERT_LT(t, kThreads) << "frame " << i;
    EXPECT_EQ(frames[i].payload.size(), static_cast<std::size_t>(70000 + t * 1000 + next[t])) << "frame " << i;
    EXPECT_EQ(frames[i].payload, Bytes(frames[i].payload.size(), static_cast<std::uint8_t>(t))) << "frame " << i;
    ++next[t];
  }
}

TEST_F(LinkTest, FramesFromTheServerAreCutAndSorted) {
  CStandin standin;
  Connect(standin);
  const Bytes first = CStandin::MakeFrame(4, 7, 0, 0, {1, 2, 3});
  const Bytes second = CStandin::MakeFrame(4, 12, 5, 0, {});
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  standin.Send(both);  // two frames in one segment
  const Bytes third = CStandin::MakeFrame(4, 8, 9, 0, {4, 5, 6, 7});
  standin.Send(Bytes(third.begin(), third.begin() + 7));  // header split at byte 7
  ASSERT_TRUE(log->WaitFor("[BYTES_READ: 7] [BYTES_REQUIRED: 20]"));
  standin.Send(Bytes(third.begin() + 7, third.end() - 1));
  standin.Send(Bytes(third.end() - 1, third.end()));
  standin.Send(CStandin::MakeFrame(4, 0, 0, 0, {}));     // nothing: traced and dropped
  standin.Send(CStandin::MakeFrame(4, 5, 0, 0x1234, {}));  // a request of the server
  standin.Send(CStandin::MakeFrame(4, 9, 0, 0, {}));
  ASSERT_TRUE(WaitUntil([&] { return dispatcher.Notifications().size() == 4; }));
  const auto got = dispatcher.Notifications();
  const auto expected = std::to_array<std::pair<std::uint32_t, Bytes>>(
      {{7, {1, 2, 3}}, {12, {}}, {8, {4, 5, 6, 7}}, {9, {}}});
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].header.method, expected[i].first) << "row " << i;
    EXPECT_EQ(got[i].payload, expected[i].second) << "row " << i;
  }
  EXPECT_EQ(dispatcher.requests, 1);
  EXPECT_EQ(log->Count("[REQUEST_HANDLER] [DATA] [METHOD: 0] [COOKIE: 0x0]"), 1);
}

// Bad frames are logged and dropped, or end the connection, which is then made
// again; nothing crashes and the next frame is read correctly.
TEST_F(LinkTest, BadFramesFromTheServer) {
  CStandin standin;
  Connect(standin);
  // A wrong version: the dispatcher refuses it; the connection goes on.
  standin.Send(CStandin::MakeFrame(5, 7, 0, 0, {}));
  ASSERT_TRUE(log->WaitFor("** [REQUEST_HANDLER] [PROCESS] 0x80004005 protocol version mismatch"));
  // A dispatcher failure of any kind: logged, the connection goes on.
  dispatcher.throwOnNotification = true;
  standin.Send(CStandin::MakeFrame(4, 7, 0, 0, {}));
  ASSERT_TRUE(log->WaitFor("** [REQUEST_HANDLER] [PROCESS] 0x8000ffff dispatcher failure"));
  dispatcher.throwOnNotification = false;
  EXPECT_EQ(standin.Connections(), 1);

  // An absurd DATA_SIZE ends the connection as invalid data before any buffer
  // grows for it; the server connection connects again.
  Bytes huge = CStandin::MakeFrame(4, 7, 0, 0, {});
  huge[16] = 0xFF;
  standin.Send(huge);
  ASSERT_TRUE(log->WaitFor("[READ] [CODE: 0x0000000d]"));
  ASSERT_TRUE(standin.WaitForConnections(2));
  ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 2; }));

  // Half a frame, then the server goes away: the half is not taken for the
  // start of the next connection's first frame.
  const Bytes frame = CStandin::MakeFrame(4, 7, 0, 0, {9, 9, 9, 9});
  standin.Send(Bytes(frame.begin(), frame.begin() + 10));
  ASSERT_TRUE(log->WaitFor("[BYTES_READ: 10] [BYTES_REQUIRED: 20]"));
  standin.DropConnection();
  ASSERT_TRUE(standin.WaitForConnections(3));
  ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 3; }));
  standin.Send(CStandin::MakeFrame(4, 11, 3, 0, {1}));
  ASSERT_TRUE(WaitUntil([&] { return !dispatcher.Notifications().empty(); }));
  const auto got = dispatcher.Notifications();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header.method, 11u);
  EXPECT_EQ(got[0].payload, Bytes{1});
}

TEST_F(LinkTest, TheServerGoingAwayAndComingBack) {
  auto standin = std::make_unique<CStandin>();
  const std::uint16_t port = standin->Port();
  Connect(*standin);
  EXPECT_EQ(states.LastAddress(), standin->ClientEndpoints()[0]);
  EXPECT_EQ(log->Count("** [SERVER_CONNECTION] [RESOLVED] [HOST: 127.0.0.1] [IP: 127.0.0.1] [PORT: " +
                       std::to_string(port) + "]"), 1);

  // The server closes: one READ line with end of file, one lost state, and a
  // connection again from the same local address and port.
  standin->DropConnection();
  ASSERT_TRUE(standin->WaitForConnections(2));
  ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 2; }));
  EXPECT_EQ(log->Count("[READ] [CODE: 0x00000026]"), 1);
  EXPECT_EQ(states.Lost(), 1u);
  // The new connection asks for the same local address and port. The server's
  // side of the old connection may still hold that pair (it closed first), so
  // the system can refuse it; the connection is then made again from another
  // port after a logged failure.
  const auto clients = standin->ClientEndpoints();
  const int refusedReuse =
      log->Count("** [SERVER_CONNECTION] [CONNECT]") + log->Count("** [SERVER_CONNECTION] [BIND]");
  EXPECT_TRUE(clients[0] == clients[1] || refusedReuse > 0) << clients[0] << " then " << clients[1];

  // The server goes away for a while: the connect fails and is retried after
  // the recovery interval until it is back on the same port.
  standin.reset();
  ASSERT_TRUE(log->WaitFor("** [SERVER_CONNECTION] [CONNECT]"));
  ASSERT_TRUE(log->WaitFor("** [SERVER_CONNECTION] [RETRYING_AFRER: 1s]"));
  standin = std::make_unique<CStandin>(port);
  ASSERT_TRUE(standin->WaitForConnections(1));
  ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 3; }));
}

// A link reported lost while it still stands (a read failure the server did
// not cause): the connection is made again once, and stays. Neither the read
// that the reconnect itself ends nor a retry wait of an attempt that a later
// one replaced may take down the connection made since; once they did, the
// link was remade every recovery interval and a call sent meanwhile was lost.
TEST_F(LinkTest, AReconnectLeavesOneConnectionThatStays) {
  CStandin standin;
  Connect(standin);
  publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
  ASSERT_TRUE(standin.WaitForConnections(2));
  ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 2; }));
  // Past two recovery intervals, when a stale retry would have fired.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(standin.Connections(), 2);
  EXPECT_EQ(states.Connected(), 2u);
  EXPECT_EQ(states.Lost(), 1u);  // the test's own report only
  EXPECT_EQ(log->Count("[READ]"), 0);

  // The link carries a call.
  auto result = std::make_shared<CallResult>();
  calls.Create().MakeResponse(Record(result))->Execute(3, 17, 30, {0xAA});
  ASSERT_TRUE(WaitUntil([&] { return Calls(result) == 1; }));
  std::lock_guard g(result->lock);
  EXPECT_TRUE(result->hadEndpoint);
  EXPECT_EQ(result->answer, (Bytes{0, 0, 0, 0, 0xAA}));
}

TEST_F(LinkTest, FailuresWithoutRetry) {
  struct Case {
    std::string host;
    const char* step;
  };
  // A port where nothing listens: taken from a closed listener.
  std::uint16_t closedPort;
  {
    CStandin gone;
    closedPort = gone.Port();
  }
  const auto cases = std::to_array<Case>({
      {"127.0.0.1", "** [SERVER_CONNECTION] [CONNECT] [HOST: 127.0.0.1] [IP: 127.0.0.1]"},
      // An IPv6 literal has no IPv4 address; refused without asking any name server.
      {"::1", "** [SERVER_CONNECTION] [RESOLVE] [HOST: ::1] [IP: <N/A>] [PORT: "},
  });
  config.recovery = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    config.Set(cases[i].host, closedPort);
    ConnectionToServer c(io, config, publisher, peers, ids);
    c.Run();
    ASSERT_TRUE(log->WaitFor(cases[i].step)) << "row " << i;
    std::promise<void> drained;
    boost::asio::post(io.IoService(), [&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(log->Count(cases[i].step), 1) << "row " << i;
  }
  EXPECT_EQ(log->Count("RETRYING_AFRER"), 0);
}

TEST_F(LinkTest, StoppedConfigurationMakesNoAttempt) {
  config.stopped = true;
  ConnectionToServer c(io, config, publisher, peers, ids);
  c.Run();
  std::promise<void> drained;
  boost::asio::post(io.IoService(), [&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(log->Count("[SERVER_CONNECTION]"), 0);
}

// A change of the server's address: the configuration sends a stop to the
// server peer; the read is cancelled and the new server is connected.
TEST_F(LinkTest, AServerChangeStopsThePeerAndConnectsTheNewServer) {
  CStandin oldServer, newServer;
  Connect(oldServer);
  config.Set("127.0.0.1", newServer.Port());
  publisher.Publish(std::make_shared<StopMessage>(ids.ServerPeerId()));
  ASSERT_TRUE(newServer.WaitForConnections(1));
  EXPECT_EQ(log->Count("** [PEER] [STOP_EVENT]"), 1);
  EXPECT_EQ(log->Count("[READ] [CODE: 0x000003e3]"), 1);
}

// The service stops: the configuration is stopped, the peer is told to stop,
// the work guard goes, and the I/O service's run ends.
TEST_F(LinkTest, ACleanStopEndsTheIoService) {
  CStandin standin;
  Connect(standin);
  config.stopped = true;
  publisher.Publish(std::make_shared<StopMessage>(ids.ServerPeerId()));
  auto stopped = std::async(std::launch::async, [&] { io.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(standin.Connections(), 1);
}

TEST(IoServiceProvider, AnExceptionFromAHandlerIsLoggedAndTheThreadGoesOn) {
  auto log = ob_test::CCaptureLog::Install();
  CIoServiceProvider io;
  io.Start();
  boost::asio::post(io.IoService(), [] { throw CObError(38, OB_WHERE, ob::SystemCategory()); });
  std::promise<void> after;
  boost::asio::post(io.IoService(), [&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(io.CaughtExceptions(), 1);
  EXPECT_EQ(log->Count("** [WORKING_THREAD] 0x26 Reached the end of the file"), 1);
  io.Stop();
}

namespace {

// Keeps the peer it makes, so the test can look at its socket.
class CKeepingPeerFactory : public PeerFactory {
 public:
  using PeerFactory::PeerFactory;
  std::shared_ptr<Peer> Create() const override { return made = PeerFactory::Create(); }
  mutable std::shared_ptr<Peer> made;
};

int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  ::getsockopt(fd, level, name, &value, &size);
  return value;
}

}  // namespace

TEST_F(LinkTest, KeepAliveFollowsTheConfiguration) {
  struct Case {
    int time, interval;
    int on;
  };
  const auto cases = std::to_array<Case>({{60, 6, 1}, {0, 6, 0}, {30, 0, 0}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CStandin standin;
    config.Set("127.0.0.1", standin.Port());
    config.keepAliveTime = cases[i].time;
    config.keepAliveInterval = cases[i].interval;
    CKeepingPeerFactory keeping(io, handlers);
    const std::size_t before = states.Connected();
    ConnectionToServer c(io, config, publisher, keeping, ids);
    c.Run();
    ASSERT_TRUE(WaitUntil([&] { return states.Connected() > before; })) << "row " << i;
    const int fd = keeping.made->Socket().Socket().native_handle();
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), cases[i].on) << "row " << i;
    if (cases[i].on) {
      EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), cases[i].time) << "row " << i;
      EXPECT_EQ(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), cases[i].interval) << "row " << i;
    }
    // The next row's server is another one: this connection stops here.
    config.stopped = true;
    publisher.Publish(std::make_shared<StopMessage>(ids.ServerPeerId()));
    ASSERT_TRUE(WaitUntil([&] { return states.Lost() == i + 1; })) << "row " << i;
    // The attempt the lost state started has run (and done nothing) before the
    // configuration is open again.
    std::promise<void> drained;
    boost::asio::post(io.IoService(), [&] { drained.set_value(); });
    drained.get_future().wait();
    config.stopped = false;
  }
}
