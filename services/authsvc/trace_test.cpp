/*
 * Checks the two log helpers by their exact text: the error line through a captured log, the
 * dotted address through both overloads.
 */
#include "authsvc/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "commonlib/error.h"
#include "rpccs/testing/capture-log.h"

namespace {

TEST(TraceException, CommonErrorCarriesCodeMessageAndLocation) {
  const auto log = ob_test::CCaptureLog::Install();
  const CObError error(5, "denied", "[authsvc/x:1 (F)]");
  authsvc::TraceException("** [UPDATE]", error);
  // Its what() differs from the common error's fixed text, so the line carries no code or
  // location.
  authsvc::TraceException("** [UPDATE]", std::runtime_error("plain failure"));
  const auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "** [UPDATE] [CODE: 0x5] denied ([authsvc/x:1 (F)])");
  EXPECT_EQ(lines[1], "** [UPDATE] plain failure");
}

TEST(IpToStr, BytesInMemoryOrder) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    const char* text;
  };
  const auto cases = std::to_array<Case>({
      {{0xC0, 0xA8, 0x01, 0x0A}, "192.168.1.10"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "255.255.255.255"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::uint32_t address = 0;
    // Copying the bytes instead of writing an integer keeps the rows independent of the machine's
    // byte order; on a little-endian one the first row is 0x0A01A8C0.
    std::memcpy(&address, cases[i].bytes.data(), 4);
    EXPECT_EQ(ob_net::IpToStr(address), cases[i].text) << "row " << i;
    EXPECT_EQ(ob_net::IpToStr(&address), cases[i].text) << "row " << i;
  }
}

}  // namespace
