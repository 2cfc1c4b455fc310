// CSkinListCtrl: the console's tree list, an owner-data report list that shows
// the rows of an IListRowSource (the one row-source interface; the tree-list
// model is its implementation) as an indented, expandable list without ever
// inserting items. Display information is answered from the source, with text
// pointers into the source's own strings; so the source must not change while
// the list paints. Owners therefore change it through Refill: a refill asked
// while a paint is under way (from a custom-draw hook, or a message handled
// inside one) waits until the paint is over, then runs and sets the new count.
//
// CSmarkerListCtrl adds two marker columns: the level icon (bitmap 307, levels
// 1000..5000 as images 0..4) and one colour swatch per marker category, asked of
// an ISmarkerColumnSource (slot 0: the category colours of a row; slot 1: its
// level id).
//
// The owner attaches the control to its dialog's list view (LVS_OWNERDATA),
// reflects notifications to it (LVN_GETDISPINFOW arrives as OCM_NOTIFY) and
// offers it every WM_NOTIFY NM_CUSTOMDRAW of the list first. Window thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "controls/tree-list-model.h"
#include "platform/ui/atl/atlctrls.h"
#include "platform/ui/atl/atlctrlx.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "ui-console/skin-header.h"
#include "ui-console/skin-list-view.h"

namespace ob_console {

inline constexpr WORD kTreeListDelete = 1040;  // Delete on a row with children
inline constexpr WORD kTreeListOpen = 1039;    // Right on an unmarked row without children

class CSkinListCtrl : public CWindowImpl<CSkinListCtrl>,
                      public CSortListViewImpl<CSkinListCtrl>,
                      public CCustomDraw<CSkinListCtrl> {
 public:
  CSkinListCtrl();
  ~CSkinListCtrl() override;
  CSkinListCtrl(const CSkinListCtrl&) = delete;
  CSkinListCtrl& operator=(const CSkinListCtrl&) = delete;

  BOOL SubclassWindow(HWND list);
  void SetDataSource(ob_ctl::IListRowSource* source);
  void UpdateItemCount();
  void ExpandItem(int row);
  void CollapseItem(int row);
  HIMAGELIST SetImageList(HIMAGELIST list, int kind);

  // Runs `change` on the source now, or after the paint under way; then the
  // item count follows the source and the list repaints.
  void Refill(std::function<void()> change);
  bool Painting() const { return m_paintDepth > 0; }
  // How many cells' display information was answered since the last call.
  std::size_t TakeDisplayInfoRequests();

  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_NOTIFYITEMDRAW; }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW cd);
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd);
  DWORD OnPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }

  BEGIN_MSG_MAP(CSkinListCtrl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(OCM__BASE + WM_NOTIFY, OnReflectedNotify)
    NOTIFY_CODE_HANDLER(HDN_ITEMCLICKW, OnHeaderItemClick)
    CHAIN_MSG_MAP(CCustomDraw<CSkinListCtrl>)
  END_MSG_MAP()

 protected:
  virtual void DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft);
  virtual void DrawSubItemText(HDC dc, int row, int column, RECT* label);
  ob_ctl::IListRowSource* Source() const { return m_source; }
  virtual void InitAfterSubclass();

 private:
  void DrawExpandBox(HDC dc, const RECT& bounds, bool hasChildren, bool expanded, int level);
  bool GetSubItemImage(int row, int column, int* image);
  void SelectParentRow(int row);
  void FillDisplayInfo(LVITEMW& item);
  HFONT NormalFont();

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderItemClick(int, LPNMHDR, BOOL&);

  CImageList m_itemImages;
  CImageList m_expandImages;
  std::unique_ptr<CSkinHeaderCtrl> m_header;
  ob_ctl::IListRowSource* m_source = nullptr;
  wchar_t m_empty[1] = {L'\0'};
  int m_paintDepth = 0;
  std::vector<std::function<void()>> m_pendingRefills;
  std::size_t m_displayInfoRequests = 0;
  CFont m_normalFont;
  HFONT m_normalFontOf = nullptr;  // the list's font it was made from (not owned)
  COLORREF m_textColour = 0;
  COLORREF m_backColour = 0;
};

class ISmarkerColumnSource {
 public:
  virtual std::vector<COLORREF> GetCategoryColors(HWND list, int row) = 0;
  virtual int GetLevelId(HWND list, int row) = 0;
  virtual ~ISmarkerColumnSource() = default;
};

// The 18 x 18 swatch of a marker colour (the caller owns the bitmap): a
// transparent (0xFF01FF) margin, a frame in the dark shade (-60 a channel,
// floor 0), a white ring and a 12 x 12 gradient from the light shade (+40 a
// channel, cap 255) down to the colour.
HBITMAP DrawColorSwatch(HWND window, COLORREF colour);
COLORREF SwatchLight(COLORREF colour);
COLORREF SwatchDark(COLORREF colour);

class CSmarkerListCtrl : public CSkinListCtrl {
 public:
  CSmarkerListCtrl() = default;
  ~CSmarkerListCtrl() override;
  BOOL SubclassWindow(HWND list);
  void SetColumnSource(ISmarkerColumnSource* source) { m_columnSource = source; }
  void SetMarkerColumns(int levelColumn, int categoryColumn) {
    m_levelColumn = levelColumn;
    m_categoryColumn = categoryColumn;
  }
  int GetSwatchImage(COLORREF colour);
  static int GetLevelImage(int levelId);
  std::size_t SwatchCount() const { return m_swatchIndex.size(); }

 protected:
  void DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft) override;

 private:
  void InitMarkerImages();

  int m_levelColumn = 1;
  int m_categoryColumn = 2;
  ISmarkerColumnSource* m_columnSource = nullptr;
  CImageList m_swatches;
  CImageList m_levelIcons;
  std::map<COLORREF, int> m_swatchIndex;
};

// The skinned report list with the same two marker columns, for the pages'
// flat lists: the level icon and the category swatches before the cell's text.
class CSmarkerListViewCtrl : public CSkinListViewCtrl {
 public:
  CSmarkerListViewCtrl() = default;
  ~CSmarkerListViewCtrl() override;
  BOOL SubclassWindowKeepStyles(HWND list);
  void SetColumnSource(ISmarkerColumnSource* source) { m_columnSource = source; }
  void SetMarkerColumns(int levelColumn, int categoryColumn) {
    m_levelColumn = levelColumn;
    m_categoryColumn = categoryColumn;
  }

 protected:
  bool DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label) override;

 private:
  int SwatchImage(COLORREF colour);

  int m_levelColumn = 1;
  int m_categoryColumn = 2;
  ISmarkerColumnSource* m_columnSource = nullptr;
  CImageList m_swatches;
  CImageList m_levelIcons;
  std::map<COLORREF, int> m_swatchIndex;
};

}  // namespace ob_console
