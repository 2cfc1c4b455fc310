// The stream encoding on a connected, blocking Boost.Asio TCP socket: each call
// moves exactly the requested bytes or throws CObError. A short transfer carries
// the Windows code of the socket error that stopped it (a peer that closed reads
// as ERROR_HANDLE_EOF); the connection is then out of step and its owner must
// close it. A socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "commonlib/stream-ops-bin.h"

namespace ob_asio {

using TcpSocket = boost::asio::ip::tcp::socket;

void OB_WRITE_INT(TcpSocket& socket, const std::uint16_t* value);
void OB_WRITE_INT(TcpSocket& socket, const std::uint32_t* value);
void OB_WRITE_INT(TcpSocket& socket, const std::uint64_t* value);
void OB_READ_INT(TcpSocket& socket, std::uint32_t* value);
void OB_READ_INT(TcpSocket& socket, std::uint64_t* value);
// Writes all bytes, without a length.
void OB_WRITE_BUFF(TcpSocket& socket, const std::string& bytes);
void OB_WRITE_BUFF(TcpSocket& socket, const std::vector<std::uint8_t>& bytes);
// Reads exactly buffer.size() bytes.
void OB_READ_BUFF(TcpSocket& socket, std::vector<std::uint8_t>& buffer);
// A big-endian 32-bit length, then that many bytes.
void OB_READ_STRING(TcpSocket& socket, std::string& text);
// The address text's big-endian length, the text, then the port (2 bytes, big-endian).
void WriteEndpoint(TcpSocket& socket, const boost::asio::ip::tcp::endpoint& endpoint);

// The Windows code for a socket error reported by Asio.
int WsaCodeOf(const boost::system::error_code& error);

}  // namespace ob_asio
