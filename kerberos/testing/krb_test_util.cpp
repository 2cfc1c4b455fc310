/*
 * Opens a connected pair of TCP sockets on the loopback interface within one process and closes
 * both in the destructor.
 */
#include "kerberos/testing/krb_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ob_test {

CTcpPair::CTcpPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one; getsockname then writes it into addr for
  // the connect below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    throw std::runtime_error("tcp pair: listen failed");
  }
  m_client = ::socket(AF_INET, SOCK_STREAM, 0);
  // Can complete before accept runs, on the same thread, because the listening socket queues the
  // connection.
  if (::connect(m_client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listener);
    throw std::runtime_error("tcp pair: connect failed");
  }
  m_server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (m_server < 0) throw std::runtime_error("tcp pair: accept failed");
}

CTcpPair::~CTcpPair() {
  if (m_client >= 0) ::close(m_client);
  if (m_server >= 0) ::close(m_server);
}

}  // namespace ob_test
