#include "page-host.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "console-pages/data-loader.h"
#include "console-pages/held-starts.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "libui/manager.h"
#include "libui/window.h"

namespace admin {

namespace {

const int kPageOrder[] = {1271, 172, 171, 174, 173, 250, 176, 261, 175, 286, 306, 331, 343};

std::map<int, PageFactory>& Registry() {
  static std::map<int, PageFactory> registry;
  return registry;
}

int OrderOf(int id) {
  const auto* at = std::find(std::begin(kPageOrder), std::end(kPageOrder), id);
  return at == std::end(kPageOrder) ? 100 + id : static_cast<int>(at - std::begin(kPageOrder));
}

}  // namespace

void RegisterConsolePage(int pageId, PageFactory factory) { Registry()[pageId] = std::move(factory); }

std::vector<int> RegisteredPageIds() {
  std::vector<int> ids;
  for (const auto& [id, factory] : Registry()) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), [](int a, int b) { return OrderOf(a) < OrderOf(b); });
  return ids;
}

void ClearRegisteredPages() { Registry().clear(); }

// ---- navigation panel ----

LRESULT CNavigationPanel::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_TABSTOP);
  m_bars.Attach(m_hWnd);
  return 0;
}

ob_panels::CSkinPanelItem* CNavigationPanel::FindItem(const std::wstring& name) {
  for (int i = 0; i < m_panel.GetItemCount(); ++i)
    if (m_panel.GetItem(i)->name == name) return m_panel.GetItem(i);
  return nullptr;
}

ob_panels::CSkinPanelItem* CNavigationPanel::FindPageItem(int pageId) {
  for (int i = 0; i < m_panel.GetItemCount(); ++i) {
    ob_panels::CSkinPanelItem* item = m_panel.GetItem(i);
    if (item->active && item->pageid == pageId) return item;
  }
  return nullptr;
}

std::vector<ob_panels::CSkinPanelItem*> CNavigationPanel::PageItems() {
  // The items of the pages held, top to bottom as the panel shows them.
  std::vector<ob_panels::CSkinPanelItem*> items;
  for (int i = 0; i < m_panel.GetItemCount(); ++i) {
    ob_panels::CSkinPanelItem* item = m_panel.GetItem(i);
    if (item->active && item->pageid != 0 && (!m_holds || m_holds(item->pageid))) items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) {
    const RECT ra = a->GetRect(), rb = b->GetRect();
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  return items;
}

void CNavigationPanel::MarkSelected(int pageId) {
  ob_panels::CSkinPanelItem* item = FindPageItem(pageId);
  if (item == nullptr) return;
  // Page items share a group: selecting one deselects the others. The item of
  // the page shown may be chosen again after the pointer passed over it (a text
  // item takes the hover and leave looks even while selected): it is put back
  // to its base look first, so that selecting it gives it the selected look
  // again instead of taking the selection away.
  if (item->selected) m_panel.SetItemState(item, ob_panels::kStateDeselect);
  m_panel.SetItemState(item, ob_panels::kStateSelect);
  m_tracker.SetFocusItem(item);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

LRESULT CNavigationPanel::ActivatePage(int pageId) {
  if (pageId == 0 || (m_holds && !m_holds(pageId))) return 0;
  HWND host = ::GetParent(m_hWnd);
  LRESULT answer = ::SendMessageW(host, kLeavePageMessage, 0, 0);
  if (answer == 0) {
    answer = ::SendMessageW(host, kShowPageMessage, static_cast<WPARAM>(pageId), 0);
    m_current = pageId;
    MarkSelected(pageId);
  }
  return answer;
}

void CNavigationPanel::ActivateItem(ob_panels::CSkinPanelItem* item) {
  ::SetFocus(m_hWnd);
  if (item == nullptr) return;
  // The item's page: its page id, else the leading digits of its name.
  int id = item->pageid;
  if (id == 0) id = static_cast<int>(std::wcstol(item->name.c_str(), nullptr, 10));
  ActivatePage(id);
}

LRESULT CNavigationPanel::OnActivateDefault(UINT, WPARAM, LPARAM, BOOL&) {
  if (!m_defaultItem.empty()) {
    ob_panels::CSkinPanelItem* item = FindItem(m_defaultItem);
    const int id = item ? item->pageid : static_cast<int>(std::wcstol(m_defaultItem.c_str(), nullptr, 10));
    if (id != m_current) {
      if (item) ActivateItem(item);
      else ActivatePage(id);
    }
  }
  ::SetFocus(m_hWnd);
  return 0;
}

// ---- the host ----

CBottomView::CBottomView() {
  for (int id : RegisteredPageIds()) AddPage(Registry()[id](*this));
  m_brush.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
}

CBottomView::~CBottomView() {
  m_waiter.reset();
  m_hostWindow.reset();
  // Pages (and their loaders) go in reverse order. While a load that a page's
  // window let go is still inside a daemon call, the made pages are not freed
  // here: the load touches its page's members, and freeing that page would
  // wait for the call (a loader joins its thread). They are kept instead
  // (CLetGoLoads) and freed once the loads let go have ended, off any window;
  // the console's end waits for that within its bound and, however long the
  // daemon takes, then leaves, the pages still kept with it.
  const bool loadsOut = console::CLetGoLoads::Count() > 0;
  while (!m_pages.empty()) {
    std::shared_ptr<IConsolePage> page = std::move(m_pages.back().page);
    m_pages.pop_back();
    if (loadsOut && page && m_made.count(page.get()) != 0) console::CLetGoLoads::Keep(std::move(page));
  }
}

void CBottomView::AddPage(SHostedPage page) {
  if (!page.page) return;
  const int id = page.page->GetDialogId();
  m_pageMap[id] = page.page.get();
  if (page.receiver) m_receivers[id] = page.receiver;
  m_pages.push_back(std::move(page));
}

std::vector<int> CBottomView::PageIds() const {
  std::vector<int> ids;
  for (const auto& p : m_pages) ids.push_back(p.page->GetDialogId());
  return ids;
}

IConsolePage* CBottomView::Find(int pageId) const {
  const auto it = m_pageMap.find(pageId);
  return it == m_pageMap.end() ? nullptr : it->second;
}

HWND CBottomView::Create(HWND parent) {
  HWND h = CDialogImpl<CBottomView>::Create(parent, 0);
  if (!h) SetLastError(ERROR_OUTOFMEMORY);
  return h;
}

void CBottomView::ReadLayout() {
  try {
    m_layout.Load(IDD, ob_ctl::SkinResourceModule());
  } catch (const std::exception& e) {
    ob_log::LogError(e, "page host layout");
    return;
  }
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(child);
    m_layoutControls.push_back(id);
    const std::wstring cls = m_layout.GetClass(id);
    if (cls != L"pageframe" && cls != L"panelframe") continue;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    ::GetWindowPlacement(child, &placement);
    ::SetWindowLongPtrW(child, GWL_STYLE, ::GetWindowLongPtrW(child, GWL_STYLE) & ~WS_VISIBLE);
    if (cls == L"pageframe") {
      m_pageFrame = placement.rcNormalPosition;
    } else {
      m_panelFrame = placement.rcNormalPosition;
      HDC screen = ::GetDC(nullptr);
      const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
      ::ReleaseDC(nullptr, screen);
      m_panelFile = m_layout.GetString(id, dpi >= 100 ? L"xml_large_font" : L"xml");
      if (m_panelFile.empty()) m_panelFile = m_layout.GetString(id, L"xml");
      const std::wstring defaultId = m_layout.GetString(id, L"defaultid");
      if (!defaultId.empty()) m_panel.SetDefaultItem(defaultId);
    }
  }
}

LRESULT CBottomView::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ReadLayout();
  // The panel is 203 pixels wide; the page frame keeps its gap to it.
  const int gap = m_pageFrame.left - m_panelFrame.right;
  m_panelFrame.right = m_panelFrame.left + kPanelWidth;
  m_pageFrame.left = m_panelFrame.right + gap;
  ::GetClientRect(m_hWnd, &m_lastClient);
  RECT r = m_panelFrame;
  m_panel.SetHolds([this](int id) { return Find(id) != nullptr; });
  m_panel.Create(m_hWnd, r, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN);
  if (m_panel.m_hWnd) {
    m_panel.LoadPanel(m_panelFile, m_panelFile + L"\\main");
    ::SetWindowTextW(m_panel.m_hWnd, m_panel.Panel().GetTitle().c_str());
    ::MoveWindow(m_panel.m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  DlgResize_Init(false, true);
  try {
    m_hostWindow = std::make_shared<ui::window>(m_hWnd);
    m_waiter = ui::manager::instance().create("waiter", m_hostWindow);
    if (!m_waiter) ob::ThrowMessage("no waiter layout", OB_WHERE);
    ShowWaiter(true);
  } catch (const CObError& e) {
    ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", OB_WHERE,
                        e.Code(), ob::GetExceptionText(e));
    m_waiter.reset();
  }
  if (m_panel.m_hWnd) ::SendMessageW(m_panel.m_hWnd, kShowPageMessage, 0, 0);
  return TRUE;
}

LRESULT CBottomView::OnSelectPage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  const int id = static_cast<int>(wParam);
  if (!m_panel.m_hWnd || Find(id) == nullptr) return 0;
  const wchar_t* named = id == 173 ? L"s01_link2" : id == 175 ? L"s03_headerlink1" : nullptr;
  if (ob_panels::CSkinPanelItem* item = named ? m_panel.FindItem(named) : nullptr) {
    m_panel.ActivateItem(item);
  } else {
    m_panel.ActivatePage(id);
  }
  ::SetFocus(m_panel.m_hWnd);
  return 0;
}

LRESULT CBottomView::OnLeavePage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A page still loading is shown without being current: it goes unasked.
  if (m_current == nullptr) {
    HideLoadingPage();
    m_requested = 0;
    return 0;
  }
  HWND page = m_current->GetHwnd();
  const LRESULT answer = ::SendMessageW(page, message, wParam, lParam);
  if (answer != 0) return answer;
  m_current = nullptr;
  m_requested = 0;
  ::SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  RedrawPageFrame(page);
  return 0;
}

void CBottomView::HideLoadingPage() {
  HWND page = m_loading;
  m_loading = nullptr;
  if (page == nullptr || !::IsWindow(page)) return;
  ::SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  RedrawPageFrame(nullptr);
}

void CBottomView::RedrawPageFrame(HWND page) {
  ::RedrawWindow(m_hWnd, &m_pageFrame, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
  if (page) {
    ::InvalidateRect(page, nullptr, TRUE);
    ::UpdateWindow(page);
  }
}

LRESULT CBottomView::OnShowPage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The threads the page starts while its window is made (its loader, its
  // calls' worker) are held until its frame is painted: a switch shows the new
  // page at once, and no page reads the daemon before it has been drawn.
  console::CHeldStarts held;
  try {
    IConsolePage* page = Find(static_cast<int>(wParam));
    if (page == nullptr) return 0;
    if (page->GetHwnd() == nullptr) {
      HWND h = page->Create(m_hWnd, m_pageFrame, 0);
      m_made.insert(page);
      if (h) {
        LONG_PTR style = ::GetWindowLongPtrW(h, GWL_STYLE);
        style &= ~(WS_POPUP | WS_DISABLED | WS_BORDER | WS_DLGFRAME | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME |
                   WS_VISIBLE);
        // The waiter stands over a page while it loads, a sibling above it:
        // the page's painting leaves it out (the page repaints when a prompt
        // it asked for closes or its rows change, after the waiter's paint).
        style |= WS_CHILD | WS_TABSTOP | DS_CONTROL | WS_CLIPSIBLINGS;
        ::SetWindowLongPtrW(h, GWL_STYLE, style);
        ::SetWindowLongPtrW(h, GWL_EXSTYLE, ::GetWindowLongPtrW(h, GWL_EXSTYLE) & ~WS_EX_DLGMODALFRAME);
        ::SetParent(h, m_hWnd);
        ::SetWindowPos(h, nullptr, m_pageFrame.left, m_pageFrame.top, m_pageFrame.right - m_pageFrame.left,
                       m_pageFrame.bottom - m_pageFrame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    m_requested = static_cast<std::uint16_t>(page->GetDialogId());
    if (page->IsLoaded()) {
      ShowWaiter(true);
      held.Release();
      ::SendMessageW(m_hWnd, kPageReadyMessage, reinterpret_cast<WPARAM>(page->GetHwnd()), m_requested);
      return 0;
    }
    // The page's frame now (its controls, its lists still empty) with the
    // waiter over it, painted before its threads start; its loader's notice
    // (1036) makes it the current page.
    HWND h = page->GetHwnd();
    if (h != nullptr) {
      m_loading = h;
      ::SetWindowPos(h, m_panel.m_hWnd, m_pageFrame.left, m_pageFrame.top, m_pageFrame.right - m_pageFrame.left,
                     m_pageFrame.bottom - m_pageFrame.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
    ShowWaiter(true);
    ::RedrawWindow(m_hWnd, &m_pageFrame, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    held.Release();
  } catch (const std::exception& e) {
    held.Release();
    CErrorReporter::Instance()->ShowGenericError(m_hWnd, e, true, MB_ICONERROR);
  }
  return 0;
}

LRESULT CBottomView::OnPageDataReady(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (m_current != nullptr || static_cast<int>(lParam) != m_requested) return 0;
  IConsolePage* page = Find(m_requested);
  if (page == nullptr) return 0;
  m_current = page;
  m_loading = nullptr;
  ShowWaiter(false);
  HWND h = page->GetHwnd();
  ::SetWindowPos(h, m_panel.m_hWnd, m_pageFrame.left, m_pageFrame.top, m_pageFrame.right - m_pageFrame.left,
                 m_pageFrame.bottom - m_pageFrame.top, SWP_SHOWWINDOW);
  RedrawPageFrame(h);
  ::SendMessageW(h, kShowPageMessage, 0, 0);
  return 0;
}

bool CBottomView::SendToPage(int pageId, const ConsoleMessage& message) {
  const auto it = m_receivers.find(pageId);
  if (it == m_receivers.end() || it->second == nullptr) return false;
  const bool answer = it->second->Receive(message);
  if (pageId == m_requested && m_current != nullptr && m_current->GetDialogId() == pageId)
    ::PostMessageW(m_current->GetHwnd(), kShowPageMessage, 0, 0);
  return answer;
}

void CBottomView::ShowWaiter(bool show) {
  if (!m_waiter) return;
  const auto* waiter = dynamic_cast<const ui::window*>(m_waiter.get());
  HWND over = waiter ? waiter->hwnd() : nullptr;
  RECT stood{};
  const bool wasShown = over != nullptr && ::IsWindowVisible(over);
  if (wasShown) {
    ::GetClientRect(over, &stood);
    ::MapWindowPoints(over, m_hWnd, reinterpret_cast<POINT*>(&stood), 2);
  }
  LayoutWaiter();
  m_waiter->set_visible(show);
  if (!show && wasShown) RedrawUnder(stood);
  // Over the page shown while it loads.
  if (show && over) ::SetWindowPos(over, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CBottomView::RedrawUnder(const RECT& area) {
  // The pages clip their siblings: nothing of the page shown drew where the
  // waiter stood, its lists and their headers neither, and each of them clips
  // its own children. Every window there is drawn anew, at every depth.
  struct SArea {
    HWND host;
    RECT rect;
  } where{m_hWnd, area};
  ::RedrawWindow(m_hWnd, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  ::EnumChildWindows(
      m_hWnd,
      [](HWND child, LPARAM data) -> BOOL {
        const auto& a = *reinterpret_cast<const SArea*>(data);
        if (!::IsWindowVisible(child)) return TRUE;
        RECT whole{}, touched{};
        ::GetWindowRect(child, &whole);
        ::MapWindowPoints(nullptr, a.host, reinterpret_cast<POINT*>(&whole), 2);
        if (!::IntersectRect(&touched, &whole, &a.rect)) return TRUE;
        // Its frame (a list's border) too: the host's painting went over it.
        RECT r = a.rect, client{}, part{};
        ::MapWindowPoints(a.host, child, reinterpret_cast<POINT*>(&r), 2);
        ::GetClientRect(child, &client);
        if (!::IntersectRect(&part, &r, &client)) part = RECT{};
        ::RedrawWindow(child, &part, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&where));
}

void CBottomView::LayoutWaiter() {
  if (!m_waiter || !m_hostWindow) return;
  m_hostWindow->sync_rect();
  m_waiter->fit_to_parent(true);
  RECT client{}, panel{};
  ::GetClientRect(m_hWnd, &client);
  if (m_panel.m_hWnd) ::GetClientRect(m_panel.m_hWnd, &panel);
  auto r = m_waiter->rect();
  r.x = client.right / 2 + panel.right / 2 - r.width / 2;
  r.y = client.bottom / 2 - r.height / 2;
  m_waiter->set_rect(r);
}

LRESULT CBottomView::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  const bool moved = (pos->flags & SWP_SHOWWINDOW) || !((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE));
  if (!moved || !::IsWindowVisible(m_hWnd)) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int dx = (client.right - client.left) - (m_lastClient.right - m_lastClient.left);
  const int dy = (client.bottom - client.top) - (m_lastClient.bottom - m_lastClient.top);
  m_lastClient = client;
  if (dx != 0 || dy != 0) {
    m_pageFrame.right += dx;
    m_pageFrame.bottom += dy;
    HWND shown = m_current != nullptr ? m_current->GetHwnd() : m_loading;
    if (shown != nullptr)
      ::SetWindowPos(shown, nullptr, m_pageFrame.left, m_pageFrame.top, m_pageFrame.right - m_pageFrame.left,
                     m_pageFrame.bottom - m_pageFrame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    m_panelFrame.bottom += dy;
    if (m_panel.m_hWnd)
      ::MoveWindow(m_panel.m_hWnd, m_panelFrame.left, m_panelFrame.top, m_panelFrame.right - m_panelFrame.left,
                   m_panelFrame.bottom - m_panelFrame.top, FALSE);
  }
  LayoutWaiter();
  return 0;
}

LRESULT CBottomView::OnForwardCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (HIWORD(wParam) != 0) return 0;
  const int id = LOWORD(wParam);
  for (int controlId : m_layoutControls) {
    HWND control = ::GetDlgItem(m_hWnd, controlId);
    if (control == nullptr) continue;
    HWND found = controlId == id ? control : nullptr;
    if (found == nullptr) found = ::GetDlgItem(control, id);
    if (found == nullptr) continue;
    HWND parent = ::GetParent(found);
    if (parent == m_hWnd) return 0;
    ::PostMessageW(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(found));
    handled = TRUE;
    return 0;
  }
  return 0;
}

LRESULT CBottomView::OnCtlColor(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control == m_hWnd || ::GetParent(control) == m_hWnd) return reinterpret_cast<LRESULT>(m_brush.Get());
  return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
}

bool CBottomView::PreTranslateMessage(MSG* message) {
  if (!::IsWindow(m_hWnd) || message == nullptr) return false;
  // The panel's keys: item steps while it has the focus, Ctrl+Tab between pages,
  // Tab and the Right arrow into the page shown.
  if (message->message == WM_KEYDOWN && m_panel.m_hWnd && ::GetFocus() == m_panel.m_hWnd) {
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    const bool control = ::GetKeyState(VK_CONTROL) < 0;
    const auto items = m_panel.PageItems();
    const auto at = std::find_if(items.begin(), items.end(),
                                 [this](auto* item) { return item->pageid == m_panel.CurrentPage(); });
    const auto step = [&](int direction) {
      if (items.empty()) return;
      std::ptrdiff_t i = at == items.end() ? (direction > 0 ? -1 : 0) : at - items.begin();
      i = (i + direction + static_cast<std::ptrdiff_t>(items.size())) % static_cast<std::ptrdiff_t>(items.size());
      m_panel.ActivateItem(items[static_cast<std::size_t>(i)]);
    };
    if (message->wParam == VK_DOWN || (control && message->wParam == VK_TAB && !shift)) {
      step(1);
      return true;
    }
    if (message->wParam == VK_UP || (control && message->wParam == VK_TAB && shift)) {
      step(-1);
      return true;
    }
    if ((message->wParam == VK_TAB && !shift) || message->wParam == VK_RIGHT) {
      if (m_current != nullptr && m_current->GetHwnd()) {
        HWND first = console::GetFirstTabStopChild(m_current->GetHwnd());
        ::SetFocus(first ? first : m_current->GetHwnd());
        return true;
      }
    }
  }
  if (m_current != nullptr) return m_current->PreTranslateMessage(message);
  return false;
}

}  // namespace admin
