// CWindowsCredentials with impersonation, inside a real local RPC call made by
// another process: the service reads the caller's own logon-session cache, with
// the caller's file access rights, and acts for itself again afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "kerberos/client.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/testing/run_as.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/testing/child.h"
#include "platform/base/testing/machine-root.h"
#include "platform/security/impersonation.h"

namespace {

struct SSeen {
  std::string principal;  // or "error: <what>"
  std::int32_t uid = -1;
  std::int32_t pid = -1;
  std::string cache;
  std::int32_t stillActing = -1;
  auto Tie() { return std::tie(principal, uid, pid, cache, stillActing); }
  auto Tie() const { return std::tie(principal, uid, pid, cache, stillActing); }
};

struct WhoRpc {
  static constexpr const char* kUuid = "c0a8e1f2-5b6d-4e7f-8091-a2b3c4d5e6f7";
  using Who = platform::rpc::Procedure<WhoRpc, 0, void(SSeen*)>;
};

void Who(RPC_BINDING_HANDLE, SSeen* seen) {
  if (RpcImpersonateClient(nullptr) == 0) {
    seen->uid = static_cast<std::int32_t>(platform::CurrentImpersonation()->uid);
    seen->pid = static_cast<std::int32_t>(platform::CurrentImpersonation()->pid);
    seen->cache = platform::CurrentImpersonation()->credentialsCache;
    RpcRevertToSelf();
  }
  try {
    seen->principal = CreateWindowsCredentials(true)->PrincipalName();
  } catch (const std::exception& e) {
    seen->principal = std::string("error: ") + e.what();
  }
  seen->stillActing = platform::CurrentImpersonation() ? 1 : 0;
}

// Not a test: the calling program, run in a child as the user the test names.
TEST(CallerCredentialsChild, DISABLED_Call) {
  const char* endpoint = ::getenv("KELVO_TEST_ENDPOINT");
  if (endpoint == nullptr) GTEST_SKIP();
  if (!platform_test::BecomeTestUser()) return;
  const std::string text = std::string("ncalrpc:[") + endpoint + "]";
  RPC_BINDING_HANDLE binding = nullptr;
  RpcBindingFromStringBindingW(std::wstring(text.begin(), text.end()).c_str(), &binding);
  SSeen seen;
  try {
    WhoRpc::Who::Call(binding, &seen);
  } catch (const platform::rpc::CRpcException& e) {
    std::cout << "@rpc " << e.Status() << std::endl;
    return;
  }
  RpcBindingFree(&binding);
  std::cout << "@" << seen.principal << "|" << seen.uid << "|" << seen.pid << "|" << seen.cache << "|"
            << seen.stillActing << std::endl;
}

class CallerCredentials : public ::testing::Test {
 protected:
  std::string CallAs(uid_t uid, pid_t& pid) {
    ::setenv("KELVO_TEST_ENDPOINT", m_endpoint.c_str(), 1);
    ::setenv("KELVO_TEST_UID", std::to_string(uid).c_str(), 1);
    rpc_test::CChild child({std::filesystem::read_symlink("/proc/self/exe").native(), "--gtest_also_run_disabled_tests",
                            "--gtest_filter=CallerCredentialsChild.DISABLED_Call"});
    ::unsetenv("KELVO_TEST_ENDPOINT");
    pid = child.Pid();
    std::string line;
    do {
      line = child.ReadLine();
    } while (!line.empty() && line[0] != '@');
    child.Wait();
    return line;
  }

  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  std::string m_endpoint = "Kelvo Test Credentials - instance " + std::to_string(::getpid());
};

// As root the caller runs as a user of its own whose session cache holds alice's
// TGT while the service's own cache holds bob's: the routine gets alice. A cache
// the caller cannot read itself is not read for it either. Without root the
// caller can only be this user: the identity and the cache name are shown, and
// no user's real cache is touched.
TEST_F(CallerCredentials, ImpersonatedCallReachesTheCallersOwnCache) {
  static const RPC_IF_HANDLE spec = platform::rpc::ServerInterface<WhoRpc>({platform::rpc::Serve<WhoRpc::Who>(&Who)});
  const std::wstring wide(m_endpoint.begin(), m_endpoint.end());
  ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, wide.c_str(), nullptr), 0);
  ASSERT_EQ(RpcServerRegisterIfEx(spec, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr),
            0);
  const bool root = ::geteuid() == 0;
  const uid_t caller = root ? static_cast<uid_t>(100000 + ::getpid()) : ::geteuid();
  const std::string cacheName = platform::DefaultCredentialsCacheOf(caller);
  pid_t pid = -1;
  if (!root) {
    const std::string line = CallAs(caller, pid);
    const std::string expected = "|" + std::to_string(caller) + "|" + std::to_string(pid) + "|" + cacheName + "|0";
    ASSERT_GE(line.size(), expected.size()) << line;
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected);
    RpcServerUnregisterIf(spec, nullptr, 1);
    return;
  }
  auto& realm = ob_test::TestRealm();
  realm.Kinit("bob", ob_test::kBobPassword, "FILE:" + realm.DefaultCache().string());
  ASSERT_EQ(cacheName.rfind("FILE:", 0), 0u);
  const std::filesystem::path cacheFile = cacheName.substr(5);
  realm.Kinit("alice", ob_test::kAlicePassword, cacheName);
  struct SCase {
    uid_t owner;
    std::string principal;
  };
  const auto cases = std::to_array<SCase>({
      {caller, "alice@KELVO.TEST"},
      {caller + 1, "error: "},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(::chown(cacheFile.c_str(), cases[i].owner, cases[i].owner), 0);
    ASSERT_EQ(::chmod(cacheFile.c_str(), 0600), 0);
    const std::string line = CallAs(caller, pid);
    const std::string expected = "|" + std::to_string(caller) + "|" + std::to_string(pid) + "|" + cacheName + "|0";
    EXPECT_EQ(line.rfind("@" + cases[i].principal, 0), 0u) << "case " << i << ": " << line;
    ASSERT_GE(line.size(), expected.size()) << "case " << i << ": " << line;
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << "case " << i;
  }
  std::filesystem::remove(cacheFile);
  RpcServerUnregisterIf(spec, nullptr, 1);
}

}  // namespace
