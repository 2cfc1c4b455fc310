/*
 * Moves integers, texts, byte vectors and element counts between C++ values and their big-endian
 * wire form, over a byte vector in memory or a socket. Writing checks a size against the limits,
 * sends it as a 32-bit prefix and then sends the bytes. Reading takes the prefix, holds it against
 * the limit and then, where the stream can tell, against the bytes left, before the contents are
 * read. The memory stream keeps a cursor into a vector owned by the caller and removes the
 * consumed front now and then, so pointers into that vector do not outlast a read.
 */
#include "rpccs/wire.h"

#include "rpccs/socket-stream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace ob_wire {

namespace {

// Strings are read in slices of this size so that a large announced length takes
// storage only as its bytes arrive.
constexpr std::size_t kReadSlice = 64 * 1024;

// A count the bytes left cannot hold fails before anything is sized, exactly as
// the short read of the buffer it announces would (code, text and location).
[[noreturn]] void ThrowTruncated() {
  ob::ThrowCode(ERROR_HANDLE_EOF,
                ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"));
}

}  // namespace

// --- byte vector stream -------------------------------------------------------

void CBytesStream::WriteInt32(std::uint32_t value) { ob_asio::WriteNetInt32(m_out, value); }
void CBytesStream::WriteInt64(std::uint64_t value) { ob_asio::WriteNetInt64(m_out, value); }
void CBytesStream::WriteBuffer(const std::string& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
void CBytesStream::WriteBuffer(const Bytes& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }

// The cursor never passes the end, so the subtraction cannot wrap, whereas m_at + n could for a
// huge n. The check comes before the copy, so a short read leaves the cursor where it was.
void CBytesStream::Take(void* out, std::size_t n, bool bufferRead) {
  if (m_in.size() - m_at < n) {
    if (bufferRead) ThrowTruncated();
    ob::ThrowCode(ERROR_HANDLE_EOF,
                  ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"));
  }
  // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
  if (n != 0) std::memcpy(out, m_in.data() + m_at, n);
  m_at += n;
  // With 10,000 bytes read four at a time, the front is first dropped at 5,000, then after 4,096
  // of the 5,000 left, and the last 904 go at the end. Each erase moves no more bytes than it
  // removes, which keeps the total cost linear.
  if (m_at == m_in.size() || (m_at >= 4096 && m_at * 2 >= m_in.size())) DropConsumed();
}

bool CBytesStream::ReadInPlace(std::size_t n, InPlaceUse use, void* context) {
  if (m_in.size() - m_at < n) return false;
  // The callback runs before the cursor moves and before anything is dropped, since dropping would
  // shift or clear the bytes it is looking at. If it throws, the bytes stay unread.
  use(m_in.data() + m_at, n, context);
  m_at += n;
  if (m_at == m_in.size() || (m_at >= 4096 && m_at * 2 >= m_in.size())) DropConsumed();
  return true;
}

void CBytesStream::DropConsumed() {
  if (m_at == 0) return;
  // What leaves m_at is added here, so Position() gives the same value before and after a drop;
  // the vector reader measures arrived bytes by its differences.
  m_dropped += m_at;
  if (m_at >= m_in.size()) {
    m_in.clear();
  } else {
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_at));
  }
  m_at = 0;
}

std::uint32_t CBytesStream::ReadInt32() {
  std::uint32_t wire = 0;
  Take(&wire, sizeof wire, false);
  return ntohl(wire);
}

std::uint64_t CBytesStream::ReadInt64() {
  // Two big-endian halves, the most significant first; nothing is consumed
  // unless both are there.
  std::array<std::uint8_t, 8> b{};
  Take(b.data(), b.size(), false);
  std::uint64_t value = 0;
  for (std::uint8_t byte : b) value = (value << 8) | byte;
  return value;
}

void CBytesStream::ReadBuffer(Bytes& buffer) { Take(buffer.data(), buffer.size(), true); }

// --- socket stream ------------------------------------------------------------

void CSocketStream::WriteInt32(std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  ob_asio::OB_WRITE_INT(m_socket, &net);
}

void CSocketStream::WriteInt64(std::uint64_t value) {
  // The high half first, each half big-endian: the bytes of the value in
  // big-endian order, sent as one 8-byte transfer.
  std::array<std::uint8_t, 8> bytes{};
  // The shift runs from 56 for the first byte down to 0 for the last. Copying the array into raw
  // then keeps that order in memory whatever the host's byte order.
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  std::uint64_t raw = 0;
  std::memcpy(&raw, bytes.data(), 8);
  ob_asio::OB_WRITE_INT(m_socket, &raw);
}

void CSocketStream::WriteBuffer(const std::string& bytes) { ob_asio::OB_WRITE_BUFF(m_socket, bytes); }
void CSocketStream::WriteBuffer(const Bytes& bytes) { ob_asio::OB_WRITE_BUFF(m_socket, bytes); }

std::uint32_t CSocketStream::ReadInt32() {
  std::uint32_t raw = 0;
  ob_asio::OB_READ_INT(m_socket, &raw);
  return ntohl(raw);
}

std::uint64_t CSocketStream::ReadInt64() {
  std::uint64_t raw = 0;
  ob_asio::OB_READ_INT(m_socket, &raw);
  std::array<std::uint8_t, 8> bytes{};
  std::memcpy(bytes.data(), &raw, 8);
  std::uint64_t value = 0;
  for (auto b : bytes) value = (value << 8) | b;
  return value;
}

void CSocketStream::ReadBuffer(Bytes& buffer) { ob_asio::OB_READ_BUFF(m_socket, buffer); }

// --- writer -------------------------------------------------------------------

void CWireWriterCore::PutCount(std::size_t count) {
  // Checked before narrowing: a count of 2^32 + 1 would otherwise go out as 1. Nothing of this
  // vector or map has been written when it throws, though earlier fields may have been.
  if (count > m_limits.maxCount) {
    ob::ThrowError(ERROR_INVALID_PARAMETER,
                   ob_str::Format("%1% elements exceed the limit of %2%", count, m_limits.maxCount), OB_WHERE);
  }
  m_stream.WriteInt32(static_cast<std::uint32_t>(count));
}

void CWireWriterCore::PutLength(std::size_t length) {
  if (length > m_limits.maxLength) {
    ob::ThrowError(ERROR_INVALID_PARAMETER,
                   ob_str::Format("%1% bytes exceed the limit of %2%", length, m_limits.maxLength), OB_WHERE);
  }
  m_stream.WriteInt32(static_cast<std::uint32_t>(length));
}

void CWireWriterCore::Put(std::uint16_t value) {
  // The stream has integer calls for 4 and 8 bytes only, so two bytes go as a buffer: 8080 is
  // 0x1F90 and is sent as 1F 90.
  m_stream.WriteBuffer(Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
}

// The prefix counts UTF-8 bytes, not characters: a lone euro sign is sent with length 3.
void CWireWriterCore::Put(const std::wstring& text) { Put(ToUtf8(text)); }

void CWireWriterCore::Put(const std::string& text) {
  PutLength(text.size());
  if (!text.empty()) m_stream.WriteBuffer(text);
}

void CWireWriterCore::Put(const ob_str::shredded_string& text) {
  PutLength(text.size());
  if (text.empty()) return;
  // The destructor wipes the plain copy on a normal return and also when WriteBuffer throws.
  struct CWiped {
    Bytes bytes;
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } copy{Bytes(text.begin(), text.end())};
  m_stream.WriteBuffer(copy.bytes);
}

void CWireWriterCore::Put(const Bytes& bytes) {
  PutLength(bytes.size());
  if (!bytes.empty()) m_stream.WriteBuffer(bytes);
}

// --- reader -------------------------------------------------------------------

void CWireReaderCore::Get(std::uint16_t& value) {
  Bytes bytes(2);
  m_stream.ReadBuffer(bytes);
  value = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t CWireReaderCore::GetCount(std::size_t minBytes) {
  const std::uint32_t count = m_stream.ReadInt32();
  if (count > m_limits.maxCount) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("announced count %1% exceeds the limit of %2%", count, m_limits.maxCount), OB_WHERE);
  }
  const auto left = m_stream.Remaining();
  // The product is taken in 64 bits; in 32 bits, 0x40000000 elements of 4 bytes would wrap to 0
  // and pass. A stream that cannot tell what is left relies on the count limit alone.
  if (left && static_cast<std::uint64_t>(count) * minBytes > *left) ThrowTruncated();
  return count;
}

template <typename Out>
void CWireReaderCore::GetCounted(Out& out, bool secret) {
  const std::uint32_t length = m_stream.ReadInt32();
  if (length > m_limits.maxLength) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("announced length %1% exceeds the limit of %2% bytes", length, m_limits.maxLength),
                   OB_WHERE);
  }
  const auto left = m_stream.Remaining();
  if (left && length > *left) ThrowTruncated();
  // Cleared only after both checks, so a refused length leaves the old value, while a read failing
  // later leaves the slices received so far.
  out.clear();
  if (!secret) {
    for (std::size_t done = 0; done < length;) {
      // A length of 150,000 is read as 65,536, 65,536 and 18,928 bytes.
      m_slice.resize(std::min<std::size_t>(kReadSlice, length - done));
      m_stream.ReadBuffer(m_slice);
      out.insert(out.end(), m_slice.begin(), m_slice.end());
      done += m_slice.size();
    }
    return;
  }
  struct CSlice {
    Bytes bytes;
    // Wipes the capacity, not the size, because a shorter last slice leaves bytes of the one
    // before it past the end. The first slice is the largest, so the buffer is never reallocated
    // and no unwiped block is freed.
    ~CSlice() { ob_str::ShredBytes(bytes.data(), bytes.capacity()); }
  } slice;
  for (std::size_t done = 0; done < length;) {
    slice.bytes.resize(std::min<std::size_t>(kReadSlice, length - done));
    m_stream.ReadBuffer(slice.bytes);
    out.insert(out.end(), slice.bytes.begin(), slice.bytes.end());
    done += slice.bytes.size();
  }
}

void CWireReaderCore::GetWide(std::wstring& text, bool keepOnEmpty) {
  const std::uint32_t length = m_stream.ReadInt32();
  if (length > m_limits.maxLength) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("announced length %1% exceeds the limit of %2% bytes", length, m_limits.maxLength),
                   OB_WHERE);
  }
  if (length == 0) {
    if (!keepOnEmpty) text.clear();
    return;
  }
  const auto left = m_stream.Remaining();
  if (left && length > *left) ThrowTruncated();
  // Bytes already in memory are decoded where they lie; others are gathered in
  // slices first, as their bytes arrive.
  const auto decode = [](const std::uint8_t* bytes, std::size_t n, void* out) {
    FromUtf8(reinterpret_cast<const char*>(bytes), n, *static_cast<std::wstring*>(out));
  };
  // A false return has consumed nothing, so the loop below can start at the first byte of the
  // text.
  if (m_stream.ReadInPlace(length, decode, &text)) return;
  std::string utf8;
  utf8.reserve(std::min<std::size_t>(length, kReadSlice));
  for (std::size_t done = 0; done < length;) {
    m_slice.resize(std::min<std::size_t>(kReadSlice, length - done));
    m_stream.ReadBuffer(m_slice);
    utf8.append(m_slice.begin(), m_slice.end());
    done += m_slice.size();
  }
  // Decoded in one go after gathering, because a slice boundary can fall inside a character, such
  // as after the first of the three bytes of a euro sign.
  FromUtf8(utf8.data(), utf8.size(), text);
}

void CWireReaderCore::Get(std::string& text) { GetCounted(text, false); }

void CWireReaderCore::Get(ob_str::shredded_string& text) { GetCounted(text, true); }

void CWireReaderCore::Get(Bytes& bytes) { GetCounted(bytes, false); }

void CheckFullyRead(const Bytes& rest) {
  // Decode calls this while its stream still exists, so it depends on the stream emptying the
  // vector as soon as the cursor reaches the end.
  if (!rest.empty()) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("%1% bytes follow the end of the value", rest.size()), OB_WHERE);
  }
}

}  // namespace ob_wire
