// The folder of a program's local socket: the same in every process of a user
// wherever the account keeps its own folder, and where it has none, nothing
// another user plants under the names in the shared folder is used.
#include "platform/net/local-socket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/temp-path.h"
#include "platform/base/testing/test-user.h"

namespace fs = std::filesystem;

namespace {

// Runs `work` in a child process (as user `uid` when it is not 0); the line it
// wrote to the pipe, or "<failed>".
std::string InChild(uid_t uid, const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "<failed>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
    const std::string line = work();
    const bool written = ::write(out[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<failed>";
  }
  return line;
}

struct SEntry {
  uid_t owner = static_cast<uid_t>(-1);
  mode_t mode = 0;
};

SEntry EntryOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_mode};
}

// A folder every user may make entries in, as /tmp is, for the walk's tests.
fs::path SharedFolder(const std::string& name) {
  const fs::path folder = platform::MachineRoot() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::chmod(platform::MachineRoot().c_str(), 0755);
  ::chmod(folder.c_str(), 01777);
  return folder;
}

}  // namespace

// Two processes of one user find one folder, in the user's own folder where the
// account has one (a runtime folder, a home) and in the shared folder where it
// has neither; the folder made is the user's alone.
TEST(LocalFolder, EveryProcessOfAUserFindsTheSameFolder) {
  ob_test::CTestUser homeless;
  if (!homeless.Available()) GTEST_SKIP() << "making a second user needs root";
  std::optional<std::string> saved;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved = v;
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path shared = SharedFolder("shared-same");
  const fs::path runtime = platform::MachineRoot() / "runtime-own";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  struct Case {
    const char* what;
    uid_t user;
    const char* runtime;  // XDG_RUNTIME_DIR, or none
    fs::path expected;
  };
  const Case cases[] = {
      {"the runtime folder", 0, runtime.c_str(), runtime / "kelvo-same"},
      {"an account without a runtime folder", 0, nullptr, platform::UserFolder() / "kelvo-same"},
      {"an account with neither a runtime folder nor a home", homeless.Uid(), nullptr, shared / "kelvo-same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto find = [&](bool make) {
      return InChild(c.user, [&, make] {
        if (c.runtime) ::setenv("XDG_RUNTIME_DIR", c.runtime, 1); else ::unsetenv("XDG_RUNTIME_DIR");
        const platform::net::SLocalFolder found = platform::net::FindLocalFolder("kelvo-same", make, shared);
        return found.path.native() + (found.passedOver.empty() ? "" : " and passed over some");
      });
    };
    EXPECT_EQ(find(false), c.expected.native()) << "before it is made";
    EXPECT_EQ(find(true), c.expected.native());
    EXPECT_EQ(find(false), c.expected.native()) << "by the next process";
    const SEntry made = EntryOf(c.expected);
    EXPECT_EQ(made.owner, c.user);
    EXPECT_EQ(made.mode, S_IFDIR | 0700);
    fs::remove(c.expected);
  }
  EXPECT_NE(platform::UserFolder(), fs::path("/tmp"));
  fs::remove_all(shared);
  fs::remove_all(runtime);
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

// Whatever another user makes under the names in the shared folder (a folder
// anyone may enter, a file, a socket, a link to a folder of its own, a pipe) is
// passed over, told, and left as it was; the user's own folder with a wider mode
// is narrowed and taken; with every name taken nothing is.
TEST(LocalFolder, WhatAnotherUserPlantsUnderTheNamesIsPassedOverNeverUsed) {
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "making a second user needs root";
  const fs::path shared = SharedFolder("shared-planted");
  const fs::path theirs = shared / "their-folder";
  const auto plant = [&](int from, int to) {
    return InChild(other.Uid(), [&] {
      if (::mkdir(theirs.c_str(), 0777) != 0 && errno != EEXIST) return std::string("no folder");
      ::chmod(theirs.c_str(), 0777);
      for (int n = from; n < to; ++n) {
        const std::string path = (shared / (n == 0 ? std::string("kelvo-p") : "kelvo-p-" + std::to_string(n))).native();
        bool ok = false;
        switch (n % 5) {
          case 0:
            ok = ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0;
            break;
          case 1:
            ok = ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
            break;
          case 2: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
            break;  // the socket outlives the process as a name
          }
          case 3:
            ok = ::symlink(theirs.c_str(), path.c_str()) == 0;
            break;
          case 4:
            ok = ::mkfifo(path.c_str(), 0666) == 0;
            break;
        }
        if (!ok) return "cannot plant " + path;
      }
      return std::string("planted");
    });
  };
  ASSERT_EQ(plant(0, 5), "planted");
  const auto name = [&](int n) { return shared / (n == 0 ? std::string("kelvo-p") : "kelvo-p-" + std::to_string(n)); };

  platform::net::SLocalFolder found = platform::net::FindLocalFolderIn(shared, "kelvo-p", true);
  EXPECT_EQ(found.path, name(5));
  EXPECT_EQ(found.passedOver, (std::vector<fs::path>{name(0), name(1), name(2), name(3), name(4)}));
  EXPECT_EQ(EntryOf(name(5)).owner, ::geteuid());
  EXPECT_EQ(EntryOf(name(5)).mode, S_IFDIR | 0700);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(EntryOf(name(n)).owner, other.Uid()) << name(n) << " was touched";
  EXPECT_EQ(EntryOf(name(0)).mode & 0777, 0777u);
  EXPECT_TRUE(fs::is_empty(theirs)) << "something went into the planted folder";
  EXPECT_EQ(platform::net::FindLocalFolderIn(shared, "kelvo-p", false).path, name(5)) << "the next process";

  // The user's own folder left wider is narrowed and taken.
  ASSERT_EQ(::chmod(name(5).c_str(), 0777), 0);
  EXPECT_EQ(platform::net::FindLocalFolderIn(shared, "kelvo-p", false).path, name(5));
  EXPECT_EQ(EntryOf(name(5)).mode, S_IFDIR | 0700);

  // Every name taken: nothing, and the error says so.
  fs::remove(name(5));
  ASSERT_EQ(plant(5, platform::net::kLocalFolderNames), "planted");
  SetLastError(ERROR_SUCCESS);
  found = platform::net::FindLocalFolderIn(shared, "kelvo-p", true);
  EXPECT_TRUE(found.path.empty()) << found.path;
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(found.passedOver.size(), static_cast<std::size_t>(platform::net::kLocalFolderNames));
  fs::remove_all(shared);
}
