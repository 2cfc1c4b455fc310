// The driver's records byte for byte: each field where the driver reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pktlink/pktlink-records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object representation, padding included, so any gap the compiler put between fields
// would show in both the size and the bytes. Integers come out in host order, and the expected
// values in this file assume little-endian.
template <typename T>
Bytes BytesOf(const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  return Bytes(p, p + sizeof v);
}

// One field set to a marked value: the bytes it lands on.
struct SField {
  const char* name;
  std::function<Bytes()> record;
  std::size_t size;
  std::size_t offset;
  Bytes value;
};

// Each record starts zeroed by r{} and gets one marked field, and the whole record is then
// compared. A field that moved, changed width or overlaps another therefore fails, not only one
// whose marked bytes are missing.
TEST(DriverRecords, FieldsLieWhereTheDriverReadsThem) {
  const SField fields[] = {
      {"user ID", [] { DrvUserRecord r{}; r.userId = 0x04030201; return BytesOf(r); }, 90, 0, {1, 2, 3, 4}},
      {"key length", [] { DrvUserRecord r{}; r.keyLength = 32; return BytesOf(r); }, 90, 76, {32, 0}},
      {"proxy 192.168.1.10", [] { DrvUserRecord r{}; r.serverAddress = 0xC0A8010A; return BytesOf(r); }, 90, 86,
       {0x0A, 0x01, 0xA8, 0xC0}},
      {"process", [] { DrvUserRecord r{}; r.processId = 0xFFFFFFFF; return BytesOf(r); }, 90, 82, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"state start", [] { DrvStateRecord r{}; r.startTime = 0x0807060504030201; return BytesOf(r); }, 89, 17,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"state counter 8", [] { DrvStateRecord r{}; r.counters[7] = 9; return BytesOf(r); }, 89, 81, {9, 0, 0, 0, 0, 0, 0, 0}},
      {"rule owner", [] { DrvRuleRecord r{}; r.owner = 4; return BytesOf(r); }, 57, 6, {4}},
      {"rule destination port", [] { DrvRuleRecord r{}; r.destinationPort = 443; return BytesOf(r); }, 57, 31, {0xBB, 1}},
      {"rule flags", [] { DrvRuleRecord r{}; r.flags = 0x20000; return BytesOf(r); }, 57, 37, {0, 0, 2, 0}},
      {"rule range max", [] { DrvRuleRecord r{}; r.destinationPortMax = 0x0102; return BytesOf(r); }, 57, 55, {2, 1}},
      {"session process", [] { DrvSessionRecord r{}; r.processId = 7; return BytesOf(r); }, 57, 41, {7, 0, 0, 0}},
      {"event time", [] { DrvEventRecord r{}; r.time = 1; return BytesOf(r); }, 52, 27, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"event session", [] { DrvEventRecord r{}; r.sessionId = 0x0BADC0DE; return BytesOf(r); }, 52, 36,
       {0xDE, 0xC0, 0xAD, 0x0B}},
      {"event text length", [] { DrvEventRecord r{}; r.textLength = 10; return BytesOf(r); }, 52, 40, {10, 0, 0, 0}},
      {"proxy user key length", [] { DrvProxyUserEntry r{}; r.keyLength = 16; return BytesOf(r); }, 10, 8, {16, 0}},
      {"hash", [] { DrvHashRecord r{}; r.hash = 0x352441C2; return BytesOf(r); }, 14, 10, {0xC2, 0x41, 0x24, 0x35}},
      {"accelerator user", [] { DrvAcceleratorRecord r{}; r.userId = 3; return BytesOf(r); }, 16, 8, {3, 0, 0, 0}},
      {"proxy MAC", [] { DrvProxyMacRecord r{}; r.mac[5] = 0xEE; return BytesOf(r); }, 14, 13, {0xEE}},
  };
  for (const SField& f : fields) {
    const Bytes bytes = f.record();
    // The size is asserted first, which stops the test at the first mis-sized record.
    // DrvStateRecord shows why it matters: it holds 64-bit fields in 89 bytes, so natural
    // alignment would make it larger.
    ASSERT_EQ(bytes.size(), f.size) << f.name;
    Bytes expected(f.size);
    // The offset plus the value's length must stay within the size, or the copy runs past the end.
    // The proxy row just fits: 0xC0A8010A is stored as 0A 01 A8 C0 in bytes 86 to 89 of 90.
    std::copy(f.value.begin(), f.value.end(), expected.begin() + static_cast<long>(f.offset));
    EXPECT_EQ(bytes, expected) << f.name;
  }
}

// The codes are written out as numbers rather than rebuilt from parts, so a change in how the
// constants are composed fails here.
TEST(DriverRecords, ControlCodes) {
  EXPECT_EQ(pktlink::kAddUser, 0x0200C048u);
  EXPECT_EQ(pktlink::kQueryTable, 0x0206C048u);
  EXPECT_EQ(pktlink::kClearUsersOfServer, 0x0215C048u);
  EXPECT_EQ(pktlink::kDelRuleByOwner, 0x021FC048u);
}

}  // namespace
