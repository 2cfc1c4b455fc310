#include "cmid/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/utf8.h"
#include "kerberos/client.h"
#include "rpccs/secured-tcp-client.h"
#include "rpccs/stream-ops-net.h"
#include "rpccs/tcp-client.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/window-thread-check.h"
#include "platform/net/sockets.h"
#include "rarod/calls.h"

namespace rarod {

namespace {

using boost::asio::ip::tcp;

// The daemon's address: host and port resolved for IPv4, the first address the
// resolver gives (no other is tried).
tcp::endpoint Resolve(const std::wstring& host, const std::wstring& port) {
  boost::asio::io_context io;
  boost::system::error_code error;
  tcp::resolver resolver(io);
  const auto addresses = resolver.resolve(tcp::v4(), ToUtf8(host), ToUtf8(port), error);
  if (error) ob::ThrowCode(ob_asio::WsaCodeOf(error), OB_WHERE);
  if (addresses.empty()) ob::ThrowCode(WSAHOST_NOT_FOUND, OB_WHERE);
  return addresses.begin()->endpoint();
}

// The wire stream of a connection. A request collects in a buffer and leaves in
// one send when the answer is awaited (the first read after writing) or the
// stream is flushed; answers are received in large chunks and their fields taken
// from the chunk. The connection's time-out bounds each call as a whole: the
// first write after an answer (a new request) starts the call's deadline, and
// every wait of its request and answer has only what is left of it, so a daemon
// that trickles its answer cannot stretch the call. The opening (the connect and
// the opening calls, with the Kerberos exchange between them) is one call in
// this sense: its deadline starts before the connect and holds until the
// opening's last answer.
//
// The socket is blocking and an answer is awaited by the receive itself, bounded
// by the socket's receive time-out, which is set to what is left of the call
// only when it differs from that by more than a little (so a call in the common
// case costs its send and its receive and no more); a send that would block
// waits on the socket for what is left. A time-out throws CObError WSAETIMEDOUT,
// a closed peer ERROR_HANDLE_EOF, any other socket failure its own code.
class CTimedSocketStream final : public IWireStream {
 public:
  CTimedSocketStream(int fd, unsigned int timeoutSeconds) : m_fd(fd), m_timeoutMs(timeoutSeconds * 1000) {
    Rearm();
  }

  // The opening, started at `start` (before the connect), is one call until
  // EndOpening: the calls in it share its deadline.
  void BeginOpening(std::chrono::steady_clock::time_point start) {
    m_deadline = start + std::chrono::milliseconds(m_timeoutMs);
    m_opening = true;
  }
  void EndOpening() {
    m_opening = false;
    m_phase = Phase::Idle;
  }
  // Whole seconds left of the current call's deadline, at least 1 (0: no bound).
  unsigned int SecondsLeft() const {
    if (m_timeoutMs == 0) return 0;
    const auto left = std::chrono::ceil<std::chrono::seconds>(m_deadline - Clock::now()).count();
    return static_cast<unsigned int>(std::max<std::int64_t>(left, 1));
  }
  // Takes the socket as its own again after another user of it (the Kerberos
  // exchange) changed its mode or time-outs.
  void Rearm() {
    const int flags = ::fcntl(m_fd, F_GETFL);
    m_blocking = flags != -1 && ((flags & O_NONBLOCK) == 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
    m_receiveTimeoutMs = -1;
  }

  void WriteInt32(std::uint32_t value) override {
    const std::uint32_t wire = htonl(value);
    Append(&wire, sizeof wire);
  }
  void WriteInt64(std::uint64_t value) override {
    WriteInt32(static_cast<std::uint32_t>(value >> 32));
    WriteInt32(static_cast<std::uint32_t>(value));
  }
  void WriteBuffer(const std::string& bytes) override { Append(bytes.data(), bytes.size()); }
  void WriteBuffer(const Bytes& bytes) override { Append(bytes.data(), bytes.size()); }
  std::uint32_t ReadInt32() override {
    std::uint32_t wire = 0;
    Take(&wire, sizeof wire);
    return ntohl(wire);
  }
  std::uint64_t ReadInt64() override {
    const std::uint64_t high = ReadInt32();
    return (high << 32) | ReadInt32();
  }
  void ReadBuffer(Bytes& buffer) override { Take(buffer.data(), buffer.size()); }
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }
  std::uint64_t Position() const override { return m_position; }
  // What was received and not read: in the buffer, and waiting in the socket.
  std::size_t Available() const override {
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    return (m_inEnd - m_inAt) + static_cast<std::size_t>(queued);
  }
  bool ReadInPlace(std::size_t n, InPlaceUse use, void* context) override {
    if (n > kChunk) return false;
    Flush();
    if (m_inEnd - m_inAt < n) {
      // The rest of the buffer moves to its front, and more is received after it.
      if (!m_in) m_in = std::make_unique_for_overwrite<char[]>(kChunk);
      std::memmove(m_in.get(), m_in.get() + m_inAt, m_inEnd - m_inAt);
      m_inEnd -= m_inAt;
      m_inAt = 0;
      while (m_inEnd < n) m_inEnd += ReceiveSome(m_in.get() + m_inEnd, kChunk - m_inEnd);
    }
    use(reinterpret_cast<const std::uint8_t*>(m_in.get() + m_inAt), n, context);
    m_inAt += n;
    m_position += n;
    return true;
  }

  // Sends what was written and not yet sent.
  void Flush() {
    if (m_out.empty()) return;
    // The buffer is dropped whatever happens: after a failed send the stream is
    // out of step and the connection is closed.
    std::string out;
    out.swap(m_out);
    Send(out.data(), out.size());
  }
  // True when bytes were received beyond what has been read.
  bool HasUnreadInput() const { return m_inAt < m_inEnd; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kChunk = 64 * 1024;

  // A call starts with its first write (the first after the last answer was
  // read from) and ends when the next begins.
  enum class Phase { Idle, Writing, Reading };
  void StartCall() {
    if (!m_opening) m_deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
  }
  void Append(const void* data, std::size_t size) {
    if (m_phase != Phase::Writing) StartCall();
    m_phase = Phase::Writing;
    m_out.append(static_cast<const char*>(data), size);
  }

  // Waits for the socket within what is left of the call's deadline; once it
  // has passed, only what is already there is taken.
  void WaitFor(platform::net::SocketWait what) {
    DWORD wait = 0;  // no bound
    if (m_timeoutMs != 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      wait = static_cast<DWORD>(std::max<std::int64_t>(left, 1));
    }
    const int code = platform::net::WaitForSocket(m_fd, what, wait);
    if (code == WSAETIMEDOUT) ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
    if (code != 0) ob::ThrowCode(code, OB_WHERE);
  }
  void Send(const char* p, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(m_fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WaitFor(platform::net::SocketWait::kWritable);
          continue;
        }
        ob::ThrowCode(platform::WsaFromErrno(errno), OB_WHERE);
      }
      p += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }
  // The socket's receive time-out made what is left of the call, unless it is
  // that already within a twentieth of the time-out (at most 250 ms): a call
  // ends by its deadline plus that much at the latest.
  void ArmReceive() {
    std::int64_t wanted = 0;  // no bound
    if (m_timeoutMs != 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      wanted = std::max<std::int64_t>(left, 1);
      const std::int64_t slack = std::min<std::int64_t>(250, std::max<std::int64_t>(m_timeoutMs / 20, 1));
      if (m_receiveTimeoutMs > 0 && std::abs(m_receiveTimeoutMs - wanted) <= slack) return;
    } else if (m_receiveTimeoutMs == 0) {
      return;
    }
    timeval tv{static_cast<time_t>(wanted / 1000), static_cast<suseconds_t>(wanted % 1000 * 1000)};
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      m_blocking = false;  // waited on the socket instead
      return;
    }
    m_receiveTimeoutMs = wanted;
  }
  // Up to size bytes as soon as any arrive, waiting at most what is left of the
  // call's time-out.
  std::size_t ReceiveSome(char* p, std::size_t size) {
    for (;;) {
      if (m_blocking) ArmReceive();
      const ssize_t got = ::recv(m_fd, p, size, m_blocking ? 0 : MSG_DONTWAIT);
      if (got == 0) ob::ThrowCode(ERROR_HANDLE_EOF, OB_WHERE);
      if (got > 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ob::ThrowCode(platform::WsaFromErrno(errno), OB_WHERE);
      if (!m_blocking) {
        WaitFor(platform::net::SocketWait::kReadable);
      } else if (m_timeoutMs != 0 && Clock::now() >= m_deadline) {
        ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
      }
    }
  }
  void Take(void* data, std::size_t size) {
    if (m_phase == Phase::Idle) StartCall();
    m_phase = Phase::Reading;
    Flush();
    m_position += size;
    char* p = static_cast<char*>(data);
    while (size > 0) {
      if (m_inAt == m_inEnd) {
        if (size >= kChunk) {
          // A large field goes straight into its destination.
          const std::size_t got = ReceiveSome(p, size);
          p += got;
          size -= got;
          continue;
        }
        // The buffer is made once and never cleared: a receive only fills it.
        if (!m_in) m_in = std::make_unique_for_overwrite<char[]>(kChunk);
        m_inEnd = ReceiveSome(m_in.get(), kChunk);
        m_inAt = 0;
      }
      const std::size_t n = std::min(size, m_inEnd - m_inAt);
      std::memcpy(p, m_in.get() + m_inAt, n);
      m_inAt += n;
      p += n;
      size -= n;
    }
  }

  int m_fd;
  unsigned int m_timeoutMs;
  Phase m_phase = Phase::Idle;
  bool m_opening = false;
  bool m_blocking = false;             // receives wait on their own
  std::int64_t m_receiveTimeoutMs = -1;  // as the socket has it (0: no bound), -1 not known
  Clock::time_point m_deadline;
  std::string m_out;
  std::unique_ptr<char[]> m_in;  // received bytes [m_inAt, m_inEnd) not read yet
  std::size_t m_inAt = 0;
  std::size_t m_inEnd = 0;
  std::uint64_t m_position = 0;  // bytes read
};

// A connection: the transport's TCP client (which connects within the time-out and
// owns the socket) with the call stream and channel on its socket.
template <typename Client>
class CConnectionOn : public IConnection, public Client {
 public:
  template <typename... A>
  CConnectionOn(const std::wstring& host, const std::wstring& port, unsigned int timeout, const A&... extra)
      : Client(Resolve(host, port), extra..., timeout),
        m_stream(Client::Socket().native_handle(), timeout),
        m_channel(m_stream) {
    // A request leaves in one send and its answer is awaited at once: no delayed
    // acknowledgement should hold either.
    Client::Socket().set_option(tcp::no_delay(true));
  }
  int GetSocket() override { return Client::Socket().native_handle(); }
  ICallChannel& Channel() override { return m_channel; }
  bool IsBroken() const override { return m_channel.IsBroken(); }
  IWireStream& Stream() { return m_stream; }
  CTimedSocketStream& SocketStream() { return m_stream; }

 private:
  CTimedSocketStream m_stream;
  CStreamCallChannel m_channel;
};

class CInsecuredConnection final : public CConnectionOn<CTcpClient> {
 public:
  using CConnectionOn<CTcpClient>::CConnectionOn;
};

// Keeps the secured channel of its Kerberos login for its lifetime (in the client).
// Management calls travel unwrapped after the login: that is what the daemon speaks.
class CSecuredConnection final : public CConnectionOn<CSecuredTcpClient> {
 public:
  CSecuredConnection(const std::wstring& host, const std::wstring& port, const std::wstring& servicePrincipal,
                     unsigned int timeout)
      : CConnectionOn<CSecuredTcpClient>(host, port, timeout, ToUtf8(servicePrincipal)), m_timeout(timeout) {}

  // `start`: when the opening began (before the connect).
  void Login(CCredentialsBase& credentials, std::chrono::steady_clock::time_point start) {
    SocketStream().BeginOpening(start);
    const std::string principal = GetCredentialsPrincipal(credentials);
    CWireWriter writer(Stream());
    CWireReader reader(Stream());
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::Introduce));
    writer(principal);
    ReadOpeningStatus(reader, OpeningCall::Introduce);
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::SecuredAuth));
    writer(principal);
    // The Kerberos exchange runs on the socket itself: what was written goes
    // first, and nothing of it may wait unread in the stream's buffer.
    SocketStream().Flush();
    if (SocketStream().HasUnreadInput())
      ob::ThrowError(ERROR_INVALID_DATA, "The management daemon sent more than its opening answer.",
                     OB_WHERE);
    // The exchange has what is left of the opening's time-out.
    SetReadWriteTimeout(SocketStream().SecondsLeft());
    CreateSecuredChannel(credentials, Service());
    SetReadWriteTimeout(m_timeout);
    SocketStream().Rearm();
    ReadOpeningStatus(reader, OpeningCall::SecuredAuth);
    SocketStream().EndOpening();
  }

 private:
  unsigned int m_timeout;
};

// A failure to reach, open or call the daemon at `target` ("host:port") with
// where it happened after the system's own text; a peer whose opening answers
// were not the daemon's is said not to have answered as one. Other failures (the
// daemon's refusals among them) keep their text.
CObError Located(const CObError& e, const std::string& target, bool opening) {
  std::string where;
  switch (e.Code()) {
    case WSAECONNREFUSED:
    case WSAETIMEDOUT:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAEADDRNOTAVAIL:
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
      where = "the management daemon at " + target;
      break;
    case ERROR_HANDLE_EOF:
      where = opening ? target + " closed the connection without answering as the management daemon"
                      : "the management daemon at " + target + " closed the connection";
      break;
    case ERROR_INVALID_DATA:
      where = opening ? target + " did not answer as the management daemon"
                      : "in the answer of the management daemon at " + target;
      break;
    default:
      return e;
  }
  return CObError(e.Code(), e.What() + " (" + where + ")", e.Where());
}

// The test programs' check that no window thread waits on the daemon
// (platform::CheckNotWindowThread); the call's name is made only on a thread
// that pumps windows.
void CheckNotWindowThread(std::int32_t callId) {
  if (!platform::IsWindowThread()) return;
  std::string what = "cmid: the connect";
  if (callId >= 0) {
    const CallInfo* call = FindCall(callId);
    what = "cmid: daemon call " + std::to_string(callId) + " (" + (call ? std::string(call->name) : "unknown") + ")";
  }
  platform::CheckNotWindowThread(what.c_str());
}

struct CConnectionHolder {
  CConnectionImpl object;
};

}  // namespace

std::shared_ptr<IConnection> CreateInsecuredConnection(const std::wstring& host, const std::wstring& port,
                                                       unsigned int timeout) {
  const auto start = std::chrono::steady_clock::now();
  auto connection = std::make_shared<CInsecuredConnection>(host, port, timeout);
  connection->SocketStream().BeginOpening(start);
  RunPlainOpening(connection->Stream());
  connection->SocketStream().EndOpening();
  return connection;
}

std::shared_ptr<IConnection> CreateSecuredConnection(const std::wstring& host, const std::wstring& port,
                                                     const std::wstring& servicePrincipal, unsigned int timeout) {
  const auto start = std::chrono::steady_clock::now();
  auto connection = std::make_shared<CSecuredConnection>(host, port, servicePrincipal, timeout);
  const auto credentials = CreateWindowsCredentials(false);
  connection->Login(*credentials, start);
  return connection;
}

std::shared_ptr<IConnection> CreateSecuredConnection(const std::wstring& host, const std::wstring& port,
                                                     const std::wstring& servicePrincipal,
                                                     const std::wstring& userPrincipal,
                                                     const ob_str::shredded_wstring& password, unsigned int timeout) {
  const auto start = std::chrono::steady_clock::now();
  auto connection = std::make_shared<CSecuredConnection>(host, port, servicePrincipal, timeout);
  std::shared_ptr<CCredentialsBase> credentials;
  {
    ob_str::shredded_string utf8Password;
    for (wchar_t c : password) {
      if (c == 0) break;
      // One code point at a time, so no plain copy of the password is ever made.
      const std::string piece = ToUtf8(std::wstring(1, c));
      utf8Password.append(piece.begin(), piece.end());
    }
    credentials = CreateNativeCredentials(ToUtf8(userPrincipal), utf8Password,
                                          ToUtf8(std::wstring(servicePrincipal)));
    ob_str::Shred(utf8Password);
  }
  connection->Login(*credentials, start);
  return connection;
}

CConnectionImpl::CConnectionImpl() = default;
// A call may still be out on another thread when the connection goes at exit (a
// worker its window let go, waiting for the daemon): it reads into the
// connection's buffers until it returns. Its socket is shut down, which ends the
// call at once, and the connection goes only once the call has let go of it, so
// the exit waits for no daemon and frees nothing still in use.
CConnectionImpl::~CConnectionImpl() {
  m_closing.store(true);
  const int busy = m_callSocket.load();
  if (busy >= 0) platform::net::ShutdownSocket(busy);
  std::lock_guard<std::mutex> guard(m_lock);
  m_connection.reset();
}

CConnectionImpl& CConnectionImpl::Instance() {
  return ob::TSingleton<CConnectionHolder>::Instance().object;
}

template <typename Factory>
void CConnectionImpl::Replace(const std::wstring& host, const std::wstring& port, Factory&& factory) {
  ob_log::Verbose("=> CConnectionImpl::Connect");
  ob_log::CScopeTrace trace(ob_log::VERBOSE_LEVEL, "<= CConnectionImpl::Connect");
  CheckNotWindowThread(-1);
  std::lock_guard<std::mutex> guard(m_lock);
  m_connection.reset();
  m_lost = false;
  m_target = ToUtf8(host) + ":" + ToUtf8(port);
  try {
    m_connection = factory();
  } catch (const CObError& e) {
    throw Located(e, m_target, true);
  }
  if (!m_connection) ob::ThrowCode(E_FAIL, OB_WHERE);
}

void CConnectionImpl::Connect(const std::wstring& host, const std::wstring& port, unsigned int timeout) {
  Replace(host, port, [&] { return CreateInsecuredConnection(host, port, timeout); });
}

void CConnectionImpl::Connect(const std::wstring& host, const std::wstring& port,
                              const std::wstring& servicePrincipal, unsigned int timeout) {
  Replace(host, port, [&] { return CreateSecuredConnection(host, port, servicePrincipal, timeout); });
}

void CConnectionImpl::Connect(const std::wstring& host, const std::wstring& port,
                              const std::wstring& servicePrincipal, const std::wstring& userPrincipal,
                              const ob_str::shredded_wstring& password, unsigned int timeout) {
  Replace(host, port, [&] { return CreateSecuredConnection(host, port, servicePrincipal, userPrincipal, password, timeout); });
}

IConnection& CConnectionImpl::Current() {
  if (!m_connection) {
    if (m_lost) {
      ob::ThrowError(WSAENOTCONN,
                     "The connection to the management daemon was lost during an earlier call; connect again.",
                     OB_WHERE);
    }
    ob::ThrowCode(WSAENOTSOCK, OB_WHERE);
  }
  return *m_connection;
}

int CConnectionImpl::GetSocket() {
  std::lock_guard<std::mutex> guard(m_lock);
  return Current().GetSocket();
}

void CConnectionImpl::CLockedChannel::Exchange(std::int32_t callId,
                                               const std::function<void(CWireWriter&)>& writeRequest,
                                               const std::function<void(CWireReader&)>& readResponse) {
  CheckNotWindowThread(callId);
  std::lock_guard<std::mutex> guard(m_owner.m_lock);
  IConnection& connection = m_owner.Current();
  // The socket is named before the clean-up is looked at, and the clean-up names
  // the socket's shut-down after it has begun: one of the two sees the other.
  struct SCallSocket {
    std::atomic<int>& socket;
    ~SCallSocket() { socket.store(-1); }
  } callSocket{m_owner.m_callSocket};
  const int socket = connection.GetSocket();
  callSocket.socket.store(socket);
  if (m_owner.m_closing.load()) platform::net::ShutdownSocket(socket);
  // A refusal leaves the stream in step; anything else does not, and the socket
  // closes now rather than at the next Connect.
  const auto lose = [&] {
    m_owner.m_connection.reset();
    m_owner.m_lost = true;
  };
  try {
    connection.Channel().Exchange(callId, writeRequest, readResponse);
  } catch (const CObError& e) {
    if (!connection.IsBroken()) throw;
    lose();
    throw Located(e, m_owner.m_target, false);
  } catch (...) {
    if (connection.IsBroken()) lose();
    throw;
  }
}

}  // namespace rarod
