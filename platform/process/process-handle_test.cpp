// Process handles: signalled when the program ends, its exit code read, the
// program left running when the handle is closed; the detached start.
#include "platform/process/process-handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/kernel/kernel.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program that runs until `go` exists, then ends with `code`.
platform::CProcess Waiting(const fs::path& go, int code) {
  // With sh -c the first argument after the script becomes $0, so the path of the file is passed
  // as data and needs no quoting inside the script.
  platform::CProcess child;
  EXPECT_EQ(child.Start({.program = "/bin/sh",
                         .arguments = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit " + std::to_string(code),
                                       go.string()}}),
            0u);
  return child;
}

TEST(ProcessHandle, SignalledAtTheEndWithTheExitCode) {
  ob_test::CMachineRoot machine;
  const fs::path go = machine.Folder() / "go";
  HANDLE h = platform::ProcessHandleOf(Waiting(go, 7));
  ASSERT_NE(h, nullptr);
  // Starting from 0 shows that the call really writes STILL_ACTIVE.
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A time-out of 0 only looks at the state, so the test does not block while the program is still
  // in its loop.
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Creating the file lets the shell loop finish, and the program then exits with 7.
  std::ofstream(go) << "";
  EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(h));

  // Not a process handle; no program.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event is a valid handle of another kind, so the failure comes from the type check and not
  // from an unknown handle.
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  // A default CProcess has pid -1, so Started is false and no handle is made.
  EXPECT_EQ(platform::ProcessHandleOf(platform::CProcess()), nullptr);
}

TEST(ProcessHandle, ClosingTheHandleLeavesTheProgramRunning) {
  ob_test::CMachineRoot machine;
  const fs::path go = machine.Folder() / "go", done = machine.Folder() / "done";
  platform::CProcess child;
  ASSERT_EQ(child.Start({.program = "/bin/sh",
                         .arguments = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; : > \"$1\"", go.string(),
                                       done.string()}}),
            0u);
  HANDLE h = platform::ProcessHandleOf(std::move(child));
  ASSERT_NE(h, nullptr);
  // The handle goes while the program still waits for the first file, so the second file can
  // appear only if the program outlived the close.
  EXPECT_TRUE(CloseHandle(h));
  std::ofstream(go) << "";
  // No handle is left to wait on, so the test polls for the file, with a limit that keeps a
  // failure from hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(done));
}

TEST(StartDetached, StartsByFullPathOnly) {
  ob_test::CMachineRoot machine;
  const fs::path out = machine.Folder() / "out";
  // The name is refused for its missing leading slash, before anything is spawned.
  EXPECT_EQ(platform::StartDetached("sh", {"-c", "true"}), ERROR_BAD_PATHNAME);
  // The shell writes a temporary name and renames it, so once the file exists it already holds the
  // whole line.
  EXPECT_EQ(platform::StartDetached("/bin/sh", {"-c", "pwd > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out.string()},
                                    machine.Folder().string()),
            0u);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::string folder;
  std::getline(std::ifstream(out), folder);
  // The folder that pwd printed shows that the working folder argument reached the detached
  // program.
  EXPECT_EQ(fs::path(folder), machine.Folder());
}

}  // namespace
