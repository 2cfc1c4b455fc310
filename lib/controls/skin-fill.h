// Two-colour gradients, the fill description of lines, bands and panels, and the
// simple skinned statics: a masked bitmap, a line or band, a gradient picture
// and a control that only owns its font. Window thread only. Every bitmap and
// brush returned here belongs to the caller.
#pragma once

#include <cstdint>

#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_ctl {

// One GradientFill of the rectangle from colour 1 (left or top) to colour 2.
BOOL FillGradientRect(HDC dc, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2);
// A bitmap compatible with the window's context, of the rectangle's size (pass
// rectangles at 0,0), filled with the gradient.
HBITMAP CreateGradientBitmap(HWND window, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2);
HBRUSH CreateGradientBrush(HWND window, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2);
// One pixel narrower and shorter than the rectangle: the gradient, its left
// column and top row in the border colour, so that a pattern brush of it over the
// whole rectangle shows the border on all four sides.
HBITMAP CreateBorderedGradientBitmap(HWND window, const RECT& rect, bool vertical, COLORREF colour1,
                                     COLORREF colour2, COLORREF border);
HBRUSH CreateBorderedGradientBrush(HWND window, const RECT& rect, bool vertical, COLORREF colour1,
                                   COLORREF colour2, COLORREF border);
// A bitmap of the rectangle's size in one colour.
HBITMAP CreateSolidBitmap(HWND window, const RECT& rect, COLORREF colour);

class SkinFill {
 public:
  virtual ~SkinFill() = default;
  void SetSolid(COLORREF colour);
  void SetGradient(bool vertical, COLORREF colour1, COLORREF colour2);
  void SetBorder(COLORREF colour);
  HBRUSH MakeBrush(HWND window, const RECT& rect) const;

  bool gradient = false;
  bool border = false;
  bool vertical = false;
  COLORREF colour1 = RGB(255, 255, 255);
  COLORREF colour2 = RGB(255, 255, 255);
  COLORREF borderColour = RGB(255, 255, 255);
};

// A bitmap static drawn through an image list, its mask colour transparent;
// with two images (square, side half the bitmap's width) the second is shown
// while the control is enabled, and the control is one image in size.
class CMaskBitmap : public CWindowImpl<CMaskBitmap>, public ISkinControl {
 public:
  CMaskBitmap() = default;
  ~CMaskBitmap() override;
  BOOL Attach(HWND window);
  void SetMask(COLORREF colour, bool twoImages);
  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }
  HIMAGELIST ImageList() const { return m_images; }

  BEGIN_MSG_MAP(CMaskBitmap)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
  END_MSG_MAP()

 private:
  void Init();
  // A repaint that asks for the background gets the parent's static colour
  // under the transparent pixels, not what the place showed before (a control
  // hidden there meanwhile).
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);

  CImageList m_images;
  COLORREF m_mask = 0;
  bool m_masked = false;
  bool m_twoImages = false;
};

// A static drawn as a frame (0), a vertical (1) or horizontal (2) one-pixel line
// or a filled rectangle (3), the kind taken from the static's etched or
// black-rectangle type.
class CSimpleLine : public CWindowImpl<CSimpleLine>, public ISkinControl {
 public:
  CSimpleLine();
  ~CSimpleLine() override;
  BOOL Attach(HWND window);
  void SetColor(COLORREF colour);
  void SetFill(const SkinFill& fill) { m_fill = fill; }
  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }
  int Kind() const { return m_kind; }

  BEGIN_MSG_MAP(CSimpleLine)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnPositionChanged)
  END_MSG_MAP()

 private:
  void Init();
  void MakeBrush();
  void Draw(HDC dc);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPositionChanged(UINT, WPARAM, LPARAM, BOOL&);

  COLORREF m_lineColour;
  CBrush m_brush;
  SkinFill m_fill;
  int m_kind = 0;
};

// A static that shows a bitmap it owns (a gradient picture of its client area).
// It paints the bitmap itself, at its top-left corner: the window layer's
// static control keeps an SS_BITMAP static's image without drawing it.
class CGradientStatic : public CWindowImpl<CGradientStatic>, public ISkinControl {
 public:
  // Removes WS_BORDER and WS_EX_CLIENTEDGE and makes the static an SS_BITMAP one.
  explicit CGradientStatic(HWND window);
  ~CGradientStatic() override;
  void SetBitmap(HBITMAP bitmap);
  int GetId() const override { return ::GetDlgCtrlID(m_window); }
  HWND GetHwnd() const override { return m_window; }

  BEGIN_MSG_MAP(CGradientStatic)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
  END_MSG_MAP()

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);

  HWND m_window;
  CBitmap m_bitmap;
};

// A plain control with a font of its own; it does not subclass the window.
class CCustomFontStatic : public ISkinControl {
 public:
  explicit CCustomFontStatic(HWND window) : m_window(window) {}
  ~CCustomFontStatic() override;
  LRESULT SetFont(HFONT font, bool redraw);
  int GetId() const override { return ::GetDlgCtrlID(m_window); }
  HWND GetHwnd() const override { return m_window; }
  HFONT Font() const { return m_font; }

 private:
  HWND m_window;
  CFont m_font;
};

}  // namespace ob_ctl
