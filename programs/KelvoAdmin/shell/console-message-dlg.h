// The console's own message box (template 2509): an icon by the message-box
// type, the message fitted to at most 65 % of the screen's width (wrapped at
// spaces when a line is longer), one or two buttons (OK, OK-Cancel, Yes-No),
// and optional details in a box that the toggle shows and hides. Ctrl+C copies
// the caption, message and shown details (or the details box's selection when
// it has the focus); Ctrl+A selects all of the details. Window thread only.
#pragma once

#include <string>

#include "error-reporter.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"

namespace admin {

inline constexpr int kMessageDialogId = 2509;
inline constexpr int kFirstButton = 2510;
inline constexpr int kIconStatic = 2511;
inline constexpr int kMessageStatic = 2512;
inline constexpr int kDetailsToggle = 2513;
inline constexpr int kDetailsBox = 2514;
inline constexpr int kSecondButton = 2515;
inline constexpr int kMessageAccelerators = 2516;
inline constexpr WORD kCopyCommand = 2517;
inline constexpr WORD kSelectAllCommand = 2518;

class CConsoleMessageDlg final : public CDialogImpl<CConsoleMessageDlg> {
 public:
  static constexpr int IDD = kMessageDialogId;
  explicit CConsoleMessageDlg(const SConsoleMessage& message);
  ~CConsoleMessageDlg() override;

  // The clipboard's text for the copy command (what the layout shows).
  std::wstring CopyText() const;
  bool DetailsShown() const { return m_expanded; }
  const std::wstring& ShownText() const { return m_text; }

  BEGIN_MSG_MAP(CConsoleMessageDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnCtlColor)
    COMMAND_ID_HANDLER(kFirstButton, OnFirst)
    COMMAND_ID_HANDLER(kSecondButton, OnSecond)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(kDetailsToggle, OnToggle)
    COMMAND_ID_HANDLER(kCopyCommand, OnCopy)
    COMMAND_ID_HANDLER(kSelectAllCommand, OnSelectAll)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFirst(WORD, WORD, HWND, BOOL&);
  LRESULT OnSecond(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnToggle(WORD, WORD, HWND, BOOL&);
  LRESULT OnCopy(WORD, WORD, HWND, BOOL&);
  LRESULT OnSelectAll(WORD, WORD, HWND, BOOL&);
  void Layout();
  void ShowDetails(bool show);

  SConsoleMessage m_message;
  std::wstring m_text;     // normalised, wrapped when it had to be
  std::wstring m_details;  // normalised
  UINT m_iconKind;
  UINT m_buttons;
  std::wstring m_showLabel, m_hideLabel;
  bool m_expanded = false;
  int m_collapsedHeight = 0, m_expandedHeight = 0;
  CBrush m_brush;
  HACCEL m_accelerators = nullptr;
};

// ShowConsoleMessage's box: the dialog over the parent (or the active window).
int RunConsoleMessageDialog(const SConsoleMessage& message);

}  // namespace admin
