/*
 * Keeps dialogs and pages under names, as callables that open or build them, and provides a window
 * that shows one page at a time. ShowPage makes a page on first request, remembers its window and
 * hides the one shown before. It does not show a loading page until that page has reported itself
 * loaded; OnPageLoaded counts the report and shows the page if it is still current. Lookups by
 * name go through PageWindow, which treats a destroyed window as absent.
 */
#include "ui-console/dialog-host.h"

#include "commonlib/log/logger.h"

namespace ob_console {

bool CDialogHost::RegisterDialog(const std::wstring& name, DialogOpener opener) {
  if (name.empty() || !opener) return false;
  // The first registration of a name wins; a second one leaves it in place and answers false.
  return m_dialogs.emplace(name, std::move(opener)).second;
}

bool CDialogHost::RegisterPage(const std::wstring& name, PageMaker maker) {
  if (name.empty() || !maker) return false;
  return m_pages.emplace(name, std::move(maker)).second;
}

bool CDialogHost::RegisterLoadingPage(const std::wstring& name, PageMaker maker) {
  // Marked only after the name was accepted; otherwise a refused call would turn an ordinary page
  // of that name into one that waits for a load.
  if (!RegisterPage(name, std::move(maker))) return false;
  m_loading[name] = true;
  return true;
}

std::optional<INT_PTR> CDialogHost::OpenDialog(const std::wstring& name, HWND parent) const {
  const auto found = m_dialogs.find(name);
  if (found == m_dialogs.end()) {
    ob_log::WarningFormat("CDialogHost::OpenDialog() no dialog '%1%' is registered.", name);
    // An empty optional keeps an unknown name apart from whatever number a dialog returns, 0
    // included.
    return std::nullopt;
  }
  return found->second(parent);
}

HWND CDialogHost::MakePage(const std::wstring& name, HWND host) const {
  const auto found = m_pages.find(name);
  if (found == m_pages.end()) {
    ob_log::WarningFormat("CDialogHost::MakePage() no page '%1%' is registered.", name);
    return nullptr;
  }
  return found->second(host);
}

std::vector<std::wstring> CDialogHost::DialogNames() const {
  std::vector<std::wstring> names;
  for (const auto& [name, opener] : m_dialogs) names.push_back(name);
  return names;
}

std::vector<std::wstring> CDialogHost::PageNames() const {
  std::vector<std::wstring> names;
  for (const auto& [name, maker] : m_pages) names.push_back(name);
  return names;
}

CTestPageHost::~CTestPageHost() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CTestPageHost::Create(HWND parent, const RECT& rect, const wchar_t* title) {
  return CWindowImpl<CTestPageHost>::Create(parent, rect, title,
                                            (parent ? WS_CHILD : WS_OVERLAPPEDWINDOW) | WS_VISIBLE | WS_CLIPCHILDREN);
}

bool CTestPageHost::ShowPage(const std::wstring& name) {
  HWND page = PageWindow(name);
  if (!page) {
    page = m_host.MakePage(name, m_hWnd);
    // Nothing has changed yet, so the page shown before stays current and visible.
    if (!page) return false;
    m_made[name] = page;
  }
  if (!m_current.empty() && m_current != name)
    if (HWND old = PageWindow(m_current)) ::ShowWindow(old, SW_HIDE);
  m_current = name;
  LayOut(page);
  // A loading page not yet reported stays as its maker left it; OnPageLoaded shows it later.
  if (IsReady(name)) ::ShowWindow(page, SW_SHOW);
  Notify();
  return true;
}

int CTestPageHost::LoadCount(const std::wstring& name) const {
  // An unknown name looks up null, which is never a key because OnPageLoaded counts only live
  // windows, so the answer is 0.
  const auto found = m_loads.find(PageWindow(name));
  return found == m_loads.end() ? 0 : found->second;
}

bool CTestPageHost::IsReady(const std::wstring& name) const {
  if (!PageWindow(name)) return false;
  return !m_host.IsLoadingPage(name) || LoadCount(name) > 0;
}

LRESULT CTestPageHost::OnPageLoaded(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HWND page = reinterpret_cast<HWND>(wParam);
  // Only a page of this host counts; a post that outlived its page is dropped.
  bool ours = false;
  for (const auto& [name, made] : m_made) ours = ours || (made == page && ::IsWindow(page));
  if (!ours) return 0;
  ++m_loads[page];
  // A later load of a page already on screen is only counted.
  if (page == PageWindow(m_current) && !::IsWindowVisible(page)) {
    LayOut(page);
    ::ShowWindow(page, SW_SHOW);
  }
  Notify();
  return 0;
}

LRESULT CTestPageHost::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Leaves the message to default handling as well.
  handled = FALSE;
  if (m_quitOnDestroy) ::PostQuitMessage(0);
  return 0;
}

LRESULT CTestPageHost::OnNextDialogControl(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A nonzero low word means wParam is the control's handle; otherwise wParam is a direction,
  // nonzero for the previous tab stop.
  HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                               : ::GetNextDlgTabItem(m_hWnd, ::GetFocus(), wParam != 0);
  // Focus never leaves the host's own window tree through this message.
  if (target && (target == m_hWnd || ::IsChild(m_hWnd, target))) ::SetFocus(target);
  return 0;
}

void CTestPageHost::Notify() {
  if (m_observer) m_observer();
}

HWND CTestPageHost::PageWindow(const std::wstring& name) const {
  const auto found = m_made.find(name);
  return found != m_made.end() && ::IsWindow(found->second) ? found->second : nullptr;
}

void CTestPageHost::LayOut(HWND page) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::SetWindowPos(page, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CTestPageHost::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Only the current page follows the resize; ShowPage lays out the others when they come back.
  if (HWND page = PageWindow(m_current)) LayOut(page);
  return 0;
}

LRESULT CTestPageHost::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  ::DestroyWindow(m_hWnd);
  return 0;
}

}  // namespace ob_console
