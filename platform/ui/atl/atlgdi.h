// CMemoryDC: an off-screen context over a rectangle of another context. Drawing
// goes into a compatible bitmap of the rectangle's size, addressed with the
// same logical coordinates as the rectangle in the original context; the
// destructor copies the bitmap onto the original at that rectangle. Used to
// paint a window without flicker. Borrowed context, one thread.
#pragma once

#include "platform/ui/gdi/wingdi.h"

class CMemoryDC {
 public:
  HDC m_hDC = nullptr;
  HDC m_hDCOriginal = nullptr;
  RECT m_rcPaint{};

  CMemoryDC(HDC original, const RECT& paint) : m_hDCOriginal(original), m_rcPaint(paint) {
    m_hDC = ::CreateCompatibleDC(original);
    m_bitmap = ::CreateCompatibleBitmap(original, Width(), Height());
    m_oldBitmap = ::SelectObject(m_hDC, m_bitmap);
    ::SetViewportOrgEx(m_hDC, -m_rcPaint.left, -m_rcPaint.top, nullptr);
  }
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;
  ~CMemoryDC() {
    ::BitBlt(m_hDCOriginal, m_rcPaint.left, m_rcPaint.top, Width(), Height(), m_hDC, m_rcPaint.left, m_rcPaint.top,
             SRCCOPY);
    ::SelectObject(m_hDC, m_oldBitmap);
    ::DeleteObject(m_bitmap);
    ::DeleteDC(m_hDC);
  }

  operator HDC() const { return m_hDC; }

 private:
  int Width() const { return m_rcPaint.right - m_rcPaint.left; }
  int Height() const { return m_rcPaint.bottom - m_rcPaint.top; }

  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
};
