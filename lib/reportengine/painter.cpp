/*
 * Draws a page's boxes with Cairo in list order, so later boxes cover earlier ones, and decodes
 * the embedded pictures they show. Paint whitens the page and passes each box to PaintBox, which
 * finishes lines and polygons itself and takes the other kinds through background, picture, text
 * and borders. DecodeImage picks a decoder from the leading bytes of the data, and the painter
 * caches each outcome, failures included. Changes of clip or matrix sit between cairo_save and
 * cairo_restore, so one box does not disturb the next.
 */
#include "reportengine/painter.h"

#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <pango/pangocairo.h>

#include <csetjmp>
#include <cstring>

namespace reportengine {

namespace {

// Splits 0xRRGGBB into Cairo's channels from 0 to 1: 0xFF8000 becomes 1, 0.502 and 0.
void SetColor(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Dash lengths grow with the width: a dashed side 2 points wide is drawn 6 on and 4 off, a dotted
// one 2 on and 2 off.
void SetLineStyle(cairo_t* cr, const CBorderSide& side) {
  cairo_set_line_width(cr, side.width);
  if (side.style == CBorderSide::Dashed) {
    double d[] = {side.width * 3, side.width * 2};
    cairo_set_dash(cr, d, 2, 0);
  } else if (side.style == CBorderSide::Dotted) {
    double d[] = {side.width, side.width};
    cairo_set_dash(cr, d, 2, 0);
  } else {
    // The dash stays in the context until replaced. PaintBorders draws four sides under one saved
    // state, so a solid side after a dashed one needs this reset.
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

// A read position over borrowed bytes, used by the PNG and GIF callbacks; the bytes must outlive
// it.
struct CReadCursor {
  const CBytes* bytes;
  std::size_t pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* c = static_cast<CReadCursor*>(closure);
  // Cairo expects exactly the requested length, so a short remainder is an error: at position 96
  // of 100 bytes, a request for 8 fails.
  if (c->pos + length > c->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, c->bytes->data() + c->pos, length);
  c->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

struct CJpegError {
  // Must stay the first member: error_exit receives a pointer to it and casts that to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

cairo_surface_t* DecodeJpeg(const CBytes& bytes) {
  jpeg_decompress_struct info;
  CJpegError err;
  info.err = jpeg_std_error(&err.mgr);
  // libjpeg's default handler ends the process; this one jumps back to the setjmp below.
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<CJpegError*>(c->err)->jump, 1); };
  cairo_surface_t* surface = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Gives three bytes per pixel even for a grey picture. It has to stand between jpeg_read_header,
  // which sets a default, and jpeg_start_decompress, which uses the choice.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_width > 20000 || info.output_height > 20000) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width), static_cast<int>(info.output_height));
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::vector<unsigned char> line(info.output_width * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char* rows[] = {line.data()};
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    unsigned y = info.output_scanline;
    jpeg_read_scanlines(&info, rows, 1);
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (unsigned x = 0; x < info.output_width; ++x) out[x] = 0xFF000000u | line[x * 3] << 16 | line[x * 3 + 1] << 8 | line[x * 3 + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // The pixels were written behind Cairo's back; this tells it to drop anything it holds about the
  // old contents.
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Draws the first frame onto a surface of the GIF's whole screen size. Parts the frame leaves out
// stay transparent, as a new ARGB32 surface starts cleared.
cairo_surface_t* DecodeGif(const CBytes& bytes) {
  CReadCursor cursor{&bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&cursor, [](GifFileType* g, GifByteType* buf, int len) -> int {
    auto* c = static_cast<CReadCursor*>(g->UserData);
    // Unlike ReadPng, this hands over what is left and reports the shorter count, leaving the
    // judgement to giflib.
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(len), c->bytes->size() - c->pos));
    std::memcpy(buf, c->bytes->data() + c->pos, static_cast<std::size_t>(n));
    c->pos += static_cast<std::size_t>(n);
    return n;
  }, &error);
  if (!gif) return nullptr;
  cairo_surface_t* surface = nullptr;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SWidth > 0 && gif->SWidth < 20000 && gif->SHeight < 20000) {
    SavedImage& img = gif->SavedImages[0];
    // The frame's own colour table goes before the shared one. With neither, the loop skips each
    // pixel and the surface stays transparent.
    ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb;
    // No colour index equals -1, so without a transparent colour nothing is skipped on that
    // account.
    int transparent = DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK ? gcb.TransparentColor : -1;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gif->SWidth, gif->SHeight);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < img.ImageDesc.Height; ++y)
      for (int x = 0; x < img.ImageDesc.Width; ++x) {
        int px = img.ImageDesc.Left + x, py = img.ImageDesc.Top + y;
        if (px >= gif->SWidth || py >= gif->SHeight || !map) continue;
        int index = img.RasterBits[y * img.ImageDesc.Width + x];
        if (index == transparent || index >= map->ColorCount) continue;
        GifColorType c = map->Colors[index];
        // Pixels are either left clear or written fully opaque, so Cairo's premultiplied alpha
        // needs no scaling here.
        reinterpret_cast<std::uint32_t*>(data + py * stride)[px] = 0xFF000000u | c.Red << 16 | c.Green << 8 | c.Blue;
      }
    cairo_surface_mark_dirty(surface);
  }
  DGifCloseFile(gif, &error);
  return surface;
}

// Reads uncompressed BMPs of 24 or 32 bits per pixel and gives nullptr for other kinds.
cairo_surface_t* DecodeBmp(const CBytes& b) {
  auto u32 = [&](std::size_t o) { return static_cast<std::uint32_t>(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24); };
  auto u16 = [&](std::size_t o) { return static_cast<unsigned>(b[o] | b[o + 1] << 8); };
  // The file header (14 bytes) and the info header (40) must be there before u32 and u16 index
  // into them.
  if (b.size() < 54) return nullptr;
  std::uint32_t offset = u32(10);
  int width = static_cast<int>(u32(18));
  int height = static_cast<int>(u32(22));
  unsigned bpp = u16(28);
  if (u32(30) != 0 || (bpp != 24 && bpp != 32) || width <= 0 || width > 20000 || height == 0 || std::abs(height) > 20000) return nullptr;
  // A positive height means the bottom row is stored first, a negative one the top row.
  bool bottomUp = height > 0;
  height = std::abs(height);
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
  std::size_t rowBytes = (static_cast<std::size_t>(width) * bpp / 8 + 3) & ~static_cast<std::size_t>(3);
  if (offset + rowBytes * static_cast<std::size_t>(height) > b.size()) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = b.data() + offset + rowBytes * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = src + x * (bpp / 8);
      // Stored as blue, green, red; the fourth byte of a 32-bit pixel is ignored.
      out[x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

// The caller owns the returned surface and must destroy it; CPainter leaves that to its
// destructor.
cairo_surface_t* DecodeImage(const CBytes& bytes) {
  if (bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
    CReadCursor cursor{&bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &cursor);
    // Cairo reports a failed load through an error surface, not a null pointer. It is turned into
    // nullptr to match the other decoders.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }
  if (bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return DecodeJpeg(bytes);
  if (bytes.size() > 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0) return DecodeGif(bytes);
  if (bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBmp(bytes);
  return nullptr;
}

CPainter::~CPainter() {
  for (auto& [key, surface] : m_images)
    if (surface) cairo_surface_destroy(surface);
}

// The key is the buffer's address and does not keep the buffer alive. Buffers must therefore live
// as long as the painter, or a new one at a reused address would get the old picture.
cairo_surface_t* CPainter::Decode(const std::shared_ptr<const CBytes>& bytes) {
  auto it = m_images.find(bytes.get());
  if (it != m_images.end()) return it->second;
  cairo_surface_t* s = DecodeImage(*bytes);
  // A null result is stored too, so an undecodable picture repeated on 50 pages is tried once.
  m_images[bytes.get()] = s;
  return s;
}

void CPainter::Paint(cairo_t* cr, const CPage& page) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, page.width, page.height);
  cairo_fill(cr);
  for (const CBox& box : page.boxes) PaintBox(cr, box);
  cairo_restore(cr);
}

void CPainter::PaintBox(cairo_t* cr, const CBox& box) {
  cairo_save(cr);
  if (box.kind == CBox::Line) {
    const CBorderSide& side = box.border[0];
    SetColor(cr, side.color);
    SetLineStyle(cr, side);
    cairo_move_to(cr, box.x, box.y);
    cairo_line_to(cr, box.x + box.w, box.y + box.h);
    cairo_stroke(cr);
    cairo_restore(cr);
    return;
  }
  if (box.kind == CBox::Polygon) {
    if (box.points.size() >= 3) {
      // The corners are relative to the box: with x = 100, a corner at 5 lands at 105.
      cairo_translate(cr, box.x, box.y);
      cairo_move_to(cr, box.points[0].first, box.points[0].second);
      for (std::size_t i = 1; i < box.points.size(); ++i) cairo_line_to(cr, box.points[i].first, box.points[i].second);
      cairo_close_path(cr);
      if (box.hasBackground) {
        SetColor(cr, box.background);
        // Keeps the path for the outline that follows; cairo_fill would consume it.
        if (box.border[0].style != CBorderSide::None) cairo_fill_preserve(cr);
        else cairo_fill(cr);
      }
      if (box.border[0].style != CBorderSide::None) {
        SetColor(cr, box.border[0].color);
        SetLineStyle(cr, box.border[0]);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
      }
      // The path is not part of what cairo_restore brings back. A polygon with neither fill nor
      // outline would otherwise leave its path to the next box.
      cairo_new_path(cr);
    }
    cairo_restore(cr);
    return;
  }
  if (box.hasBackground) {
    SetColor(cr, box.background);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    cairo_fill(cr);
  }
  if (box.kind == CBox::Image && box.image) PaintImage(cr, box);
  if ((box.kind == CBox::Text || box.kind == CBox::Frame) && !box.text.empty()) PaintText(cr, box);
  // Comes last so that background, picture and text cannot cover the borders.
  PaintBorders(cr, box);
  cairo_restore(cr);
}

void CPainter::PaintText(cairo_t* cr, const CBox& box) {
  const CTextStyle& st = box.textStyle;
  double innerW = box.w - st.padLeft - st.padRight;
  double innerH = box.h - st.padTop - st.padBottom;
  if (innerW <= 0 || innerH <= 0) return;
  PangoLayout* layout = m_text.Layout(box.text, st, innerW);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double textH = static_cast<double>(logical.height) / PANGO_SCALE;
  double y = box.y + st.padTop;
  // With 20 points of room and 12 of text, the text moves down 4. Text taller than the room gives
  // a negative shift, so Middle loses both ends to the clip and Bottom loses its beginning.
  if (st.valign == CTextStyle::Middle) y += (innerH - textH) / 2;
  else if (st.valign == CTextStyle::Bottom) y += innerH - textH;
  cairo_save(cr);
  cairo_rectangle(cr, box.x, box.y, box.w, box.h);
  cairo_clip(cr);
  SetColor(cr, st.color);
  cairo_move_to(cr, box.x + st.padLeft, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Strokes are centred on the box's edges, so half of each width falls outside the box. The rows of
// the table follow the order of CBox::border.
void CPainter::PaintBorders(cairo_t* cr, const CBox& box) {
  const double x0 = box.x, y0 = box.y, x1 = box.x + box.w, y1 = box.y + box.h;
  const double lines[4][4] = {{x0, y0, x0, y1}, {x0, y0, x1, y0}, {x1, y0, x1, y1}, {x0, y1, x1, y1}};
  for (int i = 0; i < 4; ++i) {
    const CBorderSide& side = box.border[i];
    if (side.style == CBorderSide::None || side.width <= 0) continue;
    SetColor(cr, side.color);
    if (side.style == CBorderSide::Double) {
      CBorderSide thin = side;
      thin.width = std::max(0.25, side.width / 3);
      thin.style = CBorderSide::Solid;
      SetLineStyle(cr, thin);
      // A double side 3 points wide becomes two 1 point lines centred 1 point either side of the
      // edge, with a 1 point gap, filling the full 3 points.
      double off = side.width / 3;
      bool vertical = i == 0 || i == 2;
      for (double d : {-off, off}) {
        cairo_move_to(cr, lines[i][0] + (vertical ? d : 0), lines[i][1] + (vertical ? 0 : d));
        cairo_line_to(cr, lines[i][2] + (vertical ? d : 0), lines[i][3] + (vertical ? 0 : d));
        cairo_stroke(cr);
      }
      continue;
    }
    SetLineStyle(cr, side);
    cairo_move_to(cr, lines[i][0], lines[i][1]);
    cairo_line_to(cr, lines[i][2], lines[i][3]);
    cairo_stroke(cr);
  }
}

void CPainter::PaintImage(cairo_t* cr, const CBox& box) {
  cairo_surface_t* img = Decode(box.image);
  if (!img) return;
  double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, box.x, box.y, box.w, box.h);
  cairo_clip(cr);
  cairo_translate(cr, box.x, box.y);
  // A picture 96 pixels wide is 72 points. Sizings other than the two below keep this scale, and
  // the clip cuts what exceeds the box.
  double sx = 72.0 / 96, sy = 72.0 / 96;  // pixels at 96 per inch
  if (box.sizing == "Fit") sx = box.w / iw, sy = box.h / ih;
  else if (box.sizing == "FitProportional") sx = sy = std::min(box.w / iw, box.h / ih);
  cairo_scale(cr, sx, sy);
  // Cairo fixes a source to the matrix in force when it is set, so this must follow the translate
  // and scale.
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace reportengine
