/*
 * Paints a subclassed header control and follows the mouse over it. The mouse handlers change the
 * hot, pressed and sort state and merely invalidate the columns concerned; OnPaint later draws the
 * whole header into a memory bitmap from that state. The mouse button and move handlers leave the
 * message unhandled, so the tooltip relay and the system header still receive it.
 * CreateSkinObjects must have run before tooltips can be placed, and OnLayout clears m_ready to
 * have it run again when the height changes.
 */
#include "ui-console/skin-header.h"

#include <vector>

#include "commonlib/log/logger.h"
#include "controls/skin-fill.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/parameters.h"

namespace ob_console {
namespace {

// Turns 0xRRGGBB into a COLORREF, which keeps red in the lowest byte: 0x93C9E3 becomes RGB(0x93,
// 0xC9, 0xE3), stored as 0x00E3C993.
constexpr COLORREF Hex(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// One look of a column: a gradient for the upper half, another for the lower half, and the colour
// of the line along the bottom. Equal top and bottom colours, as in the upper half of kHot, give a
// flat fill.
struct Halves {
  COLORREF upperTop, upperBottom, lowerTop, lowerBottom, line;
};
constexpr Halves kNormal{Hex(0xFBFCFD), Hex(0xF4F7FB), Hex(0xE9EEF5), Hex(0xDCE4F0), Hex(0xD5D5D5)};
constexpr Halves kHot{Hex(0xE3F7FF), Hex(0xE3F7FF), Hex(0xBDEDFF), Hex(0xB7E7FB), Hex(0x93C9E3)};
constexpr Halves kPressed{Hex(0xBCE4F9), Hex(0xBCE4F9), Hex(0x8DD6F7), Hex(0x8AD1F5), Hex(0x93C9E3)};
constexpr COLORREF kHotEdgeTop = Hex(0x88CBEB), kHotEdgeBottom = Hex(0x69BBE3);
constexpr COLORREF kEndMarkTop = Hex(0xFBFCFD), kEndMarkBottom = Hex(0xD5D5D5);
constexpr COLORREF kPressedOuter = Hex(0x4D8DAD), kPressedInner = Hex(0x6FB8DE);

// LineTo leaves out the end point, so callers pass a coordinate one past the last pixel they want.
// The old pen goes back into the DC before the new one is deleted, since a selected pen must not
// be deleted.
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

CSkinHeaderCtrl::~CSkinHeaderCtrl() {
  // The tooltip is a popup owned by the header window and goes away with it, so the handle may be
  // stale by now; hence the IsWindow test.
  if (m_toolTip && ::IsWindow(m_toolTip)) ::DestroyWindow(m_toolTip);
  DeleteSkinObjects();
}

// The skin objects need m_hWnd, so they are created only once the base class has attached.
BOOL CSkinHeaderCtrl::SubclassWindow(HWND header) {
  if (!CWindowImpl<CSkinHeaderCtrl>::SubclassWindow(header)) return FALSE;
  CreateSkinObjects();
  return TRUE;
}

void CSkinHeaderCtrl::DeleteSkinObjects() {
  m_font.Reset();
}

// The gradients are painted directly from the colour table at paint time, so
// the only objects kept are the font and the tooltip.
void CSkinHeaderCtrl::CreateSkinObjects() {
  // May run many times: OnPaint calls it as long as the measured client height differs from
  // m_height. An existing font and a living tooltip are therefore kept, and only the height and
  // the tool rectangles are renewed.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  m_skinHeight = client.bottom - client.top;
  if (!m_font) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // If the metrics can't be read, m_font stays empty; DrawItem then uses the font already in the
    // DC, and the next call tries again.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      m_font.Reset(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  if (!m_toolTip || !::IsWindow(m_toolTip))
    m_toolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, L"", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                                  0, 0, m_hWnd, nullptr, nullptr, nullptr);
  // Must be set before RefreshToolTips, which returns at once while the skin isn't ready.
  m_ready = true;
  RefreshToolTips();
}

// Called by the owning list. The old column is invalidated to lose its mark and the new one to
// gain it; for an unchanged column one repaint shows the new direction. Painting happens later, so
// m_sortColumn may change after the invalidation. A column of -1 removes the mark.
void CSkinHeaderCtrl::SetSortColumn(int column, bool descending) {
  m_ascending = !descending;
  RepaintItem(m_sortColumn);
  if (column != m_sortColumn) {
    RepaintItem(column);
    m_sortColumn = column;
  }
}

// The tool rectangles are a snapshot of the widths and the order at this moment, so call this
// again after columns are added, resized or moved.
void CSkinHeaderCtrl::RefreshToolTips() {
  if (!m_ready || !m_hWnd) return;
  const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  if (count <= 0) return;
  std::vector<int> order(static_cast<std::size_t>(count));
  if (!::SendMessageW(m_hWnd, HDM_GETORDERARRAY, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(order.data())))
    return;
  AddHeaderToolTips(order);
}

// Walks the items in display order and adds up their widths. With order {1, 0} and widths of 100
// for item 0 and 60 for item 1, item 1 gets 0 to 60 and item 0 gets 60 to 160.
void CSkinHeaderCtrl::AddHeaderToolTips(const std::vector<int>& order) {
  if (!m_toolTip) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  int x = 0;
  for (const int item : order) {
    RECT r{};
    ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    wchar_t text[256] = {};
    HDITEMW hd{};
    hd.mask = HDI_TEXT;
    hd.pszText = text;
    hd.cchTextMax = 255;
    ::SendMessageW(m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&hd));
    const int width = r.right - r.left;
    // The tool isn't flagged to subclass the header, so it depends on OnMouseMessage to pass mouse
    // messages on. Ids start at 1. Deleting the id first lets a refresh replace a tool instead of
    // adding it twice.
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = static_cast<UINT_PTR>(item + 1);
    ::SendMessageW(m_toolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    tool.rect = RECT{x, 0, x + width, client.bottom};
    tool.lpszText = text;
    if (!::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)))
      ob_log::ErrorFormat("CSkinHeaderCtrl::AddHeaderToolTips() could not add the tool of column %1%.", item);
    x += width;
  }
}

// Ignores negative indexes, so callers can pass -1 for "no item". Nothing is erased, because
// OnPaint covers the whole client area.
void CSkinHeaderCtrl::RepaintItem(int index) {
  if (index < 0 || !m_hWnd) return;
  RECT r{};
  if (::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
    ::InvalidateRect(m_hWnd, &r, FALSE);
}

void CSkinHeaderCtrl::FillHalves(HDC dc, const RECT& rect, const RECT& client, Look look) {
  const Halves& c = look == Look::kHot ? kHot : (look == Look::kPressed ? kPressed : kNormal);
  const int h = client.bottom - client.top;
  // The upper half takes the odd pixel: a height of 20 splits at 10, a height of 21 at 11.
  const int split = client.top + (h - h / 2);
  // Each half's gradient spans the whole client half, so items line up with the background.
  HRGN clip = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
  SaveDC(dc);
  // The DC works with a copy of the region, so the handle stays ours to delete. RestoreDC lifts
  // the clip before the bottom line is drawn.
  SelectClipRgn(dc, clip);
  ob_ctl::FillGradientRect(dc, RECT{rect.left, client.top, rect.right, split}, true, c.upperTop, c.upperBottom);
  ob_ctl::FillGradientRect(dc, RECT{rect.left, split, rect.right, client.bottom}, true, c.lowerTop, c.lowerBottom);
  RestoreDC(dc, -1);
  DeleteObject(clip);
  Line(dc, rect.left, rect.bottom - 1, rect.right, rect.bottom - 1, c.line);
}

// Ascending rows are 1, 3, 5 and 7 pixels wide, descending rows 7, 5, 3 and 1, each centred in a
// width of 7. Row 1 ascending has n = 3 and starts at x + 2; its middle pixel, k = 1, is RGB(91,
// 135, 154).
void CSkinHeaderCtrl::DrawSortMark(HDC dc, int x, int y, bool ascending) {
  for (int row = 0; row < 4; ++row) {
    const int n = ascending ? 2 * row + 1 : 7 - 2 * row;
    const int x0 = x + (7 - n) / 2;
    for (int k = 0; k < n; ++k)
      SetPixel(dc, x0 + k, y + row, RGB(60 + k * 94 / n, 94 + k * 125 / n, 114 + k * 120 / n));
  }
}

// Draws back to front: the gradients, the edges of the look, the sort mark and last the title. An
// item whose rectangle can't be read is left as background.
void CSkinHeaderCtrl::DrawItem(HDC dc, int index, Look look, const RECT& client) {
  RECT r{};
  if (!::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return;
  FillHalves(dc, r, client, look);
  if (look == Look::kNormal) {
    Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, kNormal.line);
  } else if (look == Look::kHot) {
    ob_ctl::FillGradientRect(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, true, kHotEdgeTop, kHotEdgeBottom);
    ob_ctl::FillGradientRect(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, true, kHotEdgeTop, kHotEdgeBottom);
  } else {
    // Ends at top - 1 so that the corner pixel is included; the top line below stops just short of
    // it. The inner frame follows one pixel further in.
    Line(dc, r.left, r.bottom - 1, r.left, r.top - 1, kPressedOuter);
    Line(dc, r.right - 1, r.bottom - 1, r.right - 1, r.top, kPressedOuter);
    Line(dc, r.right - 1, r.top, r.left, r.top, kPressedOuter);
    Line(dc, r.left + 1, r.bottom - 1, r.left + 1, r.top, kPressedInner);
    Line(dc, r.right - 2, r.bottom - 1, r.right - 2, r.top, kPressedInner);
    Line(dc, r.right - 2, r.top + 1, r.left + 1, r.top + 1, kPressedInner);
  }

  wchar_t text[1025] = {};
  HDITEMW hd{};
  hd.mask = HDI_TEXT | HDI_FORMAT | HDI_LPARAM;
  hd.pszText = text;
  hd.cchTextMax = 1024;
  ::SendMessageW(m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd));
  // Selected before the title is measured, otherwise the sort mark would be placed by the width of
  // another font.
  HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
  const bool pressed = look == Look::kPressed;
  const bool buttons = (::GetWindowLongW(m_hWnd, GWL_STYLE) & HDS_BUTTONS) != 0;
  const bool mark = index == m_sortColumn && buttons;
  if (mark) {
    RECT measure{0, 0, 0, 0};
    DrawTextW(dc, text, -1, &measure, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    const int textWidth = measure.right - measure.left;
    const int itemWidth = r.right - r.left;
    // With room to spare the mark follows the title, otherwise it sits 11 pixels from the right
    // edge. For a title of 50 pixels, an item of 120 leaves 49 and puts the mark at left + 76; an
    // item of 80 leaves 9 and puts it at left + 69. At exactly 16, unpressed, both formulas agree.
    const int spare = itemWidth - 21 - textWidth - (pressed ? 1 : 0);
    const int x = spare >= 16 ? r.left + textWidth + 26 : r.right - 11;
    DrawSortMark(dc, x, (r.bottom - r.top) / 2 - 1, m_ascending);
  }
  RECT textRect{r.left + 5, r.top, r.right, r.bottom};
  // Keeps the ellipsis of a long title clear of the mark.
  if (mark) textRect.right -= 11;
  if (pressed) OffsetRect(&textRect, 1, 1);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  DrawTextW(dc, text, -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (oldFont) SelectObject(dc, oldFont);
}

// The background runs under the items and shows to the right of the last one. Index order need not
// be display order, so the end mark is placed by the largest right edge found.
void CSkinHeaderCtrl::PaintInto(HDC dc, const RECT& client) {
  FillHalves(dc, client, client, Look::kNormal);
  const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  const bool buttons = (::GetWindowLongW(m_hWnd, GWL_STYLE) & HDS_BUTTONS) != 0;
  int rightmost = -1;
  for (int i = 0; i < count; ++i) {
    Look look = Look::kNormal;
    // The pressed look follows the item under the mouse, not m_pressedItem, and needs a header
    // with HDS_BUTTONS.
    if (i == m_hotItem) look = m_pressed && buttons ? Look::kPressed : Look::kHot;
    DrawItem(dc, i, look, client);
    RECT r{};
    ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    if (r.right > rightmost) rightmost = r.right;
  }
  if (count > 0)
    ob_ctl::FillGradientRect(dc, RECT{rightmost, client.top, rightmost + 1, client.bottom}, true, kEndMarkTop,
                             kEndMarkBottom);
}

LRESULT CSkinHeaderCtrl::OnPaint(UINT msg, WPARAM wParam, LPARAM, BOOL&) {
  if (!m_ready || m_skinHeight != m_height) CreateSkinObjects();
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  PAINTSTRUCT ps{};
  // WM_PRINTCLIENT brings its DC in wParam; BeginPaint and EndPaint belong to WM_PAINT alone.
  HDC target = msg == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wParam) : BeginPaint(m_hWnd, &ps);
  HDC memory = CreateCompatibleDC(target);
  // Made from the target, because a new memory DC is monochrome until a bitmap is selected into
  // it.
  HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  PaintInto(memory, client);
  BitBlt(target, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  if (msg != WM_PRINTCLIENT) EndPaint(m_hWnd, &ps);
  return 0;
}

int CSkinHeaderCtrl::HitTest(POINT point, UINT* flags) const {
  HDHITTESTINFO info{};
  info.pt = point;
  ::SendMessageW(m_hWnd, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
  *flags = info.flags;
  return info.iItem;
}

// Remembers where the press began, so that OnLButtonUp can tell a click from a release over
// another column. A press on a divider counts as no item and starts a resize.
LRESULT CSkinHeaderCtrl::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  UINT flags = 0;
  const int item = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
  if (flags & HHT_ONHEADER) {
    m_pressedItem = item;
    m_pressed = true;
    RepaintItem(item);
  } else {
    m_pressedItem = -1;
  }
  if (flags & HHT_ONDIVIDER) m_dividerDrag = true;
  return 0;
}

LRESULT CSkinHeaderCtrl::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  UINT flags = 0;
  const int item = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
  if (flags & HHT_ONHEADER) {
    m_pressed = false;
    if (item == m_pressedItem) {
      // A new column starts ascending, the current one flips. The message then goes on to the
      // system header, and a list that answers the resulting click through SetSortColumn has the
      // last word.
      m_ascending = item != m_sortColumn ? true : !m_ascending;
      RepaintItem(m_sortColumn);
      if (item != m_sortColumn) {
        RepaintItem(item);
        m_sortColumn = item;
      }
    }
  }
  m_pressed = false;
  // A resize shifts the columns after the divider, so the whole header is repainted.
  if (m_dividerDrag) ::InvalidateRect(m_hWnd, nullptr, FALSE);
  m_dividerDrag = false;
  m_pressedItem = -1;
  return 0;
}

LRESULT CSkinHeaderCtrl::OnMouseMove(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // A leave request is used up when WM_MOUSELEAVE arrives, so OnMouseLeave clears the flag and the
  // next move asks again.
  if (!m_tracking) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = m_hWnd;
    ::TrackMouseEvent(&track);
    m_tracking = true;
  }
  // While the header holds the capture, as in a press or a drag, the hot and pressed state stay as
  // they are.
  if (::GetCapture() == m_hWnd) return 0;
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  UINT flags = 0;
  const int item = HitTest(point, &flags);
  m_pressed = (wParam & MK_LBUTTON) != 0;
  if (!m_pressed) m_dividerDrag = false;
  int hot = -1;
  if (flags & HHT_ONHEADER) {
    hot = item;
  } else if (flags & HHT_ONDIVIDER) {
    const int count = static_cast<int>(::SendMessageW(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      RECT r{};
      ::SendMessageW(m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      // A divider hit may name the column beside the one under the mouse, so the hot item is
      // looked up by rectangle.
      if (PtInRect(&r, point)) hot = i;
    }
  } else {
    // Leaving the columns with the button down forgets the pressed item, so a later release
    // doesn't change the sort mark.
    if (m_pressed) m_pressedItem = -1;
    if (m_hotItem != -1) {
      const int old = std::exchange(m_hotItem, -1);
      RepaintItem(old);
    }
    return 0;
  }
  if (hot != m_hotItem) {
    const int old = std::exchange(m_hotItem, hot);
    RepaintItem(hot);
    RepaintItem(old);
  }
  return 0;
}

LRESULT CSkinHeaderCtrl::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_hotItem != -1) {
    const int old = std::exchange(m_hotItem, -1);
    RepaintItem(old);
  }
  m_tracking = false;
  return 0;
}

LRESULT CSkinHeaderCtrl::OnLayout(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (m_height == 0) {
    handled = FALSE;
    return 0;
  }
  // The default handling fills in the position first; the height and the top of the list area are
  // then overwritten with m_height.
  const LRESULT result = DefWindowProc(msg, wParam, lParam);
  auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
  if (layout && layout->pwpos && layout->prc) {
    layout->pwpos->cy = m_height;
    layout->prc->top = m_height;
  }
  if (m_skinHeight != m_height) m_ready = false;
  return result;
}

// Reached also after the handlers for single mouse messages, because they set handled to FALSE and
// the message map goes on.
LRESULT CSkinHeaderCtrl::OnMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (m_toolTip && ::IsWindow(m_toolTip)) {
    MSG relayed{m_hWnd, msg, wParam, lParam, 0, {}};
    ::SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
  }
  return 0;
}

}  // namespace ob_console
