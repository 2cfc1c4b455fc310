// What a second, unprivileged local user can do to the named objects of the
// machine's accounts: plant one first under a name they use, make a
// machine-wide name, or hold locks in the namespace's folders.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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
    for (const std::string& file : FilesOfUser()) std::filesystem::remove_all(file);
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

// What another user can plant under the names the machine's accounts use, before
// and while they make their objects, meets nothing of theirs: every kind and
// prefix is made afresh (no ERROR_ACCESS_DENIED, no ERROR_ALREADY_EXISTS), and
// nothing can be put where those objects live. The user's own names stay its own.
TEST_F(NamedObjectTest, SquatByAnotherUserMeetsNothingOfTheMachine) {
  const std::string root = std::filesystem::weakly_canonical(m_root).native();
  auto squat = [&] {
    std::vector<std::string> args = {"squat", root};
    for (const std::string& n : {std::string("kelvo-planted"), std::string("{122F6C4A-23BA-4048-8C67-14847EFB6361}")}) {
      args.push_back(n);
    }
    auto squatter = AsUser(args);
    EXPECT_EQ(squatter->ReadLine(), "planted 0");
    return squatter;
  };
  auto before = squat();
  auto planter = AsUser({"plant", "Local\\kelvo-planted"});
  ASSERT_EQ(planter->ReadLine(), "0");
  auto unprefixed = AsUser({"plant", "kelvo-planted"});
  EXPECT_EQ(unprefixed->ReadLine(), std::to_string(ERROR_ALREADY_EXISTS)) << "the user's own names meet";
  auto global = AsUser({"plant", "Global\\kelvo-planted"});
  EXPECT_EQ(global->ReadLine(), std::to_string(ERROR_ACCESS_DENIED)) << "no machine-wide name for a user";

  // The authentication service's names and the planted one, in every namespace.
  struct SCase {
    const wchar_t* name;
    std::function<HANDLE(const wchar_t*)> make;
  };
  auto event = [](const wchar_t* n) { return CreateEventW(nullptr, TRUE, FALSE, n); };
  auto mutex = [](const wchar_t* n) { return CreateMutexW(nullptr, FALSE, n); };
  auto section = [](const wchar_t* n) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n);
  };
  const auto cases = std::to_array<SCase>({
      {L"Global\\kelvo-planted", event},
      {L"kelvo-planted", mutex},
      {L"Global\\{122F6C4A-23BA-4048-8C67-14847EFB6361}", mutex},
      {L"Local\\{122F6C4A-23BA-4048-8C67-14847EFB6361}", section},
  });
  std::vector<HANDLE> made;
  for (const SCase& c : cases) {
    SetLastError(12345);
    const HANDLE h = c.make(c.name);
    EXPECT_NE(h, nullptr) << std::filesystem::path(c.name);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << std::filesystem::path(c.name);
    if (h) made.push_back(h);
  }
  // While they exist, a second squat finds nowhere to put anything.
  auto during = squat();
  HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\kelvo-planted");
  EXPECT_NE(again, nullptr);
  if (again) CloseHandle(again);
  // The machine-wide event is open to the user as far as its mode lets it: not at all.
  EXPECT_EQ(Run({"--uid", m_user.UidText(), "set-event", "Global\\kelvo-planted"}),
            static_cast<int>(ERROR_ACCESS_DENIED));
  for (HANDLE h : made) CloseHandle(h);
}

// An object whose holders were all killed blocks nobody: the machine's accounts
// make it afresh, and so does a user its own.
TEST_F(NamedObjectTest, StaleObjectOfAGoneProcessBlocksNothing) {
  for (const std::string name : {"Global\\kelvo-stale", "kelvo-stale"}) {
    rpc_test::CChild holder({KERNEL_TEST_HELPER, "hold-event-quietly", name});
    ASSERT_EQ(holder.ReadLine(), "held");
    ::kill(holder.Pid(), SIGKILL);
    holder.Wait();
    SetLastError(12345);
    const std::wstring wide(name.begin(), name.end());
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, wide.c_str());
    ASSERT_NE(fresh, nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
    CloseHandle(fresh);
  }
  // The same for the user's own: its killed holder's object is taken for absent.
  auto holder = AsUser({"hold-event-quietly", "kelvo-users-stale"});
  ASSERT_EQ(holder->ReadLine(), "held");
  ::kill(holder->Pid(), SIGKILL);
  holder->Wait();
  auto planter = AsUser({"plant", "kelvo-users-stale"});
  EXPECT_EQ(planter->ReadLine(), "0");
}

// A process that ends regularly (LeaveProcess) with an object's handle open
// takes the object's name with it before it ends: nothing of it is left in the
// machine's folder once the process is reaped, and the name is made afresh at
// once (a second start right after the first one closed is no second start).
TEST_F(NamedObjectTest, AProcessLeavingRegularlyTakesTheNamesItAloneHeldWithIt) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("KELVO_MACHINE_ROOT")) / "objects.shm";
  const auto files = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  };
  HANDLE shared = CreateEventW(nullptr, TRUE, FALSE, L"kelvo-left-shared");  // held here too: it stays
  ASSERT_NE(shared, nullptr);
  const std::size_t before = files();
  for (const char* name : {"kelvo-left-alone", "kelvo-left-shared"}) {
    const pid_t child = Start({"create-event-and-leave", name});
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
    EXPECT_EQ(files(), before) << name;
  }
  SetLastError(12345);
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, L"kelvo-left-alone");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(12345);
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, L"kelvo-left-shared");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (HANDLE h : {fresh, again, shared}) CloseHandle(h);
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


// Runs `checks` in a child process with a mount namespace of its own, where small
// memory file systems (1 MiB) stand over /dev/shm and /run/kelvo. The child's
// exit code: 0, or the number of the check that failed; minus the signal's number
// when it died of one.
int InSmallFileSystems(const std::function<int()>& checks) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(100);
    ::mkdir("/run/kelvo", 0755);
    if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m,mode=1777") != 0 ||
        ::mount("tmpfs", "/run/kelvo", "tmpfs", 0, "size=1m,mode=0755") != 0) {
      ::_exit(101);
    }
    ::_exit(checks());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 102;
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs `work` in a child process as user `uid` (the current one when 0): its exit code.
int InChild(uid_t uid, const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(99);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 98;
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// Fills the file system of `folder` with one file: every block but `leave` bytes.
bool Fill(const std::string& file, std::size_t leave) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return false;
  const std::size_t free = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
  const bool ok = free <= leave || ::posix_fallocate(fd, 0, static_cast<off_t>(free - leave)) == 0;
  ::close(fd);
  return ok;
}

// A section of `bytes`, every byte written through its view; false when it
// could not be made (the last error tells why).
bool MakeAndWriteSection(const wchar_t* name, std::size_t bytes, HANDLE* kept = nullptr) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes), name);
  if (section == nullptr) return false;
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, bytes);
  if (view == nullptr) return false;
  std::memset(view, 0x5A, bytes);
  UnmapViewOfFile(view);
  if (kept) *kept = section; else CloseHandle(section);
  return true;
}

// Another user who fills the shared-memory folder stops none of the machine's
// objects: they live where no other user makes an entry, and that user cannot
// make one there either.
TEST_F(NamedObjectTest, AnotherUserFillingSharedMemoryStopsNoObjectOfTheMachine) {
  const uid_t other = m_user.Uid();
  const int result = InSmallFileSystems([&] {
    // The other user takes every block of /dev/shm and tries /run/kelvo.
    if (InChild(other, [] {
          if (!Fill("/dev/shm/filler", 0)) return 1;
          const int planted = ::open("/run/kelvo/filler", O_WRONLY | O_CREAT | O_EXCL, 0666);
          return planted < 0 && errno == EACCES ? 0 : 2;
        }) != 0) {
      return 1;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"kelvo-full-mutex");
    if (mutex == nullptr) return 2;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-full-event");
    if (event == nullptr) return 3;
    if (!MakeAndWriteSection(L"Global\\kelvo-full-section", 256 * 1024)) return 4;
    if (!MakeAndWriteSection(L"kelvo-full-local-section", 256 * 1024)) return 5;
    CloseHandle(event);
    CloseHandle(mutex);
    return 0;
  });
  EXPECT_EQ(result, 0) << "a negative number is the signal the process died of";
}

// On a full objects' folder a section that does not fit is refused with
// ERROR_DISK_FULL when it is made, never a signal at a later write; the room a
// killed writer's section held is given back when it is needed.
TEST_F(NamedObjectTest, AFullFolderRefusesAtCreationAndReclaimsAKilledWritersRoom) {
  const int result = InSmallFileSystems([&] {
    HANDLE first = CreateMutexW(nullptr, FALSE, L"Global\\kelvo-first");
    if (first == nullptr) return 1;
    if (!Fill("/run/kelvo/filler", 64 * 1024)) return 2;
    // 1 MiB with 64 KiB free: refused at once.
    if (MakeAndWriteSection(L"Global\\kelvo-too-big", 1024 * 1024)) return 3;
    if (GetLastError() != ERROR_DISK_FULL) return 4;
    // A small object still fits.
    HANDLE small = CreateEventW(nullptr, TRUE, FALSE, L"Global\\kelvo-small");
    if (small == nullptr) return 5;
    // A writer that holds 40 KiB of it is killed: its file stays, held by nobody.
    if (InChild(0, [] {
          HANDLE kept = nullptr;
          if (!MakeAndWriteSection(L"Global\\kelvo-killed-writer", 40 * 1024, &kept)) return 1;
          ::raise(SIGKILL);
          return 2;
        }) != -SIGKILL) {
      return 6;
    }
    HANDLE after = nullptr;
    if (!MakeAndWriteSection(L"Global\\kelvo-after-the-kill", 40 * 1024, &after)) return 7;
    CloseHandle(after);
    CloseHandle(small);
    CloseHandle(first);
    return 0;
  });
  EXPECT_EQ(result, 0) << "a negative number is the signal the process died of";
}

// Where a user's own names must lie in the shared-memory folder (an account with
// neither a runtime folder nor a home), another user who makes that user's
// folder first stops nothing: the planted folder is passed over, never used.
TEST_F(NamedObjectTest, AnotherUsersFolderUnderAUsersNameIsPassedOver) {
  ob_test::CTestUser attacker;
  ASSERT_TRUE(attacker.Available());
  std::string session = "none";
  std::ifstream("/proc/self/sessionid") >> session;
  if (session == "4294967295") session = "none";
  std::uint64_t h = 0xCBF29CE484222325ull;
  const std::string root = std::filesystem::weakly_canonical(m_root).native();
  for (const unsigned char b : root) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
  const std::string folder = "/dev/shm/kelvo-u-" + std::string(hash) + "-" + m_user.UidText() + "-" + session;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(attacker.Uid()) != 0 || ::setuid(attacker.Uid()) != 0) ::_exit(10);
    ::_exit(::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << folder;

  auto victim = AsUser({"plant", "kelvo-victims-own"});
  EXPECT_EQ(victim->ReadLine(), "0") << "the object was made";
  auto again = AsUser({"plant", "kelvo-victims-own"});
  EXPECT_EQ(again->ReadLine(), std::to_string(ERROR_ALREADY_EXISTS)) << "and found again by the user's next process";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(folder, ec)) << "nothing of the user's went into the planted folder";
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
