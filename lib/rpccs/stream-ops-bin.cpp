/*
 * Encodes values at the end of a byte vector and decodes them from its front. The fixed-width
 * readers and OB_READ_BUFF go through Take, which checks, copies and erases in that order. Strings
 * and byte blocks share ReadCounted, and the list functions put a count in front of repeated
 * strings. The vector itself is the reading position, so fields have to be read in the order in
 * which they were written.
 */
#include "rpccs/stream-ops-bin.h"

#include <arpa/inet.h>

#include <cstring>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace ob_asio {

namespace {

// Takes n bytes from the front, or throws code 38 at the given trace location.
template <typename Where>
void Take(Bytes& stream, void* out, std::size_t n, Where where) {
  // The location callable runs only on this path, so a successful read formats no text. The throw
  // comes before the output or the stream is touched.
  if (stream.size() < n) throw CObError(static_cast<int>(ERROR_HANDLE_EOF), where(), ob::SystemCategory());
  // An empty buffer may pass a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(out, stream.data(), n);
  // Erasing at the front moves the remaining bytes down, so a read costs time in proportion to
  // what is left.
  stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

void OB_READ_INT(Bytes& stream, std::uint16_t* value) {
  Take(stream, value, sizeof *value, [] { return ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"); });
}

void OB_READ_INT(Bytes& stream, std::uint32_t* value) {
  Take(stream, value, sizeof *value, [] { return ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"); });
}

void OB_READ_INT(Bytes& stream, std::uint64_t* value) {
  Take(stream, value, sizeof *value, [] { return ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"); });
}

// The buffer's size is the request, so the caller sizes it beforehand: a vector of 2 takes two
// bytes, an empty one takes none and succeeds even on an empty stream.
void OB_READ_BUFF(Bytes& stream, Bytes& buffer) {
  Take(stream, buffer.data(), buffer.size(),
       [] { return ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"); });
}

namespace {

template <typename Container>
void ReadCounted(Bytes& stream, Container& out) {
  // The length and the bytes are checked before anything is consumed or sized,
  // so a hostile length neither allocates nor leaves the stream half-read.
  std::uint32_t raw = 0;
  if (stream.size() < sizeof raw) {
    throw CObError(static_cast<int>(ERROR_HANDLE_EOF), ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"),
                   ob::SystemCategory());
  }
  std::memcpy(&raw, stream.data(), sizeof raw);
  const std::size_t length = ntohl(raw);
  // The size is known to be at least 4 here, so the subtraction cannot wrap. For 00 00 00 05 'a'
  // 'b' it compares 6 - 4 = 2 with 5 and throws.
  if (stream.size() - sizeof raw < length) {
    throw CObError(static_cast<int>(ERROR_HANDLE_EOF),
                   ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"), ob::SystemCategory());
  }
  const auto first = stream.begin() + sizeof raw;
  out.assign(first, first + static_cast<std::ptrdiff_t>(length));
  // Length word and bytes go in one step, after the copy, because erasing invalidates first.
  stream.erase(stream.begin(), first + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

void OB_READ_STRING(Bytes& stream, std::string& text) { ReadCounted(stream, text); }

void OB_READ_STRING(Bytes& stream, Bytes& bytes) { ReadCounted(stream, bytes); }

void WriteNetInt32(Bytes& stream, std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&net);
  stream.insert(stream.end(), p, p + sizeof net);
}

void WriteNetInt16(Bytes& stream, std::uint16_t value) {
  const std::uint16_t net = htons(value);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&net);
  stream.insert(stream.end(), p, p + sizeof net);
}

void WriteNetInt64(Bytes& stream, std::uint64_t value) {
  // High half first: 0x0102030405060708 goes out as 01020304, then 05060708.
  WriteNetInt32(stream, static_cast<std::uint32_t>(value >> 32));
  WriteNetInt32(stream, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

void OB_WRITE_STRING(Bytes& stream, const std::string& text) {
  // A larger size would lose its upper bits in the cast below and no longer match the bytes that
  // follow. Checking first leaves the stream unchanged on failure.
  if (text.size() > UINT32_MAX) {
    throw CObError(static_cast<int>(ERROR_ARITHMETIC_OVERFLOW), OB_WHERE, ob::SystemCategory());
  }
  WriteNetInt32(stream, static_cast<std::uint32_t>(text.size()));
  stream.insert(stream.end(), text.begin(), text.end());
}

void OB_WRITE_STRING(Bytes& stream, const Bytes& bytes) {
  if (bytes.size() > UINT32_MAX) {
    throw CObError(static_cast<int>(ERROR_ARITHMETIC_OVERFLOW), OB_WHERE, ob::SystemCategory());
  }
  WriteNetInt32(stream, static_cast<std::uint32_t>(bytes.size()));
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

void WriteStringList(Bytes& stream, const std::vector<std::string>& list) {
  WriteNetInt32(stream, static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) OB_WRITE_STRING(stream, s);
}

std::uint16_t ReadNetInt16(Bytes& stream) {
  std::uint16_t v = 0;
  OB_READ_INT(stream, &v);
  return ntohs(v);
}

std::uint32_t ReadNetInt32(Bytes& stream) {
  std::uint32_t v = 0;
  OB_READ_INT(stream, &v);
  return ntohl(v);
}

std::uint64_t ReadNetInt64(Bytes& stream) {
  // Two big-endian halves, the most significant first; nothing is consumed
  // unless both are there.
  if (stream.size() < 8) {
    throw CObError(static_cast<int>(ERROR_HANDLE_EOF), ob::FormatWhere("rpccs/stream-ops-bin", "38", "ob_asio::OB_READ_INT"),
                   ob::SystemCategory());
  }
  const std::uint64_t high = ReadNetInt32(stream);
  const std::uint64_t low = ReadNetInt32(stream);
  return (high << 32) | low;
}

std::vector<std::string> ReadStringList(Bytes& stream) {
  const std::uint32_t count = ReadNetInt32(stream);
  std::vector<std::string> list;
  // Each element takes at least its 4-byte length, which bounds a hostile count.
  if (count > stream.size() / 4) {
    // The count's own four bytes are already consumed here. A count of 0x7FFFFFFF with nothing
    // behind it fails because 0 / 4 leaves room for no element.
    throw CObError(static_cast<int>(ERROR_HANDLE_EOF),
                   ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"), ob::SystemCategory());
  }
  list.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string s;
    // An element that overruns the stream throws from here; the count and the elements before it
    // stay consumed.
    OB_READ_STRING(stream, s);
    list.push_back(std::move(s));
  }
  return list;
}

}  // namespace ob_asio
