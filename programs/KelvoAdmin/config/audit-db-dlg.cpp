/*
 * Shows and saves the backup settings of the audit database. The dialog comes up with its settings
 * off while LoadOptions runs one worker call; the answer arrives through OnCallAnswered, fills
 * m_options and lets ShowOptions turn the controls on. From then on edits go through OnChange,
 * which marks the dialog modified and works out again what is enabled. OK reads the controls back
 * with Exchange and sends the save to the worker. m_initialised, m_saving and m_ended keep
 * loading, saving and closing from overtaking one another.
 */
#include "audit-db-dlg.h"

#include <cwctype>
#include <limits>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/shell/shlobj.h"
#include "ui-console/settings-store.h"

namespace admin_config {

namespace {

constexpr int kSizeText = 1433;
constexpr int kBackupLabels[] = {1024, 1051, 1080};

// The leading decimal digits of a value (0 without any); a value past the
// type's range keeps its largest.
template <typename T>
T LeadingNumber(const std::wstring& value) {
  // The limit is tested after each digit, so n is within the type's range before the next
  // multiplication and cannot overflow. "1000 MB" gives 1000, "-5" gives 0, and "9999999999" read
  // as an int gives 2147483647.
  unsigned long long n = 0;
  for (const wchar_t c : value) {
    if (c < L'0' || c > L'9') break;
    n = n * 10 + static_cast<unsigned>(c - L'0');
    if (n > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  }
  return static_cast<T>(n);
}

std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  // One character more than the length, because GetWindowTextW counts the terminating null in its
  // buffer size. The later resize cuts at the first null, which also covers a reported length
  // larger than the real text.
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  text.resize(wcslen(text.c_str()));
  return text;
}

void ShowText(HWND parent, const std::wstring& text, UINT type) {
  ob_ctl::ShowWzdMessage(parent, text, ob_ctl::LoadAppTitle(), type);
}

void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ShowText(parent, ob_ctl::LoadUiString(id) + L"\n\n" + FromUtf8(ob::GetExceptionText(error)), MB_ICONERROR);
}

}  // namespace

// These names must match the ones ParseAuditDbOptions compares and AuditDbOptionsToSave writes,
// since a name that matches nothing is passed over silently when read.
const std::vector<std::wstring>& AuditDbOptionNames() {
  static const std::vector<std::wstring> names{L"AuditDbBackupOn", L"AuditDbMaxSize", L"AuditDbMaxAge",
                                               L"AuditDbBackupPath"};
  return names;
}

// Works on its own copy of `over`, so a field whose option is missing keeps the caller's value.
// When a name comes twice the last one wins. A backup value such as "true" reads as off.
SAuditDbOptions ParseAuditDbOptions(const std::vector<rarod::option_t>& options, SAuditDbOptions over) {
  for (const rarod::option_t& option : options) {
    if (option.name == L"AuditDbMaxSize") over.maxSize = LeadingNumber<unsigned>(option.value);
    else if (option.name == L"AuditDbMaxAge") over.maxAge = LeadingNumber<int>(option.value);
    else if (option.name == L"AuditDbBackupPath") over.backupPath = option.value;
    else if (option.name == L"AuditDbBackupOn") over.backupOn = option.value == L"1";
  }
  return over;
}

std::vector<rarod::option_t> AuditDbOptionsToSave(const SAuditDbOptions& options) {
  return {{L"AuditDbBackupOn", options.backupOn ? L"1" : L"0"},
          {L"AuditDbMaxSize", std::to_wstring(options.maxSize)},
          {L"AuditDbMaxAge", std::to_wstring(options.maxAge)},
          {L"AuditDbBackupPath", options.backupPath}};
}

const std::vector<SPeriodChoice>& PeriodChoices() {
  static const std::vector<SPeriodChoice> choices{{30, 10211}, {90, 10212}, {180, 10213}, {360, 10214}};
  return choices;
}

// Needs an exact match: 180 gives row 2, while 45 gives row 0. The row is only what is shown;
// m_options.maxAge stays 45 until a period is chosen.
std::size_t PeriodIndex(int maxAge) {
  const auto& choices = PeriodChoices();
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].days == maxAge) return i;
  return 0;
}

std::wstring DbSizeText(std::uint64_t bytes, const std::wstring& unknown) {
  if (bytes == 0) return L"<" + unknown + L">";
  // The division rounds down: 1572864 bytes give "1", and anything from 1 to 1048575 bytes gives
  // "0".
  return std::to_wstring(bytes / 1048576);
}

// Each seam wraps one library call and captures nothing, so the whole set can be copied to the
// worker.
SAuditDbSeams SAuditDbSeams::Library() {
  SAuditDbSeams seams;
  seams.getOptions = [](const std::vector<std::wstring>& names, std::vector<rarod::option_t>* options) {
    cmidGetOptions(names, options);
  };
  seams.setOptions = [](const std::vector<rarod::option_t>& options) { cmidSetOptions(options); };
  seams.isLocal = [] {
    bool local = false;
    cmidIsLocalRarod(&local);
    return local;
  };
  seams.dbSize = [] { return cmidGetDbSizeFromFilesystem(); };
  return seams;
}

CAuditDbSettingsDlg::CAuditDbSettingsDlg(SAuditDbSeams seams)
    : m_seams(std::move(seams)), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CAuditDbSettingsDlg::~CAuditDbSettingsDlg() = default;

// Serves the dialog, its static texts and its buttons alike. The system paints with the returned
// brush after this returns, so m_white has to keep owning it.
LRESULT CAuditDbSettingsDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CAuditDbSettingsDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  // m_ended is tested when the command finally runs, not when it is given, because the answer it
  // waited for may already have ended the dialog.
  m_calls.WhenIdle([this] {
    if (!m_ended) OnOk();
  });
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  // Cancel can be given more than once during a save. The first to run sets m_ended, and those
  // after it return without a second EndDialog.
  const auto cancel = [this] {
    if (m_ended) return;
    m_ended = true;
    EndDialog(IDCANCEL);
  };
  if (m_saving) m_calls.WhenIdle(cancel);  // the save's answer first
  else cancel();
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A dialog procedure passes this message's result through DWLP_MSGRESULT. TRUE there ends the
  // cursor handling, so the wait cursor is not replaced by the control's own.
  if (m_calls.SetCursorWhileBusy()) {
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  handled = FALSE;
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  m_calls.Close();  // closes at once: a read still out is let go, its answer applies nothing
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnEdited(WORD, WORD, HWND, BOOL&) {
  OnChange();
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnPeriodChosen(WORD, WORD, HWND, BOOL&) {
  const LRESULT row = ::SendDlgItemMessageW(m_hWnd, kPeriodCombo, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives a negative value when no row is selected, and the stored age then stays as
  // it was. The choice goes straight into m_options, as Exchange does not read the combo box.
  if (row >= 0) {
    m_options.maxAge =
        static_cast<int>(::SendDlgItemMessageW(m_hWnd, kPeriodCombo, CB_GETITEMDATA, static_cast<WPARAM>(row), 0));
  }
  OnChange();
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnBrowseCommand(WORD, WORD, HWND, BOOL&) {
  Browse();
  return 0;
}

LRESULT CAuditDbSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  // The skin objects made here are owned by m_controls, so they last as long as the dialog object.
  for (const int id : {IDOK, IDCANCEL}) {
    ob_ctl::ISkinControl* made = nullptr;
    if (HWND item = ::GetDlgItem(m_hWnd, id); item && ob_ctl::CreateBlueButton(item, made, 0, 0, 0, L"") && made)
      m_controls.emplace_back(made);
  }
  if (HWND link = ::GetDlgItem(m_hWnd, kBrowseLink)) {
    ob_ctl::ISkinControl* made = nullptr;
    if (ob_ctl::CreateHotLink(link, made, RGB(0, 102, 204), RGB(0, 51, 153), 0, 400, true, L"", L"") && made)
      m_controls.emplace_back(made);
  }
  for (const SPeriodChoice& choice : PeriodChoices()) {
    // The days are stored as item data for OnPeriodChosen to read back. ShowOptions uses
    // PeriodIndex as a row number, so the rows must stay in the order of PeriodChoices.
    const LRESULT row = ::SendDlgItemMessageW(m_hWnd, kPeriodCombo, CB_ADDSTRING, 0,
                                              reinterpret_cast<LPARAM>(ob_ctl::LoadUiString(choice.textId).c_str()));
    ::SendDlgItemMessageW(m_hWnd, kPeriodCombo, CB_SETITEMDATA, static_cast<WPARAM>(row), choice.days);
  }
  // The window is given before the first call is run, since answers come back to it as a message.
  m_calls.Attach(m_hWnd);
  UpdateStates();  // all off until the reads answer
  LoadOptions();
  return TRUE;
}

void CAuditDbSettingsDlg::LoadOptions() {
  struct SRead {
    std::vector<rarod::option_t> options;
    std::exception_ptr optionsError;
    bool local = false;
    std::uint64_t size = 0;
  };
  m_calls.Run(
      [seams = m_seams] {
        // Runs on the worker with a copy of the seams and without `this`, so it touches no window
        // or member. Each read has its own try, so one failure leaves the other two results
        // usable.
        SRead read;
        try {
          seams.getOptions(AuditDbOptionNames(), &read.options);
        } catch (...) {
          read.optionsError = std::current_exception();
        }
        try {
          read.local = seams.isLocal();
        } catch (const std::exception&) {
          // An unknown location counts as remote, which keeps the browse link off.
          read.local = false;
        }
        try {
          read.size = seams.dbSize();
        } catch (const std::exception& e) {
          ob_log::WarningFormat("The audit database's size could not be read: '%1%'.", ob::GetExceptionText(e));
        }
        return read;
      },
      [this](const console::CCallAnswer<SRead>& answer) {
        // Starts with defaults that hold when the answer brings no result: no options, not local
        // and size 0, which is shown as unknown.
        SRead read;
        try {
          read = answer.Get();
        } catch (...) {
        }
        try {
          if (read.optionsError) std::rethrow_exception(read.optionsError);
          // The present options are the base for the parse. When the read failed this assignment
          // is not reached, and the dialog shows what m_options already held.
          m_options = ParseAuditDbOptions(read.options, m_options);
        } catch (const std::exception& e) {
          ShowError(m_hWnd, 125, e);
        }
        m_local = read.local;
        const std::wstring format = ob_ctl::LoadUiString(1464);
        std::wstring shown = DbSizeText(read.size, ob_ctl::LoadUiString(32787));
        // Plain search and replace of the first %s. A text "Size: %s MB" with 2097152 bytes
        // becomes "Size: 2 MB"; a text without %s gets the size after a space.
        const std::size_t at = format.find(L"%s");
        shown = at == std::wstring::npos ? format + L" " + shown : format.substr(0, at) + shown + format.substr(at + 2);
        ::SetDlgItemTextW(m_hWnd, kSizeText, shown.c_str());
        ShowOptions();
      },
      true);
}

void CAuditDbSettingsDlg::ShowOptions() {
  ::SendDlgItemMessageW(m_hWnd, kPeriodCombo, CB_SETCURSEL, PeriodIndex(m_options.maxAge), 0);
  ::CheckDlgButton(m_hWnd, kBackupCheck, m_options.backupOn ? BST_CHECKED : BST_UNCHECKED);
  ::SetDlgItemTextW(m_hWnd, kMaxSizeEdit, std::to_wstring(m_options.maxSize).c_str());
  ::SetDlgItemTextW(m_hWnd, kPathEdit, m_options.backupPath.c_str());
  // Set only after the controls are filled. Writing the edits sends EN_CHANGE, which OnChange
  // ignores until now; set earlier, loading alone would mark the dialog modified.
  m_initialised = true;
  UpdateStates();
  // The check box takes the first focus, which the dialog gave Cancel while the settings were off.
  HWND focus = ::GetFocus();
  // A control of the dialog that already has the focus, other than Cancel, keeps it. UpdateStates
  // has to run first, as a disabled check box cannot take the focus.
  if (!focus || focus == ::GetDlgItem(m_hWnd, IDCANCEL) || !::IsChild(m_hWnd, focus))
    ::SetFocus(::GetDlgItem(m_hWnd, kBackupCheck));
}

// Goes by the controls and not by m_options, so a click or keystroke counts at once. The browse
// link also needs a local server, because the folder picker runs on this computer.
void CAuditDbSettingsDlg::UpdateStates() {
  ::EnableWindow(::GetDlgItem(m_hWnd, kBackupCheck), m_initialised);
  const bool backup = m_initialised && ::IsDlgButtonChecked(m_hWnd, kBackupCheck) == BST_CHECKED;
  for (const int id : {kPathEdit, kMaxSizeEdit, kPeriodCombo}) ::EnableWindow(::GetDlgItem(m_hWnd, id), backup);
  for (const int id : kBackupLabels) ::EnableWindow(::GetDlgItem(m_hWnd, id), backup);
  ::EnableWindow(::GetDlgItem(m_hWnd, kBrowseLink), backup && m_local);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK),
                 m_modified && !ItemText(m_hWnd, kPathEdit).empty() && !ItemText(m_hWnd, kMaxSizeEdit).empty());
}

void CAuditDbSettingsDlg::OnChange() {
  if (!m_initialised) return;
  m_modified = true;
  UpdateStates();
}

// Moves the controls into m_options, and returns false after telling the user when the size is not
// acceptable. The backup flag is stored before that check, but a refusal leaves the dialog open
// and the next OK reads it again.
bool CAuditDbSettingsDlg::Exchange() {
  m_options.backupOn = ::IsDlgButtonChecked(m_hWnd, kBackupCheck) == BST_CHECKED;
  const std::wstring size = ItemText(m_hWnd, kMaxSizeEdit);
  std::wstring trimmed = size;
  while (!trimmed.empty() && std::iswspace(trimmed.back())) trimmed.pop_back();
  while (!trimmed.empty() && std::iswspace(trimmed.front())) trimmed.erase(trimmed.begin());
  bool digits = !trimmed.empty();
  // Space is allowed only around the number: " 500 " passes as 500, while "+5" and "1 000" are
  // refused.
  for (const wchar_t c : trimmed) digits = digits && c >= L'0' && c <= L'9';
  const auto fail = [&](const std::wstring& text) {
    HWND edit = ::GetDlgItem(m_hWnd, kMaxSizeEdit);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ShowText(m_hWnd, text, MB_ICONERROR);
    ::SetFocus(edit);
    return false;
  };
  if (!digits) return fail(ob_ctl::LoadUiString(127));
  // The length is tested first, so stoul gets at most nine digits, which fit an unsigned long.
  // 32000000 and 0 pass, 32000001 is refused.
  if (trimmed.size() > 9 || std::stoul(trimmed) > kMaxAuditDbSize) {
    std::wstring text = ob_ctl::LoadUiString(310);
    // Each pass replaces the first %d still there, so the lower bound goes into the first and the
    // upper into the second.
    for (const unsigned bound : {0u, kMaxAuditDbSize}) {
      const std::size_t at = text.find(L"%d");
      if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(bound));
    }
    return fail(text);
  }
  m_options.maxSize = static_cast<unsigned>(std::stoul(trimmed));
  m_options.backupPath = ItemText(m_hWnd, kPathEdit);
  return true;
}

void CAuditDbSettingsDlg::OnOk() {
  // The save gets a copy of the options made here, so edits typed while it is out do not change
  // what is written.
  if (!m_initialised || !Exchange()) return;
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  console::RunThenEnd(
      m_calls, m_hWnd, m_ended, [seams = m_seams, options = AuditDbOptionsToSave(m_options)] { seams.setOptions(options); },
      [this](const std::exception& e) { ShowError(m_hWnd, 155, e); }, &m_saving);
}

void CAuditDbSettingsDlg::Browse() {
  auto& settings = ob_console::CCfgImpl::Instance();
  wchar_t name[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = m_hWnd;
  info.pszDisplayName = name;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // Starts at the last backup folder the console remembers.
  const std::wstring last = settings.GetLastFolder();
  // The callback reads these characters while the folder dialog is open, so `last` must live until
  // SHBrowseForFolderW returns.
  info.lParam = reinterpret_cast<LPARAM>(last.c_str());
  info.lpfn = [](HWND browser, UINT message, LPARAM, LPARAM data) -> int {
    const auto* folder = reinterpret_cast<const wchar_t*>(data);
    if (message == BFFM_INITIALIZED && folder != nullptr && *folder != L'\0')
      ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
  };
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  const BOOL read = SHGetPathFromIDListW(chosen, path);
  // The caller owns the returned item list. It is freed before the result is tested, so both ways
  // out release it.
  ILFree(chosen);
  if (!read) return;
  m_modified = true;
  m_options.backupPath = path;
  settings.SetLastFolder(path);
  if (!m_options.backupPath.empty()) {
    ::SetDlgItemTextW(m_hWnd, kPathEdit, path);
    UpdateStates();
  }
}

}  // namespace admin_config
