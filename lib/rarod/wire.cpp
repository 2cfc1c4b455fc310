#include "rarod/wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <utf8.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rarod/field-cipher.h"

namespace rarod {

namespace {

// Strings are read in slices of this size so that a large announced length takes
// storage only as its bytes arrive.
constexpr std::size_t kReadSlice = 64 * 1024;

[[noreturn]] void ThrowTruncated(std::uint64_t wanted, std::size_t left, const std::string& where) {
  throw CObError(static_cast<int>(ERROR_HANDLE_EOF),
                 ob_str::Format("announced %1% bytes but only %2% are left", wanted, left), where);
}

}  // namespace

// --- byte vector stream -------------------------------------------------------

void CBytesStream::WriteInt32(std::uint32_t value) { ob_asio::WriteNetInt32(m_out, value); }
void CBytesStream::WriteInt64(std::uint64_t value) { ob_asio::WriteNetInt64(m_out, value); }
void CBytesStream::WriteBuffer(const std::string& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
void CBytesStream::WriteBuffer(const Bytes& bytes) { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
std::uint32_t CBytesStream::ReadInt32() { return ob_asio::ReadNetInt32(m_in); }
std::uint64_t CBytesStream::ReadInt64() { return ob_asio::ReadNetInt64(m_in); }
void CBytesStream::ReadBuffer(Bytes& buffer) { ob_asio::OB_READ_BUFF(m_in, buffer); }

// --- socket stream ------------------------------------------------------------

void CSocketStream::WriteInt32(std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  ob_asio::OB_WRITE_INT(m_socket, &net);
}

void CSocketStream::WriteInt64(std::uint64_t value) {
  // The high half first, each half big-endian: the bytes of the value in
  // big-endian order, sent as one 8-byte transfer.
  std::array<std::uint8_t, 8> bytes{};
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

void CWireWriter::PutCount(std::size_t count) {
  if (count > kMaxWireCount) {
    throw CObError(static_cast<int>(ERROR_INVALID_PARAMETER),
                   ob_str::Format("%1% elements exceed the limit of %2%", count, kMaxWireCount), OB_WHERE);
  }
  m_stream.WriteInt32(static_cast<std::uint32_t>(count));
}

void CWireWriter::Put(const std::wstring& text) { Put(ToUtf8(text)); }

void CWireWriter::Put(const std::string& text) {
  if (text.size() > kMaxWireLength) {
    throw CObError(static_cast<int>(ERROR_INVALID_PARAMETER),
                   ob_str::Format("%1% bytes exceed the limit of %2%", text.size(), kMaxWireLength), OB_WHERE);
  }
  m_stream.WriteInt32(static_cast<std::uint32_t>(text.size()));
  if (!text.empty()) m_stream.WriteBuffer(text);
}

void CWireWriter::Put(const Bytes& bytes) {
  if (bytes.size() > kMaxWireLength) {
    throw CObError(static_cast<int>(ERROR_INVALID_PARAMETER),
                   ob_str::Format("%1% bytes exceed the limit of %2%", bytes.size(), kMaxWireLength), OB_WHERE);
  }
  m_stream.WriteInt32(static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) m_stream.WriteBuffer(bytes);
}

void CWireWriter::Put(const Password& password) {
  // The clear block lives on the stack and is wiped on every path; only the
  // ciphertext reaches the heap.
  struct CWiped {
    std::array<std::uint8_t, kPasswordBlockSize> bytes{};
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } block;
  std::size_t length = 0;
  auto append = [&](std::uint8_t b) {
    if (length + 1 >= kPasswordBlockSize) {
      throw CObError(static_cast<int>(ERROR_INVALID_PARAMETER),
                     ob_str::Format("a password may hold at most %1% bytes of UTF-8", kPasswordBlockSize - 1), OB_WHERE);
    }
    block.bytes[++length] = b;
  };
  for (const wchar_t wc : password) {
    const auto c = static_cast<std::uint32_t>(wc);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) throw utf8::invalid_utf16(static_cast<std::uint16_t>(c));
    if (c < 0x80) {
      append(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
      append(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      append(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
      append(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  block.bytes[0] = static_cast<std::uint8_t>(length);
  ApplyFieldCipher(block.bytes.data(), block.bytes.size());
  m_stream.WriteInt32(kPasswordBlockSize);
  m_stream.WriteBuffer(Bytes(block.bytes.begin(), block.bytes.end()));
}

// --- reader -------------------------------------------------------------------

std::uint32_t CWireReader::GetCount(std::size_t minBytes) {
  const std::uint32_t count = m_stream.ReadInt32();
  if (count > kMaxWireCount) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("announced count %1% exceeds the limit of %2%", count, kMaxWireCount), OB_WHERE);
  }
  const auto left = m_stream.Remaining();
  if (left && static_cast<std::uint64_t>(count) * minBytes > *left) ThrowTruncated(std::uint64_t{count} * minBytes, *left, OB_WHERE);
  return count;
}

template <typename Out>
void CWireReader::GetCounted(Out& out) {
  const std::uint32_t length = m_stream.ReadInt32();
  if (length > kMaxWireLength) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("announced length %1% exceeds the limit of %2% bytes", length, kMaxWireLength), OB_WHERE);
  }
  const auto left = m_stream.Remaining();
  if (left && length > *left) ThrowTruncated(length, *left, OB_WHERE);
  out.clear();
  Bytes slice;
  for (std::size_t done = 0; done < length;) {
    slice.resize(std::min<std::size_t>(kReadSlice, length - done));
    m_stream.ReadBuffer(slice);
    out.insert(out.end(), slice.begin(), slice.end());
    done += slice.size();
  }
}

void CWireReader::Get(std::wstring& text) {
  std::string utf8;
  GetCounted(utf8);
  text = FromUtf8(utf8);
}

void CWireReader::Get(std::string& text) { GetCounted(text); }

void CWireReader::Get(Bytes& bytes) { GetCounted(bytes); }

void CWireReader::Get(Password& password) {
  const std::uint32_t count = m_stream.ReadInt32();
  if (count == 0 || count > kPasswordBlockSize) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("malformed password field: block of %1% bytes", count), OB_WHERE);
  }
  struct CWiped {
    Bytes bytes;
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } block{Bytes(count)};
  m_stream.ReadBuffer(block.bytes);
  ApplyFieldCipher(block.bytes.data(), block.bytes.size());
  const std::size_t length = block.bytes[0];
  if (length >= count) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("malformed password field: length %1% in a block of %2% bytes", length, count),
                   OB_WHERE);
  }
  password.clear();
  const auto* first = block.bytes.data() + 1;
  const auto* last = first + length;
  if (utf8::is_valid(first, last)) {
    while (first != last) password.push_back(static_cast<wchar_t>(utf8::next(first, last)));
    return;
  }
  // Not UTF-8: taken as ANSI text like any other wide text; the temporaries are wiped.
  std::string narrow(first, last);
  std::wstring wide = FromUtf8(narrow);
  password.assign(wide.begin(), wide.end());
  ob_str::Shred(narrow);
  ob_str::Shred(wide);
}

void CheckFullyRead(const Bytes& rest) {
  if (!rest.empty()) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("%1% bytes follow the end of the value", rest.size()), OB_WHERE);
  }
}

}  // namespace rarod
