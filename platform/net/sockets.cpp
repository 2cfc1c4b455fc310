/*
 * Gives Winsock-style waiting, connecting, sending, receiving and name lookup on top of POSIX
 * sockets. Failures are turned from errno or resolver codes into Winsock codes, except in
 * SendSocket and ReceiveSocket, which report just -1. ConnectTcp applies its bound through
 * SetSocketTimeouts, and the transfers made later on that descriptor inherit it. IPv4 addresses
 * and the ports beside them stay in network order throughout, while ConnectTcp takes its port as a
 * plain number. Nothing is kept between calls apart from the state of the descriptor itself.
 */
#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace platform::net {

int WaitForSocket(int fd, SocketWait what, DWORD timeoutMs) {
  pollfd entry{fd, static_cast<short>(what == SocketWait::kReadable ? POLLIN : POLLOUT), 0};
  // The deadline is fixed once, so repeated interruptions by signals cannot stretch the total
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != 0) {
      // Rounded up, because poll counts whole milliseconds: with 0.4 ms left, rounding down would
      // give 0 and report a timeout too early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // Past the deadline the remainder is negative, which poll would take as no bound at all; 0
      // makes it a last check.
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const int ready = ::poll(&entry, 1, wait);
    // A hang-up or an error on the socket also counts as ready, so the caller learns of it from
    // its next transfer.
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
    // When both are ready the first wins, so a caller should pass the descriptor that matters more
    // as the first.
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
  // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header. The check also keeps 8 + size
  // within the 16-bit length field written further down.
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
  // Reads back the port the kernel chose at the bind, since the handwritten header needs it as its
  // source port.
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
  // The kernel builds the IPv4 header for this raw socket, and the bind makes it use the requested
  // source address.
  if (::bind(raw.Get(), reinterpret_cast<sockaddr*>(&rawFrom), sizeof rawFrom) != 0) return WsaFromErrno(errno);
  // The vector starts zeroed, so the destination port (bytes 2 and 3) and the checksum (bytes 6
  // and 7) are already right.
  std::vector<std::uint8_t> datagram(8 + size);
  // The UDP length counts the header too: a payload of 7 bytes gives 15.
  const std::uint16_t total = htons(static_cast<std::uint16_t>(8 + size));
  std::memcpy(datagram.data(), &from.sin_port, 2);  // source port
  // destination port 0, then the length; checksum 0 (none) is allowed over IPv4
  std::memcpy(datagram.data() + 4, &total, 2);
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (size != 0) std::memcpy(datagram.data() + 8, payload, size);
  if (::sendto(raw.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    return WsaFromErrno(errno);
  }
  return 0;
}

int ConnectTcp(const std::string& host, int port, DWORD timeoutMs, int* error) {
  const auto fail = [&](int code) {
    if (error != nullptr) *error = code;
    return -1;
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // Every resolver failure, a temporary one included, is reported as host not found; ResolveHost
  // is the call that tells them apart.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail(WSAHOST_NOT_FOUND);
  }
  int last = WSAHOST_NOT_FOUND;
  CUniqueFd connected;
  // Stops at the first address that connects. Until then `last` holds the code of the latest
  // failed attempt, which is what the caller gets if none succeeds.
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    CUniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s) {
      last = WsaFromErrno(errno);
      continue;
    }
    // Set before connect because on Linux the send timeout bounds the connect as well. The bound
    // applies to each address, so three silent ones at 200 ms can take about 600 ms.
    SetSocketTimeouts(s.Get(), timeoutMs, timeoutMs);
    if (::connect(s.Get(), a->ai_addr, a->ai_addrlen) == 0)
      connected = std::move(s);
    else
      last = WsaFromErrno(errno);
  }
  ::freeaddrinfo(found);
  if (!connected) return fail(last);
  // Release gives up ownership, so the descriptor stays open for the caller.
  return connected.Release();
}

long SendSocket(int fd, const void* data, std::size_t size) {
  // May accept fewer bytes than asked; the count returned tells the caller how much is left to
  // send.
  const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<long>(n);
}

long ReceiveSocket(int fd, void* data, std::size_t size) {
  const ssize_t n = ::recv(fd, data, size, 0);
  return n < 0 ? -1 : static_cast<long>(n);
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. 0 becomes a
// zero interval, which the socket options take as no bound.
timeval Interval(DWORD ms) {
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// A transfer past SO_RCVTIMEO or SO_SNDTIMEO ends as "would block".
int TransferError(int err) { return err == EAGAIN || err == EWOULDBLOCK ? WSAETIMEDOUT : WsaFromErrno(err); }

int ResolverError(int code) {
  switch (code) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    // Not every C library defines this code, hence the guard around the case.
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
  }
}

}  // namespace

int SetSocketTimeouts(int fd, DWORD receiveMs, DWORD sendMs) {
  const timeval receive = Interval(receiveMs);
  const timeval send = Interval(sendMs);
  // The receive bound is set first and stays in force if setting the send bound fails.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) != 0) {
    return WsaFromErrno(errno);
  }
  return 0;
}

// The descriptor stays open after this and still has to be closed.
int ShutdownSocket(int fd) { return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : WsaFromErrno(errno); }

int SetKeepAlive(int fd, int idleSeconds, int intervalSeconds) {
  const int on = (idleSeconds > 0 && intervalSeconds > 0) ? 1 : 0;
  // The two timings are touched only when keep-alive is being switched on; switching it off leaves
  // their old values in the socket.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      (on && (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
              ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0))) {
    return WsaFromErrno(errno);
  }
  return 0;
}

long SendDatagramTo(int fd, const void* data, std::size_t size, std::uint32_t address, std::uint16_t port,
                    int* error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  const ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0) {
    if (error != nullptr) *error = TransferError(errno);
    return -1;
  }
  return static_cast<long>(n);
}

long ReceiveDatagramFrom(int fd, void* data, std::size_t size, std::uint32_t* address, std::uint16_t* port,
                         int* error) {
  // Large enough for any address family, so a sender that is not IPv4 can be recognised by its
  // family.
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  // A datagram longer than `size` is cut to fit and its remainder is lost; the count returned is
  // that of the bytes copied.
  const ssize_t n = ::recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) {
    if (error != nullptr) *error = TransferError(errno);
    return -1;
  }
  // A sender that is not IPv4 reads as address 0, port 0.
  const bool v4 = from.ss_family == AF_INET;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
  if (address != nullptr) *address = v4 ? in->sin_addr.s_addr : 0;
  if (port != nullptr) *port = v4 ? in->sin_port : 0;
  return static_cast<long>(n);
}

int ResolveHost(const std::string& host, const std::string& service, unsigned flags, CResolvedHost* out) {
  addrinfo hints{};
  hints.ai_family = (flags & kResolveIpv4Only) != 0 ? AF_INET : AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once for each type.
  hints.ai_socktype = (flags & kResolveDatagram) != 0 ? SOCK_DGRAM : SOCK_STREAM;
  if ((flags & kResolveConfiguredOnly) != 0) hints.ai_flags |= AI_ADDRCONFIG;
  if ((flags & kResolveCanonicalName) != 0) hints.ai_flags |= AI_CANONNAME;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &found);
  // On a failure `out` keeps whatever it held before.
  if (status != 0) return ResolverError(status);
  CResolvedHost result;
  // The resolver puts the canonical name on the first entry only.
  if (found != nullptr && found->ai_canonname != nullptr) result.canonicalName = found->ai_canonname;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Other families are skipped, not treated as errors, so a name with IPv6 addresses alone
    // succeeds with an empty list.
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // The service gives every entry the same port, so the first one is enough.
    if (result.addresses.empty()) result.port = in->sin_port;
    result.addresses.push_back(in->sin_addr.s_addr);
  }
  ::freeaddrinfo(found);
  if (out != nullptr) *out = std::move(result);
  return 0;
}

}  // namespace platform::net
