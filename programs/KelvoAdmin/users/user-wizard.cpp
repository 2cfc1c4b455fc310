/*
 * Runs the pages that edit one CUserWzdData record, owned by CUserWizard and shared by its pages.
 * A page fills its controls from the record when it is created, passes clicks and edits to the
 * rule functions of the models, and writes its boxes back on Next or Finish. Daemon calls go
 * through m_calls, which must be attached to the page's window first, because their answers come
 * back as a window message. Finish works on a copy of the record, and the wizard closes only once
 * that call's answer has set m_committed.
 */
#include "user-wizard.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"
#include "users-common.h"
#include "users-dialogs.h"

namespace kelvo_users {

// ---- Page base

CUserWzdPage::CUserWzdPage(CUserWizard& wizard, UINT id, UINT title, UINT subtitle)
    : CWzdPage(id, title, subtitle), m_wizard(wizard) {
  // The pages are members declared after m_data in CUserWizard, so the shared flag exists before
  // them and outlives them.
  ShareCentredFlag(&wizard.Data().centred);
}

CUserWzdData& CUserWzdPage::Data() { return m_wizard.Data(); }

// The buffer has one place more than the text for the terminating null, and the returned count
// trims it: "anna" takes 5 places and ends at 4. A missing control gives an empty string.
std::wstring CUserWzdPage::Text(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Works as Text does, but reads straight into the shredded string, so no ordinary std::wstring
// here ever holds the password.
ob_str::shredded_wstring CUserWzdPage::Secret(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  ob_str::shredded_wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Deliver runs the answer functions given to m_calls.Run, here on the window's thread, which is
// why they may touch controls.
LRESULT CUserWzdPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

// TRUE ends the cursor's handling while a call is out; otherwise the message passes on to the base
// page.
LRESULT CUserWzdPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CUserWzdPage::OnDestroyPage(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // The wizard closes at once: a call still out is let go and its answer applies nothing.
  m_calls.Close();
  return 0;
}

// Cancel is never offered to OnControl, and whatever OnControl declines goes on to the base page's
// message map.
LRESULT CUserWzdPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  handled = LOWORD(wp) != IDCANCEL && OnControl(LOWORD(wp), HIWORD(wp)) ? TRUE : FALSE;
  return 0;
}

// Notifications from the sheet or from the page itself belong to the base page's wizard handling;
// only those of child controls reach OnListNotify.
LRESULT CUserWzdPage::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  handled = header->hwndFrom != GetSheet() && header->hwndFrom != m_hWnd && OnListNotify(header) ? TRUE : FALSE;
  return 0;
}

// The stock brush belongs to the system, so it can be returned on each call without being freed.
LRESULT CUserWzdPage::OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

// ---- Page 1

bool CUserWzdMainPage1::OnInitPage() {
  auto& d = Data();
  m_calls.Attach(m_hWnd);
  // The realm decides which of an existing principal's boxes may change: they
  // are off until its read answers.
  m_calls.Run([] { return cmidGetDefaultRealmSuffix(); },
              [this](const console::CCallAnswer<std::wstring>& answer) {
                // Get() throws what the call threw. The failure is only logged: m_realm stays
                // empty and the boxes are still enabled by Page1Enabling, with that empty realm.
                try {
                  m_realm = answer.Get();
                } catch (const std::exception& e) {
                  ob_log::Warning(ob_str::Format("CUserWzdMainPage1 cmidGetDefaultRealmSuffix() error '%s'.",
                                                 ob::GetExceptionText(e)));
                }
                if (!Data().isNew)
                  for (const auto& [id, on] : Page1Enabling(Data(), m_realm)) Enable(id, on);
              },
              true);
  // The new form's boxes show its starting words (a password change at the
  // first logon), so Next keeps them unless the administrator changes them.
  const Page1Boxes b = Page1BoxesOf(d.info);
  Check(1135, b.neverExpires);
  Check(1137, b.locked);
  Check(1139, b.changeRequired);
  if (d.isNew) {
    SendMessageW(Item(1053), EM_LIMITTEXT, 512, 0);
    ::SetFocus(Item(1053));
  } else {
    SetDlgItemTextW(m_hWnd, 1053, d.info.text_b.c_str());
    for (int id : {1135, 1137, 1139}) Enable(id, false);
  }
  SetButtons();
  // False for a new principal, because the focus was set here and the dialog's default must not
  // move it.
  return !d.isNew;
}

// For an existing principal the name is read-only, the password controls are off and Next is
// always available. For a new one Next follows the name and both password boxes, so this runs
// again after every edit of the three.
void CUserWzdMainPage1::SetButtons() {
  auto& d = Data();
  if (!d.isNew) {
    for (int id : {1054, 1057, 1435, 1436}) Enable(id, false);
    SendMessageW(Item(1053), EM_SETREADONLY, TRUE, 0);
    SetWizardButtons(PSWIZB_NEXT);
    return;
  }
  SetWizardButtons(Page1NextEnabled(d, Text(1053), Secret(1054), Secret(1057)) ? PSWIZB_NEXT : 0);
}

int CUserWzdMainPage1::OnSetActive() {
  SetButtons();
  return 0;
}

bool CUserWzdMainPage1::OnControl(int id, int code) {
  if ((id == 1053 || id == 1054 || id == 1057) && code == EN_CHANGE) {
    SetButtons();
    return true;
  }
  // Page1Click may change either of these two boxes in answer to the other, so both are written
  // back. The locked box, 1137, is passed in but never rewritten.
  if ((id == 1135 || id == 1139) && code == BN_CLICKED) {
    Page1Boxes b{Checked(1135), Checked(1137), Checked(1139)};
    Page1Click(id, b);
    Check(1135, b.neverExpires);
    Check(1139, b.changeRequired);
    return true;
  }
  return false;
}

// Returning -1 keeps the wizard on this page after the warning; otherwise the id of the privileges
// page is returned.
int CUserWzdMainPage1::OnWizardNext() {
  if (!Page1Next(Data(), Text(1053), Secret(1054), {Checked(1135), Checked(1137), Checked(1139)})) {
    ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(220), ob_ctl::LoadAppTitle(), MB_ICONWARNING);
    return -1;
  }
  return 5022;
}

// ---- Page 2

bool CUserWzdPrivilegesPage::OnInitPage() {
  auto& d = Data();
  HWND list = Item(1506);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  RECT r{};
  ::GetClientRect(list, &r);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = const_cast<wchar_t*>(L"templates");
  // Leaves room for the vertical scroll bar, so that its appearance does not bring up a horizontal
  // one.
  column.cx = r.right - r.left - GetSystemMetrics(SM_CXVSCROLL);
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  SetDlgItemTextW(m_hWnd, 1156, d.info.vmware_account.c_str());
  // Inserting and checking rows sends LVN_ITEMCHANGED. Without this flag Update would run on a
  // half-filled list, before box 1145 has its starting state.
  m_filling = true;
  int row = 0;
  for (const auto& p : PrivilegeRows()) {
    const std::wstring text = ob_ctl::LoadUiString(p.textId);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    item.lParam = static_cast<LPARAM>(p.bit);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    // State image 2 is a checked box and 1 an empty one. With the default role word 0x7D60, a row
    // whose bit is 0x400 would start checked and one whose bit is 0x200 would not.
    state.state = INDEXTOSTATEIMAGEMASK((d.info.roles & p.bit) ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    ++row;
  }
  m_filling = false;
  Check(1145, Page2InitiallyGranted(d.info));
  // Comes last because it reads both the rows and box 1145.
  Update();
  return true;
}

// Element i stands for entry i of PrivilegeRows(), so the list must keep its insertion order. The
// state image index sits from bit 12 up: 0x2000 gives 2, checked.
std::vector<bool> CUserWzdPrivilegesPage::Rows() const {
  std::vector<bool> rows;
  for (std::size_t i = 0; i < PrivilegeRows().size(); ++i) {
    const UINT state = static_cast<UINT>(SendMessageW(Item(1506), LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK));
    rows.push_back(((state & LVIS_STATEIMAGEMASK) >> 12) == 2);
  }
  return rows;
}

// Page2Update decides from the record, the grant box and whether at least one row is checked; this
// only carries its verdict to the controls and the wizard buttons.
void CUserWzdPrivilegesPage::Update() {
  bool any = false;
  for (bool b : Rows()) any = any || b;
  const Page2State s = Page2Update(Data().info, Checked(1145), any);
  Enable(1145, s.grantEnabled);
  for (int id : {1506, 1060, 65535, 1156}) Enable(id, s.listEnabled);
  SetWizardButtons(s.buttons);
}

// The buttons belong to the sheet and keep what the last page set, so each activation sets them
// again.
int CUserWzdPrivilegesPage::OnSetActive() {
  SetWizardButtons(Page2ActivateButtons(Data().info));
  return 0;
}

bool CUserWzdPrivilegesPage::OnControl(int id, int code) {
  if (id == 1145 && code == BN_CLICKED) {
    Update();
    return true;
  }
  return false;
}

bool CUserWzdPrivilegesPage::OnListNotify(NMHDR* header) {
  if (header->idFrom == 1506 && header->code == LVN_ITEMCHANGED && !m_filling) {
    Update();
    return true;
  }
  return false;
}

int CUserWzdPrivilegesPage::OnWizardNext() {
  Page2Next(Data(), Rows(), Checked(1145), Text(1156));
  return 0;
}

// ---- Page 3

bool CUserWzdRolesPage::OnInitPage() {
  const auto& info = Data().info;
  const Page3Boxes b = Page3BoxesOf(info);
  Check(1132, b.security);
  Check(1133, b.readOnly);
  Check(1199, b.operatorBox);
  const bool on = Page3Enabled(info);
  for (int id : {1132, 1133, 1199}) Enable(id, on);
  SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  return true;
}

int CUserWzdRolesPage::OnSetActive() {
  SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  return 0;
}

// A click on one role box may change the others by Page3Click's rules, so all three are written
// back.
bool CUserWzdRolesPage::OnControl(int id, int code) {
  if ((id == 1132 || id == 1133 || id == 1199) && code == BN_CLICKED) {
    Page3Boxes b{Checked(1132), Checked(1133), Checked(1199)};
    Page3Click(id, b);
    Check(1132, b.security);
    Check(1133, b.readOnly);
    Check(1199, b.operatorBox);
    return true;
  }
  return false;
}

// Finish passes here twice. The first pass stores the boxes, sends the principal and returns false
// to keep the wizard open; the answer then presses Finish again, and m_committed lets that second
// pass close it.
bool CUserWzdRolesPage::OnWizardFinish() {
  if (m_committed) return true;
  if (m_calls.Busy()) return false;  // Finish again while the principal is out: its answer decides
  m_calls.Attach(m_hWnd);
  // Must come before Commit, which copies the record for the worker.
  Page3Apply(Data(), {Checked(1132), Checked(1133), Checked(1199)});
  Commit(true);
  return false;
}

// The worker changes only its own copy, so the page's record is never touched off the window
// thread. The copy replaces the record on success; after a failure the record stays as it was,
// ready for another Finish.
void CUserWzdRolesPage::Commit(bool retry) {
  m_calls.Run(
      [data = Data(), retry]() mutable {
        if (retry && data.isNew) CheckServer();
        CommitUser(data);
        return data;
      },
      [this, retry](const console::CCallAnswer<CUserWzdData>& answer) {
        try {
          Data() = answer.Get();
        } catch (const std::exception& e) {
          // A lost connection: once more after a successful reconnection.
          if (ReconnectAfter(e, retry, m_hWnd)) return Commit(false);
          ShowCommitError(Data(), e);
          return;
        }
        // Set before the button is pressed, or OnWizardFinish would send the principal again.
        m_committed = true;
        PropSheet_PressButton(GetSheet(), PSBTN_FINISH);
      },
      true);
}

bool CUserWzdRolesPage::ShowCommitError(const CUserWzdData& d, const std::exception& e) {
  ob_log::Error(ob::GetExceptionText(e));
  const std::wstring details = FromUtf8(ob::GetExceptionText(e));
  ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(d.isNew ? 173 : 254) + L"\r\n\r\n" + details,
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
  return false;
}

// ---- The sheet

CUserWizard::CUserWizard(std::set<std::wstring> existing, HINSTANCE resources)
    : CWzdSheet(console::LoadUiText(resources, 1465)), m_data(CUserWzdData::ForNew(std::move(existing))),
      m_resources(resources) {
  // The record and the pages are already constructed here, so AddPages can choose by the record.
  AddPages();
}

CUserWizard::CUserWizard(const rarod::user_info_t& record, HINSTANCE resources)
    : CWzdSheet(console::LoadUiText(resources, 1466) + L" " + record.text_b), m_data(CUserWzdData::ForProperties(record)),
      m_resources(resources) {
  AddPages();
}

void CUserWizard::AddPages() {
  if (m_data.isNew || !IsIntegratedAdUser(m_data.info)) AddPage(m_page1);
  AddPage(m_page2);
  AddPage(m_page3);
}

}  // namespace kelvo_users
