// Dialog resizing: controls follow the dialog by their flags, the minimum
// tracking size, the size grip.
#include "platform/ui/atl/atlframe.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Template 300: edit 1001, check box 1002, OK (1) and Cancel (2).
class CResizingDialog : public CDialogImpl<CResizingDialog>, public CDialogResize<CResizingDialog> {
 public:
  enum { IDD = 300 };
  bool grip = false;

  BEGIN_MSG_MAP(CResizingDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    CHAIN_MSG_MAP(CDialogResize<CResizingDialog>)
  END_MSG_MAP()

  BEGIN_DLGRESIZE_MAP(CResizingDialog)
    DLGRESIZE_CONTROL(1001, DLSZ_SIZE_X)
    DLGRESIZE_CONTROL(1002, DLSZ_CENTER_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(1, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(2, DLSZ_MOVE_X | DLSZ_MOVE_Y | DLSZ_REPAINT)
    DLGRESIZE_CONTROL(4242, DLSZ_SIZE_X)  // no such control: skipped
  END_DLGRESIZE_MAP()

  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) {
    DlgResize_Init(grip, true, WS_CLIPCHILDREN | WS_THICKFRAME);
    return TRUE;
  }
};

RECT ChildRect(HWND dialog, int id) {
  RECT r{};
  ::GetWindowRect(::GetDlgItem(dialog, id), &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&r), 2);
  return r;
}

void Resize(HWND dialog, int cx, int cy) {
  ::SetWindowPos(dialog, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST(AtlDialogResizeTest, ControlsFollowTheDialogByTheirFlags) {
  CResizingDialog dialog;
  HWND h = dialog.Create(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(dialog.GetStyle() & WS_CLIPCHILDREN);
  EXPECT_EQ(::GetDlgItem(h, ATL_IDW_STATUS_BAR), nullptr);  // no grip asked
  RECT window{};
  ::GetWindowRect(h, &window);
  const int w = window.right - window.left, hgt = window.bottom - window.top;
  const std::array<int, 4> ids{1001, 1002, 1, 2};
  std::array<RECT, 4> before{};
  for (std::size_t i = 0; i < ids.size(); ++i) before[i] = ChildRect(h, ids[i]);

  Resize(h, w + 40, hgt + 30);
  // {left, top, right, bottom} added to each control's rectangle.
  constexpr std::array<std::array<int, 4>, 4> kMoves{{
      {0, 0, 40, 0},     // 1001: wider
      {20, 0, 20, 30},   // 1002: centred in X, taller
      {40, 30, 40, 30},  // OK: moves with the corner
      {40, 30, 40, 30},  // Cancel
  }};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const RECT r = ChildRect(h, ids[i]);
    EXPECT_EQ(r.left, before[i].left + kMoves[i][0]) << "row " << i;
    EXPECT_EQ(r.top, before[i].top + kMoves[i][1]) << "row " << i;
    EXPECT_EQ(r.right, before[i].right + kMoves[i][2]) << "row " << i;
    EXPECT_EQ(r.bottom, before[i].bottom + kMoves[i][3]) << "row " << i;
  }

  // Back to the first size: every control is where it started.
  Resize(h, w, hgt);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const RECT r = ChildRect(h, ids[i]);
    EXPECT_TRUE(::EqualRect(&r, &before[i])) << "row " << i;
  }

  // Smaller than at initialisation: held at the minimum tracking size.
  Resize(h, w - 50, hgt - 20);
  ::GetWindowRect(h, &window);
  EXPECT_EQ(window.right - window.left, w);
  EXPECT_EQ(window.bottom - window.top, hgt);
  dialog.DestroyWindow();
}

TEST(AtlDialogResizeTest, TheSizeGripStaysInTheCornerAndHidesWhenMaximised) {
  CResizingDialog dialog;
  dialog.grip = true;
  HWND h = dialog.Create(nullptr);
  ASSERT_NE(h, nullptr);
  HWND grip = ::GetDlgItem(h, ATL_IDW_STATUS_BAR);
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip, dialog.m_grip);
  const auto expectInCorner = [&](const char* when) {
    RECT client{};
    ::GetClientRect(h, &client);
    const RECT r = ChildRect(h, ATL_IDW_STATUS_BAR);
    EXPECT_EQ(r.right, client.right) << when;
    EXPECT_EQ(r.bottom, client.bottom) << when;
    EXPECT_EQ(r.right - r.left, ::GetSystemMetrics(SM_CXVSCROLL)) << when;
    EXPECT_EQ(r.bottom - r.top, ::GetSystemMetrics(SM_CYHSCROLL)) << when;
  };
  expectInCorner("at first");
  RECT window{};
  ::GetWindowRect(h, &window);
  Resize(h, window.right - window.left + 33, window.bottom - window.top + 17);
  expectInCorner("grown");
  // Sizing the dialog from the grip: its hit test is the bottom right edge.
  EXPECT_EQ(::SendMessageW(grip, WM_NCHITTEST, 0, 0), 17);

  ::ShowWindow(h, SW_SHOW);
  ::SendMessageW(h, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(500, 400));
  EXPECT_FALSE(::IsWindowVisible(grip));
  ::SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(500, 400));
  EXPECT_TRUE(::IsWindowVisible(grip));
  dialog.DestroyWindow();
}

}  // namespace
