// The stream encoding of the system's own TCP protocols, on byte vectors: writing
// appends at the end, reading takes bytes from the front and removes them. Values
// are moved as raw bytes; the caller converts byte order (htonl/ntohl) except in
// the helpers that say they write big-endian. A read that needs more bytes than
// are left throws CObError 38 (ERROR_HANDLE_EOF) and consumes nothing; a length is
// checked against the bytes left before any storage is taken for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ob_asio {

using Bytes = std::vector<std::uint8_t>;

void OB_READ_INT(Bytes& stream, std::uint16_t* value);
void OB_READ_INT(Bytes& stream, std::uint32_t* value);
void OB_READ_INT(Bytes& stream, std::uint64_t* value);
// Reads exactly buffer.size() bytes.
void OB_READ_BUFF(Bytes& stream, Bytes& buffer);
// A big-endian 32-bit length, then that many bytes.
void OB_READ_STRING(Bytes& stream, std::string& text);
void OB_READ_STRING(Bytes& stream, Bytes& bytes);

// Big-endian 32-bit length, then the bytes.
void OB_WRITE_STRING(Bytes& stream, const std::string& text);
void OB_WRITE_STRING(Bytes& stream, const Bytes& bytes);
void WriteNetInt32(Bytes& stream, std::uint32_t value);
void WriteNetInt16(Bytes& stream, std::uint16_t value);
void WriteNetInt64(Bytes& stream, std::uint64_t value);
// Big-endian 32-bit count, then each string as OB_WRITE_STRING writes it.
void WriteStringList(Bytes& stream, const std::vector<std::string>& list);

// Host-order readers built on the raw ones: a big-endian value of the width.
std::uint16_t ReadNetInt16(Bytes& stream);
std::uint32_t ReadNetInt32(Bytes& stream);
std::uint64_t ReadNetInt64(Bytes& stream);
std::vector<std::string> ReadStringList(Bytes& stream);

}  // namespace ob_asio
