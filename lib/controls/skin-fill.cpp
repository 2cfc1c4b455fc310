/*
 * Builds gradient, bordered and solid bitmaps and brushes, and paints the simple statics that use
 * them. Bitmaps are drawn in a memory context by DrawBitmap, and BrushOf turns them into pattern
 * brushes; SkinFill::MakeBrush picks the kind. CSimpleLine keeps such a brush, made for its client
 * size on attaching and again when the window is moved or resized. CMaskBitmap copies the static's
 * picture into an image list when attached, so the static needs its bitmap by then, or a later
 * SetMask to read it again.
 */
#include "controls/skin-fill.h"

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"

namespace ob_ctl {

namespace {

// GradientFill wants 16-bit channels, so each 8-bit value moves to the high byte: 0x80 becomes
// 0x8000. The alpha of 0 plays no part in rectangle fills.
TRIVERTEX Vertex(LONG x, LONG y, COLORREF c) {
  return TRIVERTEX{x, y, static_cast<COLOR16>(GetRValue(c) << 8), static_cast<COLOR16>(GetGValue(c) << 8),
                   static_cast<COLOR16>(GetBValue(c) << 8), 0};
}

// A bitmap compatible with the window's context, selected into a memory
// context while `draw` runs on it.
template <typename F>
HBITMAP DrawBitmap(HWND window, int w, int h, F&& draw) {
  // Refused here because CreateCompatibleBitmap answers a zero size with a 1 by 1 monochrome
  // bitmap instead of failing.
  if (w <= 0 || h <= 0) return nullptr;
  HDC screen = ::GetDC(window);
  HDC dc = ::CreateCompatibleDC(screen);
  // Made from the window's context, not the memory one: a new memory context holds a monochrome
  // bitmap, and anything compatible with it would be monochrome too.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  draw(dc);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::ReleaseDC(window, screen);
  return bitmap;
}

// Takes over the bitmap: a pattern brush keeps its own copy of the pixels, so the bitmap is
// deleted here. Null passes through as null.
HBRUSH BrushOf(HBITMAP bitmap) {
  if (!bitmap) return nullptr;
  HBRUSH brush = ::CreatePatternBrush(bitmap);
  ::DeleteObject(bitmap);
  return brush;
}

}  // namespace

BOOL FillGradientRect(HDC dc, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2) {
  TRIVERTEX v[2] = {Vertex(rect.left, rect.top, colour1), Vertex(rect.right, rect.bottom, colour2)};
  GRADIENT_RECT r{0, 1};
  return ::GradientFill(dc, v, 2, &r, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

HBITMAP CreateGradientBitmap(HWND window, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2) {
  return DrawBitmap(window, rect.right - rect.left, rect.bottom - rect.top,
                    [&](HDC dc) { FillGradientRect(dc, rect, vertical, colour1, colour2); });
}

HBRUSH CreateGradientBrush(HWND window, const RECT& rect, bool vertical, COLORREF colour1, COLORREF colour2) {
  return BrushOf(CreateGradientBitmap(window, rect, vertical, colour1, colour2));
}

HBITMAP CreateBorderedGradientBitmap(HWND window, const RECT& rect, bool vertical, COLORREF colour1,
                                     COLORREF colour2, COLORREF border) {
  // For a rectangle of 100 by 20 the bitmap is 99 by 19, so the frame's right column 99 and bottom
  // row 19 fall outside it. Tiled from the rectangle's corner, column 99 repeats column 0 and row
  // 19 repeats row 0, which closes the border.
  const RECT inner{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
  return DrawBitmap(window, inner.right - inner.left, inner.bottom - inner.top, [&](HDC dc) {
    FillGradientRect(dc, inner, vertical, colour1, colour2);
    HBRUSH frame = ::CreateSolidBrush(border);
    ::FrameRect(dc, &rect, frame);
    ::DeleteObject(frame);
  });
}

HBRUSH CreateBorderedGradientBrush(HWND window, const RECT& rect, bool vertical, COLORREF colour1,
                                   COLORREF colour2, COLORREF border) {
  return BrushOf(CreateBorderedGradientBitmap(window, rect, vertical, colour1, colour2, border));
}

HBITMAP CreateSolidBitmap(HWND window, const RECT& rect, COLORREF colour) {
  return DrawBitmap(window, rect.right - rect.left, rect.bottom - rect.top, [&](HDC dc) {
    const RECT all{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    ::SetBkColor(dc, colour);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &all, L"", 0, nullptr);
  });
}

void SkinFill::SetSolid(COLORREF colour) {
  gradient = false;
  colour1 = colour2 = colour;
}

void SkinFill::SetGradient(bool isVertical, COLORREF c1, COLORREF c2) {
  vertical = isVertical;
  colour1 = c1;
  colour2 = c2;
  gradient = true;
}

void SkinFill::SetBorder(COLORREF colour) {
  border = true;
  borderColour = colour;
}

// Gives a new brush on each call, for the caller to delete. The border counts only with a
// gradient, and a gradient over an empty rectangle gives null.
HBRUSH SkinFill::MakeBrush(HWND window, const RECT& rect) const {
  if (!gradient) return ::CreateSolidBrush(colour1);
  if (border) return CreateBorderedGradientBrush(window, rect, vertical, colour1, colour2, borderColour);
  return CreateGradientBrush(window, rect, vertical, colour1, colour2);
}

// ---- CMaskBitmap ----

CMaskBitmap::~CMaskBitmap() {
  if (m_hWnd) UnsubclassWindow();
}

BOOL CMaskBitmap::Attach(HWND window) {
  if (!SubclassWindow(window)) return FALSE;
  Init();
  return TRUE;
}

// Before Attach this only records the settings; afterwards the image list is built again from the
// static's bitmap.
void CMaskBitmap::SetMask(COLORREF colour, bool twoImages) {
  m_mask = colour;
  m_masked = true;
  m_twoImages = twoImages;
  if (m_hWnd) {
    m_images.Reset();
    Init();
  }
}

void CMaskBitmap::Init() {
  auto bitmap = reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info)) return;
  int w = info.bmWidth;
  int h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  if (m_twoImages) {
    // A strip of 32 by 16 gives two images of 16 by 16, so the bitmap's height should be half its
    // width.
    w = h = info.bmWidth / 2;
    // The static fitted itself to the whole strip: twice as wide as what it
    // shows, its right half would erase whatever lies beside it (a link's
    // first letters, a button's edge) each time it paints. One image's size.
    RECT r{0, 0, w, h};
    ::AdjustWindowRectEx(&r, GetStyle(), FALSE, GetExStyle());
    SetWindowPos(nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_images.Reset(ImageList_Create(w, h, ILC_COLOR24 | ILC_MASK, 1, 0));
  if (!m_images) return;
  if (m_masked)
    ImageList_AddMasked(m_images, bitmap, m_mask);
  else
    ImageList_Add(m_images, bitmap, nullptr);
}

LRESULT CMaskBitmap::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
  auto dc = reinterpret_cast<HDC>(wParam);
  // The parent is asked for its colour just as for an ordinary static. The brush remains the
  // parent's and is not deleted here.
  auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(m_hWnd), WM_CTLCOLORSTATIC, wParam,
                                                       reinterpret_cast<LPARAM>(m_hWnd)));
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::FillRect(dc, &client, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
  return 1;
}

LRESULT CMaskBitmap::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  const int index = (IsWindowEnabled() && m_twoImages) ? 1 : 0;
  if (m_images) ImageList_Draw(m_images, index, dc, 0, 0, ILD_TRANSPARENT);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CMaskBitmap::OnEnable(UINT, WPARAM, LPARAM, BOOL&) {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

// ---- CSimpleLine ----

CSimpleLine::CSimpleLine() : m_lineColour(::GetSysColor(COLOR_INACTIVEBORDER)) { m_fill.SetSolid(m_lineColour); }

CSimpleLine::~CSimpleLine() {
  if (m_hWnd) UnsubclassWindow();
}

BOOL CSimpleLine::Attach(HWND window) {
  if (!SubclassWindow(window)) return FALSE;
  Init();
  return TRUE;
}

// Does not rebuild the brush. Lines take the new colour at their next paint, but frames and filled
// rectangles draw with the brush from MakeBrush, so for them set the colour before Attach.
void CSimpleLine::SetColor(COLORREF colour) {
  m_lineColour = colour;
  m_fill.SetSolid(colour);
}

void CSimpleLine::Init() {
  // The kind has to be read before ModifyStyle overwrites the type: 0x10 and 0x11 both become
  // 0x12, after which the two lines could not be told apart.
  const DWORD type = GetStyle() & 0xFF;
  if (type == 0x11) m_kind = 1;
  else if (type == 0x10) m_kind = 2;
  else if (type == SS_BLACKRECT) m_kind = 3;
  ModifyStyle(0x11, 0x12);
  const DWORD ex = GetExStyle();
  ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_STATICEDGE));
  MakeBrush();
}

void CSimpleLine::MakeBrush() {
  RECT r{};
  GetClientRect(&r);
  m_brush.Reset(m_fill.MakeBrush(m_hWnd, r));
}

void CSimpleLine::Draw(HDC dc) {
  RECT r{};
  GetClientRect(&r);
  // LineTo leaves out its end point, so in a client area 20 pixels high the vertical line covers
  // rows 0 to 19.
  if (m_kind == 1 || m_kind == 2) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, m_lineColour);
    HGDIOBJ old = ::SelectObject(dc, pen);
    ::MoveToEx(dc, r.left, r.top, nullptr);
    if (m_kind == 1)
      ::LineTo(dc, r.left, r.bottom);
    else
      ::LineTo(dc, r.right, r.top);
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
  } else if (m_kind == 3 && m_fill.gradient) {
    // The gradient drawn directly: the same pixels as its pattern brush, and no
    // reliance on where the context puts the brush origin.
    FillGradientRect(dc, RECT{r.left, r.top, r.right - (m_fill.border ? 1 : 0), r.bottom - (m_fill.border ? 1 : 0)},
                     m_fill.vertical, m_fill.colour1, m_fill.colour2);
    // The gradient stopped one pixel short at the right and bottom; the frame covers those edges
    // and overdraws the left and top ones.
    if (m_fill.border) {
      HBRUSH frame = ::CreateSolidBrush(m_fill.borderColour);
      ::FrameRect(dc, &r, frame);
      ::DeleteObject(frame);
    }
  } else if (m_kind == 3) {
    ::FillRect(dc, &r, m_brush);
  } else {
    ::SetBkMode(dc, TRANSPARENT);
    // FrameRect draws inside its rectangle, so a client area of 50 by 20 gets its frame on columns
    // 0 to 48 and rows 0 to 18.
    RECT frame{r.left, r.top, r.right - 1, r.bottom - 1};
    ::FrameRect(dc, &frame, m_brush);
  }
}

LRESULT CSimpleLine::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  Draw(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CSimpleLine::OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&) {
  Draw(reinterpret_cast<HDC>(wp));
  return 1;
}

LRESULT CSimpleLine::OnPositionChanged(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
  // The brush is kept only when neither place nor size changed, as on a plain show or hide. The
  // message goes on, since default handling derives WM_SIZE and WM_MOVE from it.
  if (pos && (pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) MakeBrush();
  handled = FALSE;
  return 0;
}

// ---- CGradientStatic ----

CGradientStatic::CGradientStatic(HWND window) : m_window(window) {
  // The static's type is a value in the low five bits, so it is cleared before SS_BITMAP goes in.
  // The styles change before subclassing, while messages still go to the static's own procedure.
  const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
  ::SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((style & ~WS_BORDER & ~0x1Fu) | SS_BITMAP));
  const auto ex = static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE));
  ::SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_CLIENTEDGE));
  SubclassWindow(window);
}

LRESULT CGradientStatic::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  BITMAP info{};
  if (m_bitmap && ::GetObjectW(m_bitmap, sizeof info, &info)) {
    HDC mem = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(mem, m_bitmap);
    ::BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
  }
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

CGradientStatic::~CGradientStatic() {
  // The window may be gone already, hence the IsWindow test, and the image is withdrawn only if it
  // is still this one. m_bitmap is destroyed after this body, so the handle is valid for the
  // comparison.
  if (m_hWnd) UnsubclassWindow();
  // The static must not show a bitmap that is gone.
  if (::IsWindow(m_window) &&
      reinterpret_cast<HBITMAP>(::SendMessageW(m_window, STM_GETIMAGE, IMAGE_BITMAP, 0)) == m_bitmap)
    ::SendMessageW(m_window, STM_SETIMAGE, IMAGE_BITMAP, 0);
}

void CGradientStatic::SetBitmap(HBITMAP bitmap) {
  m_bitmap.Reset(bitmap);
  if (::IsWindow(m_window))
    ::SendMessageW(m_window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

// ---- CCustomFontStatic ----

CCustomFontStatic::~CCustomFontStatic() = default;

// Takes over the font. WM_SETFONT does not give the window ownership, so this object must live as
// long as the window draws with it.
LRESULT CCustomFontStatic::SetFont(HFONT font, bool redraw) {
  m_font.Reset(font);
  return ::SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

}  // namespace ob_ctl
