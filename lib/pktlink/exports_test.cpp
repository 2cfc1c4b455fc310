#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "commonlib/testing/test-machine.h"
#include "pktlink/testing/pktlink-fixture.h"
#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"

namespace pktlink_test {
namespace {

using namespace pktlink;
using pktlink_standin::CDeviceStandin;

// A namespace-scope object, so the test machine is installed during static initialisation, before
// the first test runs.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("pktlink_tests");

// Every export that reaches the driver, called with sound arguments.
struct SExport {
  const char* name;
  std::function<DWORD()> call;
};

// The lambdas capture nothing and use the function's statics, so they stay valid after the return.
// All returned lists share those records, and calls can change them.
std::vector<SExport> DriverExports() {
  static DrvUserRecord user;
  static DrvStateRecord state;
  static DrvRuleRecord rule;
  static DrvProxyMacRecord mac;
  static DrvAcceleratorRecord accelerator;
  // Static storage starts zeroed, so textLength is 0 and GenerateEvent copies nothing beyond the
  // record.
  static DrvEventRecord event;
  static DrvProxyUserRecord proxyUser;
  static void* array;
  static DWORD count;
  static const BYTE key[4] = {1, 2, 3, 4};
  // Set anew each time the list is built, because an earlier round may have left the driver's
  // answers in these records.
  user = User(7);
  rule = Rule(0, 0);
  mac = {0x0A000001, 0, {}};
  // The key length of 4 matches the key passed below; a larger one would be refused before the
  // device is reached.
  proxyUser = {5, 4};
  return {
      {"ClientAddUser", [] { return ClientAddUser(&user, key, 4); }},
      {"ClientDelUser", [] { return ClientDelUser(&user); }},
      {"ClientQuery", [] { return ClientQuery(reinterpret_cast<DrvUserRecord**>(&array), &count); }},
      {"ClientClearUserTable", [] { return ClientClearUserTable(); }},
      {"ClientClearUserTable2", [] { return ClientClearUserTable2(1); }},
      {"Query", [] { return Query(&state); }},
      {"SetLogLevel", [] { return SetLogLevel(1); }},
      {"SetOptions", [] { return SetOptions(1); }},
      {"FlushLog", [] { return FlushLog(); }},
      {"ReadRegistry", [] { return ReadRegistry(); }},
      {"FirewallControl", [] { return FirewallControl(358); }},
      {"GetProxyMAC", [] { return GetProxyMAC(&mac); }},
      {"SetProxyMAC", [] { return SetProxyMAC(&mac); }},
      {"ClearSessionTable", [] { return ClearSessionTable(); }},
      {"ProxyQuerySessions", [] { return ProxyQuerySessions(reinterpret_cast<DrvSessionRecord**>(&array), &count); }},
      {"ProxyQueryBuffer", [] { return ProxyQueryBuffer(reinterpret_cast<BYTE**>(&array), &count); }},
      {"GenerateEvent", [] { return GenerateEvent(&event); }},
      {"ProxyAddRule", [] { return ProxyAddRule(&rule); }},
      {"ProxyDelRule", [] { return ProxyDelRule(&rule); }},
      {"ProxyQuery", [] { return ProxyQuery(reinterpret_cast<DrvRuleRecord**>(&array), &count); }},
      {"ProxyClearRuleTable", [] { return ProxyClearRuleTable(); }},
      {"ViZurudaClearRuleTable", [] { return ViZurudaClearRuleTable(); }},
      {"ProxyAddUser", [] { return ProxyAddUser(&proxyUser, key, 4); }},
      {"ProxyDelUser", [] { return ProxyDelUser(5); }},
      {"ProxyQueryUsers", [] { return ProxyQueryUsers(reinterpret_cast<DrvProxyUserEntry**>(&array), &count); }},
      {"ProxyClearUserTable", [] { return ProxyClearUserTable(); }},
      {"ProxyAddHash32", [] { return ProxyAddHash32("abc", 1); }},
      {"ProxyRemHash32", [] { return ProxyRemHash32("abc", 1); }},
      {"ProxyClearHashTable", [] { return ProxyClearHashTable(); }},
      {"ProxyAddAccelerator", [] { return ProxyAddAccelerator(&accelerator); }},
      {"ProxyRemAccelerator", [] { return ProxyRemAccelerator(&accelerator); }},
      {"ProxyClearAcceleratorTable", [] { return ProxyClearAcceleratorTable(); }},
      {"GetRealData", [] { return GetRealData(&rule); }},
      {"DelRuleByOwner", [] { return DelRuleByOwner(2); }},
      {"ReadPersistentRules", [] { return ReadPersistentRules(); }},
  };
}

// A marked error has its top three bits set, so 0xE0000000 is the lowest one. Removing the mark
// clears just those bits: 0xE000007A becomes 122, and 0xFFFFFFFF becomes 0x1FFFFFFF.
TEST(Pktlink, MarksTellTheDriversFailuresApart) {
  EXPECT_FALSE(Isz0Error(0xDFFFFFFFu));
  EXPECT_TRUE(Isz0Error(0xE0000000u));
  EXPECT_FALSE(Isz0Error(2));
  EXPECT_EQ(z0ErrorToWin32Error(0xE0000000u | 122), 122u);
  EXPECT_EQ(z0ErrorToWin32Error(0xFFFFFFFFu), 0x1FFFFFFFu);
}

// A line that does not fit the log's disk leaves nothing of itself: once there
// is room again every line of the file is one whole line.
TEST(Pktlink, TheLogKeepsWholeLinesOnAFullDisk) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  CLibraryLog enabled;
  const std::filesystem::path file = disk.Path() / "pktlink.log";
  // Widens the path byte by byte, which is right for a plain ASCII path.
  const std::wstring wide(file.native().begin(), file.native().end());
  SetLogFileName(wide.c_str());
  const auto exports = DriverExports();
  // Writes a first line while there is room, so the file already owns a partly used page when the
  // disk fills up. There is no driver in this test, so each call logs a failed open.
  exports[0].call();
  // No free page: lines fill the rest of the file's last page, and the one that
  // crosses its end finds no more room.
  disk.Fill(0);
  // Goes through the list more than twice, giving lines of different lengths, so that the page end
  // falls somewhere inside a line.
  for (int i = 0; i < 100; ++i) exports[i % exports.size()].call();
  disk.Unfill();
  // With room again, this line must start cleanly behind the last whole one and not behind a
  // leftover fragment.
  exports[1].call();
  // Points the log back at the fixture's file before the small disk's file is read.
  SetLogFileName(enabled.Path().wstring().c_str());
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops here on a shorter text, for which the offset size() - 2 in the next check would wrap
  // around.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end at " << at;
    const std::string line = text.substr(at, end - at);
    // The fixed-width head of a line puts "|dll" at column 60. A fragment in front would shift it,
    // and a second line glued on would make the first and last match differ.
    EXPECT_EQ(line.find("|dll"), 60u) << "not a line of its own: " << line;
    EXPECT_EQ(line.find("|dll"), line.rfind("|dll")) << "two lines glued: " << line;
    at = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 2u);
  EXPECT_NE(text.rfind(std::string(exports[1].name) + ":CreateFile error: 2\r\n"), std::string::npos);
}

// Without the driver every export gives the plain code of the failed open and
// logs it at level 1; the out-parameters of table reads are null and 0.
TEST(Pktlink, WithoutTheDriverEveryExportGivesTheOpenFailure) {
  CLibraryLog log;
  const auto exports = DriverExports();
  // Guards the table itself: an export added to or dropped from the list has to be reflected here.
  EXPECT_EQ(exports.size(), 35u);
  for (const auto& e : exports) {
    const DWORD result = e.call();
    // 2 is ERROR_FILE_NOT_FOUND, returned without the mark because the driver never saw the call.
    EXPECT_EQ(result, 2u) << e.name;
    EXPECT_FALSE(Isz0Error(result)) << e.name;
    EXPECT_TRUE(log.Has(std::string(e.name) + ":CreateFile error: 2")) << e.name;
  }
  // The out-parameters start with values that are neither null nor 0, so the checks below prove
  // that the failed read overwrote them.
  DrvSessionRecord* sessions = reinterpret_cast<DrvSessionRecord*>(1);
  DWORD count = 9;
  EXPECT_EQ(ProxyQuerySessions(&sessions, &count), 2u);
  EXPECT_EQ(sessions, nullptr);
  EXPECT_EQ(count, 0u);
}

// Against the client build: the client codes succeed, every server code comes
// back as the marked form of 31 and is logged with the unmarked code.
TEST(Pktlink, ClientBuildServesClientCodesOnly) {
  CLibraryLog log;
  CDeviceStandin device;
  // ProxyQuery shares its code with the client's user table, which answers it.
  const std::set<std::string> server = {"ProxyAddRule",        "ProxyDelRule",
                                        "ProxyClearRuleTable", "ViZurudaClearRuleTable", "ProxyAddUser",
                                        "ProxyDelUser",        "ProxyQueryUsers",       "ProxyAddHash32",
                                        "ProxyRemHash32",      "ProxyClearHashTable",   "ProxyAddAccelerator",
                                        "ProxyRemAccelerator", "ProxyClearAcceleratorTable", "GetRealData",
                                        "DelRuleByOwner"};
  // The order of the list matters: ClientAddUser puts user 7 in the table first, so the
  // ClientDelUser right after it finds that user and succeeds.
  for (const auto& e : DriverExports()) {
    const std::string name = e.name;
    DWORD expected = 0;
    // Gives 0xE000001F. ReadPersistentRules is not in the server set since it returns 0 once the
    // device opens, whatever the driver says.
    if (server.count(name) != 0) expected = 0xE0000000u | 31;
    if (name == "GetProxyMAC") expected = 0xE0000000u | 2;  // no address stored yet
    EXPECT_EQ(e.call(), expected) << name;
    if (server.count(name) != 0) {
      EXPECT_TRUE(log.Has(name + ":DeviceIoControl error: 31")) << name;
    }
  }
  EXPECT_FALSE(log.Has("GetProxyMAC:DeviceIoControl error: 2"));  // that export logs no failed call
  EXPECT_TRUE(log.Has("User table cleared!"));
  EXPECT_TRUE(log.Has("User table for proxyIP 0.0.0.1 cleared!"));
  EXPECT_TRUE(log.Has("Session table cleared!"));
}

struct SBlockCase {
  const char* name;
  std::uint8_t kind;
  std::function<DWORD()> call;
  DWORD code;
  Bytes sent;
};

// Takes the first part by value and extends that copy, so the caller's bytes stay as they are.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The block each export sends, byte for byte.
TEST(Pktlink, BlocksSentByteForByte) {
  static DrvUserRecord user;
  static DrvRuleRecord rule;
  static DrvProxyMacRecord mac;
  static DrvAcceleratorRecord accelerator;
  // 62 bytes: the 52-byte event record and ten bytes of text.
  static std::array<std::uint8_t, 62> event;
  static const BYTE key[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  user = User(7);
  // User 9 is only a starting value: the flags make ProxyAddRule replace it, and the expected
  // block below carries the substituted ID.
  rule = Rule(9, 0x600);
  mac = {0xC0A8010A, 0xC0A80101, {1, 2, 3, 4, 5, 6}};
  accelerator = {0x0500A8C0, 0xBB01, 6, 0, 12, 0};
  event.fill(0);
  // Offset 40 is the low byte of textLength; the text itself starts at 52, behind the record.
  event[40] = 10;
  event[52] = 'h';
  const SBlockCase cases[] = {
      {"ClientAddUser", kKindClient, [] { return ClientAddUser(&user, key, 4); }, kAddUser,
       Concat(BytesOf(User(7)), {0xA1, 0xA2, 0xA3, 0xA4})},
      {"ClientDelUser", kKindClient, [] { return ClientDelUser(&user); }, kDelUser, BytesOf(User(7))},
      {"ClientClearUserTable2", kKindClient, [] { return ClientClearUserTable2(0xC0A8010A); }, kClearUsersOfServer,
       {0x0A, 0x01, 0xA8, 0xC0}},
      {"SetLogLevel", kKindClient, [] { return SetLogLevel(0x27FF); }, kSetLogLevel, {0xFF, 0x27, 0, 0}},
      {"SetOptions", kKindClient, [] { return SetOptions(0x200); }, kSetOptions, {0, 2, 0, 0}},
      {"FirewallControl", kKindClient, [] { return FirewallControl(359); }, kFirewallControl, {0x67, 1, 0, 0}},
      {"SetProxyMAC", kKindClient, [] { return SetProxyMAC(&mac); }, kSetProxyMac,
       {0x0A, 1, 0xA8, 0xC0, 1, 1, 0xA8, 0xC0, 1, 2, 3, 4, 5, 6}},
      {"GenerateEvent", kKindClient,
       [] { return GenerateEvent(reinterpret_cast<const DrvEventRecord*>(event.data())); }, kGenerateEvent,
       Bytes(event.begin(), event.end())},
      {"ClearSessionTable", kKindClient, [] { return ClearSessionTable(); }, kClearSessionTable, {}},
      {"ProxyAddRule", kKindProxy, [] { return ProxyAddRule(&rule); }, kAddRule,
       [] {
         // Builds the expected rule from scratch, because the static one is changed by the call
         // under test.
         auto r = Rule(9, 0x600);
         r.userId = kUserFromProtected;
         return BytesOf(r);
       }()},
      {"ProxyAddHash32", kKindProxy, [] { return ProxyAddHash32("abc", 0x0100000A); }, kAddHash,
       {1, 1, 0, 0, 0, 0, 0x0A, 0, 0, 1, 0xC2, 0x41, 0x24, 0x35}},
      // The head of the block; the hash itself is checked apart.
      {"ProxyRemHash32", kKindProxy, [] { return ProxyRemHash32("ab*", 0); }, kRemoveHash,
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"ProxyAddUser", kKindProxy,
       [] {
         // The user ID takes four bytes and the key length two, so the key starts at offset 6 of
         // the block sent.
         const DrvProxyUserRecord head{5, 4};
         return ProxyAddUser(&head, key, 4);
       },
       kAddProxyUser, {5, 0, 0, 0, 4, 0, 0xA1, 0xA2, 0xA3, 0xA4}},
      {"ProxyDelUser", kKindProxy, [] { return ProxyDelUser(5); }, kDelProxyUser, {5, 0, 0, 0}},
      {"DelRuleByOwner", kKindProxy, [] { return DelRuleByOwner(0x102); }, kDelRuleByOwner, {2}},
      {"ProxyAddAccelerator", kKindProxy, [] { return ProxyAddAccelerator(&accelerator); }, kAddAccelerator,
       {0xC0, 0xA8, 0, 5, 1, 0xBB, 6, 0, 12, 0, 0, 0, 0, 0, 0, 0}},
  };
  CLibraryLog log;
  for (const SBlockCase& c : cases) {
    CDeviceStandin device(c.kind);
    const DWORD result = c.call();
    const auto calls = device.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].code, c.code) << c.name;
    // This case lists just the ten bytes before the hash, so it is compared in two parts and must
    // skip the whole-block check further down.
    if (std::string(c.name) == "ProxyRemHash32") {
      // Flags 1 for a name ending in "*"; the hash is CRC-32 of the three bytes
      // (0x3A24B8F6 for "ab*", as zlib computes it).
      ASSERT_EQ(calls[0].input.size(), 14u);
      EXPECT_EQ(Bytes(calls[0].input.begin(), calls[0].input.begin() + 10), c.sent) << c.name;
      EXPECT_EQ(Bytes(calls[0].input.begin() + 10, calls[0].input.end()), BytesOf(std::uint32_t{0x3A24B8F6u}));
      // Removing from an empty table is refused with the marked 2, but the block was recorded all
      // the same.
      EXPECT_EQ(result, 0xE0000000u | 2) << c.name;  // not in the table
      continue;
    }
    EXPECT_EQ(calls[0].input, c.sent) << c.name;
    // The same block serves as input and output, hence equal lengths.
    EXPECT_EQ(calls[0].outputLength, c.sent.size()) << c.name;
    // A fresh driver does not know the user that is deleted.
    EXPECT_EQ(result, std::string(c.name) == "ClientDelUser" ? 0xE0000002u : 0u) << c.name;
  }
  // The caller's rule keeps the substituted user.
  EXPECT_EQ(std::uint32_t{rule.userId}, kUserFromProtected);
  // The hash was sent as C2 41 24 35, lowest byte first, and is logged as one number.
  EXPECT_TRUE(log.Has("Added hash 0x352441c2 flags 0 for 10.0.0.1:\"abc\""));
  EXPECT_TRUE(log.Has("User 5 added, key size = 4"));
  EXPECT_TRUE(log.Has("Rule table for userID 5 cleared!"));
  EXPECT_TRUE(log.Has("Rule deleted by owner"));
  EXPECT_TRUE(log.Has("Added accelerator for user 12"));
}

// What the driver writes back reaches the caller.
TEST(Pktlink, AnswersAreRead) {
  CDeviceStandin device;
  DrvStateRecord state{};
  state.kind = 'C';
  state.options = 0x2001;
  state.counters[7] = 99;
  device.SetState(state);
  DrvStateRecord read{};
  EXPECT_EQ(Query(&read), 0u);
  EXPECT_EQ(BytesOf(read), BytesOf(state));

  DrvProxyMacRecord set{0x0A000001, 0x0A0000FE, {9, 8, 7, 6, 5, 4}};
  EXPECT_EQ(SetProxyMAC(&set), 0u);
  // Only the address is filled in; the other fields must come from what SetProxyMAC stored.
  DrvProxyMacRecord get{0x0A000001, 0, {}};
  EXPECT_EQ(GetProxyMAC(&get), 0u);
  EXPECT_EQ(BytesOf(get), BytesOf(set));

  DrvUserRecord user = User(44, 6);
  const BYTE key[2] = {1, 2};
  user.keyLength = 2;
  ASSERT_EQ(ClientAddUser(&user, key, 2), 0u);
  // The ID is left at 0 and only the second argument matches the user added above. The driver
  // finds the entry without the ID and writes 44 back into the caller's record.
  DrvUserRecord del = User(0, 6);
  EXPECT_EQ(ClientDelUser(&del), 0u);
  EXPECT_EQ(del.userId, 44u);
  // The entry is gone after the first deletion, so the same request now ends in the marked 2.
  EXPECT_EQ(ClientDelUser(&del), 0xE0000000u | 2);
}

TEST(Pktlink, UserChecksComeBeforeTheDevice) {
  CLibraryLog log;
  // The ID is refused with 87 (ERROR_INVALID_PARAMETER) before any device exists in this test.
  DrvUserRecord user = User(0);
  const BYTE key[4] = {};
  EXPECT_EQ(ClientAddUser(&user, key, 4), 87u);
  EXPECT_TRUE(log.Has("Invalid user ID =0"));
  // An all-zero SID has revision 0 and is invalid, so both exports give 1337 (ERROR_INVALID_SID).
  // The ID is set to 3 to get past the ID check in ClientAddUser.
  DrvUserRecord zero{};
  zero.userId = 3;
  EXPECT_EQ(ClientAddUser(&zero, key, 4), 1337u);
  EXPECT_EQ(ClientDelUser(&zero), 1337u);
  std::string expected = "Invalid SID: ";
  // One " 00" for each of the 68 bytes of the SID array.
  for (int i = 0; i < 68; ++i) expected += " 00";
  EXPECT_TRUE(log.Has(expected));
  // With a driver, the driver's own refusals come back marked.
  CDeviceStandin device;
  DrvUserRecord wrongLength = User(8);
  // The record claims 32 bytes and 31 are passed. The library lets this through, so the refusal is
  // the driver's: marked 122, with one recorded call.
  wrongLength.keyLength = 32;
  std::array<BYTE, 31> shortKey{};
  EXPECT_EQ(ClientAddUser(&wrongLength, shortKey.data(), 31), 0xE0000000u | 122);
  EXPECT_EQ(device.CallCount(kAddUser), 1);
}

TEST(Pktlink, FrameExceptions) {
  CDeviceStandin device;
  // 360 is neither of the two commands, so the result is the plain 1 (ERROR_INVALID_FUNCTION) and
  // no control call is recorded.
  EXPECT_EQ(FirewallControl(360), 1u);
  EXPECT_TRUE(device.Calls().empty());
  device.Fail(0, STATUS_UNSUCCESSFUL);
  // FlushLog and ReadRegistry return 0 although the driver fails them, while FirewallControl
  // passes the same failure on as the marked 31.
  EXPECT_EQ(FlushLog(), 0u);
  EXPECT_EQ(ReadRegistry(), 0u);
  EXPECT_EQ(FirewallControl(358), 0xE0000000u | 31);
  // One control call for each of the three exports, so the failures were met in the driver and not
  // before it.
  EXPECT_EQ(device.Calls().size(), 3u);
}

// The two-step read: probe and read on one handle; a table that shrinks
// between them gives what the read delivered.
TEST(Pktlink, TablesAreReadInTwoSteps) {
  CDeviceStandin device;
  DrvUserRecord* users = nullptr;
  // Starts at 7 to show that an empty table sets the count to 0 and still succeeds.
  DWORD count = 7;
  EXPECT_EQ(ClientQuery(&users, &count), 0u);
  EXPECT_EQ(users, nullptr);
  EXPECT_EQ(count, 0u);

  device.SetUsers({{User(1, 1, 1), {1}}, {User(2, 2, 2), {2, 2}}});
  // Removes a user after the probe has reported two, so the read delivers less than the buffer was
  // sized for.
  device.AfterNextProbe([&] { device.SetUsers({{User(2, 2, 2), {2, 2}}}); });
  device.ClearCalls();
  ASSERT_EQ(ClientQuery(&users, &count), 0u);
  // The caller owns the returned array; HeapPtr frees it at the end of the test.
  HeapPtr<DrvUserRecord> owned(users);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(users[0].userId, 2u);
  EXPECT_EQ(std::uint32_t{users[0].keyFingerprint}, pktlink_standin::KeyFingerprint({2, 2}));
  const auto calls = device.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The probe sends just an eight-byte header, all zero.
  EXPECT_EQ(calls[0].input, Bytes(8));
  // The buffer keeps the size found by the probe, the 8-byte header and two users of 90 bytes,
  // although one user is left.
  EXPECT_EQ(calls[1].outputLength, 8u + 180);

  // A failed probe or read ends with the marked error and nothing handed out.
  device.Fail(kQueryTable, STATUS_INSUFFICIENT_RESOURCES, 1);
  // A non-null start value, so the null below must come from the failed call.
  users = reinterpret_cast<DrvUserRecord*>(1);
  EXPECT_EQ(ClientQuery(&users, &count), 0xE0000000u | 1450);
  EXPECT_EQ(users, nullptr);
  // Sets the failure up only after the probe has passed, so that this time the second step is the
  // one that fails.
  device.AfterNextProbe([&] { device.Fail(kQueryTable, STATUS_BUFFER_TOO_SMALL, 1); });
  EXPECT_EQ(ClientQuery(&users, &count), 0xE0000000u | 122);
  EXPECT_EQ(count, 0u);

  // Sessions: the length given to the driver stays the probe's.
  device.SetSessions(std::vector<DrvSessionRecord>(2));
  device.ClearCalls();
  DrvSessionRecord* sessions = nullptr;
  ASSERT_EQ(ProxyQuerySessions(&sessions, &count), 0u);
  HeapPtr<DrvSessionRecord> ownedSessions(sessions);
  EXPECT_EQ(count, 2u);
  // The header and two sessions of 57 bytes each.
  EXPECT_EQ(device.Calls()[1].outputLength, 8u + 114);
}

TEST(Pktlink, EventsAreReadOnce) {
  CDeviceStandin device;
  // Three text lengths, an empty one among them, make records of 52, 62 and 54 bytes, so a reader
  // that assumed a fixed step would miss the third.
  for (std::uint32_t length : {0u, 10u, 2u}) {
    DrvEventRecord e{};
    e.textLength = length;
    e.userId = length;
    device.QueueEvent(e, Bytes(length, 0x41));
  }
  BYTE* events = nullptr;
  DWORD count = 0;
  ASSERT_EQ(ProxyQueryBuffer(&events, &count), 0u);
  HeapPtr<BYTE> owned(events);
  EXPECT_EQ(count, 3u);
  // The probe answers with the total size: 8 + 52 + 62 + 54 = 176.
  EXPECT_EQ(device.Calls()[0].output, (Bytes{0, 0, 0, 0, 176, 0, 0, 0}));
  DrvEventRecord third;
  // The third event starts behind the first two, at 52 + 62 = 114. It is copied out because that
  // offset need not suit the record's alignment.
  std::memcpy(&third, events + 52 + 62, sizeof third);
  EXPECT_EQ(third.textLength, 2u);
  // Reading takes the events out of the queue, so the second call finds none and must replace this
  // non-null value with null.
  BYTE* again = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(ProxyQueryBuffer(&again, &count), 0u);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(Pktlink, RulesAreComparedAndTold) {
  CLibraryLog log;
  DrvRuleRecord a = Rule(0, 0x10000), b = Rule(0, 0x10000);
  // Port ranges take no part in the comparison, so the rules stay equal.
  b.sourcePortMin = 5;
  b.sourcePortMax = 9;
  b.destinationAddress ^= 0xFF000000u;  // outside the mask
  EXPECT_TRUE(equal_rule(&a, &b));
  // 0x200 is one of the flag bits that equal_rule does compare.
  b.flags |= 0x200;
  EXPECT_FALSE(equal_rule(&a, &b));
  // Owner 5 is refused before the device.
  DrvRuleRecord bad = Rule(1, 0);
  bad.owner = 5;
  EXPECT_EQ(ProxyAddRule(&bad), 87u);
  EXPECT_TRUE(log.Has("Invalid rule owner:  1 (5) TCP 10.0.0.1[ANY_MASK]:ANY_PORT -> 192.168.0.5[255.255.255.0]:443"));
  DrvRuleRecord ranged = Rule(kUserNonSignedTraffic, 0x20000, 17);
  ranged.destinationPortMin = 1000;
  ranged.destinationPortMax = 2000;
  ranged.sourceAddress = 0;
  ranged.owner = 4;
  CDeviceStandin device(kKindVCenter);
  // Deleting before adding gives the marked 2 from an empty table; the same rule is then accepted
  // by ProxyAddRule.
  EXPECT_EQ(ProxyDelRule(&ranged), 0xE0000000u | 2);
  EXPECT_EQ(ProxyAddRule(&ranged), 0u);
  EXPECT_TRUE(log.Has("Rule adding (start): USER_NON_SIGNED_TRAFFIC (Kelvo) UDP ANY_ADDRESS[ANY_MASK]:ANY_PORT -> "
                      "192.168.0.5[255.255.255.0]:[1000-2000] Flags: 0x20000"));
  DrvRealDataRecord real = Rule(0, 0, 6);
  // Ports are in network order too: 0x5000 is 80 and 0xBB01 is 443, as the log line below shows.
  real.sourcePort = 0x5000;
  real.destinationPort = 0xBB01;
  device.SetRealData(real);
  DrvRealDataRecord asked{};
  EXPECT_EQ(GetRealData(&asked), 0u);
  EXPECT_TRUE(log.Has("Getting real data: TCP 10.0.0.1:80 -> 192.168.0.5:443"));
  // Prints the log only after a failure, since log.Has alone does not show what was written
  // instead.
  if (HasFailure()) std::cout << log.Text();
}

TEST(Pktlink, LogLines) {
  CLibraryLog log;
  // Longer than a log line can be, to force the cut checked at the end.
  std::string name(1000, 'n');
  EXPECT_EQ(ProxyAddHash32(name.c_str(), 0), 2u);  // no driver: an open failure line only
  CDeviceStandin device(kKindProxy);
  EXPECT_EQ(ProxyAddHash32(name.c_str(), 0), 0u);
  const std::string text = log.Text();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // One line per call: the failed open logs no "Added" line, and the success logs nothing else.
  ASSERT_EQ(lines.size(), 2u);
  // The first field counts the process's lines (from 0 in a fresh process):
  // eight hex digits, one more for each line.
  const auto count = [](const std::string& line) { return std::stoul(line.substr(0, 8), nullptr, 16); };
  EXPECT_EQ(lines[0].find_first_not_of("0123456789abcdef"), 8u);
  // Compares the two counters with each other instead of with 0, so the test also holds when
  // others have logged before it in the same process.
  EXPECT_EQ(count(lines[1]), count(lines[0]) + 1);
  // The second field is the level of the line in hex: 1 for the error, 8 for the table message.
  EXPECT_EQ(lines[0].substr(8, 10), "/00000001 ");
  EXPECT_EQ(lines[0].substr(59, 6), " |dll ");
  EXPECT_EQ(lines[0].substr(65), "ProxyAddHash32:CreateFile error: 2");
  EXPECT_EQ(lines[1].substr(8, 10), "/00000008 ");
  // The line is cut to 512 characters, its line end not counted.
  EXPECT_EQ(lines[1].size(), 512u);
  // No log file name: nothing is written.
  SetLogFileName(nullptr);
  // The call itself must still succeed without a log file, and the text read earlier must be
  // unchanged.
  EXPECT_EQ(ProxyAddHash32("x", 0), 0u);
  EXPECT_EQ(log.Text(), text);
}

}  // namespace
}  // namespace pktlink_test
