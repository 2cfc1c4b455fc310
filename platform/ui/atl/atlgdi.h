// CMemoryDC: an off-screen context over a rectangle of another context. Drawing
// goes into a compatible bitmap of the rectangle's size, addressed with the
// same logical coordinates as the rectangle in the original context; the
// destructor copies the bitmap onto the original at that rectangle. Used to
// paint a window without flicker. Borrowed context, one thread.
#pragma once

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/menus.h"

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

// Owners of the window layer's handles, one type per kind: each deletes its
// handle when it goes or takes another (DeleteObject, DestroyIcon,
// ImageList_Destroy, DestroyMenu), moves and is never copied. A handle owned
// elsewhere (a stock object, a shared icon) is never given to one; Detach gives
// the handle back without deleting it.
namespace atl_gdi_detail {
template <class THandle>
struct SDestroy;
template <>
struct SDestroy<HBITMAP> {
  static void Of(HBITMAP h) { ::DeleteObject(h); }
};
template <>
struct SDestroy<HFONT> {
  static void Of(HFONT h) { ::DeleteObject(h); }
};
template <>
struct SDestroy<HBRUSH> {
  static void Of(HBRUSH h) { ::DeleteObject(h); }
};
template <>
struct SDestroy<HPEN> {
  static void Of(HPEN h) { ::DeleteObject(h); }
};
template <>
struct SDestroy<HICON> {
  static void Of(HICON h) { ::DestroyIcon(h); }
};
template <>
struct SDestroy<HIMAGELIST> {
  static void Of(HIMAGELIST h) { ::ImageList_Destroy(h); }
};
template <>
struct SDestroy<HMENU> {
  static void Of(HMENU h) { ::DestroyMenu(h); }
};
}  // namespace atl_gdi_detail

template <class THandle>
class CHandleOwnerT {
 public:
  CHandleOwnerT() = default;
  explicit CHandleOwnerT(THandle handle) : m_handle(handle) {}
  ~CHandleOwnerT() { Reset(); }
  CHandleOwnerT(const CHandleOwnerT&) = delete;
  CHandleOwnerT& operator=(const CHandleOwnerT&) = delete;
  CHandleOwnerT(CHandleOwnerT&& other) noexcept : m_handle(other.Detach()) {}
  CHandleOwnerT& operator=(CHandleOwnerT&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  operator THandle() const { return m_handle; }  // NOLINT: used where the handle is asked for
  THandle Get() const { return m_handle; }
  bool IsNull() const { return m_handle == nullptr; }
  // Owns `handle` from now on; the one owned before goes (unless it is the same).
  void Attach(THandle handle) { Reset(handle); }
  THandle Detach() {
    THandle handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  void Reset(THandle handle = nullptr) {
    if (m_handle != nullptr && m_handle != handle) atl_gdi_detail::SDestroy<THandle>::Of(m_handle);
    m_handle = handle;
  }

 private:
  THandle m_handle = nullptr;
};

using CBitmap = CHandleOwnerT<HBITMAP>;
using CFont = CHandleOwnerT<HFONT>;
using CBrush = CHandleOwnerT<HBRUSH>;
using CPen = CHandleOwnerT<HPEN>;
using CIcon = CHandleOwnerT<HICON>;
using CImageList = CHandleOwnerT<HIMAGELIST>;
using CMenu = CHandleOwnerT<HMENU>;
