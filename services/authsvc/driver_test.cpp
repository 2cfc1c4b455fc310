/*
 * Checks the driver calls and the SID conversion against a test device that keeps the users it is
 * given and can be told to fail. Tests that touch the device reset it first, since its users and
 * failures are shared by the whole process. Where log lines matter, a capture is installed just
 * before the calls of interest, so that earlier lines are not counted.
 */
#include "authsvc/driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "authsvc/testing/driver-device.h"
#include "platform/base/errors.h"
#include "rpccs/testing/capture-log.h"

namespace authsvc {
namespace {

const DriverIdentity kUser{"S-1-5-21-7-8-9", 3, 4242};

// Each row sets the device's failures and a user ID, then expects either success or a CObError
// with the given code and the fixed place text of CallDriver.
TEST(CallDriver, ResultsBecomeErrorsWithTheUnmarkedCode) {
  struct Case {
    driver_device::Failures failures;
    std::uint32_t userId;
    std::uint32_t code;  // 0: success
  };
  const auto cases = std::to_array<Case>({
      {{}, 1, 0},
      {{}, 0, 87},                                  // user ID 0, checked by the library
      {{2, 0}, 1, 2},                               // the device cannot be opened: unmarked
      {{0, 5}, 1, 5},                               // a marked device-control failure
      {{0, 1167}, 1, 1167u},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    driver_device::Reset();
    driver_device::SetFailures(cases[i].failures);
    const auto log = ob_test::CCaptureLog::Install();
    DriverRegistration user(kUser);
    user.SetUserId(cases[i].userId);
    try {
      user.AddUser({1, 2, 3}, 0x0A000001);
      EXPECT_EQ(cases[i].code, 0u) << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), cases[i].code) << "row " << i;
      EXPECT_NE(e.Where().find("[authsvc/driver:40 (CallDriver)]"), std::string::npos) << "row " << i;
    }
    const auto lines = log->Lines();
    // The trace writes one line on entry and one on exit; a failure adds its warning between them,
    // because the trace object outlives the handler that logs.
    const std::size_t expected = cases[i].code == 0 ? 2 : 3;
    ASSERT_EQ(lines.size(), expected) << "row " << i;
    EXPECT_EQ(lines.front(), "=> [CALL_DRIVER] [ClientAddUser]") << "row " << i;
    EXPECT_EQ(lines.back(), "<= [CALL_DRIVER] [ClientAddUser]") << "row " << i;
    if (cases[i].code != 0) {
      // rfind with position 0 matches only at the start of the line, so the system text after the
      // code stays open. Code 5 gives "0x5 ".
      EXPECT_EQ(lines[1].rfind(ob_str::Format("** [CALL_DRIVER] [ClientAddUser] 0x%x ", cases[i].code), 0), 0u)
          << "row " << i << ": " << lines[1];
    }
  }
}

TEST(CallDriver, UserIdZeroNamesTheParameterError) {
  driver_device::Reset();
  const auto log = ob_test::CCaptureLog::Install();
  // The user ID is left at the zero the record starts with, which is what the library refuses with
  // 87, or 0x57.
  DriverRegistration user(kUser);
  EXPECT_THROW(user.AddUser({}, 1), CObError);
  EXPECT_EQ(log->Count("** [CALL_DRIVER] [ClientAddUser] 0x57 The parameter is incorrect"), 1);
}

TEST(DriverRegistration, RecordReachesTheDriverWithTheKey) {
  driver_device::Reset();
  DriverRegistration user(kUser);
  user.SetUserId(0x01020304);
  const std::vector<std::uint8_t> key{0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  user.AddUser(key, 0xC0A8010A);
  const auto users = driver_device::Users();
  ASSERT_EQ(users.count(0x01020304), 1u);
  const auto& entry = users.at(0x01020304);
  EXPECT_EQ(entry.key, key);
  // The bytes the driver reads, field by field.
  std::array<std::uint8_t, 90> raw{};
  // Offsets checked below: user ID at 0, session at 4, SID at 8 to 75, key length at 76, process
  // at 82 and address at 86, 90 bytes in all.
  std::memcpy(raw.data(), &entry.record, raw.size());
  const std::array<std::uint8_t, 8> head{0x04, 0x03, 0x02, 0x01, 0x03, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), raw.begin()));
  // Four sub-authorities (21, 7, 8, 9) give 8 + 4 * 4 = 24 bytes; the remaining 44 bytes of the
  // field must be zero.
  const std::array<std::uint8_t, 24> sid{1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_TRUE(std::equal(sid.begin(), sid.end(), raw.begin() + 8));
  EXPECT_TRUE(std::all_of(raw.begin() + 8 + 24, raw.begin() + 76, [](auto b) { return b == 0; }));
  // Key length 5, reserved 0, process 4242, address first octet high.
  const std::array<std::uint8_t, 14> tail{5, 0, 0, 0, 0, 0, 0x92, 0x10, 0, 0, 0x0A, 0x01, 0xA8, 0xC0};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), raw.begin() + 76));
}

TEST(DriverRegistration, EmptyKeyIsHandedOverWithLengthZero) {
  driver_device::Reset();
  DriverRegistration user(kUser);
  user.SetUserId(5);
  user.AddUser({}, 1);
  EXPECT_EQ(driver_device::Users().at(5).record.keyLength, 0);
  EXPECT_TRUE(driver_device::Users().at(5).key.empty());
}

TEST(DriverRegistration, FailedDeleteIsLoggedAndDropped) {
  driver_device::Reset();
  DriverRegistration user(kUser);
  user.SetUserId(5);
  user.AddUser({1}, 1);
  // Set after AddUser, so that only the delete fails and the user is still there to be deleted by
  // the second call.
  driver_device::SetFailures({0, 5});
  const auto log = ob_test::CCaptureLog::Install();
  user.DelUser();
  EXPECT_EQ(log->Count("** [CALL_DRIVER] [ClientDelUser] 0x5 "), 1);
  EXPECT_EQ(driver_device::Users().size(), 1u);
  driver_device::SetFailures({});
  user.DelUser();
  EXPECT_TRUE(driver_device::Users().empty());
}

TEST(DriverRegistration, SidTextsAreCheckedBeforeAnyRecord) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> binary;  // empty: refused
  };
  // 0x10000000000 is 2 to the power 40, so its only set bit lands in the first of the six
  // authority bytes. 4294967295 is the largest sub-authority, and the row with sixteen
  // sub-authorities is one over the limit.
  const auto cases = std::to_array<Case>({
      {"S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"S-1-0x10000000000-1", {1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"S-1-5-4294967295", {1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"S-1-5-4294967296", {}},
      {"S-2-5-1", {}},
      {"S-1-5-", {}},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", {}},
      {"X-1-5-1", {}},
      {"", {}},
      {"S-1--5-1", {}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].binary.empty()) {
      EXPECT_EQ(SidFromString(cases[i].text), cases[i].binary) << "row " << i;
      continue;
    }
    try {
      // Refused texts go through the constructor, not SidFromString, because the constructor
      // replaces the place text checked below.
      DriverRegistration user({cases[i].text, 1, 1});
      ADD_FAILURE() << "row " << i << ": accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), 1337) << "row " << i;
      EXPECT_NE(e.Where().find("[auth-client:55 (AuthClient::AuthClient)]"), std::string::npos) << "row " << i;
    }
  }
}

}  // namespace
}  // namespace authsvc
