/*
 * Runs a wizard as a Win32 property sheet and ties C++ objects to windows that the system makes.
 * DoModal leaves the sheet object in a per-thread slot; the sheet's callback takes it from there,
 * binds it to the new window and dresses the buttons. A page's callback fills a second slot in the
 * same way, and PageProc binds that page to its dialog and runs its messages through the message
 * map. Notifications from the sheet become calls to the page's virtual operations, and their
 * answers travel back as the message result. Page objects must outlive the run, because the native
 * page holds a plain pointer to them.
 */
#include "controls/wizard.h"

#include <array>
#include <cstddef>
#include <cwctype>
#include <utility>

#include "controls/text-utils.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/parameters.h"

namespace ob_ctl {

namespace {

ConsoleMessageBox& MessageBoxHook() {
  static ConsoleMessageBox hook;
  return hook;
}

// The sheet that DoModal is running on this thread, until its callback binds it.
CWzdSheet*& StartingSheet() {
  // One slot per thread, so wizards started on different threads cannot bind each other's objects.
  thread_local CWzdSheet* sheet = nullptr;
  return sheet;
}

// The page whose dialog the sheet is making: its first message binds it.
CWzdPage*& StartingPage() {
  thread_local CWzdPage* page = nullptr;
  return page;
}

// Both strings must end together: "Button" matches "BUTTON", but "Buttons" leaves a character over
// and fails the last test.
bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return i == a.size() && !b[i];
}

}  // namespace

// Text longer than 1023 characters is cut, since the buffer also holds the terminator.
std::wstring LoadUiString(UINT id) {
  std::array<wchar_t, 1024> buffer{};
  const int n = ::LoadStringW(SkinResourceModule(), id, buffer.data(), static_cast<int>(buffer.size()));
  return n > 0 ? std::wstring(buffer.data(), static_cast<std::size_t>(n)) : std::wstring();
}

std::wstring LoadAppTitle() { return LoadUiString(kConsoleTitleString); }

void SetConsoleMessageBox(ConsoleMessageBox show) { MessageBoxHook() = std::move(show); }

int ShowWzdMessage(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type) {
  // An empty std::function tests false, which is how setting a null function brings MessageBoxW
  // back.
  if (const auto& hook = MessageBoxHook()) return hook(parent, text, caption, type);
  return ::MessageBoxW(parent, text.c_str(), caption.c_str(), type);
}

// ---- CWzdPage ----

CWzdPage::CWzdPage(UINT templateId, UINT headerTitleId, UINT headerSubTitleId) : m_templateId(templateId) {
  // The record up to the header subtitle: the second version's size.
  m_psp.dwSize = static_cast<DWORD>(offsetof(PROPSHEETPAGEW, hActCtx));
  // PSP_USECALLBACK is what makes the system call PageCallback; without it the starting slot would
  // stay empty.
  m_psp.dwFlags = PSP_USECALLBACK | PSP_USETITLE | PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
  m_psp.hInstance = SkinResourceModule();
  m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
  m_psp.pszTitle = nullptr;
  m_psp.pfnDlgProc = &PageProc;
  // The only link from the native page back to this object; PageCallback and PageProc both read
  // it.
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
  m_psp.pfnCallback = &PageCallback;
  m_psp.pszHeaderTitle = MAKEINTRESOURCEW(headerTitleId);
  m_psp.pszHeaderSubTitle = MAKEINTRESOURCEW(headerSubTitleId);
  m_brush.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
}

CWzdPage::~CWzdPage() {
  // A dialog that outlives its page object must lose the property, or PageProc would fetch a
  // dangling pointer from it.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::RemovePropW(m_hWnd, platform::ui::atl::kObjectProp);
}

UINT CALLBACK CWzdPage::PageCallback(HWND, UINT msg, PROPSHEETPAGEW* psp) {
  // PSPCB_CREATE arrives just before the dialog is made, so the slot is filled in time for
  // messages earlier than WM_INITDIALOG.
  if (msg == PSPCB_CREATE && psp) StartingPage() = reinterpret_cast<CWzdPage*>(psp->lParam);
  // For PSPCB_CREATE a zero here would stop the page from being created.
  return 1;
}

INT_PTR CALLBACK CWzdPage::PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<CWzdPage*>(
      static_cast<platform::ui::atl::CMessageMapWindow*>(::GetPropW(hwnd, platform::ui::atl::kObjectProp)));
  if (!self) {
    // Taking the page empties the slot, so the next dialog cannot be bound to this page by
    // mistake.
    self = std::exchange(StartingPage(), nullptr);
    // With an empty slot, WM_INITDIALOG still identifies the page: its lParam points to the
    // PROPSHEETPAGEW whose own lParam is the object.
    if (!self && msg == WM_INITDIALOG && lp)
      self = reinterpret_cast<CWzdPage*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    if (!self) return FALSE;
    self->Bind(hwnd);
  }
  LRESULT result = 0;
  // A handler can cause more messages to this page, for instance while a message box is open.
  // Those re-enter here, and restoring the saved copy gives the outer handler its own message
  // back.
  const MSG saved = self->m_current;
  self->m_current = MSG{hwnd, msg, wp, lp, 0, {}};
  const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
  self->m_current = saved;
  if (msg == WM_NCDESTROY) {
    ::RemovePropW(hwnd, platform::ui::atl::kObjectProp);
    // A null handle tells the destructor that there is no window left to detach from.
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return FALSE;
  }
  if (!handled) return FALSE;
  // The dialog manager reads the return value itself for the colour messages and WM_INITDIALOG.
  // Other results must go into DWLP_MSGRESULT with TRUE returned: an OnWizardNext answer of -1 is
  // stored there, and returning it directly would lose it.
  const bool direct = (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG;
  if (direct) return static_cast<INT_PTR>(result);
  ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

// Posting lets the current notification finish first, so this can be called from inside
// OnSetActive.
void CWzdPage::SetWizardButtons(DWORD flags) { ::PostMessageW(GetSheet(), PSM_SETWIZBUTTONS, 0, flags); }

BOOL CWzdPage::SetActivePageById(UINT templateId) {
  return static_cast<BOOL>(::SendMessageW(GetSheet(), PSM_SETCURSELID, 0, static_cast<LPARAM>(templateId)));
}

bool CWzdPage::OnQueryCancel() {
  return ShowWzdMessage(m_hWnd, LoadUiString(kWzdStrQueryCancel), LoadAppTitle(), MB_YESNO | MB_ICONINFORMATION) ==
         IDYES;
}

LRESULT CWzdPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CentreSheetOnce();
  return OnInitPage() ? TRUE : FALSE;
}

void CWzdPage::CentreSheetOnce() {
  HWND sheet = GetSheet();
  if (!sheet) return;
  // A shared flag wins; otherwise the sheet object is recovered from its window property. The
  // property holds a CMessageMapWindow pointer, so it is cast back to that type before the
  // dynamic_cast.
  bool* centred = m_sharedCentred;
  if (!centred) {
    auto* object = static_cast<platform::ui::atl::CMessageMapWindow*>(::GetPropW(sheet, platform::ui::atl::kObjectProp));
    if (auto* wizard = dynamic_cast<CWzdSheet*>(object)) centred = &wizard->Centred();
  }
  // With no flag to be found the sheet stays where it is, because nothing could record that it was
  // centred.
  if (!centred || *centred) return;
  *centred = true;
  RECT me{};
  ::GetWindowRect(sheet, &me);
  // Over the owner; a hidden or minimised owner gives the work area.
  HWND owner = ::GetWindow(sheet, GW_OWNER);
  RECT area{};
  if (owner && ::IsWindowVisible(owner) && !(::GetWindowLongW(owner, GWL_STYLE) & WS_MINIMIZE))
    ::GetWindowRect(owner, &area);
  else
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // An owner at (100, 80) sized 600 x 500 and a sheet of 500 x 400 give x = 100 + 100 / 2 = 150
  // and y = 80 + 100 / 2 = 130. A sheet larger than the area sticks out equally on both sides.
  const int x = area.left + ((area.right - area.left) - (me.right - me.left)) / 2;
  const int y = area.top + ((area.bottom - area.top) - (me.bottom - me.top)) / 2;
  ::SetWindowPos(sheet, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWzdPage::OnCtlColor(UINT, WPARAM wp, LPARAM, BOOL&) {
  if (m_transparentText) ::SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  // The page keeps ownership of the brush; the system only paints with it, so it must live as long
  // as the dialog.
  return reinterpret_cast<LRESULT>(m_brush.Get());
}

LRESULT CWzdPage::OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  // Controls on the page send WM_NOTIFY too, and their codes must not be taken for the sheet's.
  if (!header || (header->hwndFrom != m_hWnd && header->hwndFrom != GetSheet())) {
    handled = FALSE;
    return 0;
  }
  switch (header->code) {
    case PSN_SETACTIVE: return OnSetActive();
    // The sense is reversed here and for finish and cancel: the sheet reads TRUE as "stop", while
    // the operations return true for "allowed".
    case PSN_KILLACTIVE: return OnKillActive() ? FALSE : TRUE;
    case PSN_APPLY: return OnApply();
    case PSN_RESET: OnReset(); return 0;
    case PSN_HELP: OnHelp(); return 0;
    case PSN_WIZBACK: return OnWizardBack();
    case PSN_WIZNEXT: return OnWizardNext();
    case PSN_WIZFINISH: return OnWizardFinish() ? FALSE : TRUE;
    case PSN_QUERYCANCEL: return OnQueryCancel() ? FALSE : TRUE;
    case PSN_GETOBJECT: return OnGetObject(header);
    case PSN_TRANSLATEACCELERATOR:
      return OnTranslateAccelerator(reinterpret_cast<MSG*>(reinterpret_cast<PSHNOTIFY*>(lp)->lParam));
    case PSN_QUERYINITIALFOCUS: return reinterpret_cast<LRESULT>(OnQueryInitialFocus());
    default: handled = FALSE; return 0;
  }
}

// Cancel pressed inside the page goes through the sheet's own cancel path.
LRESULT CWzdPage::OnCancel(WORD, WORD, HWND, BOOL&) {
  ::SendMessageW(GetSheet(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(m_hWnd));
  return 0;
}

// With save false the value goes to the field, otherwise the field is read back. On failure
// `value` is untouched: 65536 against 0 to 65535 is reported and the old number stays.
bool CWzdPage::ExchangeInt(int id, int& value, int minimum, int maximum, bool save) {
  if (!save) {
    ::SetDlgItemInt(m_hWnd, id, static_cast<UINT>(value), TRUE);
    return true;
  }
  BOOL read = FALSE;
  const int number = static_cast<int>(::GetDlgItemInt(m_hWnd, id, &read, TRUE));
  // GetDlgItemInt returns 0 for unreadable text as well, so only this flag tells a typed 0 from a
  // failure.
  if (!read) {
    ReportFieldError(id, LoadUiString(kWzdStrBadValue));
    return false;
  }
  if (number < minimum || number > maximum) {
    const std::wstring format = LoadUiString(kWzdStrRange);
    ReportFieldError(id, StrFormat(format.c_str(), minimum, maximum));
    return false;
  }
  value = number;
  return true;
}

bool CWzdPage::ExchangeText(int id, std::wstring& value, int limit, bool required, bool save) {
  if (!save) {
    ::SetDlgItemTextW(m_hWnd, id, value.c_str());
    return true;
  }
  HWND field = ::GetDlgItem(m_hWnd, id);
  const int length = ::GetWindowTextLengthW(field);
  // One extra character holds the terminator that GetWindowTextW writes; the resize below drops it
  // again. An absent field reads as empty text, which fails only when required.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(field, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  if (limit > 0 && static_cast<int>(text.size()) > limit) {
    ReportFieldError(id, LoadUiString(kWzdStrBadValue));
    return false;
  }
  if (required && text.empty()) {
    ReportFieldError(id, LoadUiString(kWzdStrRequired));
    return false;
  }
  value = std::move(text);
  return true;
}

void CWzdPage::ReportFieldError(int id, const std::wstring& text) {
  HWND field = ::GetDlgItem(m_hWnd, id);
  if (field) ::SendMessageW(field, EM_SETSEL, 0, -1);
  ShowWzdMessage(m_hWnd, text, LoadAppTitle(), MB_ICONERROR);
  // The focus is set after the message call returns, since an open message box holds it.
  if (field) ::SetFocus(field);
}

// ---- CWzdSheet ----

CWzdSheet::CWzdSheet(std::wstring title) : m_title(std::move(title)) {
  m_psh.dwSize = sizeof m_psh;
  m_psh.dwFlags = PSH_USECALLBACK | PSH_WIZARD | PSH_WIZARD97 | PSH_HEADER;
  m_psh.hInstance = SkinResourceModule();
  m_psh.nStartPage = 0;
  m_psh.pszCaption = nullptr;
  m_psh.pfnCallback = &SheetCallback;
  m_brush.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
}

CWzdSheet::~CWzdSheet() {
  // Only handles never given to a running sheet are still listed here; the list is emptied once a
  // sheet owns them.
  for (HPROPSHEETPAGE page : m_pages) ::DestroyPropertySheetPage(page);
  m_buttons.clear();
  if (m_hWnd && ::IsWindow(m_hWnd)) UnsubclassWindow();
}

bool CWzdSheet::AddPage(CWzdPage& page) {
  HPROPSHEETPAGE handle = ::CreatePropertySheetPageW(&page.m_psp);
  if (!handle) return false;
  // Before the run, handles wait in m_pages for DoModal. Once the sheet is up they go straight to
  // it, and one it refuses is destroyed because nobody else owns it.
  if (!m_hWnd) {
    m_pages.push_back(handle);
    return true;
  }
  if (::SendMessageW(m_hWnd, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(handle))) return true;
  ::DestroyPropertySheetPage(handle);
  return false;
}

INT_PTR CWzdSheet::DoModal(HWND parent) {
  m_psh.hwndParent = parent;
  m_psh.nPages = static_cast<UINT>(m_pages.size());
  m_psh.phpage = m_pages.data();
  // A sheet object that is run again centres again.
  m_centred = false;
  StartingSheet() = this;
  const INT_PTR result = ::PropertySheetW(&m_psh);
  // The callback normally empties the slot; this covers a sheet that never got as far as calling
  // it, so that a stale pointer is not left behind.
  StartingSheet() = nullptr;
  // The sheet took the handles and freed them with itself.
  m_pages.clear();
  m_buttons.clear();
  return result;
}

CBlueButton* CWzdSheet::ButtonOf(HWND button) const {
  const auto it = m_buttons.find(button);
  return it == m_buttons.end() ? nullptr : it->second.get();
}

int CALLBACK CWzdSheet::SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_INITIALIZED && hwnd) {
    if (CWzdSheet* self = std::exchange(StartingSheet(), nullptr)) self->OnInitialized(hwnd);
  }
  return 0;
}

void CWzdSheet::OnInitialized(HWND hwnd) {
  SubclassWindow(hwnd);
  m_pages.clear();  // the running sheet holds them now
  ::SendMessageW(hwnd, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(m_title.c_str()));
  static constexpr std::array<std::pair<int, UINT>, 4> kCaptions = {{
      {IDCANCEL, kWzdStrCancel},
      {ID_WIZBACK, kWzdStrBack},
      {ID_WIZNEXT, kWzdStrNext},
      {ID_WIZFINISH, kWzdStrFinish},
  }};
  // The children are listed before anything is attached, so changes made while wrapping cannot
  // disturb the walk.
  std::vector<HWND> children;
  for (HWND c = ::GetWindow(hwnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (HWND child : children) {
    std::array<wchar_t, 64> cls{};
    ::GetClassNameW(child, cls.data(), static_cast<int>(cls.size()));
    if (!SameNoCase(L"Button", cls.data())) continue;
    auto button = std::make_unique<CBlueButton>();
    // A button that cannot be wrapped stays as the system made it, template caption included.
    if (!button->Attach(child)) continue;
    const int id = ::GetDlgCtrlID(child);
    // A button with another id, such as Help, is still wrapped but keeps its text.
    for (const auto& [buttonId, stringId] : kCaptions) {
      if (id != buttonId) continue;
      const std::wstring caption = LoadUiString(stringId);
      if (!caption.empty()) ::SetWindowTextW(child, caption.c_str());
    }
    m_buttons.emplace(child, std::move(button));
  }
  // The sheet's face is not painted under its children (Next and Finish share
  // one place, and the window layer does not repaint a sibling the erase covers).
  ::SetWindowLongW(hwnd, GWL_STYLE, ::GetWindowLongW(hwnd, GWL_STYLE) | static_cast<LONG>(WS_CLIPCHILDREN));
  // No system menu: no close box; cancelling goes through the pages.
  ::SetWindowLongW(hwnd, GWL_STYLE, ::GetWindowLongW(hwnd, GWL_STYLE) & ~static_cast<LONG>(WS_SYSMENU));
  ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Next and Finish share one place; hiding one lets the sheet erase the place, and
// the window layer does not repaint the sibling that shows there. Repaint the
// buttons that are shown.
LRESULT CWzdSheet::OnSetWizButtons(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // The sheet must show and hide its buttons first; the visibility test below depends on the new
  // state.
  const LRESULT result = DefWindowProc(msg, wp, lp);
  for (const auto& [button, wrapper] : m_buttons)
    if (::IsWindowVisible(button)) ::InvalidateRect(button, nullptr, TRUE);
  return result;
}

LRESULT CWzdSheet::OnCtlColor(UINT, WPARAM wp, LPARAM, BOOL&) {
  ::SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_brush.Get());
}

}  // namespace ob_ctl
