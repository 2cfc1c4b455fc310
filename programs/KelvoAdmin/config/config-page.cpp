/*
 * Binds the configuration panels to their item handlers and to the page's core. A click travels
 * from OnItemClick through RunItem to the handler chosen by the item's panel, and handlers write
 * back through SetText and SetEnabled. Calls given to the environment's runner go out on m_calls,
 * and their answers return to the window thread as a message that OnCallAnswered delivers. Items
 * are filled twice: without daemon reads while the dialog is made, then fully when the page is
 * first shown. OnDestroy closes the calls and the loader while the members they use still exist.
 */
#include "config-page.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "platform/ui/atl/atlapp.h"

namespace admin_config {

// ---- the panels control

CConfigPanelsCtrl::CConfigPanelsCtrl(IConfigPanelOwner* owner, const SConfigEnvironment& env)
    : m_auth(owner, env), m_virt(owner, env), m_audit(owner, env), m_settings(owner, env) {}

LRESULT CConfigPanelsCtrl::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_TABSTOP);
  m_bars.Attach(m_hWnd);
  // Leaves WM_CREATE unhandled so that the chained panel view gets it too.
  handled = FALSE;
  return 0;
}

// Gives null for a name the loaded panel lacks. Callers rely on that to skip items quietly, also
// before any panel is loaded.
ob_panels::CSkinPanelItem* CConfigPanelsCtrl::FindItem(const std::wstring& item) {
  ob_panels::CSkinPanelItem* found = nullptr;
  int index = 0;
  if (FAILED(m_panel.FindItemByName(item, &index, &found))) return nullptr;
  return found;
}

void CConfigPanelsCtrl::SetText(const std::wstring& item, const std::wstring& text) {
  if (ob_panels::CSkinPanelItem* found = FindItem(item)) {
    found->SetText(text);
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
}

void CConfigPanelsCtrl::SetEnabled(const std::wstring& item, bool enabled) {
  ob_panels::CSkinPanelItem* found = FindItem(item);
  // Skips an unknown item and one already in the wanted state: disabled 0 with enabled true
  // compares true to true and returns, with no state change and no repaint.
  if (found == nullptr || (found->disabled == 0) == enabled) return;
  m_panel.SetItemState(found, enabled ? ob_panels::kStateEnable : ob_panels::kStateDisable);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

std::wstring CConfigPanelsCtrl::ItemText(const std::wstring& item) {
  ob_panels::CSkinPanelItem* found = FindItem(item);
  return found ? found->current.text : std::wstring();
}

// An unknown name also answers false, so this can't serve as a test that an item exists.
bool CConfigPanelsCtrl::ItemDisabled(const std::wstring& item) {
  ob_panels::CSkinPanelItem* found = FindItem(item);
  return found != nullptr && found->disabled != 0;
}

// The result points into this control's own members and must not outlive it; null means the item
// belongs to none of the four panels.
CConfigItemHandler* CConfigPanelsCtrl::HandlerOfItem(const std::wstring& item) {
  const std::wstring panel = PanelOfItem(item);
  if (panel == L"panel01") return &m_auth;
  if (panel == L"panel02") return &m_virt;
  if (panel == L"panel03") return &m_audit;
  if (panel == L"panel04") return &m_settings;
  return nullptr;
}

void CConfigPanelsCtrl::SetLabels(const SConfigLabels& labels) {
  // The handlers take the new values before either fill below, because the fills show what the
  // handlers hold.
  m_labels = labels;
  m_auth.SetLabels(labels.mainServer, labels.reserveServer, labels.isMain);
  m_virt.SetFields(labels.vcHost, labels.vcUser);
  // Finding the item also shows that the panel is loaded. Labels that come earlier just stay in
  // the handlers.
  if (FindItem(L"authserver_text") != nullptr) {
    try {
      m_auth.FillAuthServerPanel(*this);
    } catch (const std::exception& e) {
      // Logged rather than passed on, so the virtualization panel below is still filled.
      ob_log::Error(ob::GetExceptionText(e));
    }
  }
  if (FindItem(L"virtserver_text") != nullptr) m_virt.FillFields(*this);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CConfigPanelsCtrl::RequestItemsData() {
  // Names are copied before a handler runs, so changes a handler makes to the panel can't upset
  // the walk over its items.
  std::vector<std::wstring> asking;
  for (int i = 0; i < m_panel.GetItemCount(); ++i) {
    const ob_panels::CSkinPanelItem* item = m_panel.GetItem(i);
    if (item->dataRequired != 0) asking.push_back(item->name);
  }
  for (const std::wstring& name : asking) {
    if (CConfigItemHandler* handler = HandlerOfItem(name)) handler->OnItemDataRequired(name, m_hWnd, *this);
  }
}

bool CConfigPanelsCtrl::RunItem(const std::wstring& item) {
  static const wchar_t* const kEngineItems[] = {L"fullscreen", L"fullscreen1", L"fullscreen2", L"fullscreen3",
                                                L"next_set"};
  // These names are refused before the handler lookup, so no handler sees them and the click
  // reports 0.
  for (const wchar_t* own : kEngineItems)
    if (item == own) return false;
  CConfigItemHandler* handler = HandlerOfItem(item);
  return handler != nullptr && handler->OnItemCommand(item) != 0;
}

int CConfigPanelsCtrl::OnItemClick(ob_panels::CSkinPanelItem* item) {
  if (item == nullptr || item->disabled) return 0;
  // The command may show a modal dialog that outlives this click's tracking.
  const std::wstring name = item->name;
  return RunItem(name) ? 1 : 0;
}

// ---- the page

CConfigPage::CConfigPage(SConfigEnvironment env) : m_env(std::move(env)), m_panels(&m_core, m_env) {
  // The runner captures this page, so copies of it must not be called after the page is gone. The
  // outcome reaches done as the answer's m_error, not as a throw from Run.
  m_env.runCall = [this](std::function<void()> call, std::function<void(std::exception_ptr)> done) {
    m_calls.Run(std::move(call),
                [done = std::move(done)](const console::CCallAnswer<void>& answer) { done(answer.m_error); }, true);
  };
}

CConfigPage::~CConfigPage() = default;

void CConfigPage::SetSeams(SConfigPageSeams seams) {
  // Labels and runCall are set here whatever the caller supplied; ConsoleSeams leaves both out.
  seams.labels = [this](const SConfigLabels& labels) { m_panels.SetLabels(labels); };
  // The refresh's and the page's own reads on the page's worker, like the
  // export's and the import's calls.
  seams.runCall = m_env.runCall;
  m_core.SetSeams(std::move(seams));
}

bool CConfigPage::Receive(const ConsoleMessage& message) {
  try {
    return m_core.Receive(message);
  } catch (const std::exception& e) {
    // An exception ends here as a page error and a false result, so it doesn't reach the page that
    // sent the message.
    console::ReportPageError(m_hWnd, e);
    return false;
  }
}

bool CConfigPage::PreTranslateMessage(MSG* message) {
  if (message == nullptr) return false;
  // The panels' own keys first: Tab, Shift+Tab, Up and Down between the items
  // while the control has the focus, never with Ctrl held.
  if (message->message == WM_KEYDOWN && m_panels.m_hWnd != nullptr && ::GetFocus() == m_panels.m_hWnd &&
      (message->wParam == VK_TAB || message->wParam == VK_UP || message->wParam == VK_DOWN) &&
      (::GetKeyState(VK_CONTROL) & 0x8000) == 0) {
    ::SendMessageW(m_panels.m_hWnd, WM_KEYDOWN, message->wParam, message->lParam);
    // The key has already been sent to the control; true keeps it from being dispatched again or
    // used for dialog navigation.
    return true;
  }
  return console::PreTranslatePageMessage(*message, m_hWnd);
}

LRESULT CConfigPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Attached before anything can start a call, since answers are announced to this window.
  m_calls.Attach(m_hWnd);
  try {
    if (HWND title = GetDlgItem(kTitleId)) {
      ob_ctl::ISkinControl* made = nullptr;
      if (ob_ctl::CreateCustomFontStatic(title, made, 16, 400, L"Oswald Regular") && made) m_title.reset(made);
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The client size that belongs to m_place; OnSize measures growth against this pair.
    m_initial = SIZE{client.right, client.bottom};
    if (HWND place = GetDlgItem(kPanelsPlaceId)) {
      ::GetWindowRect(place, &m_place);
      ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&m_place), 2);
      ::ShowWindow(place, SW_HIDE);
    }
    m_panels.Create(m_hWnd, m_place, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP);
    if (m_panels.m_hWnd) {
      // Must come before the fill below, which walks the loaded items.
      m_panels.LoadPanel(L"config_panels.xml", L"config_panels.xml\\main");
      ::MoveWindow(m_panels.m_hWnd, m_place.left, m_place.top, m_place.right - m_place.left,
                   m_place.bottom - m_place.top, TRUE);
      // The items' states now, without what only the daemon knows; filled
      // again when the page is first shown, from what its loader read (the
      // window thread reads nothing from the daemon).
      m_panels.RequestItemsDataHeld();
    }
    // Started last: Load reads ahead through m_auth on the loader's thread, so the held fill has
    // to be over by then.
    m_loader.Start(this);
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
  }
  return TRUE;
}

void CConfigPage::Redraw() { ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN); }

LRESULT CConfigPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  if (!m_itemsFilled && m_panels.m_hWnd) {
    // Set before the request, so a nested or later show doesn't fill the items again.
    m_itemsFilled = true;
    m_panels.RequestItemsData();
  }
  m_core.OnShown();
  Redraw();
  return 0;
}

LRESULT CConfigPage::OnRefresh(WORD, WORD, HWND, BOOL&) {
  m_core.RetrieveRarodSettings(true);
  Redraw();
  return 0;
}

LRESULT CConfigPage::OnSize(UINT, WPARAM type, LPARAM, BOOL& handled) {
  handled = FALSE;
  // A zero m_initial means OnInitDialog hasn't measured the page yet, and a minimized window has
  // no useful size.
  if (type == SIZE_MINIMIZED || m_panels.m_hWnd == nullptr || m_initial.cx == 0) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Works from the first layout each time, so repeated resizing adds no drift. With m_place
  // spanning 10 to 410 in a 500 wide client, a width of 650 moves the right edge to 560; a width
  // of 50 would give -40, which is raised to 10, an empty width.
  RECT r = m_place;
  r.right += client.right - m_initial.cx;
  r.bottom += client.bottom - m_initial.cy;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  ::MoveWindow(m_panels.m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  // Scroll sizes and layout follow the move so that both work with the new size.
  m_panels.UpdateScrollSizes();
  m_panels.ApplyResizeLayout(m_panels.Panel(), nullptr, nullptr);
  return 0;
}

LRESULT CConfigPage::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  // Passes focus on to the panels, which PreTranslateMessage requires before it routes Tab and the
  // arrows to them.
  if (m_panels.m_hWnd) ::SetFocus(m_panels.m_hWnd);
  return 0;
}

LRESULT CConfigPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  return 0;
}

LRESULT CConfigPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // Completion callbacks run here, on the window thread, so they may touch the controls.
  m_calls.Deliver();
  return 0;
}

LRESULT CConfigPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // While a call is out the message stops here, otherwise default handling would put the normal
  // cursor back.
  handled = m_calls.SetCursorWhileBusy() ? TRUE : FALSE;
  return handled;
}

}  // namespace admin_config
