// The one painter: draws a laid-out page with Cairo, for every output (PDF
// pages, images, the viewer's screen). The Cairo context's unit must be the
// point; the caller scales it for a resolution. Images embedded in the report
// (PNG, JPEG, GIF, BMP) are decoded once per painter.
#pragma once

#include <map>
#include <memory>

#include "reportengine/page.h"
#include "reportengine/text.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace reportengine {

class CPainter {
 public:
  explicit CPainter(CTextEngine& text) : m_text(text) {}
  ~CPainter();
  CPainter(const CPainter&) = delete;
  CPainter& operator=(const CPainter&) = delete;

  // Paints the page on white.
  void Paint(cairo_t* cr, const CPage& page);

 private:
  cairo_surface_t* Decode(const std::shared_ptr<const CBytes>& bytes);
  void PaintBox(cairo_t* cr, const CBox& box);
  void PaintText(cairo_t* cr, const CBox& box);
  void PaintBorders(cairo_t* cr, const CBox& box);
  void PaintImage(cairo_t* cr, const CBox& box);

  CTextEngine& m_text;
  std::map<const CBytes*, cairo_surface_t*> m_images;
};

// Decodes PNG, JPEG, GIF (first frame) or BMP bytes to an ARGB32 surface;
// nullptr for anything else.
cairo_surface_t* DecodeImage(const CBytes& bytes);

}  // namespace reportengine
