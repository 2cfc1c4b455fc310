// Pictures, fonts, the shared image cache and a drawn panel against a reviewed
// golden image.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "controls/text-utils.h"
#include "panels/skin-panel.h"
#include "platform/ui/testing/golden.h"

namespace ob_panels {
namespace {

// Address of a pixel's first byte. In the 32-bit pictures used here the bytes run blue, green,
// red, alpha. The pointer goes into the image's own bits, so it lasts no longer than the image.
BYTE* Pixel(CImage& image, int x, int y) { return static_cast<BYTE*>(image.GetPixelAddress(x, y)); }

// Each colour byte is scaled by the alpha of 128: 200 * 128 / 255 gives 100, 100 gives 50 and 50
// gives 25. The later checks compare shared pointers, so they prove that the same picture comes
// back, not merely an equal one.
TEST(SkinImageTest, LoadsFromTheResourceAndPremultiplies) {
  CSkinImageLoader loader;
  SkinImage image = GetSkinImage(loader, ob_ctl::GetModuleFolder() + L"premul.png");
  ASSERT_TRUE(image);
  const BYTE* p = Pixel(*image, 0, 0);
  EXPECT_EQ(p[0], 100);  // blue 200
  EXPECT_EQ(p[1], 50);   // green 100
  EXPECT_EQ(p[2], 25);   // red 50
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(GetSkinImage(loader, ob_ctl::GetModuleFolder() + L"premul.png"), image) << "loaded once, shared";
  EXPECT_EQ(GetSkinImage(loader, L"/nowhere/missing.png"), nullptr);
  EXPECT_EQ(GetSkinImage(loader, L"/nowhere/missing.png"), nullptr) << "a failure is not cached";
}

// Two loaders overlap so that the first can go while the second still keeps the cache. The cache
// must then empty when the second ends with the block, which holds only if no other loader is
// alive in the process.
TEST(SkinImageTest, CachedPicturesOutliveReplacementAndTheCache) {
  SkinImage held;
  {
    auto loader = std::make_unique<CSkinImageLoader>();
    CSkinImageLoader second;
    held = GetSkinImage(*loader, ob_ctl::GetModuleFolder() + L"dot.png");
    ASSERT_TRUE(held);
    loader.reset();
    EXPECT_EQ(GetSkinImage(second, ob_ctl::GetModuleFolder() + L"dot.png"), held)
        << "the cache lives while a loader lives";
    // Replacing the cached picture leaves the one a look draws intact.
    PutSkinImage(ob_ctl::GetModuleFolder() + L"dot.png", std::make_shared<CImage>());
    EXPECT_EQ(held->GetWidth(), 24);
  }
  EXPECT_EQ(SkinImageCacheSize(), 0u) << "the last loader empties the cache";
  EXPECT_EQ(held->GetWidth(), 24) << "a picture still held survives the cache";
  // A count of one shows that neither the emptied cache nor the replaced entry still refers to the
  // picture.
  EXPECT_EQ(held.use_count(), 1);
}

// The separator is added only when the folder lacks one, and a backslash inside the name becomes a
// slash.
TEST(SkinImageTest, OneJoinForFolderAndName) {
  EXPECT_EQ(JoinImagePath(L"/opt/app/", L"fx\\frame1.png"), L"/opt/app/fx/frame1.png");
  EXPECT_EQ(JoinImagePath(L"/opt/app", L"frame1.png"), L"/opt/app/frame1.png");
}

TEST(SkinFontTest, PointSizesAndHeights) {
  // Points become pixels as points * dpi / 72: 9 * 96 / 72 is 12, and 8.5 gives 11.33, rounded to
  // 11. The minus sign makes the font mapper match character height instead of cell height.
  EXPECT_EQ(FontHeightForPoints(9, 96), -12);
  EXPECT_EQ(FontHeightForPoints(8.5, 96), -11);
  CTempStoreNode node;
  node.SetValue(L"font_size", L"9");
  node.SetValue(L"font_height", L"20");
  SkinFontDesc desc;
  desc.ReadFromNode(node, 96);
  EXPECT_EQ(desc.height, -12) << "the size wins over the height";
  // A size of 0 counts as not given, so the stored height is taken as it stands, with its positive
  // sign. Weight and quality are not in the node, so the checks below pin their defaults.
  node.SetValue(L"font_size", L"0");
  SkinFontDesc second;
  second.ReadFromNode(node, 96);
  EXPECT_EQ(second.height, 20);
  EXPECT_EQ(second.weight, 400);
  EXPECT_EQ(second.quality, 1);
  LOGFONTW lf{};
  // A marker that must survive ApplyTo. The field holds 32 characters with the terminator, so a
  // name of 40 cannot fit and has to be skipped whole, not cut.
  lf.lfFaceName[0] = L'X';
  second.faceName = std::wstring(40, L'a');
  second.ApplyTo(lf);
  EXPECT_EQ(lf.lfFaceName[0], L'X') << "a face name too long for the field is not taken";
  EXPECT_EQ(lf.lfHeight, 20);
}

// Every item kind drawn over the background: picture, text, animation,
// shape box, a set with a picture and a text, a window slot and an include
// (the last two draw nothing). The picture is hovered (its look fades).
TEST(PanelDrawTest, EveryKindMatchesGolden) {
  CSkinPanel panel;
  ASSERT_EQ(panel.Load(ob_ctl::GetModuleFolder() + L"testpanel.xml", L"testpanel.xml\\main"), S_OK);
  CSkinPanelItem* pic = nullptr;
  ASSERT_EQ(panel.FindItemByName(L"pic", nullptr, &pic), S_OK);
  panel.SetItemState(pic, kStateHover);
  EXPECT_EQ(pic->current.alpha, 96);

  CImage canvas;
  ASSERT_TRUE(canvas.Create(200, 100, 32));
  HDC dc = canvas.GetDC();
  RECT all{0, 0, 200, 100};
  // An opaque white ground gives every translucent pixel a known colour to blend with, so the
  // golden image is repeatable.
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  // The test blends the background itself before the items, so that they are drawn on top of it.
  const SkinImage& background = panel.GetBackgroundImage();
  ASSERT_TRUE(background);
  background->AlphaBlend(dc, 0, 0);
  EXPECT_EQ(panel.Draw(dc, nullptr), 7);
  canvas.ReleaseDC();
  platform::ui::testing::CImage shot;
  shot.width = canvas.GetWidth();
  shot.height = canvas.GetHeight();
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const COLORREF c = canvas.GetPixel(x, y);
      // A COLORREF keeps red in its lowest byte, while the golden picture wants it in the highest:
      // pure red 0x0000FF is stored as 0xFF0000. Pixels are appended row by row from the top.
      shot.pixels.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    }
  }
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(shot, "panel-every-kind.png"));
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// Drawing into a clipped context leaves out the items that cannot reach the
// clip, but not a picture larger than its item nor a text that runs past its
// rectangle: their overhangs still show inside the clip.
TEST(PanelDrawClip, OverhangsIntoTheClipStillShow) {
  CSkinPanel panel;
  // The kind goes into both the base and the current look because no description is loaded here.
  // The picture's pointer is used again after the text is appended, so items must stay where they
  // are when the panel grows.
  const auto add = [&panel](int kind, int x, int y, int cx, int cy) {
    CSkinPanelItem* item = panel.GetItem(panel.AppendItem());
    item->base.kind = item->current.kind = kind;
    item->SetBounds(x, y, cx, cy);
    return item;
  };
  // Ends at x 30, before the clip that starts at 35, so this item cannot reach it.
  add(kKindShape, 0, 0, 30, 30);
  // The item is one pixel wide at x 20, but its 24-pixel picture reaches 20 + 24 = 44, which is 9
  // pixels into the clip.
  CSkinPanelItem* picture = add(kKindPicture, 20, 0, 1, 1);
  auto red = std::make_shared<CImage>();
  red->Create(24, 24, 32);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      auto* p = static_cast<BYTE*>(red->GetPixelAddress(x, y));
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  picture->current.image = red;
  CSkinPanelItem* text = add(kKindText, 0, 40, 10, 16);
  text->current.text = L"A long text that runs on";
  text->current.textColour = RGB(0, 0, 0);
  // DT_NOCLIP lets the text run past its 10-pixel rectangle, and DT_SINGLELINE keeps it from
  // wrapping, so it goes on to the right and into the clip.
  text->current.textFormat = DT_SINGLELINE | DT_NOCLIP;
  EXPECT_EQ(ItemDrawnBounds(*picture).right, 44) << "the picture reaches past its item";

  CImage canvas;
  canvas.Create(120, 60, 32);
  HDC dc = canvas.GetDC();
  const RECT all{0, 0, 120, 60};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  const int saved = ::SaveDC(dc);
  ::IntersectClipRect(dc, 35, 0, 120, 60);
  panel.Draw(dc, nullptr);
  ::RestoreDC(dc, saved);
  canvas.ReleaseDC();
  EXPECT_EQ(canvas.GetPixel(40, 10) & 0xFFFFFF, RGB(255, 0, 0)) << "the picture's overhang";
  // Searches for ink of any sort instead of one fixed pixel, since glyph positions depend on the
  // font. The picture ends at y 24, so whatever is found in rows 40 to 55 comes from the text.
  bool inked = false;
  for (int x = 35; x < 120 && !inked; ++x)
    for (int y = 40; y < 56 && !inked; ++y) inked = (canvas.GetPixel(x, y) & 0xFFFFFF) != RGB(255, 255, 255);
  EXPECT_TRUE(inked) << "the text running past its rectangle";
}

// The boxes drawn through the kept images equal the box built afresh, through
// changes of size (the kept image of another size is never used, one pushed out
// comes back right) and of transparency, on a coloured ground.
TEST(PanelDrawShapeBox, KeptImagesDrawTheBoxOfEachSize) {
  ClearShapeBoxImagesForTesting();
  // The list repeats a size at once, changes only the width, only the height, then only the alpha.
  // It holds six different sizes against a limit of four kept images, so some are pushed out
  // before 41x20 and 40x20 return.
  struct Case {
    int cx, cy;
    BYTE alpha;
  } cases[] = {{40, 20, 255}, {40, 20, 255}, {41, 20, 255}, {40, 27, 255}, {40, 20, 128},
               {12, 9, 255},  {70, 33, 255}, {5, 5, 200},   {41, 20, 255}, {40, 20, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << " alpha " << int(c.alpha));
    // Paints one case on a fresh canvas, either through DrawShapeBox or from a newly built bitmap,
    // and returns the whole canvas, so that a stray pixel outside the box fails the comparison
    // too.
    const auto paint = [&c](bool kept) {
      auto canvas = std::make_unique<CImage>();
      canvas->Create(90, 50, 32);
      HDC dc = canvas->GetDC();
      const RECT all{0, 0, 90, 50};
      HBRUSH ground = ::CreateSolidBrush(RGB(30, 120, 60));
      ::FillRect(dc, &all, ground);
      ::DeleteObject(ground);
      SkinTextStyle look;
      look.x = 3, look.y = 4, look.cx = c.cx, look.cy = c.cy, look.alpha = c.alpha;
      if (kept) {
        DrawShapeBox(dc, look, nullptr);
      } else {
        // These colours have to equal the ones DrawShapeBox uses; a change there must be repeated
        // here.
        HBITMAP fresh = CreateHighlightBitmap(dc, RECT{0, 0, c.cx, c.cy}, true, RGB(252, 253, 255),
                                              RGB(237, 245, 255), RGB(185, 215, 252), RGB(243, 248, 255),
                                              RGB(255, 255, 255), 0, 0);
        HDC source = ::CreateCompatibleDC(dc);
        // The old bitmap is kept to be selected back before the new one is deleted, because GDI
        // does not delete a bitmap that is still selected into a context.
        HGDIOBJ old = ::SelectObject(source, fresh);
        if (c.alpha == 255) {
          ::BitBlt(dc, 3, 4, c.cx, c.cy, source, 0, 0, SRCCOPY);
        } else {
          // The format field is 0, so only the constant alpha counts and the bitmap's own alpha
          // bytes are ignored.
          BLENDFUNCTION blend{AC_SRC_OVER, 0, c.alpha, 0};
          ::AlphaBlend(dc, 3, 4, c.cx, c.cy, source, 0, 0, c.cx, c.cy, blend);
        }
        ::SelectObject(source, old);
        ::DeleteDC(source);
        ::DeleteObject(fresh);
      }
      canvas->ReleaseDC();
      std::vector<COLORREF> pixels;
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 90; ++x) pixels.push_back(canvas->GetPixel(x, y));
      return pixels;
    };
    EXPECT_EQ(paint(true), paint(false));
    EXPECT_LE(ShapeBoxImageCountForTesting(), 4u);
  }
  ClearShapeBoxImagesForTesting();
  EXPECT_EQ(ShapeBoxImageCountForTesting(), 0u);
}

}  // namespace
}  // namespace ob_panels
