// CSkinHeaderCtrl: the column header of the console's lists in the console's
// look: two-tone vertical gradients, a hot state under the mouse, a pressed
// state, a drawn sort mark, a fixed height of 20 pixels and a tooltip per column
// with its full title. It subclasses an existing header window and only paints
// and tracks the mouse; clicks, dragging and dividers stay the system header's.
// The owning list tells it the sort column. Window thread only.
#pragma once

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"

namespace ob_console {

class CSkinHeaderCtrl : public CWindowImpl<CSkinHeaderCtrl> {
 public:
  static constexpr int kHeight = 20;

  CSkinHeaderCtrl() = default;
  ~CSkinHeaderCtrl() override;
  CSkinHeaderCtrl(const CSkinHeaderCtrl&) = delete;
  CSkinHeaderCtrl& operator=(const CSkinHeaderCtrl&) = delete;

  BOOL SubclassWindow(HWND header);
  void SetSortColumn(int column, bool descending);
  void RefreshToolTips();

  int GetSortColumn() const { return m_sortColumn; }
  bool IsAscending() const { return m_ascending; }
  int GetHotItem() const { return m_hotItem; }
  int GetPressedItem() const { return m_pressed ? m_pressedItem : -1; }
  HWND GetToolTip() const { return m_toolTip; }

  // The sort mark's pixels: four rows from (x, y), a blend from RGB(60, 94, 114)
  // towards RGB(154, 219, 234) along each row.
  static void DrawSortMark(HDC dc, int x, int y, bool ascending);

  BEGIN_MSG_MAP(CSkinHeaderCtrl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(HDM_LAYOUT, OnLayout)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnMouseMessage)
  END_MSG_MAP()

 private:
  enum class Look { kNormal, kHot, kPressed };

  void CreateSkinObjects();
  void DeleteSkinObjects();
  void PaintInto(HDC dc, const RECT& client);
  void DrawItem(HDC dc, int index, Look look, const RECT& client);
  void FillHalves(HDC dc, const RECT& rect, const RECT& client, Look look);
  void RepaintItem(int index);
  int HitTest(POINT point, UINT* flags) const;
  void AddHeaderToolTips(const std::vector<int>& order);

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLayout(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMessage(UINT, WPARAM, LPARAM, BOOL&);

  bool m_ready = false;
  int m_height = kHeight;
  int m_skinHeight = 0;
  int m_pressedItem = -1;
  int m_hotItem = -1;
  int m_sortColumn = -1;
  bool m_pressed = false;
  bool m_ascending = true;
  bool m_tracking = false;
  bool m_dividerDrag = false;
  CFont m_font;
  HWND m_toolTip = nullptr;
};

}  // namespace ob_console
