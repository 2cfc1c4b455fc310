#include "tools/rarod-standin/standin-server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"
#include "rpccs/stream-ops-net.h"

namespace rarod_standin {

namespace {

using boost::asio::ip::tcp;
using rarod::CWireReader;
using rarod::CWireWriter;

// Decodes one call's request with the client's own field lists; the bytes read are
// what the recording stream below keeps.
struct CDispatch {
  std::int32_t id;
  void (*decode)(CWireReader&);
  Bytes (*defaultAnswer)();
};

template <CallId Id>
void DecodeRequest(CWireReader& reader) {
  typename CallTraits<Id>::Request request{};
  reader.Get(request);
}

template <CallId Id>
Bytes DefaultAnswer() {
  return ResultBytes(typename CallTraits<Id>::Response{});
}

constexpr auto kDispatch = std::to_array<CDispatch>({
#define STANDIN_DISPATCH(id, name, request, response) \
  {id, &DecodeRequest<CallId::name>, &DefaultAnswer<CallId::name>},
    RAROD_CALLS(STANDIN_DISPATCH)
#undef STANDIN_DISPATCH
});

const CDispatch* FindDispatch(std::int32_t id) {
  for (const auto& entry : kDispatch) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Reads through another stream and keeps every byte read, in wire order.
class CRecordingStream final : public rarod::IWireStream {
 public:
  explicit CRecordingStream(rarod::IWireStream& source) : m_source(source) {}
  Bytes recorded;

  void WriteInt32(std::uint32_t) override { throw std::logic_error("the recording stream only reads"); }
  void WriteInt64(std::uint64_t) override { throw std::logic_error("the recording stream only reads"); }
  void WriteBuffer(const std::string&) override { throw std::logic_error("the recording stream only reads"); }
  void WriteBuffer(const Bytes&) override { throw std::logic_error("the recording stream only reads"); }
  std::uint32_t ReadInt32() override {
    const std::uint32_t value = m_source.ReadInt32();
    rarod::CBytesStream(recorded).WriteInt32(value);
    return value;
  }
  std::uint64_t ReadInt64() override {
    const std::uint64_t value = m_source.ReadInt64();
    rarod::CBytesStream(recorded).WriteInt64(value);
    return value;
  }
  void ReadBuffer(Bytes& buffer) override {
    m_source.ReadBuffer(buffer);
    recorded.insert(recorded.end(), buffer.begin(), buffer.end());
  }
  std::optional<std::size_t> Remaining() const override { return m_source.Remaining(); }

 private:
  rarod::IWireStream& m_source;
};

// The wire stream of one connection, on its blocking socket. Each read waits for
// the bytes of the thing awaited (BeginWait: an opening, or the next request)
// until one deadline, so a client that trickles its bytes is held to the same
// bound as a silent one. The socket's own receive time-out carries the deadline,
// changed only when a request arrives in pieces: a whole request costs one
// receive and no other thread. During the opening (Exact) no byte beyond the one
// asked for is taken, since the Kerberos exchange reads the socket itself after
// it; afterwards whatever has arrived is taken in one receive. Writes go out at
// once, each in one send. Failures and time-outs throw std::runtime_error.
class CFrameStream final : public rarod::IWireStream {
 public:
  using Clock = std::chrono::steady_clock;

  CFrameStream(int fd, std::chrono::milliseconds idle) : m_fd(fd), m_idle(idle) { SetReceiveTimeout(idle); }

  void BeginWait() {
    m_deadline = Clock::now() + m_idle;
    if (m_timeout != m_idle) SetReceiveTimeout(m_idle);
  }
  void SetExact(bool exact) { m_exact = exact; }
  // For a reader of the socket itself: what is left of the deadline, and nothing
  // may wait unread in this stream.
  void HandOver() {
    if (m_at != m_in.size()) throw std::runtime_error("bytes beyond the opening call");
    SetReceiveTimeout(TimeLeft());
  }

  void WriteInt32(std::uint32_t value) override {
    Bytes bytes;
    rarod::CBytesStream(bytes).WriteInt32(value);
    Send(bytes.data(), bytes.size());
  }
  void WriteInt64(std::uint64_t value) override {
    Bytes bytes;
    rarod::CBytesStream(bytes).WriteInt64(value);
    Send(bytes.data(), bytes.size());
  }
  void WriteBuffer(const std::string& bytes) override { Send(bytes.data(), bytes.size()); }
  void WriteBuffer(const Bytes& bytes) override { Send(bytes.data(), bytes.size()); }
  std::uint32_t ReadInt32() override {
    std::uint8_t b[4];
    Take(b, 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  }
  std::uint64_t ReadInt64() override {
    const std::uint64_t high = ReadInt32();
    return high << 32 | ReadInt32();
  }
  void ReadBuffer(Bytes& buffer) override { Take(buffer.data(), buffer.size()); }
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  std::chrono::milliseconds TimeLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) throw std::runtime_error("the client was too slow");
    return left;
  }
  void SetReceiveTimeout(std::chrono::milliseconds timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // 0 would mean no time-out at all
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_timeout = timeout;
  }
  void Send(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t sent = ::send(m_fd, p, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw std::runtime_error("send failed");
      p += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }
  // Receives at least one byte: at most `want` (Exact) or what has arrived, up
  // to a chunk.
  void Fill(std::size_t want) {
    if (m_at == m_in.size()) {
      m_in.clear();
      m_at = 0;
    }
    // The first receive of an awaited thing keeps the time-out BeginWait set; a
    // later one, for a thing arriving in pieces, gets only what is left.
    const auto left = TimeLeft();
    if (left < m_timeout - std::chrono::milliseconds(1)) SetReceiveTimeout(left);
    // Storage follows what arrives, never what a length word announces.
    const std::size_t room = m_exact ? std::min(want, kChunk) : kChunk;
    const std::size_t had = m_in.size();
    m_in.resize(had + room);
    for (;;) {
      const ssize_t got = ::recv(m_fd, m_in.data() + had, room, 0);
      if (got > 0) {
        m_in.resize(had + static_cast<std::size_t>(got));
        return;
      }
      m_in.resize(had);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) throw std::runtime_error("the client closed the connection");
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw std::runtime_error("the client was too slow");
      throw std::runtime_error(std::string("receive failed: ") + std::strerror(errno));
    }
  }
  void Take(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      if (m_at == m_in.size()) Fill(size);
      const std::size_t n = std::min(size, m_in.size() - m_at);
      std::memcpy(out, m_in.data() + m_at, n);
      m_at += n;
      out += n;
      size -= n;
    }
  }

  int m_fd;
  std::chrono::milliseconds m_idle;
  std::chrono::milliseconds m_timeout{0};
  Clock::time_point m_deadline = Clock::now();
  bool m_exact = true;
  Bytes m_in;
  std::size_t m_at = 0;
};

}  // namespace

struct CRarodStandin::Impl {
  using Clock = std::chrono::steady_clock;

  CRarodModel& model;
  const CKerberosSettings kerberos;
  const std::chrono::milliseconds idleTimeout;
  const std::size_t maxConnections;
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::mutex lock;  // guards live, threads and finished
  std::condition_variable liveChanged;
  std::set<std::shared_ptr<tcp::socket>> live;
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::uint64_t> finished;  // threads whose connection has ended, to join
  std::uint64_t nextThread = 0;
  std::size_t turnedAway = 0;
  std::thread acceptThread;
  std::string address;

  Impl(CRarodModel& m, CKerberosSettings k, std::chrono::milliseconds idle, std::size_t cap)
      : model(m), kerberos(std::move(k)), idleTimeout(idle), maxConnections(cap) {}

  void AcceptLoop() {
    while (!stopping) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code error;
      acceptor.accept(*socket, error);
      JoinFinished();
      if (stopping) break;
      if (error) continue;
      socket->set_option(tcp::no_delay(true), error);
      std::lock_guard<std::mutex> guard(lock);
      if (live.size() >= maxConnections) {
        // Full: the connection is closed at once rather than given a thread.
        boost::system::error_code ignored;
        socket->close(ignored);
        ++turnedAway;
        liveChanged.notify_all();
        continue;
      }
      live.insert(socket);
      const std::uint64_t id = nextThread++;
      const std::uint64_t connection = model.NewConnection();
      threads.emplace(id, std::thread([this, socket, id, connection] {
        Serve(*socket, connection);
        std::lock_guard<std::mutex> inner(lock);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        live.erase(socket);
        finished.push_back(id);
        liveChanged.notify_all();
      }));
    }
  }

  // Joins the threads of connections that have ended.
  void JoinFinished() {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> guard(lock);
      for (const auto id : finished) {
        const auto it = threads.find(id);
        done.push_back(std::move(it->second));
        threads.erase(it);
      }
      finished.clear();
    }
    for (auto& thread : done) thread.join();
  }

  // Returns when the client goes away, the model drops the connection, or a
  // request cannot be followed.
  void Serve(tcp::socket& socket, std::uint64_t connection) {
    try {
      CFrameStream stream(socket.native_handle(), idleTimeout);
      stream.BeginWait();
      if (!Open(socket, stream)) return;
      stream.SetExact(false);
      CWireReader reader(stream);
      CWireWriter writer(stream);
      for (;;) {
        std::int32_t version = 0;
        std::int32_t id = 0;
        stream.BeginWait();
        reader(version, id);
        const CDispatch* entry = version == rarod::kProtocolVersion ? FindDispatch(id) : nullptr;
        if (entry == nullptr) {
          writer(static_cast<std::int32_t>(ERROR_INVALID_FUNCTION), ob_str::Format("unknown call %1%", id));
          return;
        }
        CRecordingStream recording(stream);
        CWireReader requestReader(recording);
        entry->decode(requestReader);
        const Bytes request = recording.recorded;
        model.RecordRequest(id, std::move(recording.recorded), connection);
        std::shared_ptr<const CAnswer> answer = model.AnswerFor(id, request, connection);
        if (!answer) answer = std::make_shared<const CAnswer>(CAnswer{entry->defaultAnswer(), false});
        if (!answer->bytes.empty()) stream.WriteBuffer(answer->bytes);
        if (answer->close) return;
      }
    } catch (const std::exception&) {
      // A client that closed or sent what cannot be decoded ends its connection.
    }
  }

  // Runs the opening and records it; true when management calls may follow.
  bool Open(tcp::socket& socket, CFrameStream& stream) {
    COpening opening;
    std::optional<Bytes> answer;
    try {
      answer = RunOpening(socket, stream, opening);
    } catch (const std::exception&) {
      // The client went away or sent what cannot be decoded: the opening ends here.
      answer.reset();
      opening.opened = false;
    }
    model.RecordOpening(opening);
    if (!answer) return false;
    stream.WriteBuffer(*answer);
    return opening.opened;
  }

  // The authentication calls that may follow the introduce call, by id. Each reads
  // the rest of its request and returns its answer, or nothing to end the connection
  // unanswered.
  using AuthenticationStep = std::optional<Bytes> (Impl::*)(tcp::socket&, CFrameStream&, CWireReader&, COpening&);
  struct CAuthentication {
    rarod::OpeningCall id;
    AuthenticationStep serve;
  };

  // Returns the last answer of the opening unsent, so that the opening is recorded
  // before the client can learn how it ended.
  std::optional<Bytes> RunOpening(tcp::socket& socket, CFrameStream& stream, COpening& opening) {
    static constexpr auto kAuthentications = std::to_array<CAuthentication>({
        {rarod::OpeningCall::InsecuredAuth, &Impl::PlainAuthentication},
        {rarod::OpeningCall::SecuredAuth, &Impl::KerberosAuthentication},
    });
    CWireReader reader(stream);
    CWireWriter writer(stream);
    std::int32_t version = 0;
    std::int32_t id = 0;
    reader(version, id);
    if (version != rarod::kProtocolVersion || id != static_cast<std::int32_t>(rarod::OpeningCall::Introduce)) {
      return std::nullopt;
    }
    reader(opening.introduced.emplace());
    if (const auto refusal = model.OpeningRefusal()) {
      opening.status = refusal->first;
      return RefusalBytes(refusal->first, refusal->second);
    }
    writer(std::int32_t{0});
    opening.status = 0;
    reader(version, id);
    if (version != rarod::kProtocolVersion) return std::nullopt;
    for (const auto& entry : kAuthentications) {
      if (static_cast<std::int32_t>(entry.id) == id) {
        opening.authentication = entry.id;
        return (this->*entry.serve)(socket, stream, reader, opening);
      }
    }
    return std::nullopt;
  }

  std::optional<Bytes> PlainAuthentication(tcp::socket&, CFrameStream&, CWireReader& reader, COpening& opening) {
    std::int32_t zero = 0;
    reader(zero);
    return Accepted(opening);
  }

  // The Kerberos exchange runs on the socket itself, between the request and the
  // answer of the call; the request's principal is only what the client claims.
  std::optional<Bytes> KerberosAuthentication(tcp::socket& socket, CFrameStream& stream, CWireReader& reader,
                                             COpening& opening) {
    reader(opening.claimed);
    stream.HandOver();
    const CKerberosOutcome outcome = AcceptKerberosLogin(socket.native_handle(), kerberos);
    if (outcome.code != 0) {
      opening.kerberosCode = outcome.code;
      opening.kerberosText = outcome.text;
      return std::nullopt;
    }
    opening.authenticated = outcome.client;
    if (const auto refusal = model.CheckKerberosLogin(outcome.client)) {
      opening.status = refusal->status;
      return RefusalBytes(refusal->status, refusal->text);
    }
    return Accepted(opening);
  }

  static Bytes Accepted(COpening& opening) {
    opening.status = 0;
    opening.opened = true;
    return rarod::Encode(std::int32_t{0});
  }
};

CRarodStandin::CRarodStandin(CRarodModel& model, std::uint16_t port, CKerberosSettings kerberos,
                             std::chrono::milliseconds idleTimeout, std::size_t maxConnections)
    : CRarodStandin(model, CListen{"127.0.0.1", port}, std::move(kerberos), idleTimeout, maxConnections) {}

CRarodStandin::CRarodStandin(CRarodModel& model, const CListen& listen, CKerberosSettings kerberos,
                             std::chrono::milliseconds idleTimeout, std::size_t maxConnections) {
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(listen.address, error);
  if (error || !address.is_loopback()) {
    ob::ThrowError(ERROR_INVALID_PARAMETER,
                   ob_str::Format("the stand-in listens on loopback addresses only, not '%1%'", listen.address),
                   OB_WHERE);
  }
  CheckKerberosSettings(kerberos);
  m_impl = std::make_unique<Impl>(model, std::move(kerberos), idleTimeout, std::max<std::size_t>(maxConnections, 1));
  m_impl->address = listen.address;
  const tcp::endpoint endpoint(address, listen.port);
  m_impl->acceptor.open(endpoint.protocol(), error);
  if (!error) m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) m_impl->acceptor.bind(endpoint, error);
  if (!error) m_impl->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) ob::ThrowCode(ob_asio::WsaCodeOf(error), OB_WHERE);
  m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->AcceptLoop(); });
}

CRarodStandin::~CRarodStandin() {
  m_impl->stopping = true;
  // Shutting the listening socket down wakes the blocked accept.
  ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
  m_impl->acceptThread.join();
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    for (const auto& socket : m_impl->live) ::shutdown(socket->native_handle(), SHUT_RDWR);
    threads.swap(m_impl->threads);
  }
  for (auto& [id, thread] : threads) thread.join();
}

std::uint16_t CRarodStandin::Port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string CRarodStandin::Address() const { return m_impl->address; }

bool CRarodStandin::WaitForServed(std::size_t atMost) {
  std::unique_lock<std::mutex> guard(m_impl->lock);
  return m_impl->liveChanged.wait_for(guard, std::chrono::seconds(30), [&] { return m_impl->live.size() <= atMost; });
}

std::size_t CRarodStandin::TurnedAway() const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->turnedAway;
}

}  // namespace rarod_standin
