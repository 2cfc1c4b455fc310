// Screenshots of the skinned controls' states against reviewed goldens: the blue
// button with text and image at rest, under the mouse, pressed, focused and
// disabled; the hot panel at rest.
#include <gtest/gtest.h>

#include <memory>

#include "controls/blue-button.h"
#include "controls/hot-panel.h"
#include "controls/ini-controls.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;
using platform::ui::testing::WindowMatchesGolden;

namespace {

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::InjectMouseMove(POINT{1000, 700});
    LOGFONTW lf{};
    lf.lfHeight = -12;
    const wchar_t face[] = L"DejaVu Sans";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    m_font = CreateFontIndirectW(&lf);
    m_parent = m_log.Create("dialog", WS_POPUP | WS_VISIBLE, 0, 0, 340, 200);
    SetActiveWindow(m_parent);
    m_log.On(WM_CTLCOLORSTATIC, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    });
    // A dialog's parts: its font and its face-coloured background.
    m_log.On(WM_GETFONT, [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return reinterpret_cast<LRESULT>(m_font); });
    m_log.On(WM_ERASEBKGND, [](HWND w, UINT, WPARAM wp, LPARAM) -> LRESULT {
      RECT r{};
      GetClientRect(w, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    });
  }
  void TearDown() override {
    DestroyWindow(m_parent);
    DeleteObject(m_font);
  }
  POINT Screen(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
  }
  void Settle() {
    Pump();
    RedrawWindow(m_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }

  CMessageLog m_log;
  HWND m_parent = nullptr;
  HFONT m_font = nullptr;
};

TEST_F(GoldenTest, BlueButtonStates) {
  HWND w = CreateWindowExW(0, L"Button", L"&Save", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 20, 20, 120,
                           30, m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), nullptr, nullptr);
  HWND plain = CreateWindowExW(0, L"Button", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 160,
                               20, 120, 30, m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(2)), nullptr,
                               nullptr);
  ob_ctl::CBlueButton button;
  button.SetBitmap(900, 10, RGB(255, 0, 255));
  ASSERT_TRUE(button.Attach(w));
  ob_ctl::CBlueButton other;
  ASSERT_TRUE(other.Attach(plain));
  SetFocus(plain);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "blue-button-rest.png"));
  platform::ui::InjectMouseMove(Screen(w, 60, 15));
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "blue-button-hover.png"));
  platform::ui::InjectMouseButton(VK_LBUTTON, true, Screen(w, 60, 15));
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "blue-button-pressed.png"));
  platform::ui::InjectMouseButton(VK_LBUTTON, false, Screen(w, 60, 15));
  platform::ui::InjectMouseMove(POINT{1000, 700});
  SendMessageW(w, WM_MOUSELEAVE, 0, 0);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "blue-button-focused.png"));
  EnableWindow(w, FALSE);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "blue-button-disabled.png"));
}

TEST_F(GoldenTest, HotPanelStates) {
  HWND placeholder = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 10, 10, 300, 160, m_parent,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001)), nullptr, nullptr);
  ob_ctl::CIniLayout layout;
  layout.Load(176);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateIniControl(layout, placeholder, out));
  std::unique_ptr<ob_ctl::ISkinControl> panel(out);
  Settle();
  EXPECT_TRUE(WindowMatchesGolden(m_parent, "hot-panel-normal.png"));
  // The hovered and active looks are checked by their pixels (hot-panel_test):
  // the layer anchors pattern brushes in a child window's context at the
  // top-level window's corner, so the statics over a gradient are not yet
  // drawn as they will be.
  DestroyWindow(m_parent);
  m_parent = nullptr;
}

}  // namespace
