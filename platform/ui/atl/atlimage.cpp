// CImage: PNG through libpng's simplified interface, JPEG through libjpeg
// (with its errors turned into a failed load instead of an exit), BMP read and
// written here; every picture lives in a 32-bit DIB section.
#include "platform/ui/atl/atlimage.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cwctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/codepage.h"

namespace {

// The largest picture a file may describe: 16384 x 16384 pixels.
constexpr int kMaxSide = 16384;

// A null path becomes an empty string, and an unpaired surrogate is replaced rather than making
// the conversion fail.
std::string Utf8(LPCWSTR path) {
  return path ? platform::Utf8FromWide(path, platform::LoneSurrogate::kReplace) : std::string();
}

// A decoded picture: top-down BGRA rows.
struct CPixels {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  // Holds width * height * 4 bytes with no padding between rows, so row y starts at y * width * 4.
  // Load depends on that layout when it copies rows out.
  std::vector<BYTE> bgra;
};

// Works in two stages: the begin call parses the header and fills in the size and format, the
// finish call decodes into the buffer sized from them. Each early return after a successful begin
// frees the image's read state.
bool DecodePng(const BYTE* data, std::size_t size, CPixels& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  // Must be read before the next line overwrites the format: until then it describes the file,
  // afterwards the layout requested from libpng.
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_BGRA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.bgra.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  // A row stride of 0 means tightly packed rows, which matches the buffer allocated just above.
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

// The manager has to stay the first member: libjpeg hands back a pointer to it, and JpegFail casts
// that pointer to the whole structure to reach the jump buffer.
struct CJpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires its error_exit handler not to return, so control goes back to the setjmp of the
// running decode or save, which cleans up and reports failure.
[[noreturn]] void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<CJpegError*>(info->err)->jump, 1);
}

// Swallows warnings and trace messages, so a decode that only raises warnings still counts as a
// success.
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const BYTE* data, std::size_t size, CPixels& out) {
  jpeg_decompress_struct info{};
  CJpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegQuiet;
  // Nothing with a destructor lives between here and the jump.
  BYTE* buffer = nullptr;
  // Must be armed before the first libjpeg call that can fail, since JpegFail jumps here. The
  // structure was zeroed at its declaration, so destroying it is valid even if creation itself
  // failed.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // Checked between reading the header and starting the decoder, so an oversized picture is
  // refused before its pixel buffer is allocated. At the limit that buffer is 16384 * 4 * 16384
  // bytes, or 1 GiB.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
      info.image_height > kMaxSide) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // A libjpeg-turbo colour space that yields four bytes per pixel with the alpha byte set to 0xFF,
  // so rows need no conversion afterwards. It must be set after the header is read, which resets
  // it, and before decompression starts.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
  buffer = static_cast<BYTE*>(std::malloc(stride * info.output_height));
  if (!buffer) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    // output_scanline advances as rows are delivered, so it serves both as the loop counter and as
    // the index of the next destination row.
    JSAMPROW row = buffer + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.hasAlpha = false;
  jpeg_destroy_decompress(&info);
  // The vector is filled only after the decompressor is destroyed, so no libjpeg error can jump
  // across its allocation.
  out.bgra.assign(buffer, buffer + stride * static_cast<std::size_t>(out.height));
  std::free(buffer);
  return true;
}

template <typename T>
T Read(const BYTE* p) {
  // Copying through memcpy avoids an unaligned access: the BMP fields read with this sit at
  // offsets such as 10, 18 and 22.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Uncompressed 24- and 32-bit BMP files (bottom-up or top-down).
bool DecodeBmp(const BYTE* data, std::size_t size, CPixels& out) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so every fixed-offset read
  // below stays inside the data.
  if (size < 54) return false;
  const DWORD offBits = Read<DWORD>(data + 10);
  const LONG width = Read<LONG>(data + 18);
  const LONG rawHeight = Read<LONG>(data + 22);
  const WORD bits = Read<WORD>(data + 28);
  const DWORD compression = Read<DWORD>(data + 30);
  // INT32_MIN is refused because the next line negates negative heights, and that value has no
  // positive counterpart.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || width > kMaxSide) return false;
  const LONG height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (height > kMaxSide || (bits != 24 && bits != 32) || compression != BI_RGB) return false;
  const std::size_t bytes = bits / 8;
  // BMP rows are padded to a multiple of four bytes. A 24-bit row 5 pixels wide holds 15 bytes,
  // and (15 + 3) / 4 * 4 gives 16.
  const std::size_t stride = (bytes * static_cast<std::size_t>(width) + 3) / 4 * 4;
  // The offset is compared with the size first, so the unsigned subtraction cannot wrap. Only then
  // is the space left compared with the full pixel array.
  if (offBits > size || size - offBits < stride * static_cast<std::size_t>(height)) return false;
  out.width = width;
  out.height = height;
  out.hasAlpha = false;
  out.bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
  for (LONG y = 0; y < height; ++y) {
    // A positive height means the file stores its bottom row first. With height 3, output row 0
    // comes from file row 2.
    const LONG fileRow = rawHeight > 0 ? height - 1 - y : y;
    const BYTE* src = data + offBits + stride * static_cast<std::size_t>(fileRow);
    BYTE* dst = out.bgra.data() + static_cast<std::size_t>(y) * width * 4;
    for (LONG x = 0; x < width; ++x) {
      // Only blue, green and red are taken. The fourth byte of a 32-bit file is ignored and the
      // pixel made opaque, in line with hasAlpha being false.
      std::memcpy(dst + x * 4, src + x * bytes, 3);
      dst[x * 4 + 3] = 0xFF;
    }
  }
  return true;
}

std::wstring Extension(LPCWSTR path) {
  std::wstring p(path);
  const auto dot = p.find_last_of(L'.');
  // A dot followed by a separator belongs to a directory name: "a.b/pic" has no extension, while
  // "a.b/pic.JPG" gives ".jpg".
  if (dot == std::wstring::npos || p.find_first_of(L"/\\", dot) != std::wstring::npos) return {};
  std::wstring ext = p.substr(dot);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return ext;
}

struct CFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Takes ownership of the bitmap after destroying the current one. `base` is the lowest address of
// the pixels. For a bottom-up bitmap m_top points at the last row in memory and the pitch is
// negative: a 3 x 2 picture has pitch -12 and m_top at base + 12, so row 1 lands on base.
bool CImage::Adopt(HBITMAP bitmap, BYTE* base, int width, int height, bool bottomUp, bool hasAlpha) {
  Destroy();
  m_bitmap = bitmap;
  m_width = width;
  m_height = height;
  const int stride = width * 4;
  m_pitch = bottomUp ? -stride : stride;
  m_top = bottomUp ? base + static_cast<std::size_t>(height - 1) * stride : base;
  m_hasAlpha = hasAlpha;
  return true;
}

// The sign of the height picks the row order: positive is bottom-up, negative top-down. The old
// picture is replaced only once the new section exists, so a failed call leaves it in place.
BOOL CImage::Create(int width, int height, int bitsPerPixel, DWORD flags) {
  if (width <= 0 || height == 0 || bitsPerPixel != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return FALSE;
  return Adopt(bitmap, static_cast<BYTE*>(bits), width, height < 0 ? -height : height, height > 0,
               (flags & createAlphaChannel) != 0);
}

HRESULT CImage::Load(LPCWSTR path) {
  if (!path) return E_POINTER;
  std::ifstream in(Utf8(path), std::ios::binary);
  if (!in) return E_FAIL;
  // The stream iterators read unformatted bytes, so whitespace in the binary data is kept.
  const std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Load(bytes.data(), bytes.size());
}

HRESULT CImage::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  std::vector<BYTE> bytes;
  BYTE chunk[16384];
  for (;;) {
    ULONG got = 0;
    // A read may return fewer bytes than asked; the loop goes on until one succeeds with zero
    // bytes.
    if (FAILED(stream->Read(chunk, sizeof chunk, &got))) return E_FAIL;
    if (!got) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return Load(bytes.data(), bytes.size());
}

// Chooses the decoder from the leading bytes, never from a file name, testing the size before
// looking at them. Empty data matches no signature and gives E_FAIL. Pixels are built in a
// separate image, so the current picture survives any failure.
HRESULT CImage::Load(const BYTE* data, std::size_t size) {
  if (!data && size) return E_POINTER;
  CPixels pixels;
  static constexpr BYTE kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  bool decoded = false;
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0)
    decoded = DecodePng(data, size, pixels);
  else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    decoded = DecodeJpeg(data, size, pixels);
  else if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    decoded = DecodeBmp(data, size, pixels);
  if (!decoded) return E_FAIL;
  CImage fresh;
  if (!fresh.Create(pixels.width, pixels.height, 32, pixels.hasAlpha ? createAlphaChannel : 0)) return E_OUTOFMEMORY;
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(fresh.GetPixelAddress(0, y), pixels.bgra.data() + static_cast<std::size_t>(y) * pixels.width * 4,
                static_cast<std::size_t>(pixels.width) * 4);
  const bool alpha = fresh.m_hasAlpha;
  // The fresh image is bottom-up, so its last row has the lowest address, the base Adopt expects.
  // It has to be worked out before Detach clears m_top, the height and the pitch.
  BYTE* base = fresh.m_top + static_cast<std::ptrdiff_t>(fresh.m_height - 1) * fresh.m_pitch;
  const int w = fresh.m_width;
  const int h = fresh.m_height;
  Adopt(fresh.Detach(), base, w, h, true, alpha);
  return S_OK;
}

// The format follows the extension, ignoring case; an unsupported one returns E_INVALIDARG without
// opening a file. Rows are first gathered top-down through GetPixelAddress, so the writers need
// not know how the bitmap is ordered in memory.
HRESULT CImage::Save(LPCWSTR path) const {
  if (!path) return E_POINTER;
  if (!m_bitmap) return E_FAIL;
  const std::wstring ext = Extension(path);
  const std::string file = Utf8(path);
  // Top-down BGRA rows of the picture.
  std::vector<BYTE> rows(static_cast<std::size_t>(m_width) * m_height * 4);
  for (int y = 0; y < m_height; ++y)
    std::memcpy(rows.data() + static_cast<std::size_t>(y) * m_width * 4, GetPixelAddress(0, y),
                static_cast<std::size_t>(m_width) * 4);
  if (ext == L".png") {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m_width);
    image.height = static_cast<png_uint_32>(m_height);
    image.format = PNG_FORMAT_BGRA;
    if (!m_hasAlpha) {
      // An opaque picture is written without its fourth byte.
      std::vector<BYTE> bgr(static_cast<std::size_t>(m_width) * m_height * 3);
      for (std::size_t k = 0, n = static_cast<std::size_t>(m_width) * m_height; k < n; ++k)
        std::memcpy(bgr.data() + k * 3, rows.data() + k * 4, 3);
      image.format = PNG_FORMAT_BGR;
      return png_image_write_to_file(&image, file.c_str(), 0, bgr.data(), 0, nullptr) ? S_OK : E_FAIL;
    }
    return png_image_write_to_file(&image, file.c_str(), 0, rows.data(), 0, nullptr) ? S_OK : E_FAIL;
  }
  if (ext == L".jpg" || ext == L".jpeg") {
    std::unique_ptr<std::FILE, CFileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out) return E_FAIL;
    jpeg_compress_struct info{};
    CJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFail;
    error.manager.emit_message = JpegQuiet;
    // Errors raised by the compressor land here. The file stays owned by `out`, which closes it on
    // return.
    if (setjmp(error.jump)) {
      jpeg_destroy_compress(&info);
      return E_FAIL;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.get());
    info.image_width = static_cast<JDIMENSION>(m_width);
    info.image_height = static_cast<JDIMENSION>(m_height);
    info.input_components = 4;
    // The fourth byte is skipped as filler, so alpha is not stored. The colour space must be set
    // before jpeg_set_defaults, which bases its choices on it.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = rows.data() + static_cast<std::size_t>(info.next_scanline) * m_width * 4;
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The deleter discards the result of fclose, so flushing here is what lets a late write error
    // reach the caller.
    return std::fflush(out.get()) == 0 ? S_OK : E_FAIL;
  }
  if (ext == L".bmp") {
    std::unique_ptr<std::FILE, CFileCloser> out(std::fopen(file.c_str(), "wb"));
    if (!out) return E_FAIL;
    const DWORD pixelBytes = static_cast<DWORD>(rows.size());
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    // Four-byte pixels make every row a multiple of four already, so the pixel array has no
    // padding and the file is exactly headers plus rows.
    fh.bfSize = 54 + pixelBytes;
    fh.bfOffBits = 54;
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = m_width;
    ih.biHeight = m_height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = pixelBytes;
    bool ok = std::fwrite(&fh, sizeof fh, 1, out.get()) == 1 && std::fwrite(&ih, sizeof ih, 1, out.get()) == 1;
    // The positive biHeight above declares a bottom-up file, so the top-down rows are written last
    // to first.
    for (int y = m_height - 1; ok && y >= 0; --y)
      ok = std::fwrite(rows.data() + static_cast<std::size_t>(y) * m_width * 4, 4, static_cast<std::size_t>(m_width),
                       out.get()) == static_cast<std::size_t>(m_width);
    return ok && std::fflush(out.get()) == 0 ? S_OK : E_FAIL;
  }
  return E_INVALIDARG;
}

// Takes ownership only of a 32-bit bitmap whose bits can be addressed. Anything else is ignored
// without an error: the current picture stays and the caller still owns the handle.
void CImage::Attach(HBITMAP bitmap) {
  DIBSECTION dib{};
  BITMAP bm{};
  if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) == 0 || bm.bmBitsPixel != 32 || !bm.bmBits) return;
  bool bottomUp = true;
  // A full DIBSECTION tells the row order by the sign of its height; otherwise bottom-up is
  // assumed.
  if (GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib) bottomUp = dib.dsBmih.biHeight > 0;
  Adopt(bitmap, static_cast<BYTE*>(bm.bmBits), bm.bmWidth, bm.bmHeight, bottomUp, false);
}

// Gives the handle to the caller, who must delete it, and resets the picture to empty.
HBITMAP CImage::Detach() {
  HBITMAP bitmap = m_bitmap;
  m_bitmap = nullptr;
  m_top = nullptr;
  m_width = m_height = m_pitch = 0;
  m_hasAlpha = false;
  return bitmap;
}

// Outstanding GetDC references are dropped first because GDI does not delete a bitmap that is
// still selected into a device context.
void CImage::Destroy() {
  while (m_dcRefs > 0) ReleaseDC();
  if (HBITMAP bitmap = Detach()) DeleteObject(bitmap);
}

void* CImage::GetPixelAddress(int x, int y) const {
  if (!m_top || x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
  // The signed arithmetic matters: the pitch is negative for a bottom-up picture, so going down a
  // row moves back in memory.
  return m_top + static_cast<std::ptrdiff_t>(y) * m_pitch + static_cast<std::ptrdiff_t>(x) * 4;
}

COLORREF CImage::GetPixel(int x, int y) const {
  const BYTE* p = static_cast<const BYTE*>(GetPixelAddress(x, y));
  return p ? RGB(p[2], p[1], p[0]) : CLR_INVALID;
}

// Coordinates outside the picture are ignored. The fourth byte is left as it was, so a pixel keeps
// its alpha.
void CImage::SetPixel(int x, int y, COLORREF color) {
  BYTE* p = static_cast<BYTE*>(GetPixelAddress(x, y));
  if (!p) return;
  p[0] = GetBValue(color);
  p[1] = GetGValue(color);
  p[2] = GetRValue(color);
}

// Nested calls share one memory context: the first creates it and selects the bitmap, later ones
// only raise the count. Each successful call needs its own ReleaseDC.
HDC CImage::GetDC() const {
  if (!m_bitmap) return nullptr;
  if (m_dcRefs++ == 0) {
    m_dc = CreateCompatibleDC(nullptr);
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
  }
  return m_dc;
}

void CImage::ReleaseDC() const {
  if (m_dcRefs <= 0 || --m_dcRefs > 0) return;
  // The original bitmap goes back in before the context is deleted, which leaves the picture's
  // bitmap free to be selected again or deleted. Calls beyond the last reference return earlier
  // and change nothing.
  SelectObject(m_dc, m_oldBitmap);
  DeleteDC(m_dc);
  m_dc = nullptr;
  m_oldBitmap = nullptr;
}

BOOL CImage::Draw(HDC dest, int x, int y) const { return Draw(dest, x, y, m_width, m_height); }

BOOL CImage::Draw(HDC dest, int x, int y, int width, int height) const {
  return Draw(dest, RECT{x, y, x + width, y + height}, RECT{0, 0, m_width, m_height});
}

// Other Draw forms end up here. A picture with alpha is blended, any other is copied with
// StretchBlt; both scale when the rectangles differ in size.
BOOL CImage::Draw(HDC dest, const RECT& d, const RECT& s) const {
  if (!m_bitmap) return FALSE;
  if (m_hasAlpha)
    return AlphaBlend(dest, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left, s.top, s.right - s.left,
                      s.bottom - s.top);
  HDC src = GetDC();
  const BOOL ok = StretchBlt(dest, d.left, d.top, d.right - d.left, d.bottom - d.top, src, s.left, s.top,
                             s.right - s.left, s.bottom - s.top, SRCCOPY);
  ReleaseDC();
  return ok;
}

BOOL CImage::BitBlt(HDC dest, int x, int y, DWORD rop) const {
  if (!m_bitmap) return FALSE;
  HDC src = GetDC();
  const BOOL ok = ::BitBlt(dest, x, y, m_width, m_height, src, 0, 0, rop);
  ReleaseDC();
  return ok;
}

BOOL CImage::AlphaBlend(HDC dest, int x, int y, BYTE sourceAlpha, BYTE blendOp) const {
  return AlphaBlend(dest, x, y, m_width, m_height, 0, 0, m_width, m_height, sourceAlpha, blendOp);
}

BOOL CImage::AlphaBlend(HDC dest, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                        BYTE sourceAlpha, BYTE blendOp) const {
  if (!m_bitmap) return FALSE;
  BLENDFUNCTION blend{};
  blend.BlendOp = blendOp;
  blend.SourceConstantAlpha = sourceAlpha;
  // Per-pixel alpha is used only when the picture has it. Otherwise sourceAlpha alone sets the
  // strength, so the fourth byte of an opaque picture has no effect.
  blend.AlphaFormat = m_hasAlpha ? AC_SRC_ALPHA : 0;
  HDC src = GetDC();
  const BOOL ok = ::AlphaBlend(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, blend);
  ReleaseDC();
  return ok;
}
