// CBmpImage: one picture in memory in the form of a BMP image - a 14-byte file
// header, a 40-byte info header, a palette of up to 256 entries and a pixel
// buffer that, after every successful load, attach, create or copy, holds 32-bit
// pixels 0x00RRGGBB in rows stored bottom-up with no padding (stride width x 4).
// It is written back as 24-bit BMP files or bytes.
//
// Loading checks what it reads: a file or byte range that is too short, a
// picture whose size is not positive or is out of bounds, a palette of more than
// 256 entries or a bit count the class cannot convert leave the image exactly as
// it was and the load returns false. Bit counts below 8 load the headers and
// leave the image without pixels, as the format's older users expect. Memory
// loads and saves take the size of the caller's buffer.
//
// One thread at a time uses an image; nothing throws except std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gdi/wingdi.h"

// Gradient shapes: the low five bits of a gradient's flags (compared for
// equality); GradientSteep in the flags raises the ramp's gain to 2.2.
enum class GradientShape : int { Horizontal = 1, Vertical = 2, Radial = 3, Diagonal = 4, AntiDiagonal = 8, Elliptic = 16 };
constexpr int GradientSteep = 32;

// Bitwise combinations of a source word S and a destination word D; ~V inverts
// the three colour bytes only.
enum class RasterOp : int {
  And = 0,         // S & D
  Or = 1,          // S | D
  Xor = 2,         // S ^ D
  AndNotDest = 3,  // S & ~D
  OrNotDest = 4,   // S | ~D
  XorNotDest = 5,  // S ^ ~D
  NotSrcAnd = 6,   // ~S & D
  NotSrcOr = 7,    // ~S | D
  NotSrcXor = 8,   // ~S ^ D
  NotBothAnd = 9,  // ~S & ~D
  NotBothOr = 10,  // ~S | ~D
  NotBothXor = 11, // ~S ^ ~D
};

// Four destination points, y from the top: they receive the source's
// top-left, top-right, bottom-right and bottom-left corners.
struct Quad {
  int x1, y1, x2, y2, x3, y3, x4, y4;
};

enum class InterpolationMode : std::int32_t { Nearest = 0, Bilinear = 1, Bicubic = 2 };

class CBmpImage {
 public:
  CBmpImage() = default;
  virtual ~CBmpImage() = default;
  CBmpImage(const CBmpImage&) = delete;
  CBmpImage& operator=(const CBmpImage&) = delete;

  // A blank 32-bit picture (negative sizes become 0); its pixels are zero.
  void Create(int width, int height);
  void CopyFrom(const CBmpImage& source);
  void CopyFrom(const CBmpImage* source);
  bool LoadFromFile(const wchar_t* path);
  bool LoadFromMemory(const BYTE* data, std::size_t size);
  // The bitmap's pixels (deeper than 8 bits); the handle stays the caller's.
  void Attach(HBITMAP bitmap);
  // A 24-bit BMP file; false when the file cannot be written. The image is 32-bit
  // again afterwards either way, every pixel's fourth byte cleared.
  bool SaveToFile(const wchar_t* path);
  // 24-bit BMP bytes into the caller's buffer; false (nothing written) when the
  // buffer is null or smaller than SavedSize().
  bool SaveToMemory(BYTE* buffer, std::size_t size);
  // Bytes SaveToFile and SaveToMemory write.
  std::size_t SavedSize() const;
  // A bitmap of the pixels into an empty slot; the caller owns and deletes it.
  void CreateHBitmap(HBITMAP* slot);
  void ConvertTo32Bits();
  void ConvertTo24Bits();
  bool FlipVertical();
  // Pixel access with y from the top; coordinates are clamped to the picture.
  DWORD GetPixel(int x, int y) const;
  void SetPixel(int x, int y, DWORD value);

  // Mirrors, point operations, 3x3 filters, block and random effects; each
  // changes a 32-bit picture in place and does nothing to an image without
  // 32-bit pixels. Parameters out of range are clamped.
  void FlipHorizontal();
  void MirrorLeftToRight();
  void MirrorRightToLeft();
  void MirrorTopToBottom();
  void MirrorBottomToTop();
  void Fill(DWORD color);
  void Invert();
  void Grayscale();
  void Sepia(int depth);
  void AdjustBrightness(int delta);
  void ReduceContrast(int divisor);
  void Threshold(int level);
  void Posterize(int levels);
  void InverseRatio(int level);
  void Blur();
  void GaussianBlur();
  void Sharpen();
  void EdgeDetect();
  void Emboss();
  void Engrave();
  void Median();
  void MinMaxFilter(bool minimum);
  void Pixelate(int blockSize);
  // Swaps pixels with random partners drawn from the C library's rand.
  void Diffuse(int dx, int dy);
  void WrapOffset(int dx, int dy);
  void GlowEdges(int passes, int threshold, int strength);
  // Channel planes (width x height bytes, bottom line first) and histograms (256
  // counts; normalised ones in hundredths of a percent). A null buffer, or one
  // smaller than the size named, is left untouched.
  void GetRedChannel(BYTE* buffer, std::size_t size) const;
  void GetGreenChannel(BYTE* buffer, std::size_t size) const;
  void GetBlueChannel(BYTE* buffer, std::size_t size) const;
  void GetRedHistogram(DWORD* counts, std::size_t size, bool normalized) const;
  void GetGreenHistogram(DWORD* counts, std::size_t size, bool normalized) const;
  void GetBlueHistogram(DWORD* counts, std::size_t size, bool normalized) const;

  // Geometric transforms into a new buffer. Scale, Resize, Rotate and the
  // shears sample the source by the interpolation mode through their
  // Nearest, Bilinear and Bicubic variants; angles are degrees, a positive
  // rotation turns clockwise, uncovered pixels get the background colour.
  void SetInterpolationMode(InterpolationMode mode) { m_interpolation = mode; }
  void Crop(int x, int y, int width, int height);
  void Scale(int percentX, int percentY);
  void ScaleNearest(int percentX, int percentY);
  void ScaleBilinear(int percentX, int percentY);
  void ScaleBicubic(int percentX, int percentY);
  void Resize(int width, int height);
  void ResizeNearest(int width, int height);
  void ResizeBilinear(int width, int height);
  void ResizeBicubic(int width, int height);
  void Rotate(int angle, DWORD background);
  void RotateNearest(int angle, DWORD background);
  void RotateBilinear(int angle, DWORD background);
  void RotateBicubic(int angle, DWORD background);
  void ShearVertical(int angle, DWORD background);
  void ShearVerticalNearest(int angle, DWORD background);
  void ShearVerticalBilinear(int angle, DWORD background);
  void ShearVerticalBicubic(int angle, DWORD background);
  void ShearHorizontal(int angle, DWORD background);
  void ShearHorizontalNearest(int angle, DWORD background);
  void ShearHorizontalBilinear(int angle, DWORD background);
  void ShearHorizontalBicubic(int angle, DWORD background);
  void Skew(int angleX, int angleY, DWORD background);

  // The hue/saturation/intensity colour codes: byte 2 the hue (0..255 for
  // 0..360 degrees), byte 1 the saturation, byte 0 the intensity; computed in
  // single precision step by step.
  static DWORD RgbToHsl(DWORD color);
  static DWORD HslToRgb(DWORD code);
  // The angle of (x, y) in radians, -pi..pi, and the length of (a, b, c).
  static float Angle(float x, float y);
  static float Magnitude(float a, float b, float c);
  // Every pixel to its colour code and back; each does nothing when the
  // buffer is already in the form asked for.
  void ToHsl();
  void FromHsl();
  void Tint(DWORD color);
  // Histogram equalisation of the intensity codes up to maximum (0..255).
  void Equalize(int maximum);
  // Blends color at percent into the pixels whose colour codes lie within
  // tolerance of the code at (x, y from the top): all of them with global
  // true, else those joined to the start. Does nothing in code mode.
  void FillSimilar(int x, int y, DWORD color, int percent, int tolerance, bool global);

  // Unscaled rectangle transfers from source (which may be this image) into
  // this image. Coordinates count y from the top; the rectangles' ends are
  // inclusive (width + 1 columns, height + 1 rows) and are clipped to both
  // pictures. Opacities are percentages clamped to 0..100.
  void Blit(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY);
  void BlitBlend(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY, int opacity);
  void BlitTransparent(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                       DWORD transparentColor);
  void BlitTransparentBlend(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                            int opacity, DWORD transparentColor);
  void BlitGradient(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                    int startOpacity, int endOpacity, int flags);
  void BlitKeyMask(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY, DWORD color);
  void BlitColorThroughMask(int x, int y, int width, int height, const CBmpImage& mask, int sourceX, int sourceY,
                            int opacity, DWORD color);
  // An operation code outside RasterOp leaves the destination unchanged.
  void BlitRop(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY, int operation);

  // The source, or a rectangle of it (inclusive ends), mapped into a
  // quadrilateral of this image by inverting the bilinear map between them;
  // points outside the picture are moved onto its border.
  void QuadBlit(Quad quad, const CBmpImage& source);
  void QuadBlit(Quad quad, const CBmpImage& source, int sourceX, int sourceY, int sourceWidth, int sourceHeight);
  void QuadBlitBlend(Quad quad, const CBmpImage& source, int opacity);
  void QuadBlitBlend(Quad quad, const CBmpImage& source, int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                     int opacity);
  void QuadBlitTransparent(Quad quad, const CBmpImage& source, DWORD transparentColor);
  void QuadBlitTransparent(Quad quad, const CBmpImage& source, int sourceX, int sourceY, int sourceWidth,
                           int sourceHeight, DWORD transparentColor);
  void QuadBlitTransparentBlend(Quad quad, const CBmpImage& source, int opacity, DWORD transparentColor);
  void QuadBlitTransparentBlend(Quad quad, const CBmpImage& source, int sourceX, int sourceY, int sourceWidth,
                                int sourceHeight, int opacity, DWORD transparentColor);

  // Scaled transfers: the source rectangle srcX..srcX + srcWidth by
  // srcY..srcY + srcHeight (inclusive ends, y from the top) scaled onto the
  // destination rectangle, both clamped onto their pictures; sampled by this
  // image's interpolation mode through the Nearest, Bilinear and Bicubic
  // variants. An operation code outside RasterOp leaves the destination as it is.
  void StretchBlit(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight);
  void StretchBlitNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight);
  void StretchBlitBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight);
  void StretchBlitBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight);
  void StretchBlitBlend(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity);
  void StretchBlitBlendNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity);
  void StretchBlitBlendBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity);
  void StretchBlitBlendBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity);
  void StretchBlitTransparent(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, DWORD transparentColor);
  void StretchBlitTransparentNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, DWORD transparentColor);
  void StretchBlitTransparentBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, DWORD transparentColor);
  void StretchBlitTransparentBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, DWORD transparentColor);
  void StretchBlitTransparentBlend(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity, DWORD transparentColor);
  void StretchBlitTransparentBlendNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity, DWORD transparentColor);
  void StretchBlitTransparentBlendBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity, DWORD transparentColor);
  void StretchBlitTransparentBlendBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int opacity, DWORD transparentColor);
  void StretchBlitGradient(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int startOpacity, int endOpacity, int gradientFlags);
  void StretchBlitGradientNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int startOpacity, int endOpacity, int gradientFlags);
  void StretchBlitGradientBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int startOpacity, int endOpacity, int gradientFlags);
  void StretchBlitGradientBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int startOpacity, int endOpacity, int gradientFlags);
  void StretchBlitRop(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int operation);
  void StretchBlitRopNearest(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int operation);
  void StretchBlitRopBilinear(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int operation);
  void StretchBlitRopBicubic(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth, int srcHeight, int operation);

  // Anti-aliased text drawn into the pixels glyph by glyph (grey glyph bitmaps
  // of the named face, blended through GetPixel and SetPixel at a percentage
  // opacity); x and y are the text's top-left corner, y from the top, and a line
  // feed starts a new line. The A forms take text in the ANSI code page.
  void RenderTextA(int x, int y, const char* text, DWORD color, int opacity, const wchar_t* face, int pointSize,
                   bool bold, bool italic);
  void RenderTextW(int x, int y, const wchar_t* text, DWORD color, int opacity, const wchar_t* face, int pointSize,
                   bool bold, bool italic);
  // The width of the widest line and the height of all lines, in pixels;
  // (0, 0) without pixels or text.
  SIZE MeasureTextA(const char* text, const wchar_t* face, int pointSize, bool bold, bool italic) const;
  SIZE MeasureTextW(const wchar_t* text, const wchar_t* face, int pointSize, bool bold, bool italic) const;
  // The whole picture onto a device context at (0, 0) or (x, y); the scan
  // lines drawn, 0 without pixels.
  int Draw(HDC dc) const;
  int Draw(HDC dc, int x, int y) const;

  // Effects over successive frames: a prepare operation keeps a copy of the
  // picture and the effect's state, a render operation advances the state and
  // redraws the picture from the copy. The tick count they read is the window
  // layer's clock.
  void PrepareFire();
  void RenderFire(bool spread, int passes, int strength);
  void PrepareWater();
  void RenderWater(int passes);
  void WaterDrop(int x, int y, int radius, int depth);
  void PrepareClouds();
  // Divisors below 1 count as 1.
  void RenderClouds(unsigned columnDivisor, unsigned rowDivisor, unsigned sliceDivisor);

  bool IsValid() const { return m_valid; }
  int GetWidth() const { return m_infoHeader.biWidth; }
  int GetHeight() const { return m_infoHeader.biHeight; }
  int GetBitsPerPixel() const { return m_bytesPerPixel * 8; }
  int GetStride() const { return m_stride; }
  DWORD GetImageSize() const { return m_imageSize; }
  BYTE* GetBits() { return m_valid ? m_bits.data() : nullptr; }
  const BITMAPFILEHEADER* GetFileHeader() const { return &m_fileHeader; }
  const BITMAPINFOHEADER* GetInfoHeader() const { return &m_infoHeader; }
  const RGBQUAD* GetPalette() const { return m_palette; }
  int GetPaletteSize() const { return m_paletteSize; }
  InterpolationMode GetInterpolationMode() const { return m_interpolation; }

 private:
  void SetFileHeader();
  void Release();
  bool HasPixels32() const;
  DWORD& At(int row, int col) { return Pixels()[static_cast<std::size_t>(row) * GetWidth() + col]; }
  DWORD* Pixels() { return reinterpret_cast<DWORD*>(m_bits.data()); }
  const DWORD* Pixels() const { return reinterpret_cast<const DWORD*>(m_bits.data()); }
  template <typename F>
  void Filter3x3(F&& per);
  void ScaleBy(InterpolationMode mode, int percentX, int percentY);
  void ResizeBy(InterpolationMode mode, int width, int height);
  void RotateBy(InterpolationMode mode, int angle, DWORD background);
  void ShearBy(InterpolationMode mode, bool vertical, int angle, DWORD background);
  template <InterpolationMode Mode, typename F>
  void StretchWalk(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY, int srcWidth,
                   int srcHeight, F&& combine);
  struct CQuadOptions {
    bool whole;
    int sourceX, sourceY, sourceWidth, sourceHeight;
    bool blend;
    int opacity;
    bool transparent;
    DWORD transparentColor;
  };
  void QuadWalk(Quad quad, const CBmpImage& source, const CQuadOptions& options);
  void Install(int width, int height, std::vector<BYTE>&& pixels);
  template <typename F>
  void BlitWalk(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY, F&& per);
  void GetChannel(int shift, BYTE* buffer, std::size_t size) const;
  void GetHistogram(int shift, DWORD* counts, std::size_t size, bool normalized) const;

  BITMAPFILEHEADER m_fileHeader{};
  BITMAPINFOHEADER m_infoHeader{};
  int m_paletteSize = 0;
  RGBQUAD m_palette[256] = {};
  int m_stride = 0;
  int m_bytesPerPixel = 4;
  DWORD m_imageSize = 0;
  std::vector<BYTE> m_bits;
  bool m_valid = false;
  InterpolationMode m_interpolation = InterpolationMode::Nearest;
  bool m_hslMode = false;
  RGBQUAD m_firePalette[256] = {};
  std::vector<BYTE> m_fireMap;
  std::unique_ptr<CBmpImage> m_fireSource;
  std::vector<std::int32_t> m_waterMapA;
  std::vector<std::int32_t> m_waterMapB;
  int m_waterPage = 0;
  int m_waterDamping = 5;
  int m_waterRefraction = 3;
  std::unique_ptr<CBmpImage> m_waterSource;
  std::vector<float> m_cloudNoise;
  std::unique_ptr<CBmpImage> m_cloudSource;
};
