#include "rpccs/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace {

using ob_wire::Bytes;

struct CPair {
  std::uint16_t port = 0;
  ob_str::shredded_string secret;
  template <typename TIo>
  void Fields(TIo& io) {
    io(port, secret);
  }
};

// The words the walk adds for the records of the system's own TCP protocols, and a
// record inside a larger message: what follows it stays for the next reader.
TEST(WireWalk, PortsSecretsAndEmbeddedRecords) {
  const Bytes bytes = {0x1F, 0x90, 0, 0, 0, 2, 'p', 'w'};
  CPair pair{8080, "pw"};
  EXPECT_EQ(ob_wire::Encode(pair), bytes);

  Bytes message = {0x1F, 0x90, 0, 0, 0, 2, 'p', 'w', 0xEE};
  CPair read{1, "earlier"};
  ob_wire::Take(message, read);
  EXPECT_EQ(read.port, 8080);
  EXPECT_EQ(read.secret, "pw");
  EXPECT_EQ(message, Bytes{0xEE});

  Bytes out = {0xAA};
  ob_wire::Append(out, pair);
  EXPECT_EQ(out.size(), 1 + bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + 1));
}

// A reader with the default limits refuses counts above them as invalid data; a
// record read whole from memory is bounded by its bytes only, and a count they
// cannot hold is the stream's short read.
TEST(WireWalk, LimitsDecideBetweenInvalidAndShortData) {
  struct Case {
    Bytes bytes;
    ob_wire::CWireLimits limits;
    std::function<void(Bytes&, ob_wire::CWireLimits)> read;
    int code;
    const char* where;
  };
  const auto text = [](Bytes& b, ob_wire::CWireLimits l) { ob_wire::Decode<std::string>(b, l); };
  const auto list = [](Bytes& b, ob_wire::CWireLimits l) { ob_wire::Decode<std::vector<std::uint32_t>>(b, l); };
  const auto cases = std::to_array<Case>({
      {{0x7F, 0xFF, 0xFF, 0xFF, 'a'}, {}, text, ERROR_INVALID_DATA, ""},
      {{0x7F, 0xFF, 0xFF, 0xFF, 'a'}, ob_wire::kBoundByInput, text, ERROR_HANDLE_EOF, "stream-ops-bin:52"},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, {}, list, ERROR_INVALID_DATA, ""},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, ob_wire::kBoundByInput, list, ERROR_HANDLE_EOF, "stream-ops-bin:52"},
      {{0, 0, 0}, ob_wire::kBoundByInput, text, ERROR_HANDLE_EOF, "stream-ops-bin:38"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Bytes bytes = cases[i].bytes;
    try {
      cases[i].read(bytes, cases[i].limits);
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_NE(e.Where().find(cases[i].where), std::string::npos) << "row " << i << ": " << e.Where();
    }
  }
}

struct CEvent {
  std::int32_t id = 0;
  std::int64_t time = 0;
  std::wstring text;
  template <typename TIo>
  void Fields(TIo& io) {
    io(id, time, text);
  }
};

// A stream that, like a socket, cannot tell how many bytes are still to come: it
// holds what has been received so far and fails like a closed peer after that.
class CReceivedSoFar final : public ob_wire::IWireStream {
 public:
  explicit CReceivedSoFar(Bytes bytes) : m_bytes(std::move(bytes)) {}
  void WriteInt32(std::uint32_t) override {}
  void WriteInt64(std::uint64_t) override {}
  void WriteBuffer(const std::string&) override {}
  void WriteBuffer(const Bytes&) override {}
  std::uint32_t ReadInt32() override {
    std::uint8_t b[4];
    Take(b, 4);
    return static_cast<std::uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  }
  std::uint64_t ReadInt64() override {
    const std::uint64_t high = ReadInt32();
    return high << 32 | ReadInt32();
  }
  void ReadBuffer(Bytes& buffer) override { Take(buffer.data(), buffer.size()); }
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }
  std::uint64_t Position() const override { return m_at; }
  std::size_t Available() const override { return m_bytes.size() - m_at; }

 private:
  void Take(std::uint8_t* out, std::size_t n) {
    if (m_bytes.size() - m_at < n) ob::ThrowCode(ERROR_HANDLE_EOF, OB_WHERE);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at), n, out);
    m_at += n;
  }
  Bytes m_bytes;
  std::size_t m_at = 0;
};

// A peer announcing far more records than it sends: read from memory the count
// is refused before anything is reserved; read as it arrives, the room reserved
// never passes what the bytes received can hold, and the read fails at their end.
TEST(WireWalk, HostileCountTakesNoStorageBeyondTheBytesSent) {
  const std::vector<CEvent> sent(3, CEvent{7, 1700000000, L"host entered maintenance mode"});
  Bytes bytes = ob_wire::Encode(sent);
  bytes[0] = 0x00, bytes[1] = 0x3F, bytes[2] = 0xFF, bytes[3] = 0xFF;  // 4,194,303 announced

  std::vector<CEvent> fromMemory;
  Bytes copy = bytes;
  ob_wire::CBytesStream memory(copy);
  EXPECT_THROW(ob_wire::CWireReader(memory, ob_wire::kBoundByInput).Get(fromMemory), CObError);
  EXPECT_EQ(fromMemory.capacity(), 0u);

  std::vector<CEvent> arriving;
  CReceivedSoFar stream(bytes);
  try {
    ob_wire::CWireReader(stream).Get(arriving);
    ADD_FAILURE() << "the read went past the bytes sent";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ERROR_HANDLE_EOF);
  }
  EXPECT_EQ(arriving.size(), 4u);  // three whole, the fourth begun
  EXPECT_LE(arriving.capacity(), bytes.size() / (4 + 8 + 4));
  EXPECT_EQ(arriving[2].text, sent[2].text);
}

// A genuine large answer from memory is reserved once, at its count; wide texts
// decode alike whether their bytes lie in memory or arrive in pieces.
TEST(WireWalk, LargeAnswersAndWideTexts) {
  std::vector<CEvent> sent(5000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = {static_cast<std::int32_t>(i), 1, L"event " + std::to_wstring(i)};
  const std::vector<CEvent> read = ob_wire::Decode<std::vector<CEvent>>(ob_wire::Encode(sent), ob_wire::kBoundByInput);
  EXPECT_EQ(read.capacity(), sent.size());
  for (std::size_t i = 0; i < sent.size(); i += 997) EXPECT_EQ(read[i].text, sent[i].text) << "record " << i;

  struct Case {
    Bytes utf8;
    std::wstring wide;
  };
  const auto cases = std::to_array<Case>({
      {{}, L""},
      {{'a', 'b', 'c'}, L"abc"},
      {{0xD0, 0x9F, 'x', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, L"\u041Fx\u20AC\U0001F600"},
      // Not UTF-8: taken in the ANSI code page, as every wide text of the wire is.
      {{'a', 0xFF, 'b'}, FromUtf8(std::string("a\xFF" "b"))},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Bytes bytes = {0, 0, 0, static_cast<std::uint8_t>(cases[i].utf8.size())};
    bytes.insert(bytes.end(), cases[i].utf8.begin(), cases[i].utf8.end());
    Bytes inMemory = bytes;
    ob_wire::CBytesStream memory(inMemory);
    std::wstring a = L"earlier", b = L"earlier";
    ob_wire::CWireReader(memory).Get(a);
    CReceivedSoFar arriving(bytes);
    ob_wire::CWireReader(arriving).Get(b);
    EXPECT_EQ(a, cases[i].wide) << "row " << i;
    EXPECT_EQ(b, cases[i].wide) << "row " << i;
  }
}

}  // namespace
