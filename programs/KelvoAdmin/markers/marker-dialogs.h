// The console's plain marker dialogs, each modal over its caller: the
// datastore information, the e-mail notification settings and the mandatory
// access options. Texts and templates come from the resource module given (null:
// the program); messages go through the console's message box (ShowWzdMessage).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "controls/skin-control.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/byte-size.h"
#include "programs/KelvoAdmin/markers/email-settings.h"
#include "rarod/records.h"

namespace ob_console {
class CDialogHost;
}

namespace markers {

// Shows one datastore's name, URL, type, sizes and hosts; changes nothing.
class CDatastoreInfoDlg : public CDialogImpl<CDatastoreInfoDlg> {
 public:
  static constexpr int IDD = 5018;
  // The template comes from the program's resource module (atl::ResourceInstance).
  explicit CDatastoreInfoDlg(const rarod::datastore_t& datastore);
  ~CDatastoreInfoDlg();
  const SDatastoreTexts& Texts() const { return m_texts; }

  BEGIN_MSG_MAP(CDatastoreInfoDlg)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
  END_MSG_MAP()

 private:
  LRESULT OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);

  SDatastoreTexts m_texts;
  CBrush m_white;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

// The audit's e-mail settings: read when it opens, sent whole on OK; the test
// link has the server send a message with the settings as typed. The read, the
// save and the test run on the dialog's worker under the wait cursor: the
// dialog shows at once with every control but Cancel disabled until the read's
// answer fills it (a failed read's box, then the dialog ends); after OK it
// stays open until the save's answer and ends with it; the test's box comes
// with its answer. A command given while a call is out runs after its answer;
// Cancel during the read closes at once.
class CEmailNotificationsDlg : public CDialogImpl<CEmailNotificationsDlg> {
 public:
  static constexpr int IDD = 516;
  // The template comes from the program's resource module (atl::ResourceInstance).
  // DoModal gives IDOK after a successful save, IDCANCEL otherwise.
  CEmailNotificationsDlg();
  ~CEmailNotificationsDlg();
  const SEmailForm& Form() const { return m_form; }
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CEmailNotificationsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

 private:
  LRESULT OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
  void Load();
  void ToControls();
  // Reads the controls into the form; false (a beep, the focus on the port) at
  // the first control that does not read.
  bool FromControls();
  void ApplyEnabling(bool changed);
  bool Validate();
  void OnOk();
  void OnTest();
  void OnChange();
  void ShowPortError();

  CBrush m_white;
  SEmailForm m_form;
  bool m_ready = false;
  bool m_ended = false;  // EndDialog given: a command waiting for an answer does nothing
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  console::CPageCalls m_calls;  // the read, the save and the test, off the window thread
};

// The kinds of marked objects whose marker takes precedence: checked kinds, as
// stored in the "SMarkerTrumps" option (the cleared kinds' names). OK is
// enabled while the choice differs from the one loaded, and writes the option.
// The read (the option, then the kinds) and the write run on the dialog's
// worker under the wait cursor: the dialog shows at once with an empty list and
// OK disabled until the read's answer fills it; after OK it stays open until
// the write's answer and ends with it. OK or Cancel given during the write waits
// for its answer; Cancel during the read closes at once.
class COptionsDlg : public CDialogImpl<COptionsDlg> {
 public:
  static constexpr int IDD = 5019;
  static constexpr int kPartakerList = 1419;
  // The template comes from the program's resource module (atl::ResourceInstance).
  COptionsDlg();
  ~COptionsDlg();
  const std::wstring& LoadedValue() const { return m_loadedValue; }
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(COptionsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    NOTIFY_HANDLER(kPartakerList, LVN_ITEMCHANGED, OnListItemChanged)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
  END_MSG_MAP()

 private:
  LRESULT OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnListItemChanged(int, LPNMHDR header, BOOL& handled);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  std::vector<bool> Cleared() const;
  void ApplyCheckToSelection(const NMLISTVIEW& change);
  void UpdateOk();
  void OnOk();
  void Fill(const std::vector<rarod::option_t>& stored, std::vector<rarod::option_t> partakers);

  CBrush m_white;
  std::wstring m_loadedValue;
  std::vector<bool> m_loadedCleared;
  std::vector<rarod::option_t> m_partakers;
  bool m_filling = false;
  bool m_loaded = false;  // the read has answered
  bool m_saving = false;  // the write is out: OK and Cancel wait for its answer
  bool m_ended = false;   // EndDialog given: a command waiting for the answer does nothing
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  console::CPageCalls m_calls;  // the read and the write, off the window thread
};

// Registers the dialogs that need nothing from their caller but a parent with
// the console's dialog host: "EmailNotifications", "MandatoryAccess" and
// "SmarkersMatrix". The datastore information (CDatastoreInfoDlg, given the
// datastore) and the conflicts (CSmarkerConflictsDlg, given the first check's
// entries and the page's marker cache) are opened by their callers directly.
void RegisterMarkerDialogs(ob_console::CDialogHost& host, HINSTANCE resources);
// Registers the security markers page ("SmarkersPage", dialog 306) with the
// dialog host's pages; `tell` carries its change notes to the other pages.
void RegisterMarkerPages(ob_console::CDialogHost& host, HINSTANCE resources, std::function<void(int pageId)> tell);

}  // namespace markers
