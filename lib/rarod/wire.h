// The wire words of the management protocol and the reader and writer that every
// record and call uses. A record lists its fields once, in wire order, in a member
// template `Fields(TIo&)`; CWireWriter and CWireReader both walk that list, so no
// record has a separate encoder and decoder that could drift apart.
//
// Words by C++ type: std::int32_t, enums with an int32 base (int32); std::uint32_t;
// std::int64_t / std::uint64_t (high half first, each half big-endian); bool (int32
// 0 or 1, any non-zero reads as true); std::wstring (wstr: int32 UTF-8 byte count,
// then the bytes); std::string (str: int32 count, raw bytes); std::vector<uint8_t>
// (bytes); ob_str::shredded_wstring (pwd: a 255-byte enciphered block); std::vector,
// std::map and std::tuple of any of these; any type with `Fields`.
//
// Every count from the peer is bounded before storage is taken for it: strings and
// byte vectors by kMaxWireLength and are read in slices, element counts by
// kMaxWireCount and grown one element at a time, and on a stream that knows how
// many bytes are left a count those bytes cannot hold is refused at once.
// Errors: CObError (ERROR_HANDLE_EOF or the socket's code from the stream,
// ERROR_INVALID_DATA for an absurd count or a malformed password block,
// ERROR_INVALID_PARAMETER for a password too long to send); utf8::invalid_utf16 for
// a wide text with a lone surrogate. A reader or writer is used by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commonlib/shredder.h"
#include "rpccs/stream-ops-bin.h"
#include "rpccs/stream-ops-net.h"

namespace rarod {

using Bytes = std::vector<std::uint8_t>;
// A password field's text. Its whole buffer is wiped when it goes away, also a short
// text that lives inside the object and never reaches the wiping allocator.
class Password : public ob_str::shredded_wstring {
 public:
  using ob_str::shredded_wstring::shredded_wstring;
  Password() = default;
  Password(const ob_str::shredded_wstring& text) : ob_str::shredded_wstring(text) {}
  Password(const Password&) = default;
  Password(Password&&) noexcept = default;
  Password& operator=(const Password&) = default;
  Password& operator=(Password&&) noexcept = default;
  ~Password() { ob_str::Shred(*this); }
};

// The largest string or byte vector and the largest element count a peer may announce.
inline constexpr std::uint32_t kMaxWireLength = ob_asio::kMaxWireLength;
inline constexpr std::uint32_t kMaxWireCount = 1u << 22;
// A pwd field travels as this many enciphered bytes: a length byte and at most 254
// bytes of UTF-8.
inline constexpr std::uint32_t kPasswordBlockSize = 255;

// Moves raw bytes for the wire reader and writer; integers are given and returned in
// host order.
class IWireStream {
 public:
  virtual ~IWireStream() = default;
  virtual void WriteInt32(std::uint32_t value) = 0;
  virtual void WriteInt64(std::uint64_t value) = 0;
  virtual void WriteBuffer(const std::string& bytes) = 0;
  virtual void WriteBuffer(const Bytes& bytes) = 0;
  virtual std::uint32_t ReadInt32() = 0;
  virtual std::uint64_t ReadInt64() = 0;
  // Reads exactly buffer.size() bytes.
  virtual void ReadBuffer(Bytes& buffer) = 0;
  // How many bytes are left to read, when the stream can tell (a socket cannot).
  virtual std::optional<std::size_t> Remaining() const = 0;
};

// A stream on byte vectors the caller owns: writes append to one, reads consume
// from the front of the other (the same one unless two are given).
class CBytesStream final : public IWireStream {
 public:
  explicit CBytesStream(Bytes& bytes) : m_out(bytes), m_in(bytes) {}
  CBytesStream(Bytes& out, Bytes& in) : m_out(out), m_in(in) {}
  void WriteInt32(std::uint32_t value) override;
  void WriteInt64(std::uint64_t value) override;
  void WriteBuffer(const std::string& bytes) override;
  void WriteBuffer(const Bytes& bytes) override;
  std::uint32_t ReadInt32() override;
  std::uint64_t ReadInt64() override;
  void ReadBuffer(Bytes& buffer) override;
  std::optional<std::size_t> Remaining() const override { return m_in.size(); }

 private:
  Bytes& m_out;
  Bytes& m_in;
};

// A stream on a connected blocking socket the caller owns.
class CSocketStream final : public IWireStream {
 public:
  explicit CSocketStream(ob_asio::TcpSocket& socket) : m_socket(socket) {}
  void WriteInt32(std::uint32_t value) override;
  void WriteInt64(std::uint64_t value) override;
  void WriteBuffer(const std::string& bytes) override;
  void WriteBuffer(const Bytes& bytes) override;
  std::uint32_t ReadInt32() override;
  std::uint64_t ReadInt64() override;
  void ReadBuffer(Bytes& buffer) override;
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }

 private:
  ob_asio::TcpSocket& m_socket;
};

// A record is any type whose field list accepts a reader or writer.
struct CWireProbe {
  template <typename... T>
  void operator()(T&...) {}
};
template <typename T>
concept WireRecord = requires(T& record, CWireProbe& probe) { record.Fields(probe); };

template <typename T>
concept WireEnum = std::is_enum_v<T> && sizeof(T) == 4;

class CWireWriter {
 public:
  explicit CWireWriter(IWireStream& stream) : m_stream(stream) {}

  template <typename... T>
  void operator()(const T&... fields) {
    (Put(fields), ...);
  }

  void Put(std::int32_t value) { m_stream.WriteInt32(static_cast<std::uint32_t>(value)); }
  void Put(std::uint32_t value) { m_stream.WriteInt32(value); }
  void Put(std::int64_t value) { m_stream.WriteInt64(static_cast<std::uint64_t>(value)); }
  void Put(std::uint64_t value) { m_stream.WriteInt64(value); }
  void Put(bool value) { m_stream.WriteInt32(value ? 1u : 0u); }
  void Put(const std::wstring& text);
  void Put(const std::string& text);
  void Put(const Bytes& bytes);
  void Put(const Password& password);

  template <WireEnum E>
  void Put(E value) {
    Put(static_cast<std::int32_t>(value));
  }
  template <typename T, typename A>
  void Put(const std::vector<T, A>& items) {
    PutCount(items.size());
    for (const auto& item : items) Put(item);
  }
  template <typename K, typename V, typename C, typename A>
  void Put(const std::map<K, V, C, A>& entries) {
    PutCount(entries.size());
    for (const auto& [key, value] : entries) {
      Put(key);
      Put(value);
    }
  }
  template <typename... T>
  void Put(const std::tuple<T...>& fields) {
    std::apply([&](const auto&... f) { (Put(f), ...); }, fields);
  }
  // The field list is shared with the reader, so it takes a non-const record; the
  // writer only reads the fields it is handed.
  template <WireRecord R>
  void Put(const R& record) {
    const_cast<R&>(record).Fields(*this);
  }

 private:
  void PutCount(std::size_t count);

  IWireStream& m_stream;
};

class CWireReader {
 public:
  explicit CWireReader(IWireStream& stream) : m_stream(stream) {}

  template <typename... T>
  void operator()(T&... fields) {
    (Get(fields), ...);
  }

  void Get(std::int32_t& value) { value = static_cast<std::int32_t>(m_stream.ReadInt32()); }
  void Get(std::uint32_t& value) { value = m_stream.ReadInt32(); }
  void Get(std::int64_t& value) { value = static_cast<std::int64_t>(m_stream.ReadInt64()); }
  void Get(std::uint64_t& value) { value = m_stream.ReadInt64(); }
  void Get(bool& value) { value = m_stream.ReadInt32() != 0; }
  // A count of 0 empties the text: records read into reused objects must not keep
  // an earlier record's text.
  void Get(std::wstring& text);
  void Get(std::string& text);
  void Get(Bytes& bytes);
  void Get(Password& password);

  template <WireEnum E>
  void Get(E& value) {
    value = static_cast<E>(static_cast<std::int32_t>(m_stream.ReadInt32()));
  }
  // The vector takes the received count: elements already there are read in place,
  // the missing ones are added one by one as their bytes arrive.
  template <typename T, typename A>
  void Get(std::vector<T, A>& items) {
    const std::uint32_t count = GetCount(4);
    if (items.size() > count) items.resize(count);
    for (auto& item : items) Get(item);
    while (items.size() < count) {
      items.emplace_back();
      Get(items.back());
    }
  }
  template <typename K, typename V, typename C, typename A>
  void Get(std::map<K, V, C, A>& entries) {
    const std::uint32_t count = GetCount(8);
    entries.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      K key{};
      Get(key);
      Get(entries[key]);
    }
  }
  template <typename... T>
  void Get(std::tuple<T...>& fields) {
    std::apply([&](auto&... f) { (Get(f), ...); }, fields);
  }
  template <WireRecord R>
  void Get(R& record) {
    record.Fields(*this);
  }

 private:
  // Reads an element count and refuses one that cannot be genuine: above
  // kMaxWireCount, or more elements of at least minBytes each than the stream holds.
  std::uint32_t GetCount(std::size_t minBytes);
  // Reads a byte count and then the bytes, in slices, so storage follows the bytes
  // that really arrive.
  template <typename Out>
  void GetCounted(Out& out);

  IWireStream& m_stream;
};

// One value or record encoded on its own, and decoded from bytes that must hold
// exactly one: the helpers tests, the stand-in and the fuzz entry use.
template <typename T>
Bytes Encode(const T& value) {
  Bytes bytes;
  CBytesStream stream(bytes);
  CWireWriter(stream).Put(value);
  return bytes;
}

void CheckFullyRead(const Bytes& rest);

template <typename T>
T Decode(Bytes bytes) {
  T value{};
  CBytesStream stream(bytes);
  CWireReader(stream).Get(value);
  CheckFullyRead(bytes);
  return value;
}

}  // namespace rarod
