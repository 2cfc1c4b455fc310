/*
 * Reads and writes integers, raw buffers and length-prefixed strings in network byte order on a
 * byte vector. Reads move a CByteReader cursor, and the bytes it passed are erased from the front
 * of the vector when the cursor is destroyed, so many reads through one cursor cost one erase. The
 * overloads that take the vector make a cursor for a single call. Input that is too short throws
 * ERROR_HANDLE_EOF, and writers append at the end.
 */
#include "commonlib/stream-ops-bin.h"

#include <arpa/inet.h>

#include <cstring>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace ob_asio {

// This also runs while an exception unwinds, so whatever was consumed before a failure is dropped
// too. The vector must outlive the cursor.
CByteReader::~CByteReader() {
  if (m_at == 0) return;
  if (m_at >= m_stream.size()) {
    m_stream.clear();
  } else {
    m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(m_at));
  }
}

namespace {

// Both short-read errors carry the same code; only the fixed location text tells an integer from a
// buffer.
[[noreturn]] void ThrowShortInt() {
  ob::ThrowCode(ERROR_HANDLE_EOF, ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"));
}

[[noreturn]] void ThrowShortBuffer() {
  ob::ThrowCode(ERROR_HANDLE_EOF, ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"));
}

// Copies n bytes from the cursor and moves past them, or throws code 38 (the
// integer's or the buffer's location) and moves nothing.
void Take(CByteReader& stream, void* out, std::size_t n, bool buffer) {
  if (stream.Remaining() < n) {
    if (buffer) ThrowShortBuffer();
    ThrowShortInt();
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(out, stream.Data(), n);
  stream.Advance(n);
}

template <typename Container>
void ReadCounted(CByteReader& stream, Container& out) {
  // The length and the bytes are checked before anything is consumed or sized,
  // so a hostile length neither allocates nor leaves the stream half-read.
  std::uint32_t raw = 0;
  if (stream.Remaining() < sizeof raw) ThrowShortInt();
  std::memcpy(&raw, stream.Data(), sizeof raw);
  const std::size_t length = ntohl(raw);
  // The check above proved that four bytes are there, so the subtraction cannot wrap. With length
  // 5 and 7 bytes remaining, 7 - 4 = 3 is less than 5, so it throws and the cursor stays at the
  // length.
  if (stream.Remaining() - sizeof raw < length) ThrowShortBuffer();
  const std::uint8_t* first = stream.Data() + sizeof raw;
  out.assign(first, first + length);
  stream.Advance(sizeof raw + length);
}

}  // namespace

// These integer readers copy the bytes as they stand, in network order; the ReadNetInt functions
// convert them to host order.
void OB_READ_INT(CByteReader& stream, std::uint16_t* value) { Take(stream, value, sizeof *value, false); }
void OB_READ_INT(CByteReader& stream, std::uint32_t* value) { Take(stream, value, sizeof *value, false); }
void OB_READ_INT(CByteReader& stream, std::uint64_t* value) { Take(stream, value, sizeof *value, false); }
// The size of buffer on entry says how many bytes to read, so the caller must size it first.
void OB_READ_BUFF(CByteReader& stream, Bytes& buffer) { Take(stream, buffer.data(), buffer.size(), true); }
void OB_READ_STRING(CByteReader& stream, std::string& text) { ReadCounted(stream, text); }
void OB_READ_STRING(CByteReader& stream, Bytes& bytes) { ReadCounted(stream, bytes); }

std::uint16_t ReadNetInt16(CByteReader& stream) {
  std::uint16_t v = 0;
  OB_READ_INT(stream, &v);
  return ntohs(v);
}

std::uint32_t ReadNetInt32(CByteReader& stream) {
  std::uint32_t v = 0;
  OB_READ_INT(stream, &v);
  return ntohl(v);
}

std::uint64_t ReadNetInt64(CByteReader& stream) {
  // Two big-endian halves, the most significant first; nothing is consumed
  // unless both are there.
  if (stream.Remaining() < 8) ThrowShortInt();
  const std::uint64_t high = ReadNetInt32(stream);
  const std::uint64_t low = ReadNetInt32(stream);
  // Halves of 1 and 2 give 0x100000002.
  return (high << 32) | low;
}

std::vector<std::string> ReadStringList(CByteReader& stream) {
  const std::uint32_t count = ReadNetInt32(stream);
  std::vector<std::string> list;
  // Each element takes at least its 4-byte length, which bounds a hostile count.
  if (count > stream.Remaining() / 4) ThrowShortBuffer();
  list.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string s;
    // An element that is cut short throws here; the cursor has already passed the count and the
    // elements before it.
    OB_READ_STRING(stream, s);
    list.push_back(std::move(s));
  }
  return list;
}

// The vector's own readers: one value each, through a cursor that drops the
// value's bytes from the front when it ends.
void OB_READ_INT(Bytes& stream, std::uint16_t* value) {
  CByteReader reader(stream);
  // Passing the cursor picks the other overload; passing the vector would call this function again
  // without end.
  OB_READ_INT(reader, value);
}

void OB_READ_INT(Bytes& stream, std::uint32_t* value) {
  CByteReader reader(stream);
  OB_READ_INT(reader, value);
}

void OB_READ_INT(Bytes& stream, std::uint64_t* value) {
  CByteReader reader(stream);
  OB_READ_INT(reader, value);
}

void OB_READ_BUFF(Bytes& stream, Bytes& buffer) {
  CByteReader reader(stream);
  OB_READ_BUFF(reader, buffer);
}

void OB_READ_STRING(Bytes& stream, std::string& text) {
  CByteReader reader(stream);
  OB_READ_STRING(reader, text);
}

void OB_READ_STRING(Bytes& stream, Bytes& bytes) {
  CByteReader reader(stream);
  OB_READ_STRING(reader, bytes);
}

void WriteNetInt32(Bytes& stream, std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  // htonl has already put the most significant byte first in memory, so 0x01020304 is appended as
  // 01 02 03 04.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&net);
  stream.insert(stream.end(), p, p + sizeof net);
}

void WriteNetInt16(Bytes& stream, std::uint16_t value) {
  const std::uint16_t net = htons(value);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&net);
  stream.insert(stream.end(), p, p + sizeof net);
}

void WriteNetInt64(Bytes& stream, std::uint64_t value) {
  // The upper half goes first, the order in which ReadNetInt64 joins them.
  WriteNetInt32(stream, static_cast<std::uint32_t>(value >> 32));
  WriteNetInt32(stream, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

void OB_WRITE_STRING(Bytes& stream, const std::string& text) {
  // The prefix has 32 bits. The size is checked before anything is appended, so a refused text
  // leaves the stream unchanged.
  if (text.size() > UINT32_MAX) {
    ob::ThrowCode(ERROR_ARITHMETIC_OVERFLOW, OB_WHERE);
  }
  WriteNetInt32(stream, static_cast<std::uint32_t>(text.size()));
  stream.insert(stream.end(), text.begin(), text.end());
}

void OB_WRITE_STRING(Bytes& stream, const Bytes& bytes) {
  if (bytes.size() > UINT32_MAX) {
    ob::ThrowCode(ERROR_ARITHMETIC_OVERFLOW, OB_WHERE);
  }
  WriteNetInt32(stream, static_cast<std::uint32_t>(bytes.size()));
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

void WriteStringList(Bytes& stream, const std::vector<std::string>& list) {
  // The count comes first and each string then carries its own length, as ReadStringList expects;
  // an empty list is four zero bytes.
  WriteNetInt32(stream, static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) OB_WRITE_STRING(stream, s);
}

std::uint16_t ReadNetInt16(Bytes& stream) {
  CByteReader reader(stream);
  return ReadNetInt16(reader);
}

std::uint32_t ReadNetInt32(Bytes& stream) {
  CByteReader reader(stream);
  return ReadNetInt32(reader);
}

std::uint64_t ReadNetInt64(Bytes& stream) {
  // One cursor covers both halves, so the eight bytes leave the vector together or not at all.
  CByteReader reader(stream);
  return ReadNetInt64(reader);
}

std::vector<std::string> ReadStringList(Bytes& stream) {
  // The whole list is read through one cursor, so the front of the vector is erased once and not
  // once per element. If an element throws, the part already read is still removed.
  CByteReader reader(stream);
  return ReadStringList(reader);
}

}  // namespace ob_asio
