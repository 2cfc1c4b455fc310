// The audit database settings dialog (template 1462): whether old audit
// records are backed up, the database's largest size, how long records are
// kept and the backup folder, read and written as four server options, with
// the database's current size shown. A failed save keeps the dialog open with
// the edits, so nothing typed is lost. The reads (the options, whether the
// server is this computer, the size) and the save run on the dialog's worker
// under the wait cursor: the dialog is up at once with its settings off until
// the reads answer, and ends with the save's answer; OK or Cancel given while
// the save is out waits for it, Cancel during the reads closes at once. The
// seams run on the worker. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace admin_config {

inline constexpr unsigned kMaxAuditDbSize = 32000000;

struct SAuditDbOptions {
  bool backupOn = false;
  unsigned maxSize = 1000;  // megabytes
  int maxAge = 360;         // days
  std::wstring backupPath;
  bool operator==(const SAuditDbOptions&) const = default;
};

// The option names, in the order they are asked for and written.
const std::vector<std::wstring>& AuditDbOptionNames();
// The options over the defaults: numbers read as far as they are decimal
// digits (0 when they do not start with one), "1" alone turns the backup on;
// options not returned keep their defaults.
SAuditDbOptions ParseAuditDbOptions(const std::vector<rarod::option_t>& options, SAuditDbOptions over = {});
std::vector<rarod::option_t> AuditDbOptionsToSave(const SAuditDbOptions& options);

// The period choices: days and their text ids, ascending.
struct SPeriodChoice {
  int days;
  unsigned textId;
};
const std::vector<SPeriodChoice>& PeriodChoices();
// The choice shown for a maximum age: its own, else the first.
std::size_t PeriodIndex(int maxAge);

// Whole megabytes of a size in bytes, or "<" + unknown + ">" for 0.
std::wstring DbSizeText(std::uint64_t bytes, const std::wstring& unknown);

// Where the dialog reads and writes (the management library by default).
struct SAuditDbSeams {
  std::function<void(const std::vector<std::wstring>&, std::vector<rarod::option_t>*)> getOptions;
  std::function<void(const std::vector<rarod::option_t>&)> setOptions;
  std::function<bool()> isLocal;
  std::function<std::uint64_t()> dbSize;
  static SAuditDbSeams Library();
};

class CAuditDbSettingsDlg : public CDialogImpl<CAuditDbSettingsDlg> {
 public:
  static constexpr int IDD = 1462;
  // The template comes from the program's resource module (atl::ResourceInstance).
  explicit CAuditDbSettingsDlg(SAuditDbSeams seams = SAuditDbSeams::Library());
  ~CAuditDbSettingsDlg();
  const SAuditDbOptions& Options() const { return m_options; }
  bool Modified() const { return m_modified; }
  // A read or the save is out at the daemon (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

 private:
  static constexpr int kBackupCheck = 1463;
  static constexpr int kMaxSizeEdit = 1428;
  static constexpr int kPathEdit = 1429;
  static constexpr int kPeriodCombo = 1427;
  static constexpr int kBrowseLink = 1194;

 public:
  BEGIN_MSG_MAP(CAuditDbSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
    COMMAND_HANDLER(kMaxSizeEdit, EN_CHANGE, OnEdited)
    COMMAND_HANDLER(kPathEdit, EN_CHANGE, OnEdited)
    COMMAND_HANDLER(kBackupCheck, BN_CLICKED, OnEdited)
    COMMAND_HANDLER(kPeriodCombo, CBN_SELCHANGE, OnPeriodChosen)
    COMMAND_HANDLER(kBrowseLink, BN_CLICKED, OnBrowseCommand)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnEdited(WORD, WORD, HWND, BOOL&);
  LRESULT OnPeriodChosen(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowseCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void LoadOptions();
  void ShowOptions();
  void UpdateStates();
  bool Exchange();
  void OnOk();
  void Browse();
  void OnChange();

  SAuditDbSeams m_seams;
  CBrush m_white;
  SAuditDbOptions m_options;
  bool m_local = false;
  bool m_modified = false;
  bool m_initialised = false;
  bool m_saving = false;  // the save is out: OK and Cancel wait for its answer
  bool m_ended = false;   // EndDialog given: a command waiting for the answer does nothing
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  console::CPageCalls m_calls;  // the reads and the save, off the window thread
};

}  // namespace admin_config
