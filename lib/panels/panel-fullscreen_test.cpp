// The transition's frames (box, slide, zoom: the arithmetic of each and the
// names they are cached under) and the picture of a whole window with its
// frame and children, against reviewed goldens.
#include "panels/panel-fullscreen.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/text-utils.h"
#include "panels/panel-wnd.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"

namespace ob_panels {
namespace {

// Checks the pictures behind a transition, from the arithmetic of single frames up to whole
// windows. Solid paints one-colour sources, BuildEffectFrames turns a pair of them into frames,
// and At probes pixels next to the expected edges. The cache test goes through PlayEffect instead
// and looks a frame up by its name. The last test prints two real windows and compares the prints
// and some frames with goldens, after ForGolden has changed the pixel format.
constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// The negative height makes a top-down picture. ReleaseDC must follow the drawing, since the
// bitmap stays selected into the DC until then.
std::shared_ptr<CImage> Solid(int w, int h, COLORREF colour) {
  auto image = std::make_shared<CImage>();
  image->Create(w, -h, 32);
  HDC dc = image->GetDC();
  RECT r{0, 0, w, h};
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
  image->ReleaseDC();
  return image;
}

// The mask drops the high byte, so the result compares equal to an RGB value. CLR_INVALID, for a
// point outside the picture, becomes white and matches no test colour.
COLORREF At(const SkinImage& image, int x, int y) { return image->GetPixel(x, y) & 0xFFFFFF; }

// Red and blue change places on the way: RGB(200, 0, 0) is 0x0000C8 as a COLORREF and goes out as
// 0xC80000. Rows run from the top.
platform::ui::testing::CImage ForGolden(const CImage& image) {
  platform::ui::testing::CImage out;
  out.width = image.GetWidth();
  out.height = image.GetHeight();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const COLORREF c = image.GetPixel(x, y);
      out.pixels.push_back((static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                           (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c));
    }
  }
  return out;
}

TEST(EffectFrames, NamesRunWithoutAnExtraZero) {
  EXPECT_EQ(EffectFrameName(1), L"fs0001.png");
  EXPECT_EQ(EffectFrameName(9), L"fs0009.png");
  EXPECT_EQ(EffectFrameName(10), L"fs0010.png");
  EXPECT_EQ(EffectFrameName(30), L"fs0030.png");
}

TEST(EffectFrames, BoxOpensTheSecondPictureFromTheMiddle) {
  // None of these is 1 or 2, so each must take the box. At this size its inset is 30 minus the
  // frame number: 28 for frame 2, 14 for frame 16, 0 for frame 30.
  for (int effect : {0, 3, -1}) {
    const auto frames = BuildEffectFrames(*Solid(100, 58, kRed), *Solid(100, 58, kBlue), effect);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(At(frames[0], 50, 29), kRed) << "frame 1 is the first picture";
    // Frame 2: a 44 x 2 box at (28, 28), all outline.
    EXPECT_EQ(At(frames[1], 28, 28), kBlack);
    EXPECT_EQ(At(frames[1], 71, 29), kBlack);
    EXPECT_EQ(At(frames[1], 27, 28), kRed);
    EXPECT_EQ(At(frames[1], 72, 28), kRed);
    EXPECT_EQ(At(frames[1], 50, 27), kRed);
    EXPECT_EQ(At(frames[1], 50, 30), kRed);
    // Frame 16: the box (14, 14)-(86, 44) with the second picture inside.
    EXPECT_EQ(At(frames[15], 50, 29), kBlue);
    EXPECT_EQ(At(frames[15], 14, 29), kBlack);
    EXPECT_EQ(At(frames[15], 13, 29), kRed);
    // The last frame: the whole second picture, outlined.
    EXPECT_EQ(At(frames[29], 0, 0), kBlack);
    EXPECT_EQ(At(frames[29], 1, 1), kBlue);
    // Byte 3 is the alpha of a 32-bit pixel. GDI drawing does not maintain it, so the frames need
    // it set explicitly.
    EXPECT_EQ(static_cast<const BYTE*>(frames[29]->GetPixelAddress(1, 1))[3], 255) << "frames are opaque";
  }
  // A count of 1 leaves no step between frames, and a step of size / (count - 1) would divide by
  // zero there.
  EXPECT_TRUE(BuildEffectFrames(*Solid(10, 10, kRed), *Solid(10, 10, kBlue), 0, 0).empty());
  EXPECT_EQ(BuildEffectFrames(*Solid(10, 10, kRed), *Solid(10, 10, kBlue), 0, 1).size(), 1u);
}

TEST(EffectFrames, SlidePushesTheFirstOutToTheLeft) {
  // 30 frames have 29 moves between them. The whole-number step drops the remainder of 100 = 3 x
  // 29 + 13, and those 13 columns stay with the first picture.
  const auto frames = BuildEffectFrames(*Solid(100, 58, kRed), *Solid(100, 58, kBlue), 1);
  ASSERT_EQ(frames.size(), 30u);
  // Step 100 / 29 = 3: frame 2 shows 3 columns of the second at the right.
  EXPECT_EQ(At(frames[1], 96, 10), kRed);
  EXPECT_EQ(At(frames[1], 97, 10), kBlue);
  // The last frame keeps 100 - 87 = 13 columns of the first.
  EXPECT_EQ(At(frames[29], 12, 10), kRed);
  EXPECT_EQ(At(frames[29], 13, 10), kBlue);
  // Narrower than 29 pixels: the step is 0 and every frame is the first.
  const auto narrow = BuildEffectFrames(*Solid(20, 10, kRed), *Solid(20, 10, kBlue), 1);
  for (const SkinImage& f : narrow) EXPECT_EQ(At(f, 19, 5), kRed);
}

TEST(EffectFrames, ZoomGrowsTheFirstOverTheSecond) {
  const auto frames = BuildEffectFrames(*Solid(20, 10, kRed), *Solid(100, 58, kBlue), 2);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(frames[0]->GetWidth(), 100);
  EXPECT_EQ(At(frames[0], 5, 5), kBlue) << "frame 1 is the second picture";
  // Steps (80 / 29, 48 / 29) = (2, 1): frame 30 has the first at 78 x 39.
  EXPECT_EQ(At(frames[29], 77, 38), kRed);
  EXPECT_EQ(At(frames[29], 78, 20), kBlue);
  EXPECT_EQ(At(frames[29], 40, 39), kBlue);
  // A smaller second picture shrinks the first.
  const auto shrinking = BuildEffectFrames(*Solid(100, 58, kRed), *Solid(40, 30, kBlue), 2);
  // The steps are -60 / 29 = -2 and -28 / 29 = 0, rounded toward zero, so the first ends at 42 x
  // 58 and still covers the 40 x 30 frame. Rounding down would leave 13 x 29 and show blue here.
  EXPECT_EQ(At(shrinking[29], 39, 29), kRed);
}

TEST(EffectFrames, PlayingAgainReplacesTheCachedPictures) {
  CSkinEffectWnd effect;
  effect.PlayEffect(*Solid(60, 40, kRed), *Solid(60, 40, kBlue), 0);
  const std::wstring folder = PanelImageFolder(kEffectDescription, kEffectDescription);
  ASSERT_FALSE(folder.empty());
  CSkinImageLoader loader;
  const SkinImage first = GetSkinImage(loader, JoinImagePath(folder, EffectFrameName(30)));
  ASSERT_TRUE(first);
  EXPECT_EQ(At(first, 30, 20), kBlue);
  effect.PlayEffect(*Solid(60, 40, kBlue), *Solid(60, 40, kRed), 0);
  const SkinImage second = GetSkinImage(loader, JoinImagePath(folder, EffectFrameName(30)));
  // The second run must put a new picture into the cache and not repaint the old one, which a
  // holder may still be using.
  EXPECT_NE(second, first);
  EXPECT_EQ(At(second, 30, 20), kRed);
  EXPECT_EQ(At(first, 30, 20), kBlue) << "a picture still held stays whole";
}

// A frame window with a page of two entries, and the same frame showing the
// full-screen view: the pictures before and after a transition.
class TransitionGoldens : public ::testing::Test {
 protected:
  // The fixed size keeps the prints comparable with the goldens, and WS_CLIPCHILDREN keeps the
  // frame's own painting off the panel window inside it.
  static HWND Frame(const wchar_t* title) {
    return ::CreateWindowExW(0, L"STATIC", title, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_CLIPCHILDREN, 30, 30, 320, 240,
                             nullptr, nullptr, nullptr, nullptr);
  }
};

TEST_F(TransitionGoldens, WindowPictureAndFramesZeroFifteenTwentyNine) {
  CStoreNode page;
  page.Create(L"tpage", 1, 0);
  CStoreNode data = page.CreateChild(L"paneldata", nullptr, 1);
  CStoreNode entry = data.CreateChild(L"panel00", nullptr, 1);
  entry.SetValue(L"currentset", L"seta.xml");
  HWND before = Frame(L"Page");
  CSkinPanelWnd window;
  RECT client{};
  ::GetClientRect(before, &client);
  ASSERT_NE(window.Create(before, client, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
  ASSERT_TRUE(window.ReloadFromPanelData(L"tpage"));
  HWND after = Frame(L"Full view");
  CSkinPanelCtrl view;
  ASSERT_NE(view.Create(after, client, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
  ASSERT_TRUE(view.LoadPanel(L"full.xml", L"full.xml"));
  platform::ui::testing::Pump();

  CImage first;
  CImage second;
  PrintWindowToImage(before, first);
  PrintWindowToImage(after, second);
  ASSERT_FALSE(first.IsNull());
  RECT r{};
  ::GetWindowRect(before, &r);
  EXPECT_EQ(first.GetWidth(), r.right - r.left) << "the frame is in the picture";
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(ForGolden(first), "print-window.png"));
  const auto frames = BuildEffectFrames(first, second, 0);
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(ForGolden(*frames[0]), "print-window.png"));
  // The golden's number counts from zero: 15 is the sixteenth frame, cached as fs0016.png.
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(ForGolden(*frames[15]), "transition-frame-15.png"));
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(ForGolden(*frames[29]), "transition-frame-29.png"));
  // At 320 pixels the step is 320 / 29 = 11, so frame 16 has moved 15 x 11 = 165 columns and the
  // second window starts at column 155.
  const auto slide = BuildEffectFrames(first, second, 1);
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(ForGolden(*slide[15]), "transition-slide-15.png"));
  ::DestroyWindow(before);
  ::DestroyWindow(after);
  page.Delete();
}

}  // namespace
}  // namespace ob_panels
