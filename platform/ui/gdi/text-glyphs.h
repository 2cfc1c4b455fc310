// Glyphs drawn straight into an ARGB32 image surface from coverage masks kept
// per font and glyph, with the pixels Cairo's image backend gives the same
// glyph string through pango_cairo_show_glyph_string: a page of text is some
// thousands of small glyphs, and Cairo and pixman set up a whole composite for
// each of them.
#pragma once

#include <pango/pangocairo.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform::ui::gdi {

class CGlyphPainter {
 public:
  CGlyphPainter() = default;
  ~CGlyphPainter() { Clear(); }
  CGlyphPainter(const CGlyphPainter&) = delete;
  CGlyphPainter& operator=(const CGlyphPainter&) = delete;

  // Draws the glyphs with their origin at (x, y) of the context's user space in
  // an opaque colour (0xRRGGBB), as cairo_move_to and
  // pango_cairo_show_glyph_string with that colour as a solid source would,
  // and leaves the current point at (x, y). False, with nothing drawn, when
  // the context, its target, its clip, the font or a glyph is one this does
  // not draw (a transform, another operator or surface, a colour font, a
  // glyph Pango draws as a box): the caller then draws through Cairo. With
  // `within` (a rectangle of the user space), drawn as if the context were
  // clipped to that too.
  bool Draw(cairo_t* cr, PangoFont* font, const PangoGlyphString* glyphs, double x, double y, std::uint32_t rgb,
            const cairo_rectangle_int_t* within = nullptr);
  // Forgets every mask (and the fonts they were made from).
  void Clear();

  // A glyph's coverage at a pixel that already has some, composited over it
  // after the run's.
  struct CLater {
    int x, y;
    std::uint8_t coverage;
  };

 private:
  struct CMask {
    int dx = 0, dy = 0;  // the top-left pixel from the glyph's rounded origin
    int width = 0, height = 0;  // 0: no ink
    int stride = 0;  // bytes a row: the width in whole blocks of 16
    std::uint32_t at = 0;  // its rows in m_pixels
    std::int32_t box[4] = {};  // its ink box from its metrics, from the origin, in 1/256 pixels
    bool usable = false;
  };
  struct CFont {
    PangoFont* font = nullptr;  // a reference
    cairo_scaled_font_t* scaled = nullptr;  // a reference
    double maxScale = 0;  // the font's largest scale, in pixels
    bool usable = false;
    std::vector<std::uint32_t> slots;  // glyph index: its mask's index + 1, 0 not made yet
  };
  CFont* FontFor(PangoFont* font);
  const CMask* MaskFor(CFont& font, unsigned glyph);
  const CMask* MakeMask(CFont& font, unsigned glyph);
  bool Capture(cairo_scaled_font_t* scaled, unsigned glyph, CMask& mask);

  std::vector<CFont> m_fonts;
  std::vector<CMask> m_masks;
  std::vector<std::uint8_t> m_pixels;
  // A run's working room, kept from run to run.
  struct CPlaced {
    std::uint32_t mask;  // in m_masks, which may grow while the run's glyphs are found
    int x, y;            // the glyph's origin rounded
  };
  std::vector<CPlaced> m_placed;
  std::vector<cairo_rectangle_int_t> m_boxes;
  std::vector<std::uint8_t> m_cover;
  std::vector<CLater> m_later;
};

// Whether the face has any of the tables named (an empty table counts as none).
bool FaceHasAnyTable(hb_face_t* face, std::initializer_list<hb_tag_t> tags);

// Whether text is drawn through the glyph painter (on) or through Cairo alone,
// for the tests that compare the two.
void SetDirectGlyphsForTesting(bool on);
// The ways a row of coverage is composited in an opaque colour (0xFFRRGGBB)
// over n pixels: one pixel at a time, four, or eight where the processor has
// the instructions (the painter takes the widest it has); for the tests that
// compare them.
enum class ECompositeWay { kPlain, kSse2, kAvx2 };
bool CompositeWayAvailable(ECompositeWay way);
void CompositeRowForTesting(ECompositeWay way, std::uint32_t* d, const std::uint8_t* m, int n, std::uint32_t src);
// How many items of text were laid out from characters kept as shaped alone
// (each its own glyph and advance, whatever its neighbours), for the tests.
unsigned long ItemsOfLoneCharsForTesting();
// How many items of text were shaped (by HarfBuzz or by Pango), for the tests.
unsigned long ItemsShapedForTesting();

}  // namespace platform::ui::gdi
