// The socket helpers with real sockets.
#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace {

using platform::net::SocketWait;

TEST(Sockets, WaitIsBoundedAndEndsWhenTheSocketIsReady) {
  int pair[2];
  // A local socket pair is connected from the start, and the wait needs no more than a descriptor.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::CUniqueFd a(pair[0]), b(pair[1]);
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kReadable, 20), WSAETIMEDOUT);
  // Nothing has been sent, so the send buffer has room and the wait ends at once.
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kWritable, 20), 0);
  ASSERT_EQ(::write(b.Get(), "x", 1), 1);
  // 0 means no bound, yet this returns because the byte is already queued.
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kReadable, 0), 0);
  char c = 0;
  // Takes the byte out again, so that the readiness checked next can come only from the closed
  // peer.
  ASSERT_EQ(::read(a.Get(), &c, 1), 1);
  b.Reset();  // a closed peer reads as ready
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kReadable, 20), 0);
}

TEST(Sockets, UdpDatagramFromTheSourceAddress) {
  platform::CUniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  ASSERT_TRUE(receiver);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  // The bind asked for port 0; this reads back the port chosen, in the network order
  // SendUdpDatagram expects.
  ASSERT_EQ(::getsockname(receiver.Get(), reinterpret_cast<sockaddr*>(&at), &length), 0);

  const std::string payload = "refresh";
  ASSERT_EQ(platform::net::SendUdpDatagram(htonl(INADDR_LOOPBACK), at.sin_addr.s_addr, at.sin_port, payload.data(),
                                           payload.size()),
            0);
  char buffer[64];
  sockaddr_in from{};
  length = sizeof from;
  const ssize_t got = ::recvfrom(receiver.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  ASSERT_EQ(got, static_cast<ssize_t>(payload.size()));
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), payload);
  // Only the address is compared, since the sender's port is picked by the system and differs from
  // run to run.
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A source address that is not this machine's is refused with its code.
  EXPECT_EQ(platform::net::SendUdpDatagram(inet_addr("203.0.113.9"), at.sin_addr.s_addr, at.sin_port, "x", 1),
            WSAEADDRNOTAVAIL);
  // The payload is far shorter than the 70000 claimed. That does no harm because the size is
  // refused before the payload is read.
  EXPECT_EQ(platform::net::SendUdpDatagram(htonl(INADDR_LOOPBACK), at.sin_addr.s_addr, at.sin_port, "x", 70000),
            WSAEMSGSIZE);
}

// A listener on a loopback port the system chooses; its port in network order.
platform::CUniqueFd Listener(std::uint16_t* port) {
  platform::CUniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failure the result is an empty descriptor and `port` is left alone; the tests check the
  // descriptor before they use the port.
  if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s.Get(), 4) != 0) return platform::CUniqueFd();
  socklen_t length = sizeof at;
  ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&at), &length);
  *port = at.sin_port;
  return s;
}

TEST(Sockets, TcpConnectionMovesBytesAndBoundsItsWaits) {
  std::uint16_t port = 0;
  platform::CUniqueFd listener = Listener(&port);
  ASSERT_TRUE(listener);
  int error = 0;
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards. "localhost" may also give an IPv6 address, where nobody listens, and
  // then the next address has to be tried.
  const int fd = platform::net::ConnectTcp("localhost", ntohs(port), 200, &error);
  ASSERT_GE(fd, 0) << error;
  platform::CUniqueFd peer(::accept(listener.Get(), nullptr, nullptr));
  ASSERT_TRUE(peer);

  EXPECT_EQ(platform::net::SendSocket(fd, "ping", 4), 4);
  char buffer[8] = {};
  ASSERT_EQ(::recv(peer.Get(), buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(::send(peer.Get(), "pong", 4, 0), 4);
  EXPECT_EQ(platform::net::ReceiveSocket(fd, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "pong");

  // A peer that says nothing: the receive gives up at the bound instead of
  // hanging.
  EXPECT_EQ(platform::net::ReceiveSocket(fd, buffer, sizeof buffer), -1);
  // A peer that closed: the receive reads its end, and a send fails without a
  // signal.
  peer.Reset();
  // The end of the stream reads as 0, distinct from the -1 that the expired bound gave above.
  EXPECT_EQ(platform::net::ReceiveSocket(fd, buffer, sizeof buffer), 0);
  long sent = 0;
  // The first send after the close can still succeed, because the peer's reset arrives only in
  // answer to it. Later sends then fail, so the loop allows up to four and stops at the first -1.
  for (int i = 0; i < 4 && sent >= 0; ++i) sent = platform::net::SendSocket(fd, "x", 1);
  EXPECT_EQ(sent, -1);
  platform::net::CloseSocket(fd);
}

TEST(Sockets, TcpConnectionFailuresCarryTheirCodes) {
  std::uint16_t port = 0;
  platform::CUniqueFd listener = Listener(&port);
  ASSERT_TRUE(listener);
  // The port was in use a moment ago and is now closed, so a connection to it is refused at once
  // and does not run into the bound.
  listener.Reset();  // nobody listens on the port now
  struct Case {
    std::string host;
    int port;
    int code;
  };
  // The .invalid domain is reserved and never resolves, so the first case fails in the lookup and
  // the second in the connect.
  const Case cases[] = {
      {"no-such-host.invalid", 389, WSAHOST_NOT_FOUND},
      {"127.0.0.1", ntohs(port), WSAECONNREFUSED},
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(platform::net::ConnectTcp(c.host, c.port, 200, &error), -1) << c.host;
    EXPECT_EQ(error, c.code) << c.host;
  }
}

TEST(Sockets, KeepAliveAndShutdownOnATcpConnection) {
  std::uint16_t port = 0;
  platform::CUniqueFd listener = Listener(&port);
  ASSERT_TRUE(listener);
  // The connection is never accepted; waiting in the listener's backlog is enough for setting
  // options and shutting down.
  platform::CUniqueFd fd(platform::net::ConnectTcp("127.0.0.1", ntohs(port), 0));
  ASSERT_TRUE(fd);
  const auto option = [&](int level, int name) {
    // Starts at -1, so a failed getsockopt cannot pass for one of the expected values.
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(fd.Get(), level, name, &value, &size);
    return value;
  };
  // Two different numbers, so that an idle time and an interval written to each other's option
  // would show.
  ASSERT_EQ(platform::net::SetKeepAlive(fd.Get(), 45, 7), 0);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 45);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 7);
  ASSERT_EQ(platform::net::SetKeepAlive(fd.Get(), 45, 0), 0);  // either value 0 switches it off
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  // Both timings are above 0, so the code comes from the attempt to switch keep-alive on with a
  // bad descriptor.
  EXPECT_EQ(platform::net::SetKeepAlive(-1, 1, 1), WSAEBADF);

  // A shut-down socket reads its end at once, though the peer says nothing.
  EXPECT_EQ(platform::net::ShutdownSocket(fd.Get()), 0);
  char c = 0;
  // The connection was opened without a bound, so nothing but the shutdown can end this receive.
  EXPECT_EQ(platform::net::ReceiveSocket(fd.Get(), &c, 1), 0);
}

TEST(Sockets, DatagramsCarryTheirPeerAndTheReceiveIsBounded) {
  platform::CUniqueFd a(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  platform::CUniqueFd b(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both sockets bind to the same address with port 0, and each gets a port of its own, read back
  // below.
  ASSERT_EQ(::bind(a.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::bind(b.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in aAt{}, bAt{};
  socklen_t length = sizeof aAt;
  ::getsockname(a.Get(), reinterpret_cast<sockaddr*>(&aAt), &length);
  // getsockname overwrites the length with the size it used, so it is set afresh before each call.
  length = sizeof bAt;
  ::getsockname(b.Get(), reinterpret_cast<sockaddr*>(&bAt), &length);

  EXPECT_EQ(platform::net::SendDatagramTo(a.Get(), "hello", 5, bAt.sin_addr.s_addr, bAt.sin_port), 5);
  char buffer[16] = {};
  std::uint32_t from = 0;
  std::uint16_t fromPort = 0;
  ASSERT_EQ(platform::net::ReceiveDatagramFrom(b.Get(), buffer, sizeof buffer, &from, &fromPort), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The receiver must see the address and port the sender is bound to, still in network order and
  // so comparable as they are.
  EXPECT_EQ(from, aAt.sin_addr.s_addr);
  EXPECT_EQ(fromPort, aAt.sin_port);

  // Only the receive is bounded, at 50 ms. The one datagram sent has been read already, so the
  // next receive has nothing to take and must time out.
  ASSERT_EQ(platform::net::SetSocketTimeouts(b.Get(), 50, 0), 0);
  int error = 0;
  EXPECT_EQ(platform::net::ReceiveDatagramFrom(b.Get(), buffer, sizeof buffer, &from, &fromPort, &error), -1);
  EXPECT_EQ(error, WSAETIMEDOUT);
  // `error` still holds the timeout from the receive, so the check that follows also shows that it
  // is overwritten.
  EXPECT_EQ(platform::net::SendDatagramTo(-1, "x", 1, bAt.sin_addr.s_addr, bAt.sin_port, &error), -1);
  EXPECT_EQ(error, WSAEBADF);
}

TEST(Sockets, ResolveHostGivesIpv4AddressesPortAndCanonicalName) {
  platform::net::CResolvedHost found;
  ASSERT_EQ(platform::net::ResolveHost("localhost", {}, platform::net::kResolveCanonicalName, &found), 0);
  // Searched for, not compared with a whole list, since the machine's configuration may give the
  // name further addresses.
  EXPECT_NE(std::find(found.addresses.begin(), found.addresses.end(), htonl(INADDR_LOOPBACK)), found.addresses.end());
  // No service was named, so there is no port to report.
  EXPECT_EQ(found.port, 0);
  EXPECT_EQ(found.canonicalName, "localhost");

  const unsigned udp = platform::net::kResolveIpv4Only | platform::net::kResolveDatagram;
  ASSERT_EQ(platform::net::ResolveHost("127.0.0.1", "88", udp, &found), 0);
  // A dotted address with one socket type gives exactly one entry, so here the whole list can be
  // compared.
  EXPECT_EQ(found.addresses, std::vector<std::uint32_t>{htonl(INADDR_LOOPBACK)});
  EXPECT_EQ(found.port, htons(88));
  // `found` still held "localhost" from the first lookup; an empty name shows that the whole
  // result is replaced.
  EXPECT_TRUE(found.canonicalName.empty());

  // A name no one knows: not found, or a temporary failure where no name server answers.
  const int unknown = platform::net::ResolveHost("no-such-host.invalid", {}, 0, &found);
  EXPECT_TRUE(unknown == WSAHOST_NOT_FOUND || unknown == WSATRY_AGAIN) << unknown;
  // A dotted IPv6 address has no IPv4 address: found with an empty list, or not
  // found at all when only IPv4 is asked for.
  ASSERT_EQ(platform::net::ResolveHost("::1", {}, 0, &found), 0);
  EXPECT_TRUE(found.addresses.empty());
  // Any failure will do here, so the check does not depend on which code the resolver gives.
  EXPECT_NE(platform::net::ResolveHost("::1", {}, platform::net::kResolveIpv4Only, &found), 0);
}

}  // namespace
