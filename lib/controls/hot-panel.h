// The hot panel: a modeless child dialog standing in for a placeholder item and
// behaving as one large selectable tile. Its background follows hover and the
// active mark its parent sets (WM_USER+5 / WM_USER+6), it shows one of three
// state pictures (items 2001 normal, 2002 hover, 2003 active), turns a click on
// its background into the command of its first tab-stop child, and asks its
// parent before reporting a click: WM_USER+3 (non-zero refuses), then
// WM_USER+1 (panel, control) and WM_USER+2 (command id). While the pointer may
// be over one of its children it polls the pointer every 300 ms.
#pragma once

#include <memory>
#include <vector>

#include "controls/ini-layout.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_ctl {

inline constexpr UINT kHotPanelClicked = WM_USER + 1;
inline constexpr UINT kHotPanelCommand = WM_USER + 2;
inline constexpr UINT kHotPanelMayChange = WM_USER + 3;
inline constexpr UINT kHotPanelActivate = WM_USER + 5;
inline constexpr UINT kHotPanelDeactivate = WM_USER + 6;
inline constexpr UINT_PTR kHoverTimer = 1;
inline constexpr UINT kHoverPollMs = 300;

// Style bits: take the placeholder's rectangle, a hover and an active background.
inline constexpr DWORD kHotPanelFit = 0x1;
inline constexpr DWORD kHotPanelHover = 0x2;
inline constexpr DWORD kHotPanelActive = 0x4;

class CHotPanel : public ISkinControl {
 public:
  CHotPanel(WORD templateId, DWORD style);
  ~CHotPanel() override;
  CHotPanel(const CHotPanel&) = delete;
  CHotPanel& operator=(const CHotPanel&) = delete;

  DWORD SetPanelStyle(DWORD style, DWORD mask);
  // The modeless dialog of the template, a child of `parent`, placed by the rectangle.
  HWND Create(HWND parent, const RECT& rect, LPARAM init);
  // The panel owns the bitmaps given here.
  void SetHoverBackground(HBITMAP bitmap);
  void SetActiveBackground(HBITMAP bitmap);
  // The per-child hook of the dialog's initialisation.
  virtual bool CreateControl(HWND child, ISkinControl*& out);
  // The panel over the placeholder's rectangle, after it in the tab order; the
  // placeholder hidden.
  static void PlaceHotPanel(HWND placeholder, CHotPanel& panel);
  // The panel object of a panel window, or none.
  static CHotPanel* FromWindow(HWND window);

  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }
  bool Hovered() const { return m_hovered; }
  bool Active() const { return m_active; }
  bool Polling() const { return m_polling; }
  HWND Selector() const { return m_selector; }
  std::size_t ControlCount() const { return m_controls.size(); }

 protected:
  HWND m_selector = nullptr;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool Handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void InitChildren();
  void Paint(HDC dc);
  void Redraw();
  bool CursorInWindow() const;
  void StartPolling();
  void StopPolling();
  void ClickNotification(WPARAM wp, LPARAM lp);
  LRESULT StaticBackground(HDC dc, HWND control, bool& handled);

  WORD m_templateId;
  DWORD m_style;
  HWND m_hWnd = nullptr;
  std::vector<std::shared_ptr<ISkinControl>> m_controls;
  bool m_hovered = false;
  bool m_active = false;
  HWND m_activeItem = nullptr;
  CBrush m_normalBrush;
  CBitmap m_hoverBitmap;
  CBrush m_hoverBrush;
  CBitmap m_activeBitmap;
  CBrush m_activeBrush;
  HBRUSH m_currentBrush = nullptr;    // one of the brushes above, not owned
  HBITMAP m_currentBitmap = nullptr;  // one of the bitmaps above, not owned
  CBrush m_staticBrush;
  bool m_polling = false;
};

// The hot panel of the INI class "hotpanelitem": its children are INI-described
// controls of the host's layout; a child whose "type" is "selector" marks the
// selection.
class CHotPanelItem : public CHotPanel {
 public:
  explicit CHotPanelItem(WORD templateId) : CHotPanel(templateId, 0) {}
  // The host's layout, read from the same text (its temporary copy shared).
  void BindLayout(const CIniLayout& layout) { m_layout = layout; }
  bool CreateControl(HWND child, ISkinControl*& out) override;

 private:
  CIniLayout m_layout;
};

}  // namespace ob_ctl
