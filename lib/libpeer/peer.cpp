/*
 * Carries one TCP connection at a time to the server, as a loop on a strand: a read ends when a
 * whole frame is buffered, the frame goes to the request handler, and the next read starts.
 * Outgoing frames take the other way, from the bus into a queue that is written one frame at a
 * time. A failed read ends the loop and is reported to the handler; Start sets it going again on
 * the same object. Two counters let completions left over from a replaced connection be recognised
 * and dropped.
 */
#include "libpeer/peer.h"

#include <atomic>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/stream-ops-net.h"

namespace asio = boost::asio;

namespace {

void LogHandlerFailure(const std::exception& e) {
  ob_log::ErrorFormat("** [PEER] [HANDLER] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
}

// Runs a completion step; an exception is logged instead of ending the I/O thread.
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    LogHandlerFailure(e);
  }
}

}  // namespace

// Held by shared_ptr: each posted step and pending operation captures a reference, so the object
// outlives the Peer until the last of them has completed.
class Peer::Impl final : public TVisitingSubscriber<>, public std::enable_shared_from_this<Peer::Impl> {
 public:
  Impl(IoServiceProvider& io, const RequestHandlerFactory& handlers)
      : m_socket(io.IoService()), m_strand(asio::make_strand(io.IoService())), m_handlers(handlers) {}

  ~Impl() override {
    if (m_handler && m_id) {
      // An exception leaving a destructor would end the process, so it is logged here.
      try {
        m_handler->Forget(*this);
      } catch (const std::exception& e) {
        LogHandlerFailure(e);
      }
    }
    if (!m_remoteText.empty()) {
      ob_log::InfoFormat("<= [PEER] [LOCAL_ENDPOINT: %s] [REMOTE_ENDPOINT: %s]", m_localText, m_remoteText);
    }
  }

  const CNumericId* Id() const override { return m_id.get(); }
  CAsyncSocket& Socket() { return m_socket; }

  // Only the count changes: a pending read finds a different number when it completes and returns
  // without reporting.
  void Detach() { ++m_connection; }

  void Start() {
    ++m_connection;
    boost::system::error_code error;
    const auto local = m_socket.Socket().local_endpoint(error);
    const auto remote = error ? asio::ip::tcp::endpoint() : m_socket.Socket().remote_endpoint(error);
    // Started again without a read failure first: leave the bus under the old id
    // before the new connection's handler gives the peer its id again.
    if (m_handler && m_id) m_handler->Forget(*this);
    // Made before the error check because ReportReadError needs a handler to report to.
    m_handler = m_handlers.Create();
    if (error) {
      // No longer connected: the same path as a failed read, so the connection
      // is started over.
      ReportReadError(error);
      return;
    }
    m_localText = CEndpointInfo(local).Text();
    m_remoteText = CEndpointInfo(remote).Text();
    ob_log::InfoFormat("=> [PEER] [LOCAL_ENDPOINT: %s] [REMOTE_ENDPOINT: %s]", m_localText, m_remoteText);
    // Posted ahead of the connected message and the first read. The strand runs its work in order,
    // so frames published in answer to that message queue up after this reset and are not cleared
    // by it.
    asio::post(m_strand, [self = shared_from_this()] {
      // Whatever an earlier connection left behind belongs to no frame here.
      self->m_readBuffer.consume(self->m_readBuffer.size());
      self->m_out.clear();
      ++self->m_generation;
      self->m_writing = false;
    });
    const CEndpointInfo remoteInfo(remote);
    m_handler->OnPeerConnected(PeerConnectedMessage(m_id, *this, remoteInfo));
    asio::post(m_strand, [self = shared_from_this()] { self->Read(); });
  }

  void OnData(const IMessage& message) override {
    auto self = weak_from_this().lock();
    if (!self) return;
    auto frame = std::make_shared<asio::streambuf>();
    // The bytes are copied because the write happens later, when the message may be gone.
    const Bytes& bytes = static_cast<const DataMessage&>(message).Data();
    asio::buffer_copy(frame->prepare(bytes.size()), asio::buffer(bytes));
    frame->commit(bytes.size());
    asio::post(m_strand, [self, frame] {
      self->m_out.push_back(frame);
      if (!self->m_writing) self->WriteNext();
    });
  }

  void OnStop(const IMessage&) override {
    ob_log::DebugFormat("** [PEER] [STOP_EVENT]");
    auto self = weak_from_this().lock();
    if (!self) return;
    // The cancelled read completes with an error and, as the connection count is unchanged, is
    // reported like a lost link.
    asio::post(m_strand, [self] {
      boost::system::error_code ignored;
      self->m_socket.Socket().cancel(ignored);
    });
  }

 private:
  void WriteNext() {
    m_writing = true;
    const auto frame = m_out.front();
    // The handler holds the frame too, so its buffer stays valid during the write even if Start
    // clears the queue.
    m_socket.AsyncWrite(*frame, [self = shared_from_this(), frame, generation = m_generation](
                                    const boost::system::error_code& error, std::size_t) {
      asio::post(self->m_strand, [self, generation, error] {
        // A write of an earlier connection: its queue is gone already. A failed
        // write is noticed by the read side.
        if (generation != self->m_generation) return;
        self->m_out.pop_front();
        self->m_writing = false;
        if (!error && !self->m_out.empty()) self->WriteNext();
      });
    });
  }

  void Read() {
    m_oversized = false;
    m_socket.AsyncReadUntil(
        m_readBuffer,
        [this](IAsyncSocket::Iterator begin, IAsyncSocket::Iterator end) { return FrameComplete(begin, end); },
        [self = shared_from_this(), connection = m_connection.load()](const boost::system::error_code& error,
                                                                     std::size_t) {
          asio::post(self->m_strand, [self, error, connection] {
            // A read of a connection that has been replaced since.
            if (connection != self->m_connection) return;
            Guarded([&] { self->OnRead(error); });
          });
        });
  }

  // Match condition of the read: true ends it. With DATA_SIZE 3, 22 buffered bytes ask for more
  // and 23 give a match at begin + 23. With fewer than 20 bytes the size is still unknown, and the
  // header size stands in for it.
  std::pair<IAsyncSocket::Iterator, bool> FrameComplete(IAsyncSocket::Iterator begin, IAsyncSocket::Iterator end) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    std::uint64_t required = kRequestHeaderSize;
    if (n >= kRequestHeaderSize) {
      std::uint8_t header[kRequestHeaderSize];
      std::copy(begin, begin + kRequestHeaderSize, header);
      required = PeekDataSize(header);
    }
    ob_log::DebugFormat("** [BYTES_READ: %d] [BYTES_REQUIRED: %d]", n, required);
    if (n >= kRequestHeaderSize && required > kMaxFrameDataSize) {
      m_oversized = true;
      // Matches at once with nothing taken, so the read ends before the payload is collected;
      // OnRead turns the flag into an error.
      return {begin, true};
    }
    if (n >= required + kRequestHeaderSize) return {begin + static_cast<std::ptrdiff_t>(required + kRequestHeaderSize), true};
    return {begin, false};
  }

  void OnRead(boost::system::error_code error) {
    if (!error && m_oversized) error = boost::system::error_code(ERROR_INVALID_DATA, ob::SystemCategory());
    if (error) {
      ReportReadError(error);
      return;
    }
    // Guarded separately so that a throwing handler does not skip the Read below, which would end
    // the loop.
    Guarded([&] { ProcessFrame(); });
    Read();
  }

  void ReportReadError(const boost::system::error_code& error) {
    // Codes already in the system category are kept, others are translated: end of file is logged
    // as 0x26, a cancelled read as 0x3e3. The handler receives the untranslated error.
    const int code = error.category() == ob::SystemCategory() ? error.value() : ob_asio::WsaCodeOf(error);
    const CObError report(code, std::string(), ob::SystemCategory());
    ob_log::InfoFormat("** [PEER] [LOCAL_ENDPOINT: %s] [REMOTE_ENDPOINT: %s] [READ] [CODE: 0x%08x] %s", m_localText,
                       m_remoteText, static_cast<unsigned>(code), report.What());
    Guarded([&] { m_handler->OnPeerError(PeerErrorMessage(m_id, error)); });
  }

  // Runs only after FrameComplete has matched, so the whole frame lies at the front of the buffer;
  // bytes of a following frame stay there for the next read.
  void ProcessFrame() {
    const std::string text =
        ob_str::Format("[PROCESS_REQUEST] [PEER] [LOCAL_ENDPOINT: %s] [REMOTE_ENDPOINT: %s]", m_localText, m_remoteText);
    ob_log::CTextTrace trace(text);
    const auto* data = static_cast<const std::uint8_t*>(m_readBuffer.data().data());
    const std::size_t length = kRequestHeaderSize + PeekDataSize(data);
    Bytes bytes(data, data + length);
    boost::system::error_code ignored;
    const auto remote = m_socket.Socket().remote_endpoint(ignored);
    auto message = MakeDataMessage(m_id, CEndpointInfo(remote), bytes);
    // Consumed before the handler runs: if it throws, the same frame is not processed again.
    m_readBuffer.consume(length);
    m_handler->OnData(*message);
  }

  CAsyncSocket m_socket;
  asio::strand<asio::io_context::executor_type> m_strand;
  const RequestHandlerFactory& m_handlers;
  asio::streambuf m_readBuffer;
  std::shared_ptr<RequestHandler> m_handler;
  NumericIdPtr m_id;
  std::string m_localText;
  std::string m_remoteText;
  // The front element is the frame being written; it is removed when its write completes.
  std::deque<std::shared_ptr<asio::streambuf>> m_out;
  bool m_writing = false;
  // Raised on the strand by each Start that finds the socket connected; a write completion with an
  // older value leaves the new queue alone.
  unsigned m_generation = 0;
  // Counts the connections the socket has carried (Start and Detach); a read
  // remembers the one it was issued on.
  std::atomic<unsigned> m_connection{0};
  bool m_oversized = false;
};

// The shared_ptr is required: Start and the read and write steps call shared_from_this.
Peer::Peer(IoServiceProvider& io, const RequestHandlerFactory& handlers)
    : m_impl(std::make_shared<Impl>(io, handlers)) {}

Peer::~Peer() = default;

void Peer::Start() { m_impl->Start(); }

void Peer::Detach() { m_impl->Detach(); }

IAsyncSocket& Peer::Socket() { return m_impl->Socket(); }
