#include "rpccs/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "commonlib/error.h"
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

}  // namespace
