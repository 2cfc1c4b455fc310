/*
 * Runs the dialogs for the syslog, event, SNMP and server settings, for clearing events, for
 * showing one event and for asking a search text. A dialog that edits server settings opens with
 * its controls disabled, reads on a worker through m_calls, and fills the controls when the answer
 * comes; a flag set last then lets the user's edits count. OK checks what was typed and sends a
 * copy of it on the worker, and the dialog ends only when the call has succeeded. While a save is
 * out m_saving makes Cancel wait for it, and m_ended lets the dialog end only once. The event list
 * works on a model of records, with m_rows leading from a list row to its record.
 */
#include "audit/audit-dialogs.h"

#include <stdexcept>

#include "audit/event-traits.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/general-page.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"
#include "controls/skin-control.h"
#include "controls/text-utils.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/user/parameters.h"
#include "ui-console/column-layout.h"
#include "ui-console/dialog-host.h"
#include "ui-console/settings-store.h"

namespace admin_audit {

namespace {

// Narrows the half-open range [b, e) from both ends: for "  ab " it stops at b = 2 and e = 4. In a
// text of blanks only b reaches e, and the result is empty.
std::wstring Trim(const std::wstring& text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Without a visible owner the dialog is centred in the work area of its nearest monitor. With an
// owner from x = 100 to 900 and a dialog 300 wide, the left edge is 100 + (800 - 300) / 2 = 350. A
// dialog larger than the area sticks out equally on both sides, as nothing is clamped.
void CentreOnOwner(HWND dialog) {
  RECT mine{}, area{};
  ::GetWindowRect(dialog, &mine);
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (!owner || !::IsWindowVisible(owner) || !::GetWindowRect(owner, &area)) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) area = info.rcWork;
    else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = mine.right - mine.left, h = mine.bottom - mine.top;
  ::SetWindowPos(dialog, nullptr, area.left + ((area.right - area.left) - w) / 2,
                 area.top + ((area.bottom - area.top) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The third, mixed state counts as not checked. CEventNotifyFlagsDlg, which needs that state,
// reads its boxes directly instead.
bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool on) { ::CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
// The focus where the dialog manager would have put it had the data been there
// when the dialog opened: on the first control that takes it now.
void FocusFirstControl(HWND dialog) {
  // The search skips disabled and hidden controls, so callers enable theirs first. WM_NEXTDLGCTL,
  // unlike a bare SetFocus, also lets the dialog manager move the default button's mark.
  if (HWND first = ::GetNextDlgTabItem(dialog, nullptr, FALSE))
    ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
}

void Enable(HWND dialog, std::initializer_list<int> ids, bool on) {
  for (int id : ids) ::EnableWindow(::GetDlgItem(dialog, id), on);
}
// The close button of the details dialog.
constexpr int kIdClose = 8;

// WM_COMMAND packs the notification code and the control id into 32 bits: 0x03000417 is code
// 0x0300 (EN_CHANGE) from control 0x0417, which is 1047.
WORD Code(WPARAM w) { return HIWORD(static_cast<DWORD>(w)); }
WORD Id(WPARAM w) { return LOWORD(static_cast<DWORD>(w)); }

// The list view's messages.
void LvSetExtendedListViewStyle(HWND list, DWORD style) {
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, style, style);
}
void LvDeleteAllItems(HWND list) { ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0); }
int LvInsertItem(HWND list, LVITEMW* item) {
  return static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
void LvSetItemState(HWND list, int row, UINT state, UINT mask) {
  LVITEMW item{};
  item.stateMask = mask;
  item.state = state;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}
// A check box in a list view is a state image: 1 is the empty box, 2 the ticked one. The macro
// shifts the index to bits 12 to 15, giving 0x1000 or 0x2000, and the mask leaves selection and
// focus untouched.
void LvSetCheckState(HWND list, int row, bool checked) {
  LvSetItemState(list, row, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}
void LvSetItemText(HWND list, int row, int column, wchar_t* text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}
// The search begins after start, so -1 takes in the first row. The result is -1 when no further
// row has the flags.
int LvGetNextItem(HWND list, int start, UINT flags) {
  return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
}

}  // namespace

// ---- CAuditDialogBase ----

CAuditDialogBase::CAuditDialogBase(int layoutId, bool transparentStatics)
    : m_layoutId(layoutId), m_transparent(transparentStatics), m_background(::CreateSolidBrush(RGB(255, 255, 255))) {}

// Clearing here destroys the control objects before any member of this class goes, whatever order
// the members are declared in.
CAuditDialogBase::~CAuditDialogBase() {
  m_controls.clear();
}

// Needs the dialog's window and its template controls, so the dialogs call it first in
// OnInitDialog. The layout is needed only while the controls are made; the resulting objects stay
// in m_controls.
void CAuditDialogBase::InitSkin(HWND dialog) {
  CentreOnOwner(dialog);
  ob_ctl::CIniLayout layout;
  layout.Load(m_layoutId, ob_ctl::SkinResourceModule());
  m_controls = ob_ctl::CreateIniControls(layout, dialog);
}

// The brush paints only the area around the text; the text's own background follows the mode or
// colour set on the device context, so both are set. m_background keeps the brush, as the control
// goes on using it after the return.
LRESULT CAuditDialogBase::CtlColor(WPARAM wParam) const {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (m_transparent) ::SetBkMode(dc, TRANSPARENT);
  else ::SetBkColor(dc, RGB(255, 255, 255));
  return reinterpret_cast<LRESULT>(m_background.Get());
}

// GetWindowTextW also writes a terminating null, so the buffer has one character more than the
// length and is cut back afterwards. A control that does not exist reads as an empty text.
std::wstring CAuditDialogBase::ItemText(HWND dialog, int id) const {
  HWND item = ::GetDlgItem(dialog, id);
  const int n = item ? ::GetWindowTextLengthW(item) : 0;
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  if (item) ::GetWindowTextW(item, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Call it with a failed check only: whatever is not OutOfRange gets the bad-value text. The
// field's text is selected and the focus goes back to it after the message is closed, so typing
// replaces the refused value. The limits appear only in the range message.
void CAuditDialogBase::FieldError(HWND dialog, int id, NumberCheck check, std::uint32_t low, std::uint32_t high) const {
  HWND field = ::GetDlgItem(dialog, id);
  ::SendMessageW(field, EM_SETSEL, 0, -1);
  const std::wstring text = check == NumberCheck::OutOfRange
                                ? ob_ctl::StrFormat(ob_ctl::LoadUiString(kRangeText).c_str(), low, high)
                                : ob_ctl::LoadUiString(kBadValueText);
  ob_ctl::ShowWzdMessage(dialog, text, ob_ctl::LoadAppTitle(), MB_ICONERROR);
  ::SetFocus(field);
}

// The log gets the original error, the user a new one made of the localized headline and, on the
// next line, the error's own text.
void CAuditDialogBase::ShowError(HWND dialog, unsigned textId, const std::exception& error) {
  ob_log::LogError(error, "audit dialog");
  console::ReportPageError(dialog, std::runtime_error(ToUtf8(ob_ctl::LoadUiString(textId)) + "\n" +
                                                      ob::GetExceptionText(error)));
}

// ---- CAuditCallsDialogBase ----

void CAuditCallsDialogBase::WhenAnswered(std::function<bool()> ready, std::function<void()> command) {
  // Both conditions are tested when the command's turn comes, not at the click. An answer that
  // arrives in between may have ended the dialog or finished its loading, and the command must go
  // by the state it finds then.
  m_calls.WhenIdle([this, ready = std::move(ready), command = std::move(command)] {
    if (!m_ended && ready()) command();
  });
}

// A save cannot be taken back once sent, so Cancel waits to learn how it went. If the save has
// ended the dialog, the waiting cancel meets m_ended in End and changes nothing; if it failed, the
// dialog closes with IDCANCEL.
void CAuditCallsDialogBase::Cancel(HWND dialog) {
  const auto cancel = [this, dialog] { End(dialog, IDCANCEL); };
  if (m_saving) m_calls.WhenIdle(cancel);
  else cancel();  // a read still out is dropped
}

// The first result wins. A second call, such as a cancel that waited behind a successful save,
// returns without touching the dialog.
void CAuditCallsDialogBase::End(HWND dialog, INT_PTR result) {
  if (m_ended) return;
  m_ended = true;
  ::EndDialog(dialog, result);
}

// Only OK depends on ready; Cancel has to work while the data are still being read. Other ids are
// ignored, so callers can pass whatever their own switch did not take.
void CAuditCallsDialogBase::OkOrCancel(HWND dialog, WORD id, std::function<bool()> ready, std::function<void()> ok) {
  if (id == IDOK) WhenAnswered(std::move(ready), std::move(ok));
  else if (id == IDCANCEL) Cancel(dialog);
}

void CAuditCallsDialogBase::ReadOptions(HWND dialog, std::vector<std::wstring> names,
                                        std::function<void(const std::vector<rarod::option_t>&)> take,
                                        std::function<void()> show) {
  // The worker's function owns the names, as ReadOptions returns before it has run. It touches no
  // window: take and show get the result in the answer's function.
  m_calls.Run(
      [names = std::move(names)] {
        std::vector<rarod::option_t> options;
        cmidGetOptions(names, &options);
        return options;
      },
      [dialog, take = std::move(take), show = std::move(show)](
          const console::CCallAnswer<std::vector<rarod::option_t>>& answer) {
        // Get throws the error of a failed call, so it stands inside the try together with the
        // conversion in take.
        try {
          take(answer.Get());
        } catch (const std::exception& e) {
          ShowError(dialog, kOptionsLoadFailedText, e);
        }
        // Runs after a failed read as well. The dialog then shows the values its members already
        // held, and the controls it had disabled become usable.
        show();
      },
      true);
}

// ---- CAuditOptionsDlg ----

LRESULT CAuditOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  m_calls.Attach(m_hWnd);
  // Nothing to edit or save until the options are read.
  Enable(m_hWnd, {1438, 1060, 1024, 1051, 1046, 1047}, false);
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ReadOptions(
      m_hWnd, SyslogOptionNames(), [this](const auto& options) { m_options = ReadSyslogOptions(options); },
      [this] {
        // Kept apart from m_options, which OnOK replaces: SyslogOptionsFromTyped receives the port
        // as it was read along with the typed one.
        m_storedPort = m_options.port;
        Check(m_hWnd, 1438, m_options.enabled);
        ::SetDlgItemTextW(m_hWnd, 1046, m_options.host.c_str());
        ::SetDlgItemTextW(m_hWnd, 1047, m_options.port.c_str());
        ::EnableWindow(GetDlgItem(1438), TRUE);
        // Follows the check box and both texts, because it reads them from the controls. It also
        // enables the group, which FocusFirstControl needs.
        UpdateControls();
        FocusFirstControl(m_hWnd);
        // Set last. Filling the edit boxes above sends EN_CHANGE, and with the flag already set
        // OnCommand would take that for the user's edit and mark the dialog dirty.
        m_loaded = true;
      });
  return TRUE;
}

// Check box 1438 governs the other five controls. OK depends on m_dirty and on the texts as they
// stand, so this runs after each change.
void CAuditOptionsDlg::UpdateControls() {
  Enable(m_hWnd, {1060, 1024, 1051, 1046, 1047}, Checked(m_hWnd, 1438));
  ::EnableWindow(GetDlgItem(IDOK), SyslogOkEnabled(m_dirty, ItemText(m_hWnd, 1046), ItemText(m_hWnd, 1047)));
}

LRESULT CAuditOptionsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (Id(wParam)) {
    case 1046:
    case 1047:
      if (Code(wParam) == EN_CHANGE && m_loaded) {
        m_dirty = true;
        UpdateControls();
      }
      break;
    case 1438:
      if (Code(wParam) == BN_CLICKED && m_loaded) {
        m_dirty = true;
        UpdateControls();
      }
      break;
    default:
      OkOrCancel(m_hWnd, Id(wParam), [this] { return m_loaded; }, [this] { OnOK(); });
      break;
  }
  return 0;
}

void CAuditOptionsDlg::OnOK() {
  NumberCheck check{};
  const auto typed = SyslogOptionsFromTyped(Checked(m_hWnd, 1438), ItemText(m_hWnd, 1046), ItemText(m_hWnd, 1047),
                                            m_storedPort, check);
  // An empty result means that the port was refused, with the reason in check. Nothing has been
  // sent or stored by then, and the dialog stays open on the field.
  if (!typed) {
    FieldError(m_hWnd, 1047, check, 1, 65535);
    return;
  }
  m_options = *typed;
  // The options are built here, before the call starts, so the worker uses its own copy and not
  // the dialog's members. m_ended and m_saving are handed over themselves, since Cancel and End
  // look at them while the save is out.
  console::RunThenEnd(
      m_calls, m_hWnd, m_ended, [options = SyslogOptionsToSave(m_options)] { cmidSetOptions(options); },
      [this](const std::exception& e) { ShowError(m_hWnd, kOptionsSaveFailedText, e); }, &m_saving);
}

// ---- CEventNotifyFlagsDlg ----

LRESULT CEventNotifyFlagsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  ToControls();
  EnableFlags();
  // From here on a click copies the controls into m_flags. Earlier, it could have read boxes that
  // ToControls had not yet set.
  m_initialised = true;
  return TRUE;
}

// The flags use the button states directly: 0 is off, 1 on and 2 mixed. A value outside that range
// becomes 0 in m_flags itself, so the caller gets the corrected value back.
void CEventNotifyFlagsDlg::ToControls() {
  if (m_flags.enabled < 0 || m_flags.enabled > 2) m_flags.enabled = 0;
  ::CheckDlgButton(m_hWnd, 1359, static_cast<UINT>(m_flags.enabled));
  const struct {
    int id;
    int* value;
  } boxes[] = {{1357, &m_flags.email}, {1358, &m_flags.snmp}, {1363, &m_flags.syslog}};
  for (const auto& box : boxes) {
    HWND item = ::GetDlgItem(m_hWnd, box.id);
    if (*box.value < 0 || *box.value > 2) *box.value = 0;
    // A plain check box cannot show the mixed state. The low four bits of the style are the
    // button's kind, so 0x50010003 becomes 0x50010006 and the other bits stay. A box that starts
    // at 0 or 1 keeps its kind, and the user cannot bring it to mixed.
    if (*box.value == 2) {
      const LONG_PTR style = ::GetWindowLongPtrW(item, GWL_STYLE);
      ::SendMessageW(item, BM_SETSTYLE, static_cast<WPARAM>((style & ~0xF) | BS_AUTO3STATE), FALSE);
    }
    ::SendMessageW(item, BM_SETCHECK, static_cast<WPARAM>(*box.value), 0);
    // The state is read back. A box that did not take it gets the focus and a beep, and the boxes
    // after it are not set.
    if (static_cast<int>(::SendMessageW(item, BM_GETCHECK, 0, 0)) != *box.value) {
      ::MessageBeep(0xFFFFFFFF);
      ::SetFocus(item);
      return;
    }
  }
}

// IsDlgButtonChecked gives the same 0, 1 and 2 that m_flags holds, so a mixed box left alone comes
// back as 2.
void CEventNotifyFlagsDlg::FromControls() {
  m_flags.enabled = static_cast<int>(::IsDlgButtonChecked(m_hWnd, 1359));
  m_flags.email = static_cast<int>(::IsDlgButtonChecked(m_hWnd, 1357));
  m_flags.snmp = static_cast<int>(::IsDlgButtonChecked(m_hWnd, 1358));
  m_flags.syslog = static_cast<int>(::IsDlgButtonChecked(m_hWnd, 1363));
}

// Goes by m_flags and not by the control, so FromControls has to run first. A mixed state of 1359
// also leaves the three boxes open; only 0 disables them.
void CEventNotifyFlagsDlg::EnableFlags() { Enable(m_hWnd, {1357, 1358, 1363}, m_flags.enabled != 0); }

LRESULT CEventNotifyFlagsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Cancel does not restore m_flags. The caller reads them only when DoModal returned IDOK.
  if (Id(wParam) == IDOK || Id(wParam) == IDCANCEL) {
    EndDialog(Id(wParam));
    return 0;
  }
  if ((Code(wParam) == BN_CLICKED || Code(wParam) == EN_CHANGE) && m_initialised) {
    FromControls();
    EnableFlags();
  }
  return 0;
}

// ---- CEventsAuditSettingsDlg ----

CEventsAuditSettingsDlg::CEventsAuditSettingsDlg()
    : CAuditCallsDialogBase(IDD),
      m_model({ob_ctl::LoadUiString(CEventsAuditModel::kRecordedText), ob_ctl::LoadUiString(CEventsAuditModel::kSnmpText),
               ob_ctl::LoadUiString(CEventsAuditModel::kEmailText), ob_ctl::LoadUiString(CEventsAuditModel::kSyslogText),
               ob_ctl::LoadUiString(CEventsAuditModel::kSuppressedText)},
              [](std::uint32_t id) { return CEventTraits::Instance().GetSeverityName(id); },
              [](std::uint32_t id) { return CEventTraits::Instance().GetCategoryName(id); }),
      m_popup([](HWND owner, const SNotifyFlags& flags) -> std::optional<SNotifyFlags> {
        // An empty result stands for a cancelled popup, and OpenPopup then leaves the model as it
        // is. The flags are copied out before the popup object goes.
        CEventNotifyFlagsDlg popup(flags);
        if (popup.DoModal(owner) != IDOK) return std::nullopt;
        return popup.GetFlags();
      }) {}

CEventsAuditSettingsDlg::~CEventsAuditSettingsDlg() = default;

LRESULT CEventsAuditSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  // No size grip; never smaller than it opens.
  DlgResize_Init(false, true);
  // The list's frame and the filter's placeholder only give places.
  ::ShowWindow(GetDlgItem(1060), SW_HIDE);
  ::ShowWindow(GetDlgItem(1188), SW_HIDE);
  HWND list = GetDlgItem(1179);
  LvSetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER |
                                              LVS_EX_HEADERDRAGDROP);
  // The severity icons: square images as high as the bitmap, magenta transparent.
  if (const CBitmap strip{::LoadBitmapW(ob_ctl::SkinResourceModule(), MAKEINTRESOURCEW(122))}; !strip.IsNull()) {
    BITMAP info{};
    ::GetObjectW(strip, sizeof info, &info);
    // A bitmap's height may be negative, which only tells the order of its rows. The height is
    // also the width of one image: a strip of 64 by 16 gives four images of 16 by 16. The image
    // list makes its own copy, so the strip may go at the end of the block.
    const int side = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    m_images.Attach(ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 4, 0));
    if (m_images) ImageList_AddMasked(m_images, strip, RGB(255, 0, 255));
  }
  // The columns from the list's stored layout (read only: the dialog does not
  // keep what the user changes).
  std::vector<std::wstring> titles;
  // The titles stand in the order of the list's columns. RefreshRow fills columns 1 to 4 and the
  // custom drawing takes column 2 for the severity, so a new order here has to be followed in
  // both.
  for (unsigned id : {124u, 391u, kSeverityColumnText, 147u, 378u}) titles.push_back(ob_ctl::LoadUiString(id));
  ob_console::ApplyColumnsLayout(ob_console::CCfgImpl::Instance().GetSuppressedEventsList(), list, titles);
  m_calls.Attach(m_hWnd);
  // Nothing to change or save until the events are read; then the list fills.
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ::EnableWindow(GetDlgItem(1003), FALSE);
  m_calls.Run(
      [] {
        CEventsAuditModel::SRead read = CEventsAuditModel::Read();
        CEventTraits::ReadAhead();  // the list's severity and category names
        return read;
      },
              [this](const console::CCallAnswer<CEventsAuditModel::SRead>& answer) {
                try {
                  const auto& read = answer.Get();
                  m_model.SetData(read.records, read.unsuppressable);
                } catch (const std::exception& e) {
                  ShowError(m_hWnd, kEventsLoadFailedText, e);
                  // Without the events there is nothing to edit, so a failed read closes the
                  // dialog after the message, and Filled is not reached.
                  End(m_hWnd, IDCANCEL);
                  return;
                }
                Filled();
              },
              true);
  return TRUE;
}

void CEventsAuditSettingsDlg::Filled() {
  Fill();
  // The filter panel over its placeholder, first in the tab order; made once the
  // list is filled, as it reports its (empty) text when it opens.
  if (m_filterPanel.Create(m_hWnd)) {
    ::SetWindowLongPtrW(m_filterPanel.m_hWnd, GWLP_ID, kFilterPanel);
    // Tab order: the filter first, as the placeholder stands first.
    ::SetWindowPos(m_filterPanel.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    PlaceFilterPanel();
    ::ShowWindow(m_filterPanel.m_hWnd, SW_SHOW);
  }
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ::EnableWindow(GetDlgItem(1013), TRUE);
  ::EnableWindow(GetDlgItem(1003), TRUE);
  // Comes after the filter panel is placed and the buttons are enabled, as it takes the first
  // control that can have the focus at this moment.
  FocusFirstControl(m_hWnd);
  // WhenAnswered tests this for OK and for button 1003, so neither acts on a list that is not
  // filled.
  m_loaded = true;
}

LRESULT CEventsAuditSettingsDlg::OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CDialogResize<CEventsAuditSettingsDlg>::OnSize(msg, wParam, lParam, handled);
  // The base class has just moved the placeholder 1188, and the panel follows its new place. In
  // the other order it would lag one size behind.
  PlaceFilterPanel();
  return 0;
}

void CEventsAuditSettingsDlg::PlaceFilterPanel() {
  // Sizing can happen before Filled has made the panel. The placeholder's rectangle is in screen
  // coordinates and is mapped as two points into those of the dialog, the panel's parent.
  if (!m_filterPanel.m_hWnd) return;
  RECT r{};
  ::GetWindowRect(GetDlgItem(1188), &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&r), 2);
  ::SetWindowPos(m_filterPanel.m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// A filter of blanks only counts as none. The list is built again from the model's records, so
// what the user has changed does not depend on which rows were visible.
void CEventsAuditSettingsDlg::SetFilter(const std::wstring& filter) {
  m_filter = Trim(filter);
  Fill();
}

// Builds the list again from the model. m_updating keeps OnNotify from taking the boxes set here
// for the user's clicks: otherwise the change would be recorded as a request, or refused for an
// event that cannot be suppressed. Redrawing is off until the rows are complete.
void CEventsAuditSettingsDlg::Fill() {
  CWaitCursor wait;
  HWND list = GetDlgItem(1179);
  m_updating = true;
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  LvDeleteAllItems(list);
  // Row n of the list shows record m_rows[n]: with records 4 and 9 shown, m_rows is {4, 9} and row
  // 1 means record 9. It is set before the rows are inserted, because RefreshRow looks its record
  // up here. The list's order must stay that of m_rows.
  m_rows = m_model.Shown(m_filter);
  for (std::size_t n = 0; n < m_rows.size(); ++n) {
    const auto& r = m_model.Records()[m_rows[n]];
    std::wstring id = std::to_wstring(static_cast<std::uint32_t>(r.id));
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(n);
    item.pszText = id.data();
    item.lParam = static_cast<LPARAM>(m_rows[n]);
    const int row = LvInsertItem(list, &item);
    RefreshRow(row);
    // A ticked box means that the event is recorded, so it shows the opposite of suppressed.
    LvSetCheckState(list, row, !r.suppressed);
  }
  RefreshStatus();
  // The first row is selected only if there is one, and while m_updating is still set.
  if (!m_rows.empty()) LvSetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
  m_updating = false;
}

// Writes columns 1 to 4 from texts[0] to texts[3]; column 0 holds the id, which does not change.
// Setting an item's text only reads the string, which is why the const may be cast away.
void CEventsAuditSettingsDlg::RefreshRow(int row) {
  HWND list = GetDlgItem(1179);
  const auto& r = m_model.Records()[m_rows[static_cast<std::size_t>(row)]];
  const auto id = static_cast<std::uint32_t>(r.id);
  const std::wstring texts[4] = {m_model.DeliveryText(r), CEventTraits::Instance().GetSeverityName(id),
                                 CEventTraits::Instance().GetCategoryName(id), CEventsAuditModel::EventText(r.name)};
  for (int c = 0; c < 4; ++c) LvSetItemText(list, row, c + 1, const_cast<wchar_t*>(texts[c].c_str()));
}

// Without a filter the line counts the recorded and the suppressed events among the rows; with one
// it names the filter instead.
void CEventsAuditSettingsDlg::RefreshStatus() {
  std::wstring text;
  if (m_filter.empty()) {
    const auto [recorded, suppressed] = m_model.Counts(m_rows);
    text = ob_ctl::StrFormat(ob_ctl::LoadUiString(CEventsAuditModel::kStatusText).c_str(), recorded, suppressed);
  } else {
    text = ob_ctl::StrFormat(ob_ctl::LoadUiString(CEventsAuditModel::kFilteredStatusText).c_str(), m_filter.c_str());
  }
  ::SetDlgItemTextW(m_hWnd, 1064, text.c_str());
}

// Returns record indices and not row numbers, which is what the model's methods take.
std::vector<std::size_t> CEventsAuditSettingsDlg::Selected() const {
  std::vector<std::size_t> selected;
  HWND list = ::GetDlgItem(m_hWnd, 1179);
  for (int row = LvGetNextItem(list, -1, LVNI_SELECTED); row >= 0;
       row = LvGetNextItem(list, row, LVNI_SELECTED))
    selected.push_back(m_rows[static_cast<std::size_t>(row)]);
  return selected;
}

LRESULT CEventsAuditSettingsDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // Only the list 1179 is dealt with here. Notifications from other controls are marked as not
  // handled and go on to their usual processing.
  if (!header || header->idFrom != 1179) {
    handled = FALSE;
    return 0;
  }
  if (header->code == LVN_ITEMCHANGING) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    if (m_updating || change->uChanged != LVIF_STATE || change->iItem < 0) return FALSE;
    // The exclusive or leaves the bits that differ. Going from ticked (0x2000) to empty (0x1000)
    // gives 0x3000, which lies in the state-image mask; a mere change of selection or focus leaves
    // that part zero.
    const bool checkChanged = ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0;
    const auto& r = m_model.Records()[m_rows[static_cast<std::size_t>(change->iItem)]];
    // A result of TRUE makes the list keep the old state, so the box of an unsuppressable event
    // does not move at all. Selecting such a row still works.
    const BOOL refuse = checkChanged && m_model.IsUnsuppressable(static_cast<std::uint32_t>(r.id));
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, refuse);
    return refuse;
  }
  if (header->code == LVN_ITEMCHANGED) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    if (m_updating || change->uChanged != LVIF_STATE || change->iItem < 0) return 0;
    // Passes over changes of selection or focus, and states without a box, so that only a real
    // change of the tick reaches the model.
    if (!(change->uNewState & LVIS_STATEIMAGEMASK) ||
        ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) == 0)
      return 0;
    // RefreshRow changes the row's texts, and the notifications that brings must not come back in
    // here as edits.
    m_updating = true;
    const bool suppressed = (change->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(1);
    // Row, counts and OK button follow only if the model took the request.
    if (m_model.RequestSuppression(m_rows[static_cast<std::size_t>(change->iItem)], suppressed)) {
      RefreshRow(change->iItem);
      RefreshStatus();
      ::EnableWindow(GetDlgItem(IDOK), TRUE);
    }
    m_updating = false;
    return 0;
  }
  if (header->code == LVN_ITEMACTIVATE) {
    OpenPopup();
    return 0;
  }
  if (header->code == NM_CUSTOMDRAW) {
    // A suppressed event's row is drawn in the grey-text colour.
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
    // The list sends the later drawing stages only when each stage asks for them: first for the
    // items, then, from the item's stage, for the cells.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
    // The item number is used as an index into m_rows, so a row beyond its end is left to the
    // list's own drawing.
    if (row >= m_rows.size()) return CDRF_DODEFAULT;
    const auto& record = m_model.Records()[m_rows[row]];
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      if (record.suppressed) draw->clrText = ::GetSysColor(COLOR_GRAYTEXT);
      return CDRF_NOTIFYSUBITEMDRAW;
    }
    // Only the severity cell is drawn here, and only if the icons were loaded; otherwise the list
    // draws the name as plain text. The grey is set again because this stage passes its own
    // colour.
    if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) && draw->iSubItem == 2 && m_images) {
      // The severity's icon one pixel in from the cell's corner, its name after it.
      if (record.suppressed) draw->clrText = ::GetSysColor(COLOR_GRAYTEXT);
      HDC dc = draw->nmcd.hdc;
      RECT cell = draw->nmcd.rc;
      ::FillRect(dc, &cell, CBrush(::CreateSolidBrush(draw->clrTextBk)));
      const auto id = static_cast<std::uint32_t>(record.id);
      int side = 0, unused = 0;
      ImageList_GetIconSize(m_images, &side, &unused);
      ImageList_Draw(m_images, CEventTraits::Instance().GetSeverityImage(id), dc, cell.left + 1, cell.top + 1,
                     ILD_TRANSPARENT);
      RECT text = cell;
      // One pixel of margin, the icon and a gap of three: with icons 16 pixels wide the name
      // starts 20 pixels into the cell.
      text.left += 1 + side + 3;
      text.right -= 2;
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, draw->clrText);
      const std::wstring name = CEventTraits::Instance().GetSeverityName(id);
      ::DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
      // The list draws nothing more in this cell, which is why the background was filled above as
      // well.
      return CDRF_SKIPDEFAULT;
    }
    return CDRF_DODEFAULT;
  }
  handled = FALSE;
  return 0;
}

// Opens the popup on the combined state of the selected events and applies the answer to each of
// them. Nothing happens without a selection or after a cancel. Afterwards OK is enabled or
// disabled by whether the model reports any changes.
void CEventsAuditSettingsDlg::OpenPopup() {
  const auto selected = Selected();
  if (selected.empty() || !m_popup) return;
  const auto answer = m_popup(m_hWnd, m_model.PopupState(selected));
  if (!answer) return;
  m_model.ApplyPopup(selected, *answer);
  HWND list = GetDlgItem(1179);
  // The popup can change whether an event is suppressed, so the boxes are set again from the
  // records, without OnNotify taking that for clicks.
  m_updating = true;
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    // The selection holds record indices, so the rows are found through m_rows: with m_rows {2, 5,
    // 7} and record 7 selected, row 2 is refreshed.
    for (std::size_t index : selected) {
      if (m_rows[row] != index) continue;
      RefreshRow(static_cast<int>(row));
      LvSetCheckState(list, static_cast<int>(row), !m_model.Records()[index].suppressed);
    }
  }
  m_updating = false;
  RefreshStatus();
  ::InvalidateRect(list, nullptr, TRUE);
  ::EnableWindow(GetDlgItem(IDOK), m_model.Changes().Any());
}

LRESULT CEventsAuditSettingsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (Id(wParam)) {
    case 1179:
      // An enabled OK button already means that the list was loaded and something changed, so the
      // condition passed on is simply true.
      if (Code(wParam) == 1039 && ::IsWindowEnabled(GetDlgItem(IDOK)))
        WhenAnswered([] { return true; }, [this] { OnOK(); });
      break;
    case 1003:
      if (Code(wParam) == BN_CLICKED) WhenAnswered([this] { return m_loaded; }, [this] { OpenPopup(); });
      break;
    default:
      OkOrCancel(m_hWnd, Id(wParam), [this] { return m_loaded; }, [this] { OnOK(); });
      break;
  }
  return 0;
}

void CEventsAuditSettingsDlg::OnOK() {
  // Sent on the dialog's worker under the wait cursor; the list, the boxes and
  // the end of the dialog come with the answer.
  m_saving = true;
  // The lists and changes are copied before the call starts, so the worker does not read the model
  // while the window may still use it.
  m_calls.Run([lists = m_model.Lists(), changes = m_model.Changes()] { return CEventsAuditModel::Send(lists, changes); },
              [this](const console::CCallAnswer<CEventsAuditModel::SSent>& answer) {
                // Cleared before the outcome is looked at, so that after a failed save Cancel
                // closes the dialog directly again.
                m_saving = false;
                try {
                  // Apply returns the ids of the events that were to be suppressed but stay
                  // recorded. They do not count as a failure: the list is filled again, the
                  // message names them, as in "12, 57", and the dialog still ends with IDOK.
                  const auto kept = m_model.Apply(answer.Get());
                  if (!kept.empty()) {
                    // The server's answer: these stay recorded, and the list says so.
                    std::wstring ids;
                    for (std::uint32_t id : kept) ids += (ids.empty() ? L"" : L", ") + std::to_wstring(id);
                    Fill();
                    ob_ctl::ShowWzdMessage(
                        m_hWnd, ob_ctl::StrFormat(ob_ctl::LoadUiString(kNotSuppressedText).c_str(), ids.c_str()),
                        ob_ctl::LoadAppTitle(), MB_ICONWARNING);
                  }
                } catch (const CSaveError& e) {
                  // A save may fail after some lists were already changed. Their names are joined
                  // with commas and added to the error, so the user knows what has taken effect.
                  // The dialog stays open.
                  std::string text = e.what();
                  if (!e.Applied().empty()) {
                    std::wstring lists;
                    for (const auto& name : e.Applied()) lists += (lists.empty() ? L"" : L", ") + FromUtf8(name);
                    text += "\n" +
                            ToUtf8(ob_ctl::StrFormat(ob_ctl::LoadUiString(kAppliedListsText).c_str(), lists.c_str()));
                  }
                  ShowError(m_hWnd, kEventsSaveFailedText, std::runtime_error(text));
                  return;
                } catch (const std::exception& e) {
                  ShowError(m_hWnd, kEventsSaveFailedText, e);
                  return;
                }
                End(m_hWnd, IDOK);
              },
              true);
}

// ---- CSnmpSettingsDlg ----

LRESULT CSnmpSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  m_calls.Attach(m_hWnd);
  // The group stays off until the answer tells whether notifications are enabled. The port box
  // takes five characters at most, which is enough for 65535.
  EnableGroup(false);
  ::SendDlgItemMessageW(m_hWnd, 1047, EM_LIMITTEXT, 5, 0);
  // Nothing to switch or save until the settings are read.
  ::EnableWindow(GetDlgItem(1138), FALSE);
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  m_calls.Run(
      [] {
        rarod::snmp_settings_t settings;
        cmidGetSnmpNotificationsSettings(&settings);
        return settings;
      },
      [this](const console::CCallAnswer<rarod::snmp_settings_t>& answer) {
        try {
          // The whole structure is kept, since OnOK starts from it and replaces only what the
          // dialog edits.
          m_loaded = answer.Get();
          Check(m_hWnd, 1138, m_loaded.enabled);
          EnableGroup(m_loaded.enabled);
          ::SetDlgItemTextW(m_hWnd, 1201, m_loaded.text_d.c_str());
          ::SetDlgItemTextW(m_hWnd, 1046, m_loaded.host.c_str());
          ::SetDlgItemTextW(m_hWnd, 1048, m_loaded.community.c_str());
          ::SetDlgItemTextW(m_hWnd, 1047, m_loaded.port.c_str());
        } catch (const std::exception& e) {
          ShowError(m_hWnd, kSnmpLoadFailedText, e);
        }
        ::EnableWindow(GetDlgItem(1138), TRUE);
        // Stands after the texts are set, whose EN_CHANGE must not count as an edit, and before
        // UpdateOk, which does nothing without it. It is also set after a failed read, so the user
        // can still enter the settings.
        m_initialised = true;
        ::SetFocus(GetDlgItem(m_loaded.enabled ? 1046 : 1138));
        UpdateOk();
      },
      true);
  // FALSE tells the dialog manager not to place the focus. The answer above gives it to the host
  // box or to the check box once they are enabled.
  return FALSE;
}

void CSnmpSettingsDlg::EnableGroup(bool on) { Enable(m_hWnd, {1060, 1024, 1051, 1080, 1052, 1158, 1046, 1047, 1048, 1201}, on); }

void CSnmpSettingsDlg::UpdateOk() {
  // While the settings are being read OK has to stay disabled, whatever the controls hold.
  if (!m_initialised) return;
  ::EnableWindow(GetDlgItem(IDOK), SnmpOkEnabled(m_modified, Checked(m_hWnd, 1138), ItemText(m_hWnd, 1046),
                                                 ItemText(m_hWnd, 1047), ItemText(m_hWnd, 1048),
                                                 ItemText(m_hWnd, 1201)));
}

LRESULT CSnmpSettingsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (Id(wParam)) {
    case 1046:
    case 1047:
    case 1048:
      if (Code(wParam) == EN_CHANGE && m_initialised) {
        m_modified = true;
        UpdateOk();
      }
      break;
    case 1138:
      if (Code(wParam) == BN_CLICKED && m_initialised) {
        m_modified = true;
        // The group is switched before the OK button is worked out anew, so both follow the same
        // state of the check box.
        EnableGroup(Checked(m_hWnd, 1138));
        UpdateOk();
      }
      break;
    default:  // while the save is out, OK and Cancel wait for its answer
      OkOrCancel(m_hWnd, Id(wParam), [this] { return m_initialised; }, [this] { OnOK(); });
      break;
  }
  return 0;
}

void CSnmpSettingsDlg::OnOK() {
  rarod::snmp_settings_t settings = m_loaded;  // the trap identifiers go back as loaded
  settings.enabled = Checked(m_hWnd, 1138);
  // Blanks around the host are dropped, while the community goes out exactly as typed.
  settings.host = Trim(ItemText(m_hWnd, 1046));
  settings.community = ItemText(m_hWnd, 1048);
  settings.port = ItemText(m_hWnd, 1047);
  // Port and host are checked only when notifications are on, so they can be switched off while a
  // field is empty or wrong.
  if (settings.enabled) {
    std::uint32_t port = 0;
    const NumberCheck check = ParseNumber(settings.port, 1, 65535, port);
    if (check != NumberCheck::Ok) {
      FieldError(m_hWnd, 1047, check, 1, 65535);
      return;
    }
    // The port is sent as the number that was parsed, written in plain decimal, and not as the
    // text in the box.
    settings.port = std::to_wstring(port);
    if (!IsSnmpHostAddress(settings.host)) {
      ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(kSnmpAddressText), ob_ctl::LoadAppTitle(), MB_ICONERROR);
      return;
    }
  }
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  console::RunThenEnd(m_calls, m_hWnd, m_ended, [settings] { cmidSetSnmpNotificationsSettings(settings); },
                      [this](const std::exception& e) { ShowError(m_hWnd, kSnmpSaveFailedText, e); }, &m_saving);
}

// ---- CConsoleSettingsDlg ----

LRESULT CConsoleSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  m_calls.Attach(m_hWnd);
  ::SendDlgItemMessageW(m_hWnd, 1191, EM_LIMITTEXT, 5, 0);
  ::SendDlgItemMessageW(m_hWnd, 1192, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(1191)), 0);
  // Nothing to switch or save until the options are read.
  Enable(m_hWnd, {1138, 1139, 1140, 1141, 1142, 1191, 1192, 1421, 1422}, false);
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ReadOptions(
      m_hWnd, ServerOptionNames(), [this](const auto& options) { m_loaded = ReadServerOptions(options); },
      [this] {
        // Two copies: m_loaded stays as the server gave it and m_edited takes the user's values.
        // OnOK passes both to ChangedServerOptions, which makes the options to send.
        m_edited = m_loaded;
        Check(m_hWnd, 1138, m_edited.addRoute);
        Check(m_hWnd, 1139, m_edited.smcAcctrl);
        Check(m_hWnd, 1140, m_edited.smcAlctrl);
        Check(m_hWnd, 1141, m_edited.sessionLevels);
        // An interval of 0 means switched off. The check box shows that, and the four controls for
        // the number follow the box.
        Check(m_hWnd, 1142, m_edited.interval != 0);
        Enable(m_hWnd, {1138, 1139, 1140, 1141, 1142}, true);
        EnableInterval();
        ::SetDlgItemTextW(m_hWnd, 1191, std::to_wstring(m_edited.interval).c_str());
        ::EnableWindow(GetDlgItem(IDOK), FALSE);  // until something changes
        FocusFirstControl(m_hWnd);
        // Set last, because writing the number into 1191 sends EN_CHANGE, which would otherwise
        // enable OK before the user has changed anything.
        m_initialised = true;
      });
  return TRUE;
}

void CConsoleSettingsDlg::EnableInterval() { Enable(m_hWnd, {1191, 1192, 1421, 1422}, Checked(m_hWnd, 1142)); }

LRESULT CConsoleSettingsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  const WORD id = Id(wParam);
  // Relies on the five check boxes having consecutive ids, 1138 to 1142. A click enables OK even
  // if it brings back the old value.
  if ((id >= 1138 && id <= 1142 && Code(wParam) == BN_CLICKED) || (id == 1191 && Code(wParam) == EN_CHANGE)) {
    if (!m_initialised) return 0;
    ::EnableWindow(GetDlgItem(IDOK), TRUE);
    EnableInterval();
  } else {
    OkOrCancel(m_hWnd, id, [this] { return m_initialised; }, [this] { OnOK(); });
  }
  return 0;
}

LRESULT CConsoleSettingsDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  handled = FALSE;  // the up-down goes on with its own processing
  if (header && header->idFrom == 1192 && header->code == UDN_DELTAPOS) {
    const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
    // The step starts from the number as it stands in the box, typed or not. Writing the result
    // back sends EN_CHANGE, and through it OnCommand enables OK.
    const std::int32_t value = StepInterval(ItemText(m_hWnd, 1191), change->iDelta);
    ::SetDlgItemTextW(m_hWnd, 1191, std::to_wstring(value).c_str());
  }
  return 0;
}

void CConsoleSettingsDlg::OnOK() {
  m_edited.addRoute = Checked(m_hWnd, 1138);
  m_edited.smcAcctrl = Checked(m_hWnd, 1139);
  m_edited.smcAlctrl = Checked(m_hWnd, 1140);
  m_edited.sessionLevels = Checked(m_hWnd, 1141);
  if (Checked(m_hWnd, 1142)) {
    std::uint32_t value = 0;
    // 0 is kept for "switched off", so a typed interval starts at 1. A refused value returns with
    // m_edited partly changed, which does no harm, as the next OK reads the controls again.
    const NumberCheck check = ParseNumber(ItemText(m_hWnd, 1191), 1, 86400, value);
    if (check != NumberCheck::Ok) {
      FieldError(m_hWnd, 1191, check, 1, 86400);
      return;
    }
    m_edited.interval = static_cast<std::int32_t>(value);
  } else {
    m_edited.interval = 0;
  }
  // The options are worked out here from both copies and travel with the call, so the worker does
  // not read the dialog's members.
  console::RunThenEnd(
      m_calls, m_hWnd, m_ended, [options = ChangedServerOptions(m_loaded, m_edited)] { cmidSetOptions(options); },
      [this](const std::exception& e) { ShowError(m_hWnd, kOptionsSaveFailedText, e); }, &m_saving);
}

// ---- CEventDetailsDlg ----

LRESULT CEventDetailsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  // The step buttons are pictures; their template captions only name them.
  ::SetDlgItemTextW(m_hWnd, 1051, L"");
  ::SetDlgItemTextW(m_hWnd, 1052, L"");
  ::SetWindowTextW(m_hWnd, ob_ctl::LoadUiString(kDetailsTitleText).c_str());
  ShowDetails();
  // EnableNavigation may have been called before the window existed; its count was stored and
  // takes effect now. A negative value leaves the buttons as the template has them.
  if (m_navigation >= 0) EnableNavigation(m_navigation);
  return TRUE;
}

// Works before the dialog opens and while it is open: the details are stored in either case, and
// OnInitDialog shows them if there is no window yet.
void CEventDetailsDlg::SetDetails(const SEventDetails& details) {
  m_details = details;
  if (m_hWnd && ::IsWindow(m_hWnd)) ShowDetails();
}

// Only zero or not matters here: both step buttons are enabled or disabled together.
void CEventDetailsDlg::EnableNavigation(int count) {
  m_navigation = count;
  if (m_hWnd && ::IsWindow(m_hWnd)) Enable(m_hWnd, {1051, 1052}, count != 0);
}

void CEventDetailsDlg::ShowDetails() {
  const struct {
    int id;
    const std::wstring* text;
  } fields[] = {{1047, &m_details.timestamp}, {1049, &m_details.severity},  {1039, &m_details.computer},
                {1043, &m_details.code},      {1041, &m_details.component}, {1040, &m_details.category},
                {1042, &m_details.description}};
  for (const auto& f : fields) ::SetDlgItemTextW(m_hWnd, f.id, f.text->c_str());
}

// Takes the labels and values from the controls, so the clipboard gets what the dialog shows, in
// the wording of its labels.
void CEventDetailsDlg::Copy() {
  const int labelIds[7] = {1091, 1092, 1093, 1094, 1095, 1096, 1097};
  std::wstring labels[7];
  for (int i = 0; i < 7; ++i) labels[i] = ItemText(m_hWnd, labelIds[i]);
  // Filled by position, so the ids must follow the order of the structure's members; ShowDetails
  // pairs the same ids with the members by name.
  const SEventDetails shown{ItemText(m_hWnd, 1047), ItemText(m_hWnd, 1049), ItemText(m_hWnd, 1039),
                            ItemText(m_hWnd, 1043), ItemText(m_hWnd, 1041), ItemText(m_hWnd, 1040),
                            ItemText(m_hWnd, 1042)};
  try {
    CopyToClipboard(EventCopyText(labels, shown));
  } catch (const std::exception& e) {
    ShowError(m_hWnd, kCopyFailedText, e);
  }
}

LRESULT CEventDetailsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (Id(wParam)) {
    case 1051:
      // Without an owner the step buttons do nothing.
      if (m_owner) m_owner->Navigate(-1);
      break;
    case 1052:
      if (m_owner) m_owner->Navigate(+1);
      break;
    case 1050:
      Copy();
      break;
    case IDCANCEL:
    case kIdClose:
      EndDialog(Id(wParam));
      break;
    default:
      break;
  }
  return 0;
}

// ---- CClearEventsDlg ----

LRESULT CClearEventsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  // The fields are year, month, weekday and day, so the range is 2 January 1970 to 1 January 2900.
  // Midnight on 2 January lies after the epoch even in zones ahead of UTC, which suits a cut-off
  // held as an unsigned number.
  SYSTEMTIME range[2] = {{1970, 1, 0, 2, 0, 0, 0, 0}, {2900, 1, 0, 1, 0, 0, 0, 0}};
  ::SendDlgItemMessageW(m_hWnd, 1177, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range));
  m_calls.Attach(m_hWnd);
  return TRUE;
}

LRESULT CClearEventsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // While the clearing is out, OK and Cancel wait for its answer: the dialog
  // ends telling what the daemon did.
  OkOrCancel(m_hWnd, Id(wParam), [] { return true; }, [this] { OnOK(); });
  return 0;
}

void CClearEventsDlg::OnOK() {
  // Asked before anything else, as clearing deletes the events. Any answer but Yes returns to the
  // open dialog.
  if (ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(kClearQuestionText), ob_ctl::LoadAppTitle(),
                             MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  std::uint64_t cutOff = 0;
  try {
    SYSTEMTIME date{}, time{};
    // A picker without a chosen value does not answer GDT_VALID. The error thrown then is caught
    // below, so nothing is sent and the dialog stays open.
    if (::SendDlgItemMessageW(m_hWnd, 1177, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date)) != GDT_VALID ||
        ::SendDlgItemMessageW(m_hWnd, 1178, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID)
      ob::ThrowMessage("No date and time are chosen.", OB_WHERE);
    // The day comes from one picker and the time of day from the other; together they make one
    // moment in local time.
    cutOff = LocalCutOff(date, time);
    const std::time_t t = static_cast<std::time_t>(cutOff);
    std::tm local{};
    localtime_r(&t, &local);
    char text[128] = {};
    const std::string format = ToUtf8(ob_ctl::LoadUiString(10120));
    // This text is only for the log. If the format resource is empty, the date is written like
    // 2024-05-17 08:30:00.
    std::strftime(text, sizeof text, format.empty() ? "%Y-%m-%d %H:%M:%S" : format.c_str(), &local);
    ob_log::InfoFormat("Deleting events before '%s' date.", std::string(text));
  } catch (const std::exception& e) {
    ShowError(m_hWnd, kClearFailedText, e);
    return;
  }
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  m_saving = true;
  m_calls.Run([cutOff] { cmidClearEvents(cutOff); },
              [this, cutOff](const console::CCallAnswer<void>& answer) {
                m_saving = false;
                try {
                  answer.Get();
                } catch (const std::exception& e) {
                  ShowError(m_hWnd, kClearFailedText, e);
                  return;
                }
                // Kept only after the clearing succeeded, so a failed attempt does not leave a
                // cut-off that was not carried out.
                m_cutOff = cutOff;
                End(m_hWnd, IDOK);
              },
              true);
}

// ---- Entry points ----

INT_PTR ShowAuditOptions(HWND parent) {
  CAuditOptionsDlg dialog;
  return dialog.DoModal(parent);
}
INT_PTR ShowEventsAuditSettings(HWND parent) {
  CEventsAuditSettingsDlg dialog;
  return dialog.DoModal(parent);
}
INT_PTR ShowSnmpSettings(HWND parent) {
  CSnmpSettingsDlg dialog;
  return dialog.DoModal(parent);
}
INT_PTR ShowConsoleSettings(HWND parent) {
  CConsoleSettingsDlg dialog;
  return dialog.DoModal(parent);
}
// ---- Find in the events list ----

std::wstring CEventsFindDlg::Typed() const {
  const std::wstring text = ItemText(m_hWnd, kText);
  const auto first = text.find_first_not_of(L" \t");
  // A text of blanks only has no first character to start from, and substr would throw for npos.
  // Otherwise " ab c " has its first at 1 and its last at 4, which gives the four characters "ab
  // c".
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

LRESULT CEventsFindDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitSkin(m_hWnd);
  // The last text again, selected, so that typing replaces it.
  ::SetDlgItemTextW(m_hWnd, kText, m_text.c_str());
  ::SendDlgItemMessageW(m_hWnd, kText, EM_SETSEL, 0, -1);
  ::EnableWindow(GetDlgItem(IDOK), !Typed().empty());
  ::SetFocus(GetDlgItem(kText));
  return FALSE;  // the focus is set
}

LRESULT CEventsFindDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = Id(wParam);
  if (id == kText && HIWORD(wParam) == EN_CHANGE) {
    ::EnableWindow(GetDlgItem(IDOK), !Typed().empty());
  } else if (id == IDOK) {
    // The text is checked once more here, so the dialog cannot end with IDOK and an empty text
    // even if the command arrives while the button is disabled.
    m_text = Typed();
    if (!m_text.empty()) EndDialog(IDOK);
  } else if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
  } else {
    handled = FALSE;
  }
  return 0;
}

// The parameter goes both ways: it is shown when the dialog opens and is replaced only on OK.
// After a cancel the caller's text is unchanged.
bool AskEventsFindText(HWND parent, std::wstring& text) {
  CEventsFindDlg dialog(text);
  if (dialog.DoModal(parent) != IDOK) return false;
  text = dialog.Text();
  return true;
}

INT_PTR ShowClearEvents(HWND parent) {
  CClearEventsDlg dialog;
  return dialog.DoModal(parent);
}

// The names are the keys under which the host gets these functions, so they must match what its
// callers ask for. The find dialog is not among them, as it also takes and returns a text.
void RegisterAuditDialogs(ob_console::CDialogHost& host) {
  host.RegisterDialog(L"AuditOptions", ShowAuditOptions);
  host.RegisterDialog(L"EventsAuditSettings", ShowEventsAuditSettings);
  host.RegisterDialog(L"SnmpSettings", ShowSnmpSettings);
  host.RegisterDialog(L"ConsoleSettings", ShowConsoleSettings);
  host.RegisterDialog(L"ClearEvents", ShowClearEvents);
}

}  // namespace admin_audit
