/*
 * Turns a laid-out report into the bytes of a PDF or of a PNG, JPEG, BMP, GIF or TIFF image. Both
 * paths draw through CPainter: RenderPdf straight onto Cairo's PDF surface, RenderImage by way of
 * RasterizePage, whose 0xRRGGBB pixels the encoders repack for their format. PDF and TIFF carry
 * all pages, the other formats the first one only. Output is gathered in memory, and failures the
 * code detects are thrown as CReportError.
 */
#include "reportengine/render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <pugixml.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <strings.h>

#include "reportengine/painter.h"

namespace reportengine {

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
  // can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Cairo may call this until the surface is finished, so the vector behind closure has to outlive
// the surface.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<CBytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

CBytes EncodePng(const CPixels& px) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  CBytes out;
  // libpng reports errors by jumping back here, as no error handlers were given when the struct
  // was created.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw CReportError("The PNG image could not be written.");
  }
  // Appends to the vector instead of a file. The empty flush function is needed: given null,
  // libpng falls back to its own, which treats the pointer as a FILE.
  png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t len) {
    auto* o = static_cast<CBytes*>(png_get_io_ptr(p));
    o->insert(o->end(), data, data + len);
  }, [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(px.width), static_cast<png_uint_32>(px.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(px.width) * 3);
  for (int y = 0; y < px.height; ++y) {
    for (int x = 0; x < px.width; ++x) {
      std::uint32_t p = px.data[static_cast<std::size_t>(y) * px.width + x];
      // The casts keep the low byte of each shift: 0x112233 is written as 0x11, 0x22, 0x33.
      row[x * 3] = static_cast<png_byte>(p >> 16), row[x * 3 + 1] = static_cast<png_byte>(p >> 8), row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

struct CJpegError {
  // Has to remain first, since error_exit casts a pointer to it back to CJpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

CBytes EncodeJpeg(const CPixels& px) {
  jpeg_compress_struct info;
  CJpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<CJpegError*>(c->err)->jump, 1); };
  // libjpeg allocates this buffer and may replace it as the output grows. Pointer and size are
  // final only after jpeg_finish_compress, and freeing it is left to this function.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    free(buffer);
    throw CReportError("The JPEG image could not be written.");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(px.width);
  info.image_height = static_cast<JDIMENSION>(px.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Reads in_color_space, so it comes after that is set, and it resets the quality, so it comes
  // before jpeg_set_quality.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(px.width) * 3);
  while (info.next_scanline < info.image_height) {
    // next_scanline moves on with each jpeg_write_scanlines call, which is what ends the loop.
    const std::uint32_t* src = &px.data[static_cast<std::size_t>(info.next_scanline) * px.width];
    for (int x = 0; x < px.width; ++x)
      row[x * 3] = static_cast<unsigned char>(src[x] >> 16), row[x * 3 + 1] = static_cast<unsigned char>(src[x] >> 8),
      row[x * 3 + 2] = static_cast<unsigned char>(src[x]);
    unsigned char* rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Copied because a vector cannot take over memory that came from malloc.
  CBytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

// Writes a 24-bit uncompressed BMP by hand. The vector starts as zeros, so header fields not set
// here read as 0, among them the compression field.
CBytes EncodeBmp(const CPixels& px, double dpiX, double dpiY) {
  // Rounds each row up to a multiple of 4 bytes: 3 pixels are 9 bytes, stored as 12.
  std::size_t rowBytes = (static_cast<std::size_t>(px.width) * 3 + 3) & ~static_cast<std::size_t>(3);
  std::size_t size = 54 + rowBytes * static_cast<std::size_t>(px.height);
  CBytes out(size, 0);
  // Writes the low byte first whatever the machine's own byte order: 54 becomes 0x36, 0, 0, 0.
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(px.width));
  // A positive height declares the bottom row first, which the row order in the loop below must
  // match.
  put32(22, static_cast<std::uint32_t>(px.height));
  out[26] = 1;
  out[28] = 24;
  put32(34, static_cast<std::uint32_t>(rowBytes * px.height));
  // BMP stores pixels per metre: 96 per inch divided by 0.0254 is 3779.5, rounded to 3780.
  put32(38, static_cast<std::uint32_t>(std::lround(dpiX / 0.0254)));
  put32(42, static_cast<std::uint32_t>(std::lround(dpiY / 0.0254)));
  for (int y = 0; y < px.height; ++y) {
    std::uint8_t* dst = out.data() + 54 + rowBytes * static_cast<std::size_t>(px.height - 1 - y);
    for (int x = 0; x < px.width; ++x) {
      std::uint32_t p = px.data[static_cast<std::size_t>(y) * px.width + x];
      // The reverse of the PNG and JPEG rows: BMP wants blue, green, red.
      dst[x * 3] = static_cast<std::uint8_t>(p), dst[x * 3 + 1] = static_cast<std::uint8_t>(p >> 8), dst[x * 3 + 2] = static_cast<std::uint8_t>(p >> 16);
    }
  }
  return out;
}

// GIF holds at most 256 colours, so giflib first reduces the picture to a palette and one index
// per pixel. A page with more colours than that loses some of them.
CBytes EncodeGif(const CPixels& px) {
  std::size_t n = static_cast<std::size_t>(px.width) * px.height;
  std::vector<GifByteType> r(n), g(n), b(n), indices(n);
  for (std::size_t i = 0; i < n; ++i)
    r[i] = static_cast<GifByteType>(px.data[i] >> 16), g[i] = static_cast<GifByteType>(px.data[i] >> 8), b[i] = static_cast<GifByteType>(px.data[i]);
  // Goes in as the largest palette allowed and comes back as the number of colours giflib chose.
  int colors = 256;
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map || GifQuantizeBuffer(static_cast<unsigned>(px.width), static_cast<unsigned>(px.height), &colors, r.data(), g.data(), b.data(),
                                indices.data(), map->Colors) == GIF_ERROR) {
    GifFreeMapObject(map);
    throw CReportError("The GIF image could not be written.");
  }
  CBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, [](GifFileType* f, const GifByteType* data, int len) {
    auto* o = static_cast<CBytes*>(f->UserData);
    o->insert(o->end(), data, data + len);
    return len;
  }, &error);
  // Each step runs only if the one before succeeded. The palette goes in with the screen, so the
  // image itself needs none.
  bool ok = gif && EGifPutScreenDesc(gif, px.width, px.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, px.width, px.height, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < px.height; ++y) ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * px.width, px.width) == GIF_OK;
  // Closing comes before the test of ok, so the file object is released even after a failed line;
  // the other order would skip it.
  if (gif) ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) throw CReportError("The GIF image could not be written.");
  return out;
}

// libtiff over a growing buffer.
struct CTiffBuffer {
  CBytes data;
  // Can stand past the end of data after a seek; the next write then fills the gap with zeros.
  toff_t pos = 0;
};

// Writes one TIFF directory per page into a memory buffer. libtiff goes back to fill in offsets
// already passed, so the callbacks must support seeking and overwriting, not just appending.
CBytes EncodeTiff(const std::vector<CPixels>& pages, double dpiX, double dpiY) {
  CTiffBuffer buf;
  TIFF* tif = TIFFClientOpen(
      "report", "w", &buf,
      [](thandle_t h, tdata_t data, tsize_t size) -> tsize_t {
        auto* b = static_cast<CTiffBuffer*>(h);
        if (b->pos >= b->data.size()) return 0;
        tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(b->data.size() - b->pos));
        std::memcpy(data, b->data.data() + b->pos, static_cast<std::size_t>(n));
        b->pos += n;
        return n;
      },
      [](thandle_t h, tdata_t data, tsize_t size) -> tsize_t {
        auto* b = static_cast<CTiffBuffer*>(h);
        // Grows only when the write passes the end: 8 bytes at position 96 of 100 make it 104,
        // while 4 bytes at position 8 leave the size alone.
        if (b->pos + size > b->data.size()) b->data.resize(b->pos + size);
        std::memcpy(b->data.data() + b->pos, data, static_cast<std::size_t>(size));
        b->pos += size;
        return size;
      },
      [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* b = static_cast<CTiffBuffer*>(h);
        if (whence == SEEK_SET) b->pos = off;
        else if (whence == SEEK_CUR) b->pos += off;
        else b->pos = b->data.size() + off;
        return b->pos;
      },
      [](thandle_t) -> int { return 0; }, [](thandle_t h) -> toff_t { return static_cast<CTiffBuffer*>(h)->data.size(); },
      [](thandle_t, tdata_t*, toff_t*) -> int { return 0; }, [](thandle_t, tdata_t, toff_t) {});
  if (!tif) throw CReportError("The TIFF image could not be written.");
  std::size_t index = 0;
  for (const CPixels& px : pages) {
    // TIFFWriteDirectory begins a new, empty directory, so the tags are set again for each page.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(px.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(px.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpiX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpiY));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Page numbers count from 0 beside the total: three pages are 0 of 3, 1 of 3 and 2 of 3.
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(pages.size()));
    std::vector<unsigned char> row(static_cast<std::size_t>(px.width) * 3);
    for (int y = 0; y < px.height; ++y) {
      for (int x = 0; x < px.width; ++x) {
        std::uint32_t p = px.data[static_cast<std::size_t>(y) * px.width + x];
        row[x * 3] = static_cast<unsigned char>(p >> 16), row[x * 3 + 1] = static_cast<unsigned char>(p >> 8), row[x * 3 + 2] = static_cast<unsigned char>(p);
      }
      if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
        TIFFClose(tif);
        throw CReportError("The TIFF image could not be written.");
      }
    }
    TIFFWriteDirectory(tif);
    ++index;
  }
  // Closing may still write through the callbacks, so the buffer is moved out only afterwards.
  TIFFClose(tif);
  return std::move(buf.data);
}

}  // namespace

CPixels RasterizePage(const CPage& page, CTextEngine& text, double dpiX, double dpiY) {
  if (dpiX <= 0 || dpiY <= 0 || dpiX > 2400 || dpiY > 2400) throw CReportError("The resolution " + std::to_string(dpiX) + " × " + std::to_string(dpiY) + " is not valid.", CReportError::kInvalidArgument);
  // Part pixels round up: 595.276 points at 96 per inch are 793.7, so 794. The small subtraction
  // keeps rounding noise from turning an exact 816 into 817.
  int w = static_cast<int>(std::ceil(page.width / 72.0 * dpiX - 1e-6));
  int h = static_cast<int>(std::ceil(page.height / 72.0 * dpiY - 1e-6));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw CReportError("The page is too large for an image.");
  }
  cairo_t* cr = cairo_create(surface);
  // The last row and column may be a part of a pixel beyond the page: white too.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Gives the painter its unit, the point: at 96 per inch one point covers 1.333 pixels.
  cairo_scale(cr, dpiX / 72.0, dpiY / 72.0);
  CPainter painter(text);
  painter.Paint(cr, page);
  cairo_destroy(cr);
  // Cairo must finish pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  CPixels px;
  px.width = w, px.height = h;
  px.data.resize(static_cast<std::size_t>(w) * h);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    // Clears the top byte, which RGB24 leaves undefined, so the encoders get plain 0xRRGGBB.
    // Source rows are found by stride because Cairo may pad them.
    for (int x = 0; x < w; ++x) px.data[static_cast<std::size_t>(y) * w + x] = src[x] & 0xFFFFFF;
  }
  cairo_surface_destroy(surface);
  return px;
}

CBytes RenderPdf(const CRenderedReport& report, CTextEngine& text, const CPdfOptions& options) {
  CBytes out;
  // Cairo wants a size at creation. 612 by 792 points, US Letter, serves only a report without
  // pages; otherwise each page sets its own size below.
  double w = report.pages.empty() ? 612 : report.pages[0].width, h = report.pages.empty() ? 792 : report.pages[0].height;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendBytes, &out, w, h);
  // Without a given date Cairo stamps the current time, and the same report would give different
  // bytes on each run.
  if (!options.creationDate.empty()) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, options.creationDate.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, options.creationDate.c_str());
  }
  if (!report.name.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, report.name.c_str());
  cairo_t* cr = cairo_create(surface);
  // One painter for the whole document, so a picture shared by many pages is decoded once.
  CPainter painter(text);
  for (const CPage& page : report.pages) {
    // Has to come before anything is drawn on the page it applies to.
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    painter.Paint(cr, page);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Writes the rest of the document through AppendBytes. The status is read after this to catch
  // late errors, and before the surface is destroyed.
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw CReportError(std::string("The PDF document could not be written: ") + cairo_status_to_string(status));
  return out;
}

// Empty information, or an element that is absent, leaves the defaults of CImageOptions in place.
CImageOptions ParseImageDeviceInfo(std::string_view deviceInfo) {
  CImageOptions o;
  if (deviceInfo.empty()) return o;
  pugi::xml_document doc;
  if (!doc.load_buffer(deviceInfo.data(), deviceInfo.size()))
    throw CReportError("The device information is not valid XML.", CReportError::kInvalidArgument);
  pugi::xml_node root = doc.child("DeviceInfo");
  if (!root) throw CReportError("The device information has no DeviceInfo element.", CReportError::kInvalidArgument);
  if (pugi::xml_node f = root.child("OutputFormat")) o.outputFormat = f.text().get();
  auto dpi = [&](const char* name, double& v) {
    if (pugi::xml_node n = root.child(name)) {
      char* end = nullptr;
      v = std::strtod(n.text().get(), &end);
      // The number must use up the whole text: "96dpi" stops at the d and is refused, and an empty
      // element gives 0 and is refused too. The upper limit is checked in RasterizePage.
      if (!end || *end || v <= 0) throw CReportError(std::string("The device information's ") + name + " is not a resolution.", CReportError::kInvalidArgument);
    }
  };
  dpi("DpiX", o.dpiX);
  dpi("DpiY", o.dpiY);
  return o;
}

// An empty result means the format is unknown; RenderImage relies on that to refuse it.
std::string ImageMimeType(const std::string& format) {
  std::string f = Upper(format);
  if (f == "PNG") return "image/png";
  if (f == "JPEG" || f == "JPG") return "image/jpeg";
  if (f == "BMP") return "image/bmp";
  if (f == "GIF") return "image/gif";
  if (f == "TIFF" || f == "TIF") return "image/tiff";
  return {};
}

CBytes RenderImage(const CRenderedReport& report, CTextEngine& text, const CImageOptions& options) {
  std::string f = Upper(options.outputFormat);
  // Tested ahead of the general check so that EMF gets its own message and not the one for unknown
  // formats.
  if (f == "EMF") throw CReportError("The image format EMF is not rendered here.", CReportError::kInvalidArgument);
  if (ImageMimeType(f).empty()) throw CReportError("The image format \"" + options.outputFormat + "\" is not known.", CReportError::kInvalidArgument);
  // Has to precede pages.front(), which is undefined on an empty vector.
  if (report.pages.empty()) throw CReportError("The report has no page.");
  if (f == "TIFF" || f == "TIF") {
    std::vector<CPixels> pages;
    // All pages are held as pixels at once, 4 bytes each: a Letter page at 300 per inch is 2550 by
    // 3300, about 34 MB.
    for (const CPage& p : report.pages) pages.push_back(RasterizePage(p, text, options.dpiX, options.dpiY));
    return EncodeTiff(pages, options.dpiX, options.dpiY);
  }
  CPixels px = RasterizePage(report.pages.front(), text, options.dpiX, options.dpiY);
  if (f == "PNG") return EncodePng(px);
  if (f == "JPEG" || f == "JPG") return EncodeJpeg(px);
  if (f == "BMP") return EncodeBmp(px, options.dpiX, options.dpiY);
  // Only GIF is left, as ImageMimeType has refused unknown names. A format added there needs its
  // own branch here, or it would come out as a GIF.
  return EncodeGif(px);
}

}  // namespace reportengine
