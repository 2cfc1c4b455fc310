// The filter pane's two small buttons, on the window layer's CBitmapButton:
//
// CSkinBitmapButton: a flat image button showing one image of a bitmap strip,
//   centred, on white; while it is active and the mouse is over it, on the
//   console's two-tone blue gradient. SetActive switches between image 0
//   (inactive) and image 1 (active) in every state; disabled without a disabled
//   image, the current image is drawn embossed.
// CSkinCaptionButton: an owner-drawn button that lays out an image and a
//   caption by its style word. With style 0x8 (the pane's choice) and no image
//   list it paints nothing at all.
//
// Both keep the skinned buttons' style word (kSkinBtn* of skin-button.h). The
// layer's button is given only the bits it shares with that word (hover, 3D
// edges, size to image, shared image list): its 0x40 and 0x80 are check modes,
// here they centre the content.
#pragma once

#include "controls/skin-button.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlctrlx.h"
#include "platform/ui/atl/atlgdi.h"

namespace ob_ctl {

// The layer's bits of a skinned button style word.
inline constexpr DWORD kLayerButtonBits = kSkinBtnHover | kSkinBtnFrame | kSkinBtnFrame2 | kSkinBtnImageOnly |
                                          kSkinBtnSharedImages;

// The image a bitmap button shows: pressed, else focus (without hover mode) or
// mouse over (with it), else disabled; a missing one falls back to the normal
// image. `images` are normal, pushed, focus-or-hover, disabled.
int ChooseButtonImage(const int images[4], bool pressed, bool hoverMode, bool focus, bool over, bool disabled);

class CSkinBitmapButton : public CBitmapButtonImpl<CSkinBitmapButton>, public ISkinControl {
  using Base = CBitmapButtonImpl<CSkinBitmapButton>;

 public:
  static constexpr DWORD kStyle = 0x1C1;  // hover mode, centred both ways, image left
  CSkinBitmapButton();
  ~CSkinBitmapButton() override;

  // Kept for Init; call before attaching. A mask of -1: no transparency.
  void SetBitmap(WORD id, int imageWidth, COLORREF mask);
  BOOL SubclassWindow(HWND button) { return Base::SubclassWindow(button); }
  BOOL Attach(HWND button) { return SubclassWindow(button); }
  // Runs when attached: the hover brushes, the image list, image 0.
  void Init();
  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  // Normal, pushed and focus-or-hover image become `index`; redrawn at once.
  void SetStateImages(int index);
  DWORD StyleWord() const { return m_style; }
  // The image the current state shows (-1: none).
  int ShownImage() const;

  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }

  void DoPaint(HDC dc);
  void DrawBackground(HDC dc);

  BEGIN_MSG_MAP(CSkinBitmapButton)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&);
  void PaintInto(HDC dc);

  DWORD m_style = kStyle;
  WORD m_bitmapId = 0;
  int m_imageWidth = 0;
  COLORREF m_mask = static_cast<COLORREF>(-1);
  bool m_active = false;
  CBrush m_background;
  CBrush m_upper;
  CBrush m_lower;
};

class CSkinCaptionButton : public CBitmapButtonImpl<CSkinCaptionButton>, public ISkinControl {
  using Base = CBitmapButtonImpl<CSkinCaptionButton>;

 public:
  static constexpr DWORD kStyle = kSkinBtnImageOnly;
  CSkinCaptionButton() : Base(kStyle & kLayerButtonBits) {}
  ~CSkinCaptionButton() override;

  // The base's attach, then the parent's font becomes the caption font.
  BOOL SubclassWindow(HWND button);
  BOOL Attach(HWND button) { return SubclassWindow(button); }
  void SetStyleWord(DWORD style);
  DWORD StyleWord() const { return m_style; }

  int GetId() const override { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetHwnd() const override { return m_hWnd; }

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CSkinCaptionButton)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

  DWORD m_style = kStyle;
  HFONT m_font = nullptr;  // the parent's, not owned
};

}  // namespace ob_ctl
