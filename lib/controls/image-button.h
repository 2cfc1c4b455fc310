// Image-only buttons on the skinned button layers: CImageButton (four state
// images from a strip: normal, pushed, focus-or-hover, disabled) and
// CExpandButton (two pairs of images for the collapsed and expanded states on a
// white background; the parent reads the state with WM_USER+10 and sets it with
// WM_USER+11, a click does not change it).
#pragma once

#include "controls/skin-button.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"

namespace ob_ctl {

// The parent's questions to an expand button: the state (-1 expanded, 0
// collapsed) and a new state from lParam (answering the old one).
inline constexpr UINT kExpandGetState = WM_USER + 10;
inline constexpr UINT kExpandSetState = WM_USER + 11;

// What both image buttons share: the strip, the swallowed BM_SETSTYLE and the
// painting of one image and the focus rectangle.
template <typename T>
class CImageButtonImpl : public CSkinPushButtonImpl<T>, public ISkinControl {
  using Base = CSkinPushButtonImpl<T>;

 public:
  static constexpr DWORD kStyle = 0x01C1;
  CImageButtonImpl() : Base(kStyle) {}
  // Takes effect when the button is attached. A mask of -1: no transparency.
  void SetBitmap(WORD id, int width, COLORREF mask) {
    m_bitmapId = id;
    m_imageWidth = width;
    m_mask = mask;
  }
  BOOL Attach(HWND button) {
    m_wasDefault = (static_cast<DWORD>(::GetWindowLongW(button, GWL_STYLE)) & 0x0F) == BS_DEFPUSHBUTTON;
    if (!Base::SubclassWindow(button)) return FALSE;
    static_cast<T*>(this)->InitLook();
    return TRUE;
  }
  int GetId() const override { return ::GetDlgCtrlID(this->m_hWnd); }
  HWND GetHwnd() const override { return this->m_hWnd; }
  bool WasDefault() const { return m_wasDefault; }

  void DoPaint(HDC dc) {
    RECT r{};
    this->GetClientRect(&r);
    const bool hasImage = this->m_images && this->m_index[0] != -1;
    const bool disabled = !this->IsWindowEnabled();
    if (hasImage) {
      int cx = 0;
      int cy = 0;
      ImageList_GetIconSize(this->m_images, &cx, &cy);
      const int x0 = (this->m_style & kSkinBtnCenterH) ? (r.right - r.left - cx) / 2 : 0;
      const int y0 = (this->m_style & kSkinBtnCenterV) ? (r.bottom - r.top - cy) / 2 : 0;
      HICON icon = ImageList_GetIcon(this->m_images, this->ImageIndex(this->IsCheckMode()), ILD_NORMAL);
      ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, x0, y0, cx, cy,
                   DST_ICON | ((disabled && this->m_index[3] == -1) ? DSS_DISABLED : DSS_NORMAL));
      ::DestroyIcon(icon);
    }
    if (this->Has(kSkinStateFocus)) {
      const int ex = 2 * ::GetSystemMetrics(SM_CXEDGE);
      const int ey = 2 * ::GetSystemMetrics(SM_CYEDGE);
      const RECT focus{r.left + ex, r.top + ey, r.right - ex, r.bottom - ey};
      ::DrawFocusRect(dc, &focus);
    }
  }

  BEGIN_MSG_MAP(CImageButtonImpl)
    MESSAGE_HANDLER(BM_SETSTYLE, OnSetStyle)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 protected:
  // Loads the strip and sizes the button to one image; false without images.
  bool LoadStrip() {
    if (!m_bitmapId || !this->LoadBitmapImages(m_bitmapId, m_imageWidth, 0, m_mask)) return false;
    this->m_style |= kSkinBtnImageOnly;
    this->SizeToImage();
    return true;
  }
  void TakeParentFont() {
    if (HWND parent = this->GetParent()) this->m_font = reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0));
  }

  COLORREF m_mask = static_cast<COLORREF>(-1);
  WORD m_bitmapId = 0;
  int m_imageWidth = 0;
  bool m_wasDefault = false;

 private:
  LRESULT OnSetStyle(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
};

class CImageButton : public CImageButtonImpl<CImageButton> {
 public:
  ~CImageButton() override = default;
  void InitLook();
};

class CExpandButton : public CImageButtonImpl<CExpandButton> {
  using Base = CImageButtonImpl<CExpandButton>;

 public:
  CExpandButton();
  ~CExpandButton() override;
  void InitLook();
  void SetExpanded(bool expanded);
  bool Expanded() const { return m_expanded; }

  BEGIN_MSG_MAP(CExpandButton)
    MESSAGE_HANDLER(kExpandGetState, OnGetState)
    MESSAGE_HANDLER(kExpandSetState, OnSetState)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  void ApplyStateImages();
  LRESULT OnGetState(UINT, WPARAM, LPARAM, BOOL&) { return m_expanded ? -1 : 0; }
  LRESULT OnSetState(UINT, WPARAM, LPARAM lp, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&);

  bool m_expanded = false;
  CBrush m_background;
};

}  // namespace ob_ctl
