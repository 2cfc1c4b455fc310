/*
 * Bounds the time, memory and slots one connection can cost a server. With a deadline, the reads
 * alternate WaitReadable with short receives measured against the same absolute time, so a peer
 * that sends one byte at a time gains nothing by it. Admission counts a connection under the lock
 * of the shared state and returns a ticket; destroying the ticket takes the count back, so it
 * should live as long as its connection.
 */
#include "platform/net/local-server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform::net {
namespace {

// Milliseconds left to the deadline for one poll (-1: none; 0: passed).
int LeftMs(const Deadline& deadline) {
  if (!deadline) return -1;
  // Rounds up, so that 0.3 ms left becomes 1 and not 0, which WaitReadable takes as passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

template <class TBuffer>
bool ReceiveInto(int fd, std::size_t size, const Deadline& deadline, TBuffer& out) {
  out.clear();
  while (out.size() < size) {
    // Without a deadline the read blocks as the socket says (its own receive
    // time-out, if any, ends it).
    if (deadline && !WaitReadable(fd, deadline)) return false;
    const std::size_t had = out.size();
    const std::size_t step = std::min(size - had, kReceiveStep);
    out.resize(had + step);
    // A socket can poll readable and still have nothing to give. With a deadline the receive then
    // reports EAGAIN and the loop waits again, instead of blocking past the deadline.
    const ssize_t n = ::recv(fd, out.data() + had, step, deadline ? MSG_DONTWAIT : 0);
    if (n < 0 && (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
      out.resize(had);
      continue;
    }
    if (n <= 0) {
      out.resize(had);
      return false;
    }
    out.resize(had + static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool WaitReadable(int fd, const Deadline& deadline) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int left = LeftMs(deadline);
    if (left == 0) return false;
    const int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool ReceiveExactly(int fd, std::size_t size, const Deadline& deadline, std::string& out) {
  return ReceiveInto(fd, size, deadline, out);
}

bool ReceiveExactly(int fd, std::size_t size, const Deadline& deadline, std::vector<std::uint8_t>& out) {
  return ReceiveInto(fd, size, deadline, out);
}

CConnectionCap::CTicket::~CTicket() {
  // Admit moves its ticket into the optional while it holds the lock, and the emptied temporary is
  // destroyed there: it must return before locking, or the thread would deadlock on itself.
  if (!m_state) return;
  std::lock_guard guard(m_state->lock);
  --m_state->all;
  const auto it = m_state->users.find(m_uid);
  if (it != m_state->users.end() && --it->second == 0) m_state->users.erase(it);
}

std::optional<CConnectionCap::CTicket> CConnectionCap::Admit(uid_t uid) {
  std::lock_guard guard(m_state->lock);
  const auto it = m_state->users.find(uid);
  const unsigned mine = it == m_state->users.end() ? 0 : it->second;
  if (m_state->all >= m_state->total || mine >= m_state->perUser) return std::nullopt;
  ++m_state->all;
  ++m_state->users[uid];
  return CTicket(m_state, uid);
}

unsigned CConnectionCap::Count(std::optional<uid_t> uid) const {
  std::lock_guard guard(m_state->lock);
  if (!uid) return m_state->all;
  const auto it = m_state->users.find(*uid);
  return it == m_state->users.end() ? 0 : it->second;
}

}  // namespace platform::net
