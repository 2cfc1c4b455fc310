// A misbehaving local client for tests of a server's bounds: connections that
// announced a message send one byte every `gap`, and a connection counts as
// closed once the server has ended it (a read sees its end or a send fails).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace ob_test {

// Trickles into every descriptor of `open` until the server has closed them all
// or `bound` has passed; closes and removes each one the server ended, and
// gives how many that was.
inline int TrickleUntilClosed(std::vector<int>& open, std::chrono::milliseconds gap,
                              std::chrono::seconds bound = std::chrono::seconds(20)) {
  int closed = 0;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!open.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(gap);
    for (auto it = open.begin(); it != open.end();) {
      char byte = 'x';
      pollfd p{*it, POLLIN, 0};
      const bool gone = (::poll(&p, 1, 0) > 0 && ::recv(*it, &byte, 1, MSG_DONTWAIT) <= 0) ||
                        ::send(*it, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;
      if (gone) {
        ::close(*it);
        it = open.erase(it);
        ++closed;
      } else {
        ++it;
      }
    }
  }
  return closed;
}

}  // namespace ob_test
