// 3-D edges and frame controls: which system colour lands on which side.
#include <gtest/gtest.h>

#include <array>

#include "platform/ui/gdi/wingdi.h"

namespace {

// Draws edges and controls into a 40 by 40 bitmap and reads single pixels back to compare them
// with the system colours. Each test starts from a fresh white bitmap, so a pixel that is still
// white was not drawn on. The bitmap is made from the screen's context, since in GDI one made from
// a new memory context would be monochrome, and it is deselected before it is deleted.
class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    m_bitmap = CreateCompatibleBitmap(screen, 40, 40);
    ReleaseDC(nullptr, screen);
    m_old = SelectObject(m_dc, m_bitmap);
    RECT all{0, 0, 40, 40};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  void TearDown() override {
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
  }
  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_old = nullptr;
};

// Each row names the colours of both rings. The samples at y 10 lie away from the corners, where
// the sides overwrite each other: x 5 and 6 on the left, 24 and 23 on the right of a rectangle
// from 5 to 25.
TEST_F(FramesTest, EdgesPutTheirColoursOnTheirSides) {
  struct Row {
    UINT edge;
    UINT flags;
    int outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
  };
  const auto rows = std::to_array<Row>({
      {EDGE_RAISED, BF_RECT, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
      {EDGE_SUNKEN, BF_RECT, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
      {EDGE_ETCHED, BF_RECT, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
  });
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    RECT r{5, 5, 25, 25};
    ASSERT_TRUE(DrawEdge(m_dc, &r, rows[k].edge, rows[k].flags | BF_ADJUST | BF_MIDDLE));
    EXPECT_EQ(r.left, 7);  // two rings
    EXPECT_EQ(r.bottom, 23);
    EXPECT_EQ(GetPixel(m_dc, 5, 10), GetSysColor(rows[k].outerTopLeft));
    EXPECT_EQ(GetPixel(m_dc, 24, 10), GetSysColor(rows[k].outerBottomRight));
    EXPECT_EQ(GetPixel(m_dc, 6, 10), GetSysColor(rows[k].innerTopLeft));
    EXPECT_EQ(GetPixel(m_dc, 23, 10), GetSysColor(rows[k].innerBottomRight));
    EXPECT_EQ(GetPixel(m_dc, 15, 15), GetSysColor(COLOR_BTNFACE));
  }
  RECT top{0, 30, 40, 40};
  DrawEdge(m_dc, &top, BDR_SUNKENOUTER, BF_TOP);
  EXPECT_EQ(GetPixel(m_dc, 20, 30), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(GetPixel(m_dc, 20, 39), RGB(255, 255, 255));  // the bottom was not asked for
}

TEST_F(FramesTest, FrameControlsDrawTheirStates) {
  RECT push{0, 0, 20, 20};
  ASSERT_TRUE(DrawFrameControl(m_dc, &push, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED));
  EXPECT_EQ(GetPixel(m_dc, 0, 10), GetSysColor(COLOR_BTNSHADOW));  // pushed: sunken
  // A 13-pixel square, so the box fills it and its inside is 22 to 30 across and 2 to 10 down, the
  // area counted below.
  RECT check{20, 0, 33, 13};
  ASSERT_TRUE(DrawFrameControl(m_dc, &check, DFC_BUTTON, DFCS_BUTTONCHECK));
  EXPECT_EQ(GetPixel(m_dc, 26, 6), GetSysColor(COLOR_WINDOW));
  ASSERT_TRUE(DrawFrameControl(m_dc, &check, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED));
  int marked = 0;
  for (int x = 22; x < 31; ++x)
    for (int y = 2; y < 11; ++y) marked += GetPixel(m_dc, x, y) == GetSysColor(COLOR_BTNTEXT);
  // The tick pattern sets 21 pixels; the loose bound leaves its exact shape open.
  EXPECT_GT(marked, 6);
  RECT arrow{0, 20, 17, 37};
  ASSERT_TRUE(DrawFrameControl(m_dc, &arrow, DFC_SCROLL, DFCS_SCROLLDOWN));
  // The button's rings leave {2, 22, 15, 35}, whose centre is (8, 28).
  EXPECT_EQ(GetPixel(m_dc, 8, 28), GetSysColor(COLOR_BTNTEXT));  // the arrow's middle
  // 99 is no control type, so the call has to fail.
  EXPECT_FALSE(DrawFrameControl(m_dc, &arrow, 99, 0));
}

}  // namespace
