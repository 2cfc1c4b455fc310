/*
 * Checks process snapshots against real processes: the test program itself, a child that has
 * ended, and calls with bad arguments. FindProcess runs the whole sequence of create, walk and
 * close, and the first two tests look at what it returns. The error test drives the functions
 * directly from a table, then tries a handle that belongs to an event.
 */
#include "platform/module/toolhelp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"

namespace {

// The entry for a pid, or nullopt when the list has none.
std::optional<PROCESSENTRY32W> FindProcess(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  std::optional<PROCESSENTRY32W> found;
  for (BOOL ok = Process32FirstW(snapshot, &e); ok; ok = Process32NextW(snapshot, &e)) {
    if (e.th32ProcessID == pid) {
      found = e;
      break;
    }
  }
  // No match means the walk ran to its end. The error is read before CloseHandle, which might
  // change it.
  if (!found) {
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  }
  EXPECT_TRUE(CloseHandle(snapshot));
  return found;
}

TEST(Toolhelp, ListsThisProcessWithItsWindowsName) {
  auto e = FindProcess(GetCurrentProcessId());
  ASSERT_TRUE(e.has_value());
  // Expects the added ".exe", so the test program's own file name must have no dot. Widening byte
  // by byte is enough for an ASCII name.
  const std::string file = std::filesystem::read_symlink("/proc/self/exe").filename().string() + ".exe";
  EXPECT_EQ(std::wstring(e->szExeFile), std::wstring(file.begin(), file.end()));
  EXPECT_EQ(e->th32ParentProcessID, static_cast<DWORD>(getppid()));
  EXPECT_GE(e->cntThreads, 1u);
}

TEST(Toolhelp, DeadProcessIsAbsent) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit leaves at once, without running the exit handlers and stream flushes the child inherited
  // from the test program.
  if (child == 0) _exit(0);
  int status = 0;
  // An ended child keeps its /proc folder until it is waited for, so this must come before the
  // snapshot.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(FindProcess(static_cast<DWORD>(child)).has_value());
}

TEST(Toolhelp, CallerErrors) {
  struct Case {
    DWORD flags;
    DWORD entrySize;
    bool validHandle;
    DWORD error;
  };
  // The sizes 556 and 0 both differ from the structure's size here.
  const auto cases = std::to_array<Case>({
      {0x8 /* modules */, sizeof(PROCESSENTRY32W), true, ERROR_INVALID_PARAMETER},
      {TH32CS_SNAPPROCESS, 556, true, ERROR_BAD_LENGTH},
      {TH32CS_SNAPPROCESS, 0, true, ERROR_BAD_LENGTH},
      {TH32CS_SNAPPROCESS, sizeof(PROCESSENTRY32W), false, ERROR_INVALID_HANDLE},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SetLastError(0);
    HANDLE snapshot = CreateToolhelp32Snapshot(c.flags, 0);
    // The row with unsupported flags ends here; the others get a snapshot and fail in
    // Process32FirstW.
    if (snapshot == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), c.error) << "row " << i;
      continue;
    }
    // A row that wants an invalid handle closes the snapshot first, so the walk gets a handle that
    // was valid a moment ago.
    ASSERT_TRUE(c.validHandle || CloseHandle(snapshot)) << "row " << i;
    PROCESSENTRY32W e{};
    e.dwSize = c.entrySize;
    EXPECT_FALSE(Process32FirstW(snapshot, &e)) << "row " << i;
    EXPECT_EQ(GetLastError(), c.error) << "row " << i;
    if (c.validHandle) {
      EXPECT_TRUE(CloseHandle(snapshot)) << "row " << i;
    }
  }
  // A handle of another kind is no snapshot.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  SetLastError(0);
  EXPECT_FALSE(Process32FirstW(event, &e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
