#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonlib/testing/run-program.h"
#include "platform/base/testing/test-user.h"

#include "kerberos/testing/kdc_fixture.h"

// The realm answers: kinit against it succeeds with the right password and fails
// with a wrong one, and the environment points into the realm's own folder.
TEST(KdcFixture, RealmAnswersAndIsSelfContained) {
  auto& realm = ob_test::SharedRealm();
  realm.AddPrincipal("fixture-user", "Fixture-Pass1");
  const std::string cache = "FILE:" + (realm.Folder() / "fixture.ccache").string();
  EXPECT_NO_THROW(realm.Kinit("fixture-user", "Fixture-Pass1", cache));
  EXPECT_THROW(realm.Kinit("fixture-user", "wrong", cache), std::runtime_error);
  EXPECT_EQ(std::string(std::getenv("KRB5_CONFIG")), (realm.Folder() / "krb5.conf").string());
  EXPECT_NE(realm.Port(), 88);
}

// Another local user watching every command line on the machine (/proc) while
// the fixture makes principals and a realm never sees a password.
TEST(KdcFixture, PasswordsNeverAppearOnACommandLine) {
  ob_test::CTestUser watcher;
  if (!watcher.Available()) GTEST_SKIP() << "needs root to make a second user";
  auto& realm = ob_test::SharedRealm();
  const std::string password = "Watched-Pass-" + std::to_string(::getpid());
  int stop[2];
  int seen[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(seen), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(stop[1]);
    ::close(seen[0]);
    if (::setgid(watcher.Uid()) != 0 || ::setuid(watcher.Uid()) != 0) ::_exit(2);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte;
    while (::read(stop[0], &byte, 1) < 0) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        // A process may end between the listing and the read; the read then
        // fails (ESRCH) and that process is simply skipped.
        std::string line;
        const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) line.append(chunk, static_cast<std::size_t>(got));
        ::close(fd);
        if (line.find(password) != std::string::npos) {
          std::string shown = it->path().native() + ": " + line;
          std::replace(shown.begin(), shown.end(), '\0', ' ');
          if (::write(seen[1], shown.data(), shown.size()) < 0) ::_exit(3);
          ::_exit(1);
        }
      }
    }
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(seen[1]);
  for (int i = 0; i < 10; ++i) realm.AddPrincipal("watched-" + std::to_string(i), password, "+requires_preauth");
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::string shown(4096, '\0');
  const ssize_t n = ::read(seen[0], shown.data(), shown.size());
  shown.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(seen[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", seen: " << shown;
  const std::string cache = "FILE:" + (realm.Folder() / "watched.ccache").string();
  EXPECT_NO_THROW(realm.Kinit("watched-9", password, cache));
}

// Entries the test below runs as its own program: one keeps the shared realm, which
// the program removes after its tests; one leaks a realm of its own.
TEST(KdcFixtureChild, DISABLED_KeepsTheSharedRealm) { ob_test::SharedRealm(); }
TEST(KdcFixtureChild, DISABLED_LeaksARealm) { new ob_test::CKdcRealm("LEAK.TEST"); }

// A test program that leaves a realm folder behind fails at its end and names the
// folder; one that only used the shared realm passes and leaves nothing.
TEST(KdcFixture, AProgramThatLeavesARealmBehindFails) {
  struct Case {
    const char* entry;
    int status;
  };
  for (const Case& c : {Case{"DISABLED_KeepsTheSharedRealm", 0}, Case{"DISABLED_LeaksARealm", 1}}) {
    SCOPED_TRACE(c.entry);
    const ob_test::ProgramRun run = ob_test::RunProgram(
        std::filesystem::read_symlink("/proc/self/exe").native(),
        {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=KdcFixtureChild.") + c.entry});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string text = run.out + run.err;
    const std::string mark = "a Kerberos test realm was left behind: ";
    const std::size_t at = text.find(mark);
    EXPECT_EQ(at != std::string::npos, c.status != 0) << text;
    if (at != std::string::npos) {
      const std::size_t end = text.find('\n', at);
      const std::filesystem::path folder = text.substr(at + mark.size(), end - at - mark.size());
      EXPECT_TRUE(std::filesystem::exists(folder / "kdc.conf")) << folder;
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
}
