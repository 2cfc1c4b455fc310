// Drawing: DIB layout, shapes and fills pixel by pixel, clipping and origins,
// regions, blits and alpha blending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace {

// A memory context with a top-down 32-bit DIB section of its own.
class CCanvas {
 public:
  CCanvas(int w, int h, bool bottomUp = false) : m_w(w), m_h(h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, bottomUp ? h : -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    m_bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_bits), nullptr, 0);
    m_dc = CreateCompatibleDC(nullptr);
    m_old = SelectObject(m_dc, m_bitmap);
    RECT all{0, 0, w, h};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(m_dc, &all, white);
    DeleteObject(white);
  }
  ~CCanvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  HDC dc() const { return m_dc; }
  HBITMAP bitmap() const { return m_bitmap; }
  std::uint32_t* bits() const { return m_bits; }
  // The picture as rows of characters: '.' white, '#' black, '?' anything else.
  std::vector<std::string> Picture() const {
    std::vector<std::string> rows;
    for (int y = 0; y < m_h; ++y) {
      std::string row;
      for (int x = 0; x < m_w; ++x) {
        const COLORREF c = GetPixel(m_dc, x, y);
        row += c == RGB(255, 255, 255) ? '.' : c == RGB(0, 0, 0) ? '#' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  int m_w;
  int m_h;
  HBITMAP m_bitmap = nullptr;
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
  std::uint32_t* m_bits = nullptr;
};

using Picture = std::vector<std::string>;

TEST(DrawTest, DibSectionsLayOutRowsAndBytesAsWindowsDoes) {
  struct Row {
    bool bottomUp;
    std::size_t indexOfTopLeft;
  };
  for (const Row& row : {Row{false, 0}, Row{true, 3 * 4}}) {
    SCOPED_TRACE(row.bottomUp ? "bottom-up" : "top-down");
    CCanvas c(4, 4, row.bottomUp);
    SetPixel(c.dc(), 0, 0, RGB(0x11, 0x22, 0x33));
    const auto* bytes = reinterpret_cast<const BYTE*>(c.bits() + row.indexOfTopLeft);
    EXPECT_EQ(bytes[0], 0x33);  // blue first
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    // The caller's writes show through the context.
    c.bits()[row.indexOfTopLeft + 1] = 0x00010203;
    EXPECT_EQ(GetPixel(c.dc(), 1, 0), RGB(1, 2, 3));
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(c.bitmap(), sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);
    EXPECT_EQ(ds.dsBm.bmBits, c.bits());
    EXPECT_EQ(ds.dsBmih.biHeight, row.bottomUp ? 4 : -4);
  }
  BITMAPINFO bad{};
  bad.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

TEST(DrawTest, ShapesCoverTheirPixels) {
  struct Row {
    const char* what;
    std::function<void(HDC)> draw;
    Picture expected;
  };
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  const auto rows = std::to_array<Row>({
      {"FillRect leaves out right and bottom",
       [&](HDC dc) {
         RECT r{1, 1, 4, 3};
         FillRect(dc, &r, black);
       },
       {"......", ".###..", ".###..", "......", "......"}},
      {"FrameRect",
       [&](HDC dc) {
         RECT r{0, 0, 5, 4};
         FrameRect(dc, &r, black);
       },
       {"#####.", "#...#.", "#...#.", "#####.", "......"}},
      {"a horizontal line stops short of its end",
       [](HDC dc) {
         MoveToEx(dc, 1, 2, nullptr);
         LineTo(dc, 5, 2);
       },
       {"......", "......", ".####.", "......", "......"}},
      {"a vertical line drawn upwards",
       [](HDC dc) {
         MoveToEx(dc, 2, 4, nullptr);
         LineTo(dc, 2, 0);
       },
       {"......", "..#...", "..#...", "..#...", "..#..."}},
      {"a diagonal line stops short of its end",
       [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 4, 4);
       },
       {"#.....", ".#....", "..#...", "...#..", "......"}},
      {"a diagonal line drawn backwards stops short of its end",
       [](HDC dc) {
         MoveToEx(dc, 5, 4, nullptr);
         LineTo(dc, 1, 0);
       },
       {"......", "..#...", "...#..", "....#.", ".....#"}},
      {"a shallow slant takes the nearest row at each column",
       [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 6, 2);
       },
       {"##....", "..###.", ".....#", "......", "......"}},
      {"a steep slant upwards takes the nearest column at each row",
       [](HDC dc) {
         MoveToEx(dc, 0, 4, nullptr);
         LineTo(dc, 2, -2);
       },
       {".#....", ".#....", ".#....", "#.....", "#....."}},
      {"a diagonal running far off the surface",
       [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 1000000000, 1000000000);
       },
       {"#.....", ".#....", "..#...", "...#..", "....#."}},
      {"Rectangle: pen outline, brush inside",
       [](HDC dc) {
         SelectObject(dc, GetStockObject(WHITE_BRUSH));
         Rectangle(dc, 0, 0, 4, 4);
       },
       {"####..", "#..#..", "#..#..", "####..", "......"}},
      {"a null pen leaves the brush to the edge",
       [&](HDC dc) {
         SelectObject(dc, GetStockObject(NULL_PEN));
         SelectObject(dc, black);
         Rectangle(dc, 1, 1, 3, 3);
       },
       {"......", ".##...", ".##...", "......", "......"}},
      {"the viewport origin moves everything",
       [&](HDC dc) {
         SetViewportOrgEx(dc, 2, 1, nullptr);
         RECT r{0, 0, 2, 2};
         FillRect(dc, &r, black);
       },
       {"......", "..##..", "..##..", "......", "......"}},
      {"a clip region keeps drawing inside",
       [&](HDC dc) {
         HRGN rgn = CreateRectRgn(2, 0, 4, 5);
         SelectClipRgn(dc, rgn);
         DeleteObject(rgn);
         RECT r{0, 1, 6, 3};
         FillRect(dc, &r, black);
       },
       {"......", "..##..", "..##..", "......", "......"}},
      {"an excluded rectangle stays untouched",
       [&](HDC dc) {
         ExcludeClipRect(dc, 1, 1, 5, 4);
         RECT r{0, 0, 6, 5};
         FillRect(dc, &r, black);
       },
       {"######", "#....#", "#....#", "#....#", "######"}},
      {"a pattern brush starts at the brush origin",
       [&](HDC dc) {
         // A 2x1 pattern: black then white.
         HBITMAP pat = CreateBitmap(2, 1, 1, 32, nullptr);
         HDC m = CreateCompatibleDC(nullptr);
         HGDIOBJ old = SelectObject(m, pat);
         SetPixel(m, 0, 0, RGB(0, 0, 0));
         SetPixel(m, 1, 0, RGB(255, 255, 255));
         SelectObject(m, old);
         DeleteDC(m);
         HBRUSH brush = CreatePatternBrush(pat);
         DeleteObject(pat);
         SetBrushOrgEx(dc, 1, 0, nullptr);
         RECT r{0, 0, 6, 1};
         FillRect(dc, &r, brush);
         DeleteObject(brush);
       },
       {".#.#.#", "......", "......", "......", "......"}},
      {"a focus rectangle inverts every other pixel of its outline",
       [](HDC dc) {
         RECT r{0, 0, 6, 5};
         DrawFocusRect(dc, &r);
       },
       {"#.#.#.", ".....#", "#.....", ".....#", "#.#.#."}},
      {"drawing a focus rectangle twice leaves nothing",
       [](HDC dc) {
         RECT r{0, 0, 6, 5};
         DrawFocusRect(dc, &r);
         DrawFocusRect(dc, &r);
       },
       {"......", "......", "......", "......", "......"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    CCanvas c(6, 5);
    SaveDC(c.dc());
    rows[i].draw(c.dc());
    RestoreDC(c.dc(), -1);
    EXPECT_EQ(c.Picture(), rows[i].expected);
  }
}

// Calls one after another on one bitmap, each under the clip and origin the
// context has when it is made: a clip of as many rectangles elsewhere, the same
// clip at another origin, and a text's own clip that ends with the text.
TEST(DrawTest, CallsOneAfterAnotherOnABitmapEachHaveTheirOwnClipAndOrigin) {
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    CCanvas c(8, 3, bottomUp);
    HDC dc = c.dc();
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    const auto clipTo = [&](int left, int right) {
      HRGN rgn = CreateRectRgn(left, 0, right, 3);
      SelectClipRgn(dc, rgn);
      DeleteObject(rgn);
    };
    clipTo(0, 2);
    Rectangle(dc, 0, 0, 8, 1);
    clipTo(6, 8);
    Rectangle(dc, 0, 1, 8, 2);
    SelectClipRgn(dc, nullptr);
    SetViewportOrgEx(dc, 3, 0, nullptr);
    Rectangle(dc, 0, 2, 2, 3);
    SetViewportOrgEx(dc, 5, 0, nullptr);
    Rectangle(dc, 0, 2, 1, 3);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    RECT text{0, 0, 1, 1};
    DrawTextW(dc, L"", 0, &text, DT_SINGLELINE);
    Rectangle(dc, 4, 0, 6, 1);
    EXPECT_EQ(c.Picture(), (Picture{"##..##..", "......##", "...###.."}));
  }
}

// FillRect with a solid brush stores the pixels itself; Rectangle under a null
// pen fills the same area through Cairo. Over a table of brushes, rectangles,
// origins, clips and both row orders, every pixel the same, and some drawn.
TEST(DrawTest, ASolidFillGivesThePixelsOfCairosFill) {
  struct CBrushCase {
    const char* what;
    HBRUSH (*make)(HDC);
  };
  const CBrushCase brushes[] = {
      {"an odd colour", [](HDC) { return CreateSolidBrush(RGB(1, 128, 254)); }},
      {"a system colour's brush", [](HDC) { return GetSysColorBrush(COLOR_HIGHLIGHT); }},
      {"the context's own brush",
       [](HDC dc) {
         SetDCBrushColor(dc, RGB(200, 7, 99));
         return static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
       }},
  };
  struct CPlace {
    const char* what;
    RECT r;
    void (*set)(HDC);
  };
  const CPlace places[] = {
      {"inside", {3, 2, 17, 9}, [](HDC) {}},
      {"right and bottom before left and top", {17, 9, 3, 2}, [](HDC) {}},
      {"past every edge", {-5, -3, 40, 30}, [](HDC) {}},
      {"window and viewport origins",
       {0, 0, 9, 5},
       [](HDC dc) {
         SetWindowOrgEx(dc, -2, 3, nullptr);
         SetViewportOrgEx(dc, 4, 6, nullptr);
       }},
      {"a clip of two rectangles",
       {1, 1, 19, 11},
       [](HDC dc) {
         HRGN a = CreateRectRgn(0, 0, 6, 4), b = CreateRectRgn(9, 5, 30, 8);
         CombineRgn(a, a, b, RGN_OR);
         SelectClipRgn(dc, a);
         DeleteObject(a);
         DeleteObject(b);
       }},
      {"an empty rectangle", {5, 5, 5, 9}, [](HDC) {}},
  };
  constexpr int kCanvasW = 21, kCanvasH = 13;
  int drawn = 0;
  for (const bool bottomUp : {false, true})
    for (const CBrushCase& b : brushes)
      for (const CPlace& p : places) {
        CCanvas byFill(kCanvasW, kCanvasH, bottomUp), byCairo(kCanvasW, kCanvasH, bottomUp);
        p.set(byFill.dc());
        p.set(byCairo.dc());
        ASSERT_TRUE(FillRect(byFill.dc(), &p.r, b.make(byFill.dc()))) << b.what << ", " << p.what;
        SelectObject(byCairo.dc(), GetStockObject(NULL_PEN));
        HBRUSH brush = b.make(byCairo.dc());
        HGDIOBJ old = SelectObject(byCairo.dc(), brush);
        Rectangle(byCairo.dc(), p.r.left, p.r.top, p.r.right, p.r.bottom);
        SelectObject(byCairo.dc(), old);
        const std::vector<std::uint32_t> a(byFill.bits(), byFill.bits() + kCanvasW * kCanvasH);
        const std::vector<std::uint32_t> c(byCairo.bits(), byCairo.bits() + kCanvasW * kCanvasH);
        EXPECT_EQ(a, c) << b.what << ", " << p.what << (bottomUp ? ", bottom-up" : "");
        drawn += std::count_if(a.begin(), a.end(), [](std::uint32_t px) { return px != 0xFFFFFFFFu; }) > 0;
      }
  EXPECT_EQ(drawn, 2 * 3 * 5);  // all but the empty rectangle
}

TEST(DrawTest, RegionsCombineAsSetsOfRectangles) {
  HRGN a = CreateRectRgn(0, 0, 4, 4);
  HRGN b = CreateRectRgn(2, 2, 6, 6);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  struct Row {
    int mode;
    int complexity;
    int area;
    RECT box;
  };
  const auto rows = std::to_array<Row>({
      {RGN_AND, SIMPLEREGION, 4, {2, 2, 4, 4}},
      {RGN_OR, COMPLEXREGION, 28, {0, 0, 6, 6}},
      {RGN_DIFF, COMPLEXREGION, 12, {0, 0, 4, 4}},
      {RGN_XOR, COMPLEXREGION, 24, {0, 0, 6, 6}},
      {RGN_COPY, SIMPLEREGION, 16, {0, 0, 4, 4}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(CombineRgn(out, a, b, rows[i].mode), rows[i].complexity);
    int area = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) area += PtInRegion(out, x, y) ? 1 : 0;
    EXPECT_EQ(area, rows[i].area);
    RECT box;
    GetRgnBox(out, &box);
    EXPECT_TRUE(EqualRect(&box, &rows[i].box));
  }
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), RGN_ERROR);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(out);
}

TEST(DrawTest, BlitsCopyStretchBlendAndKeyOut) {
  CCanvas src(4, 2);
  // Source: red, green, blue, white / black, grey, grey, grey.
  const COLORREF colors[2][4] = {{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)},
                                 {RGB(0, 0, 0), RGB(100, 100, 100), RGB(100, 100, 100), RGB(100, 100, 100)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src.dc(), x, y, colors[y][x]);

  {
    CCanvas d(4, 2);
    ASSERT_TRUE(BitBlt(d.dc(), 1, 0, 3, 2, src.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(d.dc(), 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(d.dc(), 1, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc(), 3, 1), RGB(100, 100, 100));
  }
  {
    CCanvas d(8, 4);
    ASSERT_TRUE(StretchBlt(d.dc(), 0, 0, 8, 4, src.dc(), 0, 0, 4, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(d.dc(), 1, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(d.dc(), 2, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(d.dc(), 7, 3), RGB(100, 100, 100));
  }
  {
    // HALFTONE shrinking averages: (red + green) / 2 per channel.
    CCanvas d(2, 1);
    SetStretchBltMode(d.dc(), HALFTONE);
    ASSERT_TRUE(StretchBlt(d.dc(), 0, 0, 2, 1, src.dc(), 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(d.dc(), 0, 0), RGB(128, 128, 0));
  }
  {
    CCanvas d(1, 1);
    SetPixel(d.dc(), 0, 0, RGB(0, 0, 0));
    ASSERT_TRUE(TransparentBlt(d.dc(), 0, 0, 1, 1, src.dc(), 3, 0, 1, 1, RGB(255, 255, 255)));
    EXPECT_EQ(GetPixel(d.dc(), 0, 0), RGB(0, 0, 0));
    ASSERT_TRUE(TransparentBlt(d.dc(), 0, 0, 1, 1, src.dc(), 2, 0, 1, 1, RGB(255, 255, 255)));
    EXPECT_EQ(GetPixel(d.dc(), 0, 0), RGB(0, 0, 255));
  }
}

// Unscaled blits take a row at a time; a stretch to the same size goes pixel by
// pixel. Both leave the same pixels: under a clip of two rectangles, with a
// source rectangle reaching past its bitmap (what lies outside is not drawn),
// between top-down and bottom-up bitmaps, and within one bitmap.
TEST(DrawTest, UnscaledBlitsLeaveThePixelsOfTheScaledPath) {
  const auto pattern = [](CCanvas& c, int w, int h, std::uint32_t salt) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        SetPixel(c.dc(), x, y, RGB((x * 37 + salt) & 0xFF, (y * 53 + salt) & 0xFF, (x * y + salt) & 0xFF));
  };
  // The raw pixels, those outside the clip included (both canvases have one layout).
  const auto pixels = [](CCanvas& c, int w, int h) {
    return std::vector<std::uint32_t>(c.bits(), c.bits() + static_cast<std::ptrdiff_t>(w) * h);
  };
  for (const bool sourceBottomUp : {false, true})
    for (const bool destBottomUp : {false, true})
      for (const bool self : {false, true}) {
        SCOPED_TRACE(testing::Message() << sourceBottomUp << destBottomUp << self);
        CCanvas src(5, 4, sourceBottomUp);
        pattern(src, 5, 4, 11);
        CCanvas rows(9, 7, destBottomUp), stretch(9, 7, destBottomUp);
        for (CCanvas* d : {&rows, &stretch}) {
          pattern(*d, 9, 7, 200);
          HRGN clip = CreateRectRgn(0, 0, 5, 3);
          HRGN second = CreateRectRgn(4, 4, 9, 7);
          CombineRgn(clip, clip, second, RGN_OR);
          SelectClipRgn(d->dc(), clip);
          DeleteObject(second);
          DeleteObject(clip);
        }
        HDC rowsSource = self ? rows.dc() : src.dc();
        HDC stretchSource = self ? stretch.dc() : src.dc();
        ASSERT_TRUE(BitBlt(rows.dc(), 2, 1, 6, 5, rowsSource, 1, 1, SRCCOPY));
        ASSERT_TRUE(StretchBlt(stretch.dc(), 2, 1, 6, 5, stretchSource, 1, 1, 6, 5, SRCCOPY));
        EXPECT_EQ(pixels(rows, 9, 7), pixels(stretch, 9, 7));
        ASSERT_TRUE(BitBlt(rows.dc(), 0, 0, 4, 4, rowsSource, 0, 0, SRCINVERT));
        ASSERT_TRUE(StretchBlt(stretch.dc(), 0, 0, 4, 4, stretchSource, 0, 0, 4, 4, SRCINVERT));
        EXPECT_EQ(pixels(rows, 9, 7), pixels(stretch, 9, 7));
      }
}

// A stretch to twice the size, plain and mirrored, and a keyed one: each
// destination pixel inside the clip takes the source pixel under its centre;
// the rest stay.
TEST(DrawTest, StretchesTakeThePixelUnderEachCentre) {
  CCanvas src(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) SetPixel(src.dc(), x, y, RGB(x * 50, y * 60, 7));
  const COLORREF key = RGB(100, 60, 7);  // the source pixel (2, 1)
  enum Kind { kPlain, kMirrored, kKeyed };
  for (const Kind kind : {kPlain, kMirrored, kKeyed}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    CCanvas d(9, 9);
    HRGN clip = CreateRectRgn(0, 2, 8, 9);
    SelectClipRgn(d.dc(), clip);
    DeleteObject(clip);
    // Ten by eight from (-1, 1): the left column and the bottom row fall outside.
    switch (kind) {
      case kPlain: ASSERT_TRUE(StretchBlt(d.dc(), -1, 1, 10, 8, src.dc(), 0, 0, 5, 4, SRCCOPY)); break;
      case kMirrored: ASSERT_TRUE(StretchBlt(d.dc(), 9, 1, -10, 8, src.dc(), 0, 0, 5, 4, SRCCOPY)); break;
      case kKeyed: ASSERT_TRUE(TransparentBlt(d.dc(), -1, 1, 10, 8, src.dc(), 0, 0, 5, 4, key)); break;
    }
    SelectClipRgn(d.dc(), nullptr);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        COLORREF expected = RGB(255, 255, 255);
        if (y >= 2 && x < 8) {
          const int dx = x + 1, dy = y - 1;
          const COLORREF under = GetPixel(src.dc(), (kind == kMirrored ? 9 - dx : dx) / 2, dy / 2);
          if (!(kind == kKeyed && under == key)) expected = under;
        }
        EXPECT_EQ(GetPixel(d.dc(), x, y), expected) << x << "," << y;
      }
  }
}

// A blend with one weight for all pixels, unscaled: each channel of each pixel
// inside the clip is (source * a + destination * (255 - a) + 127) / 255; the
// pixels outside it stay. Rows of six: four pixels at a time, then two alone.
TEST(DrawTest, AConstantAlphaBlendWeighsEveryPixelAlike) {
  for (const BYTE constant : {BYTE{0}, BYTE{77}, BYTE{128}, BYTE{254}}) {
    SCOPED_TRACE(testing::Message() << int{constant});
    CCanvas src(9, 5), d(9, 5);
    for (int i = 0; i < 45; ++i) {
      src.bits()[i] = 0x11000000u * static_cast<std::uint32_t>(i % 7) + 0x00010203u * static_cast<std::uint32_t>(i * 5);
      d.bits()[i] = 0xFF000000u | (0x00030201u * static_cast<std::uint32_t>(255 - i * 5));
    }
    const std::vector<std::uint32_t> before(d.bits(), d.bits() + 45);
    HRGN clip = CreateRectRgn(1, 0, 9, 4);
    SelectClipRgn(d.dc(), clip);
    DeleteObject(clip);
    ASSERT_TRUE(AlphaBlend(d.dc(), 0, 1, 7, 4, src.dc(), 1, 0, 7, 4, {AC_SRC_OVER, 0, constant, 0}));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) {
        const std::uint32_t was = before[static_cast<std::size_t>(y * 9 + x)];
        std::uint32_t expected = was;
        if (x >= 1 && x < 7 && y >= 1 && y < 4) {
          const std::uint32_t s = src.bits()[(y - 1) * 9 + x + 1];
          expected = 0xFF000000u;
          for (const int shift : {16, 8, 0}) {
            const std::uint32_t c = (((s >> shift) & 0xFF) * constant + ((was >> shift) & 0xFF) * (255u - constant) + 127) / 255;
            expected |= c << shift;
          }
        }
        EXPECT_EQ(d.bits()[y * 9 + x], expected) << x << "," << y;
      }
  }
}

TEST(DrawTest, AlphaBlendFollowsPremultipliedAlphaAndConstantAlpha) {
  CCanvas src(2, 1);
  // Premultiplied: half-transparent white is (128,128,128) at alpha 128; the
  // second pixel is fully transparent.
  src.bits()[0] = 0x80808080u;
  src.bits()[1] = 0x00000000u;
  struct Row {
    BLENDFUNCTION blend;
    int srcX;
    COLORREF over;
    COLORREF expected;
  };
  const auto rows = std::to_array<Row>({
      {{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, 0, RGB(0, 0, 0), RGB(128, 128, 128)},
      {{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, 0, RGB(255, 0, 0), RGB(255, 128, 128)},
      {{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, 1, RGB(10, 20, 30), RGB(10, 20, 30)},
      {{AC_SRC_OVER, 0, 128, 0}, 0, RGB(0, 0, 0), RGB(64, 64, 64)},
      {{AC_SRC_OVER, 0, 0, AC_SRC_ALPHA}, 0, RGB(7, 8, 9), RGB(7, 8, 9)},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    CCanvas d(1, 1);
    SetPixel(d.dc(), 0, 0, rows[i].over);
    ASSERT_TRUE(AlphaBlend(d.dc(), 0, 0, 1, 1, src.dc(), rows[i].srcX, 0, 1, 1, rows[i].blend));
    const COLORREF got = GetPixel(d.dc(), 0, 0);
    EXPECT_NEAR(GetRValue(got), GetRValue(rows[i].expected), 1);
    EXPECT_NEAR(GetGValue(got), GetGValue(rows[i].expected), 1);
    EXPECT_NEAR(GetBValue(got), GetBValue(rows[i].expected), 1);
  }
  // A source rectangle outside the bitmap is refused.
  CCanvas d(1, 1);
  SetLastError(0);
  EXPECT_FALSE(AlphaBlend(d.dc(), 0, 0, 1, 1, src.dc(), 1, 0, 2, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, 0}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(DrawTest, AlphaBlendComposesTheDestinationAlphaToo) {
  // Raw premultiplied BGRA values: destination alpha becomes
  // Src.Alpha + (1 - Src.Alpha) * Dst.Alpha, colours Src + (1 - Src.Alpha) * Dst.
  struct Row {
    std::uint32_t dst;
    std::uint32_t src;
    BYTE constant;
    std::uint32_t expected;
  };
  const auto rows = std::to_array<Row>({
      {0x00000000u, 0x80808080u, 255, 0x80808080u},  // onto nothing: the source as it is
      {0x00000000u, 0x00000000u, 255, 0x00000000u},  // nothing onto nothing stays transparent
      {0x80404040u, 0x80808080u, 255, 0xC0A0A0A0u},  // 128 + 128*127/255 = 192; 128 + 64*127/255 = 160
      {0xFF102030u, 0x80808080u, 255, 0xFF889098u},  // onto opaque: opaque
      {0x00000000u, 0xFF0000FFu, 128, 0x80000080u},  // the constant alpha scales alpha and colour
      {0x40102030u, 0xFF112233u, 255, 0xFF112233u},  // an opaque source covers
      {0x80404040u, 0x00000000u, 255, 0x80404040u},  // a clear one leaves the destination
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    CCanvas src(1, 1), d(1, 1);
    src.bits()[0] = rows[i].src;
    d.bits()[0] = rows[i].dst;
    ASSERT_TRUE(AlphaBlend(d.dc(), 0, 0, 1, 1, src.dc(), 0, 0, 1, 1, {AC_SRC_OVER, 0, rows[i].constant, AC_SRC_ALPHA}));
    EXPECT_EQ(d.bits()[0], rows[i].expected) << std::hex << d.bits()[0];
  }
}

TEST(DrawTest, CombineRgnJoinsTouchingRectanglesIntoOne) {
  struct Row {
    const char* what;
    RECT a, b;
    int mode;
    int complexity;
    RECT box;
  };
  const auto rows = std::to_array<Row>({
      {"side by side", {0, 0, 2, 4}, {2, 0, 5, 4}, RGN_OR, SIMPLEREGION, {0, 0, 5, 4}},
      {"one above the other", {0, 0, 4, 2}, {0, 2, 4, 5}, RGN_OR, SIMPLEREGION, {0, 0, 4, 5}},
      {"overlapping in one band", {0, 0, 3, 4}, {1, 0, 5, 4}, RGN_OR, SIMPLEREGION, {0, 0, 5, 4}},
      {"a taller one over a shorter", {0, 0, 4, 4}, {0, 0, 4, 6}, RGN_OR, SIMPLEREGION, {0, 0, 4, 6}},
      {"an L", {0, 0, 2, 2}, {2, 0, 4, 4}, RGN_OR, COMPLEXREGION, {0, 0, 4, 4}},
      {"apart", {0, 0, 2, 2}, {3, 0, 5, 2}, RGN_OR, COMPLEXREGION, {0, 0, 5, 2}},
      {"a middle strip taken out", {0, 0, 6, 6}, {0, 2, 6, 4}, RGN_DIFF, COMPLEXREGION, {0, 0, 6, 6}},
      {"the part that differs", {0, 0, 4, 4}, {0, 0, 4, 6}, RGN_XOR, SIMPLEREGION, {0, 4, 4, 6}},
  });
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HRGN a = CreateRectRgnIndirect(&row.a);
    HRGN b = CreateRectRgnIndirect(&row.b);
    EXPECT_EQ(CombineRgn(out, a, b, row.mode), row.complexity);
    RECT box;
    EXPECT_EQ(GetRgnBox(out, &box), row.complexity);
    EXPECT_TRUE(EqualRect(&box, &row.box));
    DeleteObject(a);
    DeleteObject(b);
  }
  // Four quarters joined two by two make one square.
  HRGN q[4] = {CreateRectRgn(0, 0, 2, 2), CreateRectRgn(2, 0, 4, 2), CreateRectRgn(0, 2, 2, 4), CreateRectRgn(2, 2, 4, 4)};
  HRGN top = CreateRectRgn(0, 0, 0, 0), bottom = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(top, q[0], q[1], RGN_OR), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(bottom, q[3], q[2], RGN_OR), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(out, bottom, top, RGN_OR), SIMPLEREGION);
  int area = 0;
  for (int y = -1; y < 6; ++y)
    for (int x = -1; x < 6; ++x) area += PtInRegion(out, x, y) ? 1 : 0;
  EXPECT_EQ(area, 16);
  for (HRGN h : q) DeleteObject(h);
  DeleteObject(top);
  DeleteObject(bottom);
  DeleteObject(out);
}

TEST(DrawTest, LogicalAndDevicePointsAndTheCurrentPosition) {
  CCanvas c(4, 4);
  SetViewportOrgEx(c.dc(), 10, 20, nullptr);
  SetWindowOrgEx(c.dc(), 3, 4, nullptr);
  POINT pts[2] = {{0, 0}, {5, -6}};
  ASSERT_TRUE(LPtoDP(c.dc(), pts, 2));
  EXPECT_EQ(pts[0].x, 7);
  EXPECT_EQ(pts[0].y, 16);
  EXPECT_EQ(pts[1].x, 12);
  EXPECT_EQ(pts[1].y, 10);
  ASSERT_TRUE(DPtoLP(c.dc(), pts, 2));
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_EQ(pts[0].y, 0);
  EXPECT_EQ(pts[1].x, 5);
  EXPECT_EQ(pts[1].y, -6);
  EXPECT_FALSE(LPtoDP(nullptr, pts, 2));

  POINT at{-1, -1};
  ASSERT_TRUE(GetCurrentPositionEx(c.dc(), &at));
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 0);
  MoveToEx(c.dc(), 2, 3, nullptr);
  LineTo(c.dc(), 7, 1);
  ASSERT_TRUE(GetCurrentPositionEx(c.dc(), &at));
  EXPECT_EQ(at.x, 7);  // logical, where the line ended
  EXPECT_EQ(at.y, 1);
  EXPECT_FALSE(GetCurrentPositionEx(nullptr, &at));
}

TEST(DrawTest, GradientsRunFromEdgeToEdge) {
  CCanvas c(5, 2);
  TRIVERTEX v[2] = {{0, 0, 0x0000, 0x0000, 0xFF00, 0}, {5, 2, 0xFF00, 0x0000, 0x0000, 0}};
  GRADIENT_RECT r{0, 1};
  ASSERT_TRUE(GradientFill(c.dc(), v, 2, &r, 1, GRADIENT_FILL_RECT_H));
  EXPECT_EQ(GetPixel(c.dc(), 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc(), 4, 1), RGB(204, 0, 51));
  GRADIENT_RECT badMesh{0, 7};
  EXPECT_FALSE(GradientFill(c.dc(), v, 2, &badMesh, 1, GRADIENT_FILL_RECT_V));
}

// Both directions over a rectangle off the origin, under a clip that cuts it:
// every pixel inside both takes the colour of its column (or row) on the line
// between the edges, and nothing outside the clip changes.
TEST(DrawTest, GradientRowsAndColumnsUnderAClip) {
  for (const ULONG mode : {GRADIENT_FILL_RECT_H, GRADIENT_FILL_RECT_V}) {
    SCOPED_TRACE(mode);
    CCanvas c(12, 12);
    HBRUSH ground = CreateSolidBrush(RGB(9, 9, 9));
    const RECT all{0, 0, 12, 12};
    FillRect(c.dc(), &all, ground);
    DeleteObject(ground);
    HRGN clip = CreateRectRgn(3, 0, 12, 7);
    SelectClipRgn(c.dc(), clip);
    TRIVERTEX v[2] = {{2, 1, 0x1000, 0x8000, 0xFF00, 0}, {9, 10, 0xF000, 0x2000, 0x0000, 0}};
    GRADIENT_RECT r{0, 1};
    ASSERT_TRUE(GradientFill(c.dc(), v, 2, &r, 1, mode));
    SelectClipRgn(c.dc(), nullptr);
    DeleteObject(clip);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool inside = x >= 3 && x < 9 && y >= 1 && y < 7;
        const int pos = mode == GRADIENT_FILL_RECT_H ? x - 2 : y - 1;
        const int span = mode == GRADIENT_FILL_RECT_H ? 7 : 9;
        const auto mix = [&](int from, int to) { return ((from + (to - from) * pos / span) >> 8) & 0xFF; };
        const COLORREF expected =
            inside ? RGB(mix(0x1000, 0xF000), mix(0x8000, 0x2000), mix(0xFF00, 0x0000)) : RGB(9, 9, 9);
        EXPECT_EQ(GetPixel(c.dc(), x, y), expected) << x << "," << y;
      }
  }
}

TEST(DrawTest, ObjectsInUseAreKeptAndStockObjectsStay) {
  CCanvas c(2, 2);
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(c.dc(), brush);
  EXPECT_FALSE(DeleteObject(brush));  // still selected
  SelectObject(c.dc(), old);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
  // A bitmap goes into one memory context at a time.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, c.bitmap()), nullptr);
  DeleteDC(other);
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectW(GetSysColorBrush(COLOR_BTNFACE), sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));
}

// A memory context's 1x1 default bitmap lives as long as the context: freed
// with it, whichever bitmap is selected then, and never by DeleteObject; the
// program's own bitmap outlives the context.
TEST(DrawTest, AMemoryContextFreesItsDefaultBitmapWithItself) {
  for (bool selectOwn : {false, true}) {
    SCOPED_TRACE(selectOwn ? "a bitmap of the program's selected" : "the default selected");
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ first = GetCurrentObject(dc, OBJ_BITMAP);
    ASSERT_EQ(GetObjectType(first), static_cast<DWORD>(OBJ_BITMAP));
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(first, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    HBITMAP own = CreateCompatibleBitmap(nullptr, 4, 4);
    if (selectOwn) {
      EXPECT_EQ(SelectObject(dc, own), first);
      EXPECT_TRUE(DeleteObject(first));  // answers yes, frees nothing
      EXPECT_EQ(GetObjectType(first), static_cast<DWORD>(OBJ_BITMAP));
    }
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(GetObjectType(first), 0u);
    EXPECT_EQ(GetObjectType(own), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_TRUE(DeleteObject(own));
  }
}

// A large bitmap's block, freed, serves the next bitmap of about its size, which
// starts as a fresh one does (its own fill, nothing of the old picture); a
// small one, or one much smaller than the block, gets memory of its own, and
// only a few blocks are kept. A block kept from an earlier test could serve
// the first bitmap and be too large for the second, so the test starts from none.
TEST(DrawTest, AFreedLargeBlockServesTheNextBitmapFilledAfresh) {
  platform::ui::gdi::DropKeptPixelBlocksForTesting();
  const auto dib = [](int w, int h, std::uint32_t** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), nullptr, 0);
  };
  std::uint32_t* first = nullptr;
  HBITMAP a = dib(400, 300, &first);
  ASSERT_NE(a, nullptr);
  std::fill(first, first + 400 * 300, 0x12345678u);
  ASSERT_TRUE(DeleteObject(a));
  std::uint32_t* small = nullptr;
  HBITMAP tiny = dib(40, 30, &small);
  EXPECT_NE(small, first) << "a small bitmap takes no kept block";
  std::uint32_t* half = nullptr;
  HBITMAP quarter = dib(200, 150, &half);
  EXPECT_NE(half, first) << "nor one that would leave most of it unused";
  std::uint32_t* again = nullptr;
  HBITMAP b = dib(390, 300, &again);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(again, first) << "the kept block serves a bitmap of about its size";
  EXPECT_TRUE(std::all_of(again, again + 390 * 300, [](std::uint32_t p) { return p == 0; }));
  for (HBITMAP h : {b, tiny, quarter}) DeleteObject(h);
  std::vector<HBITMAP> many;
  for (int i = 0; i < 8; ++i) many.push_back(CreateCompatibleBitmap(nullptr, 512, 512 + i));
  for (HBITMAP h : many) DeleteObject(h);
  EXPECT_LE(platform::ui::gdi::KeptPixelBlocksForTesting(), 4u);
}

// A pattern brush lines up with the corner of the context it fills through: a
// child window's client area for its GetDC, its window corner for GetWindowDC,
// wherever the child sits on its top-level window. SetBrushOrgEx moves it in
// device units; the viewport origin does not.
TEST(DrawTest, PatternBrushesStartAtTheCornerOfAChildWindowsContext) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"DrawTestPlain";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, L"DrawTestPlain", L"", WS_POPUP, 0, 0, 60, 40, nullptr, nullptr, nullptr, nullptr);
  // The child's window corner at (4, 3) of the top-level window, its client area
  // one pixel further in (the border).
  HWND child = CreateWindowExW(0, L"DrawTestPlain", L"", WS_CHILD | WS_BORDER | WS_VISIBLE, 4, 3, 20, 10, top,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  // A 3 x 2 tile: black in its first pixel, white elsewhere.
  HBITMAP tile = CreateBitmap(3, 2, 1, 32, nullptr);
  {
    HDC m = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(m, tile);
    RECT all{0, 0, 3, 2};
    FillRect(m, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetPixel(m, 0, 0, RGB(0, 0, 0));
    SelectObject(m, old);
    DeleteDC(m);
  }
  HBRUSH brush = CreatePatternBrush(tile);
  struct Row {
    const char* what;
    bool whole;       // GetWindowDC rather than GetDC
    POINT brushOrg;   // SetBrushOrgEx
    POINT viewport;   // SetViewportOrgEx
    Picture expected; // the context's first 7 x 3 pixels
  };
  const Row rows[] = {
      {"the client area's corner", false, {0, 0}, {0, 0}, {"#..#..#", ".......", "#..#..#"}},
      {"the window's corner", true, {0, 0}, {0, 0}, {"#..#..#", ".......", "#..#..#"}},
      {"moved by the brush origin", false, {1, 1}, {0, 0}, {".......", ".#..#..", "......."}},
      {"not moved by the viewport", false, {0, 0}, {2, 1}, {"#..#..#", ".......", "#..#..#"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HDC dc = r.whole ? GetWindowDC(child) : GetDC(child);
    ASSERT_TRUE(dc);
    SetBrushOrgEx(dc, r.brushOrg.x, r.brushOrg.y, nullptr);
    SetViewportOrgEx(dc, r.viewport.x, r.viewport.y, nullptr);
    RECT fill{-r.viewport.x, -r.viewport.y, 18 - r.viewport.x, 8 - r.viewport.y};
    FillRect(dc, &fill, brush);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    Picture got;
    for (int y = 0; y < 3; ++y) {
      std::string row;
      for (int x = 0; x < 7; ++x) {
        const COLORREF c = GetPixel(dc, x, y);
        row += c == RGB(255, 255, 255) ? '.' : c == RGB(0, 0, 0) ? '#' : '?';
      }
      got.push_back(row);
    }
    EXPECT_EQ(got, r.expected);
    ReleaseDC(child, dc);
  }
  DeleteObject(brush);
  DeleteObject(tile);
  DestroyWindow(top);
}

}  // namespace
