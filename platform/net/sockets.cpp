#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace platform::net {

int WaitForSocket(int fd, SocketWait what, DWORD timeoutMs) {
  pollfd entry{fd, static_cast<short>(what == SocketWait::kReadable ? POLLIN : POLLOUT), 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return 0;
    if (ready == 0) return WSAETIMEDOUT;
    if (errno != EINTR) return WsaFromErrno(errno);
  }
}

int WaitForEither(int first, int second, DWORD timeoutMs, int* error) {
  pollfd entries[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const int ready = ::poll(entries, 2, wait);
    if (ready > 0) return entries[0].revents != 0 ? 0 : 1;
    if (ready == 0) return -1;
    if (errno != EINTR) {
      if (error != nullptr) *error = WsaFromErrno(errno);
      return -2;
    }
  }
}

int SendUdpDatagram(std::uint32_t source, std::uint32_t destination, std::uint16_t port, const void* payload,
                    std::size_t size) {
  if (size > 65507) return WSAEMSGSIZE;
  // A datagram socket bound to the source on a port the system chooses.
  CUniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!sock) return WsaFromErrno(errno);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = source;
  if (::bind(sock.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return WsaFromErrno(errno);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  to.sin_port = port;
  if (port != 0) {
    if (::sendto(sock.Get(), payload, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      return WsaFromErrno(errno);
    }
    return 0;
  }
  socklen_t length = sizeof from;
  ::getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&from), &length);
  // The kernel refuses datagram sockets the destination port 0, so the datagram
  // goes out through a raw socket with its UDP header written here; the bound
  // datagram socket keeps its source port taken meanwhile.
  CUniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!raw) return WsaFromErrno(errno);
  sockaddr_in rawFrom{};
  rawFrom.sin_family = AF_INET;
  rawFrom.sin_addr.s_addr = source;
  if (::bind(raw.Get(), reinterpret_cast<sockaddr*>(&rawFrom), sizeof rawFrom) != 0) return WsaFromErrno(errno);
  std::vector<std::uint8_t> datagram(8 + size);
  const std::uint16_t total = htons(static_cast<std::uint16_t>(8 + size));
  std::memcpy(datagram.data(), &from.sin_port, 2);  // source port
  // destination port 0, then the length; checksum 0 (none) is allowed over IPv4
  std::memcpy(datagram.data() + 4, &total, 2);
  if (size != 0) std::memcpy(datagram.data() + 8, payload, size);
  if (::sendto(raw.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    return WsaFromErrno(errno);
  }
  return 0;
}

}  // namespace platform::net
