// System parameters as settings, in step with the system metrics.
#include "platform/ui/user/parameters.h"

#include <gtest/gtest.h>

#include "platform/ui/user/metrics.h"

#include <cstddef>
#include <string>

namespace {

// Checks that the parameters agree with the system metrics and that the work area follows the
// desktop until one is set. Each query goes through SystemParametersInfoW, and refused calls are
// checked along with good ones. The work area and the desktop size are shared by the whole
// process, so the second test puts both back.
TEST(Parameters, ValuesMatchTheMetricsAndTheDesktop) {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  EXPECT_EQ(m.iScrollWidth, GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(m.iCaptionHeight + 1, GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(m.iMenuHeight + 1, GetSystemMetrics(SM_CYMENU));
  EXPECT_EQ(m.lfCaptionFont.lfWeight, FW_BOLD);
  EXPECT_EQ(std::wstring(m.lfMessageFont.lfFaceName), L"Tahoma");
  EXPECT_EQ(m.lfMessageFont.lfHeight, -11);

  // The older, shorter form is filled up to its end and no further.
  NONCLIENTMETRICSW older{};
  older.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
  // A marker just past the end of the short form, which a copy of the full size would overwrite.
  older.iPaddedBorderWidth = 77;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, older.cbSize, &older, 0));
  EXPECT_EQ(older.iPaddedBorderWidth, 77);
  NONCLIENTMETRICSW bad{};
  // Matches neither form; param agrees with it below, so the size alone causes the refusal.
  bad.cbSize = 12;
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 12, &bad, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u);
  UINT chars = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &chars, 0));
  EXPECT_EQ(chars, 3u);
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
  // Starts TRUE, so FALSE afterwards proves that the call wrote it.
  BOOL flat = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETFLATMENU, 0, &flat, 0));
  EXPECT_FALSE(flat);
  LOGFONTW icon{};
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, 4, &icon, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof icon, &icon, 0));
  EXPECT_EQ(icon.lfHeight, -11);
  EXPECT_FALSE(SystemParametersInfoW(0xFFFF, 0, &lines, 0));
}

TEST(Parameters, TheWorkAreaIsTheDesktopUntilSet) {
  const SIZE saved = platform::ui::DesktopSize();
  // A known desktop size makes the expected numbers independent of the machine.
  platform::ui::SetDesktopSize(900, 620);
  RECT r{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.right, 900);
  EXPECT_EQ(r.bottom, 620);
  RECT work{0, 0, 900, 590};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, SPIF_SENDCHANGE));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.bottom, 590);
  // Reaches x 1000 on a desktop 900 wide, so it is refused and the bottom must still read 590.
  RECT outside{0, 0, 1000, 590};
  EXPECT_FALSE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &outside, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.bottom, 590);
  // Null data drops the stored area, so the desktop's 620 returns and later tests do not see 590.
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.bottom, 620);
  platform::ui::SetDesktopSize(saved.cx, saved.cy);
}

}  // namespace
