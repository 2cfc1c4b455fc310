// DrawEdge and DrawFrameControl in the classic look, from the system colours.
#include <algorithm>

#include "platform/ui/gdi/wingdi.h"

namespace {

// Draws 3-D borders and the classic buttons, boxes, arrows and caption marks with plain GDI calls,
// coloured from GetSysColor. DrawEdge lays up to two one-pixel rings, each shrinking a working
// rectangle so that the next ring or the fill lands inside it. DrawFrameControl builds on that: it
// draws a frame, takes the shrunken rectangle and puts a mark in it. The helpers select their own
// pens and brushes and put the old ones back before deleting theirs. Lines leave out their end
// point, as LineTo does, so a right or bottom edge can be passed as the end.
void Line(HDC dc, COLORREF color, int x1, int y1, int x2, int y2) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// One ring of the border: `light` on the top and left, `dark` on the bottom
// and right, on the sides asked for; the rectangle shrinks by the ring.
void Ring(HDC dc, RECT& r, COLORREF light, COLORREF dark, UINT sides) {
  // An empty rectangle is neither drawn nor shrunk, so a second ring on a tiny control cannot turn
  // it inside out.
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (sides & BF_TOP) Line(dc, light, r.left, r.top, r.right, r.top);
  if (sides & BF_LEFT) Line(dc, light, r.left, r.top, r.left, r.bottom);
  // Bottom and right come after top and left, so where all four are drawn the lower-left and
  // upper-right corners end up dark.
  if (sides & BF_BOTTOM) Line(dc, dark, r.left, r.bottom - 1, r.right, r.bottom - 1);
  if (sides & BF_RIGHT) Line(dc, dark, r.right - 1, r.top, r.right - 1, r.bottom);
  // Only the sides asked for move in. With BF_TOP alone, a rectangle from y 30 to 40 becomes 31 to
  // 40 and keeps its width.
  if (sides & BF_LEFT) ++r.left;
  if (sides & BF_TOP) ++r.top;
  if (sides & BF_RIGHT) --r.right;
  if (sides & BF_BOTTOM) --r.bottom;
}

void Fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Fills an arrowhead around the centre of the rectangle. For {2, 22, 15, 35} the centre is (8, 28)
// and s is 13 / 4 = 3, so direction 1 gives the corners (5, 27), (11, 27) and (8, 30).
void Triangle(HDC dc, const RECT& r, int direction, COLORREF color) {
  // direction: 0 up, 1 down, 2 left, 3 right.
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // At least 2, so that a small rectangle still gets a visible arrow.
  const int s = std::max<int>(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
  POINT p[3];
  switch (direction) {
    case 0: p[0] = {cx - s, cy + s / 2}; p[1] = {cx + s, cy + s / 2}; p[2] = {cx, cy - s / 2 - 1}; break;
    case 1: p[0] = {cx - s, cy - s / 2}; p[1] = {cx + s, cy - s / 2}; p[2] = {cx, cy + s / 2 + 1}; break;
    case 2: p[0] = {cx + s / 2, cy - s}; p[1] = {cx + s / 2, cy + s}; p[2] = {cx - s / 2 - 1, cy}; break;
    default: p[0] = {cx - s / 2, cy - s}; p[1] = {cx - s / 2, cy + s}; p[2] = {cx + s / 2 + 1, cy}; break;
  }
  HBRUSH b = CreateSolidBrush(color);
  HGDIOBJ oldBrush = SelectObject(dc, b);
  // Without a pen the polygon is filled only; otherwise the outline would take whatever pen the
  // context holds.
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, p, 3);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(b);
}

// Three copies of one stroke, each a pixel lower, make the mark three pixels thick. The stroke
// goes two pixels down and then five up, seven columns in all, whatever the size of the rectangle;
// only its position follows the rectangle.
void CheckMark(HDC dc, const RECT& r, COLORREF color) {
  const int x = r.left + (r.right - r.left) / 4, y = (r.top + r.bottom) / 2;
  for (int k = 0; k < 3; ++k) {
    Line(dc, color, x, y - 1 + k, x + 2, y + 1 + k);
    Line(dc, color, x + 2, y + 1 + k, x + 7, y - 4 + k);
  }
}

// The classic round radio button, 12 pixels across: two rings lit from the top
// left (shadow and dark shadow above the diagonal, highlight and light below),
// the window colour inside and, when checked, a round dot.
//   o: outer ring, i: inner ring, w: inside, d: inside, under the dot.
constexpr const char* kRadio[12] = {
    "....oooo....", "..ooiiiioo..", ".oiiwwwwiio.", ".oiwwwwwwio.", "oiwwwddwwwio", "oiwwddddwwio",
    "oiwwddddwwio", "oiwwwddwwwio", ".oiwwwwwwio.", ".oiiwwwwiio.", "..ooiiiioo..", "....oooo....",
};

void Radio(HDC dc, int left, int top, COLORREF inside, COLORREF dot, bool checked) {
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // Splits the 12 by 12 map along its rising diagonal: x + y runs from 0 to 22, and the
      // diagonal itself (sum 11) counts as lower. The outer pixel at (4, 0) is shadow, the one at
      // (7, 11) highlight.
      const bool upper = x + y < 11;
      COLORREF c;
      switch (kRadio[y][x]) {
        case 'o': c = GetSysColor(upper ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT); break;
        case 'i': c = GetSysColor(upper ? COLOR_3DDKSHADOW : COLOR_3DLIGHT); break;
        case 'w': c = inside; break;
        case 'd': c = checked ? dot : inside; break;
        // Goes on to the next x, so the corners outside the circle keep what was on the context.
        default: continue;
      }
      SetPixel(dc, left + x, top + y, c);
    }
}

// The classic tick, 7 pixels square, drawn in a check box's 9-pixel inside.
constexpr const char* kTick[7] = {
    "......x", ".....xx", "x...xxx", "xx.xxx.", "xxxxx..", ".xxx...", "..x....",
};

// Centres the pattern, which is not scaled, so the inside has to be at least 7 by 7. A 9-pixel
// inside leaves a margin of one pixel on each side.
void Tick(HDC dc, const RECT& inside, COLORREF color) {
  const int left = inside.left + (inside.right - inside.left - 7) / 2;
  const int top = inside.top + (inside.bottom - inside.top - 7) / 2;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      if (kTick[y][x] == 'x') SetPixel(dc, left + x, top + y, color);
}

}  // namespace

// Works on a copy, so the caller's rectangle changes only with BF_ADJUST. The outer and inner bits
// are handled separately: EDGE_ETCHED, sunken outside and raised inside, gets shadow then
// highlight at the top left.
BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!dc || !rect) return FALSE;
  RECT r = *rect;
  const UINT sides = flags & BF_RECT;
  // Flat and mono edges use one colour for all sides of a ring, so raised and sunken look alike.
  // BF_MONO wins when both flags are set.
  if (flags & (BF_FLAT | BF_MONO)) {
    const COLORREF c = GetSysColor((flags & BF_MONO) ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW);
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) Ring(dc, r, c, c, sides);
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
      const COLORREF inner = GetSysColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
      Ring(dc, r, inner, inner, sides);
    }
  } else {
    // If both the raised and the sunken bit of a ring are given, raised wins. BF_SOFT swaps the
    // two light colours between the outer and the inner raised ring and does nothing to sunken
    // ones.
    if (edge & BDR_RAISEDOUTER)
      Ring(dc, r, GetSysColor((flags & BF_SOFT) ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW), sides);
    else if (edge & BDR_SUNKENOUTER)
      Ring(dc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT), sides);
    if (edge & BDR_RAISEDINNER)
      Ring(dc, r, GetSysColor((flags & BF_SOFT) ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW), sides);
    else if (edge & BDR_SUNKENINNER)
      Ring(dc, r, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT), sides);
  }
  // Filled after the rings, when r has shrunk to what they left free.
  if (flags & BF_MIDDLE) Fill(dc, r, GetSysColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

// The type picks the family of control, the low byte of the state the kind within it, and the
// higher bits are flags such as pushed or checked. The caller's rectangle is left as it was.
BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
  if (!dc || !rect) return FALSE;
  RECT r = *rect;
  const bool pushed = state & DFCS_PUSHED, inactive = state & DFCS_INACTIVE, flat = state & (DFCS_FLAT | DFCS_MONO);
  const COLORREF mark = GetSysColor(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  // Draws the push button face and leaves in b the room for the mark: {0, 0, 20, 20} becomes {2,
  // 2, 18, 18}. A pushed button moves that by one pixel right and down, so the mark seems to go in
  // with it.
  auto button = [&](RECT& b) {
    DrawEdge(dc, &b, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST | BF_SOFT | (flat ? BF_FLAT : 0));
    if (pushed) OffsetRect(&b, 1, 1);
  };
  switch (type) {
    case DFC_BUTTON: {
      const UINT kind = state & 0xFF;
      if (kind == DFCS_BUTTONPUSH) {
        button(r);
        return TRUE;
      }
      // Check and radio boxes: a square of their height at the left.
      const int side = std::min(r.right - r.left, r.bottom - r.top);
      // The square is centred vertically: a rectangle 13 wide and 20 high gives side 13 and a box
      // from y 3 to 16.
      RECT box{r.left, r.top + (r.bottom - r.top - side) / 2, r.left + side, r.top + (r.bottom - r.top - side) / 2 + side};
      const COLORREF back = GetSysColor(pushed || inactive ? COLOR_BTNFACE : COLOR_WINDOW);
      // The pixel map needs 12 pixels and is centred in a larger box; smaller radio buttons are
      // drawn as ellipses below.
      if ((kind & DFCS_BUTTONRADIO) && side >= 12) {
        Radio(dc, box.left + (side - 12) / 2, box.top + (side - 12) / 2, back, mark, (state & DFCS_CHECKED) != 0);
        return TRUE;
      }
      if (kind & DFCS_BUTTONRADIO) {
        HBRUSH b = CreateSolidBrush(back);
        HPEN p = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
        Ellipse(dc, box.left, box.top, box.right, box.bottom);
        // The old brush and pen go back first, as GDI does not delete an object that is still
        // selected.
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(b);
        DeleteObject(p);
        if (state & DFCS_CHECKED) {
          RECT dot = box;
          InflateRect(&dot, -(side / 3), -(side / 3));
          HBRUSH m = CreateSolidBrush(mark);
          HGDIOBJ om = SelectObject(dc, m), on = SelectObject(dc, GetStockObject(NULL_PEN));
          Ellipse(dc, dot.left, dot.top, dot.right + 1, dot.bottom + 1);
          SelectObject(dc, om);
          SelectObject(dc, on);
          DeleteObject(m);
        }
        return TRUE;
      }
      // BF_ADJUST turns box into its own inside: 13 pixels become 9, which is what the fill and
      // the tick then use.
      DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT | BF_ADJUST | (flat ? BF_FLAT : 0));
      // A checked three-state box shows the undecided state, with a button-face ground and a
      // shadow-coloured tick.
      Fill(dc, box, (kind & DFCS_BUTTON3STATE) && (state & DFCS_CHECKED) ? GetSysColor(COLOR_BTNFACE) : back);
      if (state & DFCS_CHECKED) {
        const COLORREF tick = (kind & DFCS_BUTTON3STATE) ? GetSysColor(COLOR_BTNSHADOW) : mark;
        if (box.right - box.left >= 7 && box.bottom - box.top >= 7) Tick(dc, box, tick);
        else CheckMark(dc, box, tick);
      }
      return TRUE;
    }
    case DFC_SCROLL: {
      const UINT kind = state & 0xFF;
      if (kind == DFCS_SCROLLSIZEGRIP) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        // Each step adds a ridge of one highlight and one shadow diagonal, four pixels further
        // from the lower right corner. A 16-pixel grip gets four, at k = 3, 7, 11 and 15.
        for (int k = 3; k < std::min(r.right - r.left, r.bottom - r.top); k += 4) {
          Line(dc, GetSysColor(COLOR_BTNHIGHLIGHT), r.right - k, r.bottom - 1, r.right - 1, r.bottom - k);
          Line(dc, GetSysColor(COLOR_BTNSHADOW), r.right - k + 1, r.bottom - 1, r.right - 1, r.bottom - k + 1);
        }
        return TRUE;
      }
      button(r);
      // The low two bits of the scroll kinds (up, down, left, right) match the direction numbers
      // of Triangle; a combo box button points down.
      Triangle(dc, r, kind == DFCS_SCROLLCOMBOBOX ? 1 : static_cast<int>(kind & 3), mark);
      return TRUE;
    }
    case DFC_CAPTION: {
      button(r);
      InflateRect(&r, -3, -3);
      switch (state & 0xFF) {
        case DFCS_CAPTIONCLOSE:
          Line(dc, mark, r.left, r.top, r.right, r.bottom);
          // Starts at bottom - 1 and aims at top - 1 because the end point is not drawn, so this
          // diagonal mirrors the first one exactly.
          Line(dc, mark, r.left, r.bottom - 1, r.right, r.top - 1);
          break;
        case DFCS_CAPTIONMIN: Fill(dc, RECT{r.left, r.bottom - 2, r.right, r.bottom}, mark); break;
        case DFCS_CAPTIONMAX: {
          HBRUSH b = CreateSolidBrush(mark);
          FrameRect(dc, &r, b);
          DeleteObject(b);
          Fill(dc, RECT{r.left, r.top, r.right, r.top + 2}, mark);
          break;
        }
        case DFCS_CAPTIONRESTORE: {
          HBRUSH b = CreateSolidBrush(mark);
          RECT back{r.left + 3, r.top, r.right, r.bottom - 3}, front{r.left, r.top + 3, r.right - 3, r.bottom};
          FrameRect(dc, &back, b);
          // The front window is filled before it is framed, to hide the part of the back window it
          // overlaps.
          Fill(dc, front, GetSysColor(COLOR_BTNFACE));
          FrameRect(dc, &front, b);
          DeleteObject(b);
          break;
        }
        default: {
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, mark);
          DrawTextW(dc, L"?", 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
          break;
        }
      }
      return TRUE;
    }
    // Menu marks have no frame or background of their own; they are drawn over what is already
    // there.
    case DFC_MENU:
      switch (state & 0xFF) {
        case DFCS_MENUARROW: Triangle(dc, r, 3, mark); break;
        case DFCS_MENUCHECK: CheckMark(dc, r, mark); break;
        default: {
          RECT dot = r;
          InflateRect(&dot, -(r.right - r.left) / 3, -(r.bottom - r.top) / 3);
          HBRUSH m = CreateSolidBrush(mark);
          HGDIOBJ om = SelectObject(dc, m), on = SelectObject(dc, GetStockObject(NULL_PEN));
          Ellipse(dc, dot.left, dot.top, dot.right, dot.bottom);
          SelectObject(dc, om);
          SelectObject(dc, on);
          DeleteObject(m);
        }
      }
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
