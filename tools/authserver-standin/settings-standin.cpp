/*
 * Answers UDP requests from one background thread, which polls, records the request and then
 * replays the script to its sender. Callers and that thread meet only in Impl: the mutex covers
 * the script and the request list, the condition variable reports a new request, and an atomic
 * flag ends the loop.
 */
#include "tools/authserver-standin/settings-standin.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <boost/asio.hpp>

#include "commonlib/stream-ops-bin.h"

namespace authserver_standin {

namespace asio = boost::asio;
using asio::ip::udp;

struct CSettingsStandin::Impl {
  // Declared before the sockets, which are built on it and so must be destroyed first.
  asio::io_context io;
  udp::socket socket{io};
  udp::socket other{io};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Datagram> script;
  std::vector<Request> requests;
};

CSettingsStandin::CSettingsStandin(const std::string& address, std::uint16_t port) : m_impl(std::make_unique<Impl>()) {
  // Port 0 lets the system pick the second socket's port, so its datagrams come from the same
  // address but a different port.
  const udp::endpoint local(asio::ip::make_address(address), 0);
  m_impl->socket.open(udp::v4());
  m_impl->socket.bind(udp::endpoint(local.address(), port));
  m_impl->other.open(udp::v4());
  m_impl->other.bind(local);
  m_impl->thread = std::thread([this] {
    std::vector<std::uint8_t> buffer(65536);
    while (!m_impl->stop) {
      pollfd fd{m_impl->socket.native_handle(), POLLIN, 0};
      // The 50 ms limit lets the loop see the stop flag when no datagram arrives.
      if (::poll(&fd, 1, 50) <= 0) continue;
      udp::endpoint sender;
      boost::system::error_code error;
      const std::size_t n = m_impl->socket.receive_from(asio::buffer(buffer), sender, 0, error);
      if (error) continue;
      std::vector<Datagram> script;
      {
        std::lock_guard g(m_impl->lock);
        m_impl->requests.push_back({Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), sender});
        // Copied under the lock, so sending runs without it and a later SetScript affects only
        // later requests.
        script = m_impl->script;
      }
      // Waiters wake before the answers go out, so a returned wait does not mean the client was
      // answered.
      m_impl->changed.notify_all();
      for (const Datagram& d : script) {
        udp::socket& from = d.foreign ? m_impl->other : m_impl->socket;
        from.send_to(asio::buffer(d.bytes), sender, 0, error);
      }
    }
  });
}

CSettingsStandin::~CSettingsStandin() {
  m_impl->stop = true;
  m_impl->thread.join();
}

std::uint16_t CSettingsStandin::Port() const { return m_impl->socket.local_endpoint().port(); }

void CSettingsStandin::SetScript(std::vector<Datagram> script) {
  std::lock_guard g(m_impl->lock);
  m_impl->script = std::move(script);
}

std::vector<CSettingsStandin::Request> CSettingsStandin::WaitForRequests(std::size_t n) {
  std::unique_lock g(m_impl->lock);
  // On timeout the result is ignored and fewer than n requests may be returned.
  m_impl->changed.wait_for(g, std::chrono::seconds(30), [&] { return m_impl->requests.size() >= n; });
  return m_impl->requests;
}

CSettingsStandin::Bytes CSettingsStandin::Answer(const authproto::SettingsPrefix& record) {
  Bytes out;
  ob_asio::WriteNetInt32(out, 0);
  authproto::WritePrefix(out, record);
  return out;
}

CSettingsStandin::Bytes CSettingsStandin::Error(std::uint32_t status, const std::string& text) {
  Bytes out;
  ob_asio::WriteNetInt32(out, status);
  ob_asio::OB_WRITE_STRING(out, text);
  return out;
}

}  // namespace authserver_standin
