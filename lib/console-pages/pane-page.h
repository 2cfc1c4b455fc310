// CPanePageImpl<T>: a console page that holds collapsible child panes. The
// page's INI layout marks each pane's frame (class "pageframe", key "childidd",
// companions "leftid"/"rightid") and the expand buttons ("linkidd", the controls
// library's expand button: WM_USER + 10 asks its state, WM_USER + 11 sets it).
// When a pane opens or closes, the page's direct children below the pane's top
// edge (strictly) move by the pane's height after their shift rule: 0 stays, 1
// moves (the default), 3 moves its top edge only (bit 1 moves the top, bit 2
// keeps the bottom).
//
// The page calls InitPanes() first in its WM_INITDIALOG and chains this map
// before CConsolePageImpl's. Window thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "console-pages/console-page.h"
#include "controls/ini-layout.h"
#include "controls/skin-control.h"

namespace console {

// Moves the direct children of `page` whose top edge lies strictly below
// `paneTop` by dy after their rules (`rule(id)`).
void ShiftControls(HWND page, int paneTop, int dy, const std::function<int(int id)>& rule);

// A child pane: its dialog id and how it is made under the page.
struct CChildPane {
  int dialogId = 0;
  std::function<HWND(HWND page)> create;
  HWND hwnd = nullptr;
};

class CPaneHost {
 public:
  CPaneHost();
  ~CPaneHost();
  void RegisterChildPane(int dialogId, std::function<HWND(HWND page)> create);
  void SetShiftRule(int id, int rule) { m_rules[id] = rule; }
  int GetShiftRule(int id) const;
  bool IsPaneExpanded(int buttonId, HWND button) const;
  void ShowChildPane(bool show, int paneId, HWND pane);
  // The pane window of a dialog id (null when not made).
  HWND PaneWindow(int paneId) const;

  // Reads the frames and buttons of the page's layout, skins the buttons, makes
  // the panes in their frames and hides those whose button starts collapsed.
  void InitPanes(HWND page, int dialogId, HMODULE resources);
  // A click on any control: a pane's button toggles it. Always handled.
  void OnLinkButton(int id, HWND control);
  LRESULT OnCtlColor(HDC dc, HWND control) const;

 private:
  void CollectLinks(HWND window);

  HWND m_page = nullptr;
  ob_ctl::CIniLayout m_layout;
  std::map<int, CChildPane> m_panes;
  std::map<int, int> m_links;
  std::map<int, RECT> m_frames;
  std::map<int, HWND> m_frameWindows;
  std::map<int, ob_ctl::SIniAnchors> m_companions;
  std::map<int, int> m_rules;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  CBrush m_background;
};

template <typename T>
class CPanePageImpl : public CConsolePageImpl<T>, public CPaneHost {
 public:
  BEGIN_MSG_MAP(CPanePageImpl)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnPaneCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnPaneCtlColor)
    if (uMsg == WM_COMMAND && HIWORD(static_cast<DWORD>(wParam)) == 0) {
      OnLinkButton(LOWORD(static_cast<DWORD>(wParam)), reinterpret_cast<HWND>(lParam));
      lResult = 0;
      return TRUE;
    }
    CHAIN_MSG_MAP(CConsolePageImpl<T>)
  END_MSG_MAP()

 private:
  LRESULT OnPaneCtlColor(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    return OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
  }
};

}  // namespace console
