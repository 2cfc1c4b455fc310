// The panel host window: a child window that shows one XML-described panel in
// a scrollable client area with skinned non-client scroll bars. The view layer
// (CSkinPanelViewImpl) paints through a memory context, lays the items out
// again when the size changes, tracks hover, press, click and double click,
// keeps a keyboard focus item and runs the items' animation timers; the final
// class (CSkinSelectPanelWnd here) tells its owner which item was clicked.
//
// Messages go to the final class's map, then to the scroll bars, then to the
// view and its scroll view. Loading a panel resets the tracker before the old
// items go (the loader kills their timers), so nothing refers to freed items.
// Window thread only.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "controls/text-utils.h"
#include "panels/skin-panel.h"
#include "panels/skin-scrollbars.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlscrl.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/drawn-items.h"

namespace ob_panels {

// Where the focus rectangle of an item goes: around a text item's text as it
// is drawn (centred across and, on a single line, down when its format says
// so), else around the item.
inline RECT FocusRectOf(HDC dc, const CSkinPanelItem& item) {
  RECT r = item.GetRect();
  if (item.GetKind() != kKindText || item.current.text.empty()) return r;
  const UINT format = item.current.textFormat;
  RECT measured = r;
  HGDIOBJ old = item.current.font ? ::SelectObject(dc, item.current.font) : nullptr;
  ::DrawTextW(dc, item.current.text.c_str(), static_cast<int>(item.current.text.size()), &measured,
              format | DT_CALCRECT);
  if (old) ::SelectObject(dc, old);
  if (format & DT_CENTER) {
    const int w = measured.right - measured.left;
    measured.left = r.left + (r.right - r.left - w) / 2;
    measured.right = measured.left + w;
  }
  if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM))) {
    const int h = measured.bottom - measured.top;
    measured.top = (format & DT_VCENTER) ? r.top + (r.bottom - r.top - h) / 2 : r.bottom - h;
    measured.bottom = measured.top + h;
  }
  ::InflateRect(&measured, 1, 1);
  return measured;
}

template <typename T>
class CSkinPanelViewImpl : public CWindowImpl<T>, public CScrollImpl<T>, public IPanelTrackerHost {
 public:
  using Scroll = CScrollImpl<T>;

  CSkinPanelViewImpl() : m_tracker(*this) {}

  CSkinPanel& Panel() { return m_panel; }
  CPanelTracker& Tracker() { return m_tracker; }
  CSkinScrollBars& ScrollBars() { return m_bars; }

  // The description is looked for beside the program (else its "XML"
  // resource); the panel path names the panel inside it.
  HRESULT LoadPanel(const std::wstring& file, const std::wstring& panelPath) {
    m_tracker.Reset();
    std::wstring path = ob_ctl::ResolveResourcePath(file);
    if (path.empty()) path = ob_ctl::GetModuleFolder() + file;
    const HRESULT hr = m_panel.Load(path, panelPath);
    m_tracker.Reset();
    if (FAILED(hr)) return hr;
    if (this->m_hWnd != nullptr) {
      m_panel.StartAnimationTimers(this->m_hWnd);
      UpdateScrollSizes();
      ApplyResizeLayout(m_panel, nullptr, nullptr);
      ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    }
    return S_OK;
  }

  // The scroll view's bar calls go to the skinned bars.
  int SetScrollInfo(int bar, SCROLLINFO* info, BOOL redraw) { return m_bars.SetScrollInfo(bar, info, redraw); }
  BOOL GetScrollInfo(int bar, SCROLLINFO* info) { return m_bars.GetScrollInfo(bar, info); }
  int SetScrollPos(int bar, int pos, BOOL redraw) { return m_bars.SetScrollPos(bar, pos, redraw); }
  // The content is drawn at content coordinates: a new offset repaints all.
  void ScrollWindowEx(int, int, UINT) { ::InvalidateRect(this->m_hWnd, nullptr, FALSE); }
  void DoScroll(int bar, int code, LONG& offset, int sizeAll, int sizePage, int sizeLine) {
    Scroll::DoScroll(bar, code, offset, sizeAll, sizePage, sizeLine);
    MoveChildWindows(m_panel);
  }

  void DoPaint(HDC dc) {
    RECT clip{};
    ::GetClipBox(dc, &clip);
    CMemoryDC memory(dc, clip);
    const POINT offset = this->m_ptOffset;
    if (const SkinImage& background = m_panel.GetBackgroundImage(); background && !background->IsNull()) {
      RECT client{};
      ::GetClientRect(this->m_hWnd, &client);
      ::OffsetRect(&client, offset.x, offset.y);
      HBRUSH brush = ::CreateSolidBrush(m_panel.GetBackgroundColor());
      ::FillRect(memory, &client, brush);
      ::DeleteObject(brush);
      background->AlphaBlend(memory, 0, 0, 255);
    } else {
      RECT client{};
      ::GetClientRect(this->m_hWnd, &client);
      ::OffsetRect(&client, offset.x, offset.y);
      HBRUSH brush = ::CreateSolidBrush(m_panel.GetBackgroundColor());
      ::FillRect(memory, &client, brush);
      ::DeleteObject(brush);
    }
    m_panel.Draw(memory, &offset);
    CSkinPanelItem* focus = m_tracker.GetFocusItem();
    if (focus != nullptr && focus->active && ::GetFocus() == this->m_hWnd && focus->GetKind() != kKindSet) {
      const RECT r = FocusRectOf(memory, *focus);
      ::DrawFocusRect(memory, &r);
    }
  }

  void UpdateScrollSizes() {
    const RECT pr = m_panel.GetRect();
    const POINT previous = this->m_ptOffset;
    this->SetScrollSize(std::max(1, static_cast<int>(pr.right - pr.left)), std::max(1, static_cast<int>(pr.bottom - pr.top)),
                        TRUE, true);
    this->SetScrollLine(100, 100);
    this->SetScrollPage(this->m_sizeClient.cx, this->m_sizeClient.cy);
    const auto clamp = [](int offset, int all, int client) {
      return all <= client ? 0 : std::clamp(offset, 0, all - client);
    };
    this->SetScrollOffset(clamp(previous.x, this->m_sizeAll.cx, this->m_sizeClient.cx),
                          clamp(previous.y, this->m_sizeAll.cy, this->m_sizeClient.cy), TRUE);
  }

  void ApplyResizeLayout(CSkinPanel& panel, const POINT* parentOffset, const ResizeData* rule) {
    const RECT pr = panel.GetRect();
    const int w = pr.right - pr.left;
    const int h = pr.bottom - pr.top;
    if (w == 0 && h == 0) return;
    int dx = std::max(0, static_cast<int>(this->m_sizeClient.cx) - w);
    int dy = std::max(0, static_cast<int>(this->m_sizeClient.cy) - h);
    if (rule != nullptr) {
      dx = (rule->flags & ResizeData::kSizeX) ? dx * rule->sizex / 100 : 0;
      dy = (rule->flags & ResizeData::kSizeY) ? dy * rule->sizey / 100 : 0;
    }
    const POINT o = parentOffset ? *parentOffset : POINT{0, 0};
    for (int i = 0; i < panel.GetItemCount(); ++i) {
      CSkinPanelItem* item = panel.GetItem(i);
      const ResizeData& rd = item->resize;
      if (rd.flags != 0) {
        RECT r = rd.rect;
        if (rd.flags & ResizeData::kMoveX) ::OffsetRect(&r, dx * rd.movex / 100, 0);
        if (rd.flags & ResizeData::kMoveY) ::OffsetRect(&r, 0, dy * rd.movey / 100);
        if (rd.flags & ResizeData::kSizeX) r.right += dx * rd.sizex / 100;
        if (rd.flags & ResizeData::kSizeY) r.bottom += dy * rd.sizey / 100;
        item->SetBounds(r.left + o.x, r.top + o.y, r.right - r.left, r.bottom - r.top);
        if (item->childWindow != nullptr && ::IsWindow(item->childWindow)) {
          ::MoveWindow(item->childWindow, r.left + o.x - this->m_ptOffset.x, r.top + o.y - this->m_ptOffset.y,
                       r.right - r.left, r.bottom - r.top, TRUE);
        }
      }
      if (item->GetKind() == kKindSet && item->panels[kSlotItems]) {
        const POINT setOrigin{item->current.x, item->current.y};
        ApplyResizeLayout(*item->panels[kSlotItems], &setOrigin, &item->resize);
      }
    }
  }

  void MoveChildWindows(CSkinPanel& panel) {
    for (int i = 0; i < panel.GetItemCount(); ++i) {
      CSkinPanelItem* item = panel.GetItem(i);
      if (item->childWindow != nullptr && ::IsWindow(item->childWindow)) {
        const RECT r = item->GetRect();
        ::MoveWindow(item->childWindow, r.left - this->m_ptOffset.x, r.top - this->m_ptOffset.y, r.right - r.left,
                     r.bottom - r.top, TRUE);
      }
      if (item->GetKind() == kKindSet && item->panels[kSlotItems]) MoveChildWindows(*item->panels[kSlotItems]);
    }
  }

  void SetItemStateAndRedraw(CSkinPanelItem* item, int state) {
    m_panel.SetItemState(item, state);
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
  }

  // An item's animation has run out (the effect window ends its transition
  // here); the other windows do nothing.
  void OnAnimationEnd() {}

  // A hover or leave repaints only where the item's look was and is now (and
  // its focus rectangle), not the whole panel.
  void SetItemStateAndRedrawItem(CSkinPanelItem* item, int state) {
    RECT area = ItemDrawnBounds(*item);
    m_panel.SetItemState(item, state);
    const RECT after = ItemDrawnBounds(*item);
    ::UnionRect(&area, &area, &after);
    ::InflateRect(&area, 2, 2);
    ::OffsetRect(&area, -this->m_ptOffset.x, -this->m_ptOffset.y);
    RECT client{};
    ::GetClientRect(this->m_hWnd, &client);
    if (::IntersectRect(&area, &area, &client)) ::InvalidateRect(this->m_hWnd, &area, FALSE);
  }

  // Tracker callbacks; all return 0 (not consumed).
  int OnItemEnter(CSkinPanelItem* item) override {
    SetItemStateAndRedrawItem(item, kStateHover);
    const bool hand = item->active && !item->current.text.empty();
    ::SetCursor(::LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
    return 0;
  }
  int OnItemLeave(CSkinPanelItem* item) override {
    SetItemStateAndRedrawItem(item, kStateLeave);
    SetArrowCursor();
    return 0;
  }
  void SetArrowCursor() override { ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW)); }
  POINT GetScrollOffset() const override { return this->m_ptOffset; }
  HWND GetTrackerWindow() const override { return this->m_hWnd; }
  int OnItemPress(CSkinPanelItem* item) {
    if (item->groupid == 0) m_panel.SetItemState(item, kStateSelect);
    return 0;
  }
  int OnItemRelease(CSkinPanelItem* item) {
    if (item->groupid == 0) m_panel.SetItemState(item, kStateDeselect);
    return 0;
  }

  BEGIN_MSG_MAP(CSkinPanelViewImpl)
    if (m_bars.ProcessScrollMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUp)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRightButton)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnRightButton)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(platform::ui::DrawnItemsMessage(), OnDrawnItems)
    CHAIN_MSG_MAP(Scroll)
    CHAIN_MSG_MAP_ALT(Scroll, 1)
  END_MSG_MAP()

 protected:
  // The items drawn here, for a test that looks at the window from outside
  // (platform/ui/user/drawn-items.h): a set's members are named after the set,
  // "entry/member", as the same layout repeats in every entry.
  LRESULT OnDrawnItems(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* items = reinterpret_cast<std::vector<platform::ui::SDrawnItem>*>(lParam);
    const std::size_t before = items->size();
    AddDrawnItems(m_panel, std::wstring(), *items);
    return static_cast<LRESULT>(items->size() - before);
  }
  void AddDrawnItems(CSkinPanel& panel, const std::wstring& prefix, std::vector<platform::ui::SDrawnItem>& items) {
    for (int i = 0; i < panel.GetItemCount(); ++i) {
      CSkinPanelItem* item = panel.GetItem(i);
      RECT r = item->GetRect();
      ::OffsetRect(&r, -this->m_ptOffset.x, -this->m_ptOffset.y);
      const std::wstring name = prefix + item->name;
      // Every item the panel holds is drawn, a choosable one or not ("active"
      // says only whether it can be chosen); an item hosting a window shows
      // while that window does.
      const bool shown = item->GetKind() != kKindWindowSlot || item->childWindow == nullptr ||
                         ::IsWindowVisible(item->childWindow) != FALSE;
      items.push_back({.name = name,
                       .text = item->current.text,
                       .rect = r,
                       .visible = shown,
                       .enabled = item->disabled == 0,
                       .selected = item->selected != 0});
      if (item->GetKind() == kKindSet && item->panels[kSlotItems])
        AddDrawnItems(*item->panels[kSlotItems], name + L"/", items);
    }
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnTimer(UINT, WPARAM id, LPARAM, BOOL&) {
    bool ended = false;
    if (CSkinPanel::OnAnimationTimer(this->m_hWnd, static_cast<UINT_PTR>(id), &ended)) {
      ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
      if (ended) static_cast<T*>(this)->OnAnimationEnd();
    }
    return 0;
  }
  void OnSize(int cx, int cy) {
    this->m_sizeClient = SIZE{cx, cy};
    ApplyResizeLayout(m_panel, nullptr, nullptr);
    if (cx != 0) SetBar(SB_HORZ, this->m_sizeAll.cx, cx, this->m_ptOffset.x, SCRL_DISABLENOSCROLLH);
    if (cy != 0) SetBar(SB_VERT, this->m_sizeAll.cy, cy, this->m_ptOffset.y, SCRL_DISABLENOSCROLLV);
    if (cx != 0 || cy != 0) UpdateScrollSizes();
  }
  void SetBar(int bar, int all, int page, int pos, DWORD noScrollBit) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, all - 1, static_cast<UINT>(page), pos, 0};
    if (this->m_dwExtendedStyle & noScrollBit) si.fMask |= SIF_DISABLENOSCROLL;
    m_bars.SetScrollInfo(bar, &si, TRUE);
  }
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM lParam, BOOL&) {
    OnSize(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    return 0;
  }
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // The new size of the window itself; handled here so that the default
    // processing sends no WM_SIZE.
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
    if (pos != nullptr && !(pos->flags & SWP_NOSIZE)) OnSize(pos->cx, pos->cy);
    return 0;
  }
  LRESULT OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&) {
    if (reinterpret_cast<HWND>(previous) != this->m_hWnd && m_tracker.GetFocusItem() == nullptr &&
        m_panel.GetItemCount() > 0) {
      CSkinPanelItem* item = m_panel.NextItem(m_panel.GetItem(0), true, 1, false, true);
      if (item != nullptr && item->GetKind() == kKindSet) item = m_panel.NextItem(item, true, 1, false, true);
      if (item != nullptr) m_tracker.SetFocusItem(item);
    }
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    return 0;
  }
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&) {
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    return 0;
  }
  LRESULT OnButtonDown(UINT message, WPARAM, LPARAM lParam, BOOL&) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    m_tracker.lastPress = p;
    m_tracker.pressed = true;
    CSkinPanelItem* item = nullptr;
    if (SUCCEEDED(m_tracker.HitTest(p, &m_panel, &item))) {
      m_tracker.previousFocus = m_tracker.GetFocusItem();
      m_tracker.SetFocusItem(item);
      if (item->childWindow != nullptr && ::IsWindow(item->childWindow)) {
        ::ReleaseCapture();
        ::SetFocus(item->childWindow);
        return 0;
      }
      if (!item->disabled) {
        if (message == WM_LBUTTONDBLCLK) {
          static_cast<T*>(this)->OnItemDblClick(item);
        } else {
          OnItemPress(item);
        }
        ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
      }
    }
    ::SetCapture(this->m_hWnd);
    return 0;
  }
  LRESULT OnButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
    // The click is judged where the button came up, whatever the pointer did
    // since (more input may be queued behind this release).
    m_releaseAt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    m_releasing = true;
    ::ReleaseCapture();
    m_releasing = false;
    return 0;
  }
  LRESULT OnRightButton(UINT message, WPARAM, LPARAM, BOOL&) {
    m_tracker.rightButton = message == WM_RBUTTONDOWN;
    return 0;
  }
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&) {
    if (!m_tracker.pressed) return 0;
    m_tracker.pressed = false;
    POINT p = m_releaseAt;
    if (!m_releasing) {
      // The capture taken away: the pointer is where it is now.
      ::GetCursorPos(&p);
      ::ScreenToClient(this->m_hWnd, &p);
    }
    std::vector<CSkinPanelItem*> under;
    under.reserve(50);
    CSkinPanelItem* focus = m_tracker.GetFocusItem();
    if (FAILED(m_tracker.ItemsAt(p, &m_panel, &under))) {
      if (focus != nullptr && !focus->disabled) OnItemRelease(focus);
      RECT client{};
      ::GetClientRect(this->m_hWnd, &client);
      if (!::PtInRect(&client, p)) {
        for (CSkinPanelItem* hovered : m_tracker.Hovered()) {
          if (!hovered->disabled) OnItemLeave(hovered);
        }
        m_tracker.ClearHover();
      }
    } else {
      CSkinPanelItem* atPress = nullptr;
      CSkinPanelItem* atRelease = nullptr;
      m_tracker.HitTest(m_tracker.lastPress, &m_panel, &atPress);
      m_tracker.HitTest(p, &m_panel, &atRelease);
      if (atPress != atRelease && focus != nullptr && !focus->disabled) {
        if (atPress != nullptr) OnItemRelease(atPress);
      } else if (!m_tracker.rightButton) {
        for (CSkinPanelItem* item : under) {
          if (item->disabled) continue;
          OnItemLeave(item);
          // A consumed click goes to no other item under the pointer.
          if (static_cast<T*>(this)->OnItemClick(item) != 0) break;
        }
      }
    }
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (m_tracker.pressed) {
      m_lastMove = p;
      return 0;
    }
    if (m_haveLastMove && p.x == m_lastMove.x && p.y == m_lastMove.y) return 0;
    POINT screen = p;
    ::ClientToScreen(this->m_hWnd, &screen);
    RECT window{};
    ::GetWindowRect(this->m_hWnd, &window);
    if (!::PtInRect(&window, screen)) ::ReleaseCapture();
    m_tracker.UpdateHover(p, &m_panel);
    m_lastMove = p;
    m_haveLastMove = true;
    return 0;
  }
  LRESULT OnKeyDown(UINT, WPARAM key, LPARAM, BOOL&) {
    CSkinPanelItem* focus = m_tracker.GetFocusItem();
    if (key == VK_TAB) {
      m_tracker.MoveFocus(&m_panel, (::GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1, false);
    } else if (key == VK_RETURN || key == VK_SPACE) {
      if (focus != nullptr && !focus->disabled) static_cast<T*>(this)->OnItemClick(focus);
    } else if (key == VK_UP) {
      m_tracker.StepFocus(&m_panel, -1);
    } else if (key == VK_DOWN) {
      m_tracker.StepFocus(&m_panel, 1);
    }
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    return 0;
  }

  CSkinPanel m_panel;
  CPanelTracker m_tracker;
  CSkinScrollBars m_bars;
  POINT m_lastMove{};
  bool m_haveLastMove = false;
  POINT m_releaseAt{};      // where the button came up, while that release lets the capture go
  bool m_releasing = false;
};

// The owner of a choice panel.
class IPanelWndOwner {
 public:
  virtual ~IPanelWndOwner() = default;
  virtual void OnItemClick(std::int32_t pageId) = 0;
  virtual void OnItemDblClick(std::int32_t pageId) = 0;
  virtual void OnReserved() {}
  virtual void OnArrowUp() = 0;
  virtual void OnArrowDown() = 0;
};

// The choice panel of the wizards' choice pages: clicks go to the owner by
// page id, the arrow keys to the owner; no other key reaches the view.
class CSkinSelectPanelWnd final : public CSkinPanelViewImpl<CSkinSelectPanelWnd> {
 public:
  explicit CSkinSelectPanelWnd(IPanelWndOwner* owner = nullptr) : m_owner(owner) {}

  void SelectItemsById(std::int32_t pageId) {
    for (int i = 0; i < m_panel.GetItemCount(); ++i) {
      CSkinPanelItem* item = m_panel.GetItem(i);
      if (item->active && item->pageid == pageId) {
        SetItemStateAndRedraw(item, kStateSelect);
        m_tracker.SetFocusItem(item);
      }
    }
  }
  int OnItemClick(CSkinPanelItem* item) {
    // The release of a double click that went on to another page comes to a
    // panel no longer shown: it neither chooses again nor takes the focus the
    // new page gave (or gives, by a message still queued).
    if (!::IsWindowVisible(m_hWnd)) return 1;
    ::SetFocus(m_hWnd);
    SelectItemsById(item->pageid);
    if (m_owner) m_owner->OnItemClick(item->pageid);
    return 0;
  }
  int OnItemDblClick(CSkinPanelItem* item) {
    SelectItemsById(item->pageid);
    if (m_owner) m_owner->OnItemDblClick(item->pageid);
    return 0;
  }
  int OnItemData(CSkinPanelItem*) { return 0; }

  BEGIN_MSG_MAP(CSkinSelectPanelWnd)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnArrowKey)
    CHAIN_MSG_MAP(CSkinPanelViewImpl<CSkinSelectPanelWnd>)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_TABSTOP);
    m_bars.Attach(m_hWnd);
    return 0;
  }
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTARROWS; }
  LRESULT OnArrowKey(UINT, WPARAM key, LPARAM, BOOL&) {
    if (m_owner != nullptr && key == VK_UP) m_owner->OnArrowUp();
    if (m_owner != nullptr && key == VK_DOWN) m_owner->OnArrowDown();
    return 0;
  }

  IPanelWndOwner* m_owner;
};

}  // namespace ob_panels
