#include "platform/security/impersonation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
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

// A local user's call: while a root thread acts for the caller it opens files
// with the caller's rights (a file only root may read is refused), other threads
// keep root's, and reverting gives them back.
TEST(Impersonation, FileAccessIsTheCallersWhileActingForALocalUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a process running as root acts for another user";
  std::string path = (std::filesystem::temp_directory_path() / "kelvo-impersonation-XXXXXX").native();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  auto readable = [&] {
    const int f = ::open(path.c_str(), O_RDONLY);
    if (f >= 0) ::close(f);
    return f >= 0;
  };
  platform::SetRpcCallerSource([] {
    platform::RpcCaller caller{65534, 99, "", true, 65534};
    return std::optional<platform::RpcCaller>(caller);
  });
  // A thread started before the impersonation (a new thread starts with the
  // rights of the thread that makes it).
  std::promise<void> go;
  std::thread other([&, started = go.get_future()]() mutable {
    started.wait();
    EXPECT_TRUE(readable());
  });
  EXPECT_EQ(RpcImpersonateClient(nullptr), 0);
  EXPECT_FALSE(readable());
  go.set_value();
  other.join();
  EXPECT_EQ(RpcRevertToSelf(), 0);
  EXPECT_TRUE(readable());
  platform::SetRpcCallerSource(nullptr);
  ::unlink(path.c_str());
}
