// The two ways the authentication service holds a TCP connection.
//
// CTcpClient: a short-lived connection that one thread opens, uses and drops. It
// owns a private I/O service that only the calling thread runs, and every call
// (connect, read, write) is an asynchronous operation raced against a timer, so
// a silent or vanished server ends the call with WSAETIMEDOUT (10060) after the
// read/write time-out instead of blocking for ever. Failures throw CObError with
// a Windows socket code in the system category; a short transfer carries Asio's
// own error (end of stream reads as ERROR_HANDLE_EOF). After any exception the
// connection is out of step and the owner drops the client. Not thread-safe.
//
// IAsyncSocket / CAsyncSocket: the socket of the long-lived connection to the
// authentication server, made on the service's I/O service; its handlers run on
// the thread that runs that service. Operations never throw for I/O errors: each
// error arrives in its handler. The caller keeps the buffer alive until the
// handler has run and decides from which strand it calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

class CTcpClient {
 public:
  // Applied when no other time-out is set, and in place of a time-out of 0.
  static constexpr unsigned kDefaultTimeoutSeconds = 30;

  // Connects in one attempt bounded by the time-out; a refused, unreachable or
  // timed-out connect throws at "tcp-client:45".
  explicit CTcpClient(const boost::asio::ip::tcp::endpoint& endpoint,
                      unsigned timeoutSeconds = kDefaultTimeoutSeconds);
  virtual ~CTcpClient();
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // The deadline of every later read and write, in seconds (0: the default).
  void SetReadWriteTimeout(unsigned seconds);
  unsigned ReadWriteTimeout() const { return m_timeoutSeconds; }

  void Write(const std::vector<std::uint8_t>& bytes);
  // Exactly `size` bytes.
  std::vector<std::uint8_t> Read(std::size_t size);
  // A big-endian 32-bit word, in host order.
  std::uint32_t ReadNetInt32();
  // A big-endian 32-bit length (at most ob_asio::kMaxWireLength, else
  // ERROR_INVALID_DATA before anything more is read), then that many bytes.
  std::vector<std::uint8_t> ReadLengthPrefixed();

  boost::asio::ip::tcp::socket& Socket() { return m_socket; }
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;

 private:
  // Runs the started operation until it completes or the deadline passes; on
  // the deadline the socket's operations are cancelled and WSAETIMEDOUT thrown.
  void RunWithDeadline(std::chrono::seconds deadline, bool& done);

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::socket m_socket;
  unsigned m_timeoutSeconds = kDefaultTimeoutSeconds;
};

class IAsyncSocket {
 public:
  using Iterator = boost::asio::buffers_iterator<boost::asio::streambuf::const_buffers_type>;
  // Given the bytes received so far, where the match ends and whether it matched.
  using Condition = std::function<std::pair<Iterator, bool>(Iterator, Iterator)>;
  using Handler = std::function<void(const boost::system::error_code&, std::size_t)>;

  virtual ~IAsyncSocket() = default;
  virtual boost::asio::ip::tcp::socket& Socket() = 0;
  virtual void AsyncReadUntil(boost::asio::streambuf& buffer, Condition condition, Handler handler) = 0;
  virtual void AsyncReadUntil(boost::asio::streambuf& buffer, const std::string& delimiter, Handler handler) = 0;
  virtual void AsyncRead(boost::asio::streambuf& buffer, Handler handler) = 0;
  virtual void AsyncWrite(boost::asio::streambuf& buffer, Handler handler) = 0;
};

class CAsyncSocket final : public IAsyncSocket {
 public:
  // A closed TCP socket on the service's I/O service.
  explicit CAsyncSocket(boost::asio::io_context& io) : m_socket(io) {}

  boost::asio::ip::tcp::socket& Socket() override { return m_socket; }
  void AsyncReadUntil(boost::asio::streambuf& buffer, Condition condition, Handler handler) override;
  void AsyncReadUntil(boost::asio::streambuf& buffer, const std::string& delimiter, Handler handler) override;
  void AsyncRead(boost::asio::streambuf& buffer, Handler handler) override;
  void AsyncWrite(boost::asio::streambuf& buffer, Handler handler) override;

 private:
  boost::asio::ip::tcp::socket m_socket;
};
