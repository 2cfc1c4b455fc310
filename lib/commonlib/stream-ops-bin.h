// The stream encoding of the system's own TCP protocols, on byte vectors: writing
// appends at the end, reading takes bytes from the front and removes them (one
// value per call; a record of many values reads through a CByteReader). Values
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

// The largest string or byte vector a peer may announce (64 MiB); a longer
// announced length is refused with ERROR_INVALID_DATA before anything is read.
inline constexpr std::uint32_t kMaxWireLength = 64u * 1024u * 1024u;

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

// A read cursor on a byte vector, for records of many fields: the readers that
// take it read what those on the vector read, with the same errors (a failed
// read consumes nothing), but only move the cursor, so a record decodes in time
// linear in its size however many fields it has. What was read leaves the
// front of the vector once, when the cursor goes away; after a failure the
// reads that succeeded stay consumed, as with the vector's own readers.
class CByteReader {
 public:
  explicit CByteReader(Bytes& stream) : m_stream(stream) {}
  CByteReader(const CByteReader&) = delete;
  CByteReader& operator=(const CByteReader&) = delete;
  ~CByteReader();

  std::size_t Remaining() const { return m_stream.size() - m_at; }
  const std::uint8_t* Data() const { return m_stream.data() + m_at; }
  // Moves past n bytes the caller has checked are there.
  void Advance(std::size_t n) { m_at += n; }

 private:
  Bytes& m_stream;
  std::size_t m_at = 0;
};

void OB_READ_INT(CByteReader& stream, std::uint16_t* value);
void OB_READ_INT(CByteReader& stream, std::uint32_t* value);
void OB_READ_INT(CByteReader& stream, std::uint64_t* value);
void OB_READ_BUFF(CByteReader& stream, Bytes& buffer);
void OB_READ_STRING(CByteReader& stream, std::string& text);
void OB_READ_STRING(CByteReader& stream, Bytes& bytes);
std::uint16_t ReadNetInt16(CByteReader& stream);
std::uint32_t ReadNetInt32(CByteReader& stream);
std::uint64_t ReadNetInt64(CByteReader& stream);
std::vector<std::string> ReadStringList(CByteReader& stream);

}  // namespace ob_asio
