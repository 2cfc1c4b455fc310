// CImage: a picture held in a 32-bit DIB section, loaded from and saved to PNG,
// JPEG and BMP files (libpng and libjpeg underneath), drawn into device
// contexts and read pixel by pixel.
//
// Pictures are bottom-up as the DIB sections made from image files are: the
// pitch is negative and GetBits points at the top line. Every picture is 32
// bits a pixel: a file with an alpha channel keeps it straight (not
// premultiplied), one without gets an opaque fourth byte. Create accepts 32 bits
// only. A file that cannot be read or decoded gives E_FAIL and leaves the
// image as it was.
//
// One thread at a time uses an image; nothing throws except std::bad_alloc.
#pragma once

#include <cstddef>

#include "platform/base/errors.h"
#include "platform/com/objidl.h"
#include "platform/ui/gdi/wingdi.h"

class CImage {
 public:
  CImage() = default;
  ~CImage() { Destroy(); }
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // A blank picture of width x height (a negative height makes it top-down);
  // flags may ask for an alpha channel (createAlphaChannel).
  BOOL Create(int width, int height, int bitsPerPixel, DWORD flags = 0);
  // A PNG, JPEG or BMP file, told apart by its first bytes.
  HRESULT Load(LPCWSTR path);
  // The same from bytes in memory.
  HRESULT Load(const BYTE* data, std::size_t size);
  // The same from a stream, read from its position to its end.
  HRESULT Load(IStream* stream);
  // By the file name's extension: ".png", ".jpg"/".jpeg" or ".bmp".
  HRESULT Save(LPCWSTR path) const;

  // Takes the bitmap (a 32-bit DIB section); the image deletes it unless detached.
  void Attach(HBITMAP bitmap);
  HBITMAP Detach();
  void Destroy();
  bool IsNull() const { return m_bitmap == nullptr; }
  operator HBITMAP() const { return m_bitmap; }

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetBPP() const { return m_bitmap ? 32 : 0; }
  int GetPitch() const { return m_pitch; }
  void* GetBits() const { return m_top; }
  void* GetPixelAddress(int x, int y) const;
  bool IsTransparencySupported() const { return true; }
  bool HasAlphaChannel() const { return m_hasAlpha; }
  COLORREF GetPixel(int x, int y) const;
  void SetPixel(int x, int y, COLORREF color);

  // A memory context with the picture selected, shared by nested calls;
  // each GetDC needs a ReleaseDC.
  HDC GetDC() const;
  void ReleaseDC() const;

  BOOL Draw(HDC dest, int x, int y) const;
  BOOL Draw(HDC dest, int x, int y, int width, int height) const;
  BOOL Draw(HDC dest, const RECT& destRect, const RECT& srcRect) const;
  BOOL BitBlt(HDC dest, int x, int y, DWORD rop = SRCCOPY) const;
  // Blends the picture with its per-pixel alpha (premultiplied, as AlphaBlend
  // reads it) and a constant alpha.
  BOOL AlphaBlend(HDC dest, int x, int y, BYTE sourceAlpha = 0xFF, BYTE blendOp = AC_SRC_OVER) const;
  BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  BYTE sourceAlpha = 0xFF, BYTE blendOp = AC_SRC_OVER) const;

  static constexpr DWORD createAlphaChannel = 0x01;

 private:
  bool Adopt(HBITMAP bitmap, BYTE* base, int width, int height, bool bottomUp, bool hasAlpha);

  HBITMAP m_bitmap = nullptr;
  BYTE* m_top = nullptr;
  int m_width = 0;
  int m_height = 0;
  int m_pitch = 0;
  bool m_hasAlpha = false;
  mutable HDC m_dc = nullptr;
  mutable HGDIOBJ m_oldBitmap = nullptr;
  mutable int m_dcRefs = 0;
};
