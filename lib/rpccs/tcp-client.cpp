/*
 * Gives blocking calls with a deadline on top of asynchronous socket operations, and a thin
 * asynchronous socket for callers that run their own I/O service. In CTcpClient each call starts
 * one operation whose handler stores its result in local variables, then RunWithDeadline drives
 * the private I/O service until that handler has run. Only then are the results examined and
 * errors thrown. CAsyncSocket does none of this: it starts the operation and returns, with no
 * deadline of its own.
 */
#include "rpccs/tcp-client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/stream-ops-net.h"

namespace {

// Asio's match-condition wrapper: it recognises a class by its result_type.
struct MatchCondition {
  using result_type = std::pair<IAsyncSocket::Iterator, bool>;
  IAsyncSocket::Condition condition;
  result_type operator()(IAsyncSocket::Iterator begin, IAsyncSocket::Iterator end) const {
    return condition(begin, end);
  }
};

[[noreturn]] void ThrowTransfer(const boost::system::error_code& error, const std::string& where) {
  int code = ob_asio::WsaCodeOf(error);
  if (code == 0) code = static_cast<int>(ERROR_HANDLE_EOF);
  ob::ThrowCode(code, where);
}

}  // namespace

namespace boost::asio {
// Has to stand before the first async_read_until that takes a MatchCondition, since a template
// cannot be specialised after it has been instantiated.
template <>
struct is_match_condition<MatchCondition> : std::true_type {};
}  // namespace boost::asio

CTcpClient::CTcpClient(const boost::asio::ip::tcp::endpoint& endpoint, unsigned timeoutSeconds)
    : m_socket(m_io), m_timeoutSeconds(timeoutSeconds ? timeoutSeconds : kDefaultTimeoutSeconds) {
  boost::system::error_code error;
  bool done = false;
  m_socket.async_connect(endpoint, [&](const boost::system::error_code& e) {
    error = e;
    done = true;
  });
  try {
    RunWithDeadline(std::chrono::seconds(m_timeoutSeconds), done);
  } catch (const CObError& e) {
    // Keeps the code, such as WSAETIMEDOUT, but replaces the location so that each failed connect
    // reports the same place.
    ob::ThrowCode(e.Code(), OB_WHERE_AT("tcp-client", 45));
  }
  if (error) ob::ThrowCode(ob_asio::WsaCodeOf(error), OB_WHERE_AT("tcp-client", 45));
  SetReadWriteTimeout(m_timeoutSeconds);
}

CTcpClient::~CTcpClient() {
  // The overload with an error_code keeps a failing close from throwing out of the destructor.
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

void CTcpClient::SetReadWriteTimeout(unsigned seconds) {
  ob_log::DebugFormat("SetReadWriteTimeout %d", seconds);
  m_timeoutSeconds = seconds ? seconds : kDefaultTimeoutSeconds;
}

// Waits for one started operation whose handler sets done. The deadline covers the whole
// operation, so a server that trickles bytes does not extend it.
void CTcpClient::RunWithDeadline(std::chrono::seconds deadline, bool& done) {
  boost::asio::steady_timer timer(m_io, deadline);
  bool expired = false;
  timer.async_wait([&](const boost::system::error_code& e) {
    // An error here means the timer was cancelled; done means the operation finished first. In
    // both cases the socket is left alone.
    if (e || done) return;
    expired = true;
    boost::system::error_code ignored;
    // Cancelling makes the pending operation's handler run with an aborted error, which sets done
    // and ends the loop below.
    m_socket.cancel(ignored);
  });
  // A service that ran out of work in an earlier call stays stopped, and run_one would return 0 at
  // once without this.
  m_io.restart();
  while (!done && m_io.run_one()) {
  }
  // The timer's handler refers to variables of this call, so it has to run before they go out of
  // scope.
  timer.cancel();
  m_io.run();  // lets the cancelled timer's handler finish
  // Tested whatever the operation reported, so the caller sees the time-out and not the abort that
  // the cancel caused.
  if (expired) ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
}

void CTcpClient::Write(const std::vector<std::uint8_t>& bytes) {
  boost::system::error_code error;
  std::size_t moved = 0;
  bool done = false;
  boost::asio::async_write(m_socket, boost::asio::buffer(bytes), [&](const boost::system::error_code& e, std::size_t n) {
    error = e;
    moved = n;
    done = true;
  });
  RunWithDeadline(std::chrono::seconds(m_timeoutSeconds), done);
  if (moved != bytes.size() || error) ThrowTransfer(error, OB_WHERE);
}

std::vector<std::uint8_t> CTcpClient::Read(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (size == 0) return bytes;
  boost::system::error_code error;
  std::size_t moved = 0;
  bool done = false;
  boost::asio::async_read(m_socket, boost::asio::buffer(bytes), [&](const boost::system::error_code& e, std::size_t n) {
    error = e;
    moved = n;
    done = true;
  });
  RunWithDeadline(std::chrono::seconds(m_timeoutSeconds), done);
  if (moved != size) ThrowTransfer(error, OB_WHERE);
  return bytes;
}

std::uint32_t CTcpClient::ReadNetInt32() {
  const auto b = Read(4);
  // Each byte is widened to 32 unsigned bits before its shift, as a plain byte would become a
  // signed int. 00 00 0E D8 gives 3800.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Length and body are separate reads with a deadline each, so the call may take up to twice the
// time-out.
std::vector<std::uint8_t> CTcpClient::ReadLengthPrefixed() {
  const std::uint32_t length = ReadNetInt32();
  if (length > ob_asio::kMaxWireLength) {
    ob::ThrowCode(ERROR_INVALID_DATA, OB_WHERE);
  }
  return Read(length);
}

boost::asio::ip::tcp::endpoint CTcpClient::LocalEndpoint() const { return m_socket.local_endpoint(); }

void CAsyncSocket::AsyncReadUntil(boost::asio::streambuf& buffer, Condition condition, Handler handler) {
  // The buffer may hold bytes beyond the match afterwards; the size given to the handler ends at
  // the match.
  boost::asio::async_read_until(m_socket, buffer, MatchCondition{std::move(condition)}, std::move(handler));
}

void CAsyncSocket::AsyncReadUntil(boost::asio::streambuf& buffer, const std::string& delimiter, Handler handler) {
  boost::asio::async_read_until(m_socket, buffer, delimiter, std::move(handler));
}

void CAsyncSocket::AsyncRead(boost::asio::streambuf& buffer, Handler handler) {
  // With no completion condition this reads until the buffer reaches its maximum size or an error
  // occurs. For an unbounded buffer the handler therefore runs only at end of stream or on
  // failure.
  boost::asio::async_read(m_socket, buffer, std::move(handler));
}

void CAsyncSocket::AsyncWrite(boost::asio::streambuf& buffer, Handler handler) {
  // Bytes that were written are removed from the buffer as the operation proceeds.
  boost::asio::async_write(m_socket, buffer, std::move(handler));
}
