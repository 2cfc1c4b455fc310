/*
 * Moves the same encoding over a blocking socket, with each transfer passing through WriteRaw or
 * ReadRaw and then Check. Check turns a short or failed transfer into an exception, using
 * WsaCodeOf to translate Asio's error into a Windows code. The typed functions add only a size and
 * the two location labels, while the string and endpoint functions are sequences of such
 * transfers. A failure between two transfers therefore leaves part of a record on the wire.
 */
#include "rpccs/stream-ops-net.h"

#include <arpa/inet.h>

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace ob_asio {

int WsaCodeOf(const boost::system::error_code& error) {
  if (!error) return 0;
  // End of stream belongs to an Asio category of its own, so the category test further down would
  // miss it and yield E_FAIL.
  if (error == boost::asio::error::eof) return static_cast<int>(ERROR_HANDLE_EOF);
  // Tested before the category, since a cancelled operation is also a system error and would
  // otherwise go through the errno translation.
  if (error == boost::asio::error::operation_aborted) return static_cast<int>(ERROR_OPERATION_ABORTED);
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category()) {
    return platform::WsaFromErrno(error.value());
  }
  return static_cast<int>(E_FAIL);
}

namespace {

// Checks a finished transfer: a short one throws the socket error's Windows code
// at the first location; an error after a full transfer throws E_FAIL with the
// library's text at the second. The code of a short transfer comes from Asio's
// own error, never from a last-error slot that may read 0.
void Check(std::size_t moved, std::size_t wanted, const boost::system::error_code& error, const char* function,
           const char* shortLine, const char* errorLine) {
  if (moved != wanted) {
    int code = WsaCodeOf(error);
    // Keeps a short transfer from being thrown with code 0, which would read as success.
    if (code == 0) code = static_cast<int>(ERROR_HANDLE_EOF);
    WSASetLastError(code);
    ob::ThrowCode(code, ob::FormatWhere("rpccs/stream-ops-net", shortLine, function));
  }
  if (error) {
    ob::ThrowError(E_FAIL, ob::AcpToUtf8(error.message()),
                   ob::FormatWhere("rpccs/stream-ops-net", errorLine, function));
  }
}

void WriteRaw(TcpSocket& socket, const void* data, std::size_t size, const char* function, const char* shortLine,
              const char* errorLine) {
  boost::system::error_code error;
  // The overload with an error_code reports instead of throwing, which leaves the choice of
  // exception to Check. The call itself loops until all bytes are moved or an error stops it.
  const std::size_t moved = boost::asio::write(socket, boost::asio::buffer(data, size), error);
  Check(moved, size, error, function, shortLine, errorLine);
}

void ReadRaw(TcpSocket& socket, void* data, std::size_t size, const char* function, const char* shortLine,
             const char* errorLine) {
  boost::system::error_code error;
  const std::size_t moved = boost::asio::read(socket, boost::asio::buffer(data, size), error);
  Check(moved, size, error, function, shortLine, errorLine);
}

}  // namespace

void OB_WRITE_INT(TcpSocket& socket, const std::uint16_t* value) {
  WriteRaw(socket, value, sizeof *value, "ob_asio::OB_WRITE_INT", "29", "30");
}

void OB_WRITE_INT(TcpSocket& socket, const std::uint32_t* value) {
  WriteRaw(socket, value, sizeof *value, "ob_asio::OB_WRITE_INT", "29", "30");
}

void OB_WRITE_INT(TcpSocket& socket, const std::uint64_t* value) {
  WriteRaw(socket, value, sizeof *value, "ob_asio::OB_WRITE_INT", "29", "30");
}

void OB_READ_INT(TcpSocket& socket, std::uint32_t* value) {
  ReadRaw(socket, value, sizeof *value, "ob_asio::OB_READ_INT", "37", "38");
}

void OB_READ_INT(TcpSocket& socket, std::uint64_t* value) {
  ReadRaw(socket, value, sizeof *value, "ob_asio::OB_READ_INT", "37", "38");
}

void OB_WRITE_BUFF(TcpSocket& socket, const std::string& bytes) {
  // Nothing to send means the socket is not touched, so an empty write succeeds even on a broken
  // connection.
  if (bytes.empty()) return;
  WriteRaw(socket, bytes.data(), bytes.size(), "ob_asio::OB_WRITE_BUFF", "45", "46");
}

void OB_WRITE_BUFF(TcpSocket& socket, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  WriteRaw(socket, bytes.data(), bytes.size(), "ob_asio::OB_WRITE_BUFF", "45", "46");
}

void OB_READ_BUFF(TcpSocket& socket, std::vector<std::uint8_t>& buffer) {
  if (buffer.empty()) return;
  ReadRaw(socket, buffer.data(), buffer.size(), "ob_asio::OB_READ_BUFF", "53", "54");
}

void OB_READ_STRING(TcpSocket& socket, std::string& text) {
  std::uint32_t raw = 0;
  OB_READ_INT(socket, &raw);
  const std::uint32_t length = ntohl(raw);
  // The limit is applied before the vector is sized, so the peer's number alone cannot cause a
  // large allocation. The announced bytes stay unread on the socket.
  if (length > kMaxWireLength) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("announced length %1% exceeds the limit of %2% bytes", length, kMaxWireLength), OB_WHERE);
  }
  // Cleared only once the length is accepted: a refused length leaves the old text, a failure
  // while reading the bytes leaves it empty.
  text.clear();
  if (length == 0) return;
  std::vector<std::uint8_t> bytes(length);
  OB_READ_BUFF(socket, bytes);
  text.assign(bytes.begin(), bytes.end());
}

void WriteEndpoint(TcpSocket& socket, const boost::asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(address.size()));
  OB_WRITE_INT(socket, &length);
  OB_WRITE_BUFF(socket, address);
  const std::uint16_t port = htons(endpoint.port());
  OB_WRITE_INT(socket, &port);
}

}  // namespace ob_asio
