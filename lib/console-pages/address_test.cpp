// Dotted IPv4 parsing by table, resolving without a lookup for dotted texts, and
// a real lookup of the loopback name.
#include "console-pages/address.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/error.h"

namespace {

TEST(Address, ParseIp) {
  struct Case {
    std::string text;
    std::uint32_t value;
    bool valid;
  };
  const auto cases = std::to_array<Case>({
      {"10.0.0.1", 0x0100000Au, true},
      {"255.255.255.255", 0xFFFFFFFFu, true},
      {"0.0.0.0", 0u, true},
      {"255.255.255.0", 0x00FFFFFFu, true},
      {"001.2.3.4", 0x04030201u, true},
      {"192.168.1.2", 0x0201A8C0u, true},
      {"1.2.3", 0, false},
      {"1.2.3.4.5", 0, false},
      {"1.2.3.4.", 0, false},
      {" 1.2.3.4", 0, false},
      {"1.2.3.256", 0, false},
      {"0001.2.3.4", 0, false},
      {"", 0, false},
      {"1..3.4", 0, false},
      {"1.2.3.4 ", 0, false},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ob::ParseIp(c.text, true), c.value) << "row " << i;
    if (c.valid) {
      EXPECT_EQ(ob::ParseIp(c.text, false), c.value) << "row " << i;
      continue;
    }
    try {
      ob::ParseIp(c.text, false);
      ADD_FAILURE() << "row " << i << ": accepted";
    } catch (const CObError& e) {
      // The code is E_FAIL, negative as a signed int, so it is compared as an unsigned bit
      // pattern.
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u) << "row " << i;
      EXPECT_EQ(e.What(), "Wrong ip address format: " + c.text + ", must be XXX.XXX.XXX.XXX, where XXX=0..255")
          << "row " << i;
    }
  }
  EXPECT_EQ(ob::FormatIp(0x00FFFFFFu), "255.255.255.0");
}

// The dotted host comes back unchanged without a lookup, while "localhost" needs a working
// resolver on the test machine.
TEST(Address, ResolveAndHostHasAddress) {
  EXPECT_EQ(ob_net::Resolve("10.1.2.3"), (std::set<std::string>{"10.1.2.3"}));
  EXPECT_TRUE(ob_net::Resolve("localhost").contains("127.0.0.1"));
  EXPECT_TRUE(HostHasAddress("localhost", "127.0.0.1"));
  // Same address in number, but the resolver's result is written without padding zeros, and the
  // comparison is by text.
  EXPECT_FALSE(HostHasAddress("localhost", "127.000.0.1"));
  // Here the host text is its own answer, so the padded form does not match it either.
  EXPECT_FALSE(HostHasAddress("10.0.0.2", "010.0.0.2"));
  // The ".invalid" top-level domain is reserved, so this name should never resolve.
  EXPECT_THROW(ob_net::Resolve("no-such-host.invalid"), CObError);
}

}  // namespace
