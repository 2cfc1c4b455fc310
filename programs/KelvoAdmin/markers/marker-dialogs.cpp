/*
 * Runs the console's dialogs for datastore information, e-mail notifications and mandatory access,
 * and registers dialogs and a page with the host by name. The two editing dialogs share one path:
 * OnInitDialog starts a read through m_calls, the answer fills the controls, and OK gathers the
 * input and writes it through console::RunThenEnd. Until the read has answered there is nothing to
 * save, which m_ready and m_loaded record. m_ended marks a dialog that has finished, so steps
 * still waiting in m_calls do nothing. The datastore dialog just shows texts prepared by its
 * constructor.
 */
#include "programs/KelvoAdmin/markers/marker-dialogs.h"

#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "programs/KelvoAdmin/markers/matrix-dlg.h"
#include "programs/KelvoAdmin/markers/smarker-trumps.h"
#include "programs/KelvoAdmin/markers/smarkers-page.h"
#include "ui-console/dialog-host.h"

namespace markers {
namespace {

// Controls that are switched as a group: Load turns both groups off, and ApplyEnabling sets each
// one from the answer of EmailEnabling. A control added to the dialog has to join a group to
// follow these changes.
constexpr int kGroupA[] = {521, 1024, 1051, 1080, 1052, 1158, 518, 517, 523, 522, 519, 527};
constexpr int kGroupB[] = {1053, 1428, 1356, 520, 524, 1361};
constexpr int kTestLink = 526;

void Centre(HWND hwnd) {
  CWindow window(hwnd);
  window.CenterWindow(GetParent(hwnd));
}

// White background and transparent static texts, as the console's skinned
// dialogs. Check boxes ask with WM_CTLCOLORBTN in this window layer (where
// Windows asks with WM_CTLCOLORSTATIC): they get the same.
bool Colour(UINT msg, WPARAM wp, HBRUSH white, INT_PTR& result) {
  if (msg != WM_CTLCOLORDLG && msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORBTN) return false;
  SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  // The brush is used for painting after this returns, so it has to outlive the message; the
  // dialogs keep it in m_white.
  result = reinterpret_cast<INT_PTR>(white);
  return true;
}

// A control missing from the template, or one that cannot be skinned, is passed over. The caller's
// vector takes ownership of the new object, which keeps it alive as long as the dialog object.
void AddBlueButton(HWND dialog, int id, std::vector<std::unique_ptr<ob_ctl::ISkinControl>>& controls) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return;
  ob_ctl::ISkinControl* made = nullptr;
  if (ob_ctl::CreateBlueButton(item, made, 0, 0, 0, L"") && made != nullptr) controls.emplace_back(made);
}

std::wstring Text(unsigned id) { return ob_ctl::LoadUiString(id); }

int Message(HWND parent, unsigned id, UINT type) {
  return ob_ctl::ShowWzdMessage(parent, Text(id), ob_ctl::LoadAppTitle(), type);
}

// Puts the reason from the exception, converted from UTF-8, under the dialog's own text with a
// blank line between.
void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, Text(id) + L"\n\n" + ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(),
                         MB_ICONERROR);
}

std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  // One extra character for the terminator that GetWindowTextW writes; the text is then cut to
  // what was really read. A missing or empty control gives an empty text.
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int read = GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
  return text;
}

// The password edit's text, only ever in wiping memory.
ob_str::shredded_wstring PasswordText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  ob_str::shredded_wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int read = GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
  return text;
}

// "%s" in a text of ours replaced by the argument (no printf over a string
// that could come from a translation).
std::wstring WithArgument(std::wstring text, const std::wstring& argument) {
  const auto at = text.find(L"%s");
  // Replaces the first "%s" alone and leaves a text without one as it is: "Server %s" with "mail"
  // gives "Server mail". A "%s" inside the argument is not expanded again.
  if (at != std::wstring::npos) text.replace(at, 2, argument);
  return text;
}

void FocusAndSelect(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  SendMessageW(item, EM_SETSEL, 0, -1);
  SetFocus(item);
}

// A signed whole number as typed, or nothing.
std::optional<long> WholeNumber(const std::wstring& text) {
  const std::wstring t = TrimSpaces(text);
  if (t.empty() || t.size() > 10) return std::nullopt;
  // A sign is skipped here and applied at the end: "-25" is read as 25 and returned as -25. A sign
  // on its own, or a character other than a digit as in "12a", gives nothing. Whether the number
  // makes sense is left to the caller.
  std::size_t i = (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  long value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < L'0' || t[i] > L'9') return std::nullopt;
    value = value * 10 + (t[i] - L'0');
  }
  return t[0] == L'-' ? -value : value;
}

}  // namespace

// ---- Datastore information

CDatastoreInfoDlg::CDatastoreInfoDlg(const rarod::datastore_t& datastore)
    : m_texts(DatastoreTexts(datastore)), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CDatastoreInfoDlg::~CDatastoreInfoDlg() = default;

LRESULT CDatastoreInfoDlg::OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&) {
  // Stays 0 for a message that Colour does not take.
  INT_PTR result = 0;
  Colour(msg, dc, m_white, result);
  return result;
}

LRESULT CDatastoreInfoDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  Centre(m_hWnd);
  AddBlueButton(m_hWnd, IDCANCEL, m_controls);
  const std::pair<int, const std::wstring*> texts[] = {
      {1199, &m_texts.name},     {1378, &m_texts.url},       {1092, &m_texts.type},
      {1093, &m_texts.capacity}, {1094, &m_texts.freeSpace}, {1095, &m_texts.usedSpace},
      {1418, &m_texts.hosts}};
  for (const auto& [id, text] : texts) {
    // The first text that cannot be set stops the fill with an error box, but the dialog stays
    // open. Returning FALSE then tells the dialog manager to leave the focus where FocusAndSelect
    // put it.
    if (!::SetDlgItemTextW(m_hWnd, id, text->c_str())) {
      FocusAndSelect(m_hWnd, id);
      Message(m_hWnd, 127, MB_ICONERROR);
      return FALSE;
    }
  }
  return TRUE;
}

LRESULT CDatastoreInfoDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

// ---- E-mail notification settings

CEmailNotificationsDlg::CEmailNotificationsDlg() : m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CEmailNotificationsDlg::~CEmailNotificationsDlg() {
  // The form may still hold a typed password when the dialog goes, whichever way it was closed.
  ob_str::Shred(m_form.password);
}

LRESULT CEmailNotificationsDlg::OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&) {
  INT_PTR result = 0;
  Colour(msg, dc, m_white, result);
  return result;
}

LRESULT CEmailNotificationsDlg::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  if (id == IDOK && code == 0) {
    // The step may have to wait for a running call, and the dialog can end meanwhile, so m_ended
    // is tested when the step runs and not when the button is pressed.
    m_calls.WhenIdle([this] {
      if (!m_ended) OnOk();
    });
  } else if (id == IDCANCEL) {
    const auto cancel = [this] {
      if (m_ended) return;
      // Set before EndDialog, so that steps queued behind this one find the dialog finished.
      m_ended = true;
      EndDialog(IDCANCEL);
    };
    // A read still out is dropped; a save or a test gives its answer first.
    if (m_ready) m_calls.WhenIdle(cancel);
    else cancel();
  } else if (id == kTestLink) {
    if (code == STN_CLICKED) {
      m_calls.WhenIdle([this] {
        if (!m_ended) OnTest();
      });
    }
  } else if (m_ready && (code == 0 || code == EN_CHANGE)) {
    // Setting an edit's text sends EN_CHANGE as well. m_ready becomes true after ToControls has
    // run, so filling the controls is not taken for a change by the user.
    OnChange();
  } else {
    handled = FALSE;
  }
  return 0;
}

LRESULT CEmailNotificationsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  Centre(m_hWnd);
  AddBlueButton(m_hWnd, IDOK, m_controls);
  AddBlueButton(m_hWnd, IDCANCEL, m_controls);
  if (HWND link = ::GetDlgItem(m_hWnd, kTestLink)) {
    ob_ctl::ISkinControl* made = nullptr;
    if (ob_ctl::CreateHotLink(link, made, 0, 0, 0, 400, true, L"", L"") && made != nullptr) m_controls.emplace_back(made);
  }
  ::SendDlgItemMessageW(m_hWnd, 519, UDM_SETRANGE32, 1, kMaxPort);
  ::SendDlgItemMessageW(m_hWnd, 521, EM_LIMITTEXT, 5, 0);
  // Load starts a call at once, so m_calls must be bound to the window first.
  m_calls.Attach(m_hWnd);
  Load();
  return FALSE;  // the focus is set with the settings
}

void CEmailNotificationsDlg::Load() {
  // Nothing to edit, test or save until the settings are read.
  for (const int id : kGroupA) ::EnableWindow(::GetDlgItem(m_hWnd, id), FALSE);
  for (const int id : kGroupB) ::EnableWindow(::GetDlgItem(m_hWnd, id), FALSE);
  for (const int id : {533, 1138, kTestLink, static_cast<int>(IDOK)}) ::EnableWindow(::GetDlgItem(m_hWnd, id), FALSE);
  m_calls.Run(
      [] {
        // Captures nothing of the dialog: the fetch fills a record of its own, and the controls
        // and m_form are touched by the answer function alone.
        rarod::email_settings_t record;
        cmidGetEmailNotificationsSettings(&record);
        return record;
      },
      [this](const console::CCallAnswer<rarod::email_settings_t>& answer) {
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        try {
          m_form = FormFromRecord(answer.Get(), Text(kIdsEmailDefaultSubject));
          ToControls();
        } catch (const std::exception& error) {
          // Covers a failed read and a failed fill. Without the stored settings there is nothing
          // to edit, so the dialog closes after the message.
          ShowError(m_hWnd, 530, error);
          m_ended = true;
          EndDialog(IDCANCEL);
          return;
        }
        for (const int id : {533, 1138}) ::EnableWindow(::GetDlgItem(m_hWnd, id), TRUE);
        // False because nothing has been edited yet; OnChange passes true from the first edit on.
        ApplyEnabling(false);
        // Control 517 belongs to group A, which may be switched off while notifications are off;
        // 533 has just been enabled and can take the focus.
        FocusAndSelect(m_hWnd, m_form.notificationsOn ? 517 : 533);
        m_ready = true;
      },
      true);
}

// Writes the form to the controls. The password is left out, so a stored one does not show up in
// the dialog.
void CEmailNotificationsDlg::ToControls() {
  ::CheckDlgButton(m_hWnd, 533, m_form.notificationsOn ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(m_hWnd, 1138, m_form.notificationsOn ? BST_CHECKED : BST_UNCHECKED);
  ::SetDlgItemInt(m_hWnd, 521, static_cast<UINT>(m_form.port), TRUE);
  ::SetDlgItemTextW(m_hWnd, 517, m_form.recipients.c_str());
  ::SetDlgItemTextW(m_hWnd, 518, m_form.server.c_str());
  ::SetDlgItemTextW(m_hWnd, 522, m_form.sender.c_str());
  ::SetDlgItemTextW(m_hWnd, 527, m_form.subject.c_str());
  ::SetDlgItemTextW(m_hWnd, 520, m_form.user.c_str());
  ::SetDlgItemTextW(m_hWnd, 524, L"");
  ::CheckDlgButton(m_hWnd, 523, m_form.authOn ? BST_CHECKED : BST_UNCHECKED);
  HWND combo = ::GetDlgItem(m_hWnd, 1361);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // Holds the list position of the entry whose index equals m_form.encryption. A value other than
  // 0 or 1 matches nothing, and position 0 is selected instead.
  int selected = -1;
  for (const auto& [index, id] : {std::pair{0, 10129u}, std::pair{1, 10130u}}) {
    const std::wstring name = Text(id);
    const auto at = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), index);
    if (index == m_form.encryption) selected = static_cast<int>(at);
  }
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected < 0 ? 0 : selected), 0);
}

// Copies the controls into m_form and returns false for a port that is not a number from 1 to
// kMaxPort. In that case it stops before the other fields, which keep their earlier values; OnOk
// and OnTest then give up before a record is built.
bool CEmailNotificationsDlg::FromControls() {
  m_form.notificationsOn = ::IsDlgButtonChecked(m_hWnd, 533) == BST_CHECKED;
  const std::optional<long> port = WholeNumber(ItemText(m_hWnd, 521));
  if (port) m_form.port = static_cast<int>(*port);
  if (!port || *port < 1 || *port > kMaxPort) {
    ::MessageBeep(0);
    ::SetFocus(::GetDlgItem(m_hWnd, 521));
    return false;
  }
  m_form.recipients = ItemText(m_hWnd, 517);
  m_form.server = ItemText(m_hWnd, 518);
  m_form.sender = ItemText(m_hWnd, 522);
  m_form.subject = ItemText(m_hWnd, 527);
  m_form.user = ItemText(m_hWnd, 520);
  // The previous password is wiped before the new one replaces it, as this runs again with each
  // change in the dialog.
  ob_str::Shred(m_form.password);
  m_form.password = PasswordText(m_hWnd, 524);
  m_form.authOn = ::IsDlgButtonChecked(m_hWnd, 523) == BST_CHECKED;
  m_form.encryption = static_cast<int>(::SendDlgItemMessageW(m_hWnd, 1361, CB_GETCURSEL, 0, 0));
  return true;
}

// EmailEnabling decides from m_form and not from the controls, so the form must be brought up to
// date first, as OnChange does.
void CEmailNotificationsDlg::ApplyEnabling(bool changed) {
  const SEmailEnabling e = EmailEnabling(m_form, changed);
  for (const int id : kGroupA) ::EnableWindow(::GetDlgItem(m_hWnd, id), e.groupA);
  for (const int id : kGroupB) ::EnableWindow(::GetDlgItem(m_hWnd, id), e.groupB);
  ::EnableWindow(::GetDlgItem(m_hWnd, kTestLink), e.test);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), e.ok);
}

void CEmailNotificationsDlg::OnChange() {
  FromControls();
  ApplyEnabling(true);
}

void CEmailNotificationsDlg::ShowPortError() {
  FocusAndSelect(m_hWnd, 521);
  Message(m_hWnd, kIdsEmailPortRange, MB_ICONERROR);
}

bool CEmailNotificationsDlg::Validate() {
  // The function passed in asks the user a yes/no question during the checks and returns true for
  // Yes. The result is 0 when the form may be used, otherwise the text id of the check that
  // failed.
  const unsigned failed = ValidateEmail(m_form, [&](unsigned id, const std::wstring& argument) {
    return ob_ctl::ShowWzdMessage(m_hWnd, WithArgument(Text(id), argument), ob_ctl::LoadAppTitle(),
                                  MB_YESNO | MB_ICONWARNING) == IDYES;
  });
  switch (failed) {
    case 0:
      return true;
    case kIdsEmailEmptySender:
    case kIdsEmailRecipients:
      Message(m_hWnd, failed, MB_ICONWARNING);
      return false;
    case kIdsEmailEmptySubject:
      FocusAndSelect(m_hWnd, 527);
      return false;
    // Ids not named above send the user to the password field 524. As with the empty subject, no
    // box is shown from here.
    default:
      FocusAndSelect(m_hWnd, 524);
      return false;
  }
}

// Input is checked in steps that each leave the dialog open on failure: the port, then
// ValidateEmail's rules, then building the record.
void CEmailNotificationsDlg::OnOk() {
  if (!FromControls()) {
    ShowPortError();
    return;
  }
  if (!Validate()) return;
  rarod::email_settings_t record;
  try {
    // The worker gets its own copy of this record, so the write does not depend on m_form or on
    // controls that may change meanwhile.
    record = BuildEmailRecord(m_form);
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 531, error);
    return;
  }
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  console::RunThenEnd(m_calls, m_hWnd, m_ended, [record] { cmidSetEmailNotificationsSettings(record); },
                      [this](const std::exception& e) { ShowError(m_hWnd, 531, e); });
}

// Tests the values now in the controls, saved or not, after the same checks as OnOk. Nothing is
// stored, and the dialog stays open whatever the result.
void CEmailNotificationsDlg::OnTest() {
  if (!FromControls()) {
    ShowPortError();
    return;
  }
  if (!Validate()) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  rarod::email_settings_t record;
  try {
    record = BuildEmailRecord(m_form);
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 532, error);
    return;
  }
  // Sent on the dialog's worker under the wait cursor; the box comes with the answer.
  m_calls.Run([record] { cmidTestEmailAlert(record); },
              [this](const console::CCallAnswer<void>& answer) {
                try {
                  // The test has no value to hand back; the call is made for the exception that
                  // reports a failure.
                  answer.Get();
                } catch (const std::exception& error) {
                  ShowError(m_hWnd, 532, error);
                  return;
                }
                ob_ctl::ShowWzdMessage(m_hWnd, Text(537), Text(538), MB_ICONINFORMATION);
              },
              true);
}

// ---- Mandatory access options

COptionsDlg::COptionsDlg() : m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

COptionsDlg::~COptionsDlg() = default;

LRESULT COptionsDlg::OnCtlColor(UINT msg, WPARAM dc, LPARAM, BOOL&) {
  INT_PTR result = 0;
  Colour(msg, dc, m_white, result);
  return result;
}

LRESULT COptionsDlg::OnListItemChanged(int, LPNMHDR header, BOOL& handled) {
  // Changes the dialog makes itself also arrive here. m_filling is set around them, so they
  // neither spread to other rows nor update OK one row at a time.
  if (!m_filling) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    if ((change->uChanged & LVIF_STATE) != 0 && change->uNewState != change->uOldState) {
      ApplyCheckToSelection(*change);
      UpdateOk();
    }
  }
  handled = FALSE;  // the list's own answer stands
  return 0;
}

LRESULT COptionsDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    // OK needs the loaded choices: writing before the read has answered would store a value built
    // from an empty list.
    if (!m_ended && m_loaded) OnOk();
  });
  return 0;
}

LRESULT COptionsDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  const auto cancel = [this] {
    // A cancel that waited behind a save can find that the save has already ended the dialog.
    if (m_ended) return;
    m_ended = true;
    EndDialog(IDCANCEL);
  };
  if (m_saving) m_calls.WhenIdle(cancel);
  else cancel();  // a read still out is dropped
  return 0;
}

LRESULT COptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  Centre(m_hWnd);
  AddBlueButton(m_hWnd, IDOK, m_controls);
  AddBlueButton(m_hWnd, IDCANCEL, m_controls);
  HWND list = ::GetDlgItem(m_hWnd, kPartakerList);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  RECT client{};
  ::GetClientRect(list, &client);
  // The list's one column is made as wide as its client area, so the names get the full width.
  column.cx = client.right - client.left;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  m_calls.Attach(m_hWnd);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);  // nothing to write until the kinds are read
  m_calls.Run(
      [] {
        // Both reads go into one call, because Fill needs the stored value and the names together:
        // first holds the option, second the names.
        std::pair<std::vector<rarod::option_t>, std::vector<rarod::option_t>> read;
        cmidGetOptions({kSMarkerTrumps}, &read.first);
        read.second = cmidGetPartakerNames();
        return read;
      },
      [this](const console::CCallAnswer<std::pair<std::vector<rarod::option_t>, std::vector<rarod::option_t>>>& answer) {
        try {
          const auto& read = answer.Get();
          Fill(read.first, read.second);
        } catch (const std::exception& error) {
          ShowError(m_hWnd, 244, error);
        }
        // Set after a failed read too. The list is then empty and so is m_loadedCleared, so the
        // comparison in UpdateOk keeps OK disabled.
        m_loaded = true;
        UpdateOk();
      },
      true);
  return FALSE;
}

void COptionsDlg::Fill(const std::vector<rarod::option_t>& stored, std::vector<rarod::option_t> partakers) {
  HWND list = ::GetDlgItem(m_hWnd, kPartakerList);
  m_filling = true;
  const bool none = stored.empty();
  if (!none) m_loadedValue = stored.front().value;
  m_partakers = std::move(partakers);
  // With no option stored no kind counts as cleared, so all rows start checked. Otherwise the
  // stored value is matched against the names just read.
  m_loadedCleared = none ? std::vector<bool>(m_partakers.size(), false) : ClearedKinds(m_loadedValue, m_partakers);
  for (std::size_t i = 0; i < m_partakers.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = m_partakers[i].value.data();
    // The row carries its index in m_partakers, so Cleared() can map rows back to names without
    // relying on their order in the list.
    item.lParam = static_cast<LPARAM>(i);
    const auto row = ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    // State image 1 is an empty box and 2 a checked one: a cleared kind is shown unchecked.
    state.state = INDEXTOSTATEIMAGEMASK(m_loadedCleared[i] ? 1 : 2);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  m_filling = false;
}

// A check box turned on a selected row turns the other selected rows the same
// way, unless Ctrl is held.
void COptionsDlg::ApplyCheckToSelection(const NMLISTVIEW& change) {
  // The number of the state image sits in bits 12 to 15 of the item state: going from unchecked to
  // checked takes it from 0x1000 to 0x2000, which gives 1 and 2 here.
  const UINT newImage = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
  const UINT oldImage = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
  // Equal images mean that something else changed, such as the selection or the focus, and that
  // must not touch any box.
  if (newImage == 0 || newImage == oldImage || change.iItem < 0) return;
  if ((GetKeyState(VK_CONTROL) & 0x8000) != 0) return;
  HWND list = ::GetDlgItem(m_hWnd, kPartakerList);
  // A box clicked on a row outside the selection changes that row alone.
  if ((::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(change.iItem), LVIS_SELECTED) & LVIS_SELECTED) == 0) {
    return;
  }
  // Each LVM_SETITEMSTATE below sends a change notification back to this dialog. Without the flag,
  // every row set here would start this method again.
  m_filling = true;
  for (int row = -1;;) {
    // The search starts after the given row, so -1 begins at the top; a negative answer ends the
    // loop.
    row = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0) break;
    if (row == change.iItem) continue;
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    state.state = INDEXTOSTATEIMAGEMASK(newImage);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  m_filling = false;
}

// Returns one flag per entry of m_partakers, in that order and not in row order, which makes the
// result comparable with m_loadedCleared and usable by TrumpsValue.
std::vector<bool> COptionsDlg::Cleared() const {
  HWND list = ::GetDlgItem(m_hWnd, kPartakerList);
  std::vector<bool> cleared(m_partakers.size(), false);
  const auto count = ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT row = 0; row < count; ++row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = static_cast<int>(row);
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const auto state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    const auto index = static_cast<std::size_t>(item.lParam);
    // Any state other than checked counts as cleared, and an index outside the vector is ignored.
    if (index < cleared.size()) cleared[index] = ((state & LVIS_STATEIMAGEMASK) >> 12) != 2;
  }
  return cleared;
}

void COptionsDlg::UpdateOk() {
  // Compared as choices, not as texts: a value another tool wrote in its own
  // order reads the same and is not written back unchanged.
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_loaded && Cleared() != m_loadedCleared);
}

void COptionsDlg::OnOk() {
  std::vector<rarod::option_t> options;
  try {
    // The complete value is built anew from all names and their boxes, not patched from the loaded
    // text. If that throws, the error is shown and nothing is sent.
    options = {{kSMarkerTrumps, TrumpsValue(m_partakers, Cleared())}};
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 598, error);
    return;
  }
  // Written on the dialog's worker under the wait cursor; the dialog ends with the answer.
  console::RunThenEnd(
      m_calls, m_hWnd, m_ended, [options] { cmidSetOptions(options); },
      [this](const std::exception& e) { ShowError(m_hWnd, 598, e); }, &m_saving);
}

// The functions run later, when the host opens a dialog by name. Each opening creates a new dialog
// object that lives until DoModal returns, so no input carries over from one opening to the next.
// The datastore dialog is not registered here, as it needs a datastore to be constructed.
void RegisterMarkerDialogs(ob_console::CDialogHost& host, HINSTANCE resources) {
  host.RegisterDialog(L"EmailNotifications",
                      [](HWND parent) { return CEmailNotificationsDlg().DoModal(parent); });
  host.RegisterDialog(L"MandatoryAccess", [](HWND parent) { return COptionsDlg().DoModal(parent); });
  host.RegisterDialog(L"SmarkersMatrix",
                      [resources](HWND parent) { return CSmarkersMatrixDlg(resources).DoModal(parent); });
}

}  // namespace markers

namespace markers {

// The callback and the module handle are copied into the registered function, so the caller's own
// copy of the callback need not outlive this call.
void RegisterMarkerPages(ob_console::CDialogHost& host, HINSTANCE resources, std::function<void(int pageId)> tell) {
  host.RegisterPage(L"SmarkersPage",
                    [resources, tell](HWND parent) { return CSmarkersPage::MakeOwned(parent, tell, resources); });
}

}  // namespace markers
