// CSkinListViewCtrl: the report list of the console's pages and dialogs. It
// subclasses an existing SysListView32 and adds
//   - sorting by column, every type read in a fixed locale ("C" numbers, dates
//     as "%d-%m-%Y %H:%M:%S"), never the user's;
//   - check boxes that act on the whole selection;
//   - keys sent to the parent as WM_COMMAND codes (1039 Enter, 1040 Delete, 1041
//     Insert, 1042 F5, 515 double click, IDCANCEL for Escape), each key offered
//     to the parent first with message 1038 (non-zero consumes it);
//   - column widths that stay proportional when the list is resized; a list
//     without a usable width (hidden, not laid out) keeps its last ratios;
//   - the skinned header and rows drawn with a rounded gradient selection.
// The owner passes every WM_NOTIFY NM_CUSTOMDRAW of the list to the object's
// ProcessWindowMessage. Window thread only; nothing here throws.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/atl/atlctrls.h"
#include "platform/ui/atl/atlctrlx.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "ui-console/skin-header.h"

namespace ob_console {

// Messages and codes between a list and its parent.
inline constexpr UINT kListAskKey = WM_USER + 14;  // 1038
inline constexpr WORD kListEnter = 1039;
inline constexpr WORD kListDelete = 1040;
inline constexpr WORD kListInsert = 1041;
inline constexpr WORD kListRefresh = 1042;
inline constexpr WORD kListDoubleClick = 515;

// The sort key of a text for a column type, read in a fixed locale; 0 for text
// that does not read. Dates and times order as day-month-year hour:minute:second.
double ListSortKey(WORD type, const std::wstring& text);
// The order of two "%d-%m-%Y %H:%M:%S" texts: -1, 0 or 1 (fields a text lacks are 0).
int CompareListDates(const std::wstring& a, const std::wstring& b);

class CSkinListViewCtrl : public CWindowImpl<CSkinListViewCtrl>,
                          public CSortListViewImpl<CSkinListViewCtrl>,
                          public CCustomDraw<CSkinListViewCtrl> {
 public:
  CSkinListViewCtrl();
  ~CSkinListViewCtrl() override;
  CSkinListViewCtrl(const CSkinListViewCtrl&) = delete;
  CSkinListViewCtrl& operator=(const CSkinListViewCtrl&) = delete;

  BOOL SubclassWindow(HWND list);
  BOOL SubclassWindowKeepStyles(HWND list);
  void SetDefaultExtendedStyle();
  void ApplyCheckBoxStyle();
  void LoadStateImageList(UINT bitmapId);
  void LoadDisabledCheckImageList(UINT bitmapId);
  HIMAGELIST SetImageList(HIMAGELIST list, int kind);
  void SelectAll();
  void SelectSingleItem(int index);
  int Resort();
  // Resort for a list whose first `sortedRows` rows are still in the order of
  // its last sort (their texts unchanged since) and whose later rows are new:
  // puts every row where Resort would (a new row after the old rows it ties
  // with, new rows that tie in the order they were added), reading the sort
  // column of the new rows and of only the old rows that binary searches
  // touch, where Resort reads every row. Answers as Resort does; the header's
  // arrow and the parent's SLVN_SORTCHANGED stay as the last sort left them.
  int MergeNewRows(int sortedRows);
  int ApplyCheckToSelection(int item);

  // Sort types as the sortable base names them; types 3 to 9 are read here in a
  // fixed locale.
  bool SetColumnSortType(int column, WORD type);
  WORD GetRequestedSortType(int column) const;
  bool DoSortItems(int column, bool descending = false);
  int CompareItemsCustom(LVCompareParam* a, LVCompareParam* b, int column);

  CSkinHeaderCtrl* Header() const { return m_header.get(); }
  const std::vector<double>& ColumnRatios() const { return m_columnRatios; }

  // Custom-draw stages (through CCustomDraw).
  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_NOTIFYITEMDRAW; }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW cd);
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd);

  BEGIN_MSG_MAP(CSkinListViewCtrl)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    NOTIFY_CODE_HANDLER(HDN_ITEMCHANGEDW, OnHeaderItemChanged)
    NOTIFY_CODE_HANDLER(HDN_ENDDRAG, OnHeaderEndDrag)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    NOTIFY_CODE_HANDLER(HDN_ENDTRACKW, OnHeaderEndTrack)
    CHAIN_MSG_MAP(CCustomDraw<CSkinListViewCtrl>)
    CHAIN_MSG_MAP(CSortListViewImpl<CSkinListViewCtrl>)
  END_MSG_MAP()

 protected:
  // Hooks a page may replace; the defaults draw the console's look.
  virtual bool DrawSubItem(HDC, int /*item*/, int /*subItem*/, const RECT&) { return false; }
  virtual bool DrawCheckBox(HDC dc, int item, int subItem, const RECT& rect, UINT state);
  virtual bool DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label);
  virtual bool DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect);
  virtual int GetSelectionRowShift() const { return (m_windowStyle & LVS_NOCOLUMNHEADER) ? 2 : 3; }

 private:
  void Initialize();
  void UpdateCheckBoxWidth();
  bool HasUsableWidth(int* width) const;
  int ColumnCount() const;

  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnHeaderEndDrag(int, LPNMHDR, BOOL&);
  LRESULT OnWindowPosChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderEndTrack(int, LPNMHDR, BOOL&);

  std::unique_ptr<CSkinHeaderCtrl> m_header;
  std::vector<double> m_columnRatios;
  std::vector<WORD> m_requestedTypes;
  std::vector<double> m_sortKeys;  // per item index during one sort
  std::vector<char> m_sortKeyRead;
  std::vector<std::wstring> m_sortTexts;  // folded texts during one sort
  DWORD m_style = 0;
  DWORD m_extendedStyle = 0;
  DWORD m_windowStyle = 0;
  HIMAGELIST m_images[5] = {};  // the lists in use (not owned, but for the two below)
  CImageList m_ownedChecks;
  CImageList m_ownedDisabledChecks;
  int m_checkBoxWidth = 13;
  COLORREF m_textColour = 0;
  COLORREF m_backColour = 0;
};

}  // namespace ob_console
