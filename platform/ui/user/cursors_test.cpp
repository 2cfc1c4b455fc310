// System cursors and icons: shared handles by id, the thread's cursor.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/user/winuser.h"

namespace {

// Checks that system cursors and icons load as stable handles that lead back to their ids, and
// that the current cursor belongs to one thread. The loads pass a null instance, so they need no
// module resources.
TEST(Cursors, SystemCursorsAndIconsAreSharedHandles) {
  struct Case {
    LPCWSTR id;
    bool icon;
  };
  for (const Case c : {Case{IDC_ARROW, false}, {IDC_HAND, false}, {IDC_WAIT, false}, {IDI_ASTERISK, true},
                       {IDI_EXCLAMATION, true}, {IDI_HAND, true}, {IDI_QUESTION, true}}) {
    const auto number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(c.id));
    HICON h = c.icon ? LoadIconW(nullptr, c.id) : LoadCursorW(nullptr, c.id);
    ASSERT_NE(h, nullptr) << number;
    EXPECT_EQ(h, c.icon ? LoadIconW(nullptr, c.id) : LoadCursorW(nullptr, c.id)) << number;
    EXPECT_EQ(c.icon ? platform::ui::SystemIconId(h) : platform::ui::SystemCursorId(h), number);
    // Destroying a shared handle reports success, though nothing is freed.
    EXPECT_TRUE(DestroyIcon(h));
  }
  // The same number names a different cursor and icon.
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadIconW(nullptr, IDI_APPLICATION));
  EXPECT_EQ(platform::ui::SystemIconId(LoadCursorW(nullptr, IDC_ARROW)), 0);

  // Cleared first, so the code checked below must come from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadIconW(nullptr, L"APP"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  int local = 0;
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(&local)));
}

TEST(Cursors, EachThreadHasItsCursor) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  // An earlier test on this thread may have left a cursor; the next call's previous value is known
  // only after this.
  SetCursor(nullptr);
  EXPECT_EQ(SetCursor(arrow), nullptr);
  EXPECT_EQ(SetCursor(wait), arrow);
  // The new thread starts with no cursor although this one has the wait cursor set.
  std::thread([&] { EXPECT_EQ(GetCursor(), nullptr); }).join();
  EXPECT_EQ(GetCursor(), wait);
  SetCursor(nullptr);
}

}  // namespace
