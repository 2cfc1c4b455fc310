// The one reader and writer of the system's records on its own wire forms. A
// record lists its fields once, in wire order, in a member template
// `Fields(TIo&)`; CWireWriter and CWireReader both walk that list, so no record
// has a separate encoder and decoder that could drift apart.
//
// Words by C++ type: std::int32_t, enums with an int32 base (int32); std::uint32_t;
// std::uint16_t (2 bytes, big-endian); std::int64_t / std::uint64_t (high half
// first, each half big-endian); bool (int32 0 or 1, any non-zero reads as true);
// std::wstring (int32 UTF-8 byte count, then the bytes); std::string and
// ob_str::shredded_string (int32 count, raw bytes; the latter's copies are wiped);
// std::vector<uint8_t> (bytes); std::vector, std::map and std::tuple of any of
// these; any type with `Fields`; and a protocol's own words (such as the
// management protocol's password block), given to CBasicWireWriter/-Reader.
// A wide text of count 0 empties the destination, unless the protocol's words
// say `kEmptyWideKeeps` (the management protocol: the destination stays as it
// was, so a record's default text survives an empty field). Vectors are read in
// place: elements already there are read over, not replaced.
//
// Every count from the peer is bounded before storage is taken for it: strings and
// byte vectors by the reader's maxLength and are read in slices, element counts by
// its maxCount, and on a stream that knows how many bytes are left a count those
// bytes cannot hold is refused at once. A vector reserves room for its announced
// count only as far as the bytes already received can hold elements of the
// element's least wire size, so a hostile count takes no more storage than the
// bytes really sent. A wide text whose bytes are already in memory is decoded
// from there straight into its string.
// Errors: CObError (ERROR_HANDLE_EOF or the socket's code from the stream; a
// count the bytes left cannot hold fails like the short read it announces,
// ERROR_INVALID_DATA for a count above the limits, ERROR_INVALID_PARAMETER for
// one too large to send); ob_str::CInvalidUtf16 for a wide text with a lone
// surrogate. A reader or writer is used by one thread.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commonlib/shredder.h"
#include "commonlib/stream-ops-bin.h"

namespace ob_wire {

using Bytes = std::vector<std::uint8_t>;

// The largest string or byte vector and the largest element count a peer may
// announce, unless a reader is given other limits.
inline constexpr std::uint32_t kMaxWireLength = ob_asio::kMaxWireLength;
inline constexpr std::uint32_t kMaxWireCount = 1u << 22;

struct CWireLimits {
  std::uint32_t maxLength = kMaxWireLength;
  std::uint32_t maxCount = kMaxWireCount;
};
// For records read whole from bytes in memory whose form sets no limit: only the
// bytes left bound a count.
inline constexpr CWireLimits kBoundByInput{UINT32_MAX, UINT32_MAX};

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
  // Bytes read so far, and bytes received but not read yet; a stream that
  // cannot tell says 0 (a reader then reserves nothing ahead).
  virtual std::uint64_t Position() const { return 0; }
  virtual std::size_t Available() const { return 0; }
  // When the next n bytes are in memory in one piece (or can be received into
  // it), hands them to `use` where they lie and consumes them; false (nothing
  // consumed) otherwise.
  using InPlaceUse = void (*)(const std::uint8_t* bytes, std::size_t n, void* context);
  virtual bool ReadInPlace(std::size_t n, InPlaceUse use, void* context) { return false; }
};

// A stream on byte vectors the caller owns: writes append to one, reads consume
// from the front of the other (the same one unless two are given). Reading moves
// a cursor; the consumed front is dropped from the vector when all of it has been
// read, when it is at least half the vector (so a long read stays linear), and
// when the stream goes away.
class CBytesStream final : public IWireStream {
 public:
  explicit CBytesStream(Bytes& bytes) : m_out(bytes), m_in(bytes) {}
  CBytesStream(Bytes& out, Bytes& in) : m_out(out), m_in(in) {}
  CBytesStream(const CBytesStream&) = delete;
  CBytesStream& operator=(const CBytesStream&) = delete;
  ~CBytesStream() override { DropConsumed(); }
  void WriteInt32(std::uint32_t value) override;
  void WriteInt64(std::uint64_t value) override;
  void WriteBuffer(const std::string& bytes) override;
  void WriteBuffer(const Bytes& bytes) override;
  std::uint32_t ReadInt32() override;
  std::uint64_t ReadInt64() override;
  void ReadBuffer(Bytes& buffer) override;
  std::optional<std::size_t> Remaining() const override { return m_in.size() - m_at; }
  std::uint64_t Position() const override { return m_dropped + m_at; }
  std::size_t Available() const override { return m_in.size() - m_at; }
  bool ReadInPlace(std::size_t n, InPlaceUse use, void* context) override;

 private:
  // Copies n bytes from the cursor, or throws the short read's error (code 38)
  // for a buffer (bufferRead) or an integer, consuming nothing.
  void Take(void* out, std::size_t n, bool bufferRead);
  void DropConsumed();

  Bytes& m_out;
  Bytes& m_in;
  std::size_t m_at = 0;
  std::uint64_t m_dropped = 0;  // consumed bytes already dropped from m_in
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

// The fewest bytes a value of a type takes on the wire: what a peer must send for
// each element it announces. A protocol's own words count 0 (nothing is assumed).
struct CLeastWireSize {
  std::size_t total = 0;
  template <typename... T>
  void operator()(T&... fields) {
    (Add(fields), ...);
  }
  template <typename T>
  void Add(T& field);
};

template <typename T>
std::size_t LeastWireBytes() {
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return 2;
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
    return 8;
  } else if constexpr (std::is_integral_v<T> || WireEnum<T>) {
    return 4;
  } else if constexpr (requires(T& record, CLeastWireSize& probe) { record.Fields(probe); }) {
    static const std::size_t least = [] {
      CLeastWireSize probe;
      T record{};
      record.Fields(probe);
      return probe.total;
    }();
    return least;
  } else if constexpr (requires { std::tuple_size<T>::value; }) {
    CLeastWireSize probe;
    T tuple{};
    std::apply([&](auto&... f) { probe(f...); }, tuple);
    return probe.total;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::wstring> ||
                       std::is_same_v<T, ob_str::shredded_string> ||
                       requires(T& t) { t.size(); t.begin(); }) {
    return 4;  // a count, maybe of nothing
  } else {
    return 0;
  }
}

template <typename T>
void CLeastWireSize::Add(T&) {
  total += LeastWireBytes<T>();
}

// The words of the walk that need no composition; CBasicWireWriter adds the rest.
class CWireWriterCore {
 public:
  explicit CWireWriterCore(IWireStream& stream, CWireLimits limits = {}) : m_stream(stream), m_limits(limits) {}

  void Put(std::int32_t value) { m_stream.WriteInt32(static_cast<std::uint32_t>(value)); }
  void Put(std::uint32_t value) { m_stream.WriteInt32(value); }
  void Put(std::uint16_t value);
  void Put(std::int64_t value) { m_stream.WriteInt64(static_cast<std::uint64_t>(value)); }
  void Put(std::uint64_t value) { m_stream.WriteInt64(value); }
  void Put(bool value) { m_stream.WriteInt32(value ? 1u : 0u); }
  void Put(const std::wstring& text);
  void Put(const std::string& text);
  void Put(const ob_str::shredded_string& text);
  void Put(const Bytes& bytes);

  IWireStream& Stream() { return m_stream; }

 protected:
  void PutCount(std::size_t count);

 private:
  void PutLength(std::size_t length);

  IWireStream& m_stream;
  CWireLimits m_limits;
};

// A protocol without words of its own.
struct CNoWords {};

// Words: a protocol's own words, as static Put(CWireWriterCore&, const T&) and
// Get(CWireReaderCore&, T&) functions for class types T.
template <typename Words = CNoWords>
class CBasicWireWriter : public CWireWriterCore {
 public:
  using CWireWriterCore::CWireWriterCore;
  using CWireWriterCore::Put;

  template <typename... T>
  void operator()(const T&... fields) {
    (Put(fields), ...);
  }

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
  template <typename T>
    requires std::is_class_v<T> && (!WireRecord<T>) &&
             requires(CWireWriterCore& writer, const T& value) { Words::Put(writer, value); }
  void Put(const T& value) {
    Words::Put(*this, value);
  }
};

using CWireWriter = CBasicWireWriter<>;

class CWireReaderCore {
 public:
  explicit CWireReaderCore(IWireStream& stream, CWireLimits limits = {}) : m_stream(stream), m_limits(limits) {}

  void Get(std::int32_t& value) { value = static_cast<std::int32_t>(m_stream.ReadInt32()); }
  void Get(std::uint32_t& value) { value = m_stream.ReadInt32(); }
  void Get(std::uint16_t& value);
  void Get(std::int64_t& value) { value = static_cast<std::int64_t>(m_stream.ReadInt64()); }
  void Get(std::uint64_t& value) { value = m_stream.ReadInt64(); }
  void Get(bool& value) { value = m_stream.ReadInt32() != 0; }
  // A count of 0 empties the text.
  void Get(std::wstring& text) { GetWide(text, false); }
  void Get(std::string& text);
  // The bytes pass through no buffer that is not wiped.
  void Get(ob_str::shredded_string& text);
  void Get(Bytes& bytes);

  IWireStream& Stream() { return m_stream; }

 protected:
  // A count of 0 leaves the text as it was when keepOnEmpty is set, else empties it.
  void GetWide(std::wstring& text, bool keepOnEmpty);
  // Reads an element count and refuses one that cannot be genuine: above the
  // count limit, or more elements of at least minBytes each than the stream holds.
  std::uint32_t GetCount(std::size_t minBytes);

 private:
  // Reads a byte count and then the bytes, in slices, so storage follows the bytes
  // that really arrive; slices of a secret are wiped.
  template <typename Out>
  void GetCounted(Out& out, bool secret);

  IWireStream& m_stream;
  CWireLimits m_limits;
  Bytes m_slice;  // reused for texts that are not secret
};

template <typename Words = CNoWords>
class CBasicWireReader : public CWireReaderCore {
 public:
  using CWireReaderCore::CWireReaderCore;
  using CWireReaderCore::Get;

  template <typename... T>
  void operator()(T&... fields) {
    (Get(fields), ...);
  }

  void Get(std::wstring& text) {
    if constexpr (requires { requires Words::kEmptyWideKeeps; }) {
      GetWide(text, true);
    } else {
      GetWide(text, false);
    }
  }
  template <WireEnum E>
  void Get(E& value) {
    value = static_cast<E>(static_cast<std::int32_t>(Stream().ReadInt32()));
  }
  // The vector takes the received count: elements already there are read in place,
  // the missing ones are added as their bytes arrive, in room reserved as far as
  // the bytes received so far can hold elements (never more than the count).
  template <typename T, typename A>
  void Get(std::vector<T, A>& items) {
    const std::size_t least = LeastWireBytes<T>();
    const std::uint32_t count = GetCount(std::max<std::size_t>(least, 1));
    if (items.size() > count) items.resize(count);
    for (auto& item : items) Get(item);
    const std::uint64_t start = Stream().Position();
    while (items.size() < count) {
      if (items.size() == items.capacity() && least > 0) {
        const std::uint64_t arrived = Stream().Position() - start + Stream().Available();
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(count, arrived / least));
        // Less than half again is left to the vector's own growth, which keeps
        // a trickle of bytes from making every element a reallocation.
        if (room > items.size() + items.size() / 2) items.reserve(room);
      }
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
  template <typename T>
    requires std::is_class_v<T> && (!WireRecord<T>) &&
             requires(CWireReaderCore& reader, T& value) { Words::Get(reader, value); }
  void Get(T& value) {
    Words::Get(*this, value);
  }
};

using CWireReader = CBasicWireReader<>;

// One value or record encoded on its own, and decoded from bytes that must hold
// exactly one.
template <typename Words = CNoWords, typename T>
Bytes Encode(const T& value, CWireLimits limits = {}) {
  Bytes bytes;
  CBytesStream stream(bytes);
  CBasicWireWriter<Words>(stream, limits).Put(value);
  return bytes;
}

// Throws CObError ERROR_INVALID_DATA when bytes are left after a value.
void CheckFullyRead(const Bytes& rest);

template <typename T, typename Words = CNoWords>
T Decode(Bytes bytes, CWireLimits limits = {}) {
  T value{};
  CBytesStream stream(bytes);
  CBasicWireReader<Words>(stream, limits).Get(value);
  CheckFullyRead(bytes);
  return value;
}

// Appends one value or record to `out` / reads one from the front of `in`, which
// keeps what follows it: records inside larger messages in memory, bounded by
// their bytes only.
template <typename T>
void Append(Bytes& out, const T& value) {
  CBytesStream stream(out);
  CWireWriter(stream, kBoundByInput).Put(value);
}
template <typename T>
void Take(Bytes& in, T& value) {
  CBytesStream stream(in);
  CWireReader(stream, kBoundByInput).Get(value);
}

}  // namespace ob_wire
