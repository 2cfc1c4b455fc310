// The supervisor's lock files against a second, unprivileged local user: they
// are the machine account's alone (0600), and one that an older version left
// open to all, and that the user holds, freezes nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/testing/test-user.h"
#include "platform/rpc/testing/child.h"
#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;

class SupervisorLocks : public CServiceFixture {
 protected:
  std::string LockedByUser() {
    rpc_test::CChild locker({KERNEL_TEST_HELPER, "--uid", m_user.UidText(), "lock-files", (m_root / "services").native()});
    return locker.ReadLine();
  }

  ob_test::CTestUser m_user;
};

TEST_F(SupervisorLocks, LocksHeldByAnotherUserFreezeNothing) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  const std::filesystem::path services = m_root / "services";
  std::filesystem::create_directories(services);
  ASSERT_EQ(::chmod(services.c_str(), 0755), 0);
  for (const char* name : {"scm.lock", "spawn.lock"}) {
    std::ofstream(services / name) << "";
    ASSERT_EQ(::chmod((services / name).c_str(), 0644), 0);
  }
  // The user holds both, as it could when they were open to everyone.
  rpc_test::CChild holder({KERNEL_TEST_HELPER, "--uid", m_user.UidText(), "lock-files", services.native()});
  ASSERT_EQ(holder.ReadLine(), "locked 2");

  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  for (const char* name : {"scm.lock", "spawn.lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat((services / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
  }
  EXPECT_EQ(LockedByUser(), "locked 0") << "the new lock files are out of the user's reach";
  SC_HANDLE missing = OpenServiceW(scm, L"nothing", SERVICE_QUERY_STATUS);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(scm);
}

}  // namespace
