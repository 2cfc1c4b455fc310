/*
 * Runs the modal dialogs for passwords, account policy, trusted domains and choosing a principal,
 * and adds principals from a directory or the wizard. A dialog enters through DoModal, sets itself
 * up in OnInit and gets its clicks through OnCommandMessage, which holds them back while a call is
 * out. Server work goes to RunRead or RunChange as two functions: the first works on captured
 * copies on a worker, the second applies the answer in the dialog, where Get rethrows a failure.
 * List rows carry a pointer or an index in their lParam, so the container behind a list has to
 * change in step with its rows.
 */
#include "users-dialogs.h"

#include <algorithm>
#include <optional>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/blue-button.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "user-wizard.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"
#include "ui-console/ini-skin.h"

namespace kelvo_users {

namespace {

// The hooks live in a function-local static, so they exist from the first use on, whichever of the
// setter and the reader comes first.
DefaultRulesHooks& RulesHooks() {
  static DefaultRulesHooks hooks;
  return hooks;
}

std::wstring ErrorText(const std::exception& e) { return FromUtf8(ob::GetExceptionText(e)); }

int ListSelectedCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0)); }

// Pass -1 to start before the first row. The answer is -1 when no further row has the flags, which
// callers test as a negative row.
int ListNext(HWND list, int from, UINT flags) {
  return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(from), MAKELPARAM(flags, 0)));
}

// The item starts zeroed, so a row that the list does not know gives 0 rather than an undefined
// value.
LPARAM ListParam(HWND list, int row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.lParam;
}

// Using the current count as the position puts the row at the end. The const_cast is there because
// LVITEMW has one text pointer for reading and writing; inserting just reads it. The param has to
// stay valid as long as the row, since the list stores the bare value.
int ListAppend(HWND list, const std::wstring& text, int image, LPARAM param) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(text.c_str());
  item.iImage = image;
  item.lParam = param;
  return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void ListSelectOnly(HWND list, int row) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Item -1 addresses all rows at once: the mask names both states and the state is zero, so
  // selection and focus are cleared everywhere before one row gets them. A negative row therefore
  // means that nothing stays selected.
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  if (row < 0) return;
  LVITEMW on{};
  on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  on.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
  SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void ListOneColumn(HWND list, const std::wstring& caption) {
  RECT r{};
  ::GetClientRect(list, &r);
  // The width of a vertical scroll bar is left free so that its appearance does not bring a
  // horizontal one. A client width of 300 with a 17 pixel bar gives a column of 283; a list
  // narrower than the bar gives 0 instead of a negative width.
  ob_console::InsertColumn(list, 0, caption, std::max<int>(0, r.right - r.left - GetSystemMetrics(SM_CXVSCROLL)));
  // With a mask of 0 the extended styles are replaced as a whole, not added to those the list had.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_DOUBLEBUFFER | LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
}

}  // namespace

std::wstring UsersText(HINSTANCE resources, unsigned id) { return console::LoadUiText(resources, id); }

// The caller owns the returned list and has to keep it for as long as a list view shows it,
// because SetSharedSmallImages does not hand over ownership.
CImageList LoadPrincipalImages(HINSTANCE resources) {
  return CImageList(ob_console::LoadSquareImageList(308, resources));
}

void SetSharedSmallImages(HWND list, const CImageList& images) {
  if (!list || images.IsNull()) return;
  // The sharing style has to be set before the list can be destroyed with the images in it:
  // without it a list view destroys its image list along with itself, and the owner would free the
  // same handle again.
  SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images.Get()));
}

void SetDefaultRulesHooks(DefaultRulesHooks hooks) { RulesHooks() = std::move(hooks); }

// Returns true when a call was handed to the runner. On false, for an empty list or with no hook
// set, nothing runs and the follow-up function is not called, so a caller that depends on it has
// to look at the result.
bool AddDefaultRulesForPrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& added, bool report,
                                  HWND parent, const RulesRunner& run, std::function<void()> then) {
  const DefaultRulesHooks& hooks = RulesHooks();
  if (added.empty() || !hooks.add) return false;
  // The call gets its own copies of the records because it may run on a worker while the window
  // goes on using the shared ones. Null entries are skipped here.
  std::vector<rarod::user_info_t> copies;
  for (const auto& record : added)
    if (record) copies.push_back(*record);
  // The hooks are copied into both functions, so replacing them with SetDefaultRulesHooks while a
  // call is out does not affect that call.
  run([add = hooks.add, copies] { return add(copies); },
      [told = hooks.told, report, parent, then = std::move(then)](const console::CCallAnswer<std::wstring>& answer) {
        // A told hook takes over the whole reporting, failures included, and gets the report flag.
        // Without it success is silent and a failure is logged and shown, whatever the flag says.
        if (told) {
          told(answer, report, parent);
        } else {
          try {
            answer.Get();
          } catch (const std::exception& e) {
            ob_log::Error(ob::GetExceptionText(e));
            ob_ctl::ShowWzdMessage(parent, UsersText(nullptr, 159) + L"\r\n\r\n" + ErrorText(e),
                                   UsersText(nullptr, 128), MB_ICONERROR);
          }
        }
        // The follow-up runs after a failure too: the principals exist already, whether or not
        // their rules could be added.
        if (then) then();
      });
  return true;
}

SessionHooks& Session() {
  static SessionHooks hooks;
  return hooks;
}

void SetSessionHooks(SessionHooks hooks) { Session() = std::move(hooks); }

// Returns true when the connection was lost and the reconnect hook succeeded, which tells the
// caller that it may repeat its call. It gives false when retry is off, when a needed hook is
// missing, for other errors, and when reconnecting itself throws; that last failure is logged and
// does not replace the first error.
bool ReconnectAfter(const std::exception& error, bool retry, HWND parent) {
  const SessionHooks& s = Session();
  if (!retry || !s.isConnectionLost || !s.reconnect || !s.isConnectionLost(error)) return false;
  ob_log::Warning(ob_str::Format("The connection to the server was lost (%s); reconnecting.", ob::GetExceptionText(error)));
  try {
    return s.reconnect(parent);
  } catch (const std::exception& e) {
    ob_log::Error(ob_str::Format("Reconnection failed: %s", ob::GetExceptionText(e)));
    return false;
  }
}

void CheckServer() {
  if (Session().checkServer) Session().checkServer();
}

// ---- The base

INT_PTR CUsersDialog::DoModal(HWND parent) {
  // The active window is taken as owner when none is given, so that the dialog is still modal to
  // something and CentreOnOwner has a window to work with.
  if (!parent) parent = GetActiveWindow();
  m_ended = false;
  // The brush is made once and kept for later runs of the same object; OnCtlColorMessage lends it
  // to the controls, which must not outlive it.
  if (m_brush.IsNull()) m_brush.Attach(CreateSolidBrush(RGB(255, 255, 255)));
  // The template comes from this dialog's module; the module of every other
  // window's templates is given back as soon as the dialog is made.
  HINSTANCE& templates = platform::ui::atl::ResourceInstance();
  // The old module is remembered in an optional, which doubles as a flag that it still has to be
  // put back. Normally OnInitDialogMessage does so and empties it.
  m_templatesBefore = std::exchange(templates, m_resources);
  const INT_PTR result = CDialogImpl<CUsersDialog>::DoModal(parent);
  // Reached with a value just when the dialog was never initialised, for example because its
  // template could not be loaded. Without this, later windows would look for their templates in
  // the wrong module.
  if (m_templatesBefore) templates = *std::exchange(m_templatesBefore, std::nullopt);
  m_skinned.clear();  // the windows are gone
  return result;
}

// Wraps the controls in their drawn versions, either all from the ini layout or one by one by
// window class. The wrappers are kept in m_skinned until the dialog has closed, since they have to
// outlive the windows they are attached to.
void CUsersDialog::SkinControls() {
  if (m_iniLayout) {
    m_skinned = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);
    return;
  }
  for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    // The low four style bits hold the button's type. Types 0 and 1 are push buttons; check boxes,
    // radio buttons and group boxes have higher values and keep their standard look.
    if (wcscmp(cls, L"Button") == 0 && (style & 0xF) <= BS_DEFPUSHBUTTON) {
      auto button = std::make_unique<ob_ctl::CBlueButton>();
      // A wrapper that cannot attach is dropped, and the plain button goes on working.
      if (button->Attach(child)) m_skinned.push_back(std::move(button));
    } else if (wcscmp(cls, L"Static") == 0 && (style & SS_NOTIFY)) {
      ob_ctl::ISkinControl* link = nullptr;
      // A static with SS_NOTIFY reports clicks, so it is drawn as a link. CreateHotLink hands back
      // a raw pointer, and m_skinned becomes its owner.
      if (ob_ctl::CreateHotLink(child, link, 0, 0, 0, 400, false, L"", L"") && link) m_skinned.emplace_back(link);
    }
  }
}

template <typename Handler>
void CUsersDialog::Guarded(Handler handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
    Message(ErrorText(e), MB_ICONERROR, {}, true);
  }
}

LRESULT CUsersDialog::OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // Done before OnInit, because that may already create windows whose templates come from the
  // usual module.
  if (m_templatesBefore) platform::ui::atl::ResourceInstance() = *std::exchange(m_templatesBefore, std::nullopt);
  // Answers are delivered as messages to this window, so the calls need its handle before OnInit
  // starts the first of them.
  m_calls.Attach(m_hWnd);
  try {
    SkinControls();
    OnInit();
  } catch (const std::exception& e) {
    // A failed set-up is logged without a box and the dialog still opens, with whatever OnInit had
    // finished.
    ob_log::Error(ob::GetExceptionText(e));
  }
  return FALSE;  // the dialog's handler has set the focus where it belongs
}

LRESULT CUsersDialog::OnCallAnsweredMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // The apply functions given to RunRead and RunChange run from here, on the dialog's thread,
  // which is why they may touch controls. What they let through ends in a message box.
  Guarded([this] { m_calls.Deliver(); });
  return TRUE;
}

LRESULT CUsersDialog::OnSetCursorMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // While nothing is out the message is passed on, so edits and links get their own cursors.
  if (!m_calls.SetCursorWhileBusy()) handled = FALSE;
  return TRUE;
}

// The dialog's own OnCommand comes first, so a dialog can treat Cancel itself; the default below
// closes just those that leave it unhandled. Anything else goes back to the framework as not
// handled.
void CUsersDialog::Command(int id, int code, BOOL& handled) {
  if (OnCommand(id, code)) return;
  if (id == IDCANCEL) {
    End(IDCANCEL);
    return;
  }
  handled = FALSE;
}

LRESULT CUsersDialog::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // A button while a call is out runs after its answer; Cancel closes at once
  // while only reads are out.
  const bool button = code == BN_CLICKED;
  // A click is held back while a call is out, so it acts on the state after the answer. Cancel
  // passes as long as m_changesOut is 0: dropping a read loses nothing, but closing during a
  // change would hide its result. Notifications other than clicks, such as EN_CHANGE, are not
  // delayed.
  if (button && m_calls.Busy() && !(id == IDCANCEL && m_changesOut == 0)) {
    m_calls.WhenIdle([this, id, code] {
      // The answer that came first may have ended the dialog, and then the waiting click has
      // nothing left to act on.
      if (m_ended) return;
      // The message was answered long ago, so the handled flag has nowhere to go.
      BOOL ignored = TRUE;
      Command(id, code, ignored);
    });
    return TRUE;
  }
  // EndDialog just marks the dialog for closing; a click that still arrives after it is swallowed,
  // so that OK cannot send its change twice.
  if (m_ended && button) return TRUE;
  Guarded([&] { Command(id, code, handled); });
  return TRUE;
}

LRESULT CUsersDialog::OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  LRESULT result = 0;
  bool done = false;
  Guarded([&] { done = OnNotify(reinterpret_cast<NMHDR*>(lp), result); });
  // A handler that threw counts as not done, so the notification goes on to the default handling.
  if (!done) handled = FALSE;
  return result;
}

LRESULT CUsersDialog::OnCtlColorMessage(UINT, WPARAM dc, LPARAM, BOOL&) {
  // Transparent text lets the white of the returned brush show behind labels instead of the
  // system's grey. Windows uses the brush but does not free it.
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_brush.Get());
}

LRESULT CUsersDialog::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The dialog closes at once: a call still out is let go and its answer applies nothing.
  m_calls.Close();
  // The derived clean-up comes after the calls are closed, so no answer can arrive while it takes
  // things apart.
  Guarded([this] { OnDestroy(); });
  handled = FALSE;
  return 0;
}

LRESULT CUsersDialog::OnAppMessage(UINT message, WPARAM wp, LPARAM lp, BOOL& handled) {
  INT_PTR result = 0;
  bool done = false;
  Guarded([&] { done = OnOther(message, wp, lp, result); });
  if (!done) handled = FALSE;
  return result;
}

void CUsersDialog::End(INT_PTR code) {
  // Set before EndDialog, because messages can still come in before the window goes;
  // OnCommandMessage and the waiting clicks look at this flag.
  m_ended = true;
  ::EndDialog(m_hWnd, code);
}

std::wstring CUsersDialog::GetText(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  // One character more is reserved because GetWindowTextW also writes the terminating zero. For a
  // text of 4 the buffer holds 5, the call returns 4 and the second resize drops the zero. It also
  // covers a text that turned out shorter than its announced length.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Works like GetText, but reads straight into the shredded string type, so that no ordinary string
// holds the secret on the way. Callers should pass it on in that type.
ob_str::shredded_wstring CUsersDialog::GetSecret(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  ob_str::shredded_wstring text(static_cast<std::size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

void CUsersDialog::SetText(int id, const std::wstring& text) { SetDlgItemTextW(m_hWnd, id, text.c_str()); }
void CUsersDialog::Enable(int id, bool on) {
  if (HWND item = Item(id)) ::EnableWindow(item, on ? TRUE : FALSE);
}
bool CUsersDialog::Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
void CUsersDialog::Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }

// The caption is the dialog's own title unless appCaption is set. Text 128 takes its place on
// request, for a window without a title, or before the window exists. Details follow the text
// after an empty line.
int CUsersDialog::Message(const std::wstring& text, UINT type, const std::wstring& details, bool appCaption) {
  std::wstring caption;
  if (!appCaption && m_hWnd) {
    caption.resize(static_cast<std::size_t>(GetWindowTextLengthW(m_hWnd)) + 1);
    caption.resize(static_cast<std::size_t>(GetWindowTextW(m_hWnd, caption.data(), static_cast<int>(caption.size()))));
  }
  if (caption.empty()) caption = Ui(128);
  return ob_ctl::ShowWzdMessage(m_hWnd, details.empty() ? text : text + L"\r\n\r\n" + details, caption, type);
}

void CUsersDialog::CentreOnOwner() {
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  if (!owner) return;
  RECT o{}, d{};
  ::GetWindowRect(owner, &o);
  ::GetWindowRect(m_hWnd, &d);
  ::SetWindowPos(m_hWnd, nullptr, (o.left + o.right - (d.right - d.left)) / 2, (o.top + o.bottom - (d.bottom - d.top)) / 2,
               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Password reset

namespace {

// The traced names of the reset's handlers, as the product's log spells them:
// dialog 5006 without tokens, 5007 with them.
std::string ResetTraceName(bool token, bool base, const char* handler) {
  if (token) {
    return std::string(base ? "CPasswordDlgBase" : "CPasswordDlgWithToken") + "<5007,class CResetPasswordTokenDlg>::" +
           handler;
  }
  return std::string(base ? "CPasswordDlgBase" : "CPasswordDlgWithNoToken") + "<5006,class CResetPasswordNoTokenDlg>::" +
         handler;
}

}  // namespace

// The watch decides the whole form of the dialog: null picks template 5006, which has no token
// controls, and the other methods test m_watch before they touch any. The watch is not owned and
// has to outlive the dialog.
CResetPasswordDlg::CResetPasswordDlg(std::shared_ptr<IPasswordSink> sink, std::string principal, CTokenWatch* watch,
                                     HINSTANCE resources)
    : CUsersDialog(watch ? 5007 : 5006, resources),
      m_sink(std::move(sink)),
      m_principal(std::move(principal)),
      m_watch(watch) {}

// The watch is tested first because the radio button 5032 belongs to the token template.
bool CResetPasswordDlg::TokenMode() const { return m_watch && Checked(5032); }

// The same answer as TokenMode with a trace around it. OnOk asks through this one, while
// UpdateTokenControls asks TokenMode directly and leaves no such entry.
bool CResetPasswordDlg::TargetIsToken() const {
  const ob_log::CTextTrace trace(ResetTraceName(true, false, "TargetIsToken"));
  return TokenMode();
}

void CResetPasswordDlg::OnInit() {
  const ob_log::CTextTrace trace(ResetTraceName(m_watch != nullptr, false, "OnInitDialog"));
  CentreOnOwner();
  { const ob_log::CTextTrace base(ResetTraceName(m_watch != nullptr, true, "OnInitDialog")); }
  const std::wstring name = FromUtf8(m_principal);
  SetText(5008, name);
  // Without tokens the set-up ends here: OK stays off until StandardRuleNow sees text in the
  // password edits.
  if (!m_watch) {
    Enable(IDOK, false);
    return;
  }
  SetText(5035, console::FormatUiText(Ui(467), name));
  // The typed password is the starting choice. Both buttons are set before RefreshTokens, which
  // reads the choice through TokenMode.
  Check(5031, true);
  Check(5032, false);
  // The watch tells of changes on its own thread: post, and read the list here.
  HWND self = Hwnd();
  // The callback captures the window handle and not the dialog object. A notice that comes late
  // then posts to a window that is gone and fails, instead of reaching into a destroyed dialog.
  m_subscription = m_watch->Subscribe([self] { PostMessageW(self, kTokensChangedMessage, 0, 0); });
  RefreshTokens();
  if (!m_entries.empty()) SendMessageW(Item(5033), CB_SETCURSEL, 0, 0);
  // RefreshTokens may just have enabled some of these, so they are switched off after it: the
  // dialog starts in the typed mode.
  for (int id : {5033, 5034, 5041, 5042}) Enable(id, false);
  Enable(IDOK, false);
}

void CResetPasswordDlg::OnDestroy() {
  // An id of 0 means that there is no subscription. It is cleared afterwards so that a second call
  // does not unsubscribe again.
  if (m_watch && m_subscription) m_watch->Unsubscribe(m_subscription);
  m_subscription = 0;
}

// The combo box position is used as the index into m_entries, so the two have to be refilled
// together, as RefreshTokens does. No selection, or a position beyond the entries, gives null.
std::shared_ptr<ITokenRecord> CResetPasswordDlg::Selected() const {
  const int sel = static_cast<int>(SendMessageW(Item(5033), CB_GETCURSEL, 0, 0));
  if (sel < 0 || static_cast<std::size_t>(sel) >= m_entries.size()) return nullptr;
  return m_entries[static_cast<std::size_t>(sel)];
}

void CResetPasswordDlg::RefreshTokens() {
  const ob_log::CTextTrace trace(ResetTraceName(true, false, "HandleEvent"));
  HWND combo = Item(5033);
  // The selection has to be read before the combo box is emptied, as emptying it loses the
  // selection. RefreshTokenList turns the old position and the new tokens into the entries and the
  // position to select.
  const int old = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  const TokenListView view = RefreshTokenList(old, m_watch->GetTokens());
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (std::size_t i = 0; i < view.entries.size(); ++i) {
    const std::wstring label = FromUtf8(view.entries[i]->DisplayName());
    const auto at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  // Replaced before UpdateTokenControls runs below, because that looks up the selected token in
  // m_entries.
  m_entries = view.entries;
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(view.selection), 0);
  if (!m_entries.empty()) {
    Enable(5031, true);
    Enable(5032, true);
  }
  UpdateTokenControls();
}

// TokenRule decides from the selected token, which may be null, and the current mode whether the
// PIN controls and OK are on. It has to be called after any change to the token list, the
// selection or the mode.
void CResetPasswordDlg::UpdateTokenControls() {
  const auto selected = Selected();
  const TokenControls c = TokenRule(selected.get(), TokenMode(), Item(5009) != nullptr,
                                    GetWindowTextLengthW(Item(5009)) > 0, false);
  Enable(5034, c.pin);
  Enable(5042, c.pin);
  Enable(IDOK, c.ok);
}

void CResetPasswordDlg::StandardRuleNow() {
  Enable(IDOK, StandardRule(GetWindowTextLengthW(Item(5010)) > 0, GetWindowTextLengthW(Item(5011)) > 0));
}

bool CResetPasswordDlg::OnOther(UINT message, WPARAM, LPARAM, INT_PTR& result) {
  // Other messages are left to the framework. The test of m_watch matters because RefreshTokens
  // uses the watch without checking it.
  if (message != kTokensChangedMessage || !m_watch) return false;
  RefreshTokens();
  result = TRUE;
  return true;
}

bool CResetPasswordDlg::OnCommand(int id, int code) {
  switch (id) {
    case 5009:
    case 5010:
    case 5011:
      if (code == EN_CHANGE) StandardRuleNow();
      // Just the change notification counts as handled; focus and update codes from the same edits
      // go on to the default handling.
      return code == EN_CHANGE;
    case 5031:
      if (code != BN_CLICKED) return false;
      {
        const ob_log::CTextTrace trace(ResetTraceName(true, false, "OnStandardPassword"));
        for (int c : {5010, 5011, 5039, 5040}) Enable(c, true);
        for (int c : {5033, 5034, 5041, 5042}) Enable(c, false);
        // OK may have been set by the token rule until now, so it is worked out again from the two
        // typed passwords.
        StandardRuleNow();
      }
      return true;
    case 5032:
      if (code != BN_CLICKED) return false;
      {
        const ob_log::CTextTrace trace(ResetTraceName(true, false, "OnTokenPassword"));
        for (int c : {5010, 5011, 5039, 5040}) Enable(c, false);
        // The token list and its label are enabled whatever is selected. The PIN controls 5034 and
        // 5042 are left to UpdateTokenControls, since they depend on the chosen token.
        Enable(5033, true);
        Enable(5041, true);
        UpdateTokenControls();
      }
      return true;
    case 5033:
      if (code != CBN_SELCHANGE) return false;
      {
        const ob_log::CTextTrace trace(ResetTraceName(true, false, "OnCmbSelChange"));
        UpdateTokenControls();
      }
      return true;
    case IDOK:
      OnOk();
      return true;
    case IDCANCEL: {
      const ob_log::CTextTrace trace(ResetTraceName(m_watch != nullptr, true, "OnCancel"));
      End(IDCANCEL);
      return true;
    }
    default:
      return false;
  }
}

void CResetPasswordDlg::OnOk() {
  if (m_watch && TargetIsToken()) {
    // Everything the worker needs is read from the controls here, on the dialog's thread: the
    // selected token, the PIN as UTF-8 and the principal. The worker itself touches no window.
    RunChange(
        [reset = m_reset, sink = m_sink, principal = m_principal, target = Selected(),
         pin = SecretToUtf8(GetSecret(5034))] { return reset->Run(principal, target, pin, *sink); },
        [this](const console::CCallAnswer<CTokenPasswordReset::Result>& answer) {
          const auto& result = answer.Get();  // Run answers its failures: it never throws
          if (result.outcome != CTokenPasswordReset::Outcome::kDone) {
            ob_log::Error(ob_str::Format("** [CChangePasswordDlg::OnClickedOK] 0x%x - %s", 0x80004005u, result.error));
            // Say where the new password is: on the token only, or nowhere yet.
            const unsigned where = result.outcome == CTokenPasswordReset::Outcome::kServerFailed ? 5044 : 5045;
            // The dialog stays open after a failure. Text 5044 is used when the server's step
            // failed and 5045 for the other failures, so the user learns which of the two
            // passwords is in force.
            Message(FromUtf8(result.error), MB_ICONERROR, Ui(where));
            return;
          }
          Message(Ui(214), MB_ICONINFORMATION);
          End(IDOK);
        });
    return;
  }
  // The dialog without tokens traces its OK; the token dialog's standard OK does not.
  std::optional<ob_log::CTextTrace> trace;
  // The optional lets the trace start under a condition and still last to the end of OnOk. It
  // covers the sending of the change, not the later answer.
  if (!m_watch) trace.emplace(ResetTraceName(false, false, "OnOk"));
  // Both entries go to SetTypedPassword as they were typed; comparing or judging them is left to
  // it, and a refusal comes back as an exception from Get.
  RunChange([sink = m_sink, principal = m_principal, first = GetSecret(5010),
             second = GetSecret(5011)] { SetTypedPassword(principal, first, second, *sink); },
            [this](const console::CCallAnswer<void>& answer) {
              try {
                answer.Get();
              } catch (const std::exception& e) {
                ob_log::Error(ob_str::Format("** [CPasswordDlg::OnOk] 0x%x - %s",
                                             static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e)));
                Message(ErrorText(e), MB_ICONERROR);
                // Returning without End keeps the dialog open with what was typed, so the user can
                // correct it and press OK again.
                return;
              }
              Message(Ui(214), MB_ICONINFORMATION);
              End(IDOK);
            });
}

// ---- Own password

CPrincipalPasswordDlg::CPrincipalPasswordDlg(std::wstring host, std::wstring principal, HINSTANCE resources)
    : CUsersDialog(434, resources), m_host(std::move(host)), m_principal(std::move(principal)) {}

void CPrincipalPasswordDlg::OnInit() {
  CentreOnOwner();
  SetText(5008, m_principal);
  Enable(kOk, false);
}

bool CPrincipalPasswordDlg::OnCommand(int id, int code) {
  // Any change in one of the four edits checks all of them, so OK goes off again as soon as one is
  // emptied.
  if ((id == 5008 || id == 5009 || id == 5010 || id == 5011) && code == EN_CHANGE) {
    bool all = true;
    for (int c : {5008, 5009, 5010, 5011}) all = all && GetWindowTextLengthW(Item(c)) > 0;
    Enable(kOk, all);
    return true;
  }
  if (id == kOk && code == BN_CLICKED) {
    // Sent on the dialog's worker; the box and the end come with the answer.
    RunChange(
        [principal = m_principal, current = GetSecret(5009), first = GetSecret(5010), second = GetSecret(5011)] {
          ChangeOwnPassword(principal, current, first, second);
        },
        [this](const console::CCallAnswer<void>& answer) {
          try {
            answer.Get();
          } catch (const std::exception& e) {
            // The failure is logged with the principal and the error code, and none of the three
            // passwords is part of the entry.
            ob_log::Error(ob_str::Format("** [CHANGE_PASSWORD] [PRINCIPAL: %s] [FAILED]. Error code:=%d, reason %s",
                                         ToUtf8(m_principal), static_cast<int>(ob::GetExceptionCode(e)),
                                         ob::GetExceptionText(e)));
            Message(ErrorText(e), MB_ICONERROR, {}, true);
            return;
          }
          Message(Ui(10114), MB_ICONINFORMATION, {}, true);
          // Ends with kOk and not with IDOK, so the caller has to compare the result of DoModal
          // with that value.
          End(kOk);
        });
    return true;
  }
  return false;
}

// ---- Account policy

CAccountPoliciesDlg::CAccountPoliciesDlg(HINSTANCE resources) : CUsersDialog(444, resources, true) {}

void CAccountPoliciesDlg::OnInit() {
  CentreOnOwner();
  for (const auto& row : PolicyRows()) {
    // The limit stops typing at the number of characters the row allows; whether the value is in
    // range is checked later, in OnOk.
    SendMessageW(Item(row.edit), EM_LIMITTEXT, static_cast<WPARAM>(row.limit), 0);
    SendMessageW(Item(row.spin), UDM_SETBUDDY, reinterpret_cast<WPARAM>(Item(row.edit)), 0);
  }
  // The policy is read on the dialog's worker: the edits are off until it answers.
  for (const auto& row : PolicyRows()) {
    Enable(row.edit, false);
    Enable(row.spin, false);
  }
  Enable(IDOK, false);
  RunRead([] { return CAccountPolicies::Read(); },
          [this](const console::CCallAnswer<rarod::pwd_policies_t>& answer) {
            std::string error;
            try {
              // A failed read is recorded in the model and kept as text, not reported at once: the
              // edits have to be switched on first, and the box comes after them.
              m_model.Take(answer.Get());
            } catch (const std::exception& e) {
              error = ob::GetExceptionText(e);
              m_model.ReadFailed();
            }
            // SetText makes an edit send EN_CHANGE just as typing does. While this flag is set
            // OnCommand does not pass these to the model, so filling in the server's values does
            // not count as an edit by the user.
            m_filling = true;
            for (const auto& row : PolicyRows()) {
              Enable(row.edit, true);
              Enable(row.spin, true);
              // After a failed read the edits are enabled but stay as they are, so no made-up
              // values stand in for the server's policy.
              if (m_model.LoadSucceeded())
                SetText(row.edit, std::to_wstring(static_cast<std::uint32_t>(PolicyWord(m_model.Policies(), row.word))));
            }
            m_filling = false;
            // The first edit takes the focus the dialog gave another control while the edits were off.
            HWND focus = GetFocus();
            // A policy edit that already has the focus keeps it; the first one gets it just when
            // the focus is elsewhere.
            const bool onEdit = std::any_of(PolicyRows().begin(), PolicyRows().end(),
                                            [&](const PolicyRow& row) { return Item(row.edit) == focus; });
            if (!onEdit) ::SetFocus(Item(PolicyRows().front().edit));
            if (!m_model.LoadSucceeded()) Message(Ui(272), MB_ICONERROR, FromUtf8(error), true);
            Enable(IDOK, m_model.OkEnabled());
          });
}

bool CAccountPoliciesDlg::OnCommand(int id, int code) {
  if (id >= 1225 && id <= 1231 && code == EN_CHANGE) {
    // OK is worked out again even while filling, but from a model that has not been told of an
    // edit.
    if (!m_filling) m_model.EditChanged();
    Enable(IDOK, m_model.OkEnabled());
    return true;
  }
  if (id == IDOK) {
    OnOk();
    return true;
  }
  return false;
}

bool CAccountPoliciesDlg::OnNotify(NMHDR* header, LRESULT& result) {
  if (header->code != UDN_DELTAPOS) return false;
  const auto& rows = PolicyRows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const PolicyRow& r) { return r.spin == static_cast<int>(header->idFrom); });
  // Thrown inside Guarded, so a spin control that is missing from PolicyRows shows up as a message
  // box and not as a silent dead button.
  if (row == rows.end()) ob::ThrowMessage("Unknown CUpDownCtrl id.", OB_WHERE);
  const auto* change = reinterpret_cast<NMUPDOWN*>(header);
  // SpinStep works from the text in the edit, not from the control's position, so typed values are
  // stepped from where they are. Writing the result back raises EN_CHANGE, and that is how the
  // model learns of the change.
  SetText(row->edit, std::to_wstring(SpinStep(GetText(row->edit), change->iDelta, row->minimum, row->maximum)));
  result = 1;  // the spin's own position is not used
  return true;
}

void CAccountPoliciesDlg::OnOk() {
  std::map<int, std::wstring> texts;
  for (const auto& row : PolicyRows()) texts[row.edit] = GetText(row.edit);
  std::string notRead;
  rarod::pwd_policies_t changed{};
  // Check gives three results: the validation, the policy to send in changed, and a text in
  // notRead. That text is looked at first, since with it the validation is not used.
  const PolicyValidation v = m_model.Check(texts, changed, &notRead);
  if (!notRead.empty()) {
    Message(Ui(273), MB_ICONERROR, FromUtf8(notRead), true);
    return;
  }
  if (!v.ok) {
    const std::wstring text =
        v.textId == 310 ? console::FormatUiText(Ui(310), static_cast<int>(v.minimum), static_cast<int>(v.maximum))
                        : Ui(127);
    Message(text, MB_ICONERROR, {}, true);
    // The refused value is selected whole before its edit gets the focus, so the user can type
    // over it at once.
    SendMessageW(Item(v.edit), EM_SETSEL, 0, -1);
    ::SetFocus(Item(v.edit));
    return;
  }
  // Sent on the dialog's worker; the dialog ends with the answer, or shows the
  // refusal and keeps the edits for OK to try again.
  RunChange([changed] { CAccountPolicies::Write(changed); },
            [this, changed](const console::CCallAnswer<void>& answer) {
              try {
                answer.Get();
              } catch (const std::exception& e) {
                Message(Ui(273), MB_ICONERROR, FromUtf8(ob::GetExceptionText(e)), true);
                return;
              }
              // The model takes the new policy as the saved one just after Get has passed without
              // throwing; after a refusal it keeps the old one.
              m_model.Saved(changed);
              End(IDOK);
            });
}

// ---- Trusted domains

CAddDomainDlg::CAddDomainDlg(IDirectoryBrowser* browser, HINSTANCE resources)
    : CUsersDialog(551, resources), m_browser(browser) {
  ob_log::Verbose("CAddDomainDlg::CAddDomainDlg");
}

void CAddDomainDlg::OnInit() {
  CentreOnOwner();
  UpdateControls();
}

void CAddDomainDlg::UpdateControls() {
  // The password is passed as a length alone: the rule needs to know whether there is one, and its
  // text is not copied on every keystroke.
  const auto e = AddDomainControls(GetText(1056), GetText(1055), GetText(1053),
                                   static_cast<std::size_t>(GetWindowTextLengthW(Item(1054))));
  Enable(1055, e.unit);
  Enable(1374, e.unit);
  Enable(IDOK, e.ok);
}

bool CAddDomainDlg::OnCommand(int id, int code) {
  if ((id == 1056 || id == 1055 || id == 1053 || id == 1054) && code == EN_CHANGE) {
    UpdateControls();
    return true;
  }
  if (id == 1373 && code == BN_CLICKED) {
    try {
      if (!m_browser) ob::ThrowMessage("No directory is configured.", OB_WHERE);
      if (auto domain = m_browser->BrowseDomain(Hwnd())) {
        SetText(1056, *domain);
        // A unit belongs to the domain it was browsed in, so picking another domain empties it.
        // When the user cancels, BrowseDomain gives no value and both edits stay.
        SetText(1055, L"");
      }
    } catch (const std::exception& e) {
      Message(Ui(10113), MB_ICONERROR, ErrorText(e), true);
    }
    return true;
  }
  if (id == 1374 && code == BN_CLICKED) {
    try {
      if (!m_browser) ob::ThrowMessage("No directory is configured.", OB_WHERE);
      // The container is browsed within the domain now in 1056. Cancelling keeps the old unit,
      // while a failure below clears it, so that no unit is left that could not be confirmed.
      if (auto path = m_browser->BrowseContainer(Hwnd(), Trim(GetText(1056)))) SetText(1055, *path);
    } catch (const std::exception& e) {
      Message(Ui(10113), MB_ICONERROR, ErrorText(e), true);
      SetText(1055, L"");
    }
    return true;
  }
  if (id == IDOK) {
    AddDomain();
    return true;
  }
  return false;
}

void CAddDomainDlg::AddDomain() {
  // Sent on the dialog's worker; the dialog ends, or shows the refusal, with the answer.
  RunChange(
      [password = GetSecret(1054), account = Trim(GetText(1053)), domain = Trim(GetText(1056)),
       unit = UnitFromBrowsePath(GetText(1055))] { cmidAddDomain(domain, unit, account, password); },
      [this](const console::CCallAnswer<void>& answer) {
        try {
          answer.Get();
        } catch (const std::exception& e) {
          Message(Ui(10113), MB_ICONERROR, ErrorText(e), true);
          return;
        }
        End(IDOK);
      });
}

CDomainsDlg::CDomainsDlg(IDirectoryBrowser* browser, CredentialsAsker ask, HINSTANCE resources)
    : CUsersDialog(552, resources), m_browser(browser), m_ask(std::move(ask)) {}

void CDomainsDlg::OnInit() {
  CentreOnOwner();
  ListOneColumn(Item(1366), Ui(141));
  RefreshList();
  UpdateButtons();
}

std::vector<std::wstring> CDomainsDlg::Listed() const {
  std::vector<std::wstring> out;
  HWND list = Item(1366);
  const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The rows' params are bare pointers to records that m_domains owns, so this holds just while
  // the list and m_domains match.
  for (int i = 0; i < n; ++i) out.push_back(reinterpret_cast<rarod::domain_t*>(ListParam(list, i))->name);
  return out;
}

void CDomainsDlg::RefreshList() {
  // The domains and the realm are read on the dialog's worker; the list keeps
  // its rows until they answer.
  RunRead(
      [] {
        std::vector<rarod::domain_t> all;
        cmidEnumDomains(&all);
        const std::wstring realm = cmidGetDefaultRealmSuffix();
        return TrustedDomains(all, realm);
      },
      [this](const console::CCallAnswer<std::vector<rarod::domain_t>>& answer) {
        HWND list = Item(1366);
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        // The rows go before the records: they hold bare pointers into m_domains, and clearing
        // that first would leave rows pointing at freed memory.
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        m_domains.clear();
        try {
          for (const auto& d : answer.Get()) {
            auto copy = std::make_shared<rarod::domain_t>(d);
            // The list stores the bare pointer, so the shared record has to be kept in m_domains
            // for as long as the row stands. The image -1 is no picture of the list's.
            ListAppend(list, copy->name, -1, reinterpret_cast<LPARAM>(copy.get()));
            m_domains.push_back(copy);
          }
        } catch (const std::exception& e) {
          // The old rows are gone by now, so a failed read leaves the list empty and says why,
          // instead of showing domains that may no longer be right.
          Message(Ui(575), MB_ICONERROR, ErrorText(e), true);
        }
        // Drawing is switched on after the catch block, so a failure cannot leave the list frozen.
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        UpdateButtons();
      });
}

void CDomainsDlg::UpdateButtons() {
  // Removing works on one domain at a time; with no row or with several the links are off.
  const bool one = ListSelectedCount(Item(1366)) == 1;
  Enable(1373, one);
  Enable(1011, one);
  // The links are drawn over the dialog's background: both are painted again.
  RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

bool CDomainsDlg::OnNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom == 1366 && header->code == LVN_ITEMCHANGED) {
    UpdateButtons();
    return true;
  }
  if (header->idFrom == 1366 && header->code == LVN_KEYDOWN &&
      reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_DELETE) {
    RemoveSelected();
    UpdateButtons();
    return true;
  }
  return false;
}

bool CDomainsDlg::OnCommand(int id, int code) {
  if (id == 999 && code == BN_CLICKED) {
    CAddDomainDlg add(m_browser, Resources());
    // The list is read again from the server after an addition, not extended by hand, so it shows
    // what the server now knows. A cancelled dialog causes no read.
    if (add.DoModal(Hwnd()) == IDOK) RefreshList();
    UpdateButtons();
    return true;
  }
  if ((id == 1373 && code == BN_CLICKED) || (id == 1366 && code == 0x410)) {
    RemoveSelected();
    // The list takes the focus before the links are painted again: a link that
    // loses it has the dialog erase its place.
    ::SetFocus(Item(1366));
    UpdateButtons();
    return true;
  }
  return false;
}

void CDomainsDlg::RemoveSelected() {
  HWND list = Item(1366);
  const int row = ListNext(list, -1, LVNI_SELECTED);
  if (row < 0) return;
  if (Message(Ui(204), MB_YESNO | MB_ICONQUESTION, {}, true) != IDYES) return;
  auto* record = reinterpret_cast<rarod::domain_t*>(ListParam(list, row));
  if (!record) return;
  try {
    // Without an asker there is no account to remove the domain with. The exception lands in the
    // catch below and is shown like a failed removal.
    if (!m_ask) ob::ThrowMessage("No dialog asks for the domain's account.", OB_WHERE);
    const auto credentials = m_ask(Hwnd(), record->name);
    // No credentials means that the user cancelled; nothing has been sent and no message is
    // needed.
    if (!credentials) return;
    ob_log::Info(ob_str::Format("Removing domain '%s'.", ToUtf8(record->name)));
    // Sent on the dialog's worker; the row goes with the answer, found by its
    // record, which is held until then.
    std::shared_ptr<rarod::domain_t> held;
    // Finds the shared owner of the row's bare pointer. Holding it keeps the address in use until
    // the answer, so the search by param below cannot hit another record that was later given the
    // same address.
    for (const auto& d : m_domains)
      if (d.get() == record) held = d;
    RunChange(
        [name = record->name, account = credentials->first, password = credentials->second] {
          cmidRemoveDomain(name, account, password);
          ob_log::Info("Domain has been successfully removed.");
        },
        [this, held](const console::CCallAnswer<void>& answer) {
          HWND list = Item(1366);
          try {
            answer.Get();
            LVFINDINFOW find{};
            find.flags = LVFI_PARAM;
            find.lParam = reinterpret_cast<LPARAM>(held.get());
            // The row is searched afresh from the start, since its position may have changed while
            // the call was out. A result of -1 means that a refresh has already taken it away.
            const int at = static_cast<int>(
                SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
            if (at >= 0) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
            std::erase_if(m_domains, [&](const auto& d) { return d == held; });
          } catch (const std::exception& e) {
            Message(Ui(5043), MB_ICONERROR, ErrorText(e), true);
          }
          ::SetFocus(list);
          UpdateButtons();
        });
  } catch (const std::exception& e) {
    Message(Ui(5043), MB_ICONERROR, ErrorText(e), true);
  }
}

// ---- Adding principals

void CUsersCommon::DoAdd(HWND parent, IDirectoryBrowser* browser, HINSTANCE resources, const AddRunner& run,
                        AddedHandler added) {
  // One picked object as the worker registers it: its record, or why it cannot be one.
  struct SPicked {
    std::wstring adsPath;
    std::optional<rarod::user_info_t> record;
    std::wstring error;
  };
  std::vector<SPicked> picked;
  m_failures.clear();
  try {
    if (!browser) ob::ThrowMessage("No directory is configured.", OB_WHERE);
    const auto objects = browser->PickObjects(parent);
    if (!objects) return;
    for (const auto& object : *objects) {
      SPicked one{object.adsPath, std::nullopt, {}};
      // Each object has its own try, so one that cannot become a record does not stop the rest.
      // Its reason is kept in its place in the list and is reported in order with the server's
      // refusals.
      try {
        const DirectoryRecord made = RecordFromDirectoryObject(object);
        if (made.error) {
          // The class error has a text that needs just the path, while the other errors also name
          // the attribute. Both are thrown, so the catch below turns every reason into text in one
          // way.
          if (made.error->kind == DirectoryObjectError::kClass)
            ob::ThrowMessage(ToUtf8(console::FormatUiText(UsersText(resources, 508), object.adsPath)), OB_WHERE);
          ob::ThrowMessage(ToUtf8(console::FormatUiText(UsersText(resources, 507), object.adsPath, made.error->attribute)),
                           OB_WHERE);
        }
        one.record = *made.record;
      } catch (const std::exception& e) {
        one.error = ErrorText(e);
      }
      picked.push_back(std::move(one));
    }
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
    return;
  }
  // The server hears of the objects in their order on the window's worker;
  // the records, the box and the handler follow the answer.
  run(
      [picked = std::move(picked)] {
        SAdded out;
        for (const auto& one : picked) {
          try {
            ob_log::Info(ob_str::Format("Adding object '%s'.", ToUtf8(one.adsPath)));
            // An object that failed earlier is thrown again here, so it is logged and joined to
            // the failures by the same lines as a refusal by the server, and no call is made for
            // it.
            if (!one.record) ob::ThrowMessage(ToUtf8(one.error), OB_WHERE);
            rarod::user_info_t record = *one.record;
            ob_log::Info(ob_str::Format("User sid: '%s' .", ToUtf8(record.name)));
            // The result of the call is stored in text_b, which callers use later to find the new
            // row. A record reaches the output just after this has succeeded.
            record.text_b = cmidAddPrincipal(record, {}, {});
            out.records.push_back(std::move(record));
          } catch (const std::exception& e) {
            ob_log::Error(ob::GetExceptionText(e));
            // Each failure takes its own line. With three objects of which the second is refused,
            // the answer holds two records and one line of failures.
            out.failures += ErrorText(e) + L"\r\n";
          }
        }
        return out;
      },
      [this, parent, resources, added = std::move(added)](const AddedAnswer& answer) {
        std::vector<std::shared_ptr<rarod::user_info_t>> records;
        try {
          const SAdded& made = answer.Get();
          for (const auto& record : made.records) {
            auto shared = std::make_shared<rarod::user_info_t>(record);
            // The same shared record goes into the kept list and to the handler, so a later change
            // to one is seen in the other.
            m_principals.push_back(shared);
            records.push_back(std::move(shared));
          }
          m_failures = made.failures;
        } catch (const std::exception& e) {
          ob_log::Error(ob::GetExceptionText(e));
          m_failures = ErrorText(e) + L"\r\n";
        }
        // The box comes before the handler, so the user has read what was not added by the time
        // the new rows appear. Successes go on in spite of failures.
        if (!m_failures.empty())
          ob_ctl::ShowWzdMessage(parent, UsersText(resources, 506) + L"\r\n\r\n" + m_failures,
                                 UsersText(resources, 128), MB_ICONWARNING);
        if (added) added(records);
      });
}

std::vector<std::shared_ptr<rarod::user_info_t>> CUsersCommon::DoAddWithWizard(HWND parent, HINSTANCE resources) {
  std::vector<std::shared_ptr<rarod::user_info_t>> added;
  // The wizard gets the local names already in use from m_principals, so that list has to be up to
  // date for it to notice a duplicate.
  CUserWizard wizard(ExistingLocalNames(m_principals), resources);
  // Both tests are needed: the wizard has to end with 1 and report a change. In other cases the
  // result is empty, which AddPrincipalsToList and AddDefaultRulesForPrincipals take as nothing to
  // do.
  if (wizard.DoModal(parent) == 1 && wizard.IsChanged()) {
    auto record = std::make_shared<rarod::user_info_t>(wizard.GetInfo());
    m_principals.push_back(record);
    added.push_back(record);
  }
  return added;
}

// ---- The chooser

CAddMemberDlg::CAddMemberDlg(std::map<std::wstring, PrincipalEntry>& principals, unsigned flags,
                             IDirectoryBrowser* browser, HINSTANCE resources)
    : CUsersDialog(547, resources, true), m_map(principals), m_flags(flags), m_browser(browser) {
  // The flags say which kinds are offered, the mask which are shown now. Flags 0x30 give the mask
  // 0x7. The check boxes later switch bits 0x2 and 0x1; bit 0x4 has no box and stays as set here.
  if (flags & 0x10) m_mask |= 0x2 | 0x4;
  if (flags & 0x20) m_mask |= 0x1;
}

void CAddMemberDlg::OnInit() {
  // Writing the filter below sends EN_CHANGE, and this flag keeps OnCommand from filtering and
  // selecting before the list has been filled.
  m_initialised = false;
  CentreOnOwner();
  SendMessageW(Item(1145), EM_LIMITTEXT, 100, 0);
  SetText(1145, m_filter);
  HWND list = Item(1368);
  if (m_flags & 0x1) SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SINGLESEL);
  ListOneColumn(list, L"");
  // Kept in a member because the list just borrows the images and does not free them.
  m_images = LoadPrincipalImages(Resources());
  SetSharedSmallImages(list, m_images);
  // The source reports its rows through the listener functions below, so it has to know this
  // dialog before it gets items.
  m_source.SetListener(this);
  std::vector<PrincipalEntry> entries;
  for (const auto& [name, entry] : m_map) entries.push_back(entry);
  m_source.SetItems(entries);
  m_source.SetFilter(m_filter);
  // The entries from the caller's map are shown first; the server's principals join them when the
  // read answers. If it fails, the first ones remain usable.
  if (m_readPrincipals) {
    RunRead(
        [] {
          std::vector<rarod::user_info_t> all;
          cmidEnumPrincipals(L"", false, &all);
          return all;
        },
        [this](const console::CCallAnswer<std::vector<rarod::user_info_t>>& answer) {
          try {
            for (const auto& u : answer.Get()) m_map[u.text_b] = EntryFromRecord(u);
            std::vector<PrincipalEntry> entries;
            for (const auto& [name, entry] : m_map) entries.push_back(entry);
            m_source.AddEntries(entries);
            m_source.ApplyFilter();
            SelectFirstMatch();
          } catch (const std::exception& e) {
            ob_log::Error(ob::GetExceptionText(e));
            Message(Ui(172), MB_ICONERROR, ErrorText(e), true);
          }
        });
  }
  // Adding from the directory is offered when the server knows several
  // domains: off until their read answers, gone when it knows one.
  Enable(1443, false);
  RunRead(
      [] {
        std::vector<rarod::domain_t> domains;
        cmidEnumDomains(&domains);
        // The worker brings back just the yes or no that the dialog needs, not the domains.
        return domains.size() >= 2;
      },
      [this](const console::CCallAnswer<bool>& answer) {
        // Starts as false, so a failed read hides the button as if there were one domain; the
        // failure is a warning in the log and no box.
        bool several = false;
        try {
          several = answer.Get();
        } catch (const std::exception& e) {
          ob_log::Warning(ob::GetExceptionText(e));
        }
        if (several) {
          Enable(1443, true);
          return;
        }
        ::ShowWindow(Item(1443), SW_HIDE);
        RECT a{}, b{};
        ::GetWindowRect(Item(1444), &a);
        ::GetWindowRect(Item(1445), &b);
        // The gap is measured before either link moves. With 1444 at 200 and 1445 at 230 the step
        // is 30, so they go to 170 and 200 and close the hole left by 1443.
        const int step = b.top - a.top;
        for (int id : {1444, 1445}) {
          RECT r{};
          ::GetWindowRect(Item(id), &r);
          POINT p{r.left, r.top - step};
          // GetWindowRect gives screen coordinates, while a child window is placed in those of its
          // parent.
          ScreenToClient(Hwnd(), &p);
          ::SetWindowPos(Item(id), nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      });
  Check(10469, (m_mask & 0x2) != 0);
  Enable(10469, (m_flags & 0x10) != 0);
  Check(10471, (m_mask & 0x1) != 0);
  Enable(10471, (m_flags & 0x20) != 0);
  SelectFirstMatch();
  ::SetFocus(Item(1145));
  m_initialised = true;
}

void CAddMemberDlg::DeleteAllRows() { SendMessageW(Item(1368), LVM_DELETEALLITEMS, 0, 0); }
void CAddMemberDlg::LockRedraw(bool lock) { SendMessageW(Item(1368), WM_SETREDRAW, lock ? FALSE : TRUE, 0); }
// The param is the entry's index in m_source, not its row. With a filter on the two differ, so
// code that needs an entry has to go from the row through ListParam to GetItem.
void CAddMemberDlg::AddRow(const PrincipalEntry& entry, std::size_t index) {
  ListAppend(Item(1368), entry.displayName, entry.image, static_cast<LPARAM>(index));
}

int CAddMemberDlg::FirstSelected() const { return ListNext(Item(1368), -1, LVNI_SELECTED); }

void CAddMemberDlg::SelectFirstMatch() {
  HWND list = Item(1368);
  int row = -1;
  if (!m_filter.empty()) {
    LVFINDINFOW find{};
    // With both flags a row matches when its text begins with the filter. If none does, the row
    // stays -1, the selection is cleared and UpdateButtons turns OK off. With no filter the first
    // row is taken.
    find.flags = LVFI_PARTIAL | LVFI_STRING;
    find.psz = m_filter.c_str();
    row = static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
  } else if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
    row = 0;
  }
  ListSelectOnly(list, row);
  UpdateButtons();
}

void CAddMemberDlg::SelectByName(const std::wstring& name) {
  HWND list = Item(1368);
  LVFINDINFOW find{};
  // Without the partial flag the whole text has to match, so a name that is just the start of
  // another does not select the wrong row.
  find.flags = LVFI_STRING;
  find.psz = name.c_str();
  ListSelectOnly(list, static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find))));
  UpdateButtons();
}

void CAddMemberDlg::UpdateButtons() {
  const int row = FirstSelected();
  Enable(IDOK, row >= 0);
  if (row >= 0) SendMessageW(Item(IDOK), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  PrincipalEntry entry;
  // The row's entry has to be found and must not have bit 0x4 in its kind; entries with that bit
  // can be chosen but not removed. The row is tested first, as there is no param to read without
  // one.
  const bool removable = row >= 0 && m_source.GetItem(static_cast<long>(ListParam(Item(1368), row)), entry) &&
                         (entry.kind & 0x4) == 0;
  Enable(1445, removable);
}

bool CAddMemberDlg::OnNotify(NMHDR* header, LRESULT&) {
  if (header->idFrom == 1368 && header->code == LVN_ITEMCHANGED) {
    UpdateButtons();
    return true;
  }
  if (header->idFrom == 1368 && header->code == NM_DBLCLK && FirstSelected() >= 0) {
    // Sent as a click on OK and not handled directly, so a double click goes through
    // OnCommandMessage and waits for a call that is out, like the button itself.
    SendMessageW(Hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(Item(IDOK)));
    return true;
  }
  return false;
}

bool CAddMemberDlg::OnCommand(int id, int code) {
  switch (id) {
    case 1145:
      if (code != EN_CHANGE) return false;
      if (m_initialised) {
        // EM_LIMITTEXT restrains typing but not text set by the program, so the length is cut here
        // as well.
        m_filter = GetText(1145).substr(0, 100);
        m_source.SetFilter(m_filter);
        SelectFirstMatch();
      }
      return true;
    case 1368:
      if ((code == 0x203 || code == 0x40F) && FirstSelected() >= 0)
        SendMessageW(Hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(Item(IDOK)));
      return true;
    case 10469:
    case 10471: {
      if (code != BN_CLICKED) return false;
      const std::uint32_t bit = id == 10469 ? 0x2u : 0x1u;
      if (Checked(id)) m_mask |= bit;
      else m_mask &= ~bit;
      // The source has to filter again after the mask has changed, and the selection follows
      // because the selected row may have vanished.
      m_source.ApplyFilter();
      SelectFirstMatch();
      return true;
    }
    case 1443:
      // Registered on the dialog's worker; the rows and their rules follow the answer.
      m_common.DoAdd(
          Hwnd(), m_browser, Resources(),
          [this](auto call, auto apply) { RunChange(std::move(call), std::move(apply)); },
          [this](const std::vector<std::shared_ptr<rarod::user_info_t>>& added) {
            try {
              AddPrincipalsToList(added);
              // Started after the rows are in the list. Report is false here and true for the
              // wizard below, and the told hook, if set, receives that difference.
              AddDefaultRulesForPrincipals(added, false, Hwnd(), [this](auto call, auto apply) {
                RunChange(std::move(call), std::move(apply));
              });
            } catch (const std::exception& e) {
              ob_log::Error(ob::GetExceptionText(e));
              Message(ErrorText(e), MB_ICONERROR, {}, true);
            }
          });
      return true;
    case 1444: {
      const auto added = m_common.DoAddWithWizard(Hwnd(), Resources());
      AddPrincipalsToList(added);
      // The rules' calls on the dialog's worker; their report follows the answer.
      AddDefaultRulesForPrincipals(added, true, Hwnd(), [this](auto call, auto apply) {
        RunChange(std::move(call), std::move(apply));
      });
      return true;
    }
    case 1445:
      OnRemovePrincipal();
      return true;
    case IDOK: {
      const int row = FirstSelected();
      if (row < 0) return true;
      // GetItem copies the entry into m_chosen, which stays readable after the dialog has closed.
      // If the index is unknown the dialog stays open.
      if (m_source.GetItem(static_cast<long>(ListParam(Item(1368), row)), m_chosen)) End(IDOK);
      return true;
    }
    default:
      return false;
  }
}

void CAddMemberDlg::AddPrincipalsToList(const std::vector<std::shared_ptr<rarod::user_info_t>>& added) {
  if (added.empty()) return;
  m_added = true;
  std::vector<PrincipalEntry> entries;
  for (const auto& record : added) {
    const PrincipalEntry entry = EntryFromRecord(*record);
    // An entry with the same display name is replaced, so the map keeps one entry per name.
    m_map[entry.displayName] = entry;
    entries.push_back(entry);
  }
  m_source.AddEntries(entries);
  // The filter is emptied so that the new principal cannot be hidden by it.
  m_filter.clear();
  const bool was = m_initialised;
  // Keeps the EN_CHANGE of the next line from running the filter and moving the selection. The
  // earlier value is put back, not simply true, because this may also be called before set-up has
  // ended.
  m_initialised = false;
  SetText(1145, L"");
  m_initialised = was;
  m_source.SetFilter(m_filter);
  // Several can be added at once; the first of them is selected, by the name in its text_b.
  SelectByName(added.front()->text_b);
}

void CAddMemberDlg::OnRemovePrincipal() {
  const int row = FirstSelected();
  if (row < 0) return;
  if (Message(Ui(204), MB_YESNO | MB_ICONQUESTION, {}, true) != IDYES) return;
  PrincipalEntry entry;
  // The entry is copied out, because the row and its index can change before the answer, which
  // then works by display name.
  if (!m_source.GetItem(static_cast<long>(ListParam(Item(1368), row)), entry)) return;
  ob_log::Info(ob_str::Format("Removing principal '%s' from kerberos database.", ToUtf8(entry.displayName)));
  // The principal's record is read and removed on the dialog's worker; its row goes with the answer.
  RunChange(
      [id = entry.id] {
        rarod::user_info_t record;
        // The deletion takes a full record while the list has just an id, so the record is read
        // first. If that read fails the exception skips the deletion.
        cmidGetPrincipalInfo(id, false, &record);
        cmidDeletePrincipal(record);
        ob_log::Info("Principal has been successfully removed.");
      },
      [this, entry](const console::CCallAnswer<void>& answer) {
        try {
          answer.Get();
          // Map and source are changed together after the server has agreed, and then the rows are
          // built again. After a refusal Get throws first, so the entry and its row stay.
          m_map.erase(entry.displayName);
          m_source.RemoveByName(entry.displayName);
          m_source.ApplyFilter();
          SelectFirstMatch();
        } catch (const std::exception& e) {
          Message(Ui(174), MB_ICONERROR, ErrorText(e), true);
        }
      });
}

}  // namespace kelvo_users
