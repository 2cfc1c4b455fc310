// The base of every console wizard: a Wizard97 property sheet with a page
// header on a white background whose buttons are the console's blue buttons,
// captioned from the console's strings, and the page base that turns the
// sheet's notifications into overridable operations.
//
// CWzdSheet: built with its title; AddPage before or while running; DoModal
//   returns the property sheet's result (1: finished). When the sheet is up its
//   caption becomes the title, every "Button" child becomes a CBlueButton and
//   Cancel, Back, Next and Finish take strings 32790-32793 (a string the module
//   lacks leaves the template's text), and the system menu (with the close box)
//   is removed.
// CWzdPage: a page from a dialog template of the console's module with a header
//   title and subtitle given as string ids. The sheet's PSN_* notifications
//   (from the page or its sheet only) reach the On* operations; by default
//   everything is allowed and Back/Next follow the page order, except Cancel,
//   which asks string 203 (Yes/No) and closes only after Yes. The first page of
//   a wizard whose dialog is made centres the sheet over its owner; later pages
//   leave it. Field checks report with 127, 300 and 310 ("%d" minimum, maximum),
//   select the field's text and give it the focus.
//
// Texts, templates and the strip come from SkinResourceModule() (null: the
// program). Message boxes go through the console's message box (ShowWzdMessage),
// which the console can replace.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/blue-button.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/prsht.h"

namespace ob_ctl {

// Strings of the wizard base.
inline constexpr UINT kWzdStrCancel = 32790;
inline constexpr UINT kWzdStrBack = 32791;
inline constexpr UINT kWzdStrNext = 32792;
inline constexpr UINT kWzdStrFinish = 32793;
inline constexpr UINT kWzdStrQueryCancel = 203;
inline constexpr UINT kWzdStrBadValue = 127;
inline constexpr UINT kWzdStrRequired = 300;
inline constexpr UINT kWzdStrRange = 310;
inline constexpr UINT kConsoleTitleString = 128;

// A string of the console's module; empty when it has none.
std::wstring LoadUiString(UINT id);
// The console's title (string 128), the caption of its message boxes.
std::wstring LoadAppTitle();

// The console's message box: (parent, text, caption, type) -> the button pressed.
// Until the console sets its own dialog, the window layer's MessageBoxW. A null
// function restores that.
using ConsoleMessageBox = std::function<int(HWND, const std::wstring&, const std::wstring&, UINT)>;
void SetConsoleMessageBox(ConsoleMessageBox show);
int ShowWzdMessage(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type);

class CWzdSheet;

class CWzdPage : public platform::ui::atl::CMessageMapWindow {
 public:
  CWzdPage(UINT templateId, UINT headerTitleId, UINT headerSubTitleId);
  ~CWzdPage() override;
  CWzdPage(const CWzdPage&) = delete;
  CWzdPage& operator=(const CWzdPage&) = delete;

  PROPSHEETPAGEW m_psp{};
  UINT TemplateId() const { return m_templateId; }
  HWND GetSheet() const { return ::GetParent(m_hWnd); }

  // Posted to the sheet: PSWIZB_BACK, PSWIZB_NEXT and PSWIZB_FINISH combined.
  void SetWizardButtons(DWORD flags);
  // Sent to the sheet: shows the page of that template.
  BOOL SetActivePageById(UINT templateId);
  // Where the centred flag of the wizard lives (its shared data); without one,
  // the sheet's own.
  void ShareCentredFlag(bool* flag) { m_sharedCentred = flag; }

  // The notifications. Results: OnSetActive 0 shows the page, -1 skips it;
  // OnKillActive true lets the page go; OnApply PSNRET_*; OnWizardBack and
  // OnWizardNext a template id, 0 for the next page in order, -1 to stay;
  // OnWizardFinish and OnQueryCancel true when allowed.
  virtual int OnSetActive() { return 0; }
  virtual bool OnKillActive() { return true; }
  virtual int OnApply() { return PSNRET_NOERROR; }
  virtual void OnReset() {}
  virtual void OnHelp() {}
  virtual int OnWizardBack() { return 0; }
  virtual int OnWizardNext() { return 0; }
  virtual bool OnWizardFinish() { return true; }
  virtual bool OnQueryCancel();
  virtual int OnTranslateAccelerator(MSG*) { return PSNRET_NOERROR; }
  virtual HWND OnQueryInitialFocus() { return nullptr; }
  virtual LRESULT OnGetObject(NMHDR*) { return 0; }
  // The page's own WM_INITDIALOG work; true lets the system set the focus.
  virtual bool OnInitPage() { return true; }

  // Field exchange with the reports of failures: false after a report.
  // A signed number in [minimum, maximum].
  bool ExchangeInt(int id, int& value, int minimum, int maximum, bool save);
  // A text of at most `limit` characters (0: any), not empty when required.
  bool ExchangeText(int id, std::wstring& value, int limit, bool required, bool save);
  // Selects the field's text, shows `text` as an error and focuses the field.
  void ReportFieldError(int id, const std::wstring& text);

  BEGIN_MSG_MAP(CWzdPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
  END_MSG_MAP()

 protected:
  bool m_transparentText = true;

 private:
  friend class CWzdSheet;
  static UINT CALLBACK PageCallback(HWND, UINT msg, PROPSHEETPAGEW* psp);
  static INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  void CentreSheetOnce();

  UINT m_templateId;
  CBrush m_brush;
  bool* m_sharedCentred = nullptr;
};

class CWzdSheet : public platform::ui::atl::CMessageMapWindow {
 public:
  explicit CWzdSheet(std::wstring title);
  ~CWzdSheet() override;
  CWzdSheet(const CWzdSheet&) = delete;
  CWzdSheet& operator=(const CWzdSheet&) = delete;

  PROPSHEETHEADERW m_psh{};
  bool AddPage(CWzdPage& page);
  INT_PTR DoModal(HWND parent);

  const std::wstring& Title() const { return m_title; }
  // The blue button made of a sheet button (null: none).
  CBlueButton* ButtonOf(HWND button) const;
  std::size_t ButtonCount() const { return m_buttons.size(); }
  bool& Centred() { return m_centred; }

  BEGIN_MSG_MAP(CWzdSheet)
    MESSAGE_HANDLER(PSM_SETWIZBUTTONS, OnSetWizButtons)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
  END_MSG_MAP()

 private:
  static int CALLBACK SheetCallback(HWND hwnd, UINT msg, LPARAM lp);
  void OnInitialized(HWND hwnd);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetWizButtons(UINT, WPARAM, LPARAM, BOOL&);

  std::wstring m_title;
  CBrush m_brush;
  std::vector<HPROPSHEETPAGE> m_pages;
  std::map<HWND, std::unique_ptr<CBlueButton>> m_buttons;
  bool m_centred = false;
};

}  // namespace ob_ctl
