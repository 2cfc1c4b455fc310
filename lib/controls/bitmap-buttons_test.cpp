// The filter pane's bitmap and caption buttons: which image each state shows,
// the gradient only while active and hovered, the caption button that paints
// nothing, the embossed disabled image, and their pixels against goldens.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "controls/bitmap-buttons.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CImage;
using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;
using platform::ui::testing::WindowImage;
using platform::ui::testing::WindowMatchesGolden;

namespace {

constexpr WORD kStrip = 1454;
constexpr COLORREF kMask = RGB(255, 0, 255);

// A system colour as the images hold it (0xRRGGBB).
std::uint32_t Px(int index) {
  const COLORREF c = GetSysColor(index);
  return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

class FilterButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::InjectMouseMove(POINT{1000, 700});
    m_parent = m_log.Create("pane", WS_POPUP | WS_VISIBLE, 0, 0, 160, 60);
    SetActiveWindow(m_parent);
    m_log.On(WM_ERASEBKGND, [](HWND w, UINT, WPARAM wp, LPARAM) -> LRESULT {
      RECT r{};
      GetClientRect(w, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    });
    m_clear = MakeButton(L"", 1455, 10, 10, 30, 30);
  }
  void TearDown() override { DestroyWindow(m_parent); }

  HWND MakeButton(const wchar_t* text, int id, int x, int y, int cx, int cy) {
    return CreateWindowExW(0, L"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, cx, cy,
                           m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  void Settle() {
    Pump();
    RedrawWindow(m_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  void Hover(HWND w, bool over) {
    POINT p{4, 4};
    if (over) ClientToScreen(w, &p);
    platform::ui::InjectMouseMove(over ? p : POINT{1000, 700});
    Settle();
  }
  // The distinct colours of the button's pixels.
  std::set<std::uint32_t> Colours(HWND w) {
    const CImage image = WindowImage(m_parent);
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
    std::set<std::uint32_t> colours;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, image.height); ++y)
      for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, image.width); ++x)
        colours.insert(image.At(x, y) & 0xFFFFFFu);
    return colours;
  }

  CMessageLog m_log;
  HWND m_parent = nullptr;
  HWND m_clear = nullptr;
};

// Two 16-pixel images: image 0 at first; active, image 1 in every state
// (embossed while disabled); an inactive button never shows the gradient.
TEST_F(FilterButtons, ActiveShowsTheSecondImageInEveryState) {
  ob_ctl::CSkinBitmapButton button;
  button.SetBitmap(kStrip, 16, kMask);
  ASSERT_TRUE(button.SubclassWindow(m_clear));
  EXPECT_EQ(button.StyleWord(), 0x1C1u | ob_ctl::kSkinBtnImageOnly);
  RECT r{};
  GetClientRect(m_clear, &r);
  EXPECT_EQ(r.right, 16) << "sized to one image";
  EXPECT_EQ(r.bottom, 16);
  EXPECT_EQ(button.ShownImage(), 0);

  // Inactive under the mouse: white, never the gradient's blues.
  Hover(m_clear, true);
  EXPECT_EQ(button.ShownImage(), 0);
  const auto inactiveOver = Colours(m_clear);
  EXPECT_TRUE(inactiveOver.count(0xFFFFFFu));
  EXPECT_FALSE(inactiveOver.count(0xEAF6FDu)) << "gradient on an inactive button";
  Hover(m_clear, false);

  button.SetActive(true);
  struct SCase {
    const char* state;
    bool over;
    bool pressed;
    bool disabled;
  };
  const SCase cases[] = {
      {"rest", false, false, false},
      {"over", true, false, false},
      {"pressed", true, true, false},
      {"disabled", false, false, true},
  };
  for (const auto& c : cases) {
    Hover(m_clear, c.over);
    if (c.pressed) {
      SendMessageW(m_clear, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
      Settle();
    }
    if (c.disabled) {
      EnableWindow(m_clear, FALSE);
      Settle();
    }
    EXPECT_EQ(button.ShownImage(), 1) << c.state;
    if (c.pressed) {
      SendMessageW(m_clear, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
      ReleaseCapture();
    }
    EnableWindow(m_clear, TRUE);
  }
  button.SetActive(false);
  EXPECT_EQ(button.ShownImage(), 0);
}

// The pane's caption buttons: style 8 with a caption and no image list paint
// nothing over what is behind them.
TEST_F(FilterButtons, CaptionButtonWithStyle8PaintsNothing) {
  HWND w = MakeButton(L"Caption text", 1016, 50, 10, 100, 20);
  ob_ctl::CSkinCaptionButton button;
  ASSERT_TRUE(button.SubclassWindow(w));
  SetWindowLongW(w, GWL_STYLE, GetWindowLongW(w, GWL_STYLE) & ~0x4);
  EXPECT_EQ(button.StyleWord(), 8u);
  Settle();
  const auto colours = Colours(w);
  EXPECT_EQ(colours, std::set<std::uint32_t>{Px(COLOR_BTNFACE)})
      << "the caption button drew something";
  // Hovered, pressed and focused: still nothing.
  SetFocus(w);
  Hover(w, true);
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  Settle();
  EXPECT_EQ(Colours(w).size(), 1u);
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  ReleaseCapture();
}

// Disabled without a disabled image: the current image, embossed (its shape in
// the system's shadow and highlight colours, none of its own colours).
TEST_F(FilterButtons, DisabledDrawsTheCurrentImageEmbossed) {
  ob_ctl::CSkinBitmapButton button;
  button.SetBitmap(kStrip, 16, kMask);
  ASSERT_TRUE(button.SubclassWindow(m_clear));
  button.SetActive(true);
  Settle();
  const auto enabled = Colours(m_clear);
  EXPECT_TRUE(enabled.count(0x2E70BAu)) << "the active image's blue";
  EnableWindow(m_clear, FALSE);
  Settle();
  const auto disabled = Colours(m_clear);
  EXPECT_FALSE(disabled.count(0x2E70BAu));
  EXPECT_TRUE(disabled.count(Px(COLOR_BTNSHADOW))) << "not embossed";
  EXPECT_FALSE(disabled.count(0xFF00FFu)) << "the mask colour shows";
}

// The pane's buttons as they look: inactive and active at rest, active under
// the mouse (the two-tone gradient), disabled.
TEST_F(FilterButtons, Goldens) {
  HWND second = MakeButton(L"", 1456, 50, 10, 30, 30);
  ob_ctl::CSkinBitmapButton inactive;
  inactive.SetBitmap(kStrip, 16, kMask);
  ASSERT_TRUE(inactive.SubclassWindow(m_clear));
  ob_ctl::CSkinBitmapButton active;
  active.SetBitmap(kStrip, 16, kMask);
  ASSERT_TRUE(active.SubclassWindow(second));
  active.SetActive(true);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "filter-buttons-rest.png"));
  Hover(second, true);
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "filter-buttons-hover.png"));
  Hover(m_clear, true);
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "filter-buttons-rest.png"));
  Hover(m_clear, false);
  EnableWindow(m_clear, FALSE);
  EnableWindow(second, FALSE);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "filter-buttons-disabled.png"));
}

}  // namespace
