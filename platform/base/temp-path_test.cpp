#include "platform/base/temp-path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/test-user.h"
#include "platform/fault/fault.h"

namespace fs = std::filesystem;

namespace {

// Runs `work` in a child process as user `uid`; true when it ended with 0.
bool AsUser(uid_t uid, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setgid(uid) == 0 && ::setuid(uid) == 0 && work();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Restores an environment variable at the end of a test.
class CSavedEnv {
 public:
  explicit CSavedEnv(const char* name) : m_name(name) {
    if (const char* v = std::getenv(name)) m_value = v;
  }
  ~CSavedEnv() {
    if (m_value) ::setenv(m_name, m_value->c_str(), 1); else ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_value;
};

// The temporary folder is the user's alone: a world-writable TMPDIR such as /tmp
// is passed over, a runtime folder of another user is passed over, a folder of the
// user's own with a wider mode is narrowed, and one another user made in its place
// is refused.
TEST(TempPath, TheFolderIsTheUsersAloneWhateverAnotherUserPlants) {
  CSavedEnv tmpdir("TMPDIR"), runtime("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", "/tmp", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, path), 0u);
  EXPECT_NE(std::wstring(path), L"/tmp/");
  const fs::path home = fs::path(path).parent_path();
  struct stat st {};
  ASSERT_EQ(::lstat(home.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path own = platform::MachineRoot() / "runtime-own";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  EXPECT_EQ(platform::PrivateTempFolder(), own / "kelvo-tmp");
  fs::permissions(own / "kelvo-tmp", fs::perms::all);
  EXPECT_EQ(platform::PrivateTempFolder(), own / "kelvo-tmp");
  EXPECT_EQ(fs::status(own / "kelvo-tmp").permissions(), fs::perms::owner_all);
  fs::remove(own / "kelvo-tmp");
  ::symlink("/tmp", (own / "kelvo-tmp").c_str());
  EXPECT_NE(platform::PrivateTempFolder(), own / "kelvo-tmp");

  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "needs root to make a second user";
  const fs::path theirs = platform::MachineRoot() / "runtime-theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), other.Uid(), other.Uid()), 0);
  fs::permissions(theirs, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
  EXPECT_EQ(platform::PrivateTempFolder(), home);
  // An account with neither a runtime folder nor a home gets a folder of its own
  // under a name nobody can compute.
  ASSERT_TRUE(AsUser(other.Uid(), [&] {
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path made = platform::PrivateTempFolder();
    struct stat mine {};
    const bool ok = !made.empty() && ::lstat(made.c_str(), &mine) == 0 && mine.st_uid == other.Uid() &&
                    (mine.st_mode & 0777) == 0700 && made == platform::PrivateTempFolder();
    ::rmdir(made.c_str());
    return ok;
  }));
}

// The folder of last resort goes with its process: an account with neither a
// runtime folder nor a home (nor HOME) that leaves through LeaveProcess, as the
// console does, leaves no folder behind; a file left in it keeps the folder and
// the file; ExitProcess alone runs no exit handler, so there the folder stays.
TEST(TempPath, TheLastResortFolderGoesWhenTheProcessLeaves) {
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "needs root to make a second user";
  struct SCase {
    const char* name;
    bool leave;      // LeaveProcess, else ExitProcess
    bool keepAFile;  // a temporary file with a path is left in the folder
    bool gone;
  };
  const SCase cases[] = {
      {"left through LeaveProcess", true, false, true},
      {"a file left in it", true, true, false},
      {"ExitProcess alone", false, false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe[0]);
      if (::setgid(other.Uid()) != 0 || ::setuid(other.Uid()) != 0) ::_exit(2);
      for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "TMPDIR"}) ::unsetenv(name);
      const std::string made = platform::PrivateTempFolder().string();
      if (c.keepAFile) {
        fs::path file;
        if (!platform::MakeTempFile("kept-", &file)) ::_exit(3);
      }
      if (::write(pipe[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) ::_exit(4);
      ::close(pipe[1]);
      if (c.leave) platform::LeaveProcess(0);
      ::ExitProcess(0);
    }
    ::close(pipe[1]);
    std::string made;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) made.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(made.rfind("/tmp/kelvo-" + std::to_string(other.Uid()) + "-", 0), 0u) << made;
    EXPECT_EQ(!fs::exists(made), c.gone) << made;
    if (c.keepAFile) {
      EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 1);
    }
    std::error_code ignored;
    fs::remove_all(made, ignored);
  }
}

// A temporary file is new, the user's alone (0600), never one planted before it,
// and without a path it is gone from its folder at once.
TEST(TempPath, TemporaryFilesAreNewAndPrivate) {
  fs::path first, second;
  platform::CUniqueFd a = platform::MakeTempFile("kelvo-t-", &first);
  platform::CUniqueFd b = platform::MakeTempFile("kelvo-t-", &second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), platform::TempFolder());
  for (const fs::path& made : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    fs::remove(made);
  }
  const auto count = [] { return std::distance(fs::directory_iterator(platform::TempFolder()), {}); };
  const auto before = count();
  platform::CUniqueFd unnamed = platform::MakeTempFile("kelvo-t-");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(::write(unnamed.Get(), "x", 1), 1);
  EXPECT_EQ(count(), before);
  const fs::path folder = platform::MakeTempFolder("kelvo-t-");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.parent_path(), platform::TempFolder());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  fs::remove(folder);
}

}  // namespace

TEST(TempPath, FolderFromTmpdirWithItsSlashAndWindowsSizes) {
  const fs::path folder = platform::MachineRoot() / "tmp-here";
  fs::create_directories(folder);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", folder.c_str(), 1);
  const std::wstring expected = folder.wstring() + L"/";
  EXPECT_EQ(GetTempPathW(0, nullptr), expected.size() + 1);
  wchar_t small[4];
  EXPECT_EQ(GetTempPathW(4, small), expected.size() + 1);
  wchar_t path[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, path), expected.size());
  EXPECT_EQ(std::wstring(path), expected);
  ::setenv("TMPDIR", (folder / "missing").c_str(), 1);
  GetTempPathW(MAX_PATH, path);
  EXPECT_EQ(std::wstring(path), platform::PrivateTempFolder().wstring() + L"/");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

// A chosen number makes only the name; 0 makes a new private file under a number
// not taken; a path that is no folder is refused.
TEST(TempPath, FileNamesAndPrivateFiles) {
  const fs::path folder = platform::MachineRoot() / "tmp-files";
  fs::create_directories(folder);
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(folder.wstring().c_str(), L"kelvo", 0x12AB, name), 0x12ABu);
  EXPECT_EQ(std::wstring(name), folder.wstring() + L"/kel12AB.tmp");
  EXPECT_FALSE(fs::exists(fs::path(name)));
  EXPECT_EQ(GetTempFileNameW(folder.wstring().c_str(), L"kelvo", 0x1012AB, name), 0x12ABu);

  wchar_t first[MAX_PATH], second[MAX_PATH];
  const UINT a = GetTempFileNameW(folder.wstring().c_str(), L"ob", 0, first);
  const UINT b = GetTempFileNameW(folder.wstring().c_str(), L"ob", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::wstring(first), std::wstring(second));
  for (const wchar_t* made : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(GetTempFileNameW((folder / "none").wstring().c_str(), L"ob", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}
