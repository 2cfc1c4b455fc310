// CHotLink: a hyperlink drawn from a static control. Link-blue text that takes
// a lighter colour (and, by default, an underline) under the mouse, a hand
// cursor, a focus rectangle, an optional tooltip. A click sends the dialog a
// click command, or, with a target, opens it: only http, https and mailto
// targets are opened, through the desktop's opener; anything else is refused.
#pragma once

#include <functional>
#include <string>

#include "controls/skin-control.h"
#include "platform/ui/atl/atlctrlx.h"
#include "platform/ui/atl/atlgdi.h"

namespace ob_ctl {

// What opens a link's target; true when it was opened. Programs keep the
// default (the shell's "open"); tests install a recorder.
using LinkOpener = std::function<bool(HWND owner, const std::wstring& target)>;
void SetLinkOpener(LinkOpener opener);  // empty: the default
// Whether a target may be opened: http://, https:// or mailto:, any case.
bool IsOpenableTarget(const std::wstring& target);

class CHotLink : public CHyperLinkImpl<CHotLink>, public ISkinControl {
  using Base = CHyperLinkImpl<CHotLink>;

 public:
  static constexpr DWORD kStyle = HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_NOTOOLTIP;
  static constexpr COLORREF kLinkColour = RGB(0, 100, 255);
  static constexpr COLORREF kHoverColour = RGB(51, 153, 255);

  CHotLink();
  ~CHotLink() override;

  // Takes the control's font as the normal font, subclasses and initialises.
  BOOL Attach(HWND window);
  void Init();
  void SetTarget(const std::wstring& target) { SetHyperLink(target.c_str()); }
  DWORD SetStyle(DWORD bits, DWORD mask) { return SetHyperLinkExtendedStyle(bits, mask); }
  void SetLinkColor(COLORREF colour) { m_clrLink = colour; }
  void SetHoverColor(COLORREF colour) { m_hoverColour = colour; }
  // The control owns the fonts given here.
  void SetNormalFont(HFONT font, bool redraw);
  void SetLinkFont(HFONT font);
  // A tooltip over the link with this text (the no-tooltip bit cleared).
  void SetToolTip(const std::wstring& text);
  bool Navigate();

  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }
  COLORREF LinkColour() const { return m_clrLink; }
  COLORREF HoverColour() const { return m_hoverColour; }
  bool Hovered() const { return m_bHover; }

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CHotLink)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&);

  COLORREF m_hoverColour = kHoverColour;
  CFont m_normalFont;
  CFont m_linkFont;
  std::wstring m_tipText;
};

}  // namespace ob_ctl
