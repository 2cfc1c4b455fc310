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
#include <string>
#include <vector>

#include "platform/ui/gdi/wingdi.h"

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
};
