/*
 * Runs the collapsible panes of a page, keyed by dialog ids and control ids taken from the page's
 * layout. Creators are registered first; InitPanes then records frames and button links, makes the
 * panes and collapses those whose button reports state 0. Later clicks go through OnLinkButton to
 * ShowChildPane, which flips the pane and its companions and has ShiftControls move what lies
 * below. The expand button itself holds the open or closed state, so no copy of it is kept here.
 */
#include "console-pages/pane-page.h"

#include "controls/image-button.h"
#include "controls/ini-controls.h"

namespace console {

namespace {

RECT NormalRect(HWND w) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  GetWindowPlacement(w, &p);
  return p.rcNormalPosition;
}

// Changes the style bit directly, so SWP_FRAMECHANGED is needed to make the window take up the new
// style; the other flags leave place, size, z-order and activation alone.
void SetVisible(HWND w, bool show) {
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  SetWindowLongW(w, GWL_STYLE, show ? (style | WS_VISIBLE) : (style & ~WS_VISIBLE));
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

void ShiftControls(HWND page, int paneTop, int dy, const std::function<int(int id)>& rule) {
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r = NormalRect(c);
    // The strict comparison also leaves the pane itself in place, since its top equals paneTop.
    if (r.top <= paneTop) continue;
    const int how = rule(GetDlgCtrlID(c));
    if (how == 0) continue;
    if (how & 1) OffsetRect(&r, 0, dy);
    // With rule 3 and dy 40, a control spanning 200 to 300 is first offset to 240 to 340, then its
    // bottom returns to 300, so it loses 40 in height. A negative dy undoes this.
    if (how & 2) r.bottom -= dy;
    SetWindowPos(c, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(page, &r, TRUE);
  }
}

CPaneHost::CPaneHost() : m_background(CreateSolidBrush(RGB(255, 255, 255))) {}
CPaneHost::~CPaneHost() = default;

// Must come before InitPanes, the only place that calls `create`. Registering an id again replaces
// its entry and clears the window.
void CPaneHost::RegisterChildPane(int dialogId, std::function<HWND(HWND page)> create) {
  m_panes[dialogId] = CChildPane{dialogId, std::move(create), nullptr};
}

int CPaneHost::GetShiftRule(int id) const {
  const auto it = m_rules.find(id);
  return it == m_rules.end() ? 1 : it->second;
}

HWND CPaneHost::PaneWindow(int paneId) const {
  const auto it = m_panes.find(paneId);
  return it == m_panes.end() ? nullptr : it->second.hwnd;
}

bool CPaneHost::IsPaneExpanded(int buttonId, HWND button) const {
  if (!m_links.contains(buttonId)) return false;
  return SendMessageW(button, ob_ctl::kExpandGetState, 0, 0) != 0;
}

// The shift is relative, so call this once per real change of state: showing an already shown pane
// would push the controls down a second time.
void CPaneHost::ShowChildPane(bool show, int paneId, HWND pane) {
  if (!pane || !IsWindow(pane)) return;
  SetVisible(pane, show);
  const auto frame = m_frames.find(paneId);
  RECT r = frame != m_frames.end() ? frame->second : NormalRect(pane);
  InvalidateRect(m_page, &r, TRUE);
  const auto companions = m_companions.find(paneId);
  if (companions != m_companions.end()) {
    for (WORD id : {companions->second.left, companions->second.right}) {
      // An id of 0 means there is no companion on that side.
      HWND c = id ? GetDlgItem(m_page, id) : nullptr;
      if (!c) continue;
      SetVisible(c, show);
      InvalidateRect(c, nullptr, TRUE);
    }
  }
  const int height = r.bottom - r.top;
  ShiftControls(m_page, r.top, show ? height : -height, [this](int id) { return GetShiftRule(id); });
}

void CPaneHost::CollectLinks(HWND window) {
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(c);
    const int link = m_layout.GetInt(id, L"linkidd");
    if (link) m_links[id] = link;
    CollectLinks(c);
  }
}

void CPaneHost::InitPanes(HWND page, int dialogId, HMODULE resources) {
  m_page = page;
  m_layout.Load(dialogId, resources);
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(c);
    ob_ctl::ISkinControl* control = nullptr;
    if (ob_ctl::CreateIniControl(m_layout, c, control)) m_controls.emplace_back(control);
    if (m_layout.GetClass(id) != L"pageframe") continue;
    const int pane = m_layout.GetInt(id, L"childidd");
    SetVisible(c, false);
    m_frames[pane] = NormalRect(c);
    m_frameWindows[pane] = c;
    m_companions[pane] = m_layout.GetAnchors(id);
  }
  // Runs before the panes are created, so buttons inside a pane are not linked.
  CollectLinks(page);
  for (auto& [id, pane] : m_panes) {
    const auto frame = m_frames.find(id);
    if (frame == m_frames.end() || !pane.create) continue;
    pane.hwnd = pane.create(page);
    if (!pane.hwnd) continue;
    const RECT& r = frame->second;
    // In its frame's place in the z-order, so Tab reaches the pane's controls
    // where the frame stands, not after every other control of the page.
    SetWindowPos(pane.hwnd, m_frameWindows[id], r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  // The layout is drawn with every pane open; each collapsed one is now hidden, pulling the
  // controls below it up by its height.
  for (const auto& [buttonId, paneId] : m_links) {
    HWND button = GetDlgItem(page, buttonId);
    if (!button || SendMessageW(button, ob_ctl::kExpandGetState, 0, 0) != 0) continue;
    if (m_panes.contains(paneId)) ShowChildPane(false, paneId, m_panes[paneId].hwnd);
    SendMessageW(button, ob_ctl::kExpandSetState, 0, 0);
  }
}

void CPaneHost::OnLinkButton(int id, HWND control) {
  const auto link = m_links.find(id);
  if (link != m_links.end()) {
    // Read before the toggle, as both the pane's new visibility and the button's new state are its
    // opposite.
    const bool expanded = SendMessageW(control, ob_ctl::kExpandGetState, 0, 0) != 0;
    const auto pane = m_panes.find(link->second);
    if (pane != m_panes.end()) ShowChildPane(!expanded, link->second, pane->second.hwnd);
    SendMessageW(control, ob_ctl::kExpandSetState, 0, expanded ? 0 : -1);
  }
  InvalidateRect(m_page, nullptr, TRUE);
}

LRESULT CPaneHost::OnCtlColor(HDC dc, HWND control) const {
  SetBkMode(dc, TRANSPARENT);
  if (control && GetDlgCtrlID(control) == kPageCaptionId) SetTextColor(dc, RGB(70, 70, 70));
  // The system paints with this brush after the return, so the host keeps it as a member.
  return reinterpret_cast<LRESULT>(m_background.Get());
}

}  // namespace console
