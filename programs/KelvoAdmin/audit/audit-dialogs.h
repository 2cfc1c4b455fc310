// The audit dialogs of the console, each a modal skinned dialog of the console's
// resource module (white background, transparent static texts, its child
// controls skinned from the INI layout of its template):
//   CAuditOptionsDlg (1473)         syslog forwarding: on/off, host, port;
//   CEventsAuditSettingsDlg (377)   every event kind: recorded or suppressed,
//                                   and its SNMP, e-mail and syslog delivery;
//   CEventNotifyFlagsDlg (507)      the delivery of the selected events, three-
//                                   state boxes where they differ;
//   CSnmpSettingsDlg (253)          where SNMP traps go;
//   CConsoleSettingsDlg (313)       four server switches and the events page's
//                                   refresh interval;
//   CEventDetailsDlg (131)          one event, stepped through by its owner;
//   CClearEventsDlg (361)           deletes the events recorded before a local
//                                   date and time.
// Each reads and writes on the dialog's worker under the wait cursor: a dialog
// with a first read shows at once with what it cannot show yet disabled and
// fills with the answer (Cancel meanwhile closes at once); after OK it stays
// open until the answer and ends with it, a failure's box coming with the
// answer (OK and Cancel given meanwhile wait for it). Message boxes go
// through the console's one box (ob_ctl::ShowWzdMessage), error boxes through
// the page error reporter (console::ReportPageError). Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit-models.h"
#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlframe.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/filter-box.h"

namespace ob_ctl {
class ISkinControl;
}
namespace ob_console {
class CDialogHost;
}

namespace admin_audit {

// UI strings of the dialogs.
inline constexpr unsigned kOptionsLoadFailedText = 125;
// (155 is another dialog's text in the console's module: this one has its own id.)
inline constexpr unsigned kOptionsSaveFailedText = 10182;
inline constexpr unsigned kSeverityColumnText = 10181;
inline constexpr unsigned kEventsLoadFailedText = 165;
inline constexpr unsigned kCopyFailedText = 183;
inline constexpr unsigned kSnmpLoadFailedText = 283;
inline constexpr unsigned kSnmpSaveFailedText = 284;
inline constexpr unsigned kClearFailedText = 362;
inline constexpr unsigned kClearQuestionText = 363;
inline constexpr unsigned kEventsSaveFailedText = 379;
inline constexpr unsigned kNotSuppressedText = 10183;
inline constexpr unsigned kAppliedListsText = 10184;
inline constexpr unsigned kSnmpAddressText = 10119;
inline constexpr unsigned kBadValueText = 127;     // the controls' own texts
inline constexpr unsigned kRangeText = 310;
inline constexpr unsigned kDetailsTitleText = 131;

// The shared window half: background, colours, skinned children, centring.
class CAuditDialogBase {
 protected:
  CAuditDialogBase(int layoutId, bool transparentStatics = true);
  ~CAuditDialogBase();
  void InitSkin(HWND dialog);
  LRESULT CtlColor(WPARAM wParam) const;
  std::wstring ItemText(HWND dialog, int id) const;
  // The console's data-exchange message: the field's text selected, the box, then the focus.
  void FieldError(HWND dialog, int id, NumberCheck check, std::uint32_t low, std::uint32_t high) const;
  // An error box: the UI text, then the error's own.
  static void ShowError(HWND dialog, unsigned textId, const std::exception& error);
  // The white background and the transparent texts (OB_AUDIT_DIALOG_BASE_MAP).
  LRESULT OnCtlColorMsg(UINT, WPARAM w, LPARAM, BOOL&) { return CtlColor(w); }

  int m_layoutId;
  bool m_transparent;
  CBrush m_background;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

// The half of a dialog whose reads and saves run on its worker (m_calls, whose
// answers the dialog's map delivers): a command that acts on what was read
// waits for the answers out, Cancel drops a read still out but waits for a
// save, and the dialog ends once, whichever of them comes first.
class CAuditCallsDialogBase : protected CAuditDialogBase {
 public:
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

 protected:
  explicit CAuditCallsDialogBase(int layoutId) : CAuditDialogBase(layoutId) {}
  // Runs `command` once the calls out have answered, unless the dialog has
  // ended by then or `ready` (what it acts on has been read) says no.
  void WhenAnswered(std::function<bool()> ready, std::function<void()> command);
  // Cancel: at once while only a read is out (it is dropped), with the answer
  // while a save is out.
  void Cancel(HWND dialog);
  // Ends the dialog with `result`, unless it has ended already.
  void End(HWND dialog, INT_PTR result);
  // OK (IDOK) through WhenAnswered, Cancel (IDCANCEL) through Cancel; another
  // command does nothing.
  void OkOrCancel(HWND dialog, WORD id, std::function<bool()> ready, std::function<void()> ok);
  // Reads the named server options on the worker under the wait cursor; with
  // the answer `take` keeps them and `show` fills the dialog. A read or a
  // keeping that fails is the load failure's box, and the dialog shows what it
  // holds.
  void ReadOptions(HWND dialog, std::vector<std::wstring> names,
                   std::function<void(const std::vector<rarod::option_t>&)> take, std::function<void()> show);

  bool m_saving = false;  // the save is out: OK and Cancel wait for its answer
  bool m_ended = false;   // EndDialog given: a command waiting for the answer does nothing
  console::CPageCalls m_calls;  // the reads and the saves, off the window thread
};

#define OB_AUDIT_DIALOG_BASE_MAP                   \
  MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorMsg)    \
  MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorMsg) \
  MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColorMsg)

// ---- Audit options ----

class CAuditOptionsDlg : public CDialogImpl<CAuditOptionsDlg>, public CAuditCallsDialogBase {
 public:
  enum { IDD = 1473 };
  CAuditOptionsDlg() : CAuditCallsDialogBase(IDD) {}
  const SSyslogOptions& Options() const { return m_options; }

  BEGIN_MSG_MAP(CAuditOptionsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void UpdateControls();
  void OnOK();

  SSyslogOptions m_options;
  std::wstring m_storedPort = L"514";
  bool m_loaded = false;
  bool m_dirty = false;
};

// ---- Notification flags popup ----

class CEventNotifyFlagsDlg : public CDialogImpl<CEventNotifyFlagsDlg>, private CAuditDialogBase {
 public:
  enum { IDD = 507 };
  explicit CEventNotifyFlagsDlg(const SNotifyFlags& flags) : CAuditDialogBase(IDD), m_flags(flags) {}
  const SNotifyFlags& GetFlags() const { return m_flags; }

  BEGIN_MSG_MAP(CEventNotifyFlagsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void ToControls();
  void FromControls();
  void EnableFlags();

  SNotifyFlags m_flags;
  bool m_initialised = false;
};

// ---- Events audit settings ----

class CEventsAuditSettingsDlg : public CDialogImpl<CEventsAuditSettingsDlg>,
                                public CDialogResize<CEventsAuditSettingsDlg>,
                                public CAuditCallsDialogBase,
                                private ob_console::IChildDlgOwner {
 public:
  enum { IDD = 377 };
  // The filter panel's window id inside the dialog (its field is the panel's 1014).
  static constexpr int kFilterPanel = 11000;
  // Runs the notification popup: the answer, or none when it was cancelled.
  using PopupRunner = std::function<std::optional<SNotifyFlags>(HWND owner, const SNotifyFlags& flags)>;

  CEventsAuditSettingsDlg();
  ~CEventsAuditSettingsDlg();
  void SetPopupRunner(PopupRunner runner) { m_popup = std::move(runner); }
  const CEventsAuditModel& Model() const { return m_model; }
  // The filter panel's answer: the trimmed text, then the list filled again.
  void SetFilter(const std::wstring& filter);
  // The rows shown, by record index.
  const std::vector<std::size_t>& Rows() const { return m_rows; }

  BEGIN_DLGRESIZE_MAP(CEventsAuditSettingsDlg)
    DLGRESIZE_CONTROL(1179, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(1060, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(1188, DLSZ_SIZE_X)
    DLGRESIZE_CONTROL(1064, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(1038, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(1003, DLSZ_MOVE_X)
    DLGRESIZE_CONTROL(1013, DLSZ_MOVE_X)
    DLGRESIZE_CONTROL(IDOK, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    DLGRESIZE_CONTROL(IDCANCEL, DLSZ_MOVE_X | DLSZ_MOVE_Y)
  END_DLGRESIZE_MAP()

  BEGIN_MSG_MAP(CEventsAuditSettingsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    OB_AUDIT_DIALOG_BASE_MAP
    CHAIN_MSG_MAP(CDialogResize<CEventsAuditSettingsDlg>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  // After the resizing has moved the placeholder, the filter panel follows it.
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  void PlaceFilterPanel();
  void OnTextChanged(std::wstring text) override { SetFilter(text); }
  // After the read's answer: the rows, the filter panel and the buttons.
  void Filled();
  void Fill();
  void RefreshRow(int row);
  void RefreshStatus();
  std::vector<std::size_t> Selected() const;
  void OpenPopup();
  void OnOK();

  CEventsAuditModel m_model;
  std::wstring m_filter;
  std::vector<std::size_t> m_rows;
  bool m_updating = true;
  PopupRunner m_popup;
  CImageList m_images;  // the severity icons (bitmap 122)
  ob_console::CResizableChildDlg m_filterPanel{this};
  bool m_loaded = false;  // the read has answered
};

// ---- SNMP notification settings ----

class CSnmpSettingsDlg : public CDialogImpl<CSnmpSettingsDlg>, public CAuditCallsDialogBase {
 public:
  enum { IDD = 253 };
  CSnmpSettingsDlg() : CAuditCallsDialogBase(IDD) {}

  BEGIN_MSG_MAP(CSnmpSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void EnableGroup(bool on);
  void UpdateOk();
  void OnOK();

  rarod::snmp_settings_t m_loaded;
  bool m_initialised = false;
  bool m_modified = false;
};

// ---- Server options ----

class CConsoleSettingsDlg : public CDialogImpl<CConsoleSettingsDlg>, public CAuditCallsDialogBase {
 public:
  enum { IDD = 313 };
  CConsoleSettingsDlg() : CAuditCallsDialogBase(IDD) {}

  BEGIN_MSG_MAP(CConsoleSettingsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  void EnableInterval();
  void OnOK();

  SServerOptions m_loaded, m_edited;
  bool m_initialised = false;  // the read has answered
};

// ---- Event details ----

// The events page: steps the dialog to the previous (-1) or next (+1) event,
// then calls SetDetails and EnableNavigation.
class IEventDetailsOwner {
 public:
  virtual ~IEventDetailsOwner() = default;
  virtual void Navigate(int step) = 0;
};

class CEventDetailsDlg : public CDialogImpl<CEventDetailsDlg>, private CAuditDialogBase {
 public:
  enum { IDD = 131 };
  explicit CEventDetailsDlg(IEventDetailsOwner* owner) : CAuditDialogBase(IDD, false), m_owner(owner) {}
  // The event shown: kept, and shown at once when the dialog is open.
  void SetDetails(const SEventDetails& details);
  void EnableNavigation(int count);
  const SEventDetails& Details() const { return m_details; }

  BEGIN_MSG_MAP(CEventDetailsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void ShowDetails();
  void Copy();

  IEventDetailsOwner* m_owner;
  SEventDetails m_details;
  int m_navigation = -1;  // -1: as the template has it
};

// ---- Clear events ----

class CClearEventsDlg : public CDialogImpl<CClearEventsDlg>, public CAuditCallsDialogBase {
 public:
  enum { IDD = 361 };
  CClearEventsDlg() : CAuditCallsDialogBase(IDD) {}
  std::uint64_t CutOff() const { return m_cutOff; }

  BEGIN_MSG_MAP(CClearEventsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void OnOK();

  std::uint64_t m_cutOff = 0;
};

// ---- Find in the events list ----

// The events page's find dialog (template 179): the text to look for (edit
// 1001) with Find (IDOK, enabled while the text holds more than blanks) and
// Cancel. It only asks: the page does the finding.
class CEventsFindDlg : public CDialogImpl<CEventsFindDlg>, private CAuditDialogBase {
 public:
  enum { IDD = 179 };
  static constexpr int kText = 1001;
  explicit CEventsFindDlg(std::wstring text = {}) : CAuditDialogBase(IDD), m_text(std::move(text)) {}
  // The text typed, trimmed at both ends (after IDOK).
  const std::wstring& Text() const { return m_text; }

  BEGIN_MSG_MAP(CEventsFindDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    OB_AUDIT_DIALOG_BASE_MAP
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  std::wstring Typed() const;

  std::wstring m_text;
};

// The configuration page's and the events page's entry points.
INT_PTR ShowAuditOptions(HWND parent);
INT_PTR ShowEventsAuditSettings(HWND parent);
INT_PTR ShowSnmpSettings(HWND parent);
INT_PTR ShowConsoleSettings(HWND parent);
INT_PTR ShowClearEvents(HWND parent);
// The find dialog over the events page: `text` shown first and the typed text
// back; false when cancelled.
bool AskEventsFindText(HWND parent, std::wstring& text);
// Registers "AuditOptions", "EventsAuditSettings", "SnmpSettings",
// "ConsoleSettings" and "ClearEvents" with the console's dialog host.
void RegisterAuditDialogs(ob_console::CDialogHost& host);

}  // namespace admin_audit
