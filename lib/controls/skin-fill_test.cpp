#include "controls/skin-fill.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/pump.h"

namespace {

// The pixels of a bitmap, read through a memory context.
COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

SIZE SizeOf(HBITMAP bitmap) {
  BITMAP b{};
  GetObjectW(bitmap, sizeof b, &b);
  return SIZE{b.bmWidth, b.bmHeight < 0 ? -b.bmHeight : b.bmHeight};
}

bool Near(COLORREF a, COLORREF b, int tolerance = 8) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

class SkinFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
  }
  void TearDown() override { DestroyWindow(m_parent); }
  HWND Child(DWORD style, int x, int y, int w, int h, int id = 0) {
    return CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  COLORREF ScreenPixel(HWND w, int x, int y) {
    UpdateWindow(m_parent);
    HDC dc = GetDC(w);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  }
  HWND m_parent = nullptr;
};

// The ends of a gradient are its two colours, both ways.
TEST_F(SkinFillTest, GradientEnds) {
  const RECT r{0, 0, 100, 40};
  HBITMAP h = ob_ctl::CreateGradientBitmap(m_parent, r, false, RGB(255, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(SizeOf(h).cx, 100);
  EXPECT_EQ(SizeOf(h).cy, 40);
  EXPECT_TRUE(Near(PixelOf(h, 0, 20), RGB(255, 0, 0)));
  EXPECT_TRUE(Near(PixelOf(h, 99, 20), RGB(0, 0, 255)));
  EXPECT_TRUE(Near(PixelOf(h, 50, 0), PixelOf(h, 50, 39), 0)) << "a horizontal gradient is the same down a column";
  HBITMAP v = ob_ctl::CreateGradientBitmap(m_parent, r, true, RGB(255, 255, 255), RGB(0, 0, 0));
  EXPECT_TRUE(Near(PixelOf(v, 50, 0), RGB(255, 255, 255)));
  EXPECT_TRUE(Near(PixelOf(v, 50, 39), RGB(0, 0, 0)));
  DeleteObject(h);
  DeleteObject(v);
}

// For a 10 x 10 rectangle the bordered bitmap is 9 x 9, its left column and top
// row the border; a brush of it over the rectangle borders all four sides.
TEST_F(SkinFillTest, BorderedBitmapAndBrush) {
  const RECT r{0, 0, 10, 10};
  const COLORREF border = RGB(10, 20, 30);
  HBITMAP b = ob_ctl::CreateBorderedGradientBitmap(m_parent, r, true, RGB(200, 200, 200), RGB(100, 100, 100), border);
  ASSERT_EQ(SizeOf(b).cx, 9);
  ASSERT_EQ(SizeOf(b).cy, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(PixelOf(b, 0, i), border) << i;
    EXPECT_EQ(PixelOf(b, i, 0), border) << i;
  }
  EXPECT_NE(PixelOf(b, 8, 8), border);
  EXPECT_TRUE(Near(PixelOf(b, 4, 8), RGB(100, 100, 100), 16));
  DeleteObject(b);

  ob_ctl::SkinFill fill;
  fill.SetGradient(true, RGB(200, 200, 200), RGB(100, 100, 100));
  fill.SetBorder(border);
  HBRUSH brush = fill.MakeBrush(m_parent, r);
  ui_test::CCanvas canvas(10, 10, RGB(0, 0, 0));
  FillRect(canvas.dc, &r, brush);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(canvas.Colour(0, i), border) << i;
    EXPECT_EQ(canvas.Colour(9, i), border) << i;
    EXPECT_EQ(canvas.Colour(i, 0), border) << i;
    EXPECT_EQ(canvas.Colour(i, 9), border) << i;
  }
  EXPECT_NE(canvas.Colour(5, 5), border);
  DeleteObject(brush);
  ob_ctl::SkinFill solid;
  solid.SetSolid(RGB(1, 2, 3));
  EXPECT_FALSE(solid.gradient);
  EXPECT_EQ(solid.colour2, RGB(1, 2, 3));
}

// A 41 x 20 strip makes two 20 x 20 images: image 0 disabled, image 1 enabled.
TEST_F(SkinFillTest, MaskBitmapStripIntoSquareImages) {
  HDC screen = GetDC(m_parent);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP strip = CreateCompatibleBitmap(screen, 41, 20);
  ReleaseDC(m_parent, screen);
  HGDIOBJ old = SelectObject(dc, strip);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  RECT left{0, 0, 20, 20}, right{20, 0, 41, 20}, corner{0, 0, 4, 4}, corner2{20, 0, 24, 4};
  FillRect(dc, &left, red);
  FillRect(dc, &right, green);
  FillRect(dc, &corner, magenta);
  FillRect(dc, &corner2, magenta);
  SelectObject(dc, old);
  DeleteDC(dc);

  HWND w = Child(SS_BITMAP, 10, 10, 41, 20, 1000);
  SendMessageW(w, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(strip));
  HBRUSH back = CreateSolidBrush(RGB(0, 0, 128));
  RECT all{0, 0, 300, 200};
  auto control = std::make_unique<ob_ctl::CMaskBitmap>();
  control->SetMask(RGB(255, 0, 255), true);
  ASSERT_TRUE(control->Attach(w));
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(control->ImageList(), &cx, &cy));
  EXPECT_EQ(cx, 20);
  EXPECT_EQ(cy, 20);
  EXPECT_EQ(ImageList_GetImageCount(control->ImageList()), 2);
  EXPECT_EQ(control->GetId(), 1000);
  EXPECT_EQ(control->GetHwnd(), w);

  EXPECT_EQ(ScreenPixel(w, 10, 10), RGB(0, 255, 0)) << "enabled: the second image";
  EnableWindow(w, FALSE);
  EXPECT_EQ(ScreenPixel(w, 10, 10), RGB(255, 0, 0)) << "disabled: the first image";
  // The mask colour is transparent: what was under the image shows.
  HDC wdc = GetDC(w);
  FillRect(wdc, &all, back);
  ReleaseDC(w, wdc);
  InvalidateRect(w, nullptr, FALSE);
  EXPECT_EQ(ScreenPixel(w, 1, 1), RGB(0, 0, 128));
  EXPECT_EQ(ScreenPixel(w, 10, 10), RGB(255, 0, 0));
  // A repaint that asks for the background shows the parent's static colour
  // there, not what the place showed before.
  wdc = GetDC(w);
  FillRect(wdc, &all, back);
  auto parentBrush = reinterpret_cast<HBRUSH>(
      SendMessageW(m_parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(wdc), reinterpret_cast<LPARAM>(w)));
  ReleaseDC(w, wdc);
  // (A parent without a colour of its own: the face colour.)
  LOGBRUSH parentColour{};
  if (!parentBrush || !GetObjectW(parentBrush, sizeof parentColour, &parentColour))
    parentColour.lbColor = GetSysColor(COLOR_BTNFACE);
  ASSERT_NE(parentColour.lbColor, RGB(0, 0, 128));
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_EQ(ScreenPixel(w, 1, 1), parentColour.lbColor);
  EXPECT_EQ(ScreenPixel(w, 10, 10), RGB(255, 0, 0));
  // A new mask after attaching rebuilds the images: magenta is opaque now.
  control->SetMask(RGB(1, 1, 1), true);
  InvalidateRect(w, nullptr, FALSE);
  EXPECT_EQ(ScreenPixel(w, 1, 1), RGB(255, 0, 255));
  // Deleted while the window lives: the window keeps working without it.
  control.reset();
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(m_parent);
  for (HBRUSH b : {red, green, magenta, back}) DeleteObject(b);
  DeleteObject(strip);
}

// The static fits itself to the whole 41 x 20 strip; the control shows one
// 20 x 20 image and is that size, so its repaint leaves the black box right
// beside the image alone (the strip's second half lies over the box).
TEST_F(SkinFillTest, MaskBitmapOfTwoImagesIsOneImageInSize) {
  HDC screen = GetDC(m_parent);
  HBITMAP strip = CreateCompatibleBitmap(screen, 41, 20);
  ReleaseDC(m_parent, screen);
  HWND box = Child(SS_BLACKRECT, 30, 10, 30, 20);
  HWND w = Child(SS_BITMAP, 10, 10, 10, 10, 1000);
  SendMessageW(w, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(strip));
  RECT fitted{};
  GetWindowRect(w, &fitted);
  ASSERT_EQ(fitted.right - fitted.left, 41) << "the static fits the strip";
  ob_ctl::CMaskBitmap control;
  control.SetMask(RGB(255, 0, 255), true);
  ASSERT_TRUE(control.Attach(w));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 20);
  EXPECT_EQ(r.bottom - r.top, 20);
  EXPECT_EQ(r.left, fitted.left) << "in its place";
  EXPECT_EQ(r.top, fitted.top);
  UpdateWindow(m_parent);
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(ScreenPixel(box, 2, 10), RGB(0, 0, 0)) << "the box beside the image keeps its pixels";
  DeleteObject(strip);
}

TEST_F(SkinFillTest, SimpleLineKindsAndColours) {
  // An etched horizontal static: a line along the top in the inactive border colour.
  HWND etched = Child(SS_ETCHEDHORZ, 10, 10, 100, 6);
  ob_ctl::CSimpleLine plain;
  ASSERT_TRUE(plain.Attach(etched));
  EXPECT_EQ(plain.Kind(), 2);
  EXPECT_EQ(ScreenPixel(etched, 50, 0), GetSysColor(COLOR_INACTIVEBORDER));
  HWND etched2 = Child(SS_ETCHEDHORZ, 10, 30, 100, 6);
  ob_ctl::CSimpleLine red;
  red.SetColor(RGB(255, 0, 0));
  ASSERT_TRUE(red.Attach(etched2));
  EXPECT_EQ(ScreenPixel(etched2, 50, 0), RGB(255, 0, 0));

  // A black rectangle with a vertical gradient, kept across its height when resized.
  HWND rect = Child(SS_BLACKRECT, 150, 10, 40, 50);
  ob_ctl::CSimpleLine band;
  ob_ctl::SkinFill fill;
  fill.SetGradient(true, RGB(255, 255, 255), RGB(0, 0, 0));
  band.SetFill(fill);
  ASSERT_TRUE(band.Attach(rect));
  EXPECT_EQ(band.Kind(), 3);
  EXPECT_TRUE(Near(ScreenPixel(rect, 20, 0), RGB(255, 255, 255)));
  EXPECT_TRUE(Near(ScreenPixel(rect, 20, 49), RGB(0, 0, 0)));
  SetWindowPos(rect, nullptr, 0, 0, 40, 120, SWP_NOMOVE | SWP_NOZORDER);
  InvalidateRect(rect, nullptr, TRUE);
  EXPECT_TRUE(Near(ScreenPixel(rect, 20, 0), RGB(255, 255, 255)));
  EXPECT_TRUE(Near(ScreenPixel(rect, 20, 119), RGB(0, 0, 0)));
  EXPECT_TRUE(Near(ScreenPixel(rect, 20, 60), RGB(128, 128, 128), 12));
}

TEST_F(SkinFillTest, CustomFontOwnsOneFont) {
  HWND w = Child(0, 0, 0, 50, 20, 7);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  HFONT a = CreateFontIndirectW(&lf);
  {
    ob_ctl::CCustomFontStatic control(w);
    control.SetFont(a, true);
    control.SetFont(a, true);  // the same font is not deleted
    EXPECT_EQ(GetObjectType(a), OBJ_FONT);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), a);
    EXPECT_EQ(control.GetId(), 7);
  }
  EXPECT_EQ(GetObjectType(a), 0u) << "the control deletes its font";
}

}  // namespace
