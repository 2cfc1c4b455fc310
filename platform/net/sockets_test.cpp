// The socket helpers with real sockets.
#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace {

using platform::net::SocketWait;

TEST(Sockets, WaitIsBoundedAndEndsWhenTheSocketIsReady) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  platform::CUniqueFd a(pair[0]), b(pair[1]);
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kReadable, 20), WSAETIMEDOUT);
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kWritable, 20), 0);
  ASSERT_EQ(::write(b.Get(), "x", 1), 1);
  EXPECT_EQ(platform::net::WaitForSocket(a.Get(), SocketWait::kReadable, 0), 0);
  char c = 0;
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
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A source address that is not this machine's is refused with its code.
  EXPECT_EQ(platform::net::SendUdpDatagram(inet_addr("203.0.113.9"), at.sin_addr.s_addr, at.sin_port, "x", 1),
            WSAEADDRNOTAVAIL);
  EXPECT_EQ(platform::net::SendUdpDatagram(htonl(INADDR_LOOPBACK), at.sin_addr.s_addr, at.sin_port, "x", 70000),
            WSAEMSGSIZE);
}

}  // namespace
