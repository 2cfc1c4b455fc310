#include "drivers/KelvoNdisDriver/engine/describe.h"

#include <gtest/gtest.h>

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

  auto udp = Udp();
  const std::uint16_t sum = static_cast<std::uint16_t>(udp[10] << 8 | udp[11]);
  char check[8];
  std::snprintf(check, sizeof check, "%04x", sum);
  EXPECT_EQ(DescribePacket(udp.data(), udp.size()),
            std::string("33 bytes proto:UDP ID:4660 192.168.1.10 -> 10.2.3.4 IP_checksum:") + check +
                " valid 192.168.1.10:40000 -> 10.2.3.4:HTTPS Data 5 bytes UDP_checksum:0000 ");
  udp[6] = 0x00;
  udp[7] = 0x02;  // a later fragment at 16 bytes
  EXPECT_EQ(DescribePacket(udp.data(), udp.size()),
            "33 bytes proto:UDP Last fragment at 16 ID:4660 192.168.1.10 -> 10.2.3.4 ");
}

}  // namespace
}  // namespace kndis
