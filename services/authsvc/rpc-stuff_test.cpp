/*
 * Checks the error mapping in both directions, the halving of a credential's life time and the cut
 * of the level table. Each test walks a table of cases and names the failing row in its message.
 * The callback test needs no connection: a fake callback type stands in for the program and is set
 * anew for each row.
 */
#include "authsvc/rpc-stuff.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "authsvc/user-credentials.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace authsvc {
namespace {

using authsvc_rpc::SRpcError;

TEST(RpcStuff, FillRpcErrorMapsEveryKindOfException) {
  struct Case {
    std::exception_ptr error;
    std::int32_t code;
    const char* text;
  };
  // The generic parameter keeps each exception's concrete type, so the stored pointer rethrows a
  // CObError as a CObError.
  const auto make = [](auto e) { return std::make_exception_ptr(e); };
  // The second row is the edge case: an exception with code 0 must become E_FAIL, since a record
  // with code 0 would read as success.
  const auto cases = std::to_array<Case>({
      {make(CObError(5, "denied here", " [x:1 (f)]")), 5, "denied here"},
      {make(CObError(0, "nothing to say", " [x:1 (f)]")), static_cast<std::int32_t>(E_FAIL), "nothing to say"},
      {make(CObError(static_cast<int>(RPC_S_CALL_FAILED), " [x:1 (f)]", ob::SystemCategory())), 1726,
       "The remote procedure call failed"},
      {make(std::runtime_error("plain failure")), static_cast<std::int32_t>(E_UNEXPECTED), "plain failure"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SRpcError record;
    try {
      // FillRpcError takes a caught exception, so the stored one is rethrown and caught by its
      // base, as the service's routines do.
      std::rethrow_exception(cases[i].error);
    } catch (const std::exception& e) {
      FillRpcError(e, record);
    }
    EXPECT_EQ(record.code, cases[i].code) << "row " << i;
    EXPECT_EQ(record.message.value_or("<none>"), cases[i].text) << "row " << i;
  }
}

// A callback whose program answers with a record, or whose run time fails.
struct SFakeCallback {
  // RpcExec receives the callback as a type, not an object, so the prepared outcome has to be
  // static. It outlives a row, which is why the loop sets both values every time.
  static inline SRpcError answer;
  static inline RPC_STATUS status = 0;
  static void Call(RPC_BINDING_HANDLE, SRpcError* record) {
    // A run-time failure leaves the record unwritten, as when the program has gone.
    if (status != 0) throw platform::rpc::CRpcException(status);
    *record = answer;
  }
};

TEST(RpcStuff, RpcExecTurnsCallbackFailuresIntoErrors) {
  struct Case {
    SRpcError answer;
    RPC_STATUS status;
    bool throws;
    std::int32_t code;
    const char* text;
    const char* where;
  };
  // The last two rows both end at 71: neither a record without a text nor a failed run time brings
  // a text of its own, so the system's text for the code is used.
  const auto cases = std::to_array<Case>({
      {{0, std::nullopt}, 0, false, 0, "", ""},
      {{7, "the program refused"}, 0, true, 7, "the program refused", " [authsvc\\../rpccs/rpc-stuff:70 (RpcExec)]"},
      {{5, std::nullopt}, 0, true, 5, "Access is denied", " [authsvc\\../rpccs/rpc-stuff:71 (RpcExec)]"},
      {{0, std::nullopt}, 1727, true, 1727, "The remote procedure call failed and did not execute",
       " [authsvc\\../rpccs/rpc-stuff:71 (RpcExec)]"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SFakeCallback::answer = cases[i].answer;
    SFakeCallback::status = cases[i].status;
    try {
      RpcExec<SFakeCallback>(nullptr);
      // Reached only when RpcExec returned, so it fails the rows that should have thrown.
      EXPECT_FALSE(cases[i].throws) << "row " << i;
    } catch (const CObError& e) {
      EXPECT_TRUE(cases[i].throws) << "row " << i;
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      EXPECT_EQ(e.Where(), cases[i].where) << "row " << i;
    }
  }
}

// The negative rows tell truncation from rounding down: -7 gives -3, not -4, and -1 gives 0.
TEST(RpcStuff, RenewalTimeIsHalfTheLifeTimeRoundedTowardsZero) {
  const auto cases = std::to_array<std::pair<std::int64_t, std::int64_t>>({
      {36000, 18000}, {1, 0}, {0, 0}, {-1, 0}, {-7, -3}, {7, 3}});
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(CredentialsRenewalTime(cases[i].first), cases[i].second) << "row " << i;
}

TEST(RpcStuff, LevelTableCarriesAtMostFiveLevels) {
  struct Case {
    std::size_t levels;
    std::size_t sent;
  };
  // Five and seven sit on both sides of the limit: five pass whole, seven lose the last two.
  const auto cases = std::to_array<Case>({{0, 0}, {1, 1}, {5, 5}, {7, 5}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PrincipalLevel level{2, 4, {}};
    for (std::size_t n = 0; n < cases[i].levels; ++n)
      level.levels.push_back({static_cast<std::int32_t>(n + 1), "L" + std::to_string(n + 1), ""});
    const authsvc_rpc::SLevelTable table = LevelTableOf(level);
    EXPECT_EQ(table.current, 2) << "row " << i;
    EXPECT_EQ(table.maximum, 4) << "row " << i;
    // The size must match before the entries are compared; the loop below runs over the entries
    // sent and would pass on an empty table.
    ASSERT_EQ(table.entries.size(), cases[i].sent) << "row " << i;
    for (std::size_t n = 0; n < table.entries.size(); ++n) {
      EXPECT_EQ(table.entries[n].level, static_cast<std::int32_t>(n + 1)) << "row " << i;
      EXPECT_EQ(table.entries[n].name, "L" + std::to_string(n + 1)) << "row " << i;
    }
  }
}

}  // namespace
}  // namespace authsvc
