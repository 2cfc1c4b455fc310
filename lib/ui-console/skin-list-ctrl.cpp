/*
 * Draws list views whose rows come from a data source: a tree list with expand boxes, and two
 * variants that show category swatches and level icons. The list holds just a row count; text and
 * images are fetched through FillDisplayInfo, both for the control's notifications and for the
 * custom drawing. Expanding or collapsing goes through Refill, which changes the source, updates
 * the count and repaints. Changes requested during a paint wait until the outermost OnPaint is
 * done, since painting uses row numbers and pointers into the source.
 */
#include "ui-console/skin-list-ctrl.h"

#include <algorithm>

#include "controls/skin-fill.h"
#include "platform/ui/gdi/wingdi.h"
#include "ui-console/list-paint.h"

namespace ob_console {
namespace {

// Pixels per tree level, shared by the drawing of boxes and icons and by the hit test in
// OnLButtonDown.
constexpr int kIndent = 16;
constexpr SelectionColours kTreeFocused{0xCEA27D, 0xFDF4EB, 0xFCEBDC, 0xFCDBC1};
constexpr SelectionColours kTreeUnfocused{0xD9D9D9, 0xFBFAFA, 0xF8F8F8, 0xE5E5E5};

}  // namespace

CSkinListCtrl::CSkinListCtrl() = default;

CSkinListCtrl::~CSkinListCtrl() = default;

BOOL CSkinListCtrl::SubclassWindow(HWND list) {
  if (!CWindowImpl<CSkinListCtrl>::SubclassWindow(list)) return FALSE;
  InitAfterSubclass();
  return TRUE;
}

void CSkinListCtrl::InitAfterSubclass() {
  // The object exists even for a list without a header; OnHeaderItemClick therefore checks its
  // m_hWnd before using it.
  m_header = std::make_unique<CSkinHeaderCtrl>();
  if (!(::GetWindowLongW(m_hWnd, GWL_STYLE) & LVS_NOCOLUMNHEADER)) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0));
    if (header) m_header->SubclassWindow(header);
  }
  const int columns = GetColumnCount();
  // The rows belong to the data source, so the base class is given no column type to sort by.
  for (int i = 0; i < columns; ++i) CSortListViewImpl<CSkinListCtrl>::SetColumnSortType(i, LVCOLSORT_NONE);
  // For the last column this width setting fills the rest of the list.
  if (columns > 0) ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(columns - 1), LVSCW_AUTOSIZE_USEHEADER);
  m_expandImages.Reset(LoadSquareImageList(409));
}

// The source is kept by pointer and read on each paint, so it has to outlive its use here. A null
// source leaves the item count alone; the drawing code then leaves the rows blank.
void CSkinListCtrl::SetDataSource(ob_ctl::IListRowSource* source) {
  m_source = source;
  UpdateItemCount();
}

void CSkinListCtrl::UpdateItemCount() {
  if (!m_source || !m_hWnd) return;
  ::SendMessageW(m_hWnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(m_source->GetCount()), 0);
}

void CSkinListCtrl::ExpandItem(int row) {
  if (!m_source) return;
  Refill([this, row] { m_source->Expand(row, true); });
}

void CSkinListCtrl::CollapseItem(int row) {
  if (!m_source) return;
  Refill([this, row] { m_source->Expand(row, false); });
}

// Runs the change at once, or queues it while a paint is in progress. Rows and strings in use by
// the painting code would otherwise change underneath it. ExpandItem and CollapseItem capture the
// row by number, and queued changes run in the order they came.
void CSkinListCtrl::Refill(std::function<void()> change) {
  if (m_paintDepth > 0) {
    m_pendingRefills.push_back(std::move(change));
    return;
  }
  change();
  UpdateItemCount();
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Returns the number of FillDisplayInfo calls since the last time and starts again at zero.
std::size_t CSkinListCtrl::TakeDisplayInfoRequests() { return std::exchange(m_displayInfoRequests, 0); }

HIMAGELIST CSkinListCtrl::SetImageList(HIMAGELIST list, int kind) {
  // The custom drawing works on its own duplicate, whatever kind is passed, so it doesn't depend
  // on how long the caller keeps the list.
  m_itemImages.Reset(list ? ImageList_Duplicate(list) : nullptr);
  return reinterpret_cast<HIMAGELIST>(
      ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}

LRESULT CSkinListCtrl::OnPaint(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
  ++m_paintDepth;
  const LRESULT result = DefWindowProc(msg, wParam, lParam);
  --m_paintDepth;
  // The depth is back at zero here, so the source may change. The queue is moved out before the
  // loop, and one count update and one repaint serve for the whole batch.
  if (m_paintDepth == 0 && !m_pendingRefills.empty()) {
    auto pending = std::move(m_pendingRefills);
    m_pendingRefills.clear();
    for (auto& change : pending) change();
    UpdateItemCount();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  return result;
}

// Column 0 comes from the node itself, column c from subItems[c - 1], so column 2 reads
// subItems[1]; that entry may be missing or null. The text points straight into the source's
// strings and is good only until the source changes. With no data the text is m_empty, never null,
// and the image stays as the caller set it.
void CSkinListCtrl::FillDisplayInfo(LVITEMW& item) {
  ++m_displayInfoRequests;
  item.pszText = m_empty;
  ob_ctl::TreeListItem* node = m_source ? m_source->GetItem(item.iItem) : nullptr;
  if (!node || !node->data) return;
  const auto& data = *node->data;
  const int c = item.iSubItem;
  const bool sub = c > 0 && static_cast<std::size_t>(c - 1) < data.subItems.size() && data.subItems[c - 1];
  if (item.mask & LVIF_IMAGE) {
    if (c == 0) item.iImage = data.image;
    else if (sub) item.iImage = data.subItems[c - 1]->image;
  }
  if (item.mask & LVIF_TEXT) {
    if (c == 0) item.pszText = const_cast<wchar_t*>(data.text.c_str());
    else if (sub) item.pszText = const_cast<wchar_t*>(data.subItems[c - 1]->text.c_str());
  }
  if (item.mask & LVIF_PARAM) item.lParam = 0;
}

LRESULT CSkinListCtrl::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* nm = reinterpret_cast<NMHDR*>(lParam);
  if (nm->code == LVN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
    FillDisplayInfo(info->item);
    return 0;
  }
  // There is nothing to prefetch, as each row is read from the source on demand.
  if (nm->code == LVN_ODCACHEHINT) return 0;
  handled = FALSE;
  return 0;
}

bool CSkinListCtrl::GetSubItemImage(int row, int column, int* image) {
  LVITEMW item{};
  item.mask = LVIF_IMAGE | LVIF_PARAM;
  item.iItem = row;
  item.iSubItem = column;
  // FillDisplayInfo leaves this untouched when the cell has no data, so -1 means "no image".
  item.iImage = -1;
  FillDisplayInfo(item);
  *image = item.iImage;
  return true;
}

// Returns the list's font at normal weight. The copy is cached together with the handle it was
// made from and rebuilt when WM_GETFONT reports another handle; a list without a font uses the
// default GUI font.
HFONT CSkinListCtrl::NormalFont() {
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (m_normalFont && m_normalFontOf == current) return m_normalFont;
  LOGFONTW lf{};
  if (current) GetObjectW(current, sizeof lf, &lf);
  else GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  lf.lfWeight = FW_NORMAL;
  m_normalFont.Reset(CreateFontIndirectW(&lf));
  m_normalFontOf = current;
  return m_normalFont;
}

// Runs before the cells of a row and keeps the colours for OnSubItemPrePaint. The returned flag
// for sub-item drawing is what makes that second stage happen. A disabled list keeps the
// background colour it was given.
DWORD CSkinListCtrl::OnItemPrePaint(int, LPNMCUSTOMDRAW cd) {
  auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(cd);
  lv->clrText = ::GetSysColor(COLOR_WINDOWTEXT);
  if (::IsWindowEnabled(m_hWnd)) lv->clrTextBk = ::GetSysColor(COLOR_WINDOW);
  m_textColour = lv->clrText;
  m_backColour = lv->clrTextBk;
  return CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
}

// Draws one whole cell, background, image and text, and returns CDRF_SKIPDEFAULT so that the
// control doesn't draw over it.
DWORD CSkinListCtrl::OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd) {
  auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(cd);
  const int row = static_cast<int>(cd->dwItemSpec);
  const int column = lv->iSubItem;
  HDC dc = cd->hdc;
  ob_ctl::TreeListItem* node = m_source ? m_source->GetItem(row) : nullptr;
  if (!node) return CDRF_SKIPDEFAULT | CDRF_NOTIFYPOSTPAINT;
  // LVM_GETSUBITEMRECT takes its input in the rectangle: the part wanted in left, the column in
  // top.
  RECT icon{LVIR_ICON, column, 0, 0};
  RECT bounds{LVIR_BOUNDS, column, 0, 0};
  RECT label{LVIR_LABEL, column, 0, 0};
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&icon));
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label));
  // For column 0 the bounds span the entire row, so the right edge is taken from the label. The
  // left edges are then lined up on the icon.
  bounds.right = label.right;
  if (column == 0) icon.left -= 2;
  bounds.left = label.left = icon.left;

  const UINT state =
      static_cast<UINT>(::SendMessageW(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED));
  // Selection is painted cell by cell, but FillSelection also gets the full row's rectangle. A
  // disabled list shows a selected row with the plain background.
  if ((state & LVIS_SELECTED) && ::IsWindowEnabled(m_hWnd)) {
    RECT rowRect{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rowRect));
    FillSelection(dc, m_hWnd, rowRect, bounds, ::GetFocus() == m_hWnd ? kTreeFocused : kTreeUnfocused, 0xFFFFFF, 3);
  } else {
    HBRUSH brush = CreateSolidBrush(m_backColour);
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, m_textColour);
  if (column == 0) {
    if (!m_source->IsMarked(row))
      DrawExpandBox(dc, bounds, node->childCount > 0, m_source->IsExpanded(row), node->level);
    // The expand box takes one indent step and the image the next: at level 1 the box starts at 18
    // and the image at 34 pixels from the left of the cell. Marked rows have no box but keep the
    // same indent.
    const int x = bounds.left + (node->level + 1) * kIndent + 2;
    label.left = x;
    const int image = node->data ? node->data->image : -1;
    if (m_itemImages && image >= 0) {
      IMAGEINFO info{};
      if (ImageList_GetImageInfo(m_itemImages, image, &info)) {
        const int w = info.rcImage.right - info.rcImage.left;
        const POINT end{x + w, bounds.top};
        // The image is drawn whole or not at all: its right edge must lie inside the cell. The
        // label moves past it either way.
        if (PtInRect(&bounds, end)) ImageList_Draw(m_itemImages, image, dc, x, bounds.top, ILD_TRANSPARENT);
        label.left = x + (info.rcImage.bottom - info.rcImage.top);
      }
    }
  } else {
    int image = -1;
    GetSubItemImage(row, column, &image);
    (void)image;
    // Virtual step: CSmarkerListCtrl puts its swatches and level icons here.
    DrawSubItemImage(dc, row, column, &icon, &label.left);
  }
  label.left += 2;
  DrawSubItemText(dc, row, column, &label);
  return CDRF_SKIPDEFAULT | CDRF_NOTIFYPOSTPAINT;
}

void CSkinListCtrl::DrawExpandBox(HDC dc, const RECT& bounds, bool hasChildren, bool expanded, int level) {
  if (!m_expandImages || ImageList_GetImageCount(m_expandImages) == 0) return;
  if (!hasChildren && expanded) return;
  const int x = bounds.left + level * kIndent + 2;
  const POINT end{x + 16, bounds.top};
  // PtInRect excludes the right edge, so at level 2 the box ends at left + 50 and the cell must be
  // wider than 50 pixels.
  if (!PtInRect(&bounds, end)) return;
  ImageList_Draw(m_expandImages, expanded ? 1 : 0, dc, x, bounds.top, ILD_TRANSPARENT);
}

void CSkinListCtrl::DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft) {
  int image = -1;
  GetSubItemImage(row, column, &image);
  DrawImageListItem(dc, m_itemImages, image, icon, labelLeft);
}

void CSkinListCtrl::DrawSubItemText(HDC dc, int row, int column, RECT* label) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  FillDisplayInfo(item);
  HGDIOBJ old = SelectObject(dc, NormalFont());
  SetTextColor(dc, 0);
  DrawTextW(dc, item.pszText, -1, label, DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, old);
}

// Toggles a row when the click falls on its box: at level 1 that is x from 16 to 31. The message
// stays unhandled, so the list still does its own selecting. UpdateWindow paints the result at
// once.
LRESULT CSkinListCtrl::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!m_source) return 0;
  LVHITTESTINFO hit{};
  hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int row = static_cast<int>(::SendMessageW(m_hWnd, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  ob_ctl::TreeListItem* node = row != -1 ? m_source->GetItem(row) : nullptr;
  if (node) {
    const int left = node->level * kIndent;
    if (hit.pt.x >= left && hit.pt.x < left + kIndent && node->childCount > 0) {
      if (m_source->IsExpanded(row)) CollapseItem(row);
      else ExpandItem(row);
    }
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
  return 0;
}

// Moves selection and focus to the parent row; a row without a parent changes nothing. Row -1
// addresses the whole list, so the first message clears the old selection. Needs a source, which
// OnKeyDown has checked.
void CSkinListCtrl::SelectParentRow(int row) {
  const int parent = m_source->GetParentRow(row);
  if (parent == -1) return;
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  LVITEMW one{};
  one.stateMask = one.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(parent), reinterpret_cast<LPARAM>(&one));
}

// Works on the focused row. With children, Space toggles, Left collapses or goes to the parent,
// Right expands, and Delete is reported to the parent window. Without children, Left goes to the
// parent and Right asks the parent window to open the row unless it is marked. The list still
// receives the key.
LRESULT CSkinListCtrl::OnKeyDown(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!m_source) return 0;
  const int row = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  ob_ctl::TreeListItem* node = row != -1 ? m_source->GetItem(row) : nullptr;
  // Built like a control's own notification: control id in the low word, code in the high word,
  // window handle in lParam.
  const auto command = [&](WORD code) {
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), code),
                   reinterpret_cast<LPARAM>(m_hWnd));
  };
  if (node && node->childCount > 0) {
    const bool expanded = m_source->IsExpanded(row);
    switch (wParam) {
      case VK_SPACE: expanded ? CollapseItem(row) : ExpandItem(row); break;
      case VK_LEFT: expanded ? CollapseItem(row) : SelectParentRow(row); break;
      case VK_RIGHT:
        if (!expanded) ExpandItem(row);
        break;
      case VK_DELETE: command(kTreeListDelete); break;
      default: break;
    }
  } else if (node) {
    if (wParam == VK_LEFT) SelectParentRow(row);
    else if (wParam == VK_RIGHT && !m_source->IsMarked(row)) command(kTreeListOpen);
  }
  // Bit 30 is set when the key was already down, so a held key doesn't select everything again and
  // again.
  const bool repeat = (lParam & (1 << 30)) != 0;
  // Either key may go down first: A with Ctrl held, or Ctrl with A held.
  const bool selectAll = (wParam == 'A' && ::GetAsyncKeyState(VK_CONTROL) < 0) ||
                         (wParam == VK_CONTROL && ::GetKeyState('A') < 0);
  if (selectAll && !repeat) {
    LVITEMW all{};
    all.stateMask = all.state = LVIS_SELECTED;
    ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
  }
  return 0;
}

LRESULT CSkinListCtrl::OnHeaderItemClick(int, LPNMHDR pnmh, BOOL&) {
  const auto* nm = reinterpret_cast<const NMHEADERW*>(pnmh);
  // Worked out before SetSortColumn records the new column. Clicking column 2 three times gives
  // ascending, descending, ascending; a different column starts ascending again.
  const bool descending = nm->iItem == m_iSortColumn && !m_bSortDescending;
  m_bSortDescending = descending;
  SetSortColumn(nm->iItem);
  if (m_header && m_header->m_hWnd) m_header->SetSortColumn(nm->iItem, descending);
  return 0;
}

// ---- Marker columns ----

COLORREF SwatchLight(COLORREF c) {
  // The channels are added as int, so 230 + 40 = 270 is capped at 255 instead of wrapping round.
  return RGB(std::min(255, GetRValue(c) + 40), std::min(255, GetGValue(c) + 40), std::min(255, GetBValue(c) + 40));
}
COLORREF SwatchDark(COLORREF c) {
  // Darkening 30 by 60 gives -30, which becomes 0.
  return RGB(std::max(0, GetRValue(c) - 60), std::max(0, GetGValue(c) - 60), std::max(0, GetBValue(c) - 60));
}

// Draws an 18 by 18 swatch: a border in the mask colour, a dark frame inside it, a white gap and a
// gradient of 12 by 12 in the middle. The caller owns the returned bitmap and must delete it.
HBITMAP DrawColorSwatch(HWND window, COLORREF colour) {
  HDC screen = GetDC(window);
  HDC first = CreateCompatibleDC(screen);
  HDC second = CreateCompatibleDC(screen);
  HBITMAP a = CreateCompatibleBitmap(screen, 18, 18);
  HBITMAP b = CreateCompatibleBitmap(screen, 18, 18);
  ReleaseDC(window, screen);
  HGDIOBJ oldA = SelectObject(first, a);
  HGDIOBJ oldB = SelectObject(second, b);
  HGDIOBJ oldBrush = SelectObject(first, GetStockObject(WHITE_BRUSH));
  // Must equal the mask colour given to ImageList_AddMasked, which turns the border transparent.
  HPEN mask = CreatePen(PS_SOLID, 1, 0xFF01FF);
  HPEN dark = CreatePen(PS_SOLID, 1, SwatchDark(colour));
  HGDIOBJ oldPen = SelectObject(first, mask);
  Rectangle(first, 0, 0, 18, 18);
  SelectObject(first, dark);
  Rectangle(first, 1, 1, 17, 17);
  SelectObject(first, oldPen);
  SelectObject(first, oldBrush);
  ob_ctl::FillGradientRect(first, RECT{3, 3, 15, 15}, true, SwatchLight(colour), colour);
  BitBlt(second, 0, 0, 18, 18, first, 0, 0, SRCCOPY);
  // Both bitmaps leave their DCs before cleanup: a must be free to be deleted, and b to be used by
  // the caller.
  SelectObject(first, oldA);
  SelectObject(second, oldB);
  DeleteObject(mask);
  DeleteObject(dark);
  DeleteObject(a);
  DeleteDC(first);
  DeleteDC(second);
  return b;
}

CSmarkerListCtrl::~CSmarkerListCtrl() = default;

BOOL CSmarkerListCtrl::SubclassWindow(HWND list) {
  const BOOL attached = CSkinListCtrl::SubclassWindow(list);
  InitMarkerImages();
  return attached;
}

void CSmarkerListCtrl::InitMarkerImages() {
  // The cached indexes refer to the old image list, so they are dropped together with it.
  m_swatchIndex.clear();
  m_swatches.Reset(ImageList_Create(18, 18, ILC_COLOR32 | ILC_MASK, 1, 0));
  m_levelIcons.Reset(LoadSquareImageList(307));
}

// Draws a swatch the first time a colour is asked for and reuses its index afterwards. The image
// list copies the bitmap, so it is deleted here. A failure returns -1 and isn't cached, so the
// next paint tries again.
int CSmarkerListCtrl::GetSwatchImage(COLORREF colour) {
  const auto found = m_swatchIndex.find(colour);
  if (found != m_swatchIndex.end()) return found->second;
  HBITMAP swatch = DrawColorSwatch(m_hWnd, colour);
  const int index = m_swatches ? ImageList_AddMasked(m_swatches, swatch, 0xFF01FF) : -1;
  DeleteObject(swatch);
  if (index >= 0) m_swatchIndex.emplace(colour, index);
  return index;
}

// Matches exact ids only: 3000 gives image 2, while 3500 gives -1, meaning no icon.
int CSmarkerListCtrl::GetLevelImage(int levelId) {
  switch (levelId) {
    case 1000: return 0;
    case 2000: return 1;
    case 3000: return 2;
    case 4000: return 3;
    case 5000: return 4;
    default: return -1;
  }
}

void CSmarkerListCtrl::DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft) {
  if (!m_columnSource) return;
  if (column == m_categoryColumn) {
    // A row can have several categories. The same icon and labelLeft pointers go into each call,
    // so a shift made for one swatch carries over to the next.
    for (const COLORREF colour : m_columnSource->GetCategoryColors(m_hWnd, row))
      DrawImageListItem(dc, m_swatches, GetSwatchImage(colour), icon, labelLeft);
  } else if (column == m_levelColumn) {
    DrawImageListItem(dc, m_levelIcons, GetLevelImage(m_columnSource->GetLevelId(m_hWnd, row)), icon, labelLeft);
  }
}

CSmarkerListViewCtrl::~CSmarkerListViewCtrl() = default;

BOOL CSmarkerListViewCtrl::SubclassWindowKeepStyles(HWND list) {
  const BOOL attached = CSkinListViewCtrl::SubclassWindowKeepStyles(list);
  // Cache and image list are renewed together, as the indexes are valid for one list only.
  m_swatchIndex.clear();
  m_swatches.Reset(ImageList_Create(18, 18, ILC_COLOR32 | ILC_MASK, 1, 0));
  m_levelIcons.Reset(LoadSquareImageList(307));
  return attached;
}

// Works like CSmarkerListCtrl::GetSwatchImage, but with this class's own cache and image list; the
// indexes of the two must not be mixed.
int CSmarkerListViewCtrl::SwatchImage(COLORREF colour) {
  const auto found = m_swatchIndex.find(colour);
  if (found != m_swatchIndex.end()) return found->second;
  HBITMAP swatch = DrawColorSwatch(m_hWnd, colour);
  const int index = m_swatches ? ImageList_AddMasked(m_swatches, swatch, 0xFF01FF) : -1;
  DeleteObject(swatch);
  if (index >= 0) m_swatchIndex.emplace(colour, index);
  return index;
}

// The first column, and a list without a column source, keep the base class's image. Other columns
// show swatches, a level icon or nothing.
bool CSmarkerListViewCtrl::DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label) {
  if (subItem == 0 || !m_columnSource) return CSkinListViewCtrl::DrawItemImage(dc, item, subItem, icon, label);
  RECT place = icon;
  // Centres an image 18 pixels high: an icon area from 0 to 30 gives 15 - 9 = 6. The work is done
  // on a copy, so the caller's icon rectangle stays as it was while label.left is passed on for
  // updating.
  place.top = (icon.top + icon.bottom) / 2 - 9;
  if (subItem == m_categoryColumn) {
    for (const COLORREF colour : m_columnSource->GetCategoryColors(m_hWnd, item))
      DrawImageListItem(dc, m_swatches, SwatchImage(colour), &place, &label.left);
  } else if (subItem == m_levelColumn) {
    DrawImageListItem(dc, m_levelIcons, CSmarkerListCtrl::GetLevelImage(m_columnSource->GetLevelId(m_hWnd, item)),
                      &place, &label.left);
  }
  return true;
}

}  // namespace ob_console
