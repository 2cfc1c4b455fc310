// An edit's margins: kept, reported, and moving its text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"

namespace {

// Measures how an edit control's margins affect its text by printing the control into a 120 by 24
// bitmap and comparing the outermost dark columns before and after a margin change. The messages
// run in sequence on one window, so each expectation builds on the margins set before it.
const bool kPinnedFonts = [] {
  // The final 1 replaces any inherited value, and as a namespace-scope initializer this runs
  // before the test body creates its window.
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

// The leftmost and rightmost columns where the edit's text shows, printed into
// a white bitmap.
std::pair<int, int> TextColumns(HWND edit) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height puts the top row first, so row y starts at px[y * 120].
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 120, -24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* p = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0x04 /* PRF_CLIENT */);
  const auto* px = static_cast<const std::uint32_t*>(p);
  // With no dark pixel these values survive, giving {120, -1}.
  int left = 120, right = -1;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 120; ++x)
      if ((px[y * 120 + x] & 0xFF) < 128) left = std::min(left, x), right = std::max(right, x);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return {left, right};
}

TEST(EditMarginsTest, MarginsMoveTheTextAndComeBack) {
  RegisterStandardControls();
  HWND edit = CreateWindowExW(0, L"Edit", L"WWW", WS_POPUP | ES_RIGHT, 0, 0, 120, 24, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  const auto plain = TextColumns(edit);
  SendMessageW(edit, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, 15));
  EXPECT_EQ(SendMessageW(edit, EM_GETMARGINS, 0, 0), MAKELONG(0, 15));
  const auto moved = TextColumns(edit);
  EXPECT_EQ(plain.second - moved.second, 15) << "right-aligned text moves left by the right margin";
  // The 99 must be ignored because EC_RIGHTMARGIN is absent, so the earlier 15 stays.
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN, MAKELPARAM(7, 99));
  EXPECT_EQ(SendMessageW(edit, EM_GETMARGINS, 0, 0), MAKELONG(7, 15)) << "only the left one changes";
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(EC_USEFONTINFO, EC_USEFONTINFO));
  const LRESULT fromFont = SendMessageW(edit, EM_GETMARGINS, 0, 0);
  EXPECT_EQ(LOWORD(static_cast<DWORD>(fromFont)), HIWORD(static_cast<DWORD>(fromFont)));
  EXPECT_GT(LOWORD(static_cast<DWORD>(fromFont)), 0);
  DestroyWindow(edit);
}

}  // namespace
