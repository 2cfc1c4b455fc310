// A stand-in of the management daemon's task-status publisher for tests: an XPUB
// socket on a free loopback port, which tells the test when a subscription has
// arrived so nothing is published before a listener can hear it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <zmq.hpp>

#include "rpccs/wire.h"

namespace rarod_standin {

// One task-status message as the daemon publishes it.
inline std::vector<std::uint8_t> TaskStatusMessage(std::uint32_t version, std::uint32_t type, std::uint32_t id,
                                                   const std::string& target, std::int32_t state,
                                                   std::int32_t progress, const std::string& text) {
  // The texts are taken as the bytes to send, so tests can publish any bytes.
  std::vector<std::uint8_t> out;
  ob_wire::Append(out, std::make_tuple(version, type, id, target, state, progress, text));
  return out;
}

class CTaskStatusPublisher {
 public:
  CTaskStatusPublisher() : m_socket(m_context, zmq::socket_type::xpub) {
    m_socket.set(zmq::sockopt::xpub_verbose, 1);
    m_socket.set(zmq::sockopt::linger, 0);
    m_socket.set(zmq::sockopt::rcvtimeo, 60000);
    m_socket.bind("tcp://127.0.0.1:*");
    m_endpoint = m_socket.get(zmq::sockopt::last_endpoint).substr(std::string("tcp://").size());
  }

  // host:port of the publisher.
  const std::string& Endpoint() const { return m_endpoint; }

  // Waits (a minute at most) for n more subscriptions; false when they did not come.
  bool AwaitSubscribers(int n) {
    while (n > 0) {
      zmq::message_t m;
      if (!m_socket.recv(m)) return false;
      if (m.size() >= 1 && static_cast<const char*>(m.data())[0] == 1) --n;
    }
    return true;
  }

  // Waits up to `within` for one more subscription; false when none came.
  bool AwaitSubscription(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      zmq::pollitem_t item{static_cast<void*>(m_socket), 0, ZMQ_POLLIN, 0};
      try {
        if (zmq::poll(&item, 1, left) <= 0) continue;
      } catch (const zmq::error_t&) {
        continue;  // a signal cut the wait short
      }
      zmq::message_t m;
      if (!m_socket.recv(m, zmq::recv_flags::dontwait)) continue;
      if (m.size() >= 1 && static_cast<const char*>(m.data())[0] == 1) return true;
    }
  }

  void Publish(const std::vector<std::uint8_t>& bytes) { m_socket.send(zmq::buffer(bytes), zmq::send_flags::none); }

 private:
  zmq::context_t m_context;
  zmq::socket_t m_socket;
  std::string m_endpoint;
};

}  // namespace rarod_standin
