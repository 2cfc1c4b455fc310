/*
 * Shows a small modal form for a server, a user name, a password and a save flag, and returns the
 * values if the user accepts. ShowDialog creates the window and its controls, runs the modal loop
 * on m_done, reads the controls while they still exist and then destroys the window. The window
 * procedure sets flags and hides the form, with m_ok telling acceptance from cancelling. Edits in
 * the server or user box re-evaluate the OK button on the way.
 */
#include "KelvoReportViewer/vccreds-window.h"

#include "KelvoReportViewer/form-window.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/resources.h"
#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"

namespace rview {

namespace {

constexpr const wchar_t* kClass = L"KelvoReportViewerVcCreds";

// Strips spaces and tabs only. For " bob " the first kept index is 1 and the last is 3, so three
// characters are taken. A blank string returns early, because substr with npos as its start would
// throw.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The password box's text, trimmed, in UTF-8: every copy on the way is wiped.
ob_str::shredded_string SecretItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  // The extra character is room for the terminator that GetWindowTextW writes; the resize below
  // drops it again.
  std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(item, wide.data(), length + 1);
  wide.resize(static_cast<std::size_t>(length));
  std::string narrow = ToUtf8(wide);
  ob_str::Shred(wide);
  ob_str::shredded_string secret(narrow.begin(), narrow.end());
  ob_str::Shred(narrow);
  const auto last = secret.find_last_not_of(" \t");
  // The tail goes first. For a blank password last is npos, so everything is erased from 0, and
  // the next erase then works on an empty string. Trim is not used here because it would leave
  // plain std::string copies of the secret in memory.
  secret.erase(last == ob_str::shredded_string::npos ? 0 : last + 1);
  secret.erase(0, secret.find_first_not_of(" \t"));
  return secret;
}

// Returns the text untrimmed; OkEnabled and Results do the trimming themselves.
std::string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(item, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return ToUtf8(text);
}

}  // namespace

frmVcCreds::frmVcCreds(std::string server, std::string user) : m_server(std::move(server)), m_user(std::move(user)) {}

// ShowDialog clears the handle after destroying the window, so this acts only on a window that is
// still open, such as one made by calling Create directly.
frmVcCreds::~frmVcCreds() {
  if (m_hwnd) DestroyWindow(m_hwnd);
}

// Blank text counts as empty: server "  " with user " bob " gives false, while both boxes empty
// gives true.
bool frmVcCreds::OkEnabled(const std::string& server, const std::string& user) {
  return !(!Trim(user).empty() && Trim(server).empty());
}

HWND frmVcCreds::Create(HWND owner) {
  RegisterFormClass(kClass, &frmVcCreds::Proc, IDC_ARROW);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_BORDER;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  // Grows the wanted client area to the outer window size, which is what CreateWindowExW takes.
  // Passing the client constants directly would make the usable area smaller by the caption and
  // borders.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = 100, y = 100;
  RECT ownerRect{};
  if (owner && GetWindowRect(owner, &ownerRect)) {
    // Centres the form on its owner: an owner 1000 wide at left 200 and a form 350 wide give 200 +
    // 325 = 525. Without an owner rectangle the position stays at 100, 100.
    x = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
    y = ownerRect.top + (ownerRect.bottom - ownerRect.top - height) / 2;
  }
  // The last argument carries this object to Proc, which picks it up in WM_NCCREATE.
  m_hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass,
                           FromUtf8(LoadResourceString("frmVcCreds", "$this.Text")).c_str(), style, x, y,
                           width, height, owner, nullptr, nullptr, this);
  LOGFONTW lf{};
  lf.lfHeight = -11;
  lf.lfWeight = 400;
  const wchar_t face[] = L"Tahoma";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  m_font.Reset(CreateFontIndirectW(&lf));
  auto item = [&](const wchar_t* cls, int id, const std::string& text, DWORD extra, int ix, int iy, int iw, int ih) {
    HWND child = CreateWindowExW(0, cls, FromUtf8(text).c_str(), WS_CHILD | WS_VISIBLE | extra, ix, iy, iw, ih, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
    return child;
  };
  const auto text = [&](const char* name) { return LoadResourceString("frmVcCreds", name); };
  item(L"STATIC", -1, text("lblServer.Text"), 0, 12, 19, 95, 16);
  item(L"EDIT", kServer, m_server, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 110, 16, 223, 20);
  item(L"STATIC", -1, text("lblUser.Text"), 0, 12, 50, 95, 16);
  item(L"EDIT", kUser, m_user, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 110, 47, 223, 20);
  item(L"STATIC", -1, text("lblPassword.Text"), 0, 12, 81, 95, 16);
  item(L"EDIT", kPassword, "", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 110, 78, 223, 20);
  item(L"BUTTON", kSave, text("chkSave.Text"), BS_AUTOCHECKBOX | WS_TABSTOP, 110, 109, 223, 17);
  item(L"STATIC", -1, "", SS_ETCHEDHORZ, 12, 155, 321, 2);
  item(L"BUTTON", IDOK, text("btnOk.Text"), BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 167, 75, 23);
  item(L"BUTTON", IDCANCEL, text("btnCancel.Text"), WS_TABSTOP, 255, 167, 75, 23);
  // Runs once all the controls exist, since the constructor may have been given a user without a
  // server, and OK must then start disabled.
  UpdateOk();
  ShowWindow(m_hwnd, SW_SHOW);
  SetFocus(GetDlgItem(m_hwnd, kServer));
  return m_hwnd;
}

void frmVcCreds::UpdateOk() {
  // Messages can reach Proc while CreateWindowExW is still running, before m_hwnd has its value.
  if (!m_hwnd) return;
  EnableWindow(GetDlgItem(m_hwnd, IDOK), OkEnabled(ItemText(m_hwnd, kServer), ItemText(m_hwnd, kUser)));
}

// Reads the live controls, so it needs the window to exist.
CVcDialogResult frmVcCreds::Results() const {
  return {Trim(ItemText(m_hwnd, kServer)), Trim(ItemText(m_hwnd, kUser)), SecretItemText(m_hwnd, kPassword),
          SendMessageW(GetDlgItem(m_hwnd, kSave), BM_GETCHECK, 0, 0) == BST_CHECKED};
}

std::optional<CVcDialogResult> frmVcCreds::ShowDialog(HWND owner) {
  Create(owner);
  RunModalForm(m_hwnd, owner, m_done);
  std::optional<CVcDialogResult> result;
  // Must come before DestroyWindow, which takes the edit boxes and their text with it.
  if (m_ok) result = Results();
  if (owner) SetFocus(owner);
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return result;
}

LRESULT CALLBACK frmVcCreds::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // Keeps the object's pointer with the window. Messages that arrive before this one find a null
    // pointer, hence the checks on self below.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<frmVcCreds*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (!self) break;
      if ((LOWORD(wp) == kServer || LOWORD(wp) == kUser) && HIWORD(wp) == EN_CHANGE) {
        self->UpdateOk();
        return 0;
      }
      // An IDOK command can come from the keyboard as well as from a click, so the button's state
      // is tested again before the form is accepted.
      if (LOWORD(wp) == IDOK && IsWindowEnabled(GetDlgItem(hwnd, IDOK))) {
        self->m_ok = true;
        self->m_done = true;
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      if (LOWORD(wp) == IDCANCEL) {
        self->m_done = true;
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    // Closing counts as cancelling, since m_ok stays false. The message is not passed on, because
    // the default handling would destroy the window while ShowDialog still uses it.
    case WM_CLOSE:
      if (self) self->m_done = true;
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace rview
