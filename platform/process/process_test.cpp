// The process family with real programs: arguments reach the program as given,
// the environment and working folder are the caller's choice, output is captured
// or sent to a file, the wait is bounded and stopping ends the whole group.
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"

namespace {

using namespace std::chrono_literals;

// Returns at the end of the output (a count of 0). A nullopt means that the 30 seconds ran out,
// which leaves the loop and fails the test.
std::string ReadAll(platform::CProcess& child) {
  std::string text;
  char buffer[256];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (auto got = child.ReadOutput(buffer, sizeof buffer, deadline)) {
    if (*got == 0) return text;
    text.append(buffer, *got);
  }
  ADD_FAILURE() << "the output did not end";
  return text;
}

// Running and not a zombie waiting for whoever inherited it.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The line reads like "42 (sh) S 1", with the state two places after the bracket that closes the
  // name. The search runs from the end because a name may hold brackets itself.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

TEST(Process, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  platform::CProcess child;
  ASSERT_EQ(child.Start({.program = "/bin/echo",
                         .arguments = {"a b", "$HOME", "`id`;", "*"},
                         .output = platform::ProcessOutput::kCapture}),
            0u);
  // echo joins its arguments with single spaces; a shell in between would have replaced the
  // variable, the command and the star.
  EXPECT_EQ(ReadAll(child), "a b $HOME `id`; *\n");
  ASSERT_TRUE(child.Wait(30s));
  EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(Process, EnvironmentAndWorkingFolderAreTheCallers) {
  ob_test::CMachineRoot root;
  // Symbolic links are resolved first, because pwd reports the real path of its folder.
  const std::string folder = std::filesystem::canonical(root.Path()).string();
  platform::CProcess env;
  ASSERT_EQ(env.Start({.program = "/usr/bin/env",
                       .environment = std::vector<std::string>{"ONLY=this"},
                       .output = platform::ProcessOutput::kCapture}),
            0u);
  // Comparing the whole output shows that nothing of the test's own environment came along.
  EXPECT_EQ(ReadAll(env), "ONLY=this\n");

  platform::CProcess pwd;
  ASSERT_EQ(pwd.Start({.program = "/bin/pwd", .workingFolder = folder, .output = platform::ProcessOutput::kCapture}),
            0u);
  EXPECT_EQ(ReadAll(pwd), folder + "\n");
  ASSERT_TRUE(pwd.Wait(30s));
}

TEST(Process, ExitCodesAndStartFailures) {
  // Each row gives a start, the error expected from it and, for a start that succeeds, the exit
  // code. The shell that kills itself with SIGTERM gives 128 + 15 = 143. The password file serves
  // twice: as a working folder it exists but is no folder, and as a program it has no execute
  // permission.
  const struct {
    platform::ProcessStart start;
    DWORD error;
    DWORD exitCode;
  } cases[] = {
      {{.program = "/bin/sh", .arguments = {"-c", "exit 7"}}, 0, 7},
      {{.program = "/bin/sh", .arguments = {"-c", "kill -TERM $$"}}, 0, 128 + SIGTERM},
      {{.program = "sh", .arguments = {"-c", "exit 0"}}, ERROR_BAD_PATHNAME, 0},
      {{.program = "/no/such/program"}, ERROR_FILE_NOT_FOUND, 0},
      {{.program = "/bin/true", .workingFolder = "/no/such/folder"}, ERROR_DIRECTORY, 0},
      {{.program = "/bin/true", .workingFolder = "/etc/passwd"}, ERROR_DIRECTORY, 0},
      {{.program = "/etc/passwd"}, ERROR_ACCESS_DENIED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.program);
    platform::CProcess child;
    ASSERT_EQ(child.Start(c.start), c.error);
    if (c.error != 0) {
      // A failed start leaves the pid at -1, so there is nothing to wait for.
      EXPECT_FALSE(child.Started());
      continue;
    }
    ASSERT_TRUE(child.Wait(platform::CProcess::kForever));
    EXPECT_EQ(child.ExitCode(), c.exitCode);
  }
}

TEST(Process, OutputToADescriptorAndDiscarded) {
  ob_test::CMachineRoot root;
  const auto file = root.Path() / "out.txt";
  // The descriptor is close-on-exec, yet the program can write to it: dup2 makes a copy on
  // standard output without that flag.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  platform::CProcess child;
  ASSERT_EQ(child.Start({.program = "/bin/sh",
                         .arguments = {"-c", "echo out"},
                         .output = platform::ProcessOutput::kToFd,
                         .outputFd = fd}),
            0u);
  ::close(fd);
  // Waiting first ensures that the line has been written before the file is read.
  ASSERT_TRUE(child.Wait(30s));
  std::ostringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), "out\n");

  platform::CProcess quiet;
  ASSERT_EQ(quiet.Start({.program = "/bin/sh",
                         .arguments = {"-c", "echo out; echo err >&2"},
                         .output = platform::ProcessOutput::kDiscard}),
            0u);
  ASSERT_TRUE(quiet.Wait(30s));
  EXPECT_EQ(quiet.ExitCode(), 0u);
}

// A program that starts another and hangs: the bounded wait ends, stopping ends
// both (the grandchild's end closes the output pipe, which it held too).
TEST(Process, BoundedWaitAndStopEndTheWholeGroup) {
  platform::CProcess child;
  // The shell prints the pid of the sleep it put in the background, then stays in wait, so both
  // processes are alive when the test goes on.
  ASSERT_EQ(child.Start({.program = "/bin/sh",
                         .arguments = {"-c", "sleep 300 & echo $!; wait"},
                         .output = platform::ProcessOutput::kCapture}),
            0u);
  std::string line;
  char c = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Reading byte by byte stops exactly at the end of the line, so nothing after it is taken from
  // the pipe and the later reads see everything that follows.
  while (auto got = child.ReadOutput(&c, 1, deadline)) {
    if (*got == 0 || c == '\n') break;
    line += c;
  }
  const pid_t grandchild = std::stoi(line);
  EXPECT_FALSE(child.Wait(50ms));
  char buffer[16];
  // Nullopt, unlike a count of 0, means that the pipe is still open and merely silent.
  EXPECT_FALSE(child.ReadOutput(buffer, sizeof buffer, std::chrono::steady_clock::now() + 20ms).has_value());
  child.Stop();
  // SIGKILL is 9, so the code is 137; it is known at once because Stop reaps the program before it
  // returns.
  EXPECT_EQ(child.ExitCode(), 128u + SIGKILL);
  // The sleep inherited the write end, so the output can end only once it has died too, which
  // shows that the kill reached the whole group.
  EXPECT_EQ(ReadAll(child), "");  // every writer has gone
  // Its output is closed as it exits; the exit itself completes just after.
  const auto gone = std::chrono::steady_clock::now() + 30s;
  while (Alive(grandchild) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(Alive(grandchild));
}

TEST(Process, DetachedProgramOutlivesItsOwnerInASessionOfItsOwn) {
  ob_test::CMachineRoot root;
  const auto marker = root.Path() / "session";
  pid_t pid = 0;
  {
    platform::CProcess child;
    // Field 6 of the stat line is the session number. It is written under a temporary name and
    // renamed, so the marker is complete as soon as it exists. The long sleep keeps the program
    // alive for the checks that follow.
    ASSERT_EQ(child.Start({.program = "/bin/sh",
                           .arguments = {"-c", "cut -d' ' -f6 /proc/$$/stat > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; sleep 300",
                                         marker.string()},
                           .output = platform::ProcessOutput::kDiscard,
                           .detached = true}),
              0u);
    // Detach leaves the pid in place, so it can still be read here, before the object goes out of
    // scope.
    pid = child.Pid();
  }
  // Still running after its owner went away.
  EXPECT_TRUE(Alive(pid));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(marker);
  pid_t session = 0;
  in >> session;
  // The leader of a new session gives it its own pid as number, so equality shows that the program
  // started the session itself and did not inherit one.
  EXPECT_EQ(session, pid);
  // The test's own session must be another one, or the comparison above would prove nothing.
  EXPECT_NE(::getsid(0), pid);
  ::kill(-pid, SIGKILL);
}

TEST(Process, ProgramOfAProcess) {
  platform::CProcess child;
  ASSERT_EQ(child.Start({.program = "/bin/sleep", .arguments = {"300"}}), 0u);
  // The link under /proc names the real file, so the expected path has its symbolic links resolved
  // as well.
  EXPECT_EQ(platform::ProgramOfProcess(static_cast<DWORD>(child.Pid())),
            std::filesystem::canonical("/bin/sleep").string());
  child.Stop();
  // Stop has reaped the program, so its /proc entry is gone, while Pid still returns the old
  // number.
  EXPECT_EQ(platform::ProgramOfProcess(static_cast<DWORD>(child.Pid())), "");
}

TEST(Process, FindProgramOnPath) {
  const std::string sh = platform::FindProgramOnPath("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.front(), '/');
  EXPECT_EQ(::access(sh.c_str(), X_OK), 0);
  EXPECT_EQ(platform::FindProgramOnPath("no-such-program-here"), "");
  // A name with a slash comes back without a look at the disk, so the file need not exist.
  EXPECT_EQ(platform::FindProgramOnPath("/bin/x"), "/bin/x");
}

}  // namespace
