// A password typed into a rich edit leaves no copy in freed memory
// (platform/ui/testing/freed-memory.h looks into every block going back while
// the test watches for the text).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/freed-memory.h"
#include "platform/ui/testing/pump.h"

namespace {

TEST(RichEditWipe, ATypedPasswordIsGoneFromFreedMemory) {
  if (!platform::ui::testing::kFreedMemoryWatched) GTEST_SKIP() << platform::ui::testing::kFreedMemoryUnwatched;
  RegisterCommonControls();
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
  // Long enough to leave the string's own inner buffer and grow on the heap,
  // and short ones that stay inside the record.
  for (const wchar_t* password : {L"Tr0ub4dor&3-correct-horse", L"Zq7"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(password)));
    HWND rich = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 24, parent, nullptr, nullptr, nullptr);
    SendMessageW(rich, EM_SETPASSWORDCHAR, 0x25CF, 0);
    SetFocus(rich);
    platform::ui::testing::CFreedMemoryWatch watch(password);
    for (const wchar_t* c = password; *c; ++c) SendMessageW(rich, WM_CHAR, static_cast<WPARAM>(*c), 0);
    UpdateWindow(parent);
    // The text reads back whole (into memory that is not freed) ...
    wchar_t back[64] = {};
    GetWindowTextW(rich, back, 64);
    EXPECT_EQ(std::wcscmp(back, password), 0);
    std::memset(back, 0, sizeof back);
    // ... and neither its growth, the drawing nor the edit's end leave a copy.
    DestroyWindow(rich);
    platform::ui::testing::Pump();
    EXPECT_EQ(watch.Found(), 0);
  }
  DestroyWindow(parent);
}

}  // namespace
