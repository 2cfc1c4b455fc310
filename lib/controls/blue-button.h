// The console's push button: a two-tone background of vertical gradients (grey
// at rest, light blue under the mouse, deeper blue pressed), a two-line frame
// that follows the state, a focus rectangle, an optional image from a bitmap
// strip, centred text in the dialog's font and a tooltip. It subclasses an
// existing button of a dialog.
#pragma once

#include "controls/skin-button.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"

namespace ob_ctl {

class CBlueButton : public CSkinPushButtonImpl<CBlueButton>, public ISkinControl {
  using Base = CSkinPushButtonImpl<CBlueButton>;

 public:
  static constexpr DWORD kStyle = 0x05C3;
  CBlueButton() : Base(kStyle) {}
  ~CBlueButton() override;

  // Takes effect when the button is attached. A mask of -1: no transparency.
  void SetBitmap(WORD id, int width, COLORREF mask);
  BOOL Attach(HWND button) { return SubclassWindow(button); }
  BOOL SubclassWindow(HWND button);
  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }
  // Whether the item was the dialog's default push button when attached.
  bool WasDefault() const { return m_wasDefault; }

  // The halves of the client rectangle; an odd height gives the upper one a row more.
  static void GetHalfRects(const RECT& client, RECT& upper, RECT& lower);
  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CBlueButton)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(BM_SETSTYLE, OnSetStyle)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  void InitLook();
  void DrawBackground(HDC dc);
  void DrawTwoTone(HDC dc, HBRUSH top, HBRUSH bottom);
  void PaintInto(HDC dc);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetStyle(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

  CBrush m_brushes[6];
  COLORREF m_mask = static_cast<COLORREF>(-1);
  WORD m_bitmapId = 0;
  int m_imageWidth = 0;
  bool m_wasDefault = false;
};

}  // namespace ob_ctl
