// The glyph painter against Cairo drawing the same glyph strings: every pixel
// the same over a table of faces, texts, colours, backgrounds, sub-pixel
// origins, translations and clips; and the contexts it leaves to Cairo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/text-glyphs.h"
#include "platform/ui/gdi/wingdi.h"

namespace {

// Before any font is looked up.
const bool kPinnedFonts = [] {
  // This runs during static initialisation, before main and the tests; fontconfig reads the
  // variable when it loads its configuration, so setting it later would leave the machine's own
  // fonts in use. The final 1 replaces a value already in the environment.
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

using platform::ui::gdi::CGlyphPainter;

constexpr int kW = 360, kH = 48;

// A context for glyphs drawn on image surfaces, as the drawing layer shapes them.
PangoContext* Context() {
  // Made once and kept for the life of the process; every layout of these tests is made from it.
  static PangoContext* context = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    // These options and the resolution have to match FontOptions and DrawContext in text.cpp, or
    // the tests would compare glyphs shaped and rasterised differently from the ones the layer
    // draws.
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    pango_cairo_context_set_resolution(c, 96);
    return c;
  }();
  return context;
}

// A line's runs: each run's font, glyphs and its start from the line's.
struct CLine {
  // Owns what the runs point into: their fonts and glyph strings are borrowed from the layout's
  // line without references of their own, so they are valid only while this object lives.
  PangoLayout* layout = nullptr;
  struct CRun {
    PangoFont* font;
    PangoGlyphString* glyphs;
    double x;
  };
  std::vector<CRun> runs;
  CLine(const char* family, int px, bool bold, bool italic, const std::string& text) {
    layout = pango_layout_new(Context());
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family);
    // An absolute size is in device units, so the face is px pixels high whatever the context's
    // resolution.
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.c_str(), -1);
    // Summed as whole Pango units and divided only for each run's start, so no rounding builds up:
    // a first run 20480 units wide puts the second at 20480 / 1024 = 20 pixels.
    int x = 0;
    for (GSList* l = pango_layout_get_line_readonly(layout, 0)->runs; l; l = l->next) {
      auto* run = static_cast<PangoGlyphItem*>(l->data);
      runs.push_back(CRun{run->item->analysis.font, run->glyphs, x / double(PANGO_SCALE)});
      x += pango_glyph_string_get_width(run->glyphs);
    }
  }
  ~CLine() { g_object_unref(layout); }
};

struct CSurface {
  cairo_surface_t* s;
  // Either format used here, ARGB32 or RGB24, takes four bytes a pixel, so one fill serves both.
  // The alpha byte is 0xFF on all the backgrounds.
  explicit CSurface(int background, cairo_format_t format = CAIRO_FORMAT_ARGB32)
      : s(cairo_image_surface_create(format, kW, kH)) {
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint32_t p = 0;
        switch (background) {
          case 0: p = 0xFFFFFFFFu; break;
          case 1: p = 0xFF000000u; break;
          default:  // every level in every channel, as a list's rows and selection give
            // The factors 7 and 13 are odd, so 256 neighbouring pixels of a row pass through all
            // 256 levels of red and of green. At x = 10, y = 2 red is 76, green 188 and blue (10 ^
            // 2) * 5 = 40, giving 0xFF4CBC28.
            p = 0xFF000000u | (static_cast<std::uint32_t>((x * 7 + y * 3) & 255) << 16) |
                (static_cast<std::uint32_t>((x * 13 + y * 29) & 255) << 8) | static_cast<std::uint32_t>((x ^ y) * 5 & 255);
        }
        std::memcpy(data + y * stride + x * 4, &p, 4);
      }
    cairo_surface_mark_dirty(s);
  }
  ~CSurface() { cairo_surface_destroy(s); }
  // Compares raw bytes by this surface's stride, so both surfaces must have the same size and
  // format.
  bool Same(const CSurface& o) const {
    return std::memcmp(cairo_image_surface_get_data(s), cairo_image_surface_get_data(o.s),
                       static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * kH) == 0;
  }
};

// The context as the drawing layer makes one: a clip of whole pixels, then a
// translation.
cairo_t* Make(const CSurface& surface, const cairo_rectangle_int_t& clip, int tx, int ty) {
  cairo_t* cr = cairo_create(surface.s);
  // Set before the translation, so the clip stays in the surface's own pixels while the glyph
  // origins move by tx and ty. The caller destroys the returned context.
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  cairo_translate(cr, tx, ty);
  return cr;
}

// Each case draws one line twice on equal surfaces, once through Pango and Cairo and once through
// the painter, then compares all the bytes. Five faces, four texts, eight offsets and twelve
// combinations make 1920 cases.
TEST(GlyphPainterTest, DrawsThePixelsCairoDraws) {
  struct CFace {
    int px;
    bool bold, italic;
  };
  const CFace faces[] = {{8, false, false}, {11, false, false}, {13, true, false}, {16, false, true}, {24, true, true}};
  const std::string texts[] = {
      "srv00042.kelvo.example 192.168.0.7",
      "Вход пользователя user17 с узла 4711",
      "ffi ffl AV Wy To //// ||| ___",  // touching and overlapping boxes
      "и\xcc\x86 e\xcc\x81\xcc\x81 A\xcc\x8a x\xcc\xa7",  // combining marks over their bases
  };
  // All are exact in binary. 0.4990234375 and 0.5009765625 are 511/1024 and 513/1024, one Pango
  // unit on either side of a half, where a choice of sub-pixel position could tip over.
  const double offsets[] = {0, 0.125, 0.25, 0.4990234375, 0.5, 0.5009765625, 0.75, 0.99609375};
  const std::uint32_t colours[] = {0x000000, 0xFFFFFF, 0xC81E5A, 0x010203};
  struct CPlace {
    cairo_rectangle_int_t clip;
    int tx, ty;
  };
  const CPlace places[] = {
      {{0, 0, kW, kH}, 0, 0},
      {{7, 9, 151, 17}, 3, -2},  // cutting through glyphs on every side
      {{0, 0, kW, kH}, -5, 4},   // glyphs off the surface's left edge
  };
  int count = 0;
  for (const CFace& face : faces)
    for (const std::string& text : texts) {
      const CLine line("Sans", face.px, face.bold, face.italic, text);
      ASSERT_FALSE(line.runs.empty());
      for (const double dx : offsets)
        for (int k = 0; k < 12; ++k) {
          // Twelve values of k pair each colour with each background (k / 4) and, as count starts
          // at a multiple of 12 here, with each place (k % 3). For example k = 7 takes colour 3,
          // background 1 and place 1.
          const std::uint32_t colour = colours[k % 4];
          const int background = k / 4;
          const CPlace& place = places[(count++) % 3];
          // Gives the vertical origin a fraction of its own: 0.5 across goes with 0.3 down.
          const double dy = dx * 0.6;
          CSurface byCairo(background), byPainter(background);
          cairo_t* a = Make(byCairo, place.clip, place.tx, place.ty);
          cairo_t* b = Make(byPainter, place.clip, place.tx, place.ty);
          cairo_set_source_rgb(a, (colour >> 16) / 255.0, ((colour >> 8) & 255) / 255.0, (colour & 255) / 255.0);
          // New for each case, so nothing kept from an earlier colour, clip or origin can affect
          // the result; the runs of one line share it.
          CGlyphPainter painter;
          const double y = 2 + face.px + dy;
          for (const CLine::CRun& run : line.runs) {
            cairo_move_to(a, 4 + dx + run.x, y);
            pango_cairo_show_glyph_string(a, run.font, run.glyphs);
            // A refusal would leave the run undrawn, so it is reported here, apart from a
            // difference in pixels.
            ASSERT_TRUE(painter.Draw(b, run.font, run.glyphs, 4 + dx + run.x, y, colour))
                << text << " at " << face.px << " px";
          }
          cairo_destroy(a);
          cairo_destroy(b);
          ASSERT_TRUE(byPainter.Same(byCairo)) << "\"" << text << "\" at " << face.px << " px"
                                               << (face.bold ? " bold" : "") << (face.italic ? " italic" : "")
                                               << ", origin +" << dx << " +" << dy << ", colour " << std::hex
                                               << colour << std::dec << ", background " << background
                                               << ", clip and translation " << (count - 1) % 3;
        }
    }
}

// The painter's ways of compositing a row of coverage, each against the one
// pixel at a time: the same pixels over rows of every width up to 40 (each
// way's steps and tails), coverage shapes with runs of none, full and part
// coverage on and across the steps' edges, rows started at odd places (a
// clipped run), colours and backgrounds of every level; no pixel past the row
// touched.
TEST(GlyphPainterTest, EveryWayOfCompositingARowGivesThePlainWaysPixels) {
  using platform::ui::gdi::CompositeRowForTesting;
  using platform::ui::gdi::CompositeWayAvailable;
  using platform::ui::gdi::ECompositeWay;
  struct CShape {
    const char* what;
    std::uint8_t (*at)(int i, int n);
  };
  // In "runs of 8 across the steps" the added 3 moves the boundaries off multiples of 8: pixels 0
  // to 4 have no coverage, 5 to 12 full, 13 to 20 the level 77, and 21 starts the cycle again.
  const CShape shapes[] = {
      {"none", [](int, int) -> std::uint8_t { return 0; }},
      {"full", [](int, int) -> std::uint8_t { return 255; }},
      {"half", [](int, int) -> std::uint8_t { return 128; }},
      {"the faintest and the nearly full", [](int i, int) -> std::uint8_t { return i % 2 ? 1 : 254; }},
      {"every level", [](int i, int) -> std::uint8_t { return static_cast<std::uint8_t>(i * 37 + 11); }},
      {"full in the middle, edges faded",
       [](int i, int n) -> std::uint8_t { return i == 0 || i == n - 1 ? 90 : i < 2 || i > n - 3 ? 200 : 255; }},
      {"none then full", [](int i, int n) -> std::uint8_t { return i < n / 2 ? 0 : 255; }},
      {"runs of 8 across the steps",
       [](int i, int) -> std::uint8_t { return (i + 3) / 8 % 3 == 0 ? 0 : (i + 3) / 8 % 3 == 1 ? 255 : 77; }},
      {"one pixel of ink in a row of none", [](int i, int n) -> std::uint8_t { return i == n * 2 / 3 ? 200 : 0; }},
      {"the last pixel alone", [](int i, int n) -> std::uint8_t { return i == n - 1 ? 255 : 0; }},
  };
  const std::uint32_t colours[] = {0xFF000000u, 0xFFFFFFFFu, 0xFFC81E5Au, 0xFF010203u, 0xFF7F8081u};
  const ECompositeWay ways[] = {ECompositeWay::kSse2, ECompositeWay::kAvx2};
  // Wider than the eight 32-bit pixels of one AVX2 register, so a whole step written just past the
  // row's end still lands inside the buffer, where the checks below see it.
  constexpr int kGuard = 9;
  int compared = 0;
  for (const ECompositeWay way : ways) {
    if (!CompositeWayAvailable(way)) continue;
    for (int n = 1; n <= 40; ++n)
      for (const CShape& shape : shapes)
        for (const std::uint32_t colour : colours)
          for (int start = 0; start < 3; ++start) {
            // The row starts `start` pixels into its buffers, as a run cut by a clip does.
            std::vector<std::uint8_t> mask(static_cast<std::size_t>(start + n + kGuard), 0xEE);
            for (int i = 0; i < n; ++i) mask[static_cast<std::size_t>(start + i)] = shape.at(i, n);
            std::vector<std::uint32_t> plain(mask.size());
            for (std::size_t i = 0; i < plain.size(); ++i)
              plain[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x0B1D37u + colour * 7u + n * 0x010101u);
            std::vector<std::uint32_t> other = plain;
            const std::vector<std::uint32_t> before = plain;
            // Moving both pointers by `start` shifts the pixels by four bytes each and the mask by
            // one, so the rows begin at differing alignments.
            CompositeRowForTesting(ECompositeWay::kPlain, plain.data() + start, mask.data() + start, n, colour);
            CompositeRowForTesting(way, other.data() + start, mask.data() + start, n, colour);
            ASSERT_EQ(other, plain) << "way " << static_cast<int>(way) << ", " << n << " pixels of " << shape.what
                                    << " from " << start << ", colour " << std::hex << colour;
            // The comparison above covers the whole buffers, margins included. Showing that the
            // plain way left the margins as they were therefore shows it for the other way too.
            for (std::size_t i = 0; i < plain.size(); ++i) {
              if (i < static_cast<std::size_t>(start) || i >= static_cast<std::size_t>(start + n)) {
                ASSERT_EQ(plain[i], before[i]) << "pixel " << i << " outside the row";
              }
            }
            ++compared;
          }
  }
  // Fails when no way was available, since the loops would then have compared nothing. Each
  // available way adds 40 widths * 10 shapes * 5 colours * 3 starts = 6000.
  EXPECT_GT(compared, 0);
}

// Contexts the painter leaves to Cairo: it says so and draws nothing.
TEST(GlyphPainterTest, LeavesOtherContextsToCairo) {
  const CLine line("Sans", 12, false, false, "Проверка");
  // One script in one font gives one run, so runs[0] below is the whole text.
  ASSERT_EQ(line.runs.size(), 1u);
  struct CCase {
    const char* what;
    cairo_format_t format;
    void (*set)(cairo_t*);
  };
  const CCase cases[] = {
      {"a scale", CAIRO_FORMAT_ARGB32, [](cairo_t* cr) { cairo_scale(cr, 2, 2); }},
      {"a rotation", CAIRO_FORMAT_ARGB32, [](cairo_t* cr) { cairo_rotate(cr, 0.5); }},
      {"half a pixel's translation", CAIRO_FORMAT_ARGB32, [](cairo_t* cr) { cairo_translate(cr, 0.5, 0); }},
      {"another operator", CAIRO_FORMAT_ARGB32, [](cairo_t* cr) { cairo_set_operator(cr, CAIRO_OPERATOR_XOR); }},
      {"a clip of part pixels", CAIRO_FORMAT_ARGB32,
       [](cairo_t* cr) {
         // The left edge at 0.5 covers half of pixel column 0, which a clip of whole pixels cannot
         // express.
         cairo_rectangle(cr, 0.5, 0, 100, 30);
         cairo_clip(cr);
       }},
      {"a group", CAIRO_FORMAT_ARGB32, [](cairo_t* cr) { cairo_push_group(cr); }},
      {"a surface without alpha", CAIRO_FORMAT_RGB24, [](cairo_t*) {}},
  };
  for (const CCase& c : cases) {
    // `before` is never drawn on and stands for the untouched surface; black text on this white
    // background would show.
    CSurface surface(0, c.format), before(0, c.format);
    cairo_t* cr = cairo_create(surface.s);
    c.set(cr);
    CGlyphPainter painter;
    EXPECT_FALSE(painter.Draw(cr, line.runs[0].font, line.runs[0].glyphs, 4, 20, 0)) << c.what;
    cairo_destroy(cr);
    EXPECT_TRUE(surface.Same(before)) << c.what;
  }
}

// Text drawn by the drawing layer's own calls, the painter on and off: the
// same pixels (opaque and clipped text, characters placed one by one).
TEST(GlyphPainterTest, TheLayersTextIsTheSameWithAndWithoutIt) {
  auto draw = [](bool direct) {
    platform::ui::gdi::SetDirectGlyphsForTesting(direct);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down. A bottom-up one has a flipped matrix, for
    // which DrawLine lays the text out through Pango and never calls the painter.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kW, -kH * 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, kW, kH * 3};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(20, 40, 160));
    SetBkColor(dc, RGB(250, 240, 200));
    // In opaque mode DrawLine sets the clip on the context before filling the background box, so
    // the painter gets no rectangle of its own and has to follow the context's clip.
    SetBkMode(dc, OPAQUE);
    RECT cell{5, 3, 120, 20};
    DrawTextW(dc, L"Вход пользователя user17 с узла 4711", -1, &cell, DT_SINGLELINE | DT_END_ELLIPSIS);
    // With no box to fill, the clip is not yet on the context and DrawLine hands the rectangle to
    // the painter instead. The one below is 8 rows high, less than the 13-pixel em, so it cuts the
    // letters.
    SetBkMode(dc, TRANSPARENT);
    RECT cut{10, 26, 90, 34};
    DrawTextW(dc, L"срезанный текст", -1, &cut, DT_SINGLELINE);
    const wchar_t spaced[] = L"раздельно";
    // One advance for each of the nine letters; ExtTextOutW then draws every letter by a DrawLine
    // call of its own, the first three at x = 3, 14 and 23.
    INT dx[9] = {11, 9, 10, 12, 8, 9, 10, 11, 9};
    ExtTextOutW(dc, 3, 60, 0, nullptr, spaced, 9, dx);
    // Copied out because the bits belong to the bitmap, which is deleted below.
    std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits),
                                      static_cast<const std::uint32_t*>(bits) + kW * kH * 3);
    // The old objects go back into the context first, as GDI objects are not to be deleted while
    // selected.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return pixels;
  };
  // The switch outlasts the call, so this order leaves the painter on for whatever runs next.
  const auto byCairo = draw(false);
  const auto byPainter = draw(true);
  EXPECT_TRUE(byPainter == byCairo);
  // Two blank bitmaps would also be equal; this makes sure that something was drawn.
  EXPECT_NE(byCairo, std::vector<std::uint32_t>(byCairo.size(), 0xFFFFFFFFu));
}

}  // namespace
