#include "tools/authserver-standin/umgmt-standin.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "kerberos/testing/krb_test_util.h"
#include "rpccs/stream-ops-bin.h"
#include "rpccs/stream-ops-net.h"

namespace authserver_standin {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

struct CUmgmtStandin::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<Seen> seen;
  std::size_t accepted = 0;
};

namespace {

std::uint32_t ReadWord(tcp::socket& s) {
  std::uint32_t v = 0;
  ob_asio::OB_READ_INT(s, &v);
  return ntohl(v);
}

Bytes ReadBytes(tcp::socket& s) {
  const std::uint32_t length = ReadWord(s);
  if (length > ob_asio::kMaxWireLength) throw std::runtime_error("absurd length");
  Bytes bytes(length);
  if (length) ob_asio::OB_READ_BUFF(s, bytes);
  return bytes;
}

std::string ReadText(tcp::socket& s) {
  const Bytes b = ReadBytes(s);
  return std::string(b.begin(), b.end());
}

void WriteStatus(Bytes& out, const CUmgmtStandin::Status& status) {
  ob_asio::WriteNetInt32(out, status.code);
  if (status.code != 0) ob_asio::OB_WRITE_STRING(out, status.text);
}

}  // namespace

CUmgmtStandin::CUmgmtStandin() : m_impl(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  m_impl->thread = std::thread([this] {
    while (!m_impl->stop) {
      pollfd fd{m_impl->acceptor.native_handle(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      tcp::socket s(m_impl->io);
      boost::system::error_code error;
      m_impl->acceptor.accept(s, error);
      if (error) continue;
      {
        std::lock_guard g(m_impl->lock);
        ++m_impl->accepted;
      }
      Seen seen;
      try {
        seen.introVersion = ReadWord(s);
        seen.introCall = ReadWord(s);
        seen.introAddress = ReadText(s);
        std::uint16_t port = 0;
        Bytes portBytes(2);
        ob_asio::OB_READ_BUFF(s, portBytes);
        port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
        seen.introPort = port;
        seen.introPrincipal = ReadText(s);
        Bytes answer;
        WriteStatus(answer, introduction);
        ob_asio::OB_WRITE_BUFF(s, answer);
        if (introduction.code == 0) {
          if (mode == Mode::SilentAfterIntroduction) {
            // Reads and ignores whatever comes until the client goes away or the
            // stand-in stops.
            while (!m_impl->stop) {
              pollfd p{s.native_handle(), POLLIN, 0};
              if (::poll(&p, 1, 50) <= 0) continue;
              char ignored[4096];
              if (::read(s.native_handle(), ignored, sizeof ignored) <= 0) break;
            }
          } else if (mode == Mode::Serve) {
            ob_test::CRecvAuthPeer peer;
            if (peer.Accept(s.native_handle()) != 0) throw std::runtime_error("recvauth failed");
            seen.authenticatedClient = peer.ClientName();
            seen.callVersion = ReadWord(s);
            seen.callId = ReadWord(s);
            Bytes plain;
            if (peer.Open(ReadBytes(s), &plain) != 0) throw std::runtime_error("rd_priv failed");
            if (seen.callId == 1) {
              for (int i = 0; i < 3; ++i) {
                std::string text;
                ob_asio::OB_READ_STRING(plain, text);
                seen.strings.push_back(text);
              }
            } else {
              seen.strings = ob_asio::ReadStringList(plain);
            }
            Bytes reply;
            if (transport.code != 0) {
              WriteStatus(reply, transport);
            } else {
              Bytes answerRecord;
              if (rawRecord) {
                answerRecord = *rawRecord;
              } else {
                WriteStatus(answerRecord, record);
                if (record.code == 0 && seen.callId == 3) {
                  ob_asio::WriteNetInt32(answerRecord, static_cast<std::uint32_t>(principals.size()));
                  for (const auto& [name, keys] : principals) {
                    ob_asio::OB_WRITE_STRING(answerRecord, name);
                    ob_asio::OB_WRITE_STRING(answerRecord, keys);
                  }
                }
              }
              ob_asio::WriteNetInt32(reply, 0);
              ob_asio::OB_WRITE_STRING(reply, peer.Seal(answerRecord));
            }
            ob_asio::OB_WRITE_BUFF(s, reply);
            seen.complete = true;
          }
        }
      } catch (const std::exception&) {
        // The connection ends; what was seen so far is kept.
      }
      boost::system::error_code ignored;
      s.close(ignored);
      std::lock_guard g(m_impl->lock);
      m_impl->seen.push_back(seen);
      m_impl->changed.notify_all();
    }
  });
}

CUmgmtStandin::~CUmgmtStandin() {
  m_impl->stop = true;
  m_impl->thread.join();
}

std::uint16_t CUmgmtStandin::Port() const { return m_impl->acceptor.local_endpoint().port(); }

std::optional<CUmgmtStandin::Seen> CUmgmtStandin::WaitForConnection(std::size_t n) {
  std::unique_lock g(m_impl->lock);
  if (!m_impl->changed.wait_for(g, std::chrono::seconds(30), [&] { return m_impl->seen.size() >= n; })) {
    return std::nullopt;
  }
  return m_impl->seen[n - 1];
}

std::size_t CUmgmtStandin::Accepted() const {
  std::lock_guard g(m_impl->lock);
  return m_impl->accepted;
}

}  // namespace authserver_standin
