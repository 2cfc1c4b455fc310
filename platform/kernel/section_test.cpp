/*
 * Exercises sections through the Windows-style calls, within one process and against child
 * processes started with Run, whose exit code is 0 or the error the child met. The tests follow a
 * section from creation through mapping to unmapping and check the last error after refusals as
 * closely as the results. Those that act as another user need root and skip themselves otherwise.
 * Names such as kName are what parent and child share, so each test releases its views and handles
 * at the end to let the name go.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/kernel_fixture.h"

namespace {

using SectionTest = KernelTest;

constexpr const char* kName = "Global\\{0C5E0C2A-52C8-4F6E-9D0B-3B1D0B6C9E11}";

TEST_F(SectionTest, ChildWritesWhatParentReads) {
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, kName);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Mapped before the child runs, so the text it writes must show up through a mapping that
  // already exists. Zero bytes maps the whole section.
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::count(view, view + 1024, '\0'), 1024) << "a new section is zero-filled";
  ASSERT_EQ(Run({"write-section", kName, "written by the child"}), 0);
  EXPECT_STREQ(view, "written by the child");
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(section);
}

TEST_F(SectionTest, ExistingSectionKeepsSizeAndContents) {
  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, L"Local\\sized");
  auto* firstView = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 1024));
  ASSERT_NE(firstView, nullptr);
  std::strcpy(firstView, "kept");
  // The name without a prefix reaches the same object as the one with Local\, and the larger size
  // asked for is ignored.
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, L"sized");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* secondView = static_cast<char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(secondView, nullptr);
  EXPECT_STREQ(secondView, "kept");
  // One byte more than the section holds, although this handle was created with a request for
  // 8192.
  EXPECT_EQ(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 1025), nullptr) << "the size stays 1024";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // A view keeps the section (and its name) alive after the handles are closed.
  CloseHandle(first);
  CloseHandle(second);
  // No handle is left at this point, so the open succeeds only because the two views still hold
  // their stores.
  HANDLE reopened = OpenFileMappingW(FILE_MAP_READ, FALSE, L"sized");
  ASSERT_NE(reopened, nullptr);
  CloseHandle(reopened);
  EXPECT_STREQ(secondView, "kept");
  EXPECT_TRUE(UnmapViewOfFile(firstView + 10)) << "any address inside the view unmaps it";
  EXPECT_TRUE(UnmapViewOfFile(secondView));
  // The last view took the last reference with it, so the name is gone.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"sized"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SectionTest, UnnamedSectionIsSharedByItsViews) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, nullptr);
  auto* whole = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  // Covers bytes 8192 to 12287, so its first byte is byte 8192 of the whole view. The two are
  // separate mappings of one memfd.
  auto* last = static_cast<char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 2 * 4096, 4096));
  ASSERT_TRUE(whole && last);
  whole[2 * 4096] = 'x';
  EXPECT_EQ(last[0], 'x');
  UnmapViewOfFile(whole);
  UnmapViewOfFile(last);
  CloseHandle(section);
}

TEST_F(SectionTest, BadRequestsAreRefused) {
  HANDLE readOnly = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, "read-only");
  HANDLE writable = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "writable");
  // The section itself is writable but this handle grants reading only, which separates the check
  // of the handle's rights from that of the protection.
  HANDLE readHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, "writable");
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(readOnly && writable && readHandle && event);
  struct Case {
    HANDLE section;
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  };
  // The rows cover, in order, the protection (two rows), the handle's rights, an offset that is
  // not a multiple of the page, an offset equal to the size, a length one byte too long, a handle
  // of another kind and a null handle.
  const auto cases = std::to_array<Case>({
      {readOnly, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {readOnly, FILE_MAP_ALL_ACCESS, 0, 0, ERROR_ACCESS_DENIED},
      {readHandle, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {writable, FILE_MAP_READ, 100, 0, ERROR_INVALID_PARAMETER},
      {writable, FILE_MAP_READ, 4096, 0, ERROR_ACCESS_DENIED},
      {writable, FILE_MAP_READ, 0, 4097, ERROR_ACCESS_DENIED},
      {event, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
      {nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Cleared for each row, so an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(c.section, c.access, 0, c.offset, c.bytes), nullptr) << "row " << i;
    EXPECT_EQ(GetLastError(), c.error) << "row " << i;
  }
  // An event handle stands where a file would; anything but INVALID_HANDLE_VALUE is refused before
  // the other arguments are looked at.
  EXPECT_EQ(CreateFileMappingA(event, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "empty"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // 0x40 is neither of the two protections CreateSection accepts.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A valid handle, but a section is not a waitable object.
  EXPECT_EQ(WaitForSingleObject(writable, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  // An address on the stack lies in no view, so nothing may be unmapped.
  EXPECT_FALSE(UnmapViewOfFile(&local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  void* readView = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(readView, nullptr);
  UnmapViewOfFile(readView);
  for (HANDLE h : {readOnly, writable, readHandle, event}) CloseHandle(h);
}

// Named objects are for their creator only: another (non-root) user cannot open
// them, though it reaches the namespace.
TEST_F(SectionTest, OtherUserCannotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Lets other users pass through the namespace's root directory, so that a refusal comes from the
  // object's own permissions.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, kName);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Global\\private-event");
  ASSERT_TRUE(section && event);
  EXPECT_EQ(Run({"--uid", "65534", "write-section", kName, "intruder"}), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Run({"--uid", "65534", "set-event", "Global\\private-event"}), static_cast<int>(ERROR_ACCESS_DENIED));
  // The control case: a missing name gives a different error, which shows that the user does reach
  // the namespace and was denied by the objects above.
  EXPECT_EQ(Run({"--uid", "65534", "set-event", "Global\\missing"}), static_cast<int>(ERROR_FILE_NOT_FOUND));
  // The event is still unset, so the refused child had no effect on it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  CloseHandle(section);
}

// The hand-over of a section to one user: that user may write it, another may not.
TEST_F(SectionTest, RestrictedSectionOpensForItsUserOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, kName);
  ASSERT_NE(section, nullptr);
  // The caller is root and the user is not, so this takes the path that changes the file's owner.
  ASSERT_TRUE(platform::kernel::RestrictSectionToUser(section, 65534));
  // This user is neither root nor the new owner, so mode 0600 shuts it out.
  EXPECT_EQ(Run({"--uid", "65533", "write-section", kName, "intruder"}), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Run({"--uid", "65534", "write-section", kName, "for the service"}), 0);
  // The creator's handle still maps after the hand-over, and the text shows that only the
  // permitted child's write arrived.
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "for the service");
  UnmapViewOfFile(view);
  CloseHandle(section);
}

}  // namespace
