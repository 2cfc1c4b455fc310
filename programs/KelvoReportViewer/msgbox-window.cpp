/*
 * Builds an error or warning box from plain child controls and folds its details by changing the
 * window's height. The constructor formats the details and logs them, so the record exists whether
 * or not a window follows. Create makes the window and ends with one Resize call, which toggles
 * the details into their folded state. ShowDialog wraps Create in a modal wait that Proc ends
 * through m_done. Closing only hides the window; ShowDialog or the destructor destroys it.
 */
#include "KelvoReportViewer/msgbox-window.h"

#include "KelvoReportViewer/form-window.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/resources.h"
#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"

namespace rview {

namespace {

constexpr const wchar_t* kClass = L"KelvoReportViewerMessageBox";

// Fills the first {0} and then the first {1}; a pattern lacking a mark is left as it is for that
// value.
std::string Format(std::string pattern, const std::string& a, const std::string& b) {
  const auto put = [&](const std::string& key, const std::string& value) {
    const std::size_t at = pattern.find(key);
    if (at != std::string::npos) pattern.replace(at, key.size(), value);
  };
  put("{0}", a);
  put("{1}", b);
  return pattern;
}

}  // namespace

frmMessageBox::frmMessageBox(const std::string& caption, const std::string& text, const std::string& exMessage,
                             const std::string& exStack, MsgIcon icon)
    : m_caption(caption), m_text(text), m_icon(icon),
      m_details(LoadResourceString("frmMessageBox", "btnDetails.Text")) {
  m_detailsText = Format(LoadResourceString("frmMessageBox", "txtDetails.Text"),
                         exMessage, exStack);
  // Logged here and not in Create, because Create returns early in an unattended run. The severity
  // is ERR even for a box with the warning icon.
  Log::Write(Severity::ERR, m_text, m_detailsText);
}

frmMessageBox::~frmMessageBox() {
  // Still set when Create was called without ShowDialog, which clears the handle itself. The
  // window goes before the members do, so m_font outlives the controls using it.
  if (m_hwnd) DestroyWindow(m_hwnd);
}

HWND frmMessageBox::Create(HWND owner) {
  if (Global::IsSilent) return nullptr;
  RegisterFormClass(kClass, &frmMessageBox::Proc, IDC_ARROW);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_BORDER;
  // Only the frame's width is used; the 100 is a filler height.
  RECT frame{0, 0, kClientWidth, 100};
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  int x = 100, y = 100;
  RECT ownerRect{};
  if (owner && GetWindowRect(owner, &ownerRect)) {
    // Centres on the owner: with an owner from 100 to 1100 and a box 363 wide, x is 100 + (1000 -
    // 363) / 2 = 418. The vertical sum takes the folded height, since that is how the box opens,
    // although the window is first made at the full height.
    x = ownerRect.left + (ownerRect.right - ownerRect.left - width) / 2;
    y = ownerRect.top + (ownerRect.bottom - ownerRect.top - CMessageBoxDetails::DETAILS_HIDDEN_HEIGHT) / 2;
  }
  // `this` travels as the creation parameter, and Proc stores it on WM_NCCREATE.
  m_hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, FromUtf8(m_caption).c_str(), style, x, y, width,
                           CMessageBoxDetails::DETAILS_SHOWN_HEIGHT, owner, nullptr, nullptr, this);
  LOGFONTW lf{};
  // A negative height asks for the character height, 11 pixels, without internal leading.
  lf.lfHeight = -11;
  lf.lfWeight = 400;
  const wchar_t face[] = L"Tahoma";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  m_font.Reset(CreateFontIndirectW(&lf));
  auto item = [&](const wchar_t* cls, int id, const std::string& text, DWORD extra, int ix, int iy, int iw, int ih) {
    HWND child = CreateWindowExW(0, cls, FromUtf8(text).c_str(), WS_CHILD | WS_VISIBLE | extra, ix, iy, iw, ih, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // The control does not take ownership of the font, so m_font must stay alive as long as the
    // window.
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
    return child;
  };
  HWND icon = item(L"STATIC", 1004, "", SS_ICON, 12, 13, 32, 32);
  SendMessageW(icon, STM_SETICON,
               reinterpret_cast<WPARAM>(LoadIconW(nullptr, m_icon == MsgIcon::WARNING ? IDI_WARNING : IDI_ERROR)), 0);
  item(L"STATIC", kMessage, m_text, 0, 58, 13, 287, 104);
  item(L"BUTTON", IDOK, LoadResourceString("frmMessageBox", "btnOk.Text"), BS_DEFPUSHBUTTON | WS_TABSTOP,
       189, 132, 75, 23);
  item(L"BUTTON", kDetailsButton, m_details.ButtonText(), WS_TABSTOP, 270, 132, 75, 23);
  item(L"EDIT", kDetailsBox, m_detailsText, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 12, 168, 333, 138);
  // As it opens, the details are toggled once: hidden.
  Resize();
  ShowWindow(m_hwnd, SW_SHOW);
  SetFocus(GetDlgItem(m_hwnd, IDOK));
  return m_hwnd;
}

void frmMessageBox::ShowDialog(HWND owner) {
  // Null in an unattended run: nothing to wait for, so return at once.
  if (!Create(owner)) return;
  RunModalForm(m_hwnd, owner, m_done);
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
}

// The state flips first, since the button text, visibility and height below are all read from it.
// It flips even without a window.
void frmMessageBox::Resize() {
  m_details.Resize();
  if (!m_hwnd) return;
  SetWindowTextW(GetDlgItem(m_hwnd, kDetailsButton), FromUtf8(m_details.ButtonText()).c_str());
  ShowWindow(GetDlgItem(m_hwnd, kDetailsBox), m_details.Hidden() ? SW_HIDE : SW_SHOW);
  RECT r{};
  GetWindowRect(m_hwnd, &r);
  // Only the height changes; SWP_NOMOVE keeps the top left corner, so the box grows downwards.
  SetWindowPos(m_hwnd, nullptr, 0, 0, r.right - r.left, m_details.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK frmMessageBox::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, hence the checks
  // below.
  auto* self = reinterpret_cast<frmMessageBox*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (!self) break;
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        self->m_done = true;
        // Hidden, not destroyed: ShowDialog still holds the handle and destroys it after the loop.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      if (LOWORD(wp) == kDetailsButton) {
        self->Resize();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      // Read-only edit controls send this message too, so the details box gets the white
      // background along with the text and icon.
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_CLOSE:
      if (self) self->m_done = true;
      ShowWindow(hwnd, SW_HIDE);
      // Returning here keeps DefWindowProcW from destroying the window, which is its answer to
      // WM_CLOSE.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace rview
