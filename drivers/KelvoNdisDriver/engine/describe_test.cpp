#include "drivers/KelvoNdisDriver/engine/describe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/checksum.h"

namespace kndis {
namespace {

std::vector<std::uint8_t> Udp() {
  std::vector<std::uint8_t> p{0x45, 0, 0, 33, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 192, 168, 1, 10, 10, 2, 3, 4,
                              0x9c, 0x40, 0x01, 0xbb, 0, 13, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  SetIpHeaderChecksum(p.data());
  return p;
}

TEST(Describe, NamesAndPackets) {
  EXPECT_EQ(ResultName(8), "DROP_AH");
  EXPECT_EQ(ResultName(6), "6");
  EXPECT_EQ(UserName(0xFFFFFFF0u), "USER_NON_SIGNED_TRAFFIC");
  EXPECT_EQ(PidText(0xFFFFFFFFu), "F-drop");
  EXPECT_EQ(StateName(4), "ADDED");
  EXPECT_EQ(FlagsText(0x8000 | 0x1000 | 0x40000), "[Est Signed Pers]");
  EXPECT_EQ(FlagsText(0), "[NotSigned ]");

  // The IP part of a whole packet: its header checksum is set by each builder.
  const auto head = [](const std::vector<std::uint8_t>& p) {
    char check[8];
    std::snprintf(check, sizeof check, "%04x", static_cast<unsigned>(p[10] << 8 | p[11]));
    return std::to_string(p[2] << 8 | p[3]) + " bytes proto:" + (p[9] == 1 ? "ICMP" : "UDP") +
           " ID:4660 192.168.1.10 -> 10.2.3.4 IP_checksum:" + check + " valid ";
  };
  auto udp = Udp();
  auto udpSummed = Udp();
  const std::uint16_t sum = TransportChecksum(udpSummed.data(), udpSummed.data() + 20, 13);
  std::memcpy(udpSummed.data() + 26, &sum, 2);
  auto fragment = Udp();
  fragment[6] = 0x00;
  fragment[7] = 0x02;  // a later fragment at 16 bytes
  // ICMP: an echo request, a redirect with its gateway, and an unreachable
  // carrying the packet it is about (52 bytes of it or more are described).
  const auto icmp = [](std::uint8_t type, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> p{0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 192, 168, 1, 10, 10, 2, 3, 4,
                                type, 0, 0, 0};
    p.insert(p.end(), body.begin(), body.end());
    p[3] = static_cast<std::uint8_t>(p.size());
    SetIpHeaderChecksum(p.data());
    return p;
  };
  const auto echo = icmp(8, {0, 7, 0, 1});
  const auto redirect = icmp(5, {10, 0, 0, 1});
  std::vector<std::uint8_t> enclosed = Udp();
  enclosed.resize(56, 0);
  const auto unreachable = icmp(3, [&] {
    std::vector<std::uint8_t> b{0, 0, 0, 0};
    b.insert(b.end(), enclosed.begin(), enclosed.end());
    return b;
  }());
  const auto unreachableShort = icmp(3, {0, 0, 0, 0, 0x45, 0, 0, 33});
  // An error carrying an error back: the one it carries is described, not the
  // packet inside that one.
  const auto nested = icmp(3, [&] {
    std::vector<std::uint8_t> b{0, 0, 0, 0};
    b.insert(b.end(), unreachable.begin(), unreachable.end());
    return b;
  }());
  const struct {
    const std::vector<std::uint8_t>& packet;
    std::string text;
  } cases[] = {
      {udp, head(udp) + "192.168.1.10:40000 -> 10.2.3.4:HTTPS Data 5 bytes UDP_checksum:0000 invalid "},
      {udpSummed, head(udpSummed) + "192.168.1.10:40000 -> 10.2.3.4:HTTPS Data 5 bytes UDP_checksum:" +
                      [&] {
                        char t[8];
                        std::snprintf(t, sizeof t, "%04x", static_cast<unsigned>(udpSummed[26] << 8 | udpSummed[27]));
                        return std::string(t);
                      }() +
                      " valid "},
      {fragment, "33 bytes proto:UDP Last fragment at 16 ID:4660 192.168.1.10 -> 10.2.3.4 "},
      {echo, head(echo) + "type:Echo request code:0 192.168.1.10 -> 10.2.3.4 Id:7; Seq:1 "},
      {redirect, head(redirect) + "type:Redirect code:0 192.168.1.10 -> 10.2.3.4 10.0.0.1 "},
      {unreachable, head(unreachable) + "type:Destination unreachable code:0 192.168.1.10 -> 10.2.3.4 Original packet: " +
                        head(enclosed) + "192.168.1.10:40000 -> 10.2.3.4:HTTPS Data 5 bytes UDP_checksum:0000 invalid "},
      {unreachableShort, head(unreachableShort) +
                             "type:Destination unreachable code:0 192.168.1.10 -> 10.2.3.4 Original packet: "},
      {nested, head(nested) + "type:Destination unreachable code:0 192.168.1.10 -> 10.2.3.4 Original packet: " +
                   head(unreachable) + "type:Destination unreachable code:0 192.168.1.10 -> 10.2.3.4 "},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribePacket(c.packet.data(), c.packet.size()), c.text);
}

}  // namespace
}  // namespace kndis
