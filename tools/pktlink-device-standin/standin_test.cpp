#include "tools/pktlink-device-standin/device-standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/base/testing/machine-root.h"

namespace pktlink_standin {
namespace {

using namespace pktlink;
using Bytes = std::vector<std::uint8_t>;

// One call on a fresh handle: the error (0 on success) and the answer.
std::pair<DWORD, Bytes> Call(DWORD code, Bytes block) {
  // Input and output share one buffer of one length, so the size of the block passed in also
  // decides how much the answer may hold.
  HANDLE device = CreateFileW(L"\\\\.\\KelvoNdisDriver", GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (device == INVALID_HANDLE_VALUE) return {GetLastError(), {}};
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(device, code, block.data(), static_cast<DWORD>(block.size()), block.data(),
                                  static_cast<DWORD>(block.size()), &bytes, nullptr);
  // Read before CloseHandle, which may change the last error.
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(device);
  block.resize(bytes);
  return {error, block};
}

Bytes UserBlock(std::uint32_t id, std::uint32_t session, std::uint8_t sidLast, std::uint32_t pid, Bytes key) {
  DrvUserRecord r{};
  r.userId = id;
  r.terminalSessionId = session;
  // With sidLast 5 this is S-1-22-1-5: revision 1, two sub-authorities, authority 22. The rest of
  // the SID stays zero from the initialiser, as the comparison covers the whole field.
  const std::uint8_t sid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, sidLast, 0, 0, 0};
  std::memcpy(r.sid, sid, sizeof sid);
  r.keyLength = static_cast<std::uint16_t>(key.size());
  r.processId = pid;
  r.serverAddress = 0x0A000001;
  Bytes block(sizeof r + key.size());
  std::memcpy(block.data(), &r, sizeof r);
  std::copy(key.begin(), key.end(), block.begin() + sizeof r);
  return block;
}

TEST(DeviceStandin, ClientUserTableRules) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  CDeviceStandin standin;
  struct Case {
    Bytes block;
    DWORD error;
    std::size_t users;
  };
  Bytes shortKey = UserBlock(1, 1, 5, kNoProcess, Bytes(32));
  // The record still declares 32 key bytes while 31 follow, which fails the exact length check.
  shortKey.pop_back();
  Bytes badSid = UserBlock(3, 1, 5, 7, {});
  // Byte 8 is the SID's revision, and only 1 is valid.
  badSid[8] = 2;
  const Case cases[] = {
      {UserBlock(1, 1, 5, kNoProcess, {1, 2}), 0, 1},
      {UserBlock(1, 1, 5, kNoProcess, {3}), 0, 1},            // same user: new key
      {UserBlock(1, 2, 5, kNoProcess, {3}), 183, 1},          // same ID, other session
      {UserBlock(2, 1, 5, kNoProcess, {3}), 183, 1},          // another ID, same session, SID and server
      {UserBlock(2, 1, 5, 77, {3}), 0, 2},                    // bound to a process: allowed
      {shortKey, 122, 2},
      {badSid, 1337, 2},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Call(kAddUser, cases[i].block).first, cases[i].error) << "row " << i;
    EXPECT_EQ(standin.Users().size(), cases[i].users) << "row " << i;
  }
  EXPECT_EQ(standin.Users()[0].key, Bytes{3});
  // The table answer carries the fingerprint of the stored key.
  const auto [queried, table] = Call(kQueryTable, Bytes(8 + 2 * 90));
  ASSERT_EQ(table.size(), 8u + 180);
  // The fingerprint of key {3} is (0 ^ 3) << 1 = 6, and its low byte is at offset 78 of the first
  // 90-byte record.
  EXPECT_EQ(table[8 + 78], 6);
  // Deleting writes the removed entry's user ID into the block.
  const auto [error, answer] = Call(kDelUser, UserBlock(0, 1, 5, 0, {}));
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(answer.size(), 90u);
  // Users 1 and 2 both match this session, SID and server; the one added first goes, whatever ID
  // was asked for.
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(Call(kDelUser, UserBlock(0, 9, 5, 0, {})).first, 2u);
}

TEST(DeviceStandin, TablesAnswerWhatFitsAndTheWholeSize) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  CDeviceStandin standin(kKindProxy);
  standin.SetSessions(std::vector<DrvSessionRecord>(3));
  auto [error, probe] = Call(kQuerySessions, Bytes(8));
  EXPECT_EQ(error, 0u);
  // No entry fits in 8 bytes, so the count is 0, while the total names all three: 8 + 3 * 57 =
  // 179.
  EXPECT_EQ(probe, (Bytes{0, 0, 0, 0, 8 + 171, 0, 0, 0}));
  auto [error2, part] = Call(kQuerySessions, Bytes(8 + 57 * 2 + 10));
  EXPECT_EQ(part.size(), 8u + 114);
  // The 10 spare bytes cannot hold a third entry, and no part of one is delivered.
  EXPECT_EQ(part[0], 2);
  EXPECT_EQ(Call(kQuerySessions, Bytes(7)).first, 122u);
}

TEST(DeviceStandin, ClientBuildFailsServerCodesAndFailuresAreChosen) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  CDeviceStandin standin;
  EXPECT_EQ(Call(kAddRule, Bytes(57)).first, 31u);
  standin.Fail(kSetOptions, STATUS_INSUFFICIENT_RESOURCES, 1);
  // The chosen failure is used up by this call, and since it is not dispatched the options remain
  // unchanged.
  EXPECT_EQ(Call(kSetOptions, Bytes(4, 0xFF)).first, 1450u);
  EXPECT_EQ(Call(kSetOptions, Bytes(4, 0xFF)).first, 0u);
  // Bits 0x1, 0x10000000 and 0x20000000 stay the driver's.
  // The state is packed: its field is copied out before it is compared.
  const auto options = standin.State().options;
  EXPECT_EQ(options, 0xCFFFFFFEu);
  const auto calls = standin.Calls();
  // Refused and failed calls are recorded too, so the rule request is the first of the three.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(calls[2].input, Bytes(4, 0xFF));
}

TEST(DeviceStandin, ProgramlessWithoutStandinIsNotLoaded) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  // With no device served, the error comes from CreateFileW and no control code is sent.
  EXPECT_EQ(Call(kQueryState, Bytes(89)).first, 2u);
}

}  // namespace
}  // namespace pktlink_standin
