// Socket helpers that Windows' Winsock gives and a plain socket here does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::net {

enum class SocketWait { kReadable, kWritable };

// Waits until the socket can be read (a peer that closed counts) or written, at
// most `timeoutMs` (0: no bound); an interrupted wait goes on with the time left.
// 0 when it can, WSAETIMEDOUT when the time passed, else the Winsock code.
int WaitForSocket(int fd, SocketWait what, DWORD timeoutMs);

// Waits until `first` or `second` can be read (a peer that closed counts), at
// most `timeoutMs` (0: no bound): the index of the first one ready (0 or 1), -1
// when the time passed, -2 on a failure (the last error's Winsock code in
// `error`). Serves a socket watched together with the pipe that stops its loop.
int WaitForEither(int first, int second, DWORD timeoutMs, int* error = nullptr);

// Sends one UDP datagram from the local IPv4 address `source` (network order,
// on a port the system chooses) to `destination`:`port` (network order). Port 0
// is allowed as Winsock allows it; such a datagram leaves through a raw socket,
// which needs the right to open one. 0 or the Winsock code of the failure.
int SendUdpDatagram(std::uint32_t source, std::uint32_t destination, std::uint16_t port, const void* payload,
                    std::size_t size);

// Opens a TCP connection to `host`:`port` (a name or a literal address; each
// address the name has is tried in turn), with every later send and receive on
// it bounded by `timeoutMs` (0: no bound). The descriptor, owned by the caller
// and closed with CloseSocket; -1 with the Winsock code in `error` on a
// failure: WSAHOST_NOT_FOUND when the name has no address, else the last
// address's.
int ConnectTcp(const std::string& host, int port, DWORD timeoutMs, int* error = nullptr);

// Winsock's send and recv on a connected stream socket: the bytes moved, 0 when
// the peer closed (recv), -1 on a failure or when the bound of ConnectTcp
// passed. A send to a closed peer fails instead of ending the process.
long SendSocket(int fd, const void* data, std::size_t size);
long ReceiveSocket(int fd, void* data, std::size_t size);

// Winsock's closesocket.
void CloseSocket(int fd);

// Bounds every later receive on the socket by `receiveMs` and every send by
// `sendMs` (0: no bound); a transfer past its bound fails. 0 or the Winsock code.
int SetSocketTimeouts(int fd, DWORD receiveMs, DWORD sendMs);

// Winsock's shutdown with SD_BOTH: ends every transfer on the socket at once,
// also one another thread waits in. 0 or the Winsock code.
int ShutdownSocket(int fd);

// Switches the TCP keep-alive of the socket on, with the idle time and the
// probe interval in seconds, when both are above 0; off otherwise (the
// tcp_keepalive that Winsock takes in milliseconds). 0 or the Winsock code.
int SetKeepAlive(int fd, int idleSeconds, int intervalSeconds);

// Winsock's sendto and recvfrom on an IPv4 datagram socket, the peer's address
// and port in network order: the bytes moved, or -1 with the Winsock code in
// `error` (WSAETIMEDOUT when the receive bound of SetSocketTimeouts passed).
long SendDatagramTo(int fd, const void* data, std::size_t size, std::uint32_t address, std::uint16_t port,
                    int* error = nullptr);
long ReceiveDatagramFrom(int fd, void* data, std::size_t size, std::uint32_t* address, std::uint16_t* port,
                         int* error = nullptr);

// What ResolveHost finds: the IPv4 addresses in network order, in the
// resolver's order; the port the service names (network order, 0 without a
// service); the canonical name when it was asked for and the name has one.
struct CResolvedHost {
  std::vector<std::uint32_t> addresses;
  std::uint16_t port = 0;
  std::string canonicalName;
};

enum ResolveFlags : unsigned {
  kResolveIpv4Only = 1,        // ask for IPv4 addresses only (a name with IPv6 ones alone is then not found)
  kResolveConfiguredOnly = 2,  // only families this machine has an address of
  kResolveCanonicalName = 4,   // fill in the canonical name
  kResolveDatagram = 8,        // the service's datagram port (else its stream port)
};

// Winsock's getaddrinfo for `host` (a name or a dotted address) and `service`
// (a port number, a service name or empty). 0 or the Winsock code:
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_DATA, WSAENOBUFS, else WSANO_RECOVERY.
int ResolveHost(const std::string& host, const std::string& service, unsigned flags, CResolvedHost* out);

}  // namespace platform::net
