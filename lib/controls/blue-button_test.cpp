/*
 * Drives the push buttons through live windows: mouse input is injected, keys are sent as
 * messages, and the results are read back as pixels, style bits and a count of BN_CLICKED
 * notifications at the parent. The fixture holds the parent, its font, the click count and a
 * hand-moved clock, so repeat timing does not depend on real time. Injected input has to be pumped
 * before its effect is checked. The button objects are locals of the tests, so they go before
 * TearDown destroys the windows.
 */
#include "controls/blue-button.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;

namespace {

// A plain push button on the two layers with auto-repeat.
class CRepeatButton : public ob_ctl::CSkinPushButtonImpl<CRepeatButton> {
 public:
  CRepeatButton() : CSkinPushButtonImpl(ob_ctl::kSkinBtnHover | ob_ctl::kSkinBtnAutoRepeat) {}
  // Draws nothing, because the repeat test looks at clicks and capture, not at pixels.
  void DoPaint(HDC) {}
};

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before any window exists, so no timer of a test can start on real time.
    platform::ui::SetUiClock(m_clock);
    m_parent = m_log.Create("dialog", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200);
    SetActiveWindow(m_parent);
    // The high word of wParam is the notification code; other notifications of the button must not
    // count as clicks.
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      if (HIWORD(static_cast<DWORD>(wp)) == BN_CLICKED) ++clicks;
      return 0;
    });
    LOGFONTW lf{};
    // A negative height asks for a character height of 12 pixels, not a cell height.
    lf.lfHeight = -12;
    const wchar_t face[] = L"DejaVu Sans";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    m_font = CreateFontIndirectW(&lf);
    SendMessageW(m_parent, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
  }
  void TearDown() override {
    // The windows go before the font they use and before the clock is taken away.
    DestroyWindow(m_parent);
    DeleteObject(m_font);
    platform::ui::SetUiClock(nullptr);
  }
  // The menu argument of a child window carries its control id. The parent owns the window and
  // destroys it in TearDown.
  HWND Button(int id, const wchar_t* text, int x, int y, int w, int h, DWORD style = BS_PUSHBUTTON) {
    return CreateWindowExW(0, L"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, w, h, m_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  POINT Screen(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
  }
  // Reads a pixel in client coordinates. Pending input is handled first, as it may change the
  // state and invalidate the button; the read comes after the repaint.
  COLORREF Pixel(HWND w, int x, int y) {
    Pump();
    UpdateWindow(m_parent);
    HDC dc = GetDC(w);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  }
  // Moves the time, then pumps so that timers now due are delivered.
  void Advance(std::uint64_t ms) {
    m_clock->Advance(ms);
    Pump();
  }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_parent = nullptr;
  HFONT m_font = nullptr;
  int clicks = 0;
};

TEST_F(ButtonTest, HalvesOfOddAndEvenHeights) {
  RECT up{}, low{};
  // 23 rows split into 12 and 11. Bottom edges are exclusive, so equal edges mean no gap and no
  // shared row.
  ob_ctl::CBlueButton::GetHalfRects(RECT{0, 0, 80, 23}, up, low);
  EXPECT_EQ(up.bottom - up.top, 12);
  EXPECT_EQ(low.bottom - low.top, 11);
  EXPECT_EQ(up.bottom, low.top);
  ob_ctl::CBlueButton::GetHalfRects(RECT{0, 0, 80, 24}, up, low);
  EXPECT_EQ(up.bottom, 12);
  EXPECT_EQ(low.top, 12);
}

// The look of each state: the frame's two outlines and the gradients of the
// upper and lower halves, read back from the window.
TEST_F(ButtonTest, BlueButtonStatePixels) {
  // Created as the default button: attaching overwrites the type bits with owner-draw, so the fact
  // must be remembered in WasDefault.
  HWND w = Button(1, L"", 20, 20, 80, 24, BS_DEFPUSHBUTTON);
  ob_ctl::CBlueButton button;
  ASSERT_TRUE(button.Attach(w));
  EXPECT_TRUE(button.WasDefault());
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & 0x0F, static_cast<LONG>(BS_OWNERDRAW));
  // A dialog sends BM_SETSTYLE when the default button changes. Letting it through would replace
  // the owner-draw type and end the custom painting.
  SendMessageW(w, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE) & 0x0F, static_cast<LONG>(BS_OWNERDRAW)) << "the owner-draw style stays";

  struct SLook {
    const char* state;
    COLORREF outer;
    COLORREF inner;
    COLORREF upperTop;     // row 2, just inside the frame
    COLORREF lowerTop;     // first row of the lower half
  };
  // The button is 24 rows high: row 0 is the outer line, rows 1 and 22 the inner one, and the
  // lower half starts at row 12. Frame colours must match exactly; gradient rows may differ by 6
  // per channel, since a row need not hold the exact end colour.
  const auto check = [&](const SLook& look) {
    EXPECT_EQ(Pixel(w, 40, 0), look.outer) << look.state;
    EXPECT_EQ(Pixel(w, 0, 12), look.outer) << look.state;
    EXPECT_EQ(Pixel(w, 40, 1), look.inner) << look.state;
    EXPECT_EQ(Pixel(w, 40, 22), look.inner) << look.state;
    const COLORREF top = Pixel(w, 40, 2);
    const COLORREF lower = Pixel(w, 40, 12);
    EXPECT_NEAR(GetRValue(top), GetRValue(look.upperTop), 6) << look.state;
    EXPECT_NEAR(GetBValue(top), GetBValue(look.upperTop), 6) << look.state;
    EXPECT_NEAR(GetRValue(lower), GetRValue(look.lowerTop), 6) << look.state;
    EXPECT_NEAR(GetBValue(lower), GetBValue(look.lowerTop), 6) << look.state;
  };
  check({"rest", RGB(112, 112, 112), RGB(255, 255, 255), RGB(242, 242, 242), RGB(221, 221, 221)});

  platform::ui::InjectMouseMove(Screen(w, 40, 12));
  Pump();
  check({"hover", RGB(60, 127, 177), RGB(255, 255, 255), RGB(234, 246, 253), RGB(190, 230, 253)});

  platform::ui::InjectMouseButton(VK_LBUTTON, true, Screen(w, 40, 12));
  Pump();
  EXPECT_EQ(GetFocus(), w);
  check({"pressed", RGB(44, 98, 139), RGB(151, 170, 180), RGB(229, 244, 252), RGB(152, 209, 239)});
  platform::ui::InjectMouseButton(VK_LBUTTON, false, Screen(w, 40, 12));
  Pump();
  EXPECT_EQ(clicks, 1);

  // The point lies in the parent but outside the button, which spans 20 to 100 across and 20 to 44
  // down.
  platform::ui::InjectMouseMove(Screen(m_parent, 250, 150));
  Pump();
  // Sent by hand, so the end of the hover does not hang on mouse tracking.
  SendMessageW(w, WM_MOUSELEAVE, 0, 0);
  // Focus keeps the outer line of the hover look, but the gradients are those at rest and the
  // inner line turns bright blue.
  check({"focused", RGB(60, 127, 177), RGB(45, 209, 251), RGB(242, 242, 242), RGB(221, 221, 221)});
  // The style bits now say owner-draw, so a dialog can learn of the default button only from this
  // answer.
  EXPECT_EQ(SendMessageW(w, WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_DEFPUSHBUTTON));
}

// Press, leave and release outside: no click. Space and Enter click on release,
// once; a disabled button does not click.
TEST_F(ButtonTest, BlueButtonClicks) {
  HWND w = Button(7, L"&Save", 20, 20, 80, 24);
  ob_ctl::CBlueButton button;
  // Set before attaching, while there is no window; the tooltip has to exist once the button is
  // attached.
  button.SetToolTipText(L"Save the settings");
  ASSERT_TRUE(button.Attach(w));
  EXPECT_NE(button.ToolTip(), nullptr);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, Screen(w, 10, 10));
  Pump();
  platform::ui::InjectMouseMove(Screen(m_parent, 250, 150));
  Pump();
  EXPECT_FALSE(button.State() & ob_ctl::kSkinStatePressed);
  platform::ui::InjectMouseButton(VK_LBUTTON, false, Screen(m_parent, 250, 150));
  Pump();
  EXPECT_EQ(clicks, 0);

  SetFocus(w);
  // The state is read between key down and key up, since the click comes with the release. Two
  // keys give two clicks.
  for (UINT key : {VK_SPACE, VK_RETURN}) {
    SendMessageW(w, WM_KEYDOWN, key, 0);
    EXPECT_TRUE(button.State() & ob_ctl::kSkinStatePressed);
    SendMessageW(w, WM_KEYUP, key, 0);
  }
  Pump();
  EXPECT_EQ(clicks, 2);
  EnableWindow(w, FALSE);
  // Sent straight to the window, so the button itself has to ignore the keys.
  SendMessageW(w, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(w, WM_KEYUP, VK_SPACE, 0);
  Pump();
  EXPECT_EQ(clicks, 2);
}

// Held down, the button clicks after the keyboard delay and then at the rate;
// disabled while held, it stops at once.
TEST_F(ButtonTest, AutoRepeatStopsWhenDisabled) {
  int delaySetting = 0;
  int speed = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delaySetting, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0));
  // The setting counts steps of 250 ms above the first: 0 gives 250 ms, 3 gives 1000 ms.
  const std::uint64_t delay = 250 + 250 * static_cast<std::uint64_t>(delaySetting);
  // The period in ms, by integer division: speed 0 gives 10000 / 25 = 400, speed 31 gives 10000 /
  // 335 = 29.
  const std::uint64_t rate = 10000 / (10 * static_cast<std::uint64_t>(speed) + 25);

  HWND w = Button(9, L"+", 20, 20, 30, 30);
  CRepeatButton button;
  ASSERT_TRUE(button.SubclassWindow(w));
  platform::ui::InjectMouseButton(VK_LBUTTON, true, Screen(w, 10, 10));
  Pump();
  // One millisecond short of the delay, to pin the first click to its exact time.
  Advance(delay - 1);
  EXPECT_EQ(clicks, 0);
  Advance(1);
  EXPECT_EQ(clicks, 1);
  // One period at a time, each with its own pump, so that repeats are not merged: 1 + 3 = 4
  // clicks.
  for (int i = 0; i < 3; ++i) Advance(rate);
  EXPECT_EQ(clicks, 4);

  EnableWindow(w, FALSE);
  for (int i = 0; i < 5; ++i) Advance(rate);
  EXPECT_EQ(clicks, 4) << "a disabled button keeps clicking";
  EXPECT_NE(GetCapture(), w);
  // Brings the injected mouse button up again before the next press; the disabled button must not
  // take it as a click.
  platform::ui::InjectMouseButton(VK_LBUTTON, false, Screen(w, 10, 10));
  Pump();
  EXPECT_EQ(clicks, 4);

  // Released before the delay: nothing.
  EnableWindow(w, TRUE);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, Screen(w, 10, 10));
  Pump();
  platform::ui::InjectMouseButton(VK_LBUTTON, false, Screen(w, 10, 10));
  Pump();
  EXPECT_EQ(clicks, 5) << "the release itself clicks once";
  // Long enough for the delay and five periods, so a timer left running after the release would
  // show as extra clicks.
  Advance(delay + 5 * rate);
  EXPECT_EQ(clicks, 5);
}

}  // namespace
