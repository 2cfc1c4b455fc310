#include "tools/authserver-standin/standin.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "commonlib/stream-ops-bin.h"

namespace authserver_standin {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A frame's data is read in slices of this size, so storage follows the bytes
// that arrive, not the size a header announces.
constexpr std::size_t kReadSlice = 64 * 1024;
// The frames and client endpoints kept for the tests to inspect: the latest ones,
// within these bounds (the newest frame is always kept).
constexpr std::size_t kKeptFrames = 512;
constexpr std::size_t kKeptFrameBytes = 32 * 1024 * 1024;
constexpr std::size_t kKeptClients = 256;
constexpr std::size_t kMaxUnsentBytes = CStandin::kMaxUnsentBytes;
constexpr std::size_t kMaxTotalUnsentBytes = CStandin::kMaxTotalUnsentBytes;
constexpr std::size_t kMaxConnections = CStandin::kMaxConnections;
constexpr std::size_t kMaxConnectionsPerPeer = CStandin::kMaxConnectionsPerPeer;

}  // namespace

// The handlers refer to the object without owning it: the destructor stops and
// joins the I/O thread before the object goes, and the handlers still queued
// then are destroyed, unrun, with the I/O context (owning handlers would keep
// the object and its context alive through each other).
struct CStandin::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex lock;
  std::condition_variable changed;
  Reply reply = Reply::Answer;
  Bytes malformed;
  RequestHandler handler;
  std::deque<Frame> frames;  // the latest, within kKeptFrames and kKeptFrameBytes
  std::size_t frameBytes = 0;
  std::size_t framesRead = 0;
  std::deque<std::string> clients;  // the latest kKeptClients
  int connections = 0;
  int clientCloses = 0;
  std::deque<Bytes> held;
  std::size_t heldBytes = 0;
  std::size_t readingPauses = 0;
  std::size_t peakUnsent = 0;
  std::size_t totalUnsent = 0;  // of every connection's queue
  int refused = 0;

  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::uint8_t header[kRequestHeaderSize];
    std::uint32_t size = 0;  // the data size the header announces
    Bytes payload;
    Bytes slice;
    std::deque<std::shared_ptr<Bytes>> out;
    std::size_t unsent = 0;  // bytes of `out` not yet written
    bool paused = false;     // not read from until its answers leave
    std::string peer;        // the client's address
  };
  std::shared_ptr<Connection> current;
  // The connections served now (I/O thread only).
  std::vector<std::weak_ptr<Connection>> live;

  // Whether one more connection from `peer` fits the caps, in all and per peer.
  // A connection whose client has gone is let go first, so a flood of short
  // connections never counts against the next one.
  bool Admit(const std::string& peer) {
    std::erase_if(live, [](const std::weak_ptr<Connection>& w) {
      const auto c = w.lock();
      if (!c || !c->socket.is_open()) return true;
      // A client that ended its side is gone, whatever it left unread.
      pollfd p{c->socket.native_handle(), POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        boost::system::error_code ignored;
        c->socket.close(ignored);
        return true;
      }
      return false;
    });
    const auto mine = std::count_if(live.begin(), live.end(), [&](const std::weak_ptr<Connection>& w) {
      const auto c = w.lock();
      return c && c->peer == peer;
    });
    return live.size() < kMaxConnections && static_cast<std::size_t>(mine) < kMaxConnectionsPerPeer;
  }

  void Accept() {
    auto connection = std::make_shared<Connection>(io);
    acceptor.async_accept(connection->socket, [self = this, connection](const boost::system::error_code& e) {
      if (e) return;
      boost::system::error_code ignored;
      const auto remote = connection->socket.remote_endpoint(ignored);
      connection->peer = remote.address().to_string();
      if (!self->Admit(connection->peer)) {
        connection->socket.close(ignored);
        std::lock_guard guard(self->lock);
        ++self->refused;
        self->changed.notify_all();
        return self->Accept();
      }
      self->live.push_back(connection);
      {
        std::lock_guard guard(self->lock);
        ++self->connections;
        self->clients.push_back(remote.address().to_string() + ":" + std::to_string(remote.port()));
        if (self->clients.size() > kKeptClients) self->clients.pop_front();
        self->changed.notify_all();
      }
      // Held answers no longer go to the connection that was current.
      if (auto previous = std::exchange(self->current, connection)) self->ResumeIfDrained(previous);
      self->ReadHeader(connection);
      self->Accept();
    });
  }

  void Closed(const std::shared_ptr<Connection>& c) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
    std::lock_guard guard(lock);
    ++clientCloses;
    changed.notify_all();
  }

  void ReadHeader(const std::shared_ptr<Connection>& c) {
    asio::async_read(c->socket, asio::buffer(c->header),
                     [self = this, c](const boost::system::error_code& e, std::size_t) {
                       if (e) return self->Closed(c);
                       c->size = PeekDataSize(c->header);
                       if (c->size > kMaxFrameDataSize) return self->Closed(c);
                       c->payload.clear();
                       self->ReadData(c);
                     });
  }

  // Reads the frame's data slice by slice.
  void ReadData(const std::shared_ptr<Connection>& c) {
    if (c->payload.size() == c->size) {
      c->slice = Bytes();
      return OnFrame(c);
    }
    c->slice.resize(std::min<std::size_t>(kReadSlice, c->size - c->payload.size()));
    asio::async_read(c->socket, asio::buffer(c->slice),
                     [self = this, c](const boost::system::error_code& e, std::size_t) {
                       if (e) return self->Closed(c);
                       c->payload.insert(c->payload.end(), c->slice.begin(), c->slice.end());
                       self->ReadData(c);
                     });
  }

  void Keep(Frame frame) {
    frameBytes += frame.payload.size();
    frames.push_back(std::move(frame));
    ++framesRead;
    while (frames.size() > 1 && (frames.size() > kKeptFrames || frameBytes > kKeptFrameBytes)) {
      frameBytes -= frames.front().payload.size();
      frames.pop_front();
    }
  }

  void OnFrame(const std::shared_ptr<Connection>& c) {
    Bytes bytes(c->header, c->header + kRequestHeaderSize);
    const RequestHeader h = ReadRequestHeader(bytes);
    Reply mode;
    Bytes bad;
    RequestHandler decide;
    {
      std::lock_guard guard(lock);
      Keep({h, c->payload});
      mode = reply;
      bad = malformed;
      decide = handler;
      changed.notify_all();
    }
    // A frame with a cookie and method 0 is an answer, not a request: recorded only.
    const bool request = h.cookie != 0 && h.method != 0;
    if (request && decide) {
      Decision decision;
      try {
        decision = decide(Frame{h, c->payload});
      } catch (const std::exception&) {
        decision.kind = Decision::Kind::Drop;
      }
      switch (decision.kind) {
        case Decision::Kind::Answer:
          Write(c, MakeFrame(kProtocolVersion, 0, h.userId, h.cookie, decision.payload));
          break;
        case Decision::Kind::Hold: {
          std::lock_guard guard(lock);
          Hold(MakeFrame(kProtocolVersion, 0, h.userId, h.cookie, decision.payload));
          break;
        }
        case Decision::Kind::Silent: break;
        case Decision::Kind::Drop: {
          boost::system::error_code ignored;
          c->socket.close(ignored);
          return;
        }
      }
    } else if (request) {
      Bytes answerPayload;
      ob_asio::WriteNetInt32(answerPayload, 0);
      answerPayload.insert(answerPayload.end(), c->payload.begin(), c->payload.end());
      switch (mode) {
        case Reply::Answer: Write(c, MakeFrame(kProtocolVersion, 0, h.userId, h.cookie, answerPayload)); break;
        case Reply::WrongVersion: Write(c, MakeFrame(5, 0, h.userId, h.cookie, answerPayload)); break;
        case Reply::Late: {
          std::lock_guard guard(lock);
          Hold(MakeFrame(kProtocolVersion, 0, h.userId, h.cookie, answerPayload));
          break;
        }
        case Reply::Malformed: Write(c, bad); break;
        case Reply::Drop: {
          boost::system::error_code ignored;
          c->socket.close(ignored);
          return;
        }
        case Reply::Silent: break;
      }
    }
    ReadNextOrPause(c);
  }

  // Called with the lock held.
  void Hold(Bytes answer) {
    heldBytes += answer.size();
    held.push_back(std::move(answer));
  }

  // The answers a connection has not taken yet: its queue, and the held ones when
  // they are to go to it.
  std::size_t Unsent(const std::shared_ptr<Connection>& c) {
    std::lock_guard guard(lock);
    const std::size_t unsent = c->unsent + (c == current ? heldBytes : 0);
    peakUnsent = std::max(peakUnsent, unsent);
    return unsent;
  }

  // A client that does not read its answers is not read from either, until they
  // have left: what the stand-in keeps for it stays bounded.
  void ReadNextOrPause(const std::shared_ptr<Connection>& c) {
    if (Unsent(c) <= kMaxUnsentBytes && totalUnsent <= kMaxTotalUnsentBytes) return ReadHeader(c);
    c->paused = true;
    std::lock_guard guard(lock);
    ++readingPauses;
    changed.notify_all();
  }

  void ResumeIfDrained(const std::shared_ptr<Connection>& c) {
    if (!c->paused || !c->socket.is_open() || Unsent(c) > kMaxUnsentBytes || totalUnsent > kMaxTotalUnsentBytes) {
      return;
    }
    c->paused = false;
    ReadHeader(c);
  }

  // Once the answers of all connections are back within their bound, every
  // connection paused for it is read again.
  void ResumeAllIfDrained() {
    if (totalUnsent > kMaxTotalUnsentBytes) return;
    for (const std::weak_ptr<Connection>& w : std::vector<std::weak_ptr<Connection>>(live)) {
      if (const auto c = w.lock()) ResumeIfDrained(c);
    }
  }

  void Write(const std::shared_ptr<Connection>& c, Bytes bytes) {
    totalUnsent += bytes.size();
    c->unsent += bytes.size();
    c->out.push_back(std::make_shared<Bytes>(std::move(bytes)));
    Unsent(c);
    if (c->out.size() == 1) WriteNext(c);
  }

  void WriteNext(const std::shared_ptr<Connection>& c) {
    asio::async_write(c->socket, asio::buffer(*c->out.front()),
                      [self = this, c](const boost::system::error_code& e, std::size_t) {
                        c->unsent -= c->out.front()->size();
                        self->totalUnsent -= c->out.front()->size();
                        c->out.pop_front();
                        if (e) {
                          self->totalUnsent -= c->unsent;
                          c->out.clear();
                          c->unsent = 0;
                          self->ResumeAllIfDrained();
                          return;
                        }
                        if (!c->out.empty()) self->WriteNext(c);
                        self->ResumeIfDrained(c);
                        self->ResumeAllIfDrained();
                      });
  }

  // Runs `action` on the I/O thread and waits for it.
  void Run(std::function<void()> action) {
    std::promise<void> done;
    asio::post(io, [&] {
      action();
      done.set_value();
    });
    done.get_future().wait();
  }

  bool Wait(const std::function<bool()>& condition) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), condition);
  }
};

CStandin::CStandin(std::uint16_t port, Reply reply, const std::string& address) : m_impl(std::make_shared<Impl>()) {
  m_impl->reply = reply;
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  m_impl->Accept();
  m_impl->thread = std::thread([impl = m_impl] { impl->io.run(); });
}

CStandin::~CStandin() {
  m_impl->Run([impl = m_impl.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->current) impl->current->socket.close(ignored);
    impl->current.reset();
  });
  m_impl->work.reset();
  m_impl->io.stop();
  m_impl->thread.join();
}

std::uint16_t CStandin::Port() const { return m_impl->acceptor.local_endpoint().port(); }

void CStandin::SetReply(Reply reply) {
  std::lock_guard guard(m_impl->lock);
  m_impl->reply = reply;
}

void CStandin::SetMalformed(Bytes bytes) {
  std::lock_guard guard(m_impl->lock);
  m_impl->malformed = std::move(bytes);
}

void CStandin::SetRequestHandler(RequestHandler handler) {
  std::lock_guard guard(m_impl->lock);
  m_impl->handler = std::move(handler);
}

void CStandin::ReleaseHeld() {
  m_impl->Run([impl = m_impl.get()] {
    std::deque<Bytes> held;
    {
      std::lock_guard guard(impl->lock);
      held.swap(impl->held);
      impl->heldBytes = 0;
    }
    if (!impl->current) return;
    for (auto& b : held) impl->Write(impl->current, std::move(b));
    impl->ResumeIfDrained(impl->current);
  });
}

void CStandin::Send(const Bytes& bytes) {
  m_impl->Run([impl = m_impl.get(), bytes] {
    if (impl->current) impl->Write(impl->current, bytes);
  });
}

void CStandin::DropConnection() {
  m_impl->Run([impl = m_impl.get()] {
    if (!impl->current) return;
    boost::system::error_code ignored;
    impl->current->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl->current->socket.close(ignored);
  });
}

void CStandin::StopListening() {
  m_impl->Run([impl = m_impl.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

bool CStandin::WaitForConnections(int n) {
  return m_impl->Wait([&] { return m_impl->connections >= n; });
}

bool CStandin::WaitForFrames(std::size_t n) {
  return m_impl->Wait([&] { return m_impl->framesRead >= n; });
}

bool CStandin::WaitForClientClose(int n) {
  return m_impl->Wait([&] { return m_impl->clientCloses >= n; });
}

int CStandin::Connections() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->connections;
}

int CStandin::Refused() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->refused;
}

std::vector<Frame> CStandin::Frames() const {
  std::lock_guard guard(m_impl->lock);
  return std::vector<Frame>(m_impl->frames.begin(), m_impl->frames.end());
}

std::size_t CStandin::FramesRead() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->framesRead;
}

bool CStandin::WaitForReadingPaused(std::size_t n) {
  return m_impl->Wait([&] { return m_impl->readingPauses >= n; });
}

std::size_t CStandin::PeakUnsentBytes() const {
  std::lock_guard guard(m_impl->lock);
  return m_impl->peakUnsent;
}

std::vector<std::string> CStandin::ClientEndpoints() const {
  std::lock_guard guard(m_impl->lock);
  return std::vector<std::string>(m_impl->clients.begin(), m_impl->clients.end());
}

Bytes CStandin::MakeFrame(std::uint32_t version, std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
                          const Bytes& payload) {
  Bytes frame;
  for (const std::uint32_t word : {version, method, userId, cookie, static_cast<std::uint32_t>(payload.size())}) {
    ob_asio::WriteNetInt32(frame, word);
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace authserver_standin
