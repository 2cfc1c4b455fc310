/*
 * Passes Kerberos traffic between clients and the KDC with two threads, one for datagrams and one
 * for connections, each serving one exchange at a time. Both wait for work in polls of 50 ms so
 * that they notice the stop flag the destructor sets; neither looks at what the bytes mean.
 */
#include "tools/authserver-standin/kdc-relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace authserver_standin {

namespace {

sockaddr_in Address(const std::string& text, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + text);
  return a;
}

int Bound(int type, const sockaddr_in& at) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a new relay bind the TCP port while connections of an earlier one are still
  // in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("the KDC relay cannot bind its port");
  }
  return fd;
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

struct CKdcRelay::Impl {
  sockaddr_in kdc{};
  int udp = -1, tcp = -1;
  std::atomic<bool> stop{false};
  std::thread udpThread, tcpThread;

  void ServeUdp() {
    std::vector<char> buffer(65536);
    while (!stop) {
      if (!Readable(udp, 50)) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(udp, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      // A new socket for each request gives it a port of its own, so a late answer to an earlier
      // request cannot reach the wrong client.
      const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::sendto(out, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&kdc), sizeof kdc);
      // Without an answer in 5 seconds nothing is returned and the client has to ask again; other
      // datagrams, and the destructor's join, wait meanwhile.
      if (Readable(out, 5000)) {
        const ssize_t m = ::recv(out, buffer.data(), buffer.size(), 0);
        if (m >= 0) ::sendto(udp, buffer.data(), static_cast<std::size_t>(m), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
      ::close(out);
    }
  }

  void ServeTcp() {
    ::listen(tcp, 16);
    while (!stop) {
      if (!Readable(tcp, 50)) continue;
      const int client = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&kdc), sizeof kdc) == 0) Pump(client, server);
      ::close(server);
      ::close(client);
    }
  }

  // Both directions until either side closes.
  void Pump(int a, int b) {
    std::vector<char> buffer(65536);
    while (!stop) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are read too: recv then returns 0 or less and ends the pump, where
        // ignoring them would make poll return at once again and again.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        if (::send(p[1 - i].fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }
};

CKdcRelay::CKdcRelay(const std::string& address, std::uint16_t kdcPort) : m_impl(std::make_unique<Impl>()) {
  m_impl->kdc = Address("127.0.0.1", kdcPort);
  const sockaddr_in at = Address(address, 88);
  m_impl->udp = Bound(SOCK_DGRAM, at);
  m_impl->tcp = Bound(SOCK_STREAM, at);
  m_impl->udpThread = std::thread([this] { m_impl->ServeUdp(); });
  m_impl->tcpThread = std::thread([this] { m_impl->ServeTcp(); });
}

CKdcRelay::~CKdcRelay() {
  // Stop, join, then close: the threads use both sockets until they end, and a descriptor closed
  // early could be reused by another open.
  m_impl->stop = true;
  m_impl->udpThread.join();
  m_impl->tcpThread.join();
  ::close(m_impl->udp);
  ::close(m_impl->tcp);
}

}  // namespace authserver_standin
