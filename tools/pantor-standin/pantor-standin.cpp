/*
 * Serves a loopback UDP socket on a thread that polls, stores each datagram under m_lock and then
 * answers as m_mode says. The constructor opens both sockets before it starts the thread, and
 * Close() ends the thread before it closes the socket that the thread reads.
 */
#include "pantor-standin.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pantor_standin {

namespace {

int LoopbackSocket(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (port) *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

CPantorStandin::CPantorStandin(Mode mode) : m_mode(mode) {
  m_fd = LoopbackSocket(&m_port);
  // A second socket has a port of its own, so a reply sent through it comes from an address the
  // client did not write to.
  m_other = LoopbackSocket(nullptr);
  m_thread = std::thread([this] { Serve(); });
}

CPantorStandin::~CPantorStandin() {
  Close();
  ::close(m_other);
}

void CPantorStandin::Close() {
  // The exchange lets only the first call join and close, so the destructor can follow an explicit
  // Close().
  if (m_closing.exchange(true)) return;
  m_thread.join();
  ::close(m_fd);
}

std::vector<std::vector<std::uint8_t>> CPantorStandin::Datagrams() const {
  std::lock_guard lock(m_lock);
  return m_datagrams;
}

void CPantorStandin::Serve() {
  while (!m_closing) {
    pollfd p{m_fd, POLLIN, 0};
    // The 20 ms limit bounds how long Close() waits for the loop to see m_closing.
    if (::poll(&p, 1, 20) <= 0) continue;
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    buffer.resize(static_cast<std::size_t>(n));
    {
      std::lock_guard lock(m_lock);
      // Stored before the answer goes out, so a client that has its reply finds the datagram in
      // Datagrams().
      m_datagrams.push_back(buffer);
    }
    const std::uint8_t answer[] = {0xC3};
    if (m_mode == Mode::Reply) {
      ::sendto(m_fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
    } else if (m_mode == Mode::ReplyFromElsewhere) {
      ::sendto(m_other, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
}

}  // namespace pantor_standin
