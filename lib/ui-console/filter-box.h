// CResizableChildDlg: the console's filter box, a small child dialog (template
// 11000) with a text field (1014), a clear button (1015) and a one-pixel frame
// (1016), embedded by a page or dialog. Every change of the text is trimmed and
// handed at once to the owner (IChildDlgOwner), which filters its list with the
// literal matcher. The clear button (the controls library's skinned bitmap
// button over bitmap 901: 16-pixel images, magenta transparent) is active while
// there is text, showing image 1 (image 0 otherwise); clicking it empties the
// field (the owner hears the empty text) and focuses the field. It stretches
// horizontally with the owner's placeholder. Window thread only.
#pragma once

#include <string>

#include "controls/bitmap-buttons.h"
#include "platform/ui/atl/atlframe.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"

namespace ob_console {

class IChildDlgOwner {
 public:
  virtual void OnTextChanged(std::wstring text) = 0;
  virtual ~IChildDlgOwner() = default;
};

class CFilterFrame : public CWindowImpl<CFilterFrame> {
 public:
  BEGIN_MSG_MAP(CFilterFrame)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_NCHITTEST, OnHitTest)
  END_MSG_MAP()

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  // The frame lies over the field: clicks pass through it to the field.
  LRESULT OnHitTest(UINT, WPARAM, LPARAM, BOOL&) { return HTTRANSPARENT; }
};

class CResizableChildDlg : public CDialogImpl<CResizableChildDlg>, public CDialogResize<CResizableChildDlg> {
 public:
  enum { IDD = 11000 };
  static constexpr int kEdit = 1014;
  static constexpr int kClear = 1015;
  static constexpr int kFrame = 1016;

  explicit CResizableChildDlg(IChildDlgOwner* owner);
  ~CResizableChildDlg() override;

  const std::wstring& Text() const { return m_text; }
  bool ClearChecked() const { return m_clear.IsActive(); }
  // The image the clear button shows now (0 idle, 1 active).
  int ClearImage() const { return m_clear.ShownImage(); }

  BEGIN_DLGRESIZE_MAP(CResizableChildDlg)
    DLGRESIZE_CONTROL(kFrame, DLSZ_SIZE_X)
    DLGRESIZE_CONTROL(kClear, DLSZ_MOVE_X)
    DLGRESIZE_CONTROL(kEdit, DLSZ_SIZE_X)
  END_DLGRESIZE_MAP()

  BEGIN_MSG_MAP(CResizableChildDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(kClear, BN_CLICKED, OnClear)
    COMMAND_HANDLER(kEdit, EN_CHANGE, OnTextChange)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    CHAIN_MSG_MAP(CDialogResize<CResizableChildDlg>)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColour)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnColour)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClear(WORD, WORD, HWND, BOOL&);
  LRESULT OnTextChange(WORD, WORD, HWND, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnColour(UINT, WPARAM, LPARAM, BOOL&);

  IChildDlgOwner* m_owner;
  CFilterFrame m_frame;
  ob_ctl::CSkinBitmapButton m_clear;
  std::wstring m_text;
  CBrush m_white;
};

// Blanks (space, tab) cut at both ends.
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace ob_console
