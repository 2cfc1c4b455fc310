// The skinned dialog base (a white background under every static, with
// transparent text) and the console's message dialog on it.
//
// CSkinMessageDlg runs template 10200: 10201 the place of the choice panel
// (hidden), 10202 the icon, 10203 the text, 10204 a full-width element below
// the choices, 10205 the close button. It fits the text (wrapping lines that
// are too wide) and the choice panel within limits taken from the screen: at
// most 65 % of the usable width and half the usable height. A choice ends it
// with the choice's id; the close button, Escape and Close with IDCANCEL.
// Window thread only.
#pragma once

#include <string>
#include <vector>

#include "controls/blue-button.h"
#include "panels/message-dialog.h"
#include "panels/panel-template.h"
#include "panels/panel-wnd.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"

namespace ob_panels {

template <typename T>
class CSkinDialog : public CDialogImpl<T> {
 public:
  CSkinDialog() : m_background(::CreateSolidBrush(RGB(255, 255, 255))) {}
  CSkinDialog(const CSkinDialog&) = delete;
  CSkinDialog& operator=(const CSkinDialog&) = delete;
  ~CSkinDialog() override = default;

  BEGIN_MSG_MAP(CSkinDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
  END_MSG_MAP()

 protected:
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (m_transparentText) ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    return reinterpret_cast<LRESULT>(m_background.Get());
  }

  CBrush m_background;
  bool m_transparentText = true;
};

class CSkinMessageDlg : public CSkinDialog<CSkinMessageDlg> {
  using Base = CSkinDialog<CSkinMessageDlg>;

 public:
  enum { IDD = kMessageDialogId };

  // The panel description of the choices and its default template set.
  static constexpr const wchar_t* kChoicesDescription = L"DynPanelsTemplate.xml";

  CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags, const std::wstring& first,
                  const std::wstring& second, const std::wstring& setName);
  CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags,
                  const std::vector<std::wstring>& choices, const std::wstring& setName);
  CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags,
                  const std::vector<PanelTemplateEntry>& records);
  ~CSkinMessageDlg() override;

  int DoModal(HWND parent, LPARAM init = 0);

  // What the layout computed; valid while the dialog runs.
  const std::wstring& Text() const { return m_text; }
  UINT IconFlags() const { return m_iconFlags; }
  CSkinDynPanelWnd& ChoicePanel() { return m_panel; }
  PanelTemplateProvider& Provider() { return m_provider; }

  // The largest size a control may take: the dialog at most 65 % of the usable
  // screen width and half its height, less what the dialog has around the
  // control.
  SIZE GetMaxControlSize(HWND control) const;
  // Widest line + 5 and line height x lines, in the text control's font.
  SIZE MeasureText(const std::wstring& text, HWND control) const;
  // Words onto lines of at most `limit` pixels (+5); a longer word stands alone.
  static std::wstring WrapLine(const std::wstring& line, int limit, HWND control, bool* nonEmpty = nullptr);
  static std::wstring WrapText(const std::wstring& text, int limit, HWND control);

  BEGIN_MSG_MAP(CSkinMessageDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(kMsgPanelEntryChosen, OnChoice)
    COMMAND_ID_HANDLER(kMessageDialogCloseId, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChoice(UINT, WPARAM, LPARAM lParam, BOOL&) {
    EndDialog(static_cast<int>(lParam));
    return 0;
  }
  LRESULT OnClose(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDCANCEL);
    return 0;
  }
  void ApplyMessageFont();
  void SetupIcon();
  void FitText();
  void LayoutChoicePanel();
  void GrowHorizontally(int dx);
  void GrowVertically(int dy);
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int WindowHeight() const;

  std::wstring m_caption;
  std::wstring m_text;
  UINT m_iconFlags = 0;
  int m_dialogHeight = 0;
  CFont m_font;
  PanelTemplateProvider m_provider;
  IPanelDataProvider* m_providerInterface = &m_provider;
  CSkinDynPanelWnd m_panel{&m_provider};
  ob_ctl::CBlueButton m_close;
};

}  // namespace ob_panels
