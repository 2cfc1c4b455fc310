#include "libpeer/connection-to-server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"
#include "rpccs/stream-ops-net.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Switches keep-alive on when both values are non-zero, with the idle time and
// probe interval in seconds; off otherwise.
boost::system::error_code SetKeepAlive(tcp::socket& s, int timeSeconds, int intervalSeconds) {
  const int code = platform::net::SetKeepAlive(s.native_handle(), timeSeconds, intervalSeconds);
  if (code != 0) return boost::system::error_code(code, platform::SystemCategory());
  return {};
}

}  // namespace

class ConnectionToServer::Impl final : public TVisitingSubscriber<>, public std::enable_shared_from_this<Impl> {
 public:
  Impl(IoServiceProvider& io, const IPeerConfig& config, IPublisher& publisher, const PeerFactory& peers,
       const SubscriberIds& ids)
      : m_config(config),
        m_publisher(publisher),
        m_strand(asio::make_strand(io.IoService())),
        m_resolver(m_strand),
        m_timer(m_strand),
        m_peer(peers.Create()),
        m_id(ids.ServerConnectionId()) {}

  const CNumericId* Id() const override { return m_id.get(); }

  void OnServerState(const IMessage& message) override {
    if (!static_cast<const ServerStateMessage&>(message).Connected()) Run();
  }

  // Starts an attempt at once. One attempt runs at a time: a new one ends the
  // one before (its pending resolve, connect or retry wait) so that a stale
  // step can neither report nor tear down the connection the new one makes.
  void Run() {
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(m_strand, [self] {
      ++self->m_attempt;
      self->m_timer.cancel();
      self->m_resolver.cancel();
      self->m_host = self->m_config.Host();
      self->m_port = self->m_config.Port();
      self->m_ip = "<N/A>";
      if (self->m_config.Stopped() || self->m_closed) return;
      self->Resolve();
    });
  }

  void Close() {
    asio::post(m_strand, [self = shared_from_this()] {
      self->m_closed = true;
      self->m_resolver.cancel();
      self->m_timer.cancel();
    });
  }

 private:
  void Resolve() {
    m_resolver.async_resolve(tcp::v4(), m_host, m_port, tcp::resolver::address_configured,
                             [self = shared_from_this(), attempt = m_attempt](
                                 const boost::system::error_code& error, const tcp::resolver::results_type& results) {
                               if (attempt != self->m_attempt) return;
                               // The system's resolver keeps no negative cache to flush here.
                               if (error || results.empty()) return self->Report(error, "RESOLVE");
                               self->m_server = results.begin()->endpoint();
                               self->m_ip = self->m_server.address().to_string();
                               ob_log::InfoFormat("** [SERVER_CONNECTION] [RESOLVED] [HOST: %s] [IP: %s] [PORT: %s]",
                                                  self->m_host, self->m_ip, self->m_port);
                               self->Connect();
                             });
  }

  void Connect() {
    tcp::socket& s = m_peer->Socket().Socket();
    if (s.is_open()) {
      // The read pending on the old connection ends with the close below; the
      // link is being remade already, so that is no loss to report.
      m_peer->Detach();
      // The same local address and port as the connection before.
      const char* step = "LOCAL_ENDPOINT";
      boost::system::error_code error;
      const tcp::endpoint local = s.local_endpoint(error);
      if (!error) {
        step = "CLOSE";
        s.close(error);
      }
      if (!error) {
        step = "OPEN";
        s.open(tcp::v4(), error);
      }
      if (!error) {
        step = "BIND";
        s.set_option(tcp::socket::reuse_address(true), error);
        if (!error) s.bind(local, error);
        if (error) {
          boost::system::error_code ignored;
          s.close(ignored);
        }
      }
      if (error) return Report(error, step);
    }
    s.async_connect(m_server, asio::bind_executor(m_strand, [self = shared_from_this(), attempt = m_attempt](
                                                                const boost::system::error_code& error) {
                      if (attempt == self->m_attempt) self->OnConnect(error);
                    }));
  }

  void OnConnect(const boost::system::error_code& error) {
    if (error) return Report(error, "CONNECT");
    ob_log::InfoFormat("** [SERVER_CONNECTION] [CONNECTED] [HOST: %s] [IP: %s] [PORT: %s]", m_host, m_ip, m_port);
    tcp::socket& s = m_peer->Socket().Socket();
    if (const auto failed = SetKeepAlive(s, m_config.KeepAliveTime(), m_config.KeepAliveInterval())) {
      // Treated like a failed connect: the connection is made again.
      return Report(failed, "KEEP_ALIVE");
    }
    try {
      m_peer->Start();
      boost::system::error_code ignored;
      const auto local = s.local_endpoint(ignored);
      m_publisher.Publish(std::make_shared<ServerStateMessage>(true, CEndpointInfo(local).Text()));
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("** [SERVER_CONNECTION] [START] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
    }
  }

  void Report(const boost::system::error_code& error, const char* step) {
    int code = error ? ob_asio::WsaCodeOf(error) : static_cast<int>(WSAHOST_NOT_FOUND);
    if (error.category() == asio::error::get_netdb_category() || error.category() == asio::error::get_addrinfo_category()) {
      code = error == asio::error::try_again ? static_cast<int>(WSATRY_AGAIN) : static_cast<int>(WSAHOST_NOT_FOUND);
    }
    const CObError report(code, std::string(), ob::SystemCategory());
    ob_log::InfoFormat("** [SERVER_CONNECTION] [%s] [HOST: %s] [IP: %s] [PORT: %s] 0x%08x: %s", step, m_host, m_ip,
                       m_port, static_cast<unsigned>(code), report.What());
    const int interval = m_config.RecoveryInterval();
    if (interval <= 0 || m_closed) return;
    ob_log::InfoFormat("** [SERVER_CONNECTION] [RETRYING_AFRER: %ds]", interval);
    m_timer.expires_after(std::chrono::seconds(interval));
    m_timer.async_wait([self = shared_from_this(), attempt = m_attempt](const boost::system::error_code& error) {
      // A wait cancelled by a newer attempt (or the close) starts nothing.
      if (!error && attempt == self->m_attempt) self->Run();
    });
  }

  const IPeerConfig& m_config;
  IPublisher& m_publisher;
  asio::strand<asio::io_context::executor_type> m_strand;
  tcp::resolver m_resolver;
  asio::steady_timer m_timer;
  tcp::endpoint m_server{asio::ip::address_v4(), 0};
  std::shared_ptr<Peer> m_peer;
  NumericIdPtr m_id;
  std::string m_host;
  std::string m_port;
  std::string m_ip;
  bool m_closed = false;
  // The attempt under way (strand only); steps of older ones are dropped.
  unsigned m_attempt = 0;
};

ConnectionToServer::ConnectionToServer(IoServiceProvider& io, const IPeerConfig& config, IPublisher& publisher,
                                       const PeerFactory& peers, const SubscriberIds& ids)
    : m_publisher(publisher), m_impl(std::make_shared<Impl>(io, config, publisher, peers, ids)) {
  publisher.Subscribe(m_impl.get());
}

ConnectionToServer::~ConnectionToServer() {
  m_publisher.Unsubscribe(m_impl.get());
  m_impl->Close();
}

void ConnectionToServer::Run() { m_impl->Run(); }
