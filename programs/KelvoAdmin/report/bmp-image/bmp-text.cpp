// The bitmap image class: text drawn into the pixels from grey glyph bitmaps,
// text measured by glyph cell increments, and the picture copied to a device
// context.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <string_view>
#include <vector>

#include "report/bmp-image/bmp-image.h"

namespace {

// A screen context with the font of one call selected; everything is given back
// when the call ends.
class CTextFont {
 public:
  // The three handles are taken in an order the destructor relies on: context, then font, then the
  // object the font displaced.
  CTextFont(const wchar_t* face, int pointSize, bool bold, bool italic) {
    m_dc = GetDC(nullptr);
    // A negative height asks GDI for the character height without internal leading, so 12 points
    // at 96 dots per inch gives -16.
    const int height = -MulDiv(pointSize, GetDeviceCaps(m_dc, LOGPIXELSY), 72);
    m_font = CreateFontW(height, 0, 0, 0, bold ? 700 : 400, italic ? 1 : 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    m_old = SelectObject(m_dc, m_font);
  }
  ~CTextFont() {
    // The old object goes back first, because GDI does not delete a font that is still selected
    // into a context.
    SelectObject(m_dc, m_old);
    DeleteObject(m_font);
    ReleaseDC(nullptr, m_dc);
  }
  // A copy would release the same context and font a second time.
  CTextFont(const CTextFont&) = delete;
  CTextFont& operator=(const CTextFont&) = delete;
  HDC dc() const { return m_dc; }

 private:
  HDC m_dc = nullptr;
  HFONT m_font = nullptr;
  HGDIOBJ m_old = nullptr;
};

// Each FIXED is written fraction first, so {0, 1} is 1.0 and glyphs come unscaled and unrotated.
const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The GDI calls of the two character types.
struct CWide {
  using Char = wchar_t;
  static int LineHeight(HDC dc, const wchar_t* text) {
    SIZE size{};
    GetTextExtentExPointW(dc, text, static_cast<int>(std::wcslen(text)), 0, nullptr, nullptr, &size);
    return size.cy;
  }
  // With a null buffer and size 0 the call returns the bytes the bitmap needs and fills only the
  // metrics.
  static DWORD Glyph(HDC dc, wchar_t c, UINT format, GLYPHMETRICS* gm, DWORD size, void* buffer) {
    return GetGlyphOutlineW(dc, static_cast<UINT>(c), format, gm, size, buffer, &kIdentity);
  }
};
struct CNarrow {
  using Char = char;
  static int LineHeight(HDC dc, const char* text) {
    SIZE size{};
    GetTextExtentExPointA(dc, text, static_cast<int>(std::strlen(text)), 0, nullptr, nullptr, &size);
    return size.cy;
  }
  static DWORD Glyph(HDC dc, char c, UINT format, GLYPHMETRICS* gm, DWORD size, void* buffer) {
    // Where char is signed, byte 0xCF would widen to 0xFFFFFFCF without the step through unsigned
    // char.
    return GetGlyphOutlineA(dc, static_cast<UINT>(static_cast<unsigned char>(c)), format, gm, size, buffer,
                            &kIdentity);
  }
};

// Walks the text with a pen relative to (x, y) and blends each glyph straight into the picture, so
// later glyphs mix with what earlier ones left there.
template <typename T>
void Render(CBmpImage& image, int x, int y, const typename T::Char* text, DWORD color, int opacity,
            const wchar_t* face, int pointSize, bool bold, bool italic) {
  if (!image.IsValid() || !text) return;
  CTextFont font(face, pointSize, bold, italic);
  const int lineHeight = T::LineHeight(font.dc(), text);
  // The opacity's share of the blend, 0..256 over 0..100 percent.
  const int opacityShare = (opacity * 65536) / 25600;
  int penX = 0, penY = 0;
  std::vector<BYTE> bits;
  for (const typename T::Char* p = text; *p; ++p) {
    const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<typename T::Char>>(*p));
    if (code == 10) {
      penX = 0;
      penY += lineHeight;
      continue;
    }
    GLYPHMETRICS gm{};
    // The size query also fills gm, which is why a space, skipped below, still moves the pen.
    const DWORD size = T::Glyph(font.dc(), *p, GGO_GRAY8_BITMAP, &gm, 0, nullptr);
    if (code != 32 && size != GDI_ERROR && size > 0) {
      bits.assign(size, 0);
      if (T::Glyph(font.dc(), *p, GGO_GRAY8_BITMAP, &gm, size, bits.data()) != GDI_ERROR) {
        // Glyph rows are padded to four bytes: a box 5 wide has a stride of 8.
        const std::size_t stride = (gm.gmBlackBoxX + 3) & ~3u;
        for (UINT j = 0; j < gm.gmBlackBoxY; ++j)
          for (UINT k = 0; k < gm.gmBlackBoxX; ++k) {
            const std::size_t at = j * stride + k;
            if (at >= bits.size()) continue;
            const int level = bits[at];
            // Grey levels run 0..64. Level 64 gives 252, not 256, so even full coverage at opacity
            // 100 keeps 4/256 of the pixel below; at opacity 50 it gives 126.
            const int alpha = (((level * 65536) / 16640) * opacityShare) >> 8;
            const int px = x + penX + gm.gmptGlyphOrigin.x + static_cast<int>(k);
            // The glyph origin counts upward from the baseline, which lies lineHeight below the
            // pen. With a line height of 16 and an origin of 10, the top row lands 6 below the
            // pen, and descenders reach past the line.
            const int py = y + penY + (lineHeight - gm.gmptGlyphOrigin.y) + static_cast<int>(j);
            const DWORD under = image.GetPixel(px, py);
            DWORD out = 0;
            // Only the three colour bytes are mixed. The fourth is written as 0, even where alpha
            // is 0.
            for (int shift = 0; shift <= 16; shift += 8) {
              const int c = static_cast<int>((color >> shift) & 0xFF);
              const int q = static_cast<int>((under >> shift) & 0xFF);
              out |= static_cast<DWORD>(((alpha * c + (256 - alpha) * q) >> 8) & 0xFF) << shift;
            }
            image.SetPixel(px, py, out);
          }
      }
    }
    penX += gm.gmCellIncX;
  }
}

// Adds up the same cell increments that move the pen in Render, so widths follow the pen's advance
// and not the inked pixels.
template <typename T>
SIZE Measure(const CBmpImage& image, const typename T::Char* text, const wchar_t* face, int pointSize, bool bold,
             bool italic) {
  SIZE result{0, 0};
  if (!image.IsValid() || !text) return result;
  CTextFont font(face, pointSize, bold, italic);
  const int lineHeight = T::LineHeight(font.dc(), text);
  int line = 0;
  for (const typename T::Char* p = text; *p; ++p) {
    if (*p == 10) {
      result.cx = std::max<LONG>(result.cx, line);
      result.cy += lineHeight;
      line = 0;
      continue;
    }
    GLYPHMETRICS gm{};
    if (T::Glyph(font.dc(), *p, GGO_METRICS, &gm, 0, nullptr) != GDI_ERROR) line += gm.gmCellIncX;
  }
  // The last line has no line feed to close it, so it is counted here. Empty text is therefore one
  // line high, and a trailing line feed adds a line.
  result.cx = std::max<LONG>(result.cx, line);
  result.cy += lineHeight;
  return result;
}

}  // namespace

// Render passes one char at a time, so every byte is drawn as a character of its own.
void CBmpImage::RenderTextA(int x, int y, const char* text, DWORD color, int opacity, const wchar_t* face,
                            int pointSize, bool bold, bool italic) {
  Render<CNarrow>(*this, x, y, text, color, opacity, face, pointSize, bold, italic);
}

void CBmpImage::RenderTextW(int x, int y, const wchar_t* text, DWORD color, int opacity, const wchar_t* face,
                            int pointSize, bool bold, bool italic) {
  Render<CWide>(*this, x, y, text, color, opacity, face, pointSize, bold, italic);
}

SIZE CBmpImage::MeasureTextA(const char* text, const wchar_t* face, int pointSize, bool bold, bool italic) const {
  return Measure<CNarrow>(*this, text, face, pointSize, bold, italic);
}

SIZE CBmpImage::MeasureTextW(const wchar_t* text, const wchar_t* face, int pointSize, bool bold, bool italic) const {
  return Measure<CWide>(*this, text, face, pointSize, bold, italic);
}

int CBmpImage::Draw(HDC dc) const { return Draw(dc, 0, 0); }

int CBmpImage::Draw(HDC dc, int x, int y) const {
  // Zero here means no picture; otherwise the result is GDI's count of scan lines copied.
  if (!IsValid()) return 0;
  // The buffer is 32-bit 0x00RRGGBB rows, bottom-up, whatever header a loaded
  // file brought (one that named bit fields or a longer header among them).
  BITMAPINFO info{};
  // Width and height are kept from the picture's own header, and the fields that describe the
  // pixel format are then overwritten to match the buffer.
  info.bmiHeader = m_infoHeader;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(GetWidth()), static_cast<DWORD>(GetHeight()), 0, 0, 0,
                           static_cast<UINT>(GetHeight()), m_bits.data(), &info, DIB_RGB_COLORS);
}
