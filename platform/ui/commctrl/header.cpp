// The header control: items with text, width, format and order; clicks on an
// item (HDS_BUTTONS), dragging a divider, and with HDS_DRAGDROP dragging an item
// to another place in the order, told to the parent with HDN_*. Items are laid
// out left to right in their display order.
//
// An item drag starts once the pointer, pressed on an item, has moved more than
// kDragThreshold pixels sideways: HDN_BEGINDRAG (an answer of TRUE refuses it,
// and the press stays a click). While dragging, a marker shows where the item
// would go; the release sends HDN_ENDDRAG with the new display position in
// pitem->iOrder, and the order changes unless the parent answers TRUE. Losing
// the capture ends a drag with no change.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "platform/ui/commctrl/internal.h"

namespace {

using namespace platform::ui::commctrl;

// The hit test is inclusive, so a divider at x = 100 is grabbed from 96 through 104.
constexpr int kDivider = 4;  // pixels either side of a divider that grab it
// The comparison is strict: a move of 4 pixels is still a click, a move of 5 asks the parent for a
// drag.
constexpr int kDragThreshold = 4;  // pixels the pointer moves before an item drag starts
constexpr int kDropMarker = 2;  // width of the line that shows where a dragged item goes

// The defaults stand for whatever an insert's mask leaves out, so an item inserted without
// HDI_WIDTH is 0 wide.
struct CItem {
  std::wstring text;
  int width = 0;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  // A negative value means no image; Paint tests for it even when HDF_IMAGE is set.
  int image = -1;
};

// The state of one header window. An item's index is its place in items, and pressed, tracking and
// dragItem hold such indices, not display positions, with -1 for none.
struct CHeader {
  std::vector<CItem> items;
  // Holds each index from 0 to items.size() - 1 exactly once. Whatever adds, removes or moves an
  // item must keep this, because the erase(find(...)) calls count on finding the index.
  std::vector<int> order;  // display position -> index
  HIMAGELIST images = nullptr;
  // The item drawn as pushed in, set only under HDS_BUTTONS. It goes back to -1 when a drag
  // starts, so the release that ends the drag is not also a click.
  int pressed = -1;
  // The item whose right divider is being dragged.
  int tracking = -1;
  int trackStartX = 0;
  int trackStartWidth = 0;
  int dragItem = -1;  // the item pressed where a drag may start
  // While this is false, a set dragItem means only that the press may still become a drag.
  bool dragging = false;
  int dragStartX = 0;
  // The latest pointer x of the drag, kept so that Paint can place the marker.
  int dragX = 0;
};
CRecords<CHeader> g_headers;

// The font must be selected before measuring, as GetTextMetricsW describes the DC's current font.
// A text height of 16 gives a header 22 pixels high.
int Height(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return tm.tmHeight + 6;
}

// Adds up the widths in display order until it meets the item. With widths 100, 50, 80 and order
// {2, 0, 1}, item 0 spans 80 to 180. An index that is not in the order gives an empty rectangle.
RECT ItemRect(HWND hwnd, CHeader& h, int index) {
  RECT client;
  GetClientRect(hwnd, &client);
  int x = 0;
  for (int i : h.order) {
    const int w = h.items[static_cast<std::size_t>(i)].width;
    if (i == index) return RECT{x, 0, x + w, client.bottom};
    x += w;
  }
  return RECT{};
}

// Writes only the fields the caller's mask asks for. HDI_ORDER is left to HDM_GETITEMW, since an
// item does not know its own display position.
void Fill(const CItem& item, HDITEMW* out) {
  if (out->mask & HDI_WIDTH) out->cxy = item.width;
  if (out->mask & HDI_TEXT) CopyOut(item.text, out->pszText, out->cchTextMax);
  if (out->mask & HDI_FORMAT) out->fmt = item.fmt;
  if (out->mask & HDI_LPARAM) out->lParam = item.lParam;
  if (out->mask & HDI_IMAGE) out->iImage = item.image;
}

// The reverse of Fill: fields outside the mask keep their values, and callers deal with HDI_ORDER
// themselves.
void Apply(CItem& item, const HDITEMW& in) {
  // A negative width would make later items start left of earlier ones, which the walks in
  // ItemRect and HitTest do not expect.
  if (in.mask & HDI_WIDTH) item.width = std::max(0, in.cxy);
  if ((in.mask & HDI_TEXT) && in.pszText) item.text = in.pszText;
  if (in.mask & HDI_FORMAT) item.fmt = in.fmt;
  if (in.mask & HDI_LPARAM) item.lParam = in.lParam;
  if (in.mask & HDI_IMAGE) item.image = in.iImage;
}

// Returns the parent's answer, which callers take as a refusal when it is not zero. The item goes
// by pointer, so a caller can read back what the parent changed in it; it is null for clicks.
LRESULT NotifyItem(HWND hwnd, UINT code, int index, int button, HDITEMW* item) {
  NMHEADERW nm{};
  nm.iItem = index;
  nm.iButton = button;
  nm.pitem = item;
  return Notify(hwnd, code, &nm.hdr);
}

// Changes an item's width as the user does: HDN_ITEMCHANGING may refuse it.
void UserWidth(HWND hwnd, CHeader& h, int index, int width) {
  HDITEMW change{};
  change.mask = HDI_WIDTH;
  change.cxy = std::max(0, width);
  // A refusal leaves the width alone and sends no HDN_ITEMCHANGED.
  if (NotifyItem(hwnd, HDN_ITEMCHANGINGW, index, 0, &change)) return;
  // Takes the width from the notice rather than the argument, so a parent can adjust it while
  // answering HDN_ITEMCHANGING.
  h.items[static_cast<std::size_t>(index)].width = change.cxy;
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyItem(hwnd, HDN_ITEMCHANGEDW, index, 0, &change);
}

// Only x decides; y is not looked at. Left or right of the client area, and past the last item,
// iItem stays -1.
HDHITTESTINFO HitTest(HWND hwnd, CHeader& h, POINT pt) {
  HDHITTESTINFO info{pt, HHT_NOWHERE, -1};
  RECT client;
  GetClientRect(hwnd, &client);
  if (pt.x < 0) {
    info.flags = HHT_TOLEFT;
    return info;
  }
  if (pt.x >= client.right) {
    info.flags = HHT_TORIGHT;
    return info;
  }
  int x = 0;
  for (int i : h.order) {
    const int right = x + h.items[static_cast<std::size_t>(i)].width;
    // The divider is tested before the item's body and belongs to the item on its left. With two
    // items 100 wide, x = 97 and x = 103 both give the divider of the first, and x = 105 the body
    // of the second. When several dividers are in reach, the first in display order wins.
    if (std::abs(pt.x - right) <= kDivider) {
      info.flags = HHT_ONDIVIDER;
      info.iItem = i;
      return info;
    }
    if (pt.x >= x && pt.x < right) {
      info.flags = HHT_ONHEADER;
      info.iItem = i;
    }
    x = right;
  }
  return info;
}

// The display position a dragged item takes when dropped at x: after every
// other item whose middle lies left of x.
int DropPosition(HWND hwnd, CHeader& h, int dragged, int x) {
  int pos = 0;
  for (int i : h.order) {
    // Leaving the dragged item out makes the result a position in the order without it, which is
    // what the erase and insert on release need. With three items 100 wide and item 0 at x = 160,
    // only item 1 (middle 150) counts, so the position is 1.
    if (i == dragged) continue;
    const RECT r = ItemRect(hwnd, h, i);
    if ((r.left + r.right) / 2 < x) ++pos;
  }
  return pos;
}

// The x of the boundary a dragged item would be dropped on.
int DropMarkerX(HWND hwnd, CHeader& h, int dragged, int x) {
  const int pos = DropPosition(hwnd, h, dragged, x);
  int k = 0;
  for (int i : h.order) {
    if (i == dragged) continue;
    // The marker stands at the left edge of the item that would follow. Item 0 held at x = 230
    // gets position 1 among items 1 and 2, so the marker is at item 2's left edge, 200.
    if (k++ == pos) return ItemRect(hwnd, h, i).left;
  }
  // No item follows, so the marker goes to the right end of the other items.
  int right = 0;
  for (int i : h.order)
    if (i != dragged) right = std::max(right, static_cast<int>(ItemRect(hwnd, h, i).right));
  return h.order.size() > 1 ? right : 0;
}

// Both drag notices carry a display position in iOrder: the current one for HDN_BEGINDRAG, the
// proposed one for HDN_ENDDRAG.
LRESULT NotifyDrag(HWND hwnd, UINT code, int index, int order) {
  HDITEMW item{};
  item.mask = HDI_ORDER;
  item.iOrder = order;
  return NotifyItem(hwnd, code, index, 0, &item);
}

// The inverse of h.order: with {2, 0, 1}, item 0 is at position 1. An index that is not there
// gives the order's size.
int OrderOf(const CHeader& h, int index) {
  return static_cast<int>(std::find(h.order.begin(), h.order.end(), index) - h.order.begin());
}

void Paint(HWND hwnd, HDC dc) {
  CHeader& h = g_headers.Get(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  // Covers the whole client area first, because WM_ERASEBKGND erases nothing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(hwnd));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  for (int i : h.order) {
    const CItem& item = h.items[static_cast<std::size_t>(i)];
    RECT r = ItemRect(hwnd, h, i);
    Edge3D(dc, r, h.pressed != i);
    RECT t{r.left + 6, r.top, r.right - 6, r.bottom};
    // The content moves a pixel right and down with the pushed edge.
    if (h.pressed == i) OffsetRect(&t, 1, 1);
    if (h.images && (item.fmt & HDF_IMAGE) && item.image >= 0) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(h.images, &cx, &cy);
      ImageList_Draw(h.images, item.image, dc, t.left, (t.top + t.bottom - cy) / 2, ILD_TRANSPARENT);
      t.left += cx + 4;
    }
    const UINT align = (item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                       : (item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                                    : DT_LEFT;
    // With both flags set the triangle points up.
    if (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
      // A small triangle at the right shows the sort direction.
      const int cx = t.right - 6, cy = (t.top + t.bottom) / 2;
      const bool up = item.fmt & HDF_SORTUP;
      POINT tri[3] = {{cx - 4, up ? cy + 2 : cy - 2}, {cx + 4, up ? cy + 2 : cy - 2}, {cx, up ? cy - 2 : cy + 2}};
      HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_BTNSHADOW));
      // Without this the current pen would outline the triangle and make it larger.
      HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
      Polygon(dc, tri, 3);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      // The triangle reaches from 10 to 2 pixels left of the old edge, so cutting 14 leaves a gap
      // of 4 before the text is shortened with an ellipsis.
      t.right -= 14;
    }
    DrawTextW(dc, item.text.c_str(), -1, &t, align | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  // Drawn after the items so that they do not cover it.
  if (h.dragging) {
    // Where the dragged item would go: a line on that boundary.
    const int x = DropMarkerX(hwnd, h, h.dragItem, h.dragX);
    RECT marker{std::max(0, x - kDropMarker / 2), client.top, 0, client.bottom};
    // Measured from the clamped left edge, so the marker keeps its full width at x = 0. A boundary
    // at 200 fills pixels 199 and 200.
    marker.right = marker.left + kDropMarker;
    FillRect(dc, &marker, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  SelectObject(dc, oldFont);
}

// A left press starts one of three things: tracking a divider, a possible item drag, or a button
// press. Moves and the release act on whichever is set, and WM_CAPTURECHANGED clears them all.
// ReleaseCapture sends that message before it returns, so handlers take what they still need out
// of the record first.
LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCDESTROY:
      g_headers.Drop(hwnd);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reports the background as erased; Paint fills it, which avoids a flicker between the two.
    case WM_ERASEBKGND: return 1;
    case HDM_GETITEMCOUNT: return static_cast<LRESULT>(g_headers.Get(hwnd).items.size());
    case HDM_INSERTITEMW: {
      CHeader& h = g_headers.Get(hwnd);
      const auto* in = reinterpret_cast<const HDITEMW*>(lp);
      if (!in) return -1;
      // An index past the end appends, and a negative one inserts at the front.
      const int index = std::clamp(static_cast<int>(wp), 0, static_cast<int>(h.items.size()));
      CItem item;
      Apply(item, *in);
      h.items.insert(h.items.begin() + index, item);
      // Renumbers before the new index goes in, or the new entry would be shifted too. Inserting
      // at index 1 into order {2, 0, 1} first gives {3, 0, 2}, and without HDI_ORDER then {3, 0,
      // 1, 2}.
      for (int& o : h.order)
        if (o >= index) ++o;
      int pos = static_cast<int>(h.order.size());
      if (in->mask & HDI_ORDER) pos = std::clamp(in->iOrder, 0, pos);
      else {
        // A new item goes after the item that was before it.
        pos = 0;
        // The last match wins, so the position is just after the rightmost item with a smaller
        // index, or 0 when there is none.
        for (std::size_t k = 0; k < h.order.size(); ++k)
          if (h.order[k] < index) pos = static_cast<int>(k) + 1;
      }
      h.order.insert(h.order.begin() + pos, index);
      InvalidateRect(hwnd, nullptr, TRUE);
      return index;
    }
    case HDM_DELETEITEM: {
      CHeader& h = g_headers.Get(hwnd);
      const int index = static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(h.items.size())) return FALSE;
      h.items.erase(h.items.begin() + index);
      h.order.erase(std::find(h.order.begin(), h.order.end(), index));
      // Closes the gap in the numbering: deleting item 0 from {2, 0, 1} leaves {2, 1}, which
      // becomes {1, 0}.
      for (int& o : h.order)
        if (o > index) --o;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case HDM_GETITEMW:
    case HDM_SETITEMW: {
      CHeader& h = g_headers.Get(hwnd);
      const int index = static_cast<int>(wp);
      auto* item = reinterpret_cast<HDITEMW*>(lp);
      if (!item || index < 0 || index >= static_cast<int>(h.items.size())) return FALSE;
      if (msg == HDM_GETITEMW) {
        Fill(h.items[static_cast<std::size_t>(index)], item);
        if (item->mask & HDI_ORDER)
          item->iOrder = static_cast<int>(std::find(h.order.begin(), h.order.end(), index) - h.order.begin());
        return TRUE;
      }
      Apply(h.items[static_cast<std::size_t>(index)], *item);
      if (item->mask & HDI_ORDER) {
        // The item is taken out first, so iOrder counts places among the others. In {0, 1, 2},
        // moving item 0 to 2 goes through {1, 2} to {1, 2, 0}.
        h.order.erase(std::find(h.order.begin(), h.order.end(), index));
        h.order.insert(h.order.begin() + std::clamp(item->iOrder, 0, static_cast<int>(h.order.size())), index);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case HDM_GETITEMRECT: {
      CHeader& h = g_headers.Get(hwnd);
      const int index = static_cast<int>(wp);
      if (!lp || index < 0 || index >= static_cast<int>(h.items.size())) return FALSE;
      *reinterpret_cast<RECT*>(lp) = ItemRect(hwnd, h, index);
      return TRUE;
    }
    case HDM_GETORDERARRAY: {
      CHeader& h = g_headers.Get(hwnd);
      // The count must match exactly, since it is the only word on how large the caller's array
      // is.
      if (!lp || wp != h.order.size()) return FALSE;
      std::copy(h.order.begin(), h.order.end(), reinterpret_cast<int*>(lp));
      return TRUE;
    }
    case HDM_SETORDERARRAY: {
      CHeader& h = g_headers.Get(hwnd);
      if (!lp || wp != h.order.size()) return FALSE;
      const int* in = reinterpret_cast<const int*>(lp);
      std::vector<int> order(in, in + wp);
      // Sorted, a valid order reads 0, 1, 2 and so on. {0, 2, 2} fails here, before it could leave
      // item 1 without a place.
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int> expected(wp);
      std::iota(expected.begin(), expected.end(), 0);
      if (sorted != expected) return FALSE;  // not a permutation of the items
      h.order = order;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case HDM_ORDERTOINDEX: {
      CHeader& h = g_headers.Get(hwnd);
      // A position out of range comes back unchanged.
      return wp < h.order.size() ? h.order[wp] : static_cast<LRESULT>(wp);
    }
    case HDM_HITTEST: {
      auto* info = reinterpret_cast<HDHITTESTINFO*>(lp);
      // HitTest puts the point into its result, so overwriting the caller's structure keeps pt.
      if (!info) return -1;
      *info = HitTest(hwnd, g_headers.Get(hwnd), info->pt);
      return info->iItem;
    }
    case HDM_LAYOUT: {
      // The header takes the top of the rectangle it is given.
      auto* layout = reinterpret_cast<HDLAYOUT*>(lp);
      if (!layout || !layout->prc || !layout->pwpos) return FALSE;
      // A hidden header takes no height, so the caller keeps the whole rectangle.
      const int height = (GetWindowLongW(hwnd, GWL_STYLE) & HDS_HIDDEN) ? 0 : Height(hwnd);
      RECT& r = *layout->prc;
      *layout->pwpos = WINDOWPOS{hwnd, nullptr, r.left, r.top, r.right - r.left, height, SWP_NOZORDER};
      // Moved only after pwpos has been filled from the old top. What is left of the rectangle is
      // the space below the header.
      r.top += height;
      return TRUE;
    }
    // Returns the list that was set before. The header destroys neither list; both stay with the
    // caller.
    case HDM_SETIMAGELIST: return reinterpret_cast<LRESULT>(std::exchange(g_headers.Get(hwnd).images, reinterpret_cast<HIMAGELIST>(lp)));
    case HDM_GETIMAGELIST: return reinterpret_cast<LRESULT>(g_headers.Get(hwnd).images);
    case WM_LBUTTONDOWN: {
      CHeader& h = g_headers.Get(hwnd);
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const HDHITTESTINFO hit = HitTest(hwnd, h, pt);
      if (hit.flags & HHT_ONDIVIDER) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = h.items[static_cast<std::size_t>(hit.iItem)].width;
        if (NotifyItem(hwnd, HDN_BEGINTRACKW, hit.iItem, 0, &item)) return 0;  // refused
        h.tracking = hit.iItem;
        h.trackStartX = pt.x;
        // Read back from the notice, so the parent can set the starting width.
        h.trackStartWidth = item.cxy;
        // Keeps the moves and the release coming when the pointer leaves the header.
        SetCapture(hwnd);
      } else if (hit.flags & HHT_ONHEADER) {
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        // Only prepares a drag; WM_MOUSEMOVE starts it once the threshold is passed.
        if (style & HDS_DRAGDROP) {
          h.dragItem = hit.iItem;
          h.dragging = false;
          h.dragStartX = h.dragX = pt.x;
        }
        if (style & HDS_BUTTONS) {
          h.pressed = hit.iItem;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
        // With neither style a press on an item leaves no state, and its release sends no click.
        if (style & (HDS_BUTTONS | HDS_DRAGDROP)) SetCapture(hwnd);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      CHeader& h = g_headers.Get(hwnd);
      if (h.dragItem >= 0) {
        const int x = GET_X_LPARAM(lp);
        if (!h.dragging && std::abs(x - h.dragStartX) > kDragThreshold) {
          // After a refusal pressed and the capture stay as they are, so the release can still be
          // a click under HDS_BUTTONS.
          if (NotifyDrag(hwnd, HDN_BEGINDRAG, h.dragItem, OrderOf(h, h.dragItem))) {
            h.dragItem = -1;  // refused: the press stays what it was
            return 0;
          }
          h.dragging = true;
          if (h.pressed >= 0) h.pressed = -1;
        }
        if (h.dragging) {
          h.dragX = x;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
      }
      if (h.tracking >= 0) {
        // Worked out from the start of the tracking, not from the last move, so going past zero
        // and back loses nothing. From width 100 at x = 200, x = 230 gives 130 and x = 50 gives 0.
        const int width = std::max(0, h.trackStartWidth + GET_X_LPARAM(lp) - h.trackStartX);
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = width;
        // With HDS_FULLDRAG the item is resized on each move; otherwise the parent is told of the
        // width and the item changes on release.
        if (GetWindowLongW(hwnd, GWL_STYLE) & HDS_FULLDRAG) {
          UserWidth(hwnd, h, h.tracking, width);
        } else if (NotifyItem(hwnd, HDN_TRACKW, h.tracking, 0, &item)) {
          // The parent stopped the tracking.
          h.tracking = -1;
          // The item keeps its width, and the release sends no HDN_ENDTRACK because tracking is
          // already off.
          ReleaseCapture();
        }
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      CHeader& h = g_headers.Get(hwnd);
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (h.dragging) {
        // Taken out before ReleaseCapture, whose WM_CAPTURECHANGED sets dragItem to -1.
        const int index = std::exchange(h.dragItem, -1);
        h.dragging = false;
        ReleaseCapture();
        const int pos = DropPosition(hwnd, h, index, pt.x);
        // The parent may delete items while it handles the notice, so the index is checked again,
        // and the position is limited again below.
        if (!NotifyDrag(hwnd, HDN_ENDDRAG, index, pos) && index < static_cast<int>(h.items.size())) {
          h.order.erase(std::find(h.order.begin(), h.order.end(), index));
          h.order.insert(h.order.begin() + std::min(pos, static_cast<int>(h.order.size())), index);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      h.dragItem = -1;
      if (h.tracking >= 0) {
        const int index = std::exchange(h.tracking, -1);
        const int width = std::max(0, h.trackStartWidth + pt.x - h.trackStartX);
        ReleaseCapture();
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = width;
        NotifyItem(hwnd, HDN_ENDTRACKW, index, 0, &item);
        // Under HDS_FULLDRAG the last move has often set this width already; the test then saves a
        // second pair of change notices. A divider pressed and let go without moving changes
        // nothing either.
        if (h.items[static_cast<std::size_t>(index)].width != width) UserWidth(hwnd, h, index, width);
      } else if (h.pressed >= 0) {
        const int index = std::exchange(h.pressed, -1);
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, TRUE);
        const HDHITTESTINFO hit = HitTest(hwnd, h, pt);
        // A click needs the release on the body of the item that was pressed; on a divider or
        // another item it is dropped.
        if (hit.iItem == index && (hit.flags & HHT_ONHEADER)) NotifyItem(hwnd, HDN_ITEMCLICKW, index, 0, nullptr);
      } else if (GetCapture() == hwnd) {
        ReleaseCapture();  // a press that only could have become a drag
      }
      return 0;
    }
    // Windows sends this in place of the second WM_LBUTTONDOWN, so that press starts no tracking
    // or drag.
    case WM_LBUTTONDBLCLK: {
      CHeader& h = g_headers.Get(hwnd);
      const HDHITTESTINFO hit = HitTest(hwnd, h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (hit.flags & HHT_ONDIVIDER) NotifyItem(hwnd, HDN_DIVIDERDBLCLICKW, hit.iItem, 0, nullptr);
      else if (hit.flags & HHT_ONHEADER) NotifyItem(hwnd, HDN_ITEMDBLCLICKW, hit.iItem, 0, nullptr);
      return 0;
    }
    case WM_CAPTURECHANGED: {
      CHeader& h = g_headers.Get(hwnd);
      // Asked before the fields are cleared below, as they tell whether a pushed item or a marker
      // is still on the screen.
      if (h.pressed >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      if (h.dragging) InvalidateRect(hwnd, nullptr, TRUE);
      h.pressed = -1;
      h.tracking = -1;
      h.dragItem = -1;
      h.dragging = false;
      return 0;
    }
    case WM_SETCURSOR: {
      POINT pt;
      // The message carries a hit code and no coordinates, so the pointer position is fetched
      // here.
      GetCursorPos(&pt);
      ScreenToClient(hwnd, &pt);
      const bool divider = HitTest(hwnd, g_headers.Get(hwnd), pt).flags & HHT_ONDIVIDER;
      SetCursor(LoadCursorW(nullptr, divider ? IDC_SIZEWE : IDC_ARROW));
      return TRUE;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
// Has to run before a window of class WC_HEADERW is created.
void RegisterHeader() { RegisterClass(WC_HEADERW, &HeaderProc); }
}  // namespace platform::ui::commctrl
