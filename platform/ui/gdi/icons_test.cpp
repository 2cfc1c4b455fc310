// Icons with pixels: made from colour and mask bitmaps or from alpha, drawn and
// scaled, read back, taken out of image lists; and DrawStateW's disabled and
// single-colour forms. Expected pixels are the colours the test put in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/canvas.h"

namespace {

const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

using ui_test::CCanvas;

// A 32-bit bitmap of words 0xAARRGGBB, top row first.
HBITMAP Bits(int w, int h, const std::vector<std::uint32_t>& px) { return CreateBitmap(w, h, 1, 32, px.data()); }

constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

TEST(IconTest, MaskedIconDrawsOnlyItsOpaquePixelsAndReadsBack) {
  // Red and green on top, masked out below.
  HBITMAP color = Bits(2, 2, {kRed, kGreen, kRed, kGreen});
  HBITMAP mask = Bits(2, 2, {kBlack, kBlack, kWhite, kWhite});
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(icon, nullptr);
  DeleteObject(color);  // the icon keeps its own copy
  DeleteObject(mask);

  CCanvas c(6, 6, RGB(0, 0, 255));
  ASSERT_TRUE(DrawIconEx(c.dc, 1, 1, icon, 0, 0, 0, nullptr, DI_NORMAL));
  struct Case {
    int x, y;
    COLORREF expect;
  } cases[] = {{1, 1, RGB(255, 0, 0)}, {2, 1, RGB(0, 255, 0)}, {1, 2, RGB(0, 0, 255)}, {2, 2, RGB(0, 0, 255)},
               {0, 0, RGB(0, 0, 255)}, {3, 1, RGB(0, 0, 255)}};
  for (const auto& k : cases) EXPECT_EQ(c.Colour(k.x, k.y), k.expect) << k.x << "," << k.y;
  // The image alone ignores the mask.
  ASSERT_TRUE(DrawIconEx(c.dc, 3, 3, icon, 0, 0, 0, nullptr, DI_IMAGE));
  EXPECT_EQ(c.Colour(3, 4), RGB(255, 0, 0));
  // Scaled to 4 x 4: each pixel becomes a 2 x 2 block.
  CCanvas big(4, 4, RGB(0, 0, 255));
  ASSERT_TRUE(DrawIconEx(big.dc, 0, 0, icon, 4, 4, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(big.Colour(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(big.Colour(3, 0), RGB(0, 255, 0));
  EXPECT_EQ(big.Colour(3, 3), RGB(0, 0, 255));

  ICONINFO back{};
  ASSERT_TRUE(GetIconInfo(icon, &back));
  EXPECT_TRUE(back.fIcon);
  EXPECT_EQ(back.xHotspot, 1u);
  std::uint32_t px[4], mk[4];
  ASSERT_EQ(GetBitmapBits(back.hbmColor, sizeof px, px), static_cast<LONG>(sizeof px));
  ASSERT_EQ(GetBitmapBits(back.hbmMask, sizeof mk, mk), static_cast<LONG>(sizeof mk));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[3] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ((std::vector<std::uint32_t>{mk[0] & 0xFFFFFF, mk[1] & 0xFFFFFF, mk[2] & 0xFFFFFF, mk[3] & 0xFFFFFF}),
            (std::vector<std::uint32_t>{0, 0, 0xFFFFFF, 0xFFFFFF}));
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);

  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_FALSE(GetIconInfo(icon, &back));
  ICONINFO noMask{TRUE, 0, 0, nullptr, nullptr};
  EXPECT_EQ(CreateIconIndirect(&noMask), nullptr);
}

TEST(IconTest, AlphaIconsBlendAndImageListIconsKeepTheirTransparency) {
  // Half-transparent red over white: 128 + 255 x 127 / 255 of red, 127 of the others.
  HBITMAP color = Bits(1, 2, {0x80FF0000, 0x00000000});
  HBITMAP mask = Bits(1, 2, {kBlack, kBlack});
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(icon, nullptr);
  CCanvas c(1, 2, RGB(255, 255, 255));
  ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_NEAR(GetRValue(c.Colour(0, 0)), 255, 1);
  EXPECT_NEAR(GetGValue(c.Colour(0, 0)), 127, 1);
  EXPECT_EQ(c.Colour(0, 1), RGB(255, 255, 255)) << "alpha 0 wins over the mask";
  DestroyIcon(icon);
  DeleteObject(color);
  DeleteObject(mask);

  // A masked image list: magenta is transparent in the icon made of an image.
  HIMAGELIST list = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 1, 1);
  HBITMAP strip = Bits(4, 1, {0xFFFF00FF, 0xFF0000FF, 0xFF00FF00, 0xFFFF00FF});
  ASSERT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  HICON first = ImageList_GetIcon(list, 0, ILD_NORMAL);
  HICON second = ImageList_GetIcon(list, 1, ILD_NORMAL);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ImageList_GetIcon(list, 2, ILD_NORMAL), nullptr);
  CCanvas d(2, 2, RGB(9, 9, 9));
  DrawIconEx(d.dc, 0, 0, first, 0, 0, 0, nullptr, DI_NORMAL);
  DrawIconEx(d.dc, 0, 1, second, 0, 0, 0, nullptr, DI_NORMAL);
  struct Case {
    int x, y;
    COLORREF expect;
  } cases[] = {{0, 0, RGB(9, 9, 9)}, {1, 0, RGB(0, 0, 255)}, {0, 1, RGB(0, 255, 0)}, {1, 1, RGB(9, 9, 9)}};
  for (const auto& k : cases) EXPECT_EQ(d.Colour(k.x, k.y), k.expect) << k.x << "," << k.y;
  DestroyIcon(first);
  DestroyIcon(second);
  ImageList_Destroy(list);
  DeleteObject(strip);
}

TEST(DrawStateTest, DisabledIconsAndBitmapsAreEmbossedAndMonoTakesTheBrush) {
  // An 8 x 8 icon with an opaque 4 x 4 square at (2, 2).
  std::vector<std::uint32_t> px(64, 0), mk(64, kWhite);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) px[y * 8 + x] = kRed, mk[y * 8 + x] = kBlack;
  HBITMAP color = Bits(8, 8, px), mask = Bits(8, 8, mk);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  CCanvas c(12, 12, RGB(0, 0, 0));
  ASSERT_TRUE(DrawStateW(c.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, 1, 1, 0, 0, DST_ICON | DSS_DISABLED));
  // Shadow over the square at (3..6, 3..6); the highlight shows one pixel right and below.
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      COLORREF want = RGB(0, 0, 0);
      if (x >= 3 && x <= 6 && y >= 3 && y <= 6) want = shadow;
      else if (x >= 4 && x <= 7 && y >= 4 && y <= 7) want = light;
      EXPECT_EQ(c.Colour(x, y), want) << x << "," << y;
    }
  // Normal draws the icon; cx and cy cut it.
  CCanvas n(8, 8, RGB(0, 0, 0));
  ASSERT_TRUE(DrawStateW(n.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, 0, 0, 3, 3, DST_ICON));
  EXPECT_EQ(n.Colour(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(n.Colour(3, 3), RGB(0, 0, 0)) << "outside the 3 x 3 cut";

  // A bitmap in one colour: what is not white takes the brush's colour.
  HBITMAP bmp = Bits(2, 1, {kWhite, 0xFF123456});
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  CCanvas m(2, 1, RGB(50, 50, 50));
  ASSERT_TRUE(DrawStateW(m.dc, brush, nullptr, reinterpret_cast<LPARAM>(bmp), 0, 0, 0, 0, 0, DST_BITMAP | DSS_MONO));
  EXPECT_EQ(m.Colour(0, 0), RGB(50, 50, 50));
  EXPECT_EQ(m.Colour(1, 0), RGB(1, 2, 3));
  EXPECT_FALSE(DrawStateW(m.dc, nullptr, nullptr, 0, 0, 0, 0, 0, 0, DST_COMPLEX));
  DeleteObject(brush);
  DeleteObject(bmp);
  DestroyIcon(icon);
  DeleteObject(color);
  DeleteObject(mask);
}

TEST(DrawStateTest, PrefixTextMatchesDrawTextAndDisabledTextUsesBothEdgeColours) {
  HFONT font = CreateFontW(-14, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
  auto render = [&](auto draw) {
    auto c = std::make_unique<CCanvas>(60, 24, RGB(255, 255, 255));
    SelectObject(c->dc, font);
    draw(c->dc);
    std::vector<COLORREF> out;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 60; ++x) out.push_back(c->At(x, y));
    return out;
  };
  const auto viaState = render([](HDC dc) {
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(L"&File"), 0, 2, 3, 0, 0, DST_PREFIXTEXT);
  });
  const auto viaText = render([](HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    RECT r{2, 3, 60, 24};
    DrawTextW(dc, L"&File", -1, &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
  });
  EXPECT_EQ(viaState, viaText);
  const auto plain = render([](HDC dc) {
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(L"&File"), 0, 2, 3, 0, 0, DST_TEXT);
  });
  EXPECT_NE(plain, viaText) << "DST_TEXT shows the ampersand";
  const auto disabled = render([](HDC dc) {
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(L"&File"), 0, 2, 3, 0, 0, DST_PREFIXTEXT | DSS_DISABLED);
  });
  int shadow = 0;
  for (COLORREF p : disabled) shadow += p == GetSysColor(COLOR_BTNSHADOW);
  EXPECT_GT(shadow, 10);
  DeleteObject(font);
}

TEST(IconTest, SystemIconsHavePictures) {
  // Each system icon draws its picture: its colours at two points on a grey
  // background, which shows through at a corner.
  struct Case {
    LPCWSTR id;
    POINT a;
    COLORREF atA;
    POINT b;
    COLORREF atB;
  } cases[] = {{IDI_ERROR, {5, 16}, RGB(0xDC, 0x28, 0x28), {16, 16}, RGB(255, 255, 255)},
               {IDI_INFORMATION, {5, 16}, RGB(0x1E, 0x64, 0xD2), {16, 18}, RGB(255, 255, 255)},
               {IDI_QUESTION, {5, 16}, RGB(0x1E, 0x64, 0xD2), {15, 11}, RGB(0x1E, 0x64, 0xD2)},
               {IDI_WARNING, {8, 26}, RGB(0xFA, 0xC8, 0x1E), {15, 15}, RGB(0, 0, 0)},
               {IDI_APPLICATION, {16, 7}, RGB(0x1E, 0x64, 0xD2), {16, 20}, RGB(255, 255, 255)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(reinterpret_cast<ULONG_PTR>(k.id));
    HICON icon = LoadIconW(nullptr, k.id);
    CCanvas c(32, 32, RGB(128, 128, 128));
    ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.Colour(0, 0), RGB(128, 128, 128));
    EXPECT_EQ(c.Colour(k.a.x, k.a.y), k.atA);
    EXPECT_EQ(c.Colour(k.b.x, k.b.y), k.atB);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon));  // shared: destroying it keeps it
    EXPECT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  }
}

}  // namespace
