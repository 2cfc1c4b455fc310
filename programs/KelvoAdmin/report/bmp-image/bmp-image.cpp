// The bitmap image class: BMP headers, palette and a 32-bit bottom-up buffer.
#include "report/bmp-image/bmp-image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/utf8.h"

namespace {

// A 14-byte file header plus a 40-byte info header; the palette, or the pixels when there is none,
// follows at this offset.
constexpr std::size_t kHeaders = 54;
// The largest picture a load accepts: 32768 x 32768 pixels, 1 GiB of pixels.
constexpr int kMaxSide = 32768;
// Checked against the picture's stored depth, before widening to 32 bits: 16384 x 16384 at 32 bits
// is exactly 1 GiB and still passes.
constexpr std::size_t kMaxPixelBytes = std::size_t{1} << 30;

// Rounds a row up to a multiple of four bytes, as BMP rows require: 5 pixels of 3 bytes are 15
// bytes, (15 + 3) / 4 * 4 = 16.
int PaddedStride(int bytesPerPixel, int width) { return (bytesPerPixel * width + 3) / 4 * 4; }

// A file name from wide text, as UTF-8; a lone surrogate keeps its own form, so
// that distinct names stay distinct.
std::string PathOf(const wchar_t* path) {
  std::string out;
  platform::AppendUtf8(path, platform::LoneSurrogate::kKeep, out);
  return out;
}

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct CFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CFile = std::unique_ptr<std::FILE, CFileCloser>;

}  // namespace

// Drops the pixels but keeps headers, stride and palette, so GetWidth and GetHeight may still
// report a size; m_valid is what tells whether pixels exist.
void CBmpImage::Release() {
  m_bits.clear();
  m_bits.shrink_to_fit();
  m_valid = false;
  m_imageSize = 0;
}

// Needs m_imageSize to be set already, since bfSize is derived from it: a 2 x 2 picture at 32 bits
// gives 16 + 54 = 70.
void CBmpImage::SetFileHeader() {
  m_fileHeader = BITMAPFILEHEADER{};
  m_fileHeader.bfType = 0x4D42;  // "BM"
  m_fileHeader.bfSize = m_imageSize + kHeaders;
  m_fileHeader.bfOffBits = kHeaders;
}

// A size of zero still gives a valid image, with an empty buffer, which is why pixel access tests
// the dimensions as well as m_valid. For 3 x 2 the stride is 12 and the buffer 24 bytes.
void CBmpImage::Create(int width, int height) {
  Release();
  width = std::clamp(width, 0, kMaxSide);
  height = std::clamp(height, 0, kMaxSide);
  m_bytesPerPixel = 4;
  m_infoHeader = BITMAPINFOHEADER{};
  m_infoHeader.biSize = 40;
  m_infoHeader.biWidth = width;
  m_infoHeader.biHeight = height;
  m_infoHeader.biPlanes = 1;
  m_infoHeader.biBitCount = 32;
  m_paletteSize = 0;
  m_stride = width * 4;
  m_imageSize = static_cast<DWORD>(m_stride) * static_cast<DWORD>(height);
  m_bits.assign(m_imageSize, 0);
  m_valid = true;
  SetFileHeader();
}

void CBmpImage::CopyFrom(const CBmpImage* source) {
  if (source) CopyFrom(*source);
}

// A source without pixels, or the image itself, leaves this image unchanged.
void CBmpImage::CopyFrom(const CBmpImage& source) {
  if (!source.m_valid || &source == this) return;
  m_bytesPerPixel = source.m_bytesPerPixel;
  m_stride = source.m_stride;
  m_fileHeader = source.m_fileHeader;
  m_infoHeader = source.m_infoHeader;
  m_imageSize = source.m_imageSize;
  m_bits = source.m_bits;
  m_paletteSize = source.m_paletteSize;
  // Copies just the entries in use; the clamp keeps the count within the array.
  std::copy_n(source.m_palette, std::clamp(source.m_paletteSize, 0, 256), m_palette);
  m_interpolation = source.m_interpolation;
  m_valid = true;
}

bool CBmpImage::LoadFromFile(const wchar_t* path) {
  if (!path) return false;
  CFile f(std::fopen(PathOf(path).c_str(), "rb"));
  if (!f) return false;
  // Read no more than the largest picture a load can accept.
  std::vector<BYTE> bytes;
  // Headers, a full palette and the largest pixel block. The loop stops at the first chunk that
  // passes this sum, and LoadFromMemory ignores surplus bytes after the pixels.
  constexpr std::size_t kLimit = kHeaders + 256 * 4 + kMaxPixelBytes;
  BYTE chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kLimit) break;
  }
  return LoadFromMemory(bytes.data(), bytes.size());
}

// Works on local copies of the headers and assigns members only once every check has passed, so a
// refused picture leaves the old one intact; bit counts below 8 are the exception.
bool CBmpImage::LoadFromMemory(const BYTE* data, std::size_t size) {
  if (!data || size < kHeaders) return false;
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  // Copied rather than cast, because the caller's bytes need not be aligned for the header
  // structures.
  std::memcpy(&fh, data, sizeof fh);
  std::memcpy(&ih, data + sizeof fh, sizeof ih);
  const int bitCount = ih.biBitCount;
  if (bitCount < 8) {
    // Too few bits a pixel for this class: the headers, no pixels.
    m_fileHeader = fh;
    m_infoHeader = ih;
    m_bytesPerPixel = bitCount / 8;
    Release();
    return false;
  }
  if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
  // A negative height, which marks a top-down BMP, is refused here too, so the rows that follow
  // are bottom-up.
  if (ih.biWidth <= 0 || ih.biHeight <= 0 || ih.biWidth > kMaxSide || ih.biHeight > kMaxSide) return false;
  const int bytesPerPixel = bitCount / 8;
  const int stride = PaddedStride(bytesPerPixel, ih.biWidth);
  const std::size_t pixels = static_cast<std::size_t>(stride) * static_cast<std::size_t>(ih.biHeight);
  if (pixels > kMaxPixelBytes) return false;
  int paletteSize = 0;
  if (bitCount == 8) {
    // More entries would overrun m_palette. A count of zero means the full 256.
    if (ih.biClrUsed > 256) return false;
    paletteSize = ih.biClrUsed ? static_cast<int>(ih.biClrUsed) : 256;
  }
  // With 256 palette entries the pixels start at 54 + 1024 = 1078; without a palette, at 54.
  const std::size_t at = kHeaders + static_cast<std::size_t>(paletteSize) * 4;
  // The first test must come first: it keeps the unsigned subtraction size - at from wrapping.
  if (size < at || size - at < pixels) return false;  // truncated: nothing changes
  m_fileHeader = fh;
  m_infoHeader = ih;
  m_bytesPerPixel = bytesPerPixel;
  m_stride = stride;
  m_paletteSize = paletteSize;
  if (paletteSize) std::memcpy(m_palette, data + kHeaders, static_cast<std::size_t>(paletteSize) * 4);
  m_imageSize = static_cast<DWORD>(pixels);
  m_bits.assign(data + at, data + at + pixels);
  // Must precede the conversion, which returns at once on an image that is not valid.
  m_valid = true;
  ConvertTo32Bits();
  return true;
}

// Releases the old picture before inspecting the handle, so any failure after the null test leaves
// the image without pixels.
void CBmpImage::Attach(HBITMAP bitmap) {
  if (!bitmap) return;
  Release();
  BITMAP bm{};
  if (GetObjectW(bitmap, sizeof bm, &bm) < static_cast<int>(sizeof bm)) return;
  if (bm.bmBitsPixel <= 8 || bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidth > kMaxSide || bm.bmHeight > kMaxSide)
    return;
  m_bytesPerPixel = bm.bmBitsPixel / 8;
  m_stride = bm.bmWidthBytes;
  m_imageSize = static_cast<DWORD>(bm.bmHeight) * static_cast<DWORD>(m_stride);
  m_bits.assign(m_imageSize, 0);
  const LONG got = GetBitmapBits(bitmap, static_cast<LONG>(m_imageSize), m_bits.data());
  // A short read would leave part of the buffer blank, so it counts as failure.
  if (got != static_cast<LONG>(m_imageSize)) {
    Release();
    return;
  }
  m_valid = true;
  SetFileHeader();
  m_infoHeader = BITMAPINFOHEADER{};
  m_infoHeader.biSize = 40;
  m_infoHeader.biWidth = bm.bmWidth;
  m_infoHeader.biHeight = bm.bmHeight;
  m_infoHeader.biPlanes = 1;
  m_infoHeader.biBitCount = bm.bmBitsPixel;
  ConvertTo32Bits();
  // GetBitmapBits delivers the top line first, while this class stores the bottom line first.
  FlipVertical();
}

// Reads rows by the old stride, which may include padding, and writes them unpadded in the same
// order. The members describing the layout change only after the loop, which depends on their old
// values.
void CBmpImage::ConvertTo32Bits() {
  if (!m_valid) return;
  const int w = GetWidth(), h = GetHeight();
  std::vector<BYTE> out(static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h), 0);
  for (int r = 0; r < h; ++r) {
    const BYTE* row = m_bits.data() + static_cast<std::size_t>(r) * m_stride;
    auto* target = reinterpret_cast<std::uint32_t*>(out.data() + static_cast<std::size_t>(r) * w * 4);
    for (int x = 0; x < w; ++x) {
      const BYTE* p = row + static_cast<std::size_t>(x) * m_bytesPerPixel;
      std::uint32_t v = 0;
      switch (m_bytesPerPixel) {
        case 1: {
          const RGBQUAD& q = m_palette[*p];
          v = (static_cast<std::uint32_t>(q.rgbRed) << 16) | (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
          break;
        }
        case 2: {
          const unsigned word = p[0] | (p[1] << 8);
          // Five bits a channel, widened to eight so white stays white.
          const auto widen = [](unsigned c) { return (c << 3) | (c >> 2); };
          // Red sits in bits 10 to 14, green in 5 to 9, blue in 0 to 4; bit 15 is ignored. A
          // channel of 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7 = 255.
          v = (widen((word >> 10) & 0x1F) << 16) | (widen((word >> 5) & 0x1F) << 8) | widen(word & 0x1F);
          break;
        }
        case 3: v = (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0]; break;
        // Keeps the fourth byte as it was, unlike the other depths, which leave it zero.
        case 4: std::memcpy(&v, p, 4); break;
        default: break;
      }
      target[x] = v;
    }
  }
  m_bits = std::move(out);
  m_stride = w * 4;
  m_bytesPerPixel = 4;
  m_imageSize = static_cast<DWORD>(m_bits.size());
  m_fileHeader.bfSize = m_imageSize + kHeaders;
  m_fileHeader.bfOffBits = kHeaders;
  m_infoHeader.biBitCount = 32;
}

// Drops each pixel's fourth byte and pads the rows with zeros. Headers are updated along with the
// buffer, so the save methods can write both out as they stand.
void CBmpImage::ConvertTo24Bits() {
  if (!m_valid || m_bytesPerPixel != 4) return;
  const int w = GetWidth(), h = GetHeight();
  const int stride = PaddedStride(3, w);
  std::vector<BYTE> out(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const BYTE* p = m_bits.data() + static_cast<std::size_t>(r) * m_stride + static_cast<std::size_t>(x) * 4;
      BYTE* q = out.data() + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x) * 3;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  m_bits = std::move(out);
  m_stride = stride;
  m_bytesPerPixel = 3;
  m_imageSize = static_cast<DWORD>(m_bits.size());
  m_fileHeader.bfSize = m_imageSize + kHeaders;
  m_fileHeader.bfOffBits = kHeaders;
  m_infoHeader.biBitCount = 24;
}

// Computes the 24-bit size without converting: 5 x 2 pixels take 54 + 16 * 2 = 86 bytes. An image
// without pixels is saved as its headers alone.
std::size_t CBmpImage::SavedSize() const {
  if (!m_valid) return kHeaders;
  return kHeaders + static_cast<std::size_t>(PaddedStride(3, GetWidth())) * static_cast<std::size_t>(GetHeight());
}

// Converts the image itself to 24 bits for the write and widens it again afterwards, even if the
// file could not be opened.
bool CBmpImage::SaveToFile(const wchar_t* path) {
  if (!path) return false;
  ConvertTo24Bits();
  bool written = false;
  {
    CFile f(std::fopen(PathOf(path).c_str(), "wb"));
    if (f) {
      written = std::fwrite(&m_fileHeader, sizeof m_fileHeader, 1, f.get()) == 1 &&
                std::fwrite(&m_infoHeader, sizeof m_infoHeader, 1, f.get()) == 1 &&
                (m_bits.empty() || std::fwrite(m_bits.data(), m_bits.size(), 1, f.get()) == 1);
      // Flushing brings out write errors still hidden in the stream's buffer, which the closer
      // would discard.
      written = std::fflush(f.get()) == 0 && written;
    }
  }
  ConvertTo32Bits();
  return written;
}

bool CBmpImage::SaveToMemory(BYTE* buffer, std::size_t size) {
  // Tested before the conversion, so a refused buffer leaves the image untouched, fourth bytes
  // included.
  if (!buffer || size < SavedSize()) return false;
  ConvertTo24Bits();
  std::memcpy(buffer, &m_fileHeader, sizeof m_fileHeader);
  std::memcpy(buffer + sizeof m_fileHeader, &m_infoHeader, sizeof m_infoHeader);
  if (!m_bits.empty()) std::memcpy(buffer + kHeaders, m_bits.data(), m_bits.size());
  ConvertTo32Bits();
  return true;
}

// Swaps whole rows from both ends inwards, so it works at any pixel depth. With five rows, 0
// trades with 4 and 1 with 3, while row 2 stays.
bool CBmpImage::FlipVertical() {
  if (!m_valid) return false;
  const int h = GetHeight();
  std::vector<BYTE> scratch(static_cast<std::size_t>(m_stride));
  for (int i = 0; i < h / 2; ++i) {
    BYTE* a = m_bits.data() + static_cast<std::size_t>(i) * m_stride;
    BYTE* b = m_bits.data() + static_cast<std::size_t>(h - 1 - i) * m_stride;
    std::memcpy(scratch.data(), a, scratch.size());
    std::memcpy(a, b, scratch.size());
    std::memcpy(b, scratch.data(), scratch.size());
  }
  return true;
}

void CBmpImage::CreateHBitmap(HBITMAP* slot) {
  // A slot that already holds a handle is left alone, so that handle is not overwritten and lost.
  if (!m_valid || !slot || *slot) return;
  // CreateBitmap expects the top line first; the second flip restores the bottom-up order.
  FlipVertical();
  *slot = CreateBitmap(GetWidth(), GetHeight(), 1, m_infoHeader.biBitCount, m_bits.data());
  FlipVertical();
}

DWORD CBmpImage::GetPixel(int x, int y) const {
  // Clamping needs at least one column and one row, otherwise its upper bound would be -1, below
  // the lower one.
  if (!m_valid || GetWidth() <= 0 || GetHeight() <= 0) return 0;
  x = std::clamp(x, 0, GetWidth() - 1);
  y = std::clamp(y, 0, GetHeight() - 1);
  DWORD v;
  // Turns y from the top into a stored row: in a picture 10 high, y = 0 is row 9. The offset
  // assumes 4 bytes a pixel.
  std::memcpy(&v, m_bits.data() + static_cast<std::size_t>(GetHeight() - 1 - y) * m_stride + static_cast<std::size_t>(x) * 4, 4);
  return v;
}

// Addresses pixels as GetPixel does, so a position outside the picture changes the nearest border
// pixel. All four bytes of value are stored.
void CBmpImage::SetPixel(int x, int y, DWORD value) {
  if (!m_valid || GetWidth() <= 0 || GetHeight() <= 0) return;
  x = std::clamp(x, 0, GetWidth() - 1);
  y = std::clamp(y, 0, GetHeight() - 1);
  std::memcpy(m_bits.data() + static_cast<std::size_t>(GetHeight() - 1 - y) * m_stride + static_cast<std::size_t>(x) * 4, &value, 4);
}
