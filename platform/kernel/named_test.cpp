// What a second, unprivileged local user can do to the named objects of the
// machine's accounts: plant one first under a name they use, make a
// machine-wide name, or hold locks in the namespace's folders.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/testing/test-user.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/kernel_fixture.h"
#include "platform/rpc/testing/child.h"

namespace {

class NamedObjectTest : public KernelTest {
 protected:
  void SetUp() override {
    if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
    ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
    RemoveFilesOfUser();  // left by an earlier user of the same number
  }
  void TearDown() override {
    KernelTest::TearDown();
    if (m_user.Available()) RemoveFilesOfUser();
  }

  void RemoveFilesOfUser() {
    for (const std::string& file : FilesOfUser()) ::unlink(file.c_str());
  }

  // The helper as the second user, its standard input and output on pipes.
  std::unique_ptr<rpc_test::CChild> AsUser(std::vector<std::string> args) {
    args.insert(args.begin(), {KERNEL_TEST_HELPER, "--uid", m_user.UidText()});
    return std::make_unique<rpc_test::CChild>(std::move(args));
  }

  // Every file in /dev/shm that belongs to the second user.
  std::vector<std::string> FilesOfUser() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == m_user.Uid()) files.push_back(entry.path());
    }
    return files;
  }

  ob_test::CTestUser m_user;
};

// An object another user made first under a name the machine's accounts use is
// refused, whatever its kind and however wide its mode, by every call that would
// open it; the second user cannot make a machine-wide name at all, only names of
// its own.
TEST_F(NamedObjectTest, ObjectPlantedByAnotherUserIsRefused) {
  auto planter = AsUser({"plant", "Local\\kelvo-planted"});
  ASSERT_EQ(planter->ReadLine(), "0");
  const std::vector<std::string> planted = FilesOfUser();
  ASSERT_EQ(planted.size(), 1u);
  for (const int mode : {0600, 0666}) {
    ASSERT_EQ(::chmod(planted[0].c_str(), static_cast<mode_t>(mode)), 0);
    struct SCase {
      const char* what;
      std::function<HANDLE()> open;
    };
    const auto cases = std::to_array<SCase>({
        {"create event", [] { return CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-planted"); }},
        {"open event", [] { return OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\kelvo-planted"); }},
        {"create mutex", [] { return CreateMutexW(nullptr, FALSE, L"kelvo-planted"); }},
        {"create section",
         [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"kelvo-planted"); }},
        {"open section", [] { return OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Local\\kelvo-planted"); }},
    });
    for (const SCase& c : cases) {
      SetLastError(0);
      const HANDLE h = c.open();
      EXPECT_EQ(h, nullptr) << c.what << ", mode " << std::oct << mode;
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what << ", mode " << std::oct << mode;
      if (h) CloseHandle(h);
    }
  }
  planter.reset();

  auto global = AsUser({"plant", "Global\\kelvo-machine-wide"});
  EXPECT_EQ(global->ReadLine(), std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(FilesOfUser(), planted) << "nothing made";
  global.reset();
  // The machine's account makes it; the user may open it, as far as its mode lets.
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-machine-wide");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Run({"--uid", m_user.UidText(), "set-event", "Global\\kelvo-machine-wide"}),
            static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
  CloseHandle(mine);
}

// Whatever the second user locks in the namespace's folders, the machine's
// accounts go on making, opening and closing named objects.
TEST_F(NamedObjectTest, LocksHeldByAnotherUserFreezeNothing) {
  HANDLE existing = CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-existing");
  ASSERT_NE(existing, nullptr);
  const std::filesystem::path objects = m_root / "objects";
  std::filesystem::create_directories(objects);
  auto planter = AsUser({"plant", "kelvo-users-own"});
  ASSERT_EQ(planter->ReadLine(), "0");
  // Every file it can open: its own object's, and whatever lies under the root.
  auto locker = AsUser({"lock-files", "/dev/shm", objects.native(), m_root.native()});
  EXPECT_EQ(locker->ReadLine().substr(0, 7), "locked ");
  for (int i = 0; i < 3; ++i) {
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-fresh");
    ASSERT_NE(created, nullptr) << i;
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\kelvo-existing");
    ASSERT_NE(opened, nullptr) << i;
    CloseHandle(opened);
    CloseHandle(created);
  }
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\kelvo-fresh"), nullptr) << "the last close removed it";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(existing);
}

}  // namespace
