// The status cell of the deployment page's server lists: while a task runs on a
// row, the cell shows a rounded frame, a bar as long as the task's progress and
// the task's step text centred over both, light on the bar and dark beside it.
// Window thread only.
#pragma once

#include "platform/ui/gdi/wingdi.h"
#include "task-status-pool.h"
#include "ui-console/skin-list-view.h"

namespace kelvo_deploy {

inline constexpr COLORREF kCellFrameFill = RGB(193, 219, 252);
inline constexpr COLORREF kCellFrameOuter = RGB(125, 162, 206);
inline constexpr COLORREF kCellBar = RGB(46, 184, 243);

// Draws the cell of `item`/`subItem` in `cell` as the source tells. True when
// the cell was drawn completely; false leaves the image and text to the list
// (no source, not running, or no progress yet: the frame alone is drawn then).
bool DrawProgressCell(HDC dc, ITaskProgressSource* source, int tab, int item, int subItem, const RECT& cell);

// A skinned list whose status cells show their rows' tasks.
class CTaskListCtrl : public ob_console::CSkinListViewCtrl {
 public:
  void SetStatusProvider(ITaskProgressSource* source, int tab) {
    m_source = source;
    m_tab = tab;
  }
  int Tab() const { return m_tab; }

 protected:
  bool DrawSubItem(HDC dc, int item, int subItem, const RECT& rect) override {
    return DrawProgressCell(dc, m_source, m_tab, item, subItem, rect);
  }

 private:
  ITaskProgressSource* m_source = nullptr;  // not owned
  int m_tab = 0;
};

}  // namespace kelvo_deploy
