// The frame link of the authentication server's stand-in under what tests and the
// lab throw at it: floods of connections, headers whose data never comes, and
// answers sent to it.
#include "tools/authserver-standin/standin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "commonlib/stream-ops-bin.h"

namespace authserver_standin {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Resident memory of this process, in KiB.
std::size_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

struct CClient {
  asio::io_context io;
  tcp::socket socket{io};
  // From `source` (a loopback address of its own) when given: the stand-in caps
  // the connections of each client address.
  explicit CClient(std::uint16_t port, const std::string& address = "127.0.0.1", const std::string& source = "") {
    if (!source.empty()) {
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
    const timeval bound{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  void Send(const Bytes& bytes) { asio::write(socket, asio::buffer(bytes)); }
  RequestHeader ReadHeader() {
    Bytes header(kRequestHeaderSize);
    asio::read(socket, asio::buffer(header));
    Bytes rest = header;
    const RequestHeader h = ReadRequestHeader(rest);
    Bytes data(h.dataSize);
    asio::read(socket, asio::buffer(data));
    return h;
  }
};

// Headers that announce the largest data and send almost none take no storage
// for what has not arrived.
TEST(StandinLink, HeadersWithoutTheirDataTakeNoStorageAhead) {
  CStandin standin;
  const std::size_t before = ResidentKiB();
  std::vector<std::unique_ptr<CClient>> storm;
  for (int i = 0; i < 64; ++i) {
    // From eight addresses, within the cap of connections per address.
    storm.push_back(std::make_unique<CClient>(standin.Port(), "127.0.0.1", "127.0.0." + std::to_string(2 + i / 8)));
    Bytes frame = CStandin::MakeFrame(kProtocolVersion, 1, 1, 1, Bytes(10, 7));
    frame[16] = 0x01;  // DATA_SIZE 16 MiB, of which 10 bytes come
    frame[17] = frame[18] = frame[19] = 0;
    storm.back()->Send(frame);
  }
  CClient client(standin.Port());
  client.Send(CStandin::MakeFrame(kProtocolVersion, 1, 2, 3, Bytes{1}));
  EXPECT_EQ(client.ReadHeader().cookie, 3u);
  EXPECT_LT(ResidentKiB(), before + 128 * 1024) << "storage taken for announced data";
  EXPECT_EQ(standin.FramesRead(), 1u);
}

// A frame with a cookie and method 0 is an answer: recorded, never answered.
TEST(StandinLink, AnswersSentToItAreNotAnswered) {
  CStandin standin;
  CClient client(standin.Port());
  client.Send(CStandin::MakeFrame(kProtocolVersion, 0, 1, 5, Bytes{1}));
  client.Send(CStandin::MakeFrame(kProtocolVersion, 2, 1, 6, Bytes{2}));
  EXPECT_EQ(client.ReadHeader().cookie, 6u);
  ASSERT_TRUE(standin.WaitForFrames(2));
  const auto frames = standin.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.method, 0u);
  EXPECT_EQ(frames[0].header.cookie, 5u);
}

// A server's own loopback address: the link is there and nowhere else.
TEST(StandinLink, ListensOnTheAddressItIsGiven) {
  CStandin standin(0, Reply::Answer, "127.0.0.2");
  CClient client(standin.Port(), "127.0.0.2");
  client.Send(CStandin::MakeFrame(kProtocolVersion, 2, 1, 7, Bytes{3}));
  EXPECT_EQ(client.ReadHeader().cookie, 7u);
  asio::io_context io;
  tcp::socket other(io);
  boost::system::error_code error;
  other.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), standin.Port()), error);
  EXPECT_EQ(error, asio::error::connection_refused);
}

// Thousands of connections and frames: the stand-in keeps only the latest of
// each, and still answers.
TEST(StandinLink, FloodsOfConnectionsAndFramesKeepBoundedRecords) {
  CStandin standin;
  for (int i = 0; i < 2000; ++i) CClient(standin.Port());
  CClient client(standin.Port());
  for (std::uint32_t i = 1; i <= 700; ++i) client.Send(CStandin::MakeFrame(kProtocolVersion, 1, 1, i, Bytes(16, 1)));
  for (std::uint32_t i = 1; i <= 700; ++i) ASSERT_EQ(client.ReadHeader().cookie, i);
  ASSERT_TRUE(standin.WaitForConnections(2001));
  EXPECT_EQ(standin.FramesRead(), 700u);
  const auto frames = standin.Frames();
  ASSERT_EQ(frames.size(), 512u);
  EXPECT_EQ(frames.back().header.cookie, 700u);
  EXPECT_EQ(frames.front().header.cookie, 189u);
  EXPECT_EQ(standin.ClientEndpoints().size(), 256u);
}

// A client that sends large requests and never reads the answers: the stand-in
// stops reading from it once the answers it has not taken pass their bound, and
// answers every request, in order, once the client reads again.
TEST(StandinLink, ClientThatDoesNotReadIsNotReadFromEither) {
  CStandin standin;
  CClient client(standin.Port());
  constexpr std::uint32_t kRequests = 40;
  constexpr std::size_t kData = 4 * 1024 * 1024;
  std::thread writer([&] {
    Bytes frame = CStandin::MakeFrame(kProtocolVersion, 1, 1, 0, Bytes(kData, 9));
    for (std::uint32_t cookie = 1; cookie <= kRequests; ++cookie) {
      frame[15] = static_cast<std::uint8_t>(cookie);
      for (std::size_t at = 0; at < frame.size();) {
        const ssize_t n = ::send(client.socket.native_handle(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    }
  });
  ASSERT_TRUE(standin.WaitForReadingPaused(1));
  EXPECT_LT(standin.FramesRead(), std::size_t{kRequests});
  for (std::uint32_t cookie = 1; cookie <= kRequests; ++cookie) ASSERT_EQ(client.ReadHeader().cookie, cookie);
  writer.join();
  EXPECT_EQ(standin.FramesRead(), std::size_t{kRequests});
  // The bound, passed by at most the one answer that crossed it.
  EXPECT_LE(standin.PeakUnsentBytes(), CStandin::kMaxUnsentBytes + kData + 64);
}

// Clients of one address that send large requests and never read the answers,
// more than the cap of connections per address: the ones past the cap are closed
// unread, and what the stand-in keeps for the rest stays within their bounds.
// Once they go, a new client is served.
TEST(StandinLink, ClientsPastTheCapOfTheirAddressAreClosedUnread) {
  CStandin standin;
  constexpr int kClients = 20;
  constexpr std::size_t kData = 4 * 1024 * 1024;
  std::vector<std::unique_ptr<CClient>> clients;
  std::vector<std::thread> writers;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<CClient>(standin.Port()));
    writers.emplace_back([fd = clients.back()->socket.native_handle()] {
      Bytes frame = CStandin::MakeFrame(kProtocolVersion, 1, 1, 0, Bytes(kData, 9));
      for (std::uint32_t cookie = 1; cookie <= 40; ++cookie) {
        frame[15] = static_cast<std::uint8_t>(cookie);
        for (std::size_t at = 0; at < frame.size();) {
          const ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
        }
      }
    });
  }
  constexpr int kAdmitted = static_cast<int>(CStandin::kMaxConnectionsPerPeer);
  ASSERT_TRUE(standin.WaitForReadingPaused(kAdmitted));
  for (int i = 0; i < 500 && standin.Refused() < kClients - kAdmitted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(standin.Refused(), kClients - kAdmitted);
  EXPECT_EQ(standin.Connections(), kAdmitted);
  // What is kept is that of the admitted clients alone, each within its bound.
  EXPECT_LE(standin.PeakUnsentBytes(), CStandin::kMaxUnsentBytes + kData + 64);
  char byte = 0;
  EXPECT_EQ(::recv(clients.back()->socket.native_handle(), &byte, 1, 0), 0) << "closed unread";
  for (auto& c : clients) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
  for (auto& w : writers) w.join();
  clients.clear();

  CClient client(standin.Port());
  client.Send(CStandin::MakeFrame(kProtocolVersion, 1, 2, 3, Bytes{1}));
  EXPECT_EQ(client.ReadHeader().cookie, 3u);
}

}  // namespace
}  // namespace authserver_standin
