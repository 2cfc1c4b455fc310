#include "tools/rarod-standin/standin-server.h"

#include <sys/socket.h>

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

}  // namespace

struct CRarodStandin::Impl {
  using Clock = std::chrono::steady_clock;

  CRarodModel& model;
  const CKerberosSettings kerberos;
  const std::chrono::milliseconds idleTimeout;
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::mutex lock;  // guards live, threads, finished and deadlines
  std::condition_variable deadlineChanged;
  std::set<std::shared_ptr<tcp::socket>> live;
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::uint64_t> finished;  // threads whose connection has ended, to join
  std::uint64_t nextThread = 0;
  // When each waiting connection is shut down unless its bytes arrive first.
  std::map<tcp::socket*, Clock::time_point> deadlines;
  std::thread acceptThread;
  std::thread watchThread;

  Impl(CRarodModel& m, CKerberosSettings k, std::chrono::milliseconds idle)
      : model(m), kerberos(std::move(k)), idleTimeout(idle) {}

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
      live.insert(socket);
      const std::uint64_t id = nextThread++;
      threads.emplace(id, std::thread([this, socket, id] {
        Serve(*socket);
        std::lock_guard<std::mutex> inner(lock);
        deadlines.erase(socket.get());
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        live.erase(socket);
        finished.push_back(id);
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

  // The connection must deliver what is awaited within the idle time-out.
  void Await(tcp::socket& socket) {
    std::lock_guard<std::mutex> guard(lock);
    deadlines[&socket] = Clock::now() + idleTimeout;
    deadlineChanged.notify_all();
  }
  void Arrived(tcp::socket& socket) {
    std::lock_guard<std::mutex> guard(lock);
    deadlines.erase(&socket);
  }

  // Shuts down the connections whose deadline has passed; their blocked reads end.
  void WatchLoop() {
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto it = deadlines.begin(); it != deadlines.end();) {
        if (it->second <= now) {
          ::shutdown(it->first->native_handle(), SHUT_RDWR);
          it = deadlines.erase(it);
        } else {
          next = std::min(next, it->second);
          ++it;
        }
      }
      if (next == Clock::time_point::max()) {
        deadlineChanged.wait(guard);
      } else {
        deadlineChanged.wait_until(guard, next);
      }
    }
  }

  // Returns when the client goes away, the model drops the connection, or a
  // request cannot be followed.
  void Serve(tcp::socket& socket) {
    try {
      rarod::CSocketStream stream(socket);
      Await(socket);
      const bool opened = Open(socket, stream);
      Arrived(socket);
      if (!opened) return;
      CWireReader reader(stream);
      CWireWriter writer(stream);
      for (;;) {
        std::int32_t version = 0;
        std::int32_t id = 0;
        Await(socket);
        reader(version, id);
        const CDispatch* entry = version == rarod::kProtocolVersion ? FindDispatch(id) : nullptr;
        if (entry == nullptr) {
          writer(static_cast<std::int32_t>(ERROR_INVALID_FUNCTION), ob_str::Format("unknown call %1%", id));
          return;
        }
        CRecordingStream recording(stream);
        CWireReader requestReader(recording);
        entry->decode(requestReader);
        Arrived(socket);
        const Bytes request = recording.recorded;
        model.RecordRequest(id, std::move(recording.recorded));
        const CAnswer answer = model.AnswerFor(id, request).value_or(CAnswer{entry->defaultAnswer(), false});
        if (!answer.bytes.empty()) stream.WriteBuffer(answer.bytes);
        if (answer.close) return;
      }
    } catch (const std::exception&) {
      // A client that closed or sent what cannot be decoded ends its connection.
    }
  }

  // Runs the opening and records it; true when management calls may follow.
  bool Open(tcp::socket& socket, rarod::IWireStream& stream) {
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
  using AuthenticationStep = std::optional<Bytes> (Impl::*)(tcp::socket&, CWireReader&, COpening&);
  struct CAuthentication {
    rarod::OpeningCall id;
    AuthenticationStep serve;
  };

  // Returns the last answer of the opening unsent, so that the opening is recorded
  // before the client can learn how it ended.
  std::optional<Bytes> RunOpening(tcp::socket& socket, rarod::IWireStream& stream, COpening& opening) {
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
        return (this->*entry.serve)(socket, reader, opening);
      }
    }
    return std::nullopt;
  }

  std::optional<Bytes> PlainAuthentication(tcp::socket&, CWireReader& reader, COpening& opening) {
    std::int32_t zero = 0;
    reader(zero);
    return Accepted(opening);
  }

  // The Kerberos exchange runs on the socket itself, between the request and the
  // answer of the call; the request's principal is only what the client claims.
  std::optional<Bytes> KerberosAuthentication(tcp::socket& socket, CWireReader& reader, COpening& opening) {
    reader(opening.claimed);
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
                             std::chrono::milliseconds idleTimeout) {
  CheckKerberosSettings(kerberos);
  m_impl = std::make_unique<Impl>(model, std::move(kerberos), idleTimeout);
  boost::system::error_code error;
  const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
  m_impl->acceptor.open(endpoint.protocol(), error);
  if (!error) m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) m_impl->acceptor.bind(endpoint, error);
  if (!error) m_impl->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) throw CObError(ob_asio::WsaCodeOf(error), OB_WHERE, ob::SystemCategory());
  m_impl->watchThread = std::thread([impl = m_impl.get()] { impl->WatchLoop(); });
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
    m_impl->deadlineChanged.notify_all();
  }
  m_impl->watchThread.join();
  for (auto& [id, thread] : threads) thread.join();
}

std::uint16_t CRarodStandin::Port() const { return m_impl->acceptor.local_endpoint().port(); }

}  // namespace rarod_standin
