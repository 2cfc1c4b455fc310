#include "platform/security/impersonation.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/errors.h"

// Impersonation needs a call: without a caller source, or when the source says the
// thread serves no call, it fails as Windows does; with one, the thread acts for
// that caller until it reverts, and other threads are not affected.
TEST(Impersonation, ActsForTheCallerOfTheCurrentCallOnlyOnThatThread) {
  platform::SetRpcCallerSource(nullptr);
  EXPECT_EQ(RpcImpersonateClient(nullptr), static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE));
  EXPECT_EQ(RpcRevertToSelf(), static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE));

  platform::SetRpcCallerSource([] { return std::optional<platform::RpcCaller>(); });
  EXPECT_EQ(RpcImpersonateClient(nullptr), static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE));

  platform::SetRpcCallerSource([] {
    return std::optional<platform::RpcCaller>(platform::RpcCaller{1234, 99, "FILE:/tmp/caller.cc"});
  });
  EXPECT_FALSE(platform::CurrentImpersonation());
  ASSERT_EQ(RpcImpersonateClient(nullptr), 0);
  ASSERT_TRUE(platform::CurrentImpersonation());
  EXPECT_EQ(platform::CurrentImpersonation()->uid, 1234u);
  EXPECT_EQ(platform::CurrentImpersonation()->credentialsCache, "FILE:/tmp/caller.cc");
  std::thread([] { EXPECT_FALSE(platform::CurrentImpersonation()); }).join();
  EXPECT_EQ(RpcRevertToSelf(), 0);
  EXPECT_FALSE(platform::CurrentImpersonation());
  platform::SetRpcCallerSource(nullptr);
}
