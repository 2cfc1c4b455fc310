// The panel windows of entries and sets, on the view layers.
//
// CSkinPanelWndImpl shows a page of entries: the children of a "paneldata"
// node, each shown as one set item whose members come from the entry's current
// set ("currentset"). Entries flow into rows by their "sizex" percentages,
// switch to their next set, and open a set in a full-screen view (over the
// frame or the window, with or without a transition). A data provider fills
// the entries and answers their items' events.
//
// CSkinPanelWnd is the plain final class; CSkinDynPanelWnd builds its entries
// from the provider alone (the message dialog's choices), owns the store node
// of its description and moves the focus with the arrow keys.
// Window thread only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controls/path-utils.h"
#include "controls/text-utils.h"
#include "controls/window-utils.h"
#include "panels/panel-fullscreen.h"
#include "panels/panel-template.h"
#include "panels/panel-view.h"
#include "panels/store-node.h"

namespace ob_panels {

// A set name taken as a description file: a plain file name only.
bool IsPlainDescriptionName(const std::wstring& name);

template <typename T>
class CSkinPanelWndImpl : public CSkinPanelViewImpl<T> {
  using View = CSkinPanelViewImpl<T>;

 public:
  CSkinPanelWndImpl() = default;
  CSkinPanelWndImpl(const CSkinPanelWndImpl&) = delete;
  CSkinPanelWndImpl& operator=(const CSkinPanelWndImpl&) = delete;
  ~CSkinPanelWndImpl() override { DestroyViews(); }

  void SetProvider(IPanelDataProvider* provider) { m_provider = provider; }
  IPanelDataProvider* GetProvider() const { return m_provider; }
  CSkinPanelCtrl& FullScreen() { return m_fullScreen; }
  CSkinEffectWnd& Effect() { return m_effect; }
  const std::wstring& PanelDataPath() const { return m_panelDataPath; }
  bool SingleExpanded() const { return m_singleExpanded; }

  // True when the panel loaded and has items.
  bool LoadPanel(const std::wstring& file, const std::wstring& panelPath) {
    if (FAILED(View::LoadPanel(file, panelPath))) return false;
    if (this->m_panel.GetItemCount() == 0) return false;
    if (this->m_hWnd != nullptr) ::SetWindowTextW(this->m_hWnd, this->m_panel.GetTitle().c_str());
    RequestItemsData(&this->m_panel);
    return true;
  }

  bool ReloadFromPanelData(const std::wstring& panelPath) {
    LoadPanelData(panelPath);
    return SUCCEEDED(RebuildSetsPage());
  }

  void LoadPanelData(const std::wstring& panelPath) {
    m_panelDataPath = ob_ctl::CombinePath(panelPath, std::wstring(L"paneldata"));
    m_panelData.Open(m_panelDataPath, 0);
    m_singleExpanded = ob_ctl::ToInt(m_panelData.GetValueString(L"single_expanded_mode")) == 1;
  }

  HRESULT RebuildSetsPage() {
    if (!m_panelData.IsOpen()) return E_FAIL;
    // Every entry's set of one template is read from the store once.
    const CPanelLoadScope scope(m_panelData.GetPath());
    this->m_panel.Clear();
    this->m_tracker.Reset();
    RowCursor cursor;
    int sum = 0;
    if (!m_entryOrder.empty()) {
      // The entries in the order the provider gave them: the store keeps
      // children sorted by name, which would put panel010 after panel01. The
      // children are found by name in one walk; a name not found there (a path
      // of its own, or one the store matches by its own rules) is opened.
      std::map<std::wstring, CStoreNode> children;
      const std::uint32_t count = ChildCount(m_panelData);
      for (std::uint32_t i = 0; i < count; ++i) {
        CStoreNode child;
        if (FAILED(m_panelData.GetChild(i, &child)) || !child.IsOpen()) break;
        children.emplace(FoldedName(child.GetName()), child);
      }
      for (const std::wstring& name : m_entryOrder) {
        CStoreNode child;
        const auto found = children.find(FoldedName(name));
        if (found != children.end()) {
          child = found->second;
        } else if (FAILED(m_panelData.OpenChild(name, &child))) {
          continue;
        }
        (void)AddSetItem(child, cursor, sum);
      }
    } else {
      const std::uint32_t count = ChildCount(m_panelData);
      for (std::uint32_t i = 0; i < count; ++i) {
        CStoreNode child;
        if (FAILED(m_panelData.GetChild(i, &child)) || !child.IsOpen()) break;
        (void)AddSetItem(child, cursor, sum);
      }
    }
    RECT r = this->m_panel.GetRect();
    r.bottom = cursor.y + cursor.rowHeight + 1;
    this->m_panel.SetRect(r);
    if (this->m_hWnd != nullptr) {
      RECT client{};
      ::GetClientRect(this->m_hWnd, &client);
      this->OnSize(client.right, client.bottom);
      ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    }
    RequestItemsData(&this->m_panel);
    return S_OK;
  }

  struct RowCursor {
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    // The sets met so far: the path of each one's layout, whether its
    // description was in the store, and the size of its items as measured
    // after the given number of description imports.
    struct SSet {
      std::wstring layout;
      bool described = false;
      bool measured = false;
      std::uint64_t imports = 0;
      int cx = 0;
      int cy = 0;
    };
    std::map<std::wstring, SSet> sets;
  };

  // The entry becomes a set item: its node takes the set's values and is
  // loaded as the page's next item.
  HRESULT AddSetItem(CStoreNode& node, RowCursor& cursor, int& sum) {
    const std::wstring cs = node.GetValueString(L"currentset");
    const std::wstring rd = node.GetValueString(L"resizedata");
    ResizeData rules;
    ParseResizeRules(rd, rules);
    const int p = (rules.flags & ResizeData::kSizeX) ? rules.sizex : 100;
    auto found = cursor.sets.find(cs);
    if (found == cursor.sets.end()) {
      found = cursor.sets.emplace(cs, typename RowCursor::SSet{}).first;
      found->second.layout = ob_ctl::CombinePath(cs, std::wstring(L"layout"));
    }
    auto& set = found->second;
    node.SetValue(L"class", L"set");
    node.SetValue(L"active", L"1");
    node.SetValue(L"items", set.layout);
    node.SetValue(L"resizedata", rd);
    if (!cs.empty() && !set.described) {
      if (!CStoreNode(cs, 0).IsOpen() && IsPlainDescriptionName(cs)) {
        std::wstring file = ob_ctl::ResolveResourcePath(cs);
        if (file.empty()) file = ob_ctl::GetModuleFolder() + cs;
        (void)LoadPanelXml(file);
      }
      set.described = CStoreNode(cs, 0).IsOpen();
    }
    // The items' size is the layout's, the same for every entry of the set:
    // measured once, again after an import.
    if (!set.measured || set.imports != PanelDescriptionImports()) {
      const SkinRect bounds = CalcItemsBounds(node);
      set.cx = bounds.cx;
      set.cy = bounds.cy;
      set.measured = true;
      set.imports = PanelDescriptionImports();
    }
    SkinRect r{cursor.x, cursor.y, set.cx, set.cy};
    WriteRectValue(node, L"rect", r);
    sum += p;
    cursor.rowHeight = std::max(cursor.rowHeight, r.cy);
    if (sum >= 100) {
      cursor.x = 0;
      cursor.y = r.y + cursor.rowHeight;
      cursor.rowHeight = 0;
      sum = 0;
    } else {
      cursor.x = r.x + r.cx;
      cursor.y = r.y;
    }
    (void)this->m_panel.AddItem(node);
    return S_OK;
  }

  std::wstring GetFirstSetName(const CStoreNode& entry) const {
    const std::wstring cs = entry.GetValueString(L"currentset");
    const std::wstring s = entry.GetValueString(L"sets");
    if (s.empty()) return cs;
    CStoreNode sets(s, 0);
    CStoreNode first;
    if (!sets.IsOpen() || ChildCount(sets) == 0 || FAILED(sets.GetChild(0, &first)) || !first.IsOpen()) return cs;
    return first.GetName();
  }

  std::wstring GetNextSetName(const CStoreNode& entry) const {
    const std::wstring cs = entry.GetValueString(L"currentset");
    const std::wstring s = entry.GetValueString(L"sets");
    if (s.empty()) return cs;
    CStoreNode sets(s, 0);
    if (!sets.IsOpen()) return cs;
    const std::uint32_t count = ChildCount(sets);
    for (std::uint32_t i = 0; i < count; ++i) {
      CStoreNode child;
      if (FAILED(sets.GetChild(i, &child)) || !child.IsOpen()) return cs;
      if (child.GetName() != cs) continue;
      CStoreNode next;
      if (FAILED(sets.GetChild(i + 1 < count ? i + 1 : 0, &next)) || !next.IsOpen()) return cs;
      return next.GetName();
    }
    return cs;
  }

  void ResetCurrentSets() {
    const std::uint32_t count = ChildCount(m_panelData);
    for (std::uint32_t i = 0; i < count; ++i) {
      CStoreNode child;
      if (FAILED(m_panelData.GetChild(i, &child)) || !child.IsOpen()) break;
      child.SetValue(L"currentset", GetFirstSetName(child));
      CloseEntry(child.GetName());
    }
  }

  void LoadSets(const CStoreNode& entry, const std::wstring& setName) {
    const std::wstring s = entry.GetValueString(L"sets");
    if (s.empty()) return;
    CStoreNode set(ob_ctl::CombinePath(s, setName), 0);
    if (!set.IsOpen()) return;
    const std::uint32_t count = ChildCount(set);
    for (std::uint32_t i = 0; i < count; ++i) {
      CStoreNode child;
      if (FAILED(set.GetChild(i, &child)) || !child.IsOpen()) break;
      SetEntryResizeData(child.GetName(), child.GetValueString(L"resizedata"));
    }
  }

  void SetEntryResizeData(const std::wstring& entryName, const std::wstring& rules) {
    CStoreNode entry;
    if (SUCCEEDED(m_panelData.OpenChild(entryName, &entry))) entry.SetValue(L"resizedata", rules);
  }

  void SetCurrentSet(const std::wstring& entryPath, const std::wstring& setName) {
    CStoreNode entry;
    if (FAILED(m_panelData.OpenChild(entryPath, &entry))) return;
    const std::wstring target = setName.empty() ? GetNextSetName(entry) : setName;
    if (entry.GetValueString(L"currentset") == target) return;
    if (m_singleExpanded) ResetCurrentSets();
    entry.SetValue(L"currentset", target);
    LoadSets(entry, target);
    (void)RebuildSetsPage();
    this->m_tracker.SetFocusItem(nullptr);
  }

  CSkinPanelItem* GetParentSetItem(CSkinPanelItem* item) {
    if (item == nullptr) return nullptr;
    PanelItemInfo info(item, PanelItemInfo::kOwnerPanel | PanelItemInfo::kSetItemOf);
    return this->m_panel.GetItemInfo(info) ? info.foundItem : nullptr;
  }

  void ShowNextSet(CSkinPanelItem* item) {
    if (CSkinPanelItem* set = GetParentSetItem(item)) SetCurrentSet(set->name, std::wstring());
  }

  int OnItemAction(CSkinPanelItem* item) {
    const std::wstring& action = item->actionType;
    if (action == L"fullscreen") return ShowFullScreenSet(item, 0) ? 1 : 0;
    if (action == L"fullscreen1") return ShowFullScreenSet(item, 1) ? 1 : 0;
    if (action == L"fullscreen2") return ShowFullScreenSet(item, 2) ? 1 : 0;
    if (action == L"fullscreen3") return ShowFullScreenSet(item, 3) ? 1 : 0;
    if (action == L"next_set") {
      ShowNextSet(item);
      return 1;
    }
    return 0;
  }

  bool ShowFullScreenSet(CSkinPanelItem* item, int kind) {
    IPanelEntryEvents* events = SelectEntry(item->name);
    CSkinPanelItem* set = GetParentSetItem(item);
    if (events == nullptr && set != nullptr) events = SelectEntry(set->name);
    CStoreNode entry;
    if (set == nullptr || FAILED(m_panelData.OpenChild(set->name, &entry))) return false;
    OpenFullScreenView(entry.GetValueString(L"fullscreen_set"), events, kind, set->GetRect());
    return true;
  }

  void OpenFullScreenView(const std::wstring& description, IPanelEntryEvents* events, int kind, const RECT& rect) {
    CloseFullScreenView();
    HWND self = this->m_hWnd;
    HWND parent = kind <= 1 ? ::GetParent(::GetParent(self)) : self;
    if (parent == nullptr) parent = ::GetParent(self);
    CImage before;
    if (kind == 1) ob_ctl::CaptureClientArea(parent, before);
    if (kind == 2) ob_ctl::CaptureClientArea(self, before);
    if (kind == 3) {
      RECT r = rect;
      ::OffsetRect(&r, -this->m_ptOffset.x, -this->m_ptOffset.y);
      ob_ctl::CaptureWindowRect(self, r, before);
    }
    m_fullScreen.SetDataNode(events);
    m_fullScreen.Create(parent, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP);
    m_fullScreen.SetNotifyWindow(self);
    if (m_fullScreen.m_hWnd != nullptr) m_fullScreen.LoadPanel(description, description);
    FitChildWindows();
    if (kind == 0) {
      ::PostMessageW(self, kMsgTransitionEnded, 0, 0);
      return;
    }
    CImage after;
    int effect = 0;
    if (kind == 3) {
      ob_ctl::CaptureClientArea(self, after);
      effect = 2;
    } else if (m_fullScreen.m_hWnd != nullptr) {
      PrintWindowToImage(m_fullScreen.m_hWnd, after);
      effect = kind == 2 ? 1 : 0;
    }
    m_effect.PlayEffect(before, after, effect);
    m_effect.Create(parent, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_CLIPSIBLINGS);
    m_effect.SetNotifyWindow(self);
    if (m_effect.m_hWnd != nullptr && m_effect.LoadEffects()) {
      FitChildWindows();
      ::SetWindowPos(m_effect.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    } else {
      m_effect.PostUpdate();
    }
  }

  void CloseFullScreenView() {
    if (m_fullScreen.m_hWnd != nullptr && ::IsWindow(m_fullScreen.m_hWnd)) m_fullScreen.PostUpdate();
    if (m_effect.m_hWnd != nullptr && ::IsWindow(m_effect.m_hWnd)) m_effect.PostUpdate();
    ob_ctl::EnableSystemClose(::GetParent(::GetParent(this->m_hWnd)), true);
  }

  void FitChildWindows() {
    for (HWND child : {m_fullScreen.m_hWnd, m_effect.m_hWnd}) {
      if (child == nullptr || !::IsWindow(child)) continue;
      RECT client{};
      ::GetClientRect(::GetParent(child), &client);
      ::MoveWindow(child, 0, 0, client.right, client.bottom, FALSE);
    }
  }

  int ClickEntry(CSkinPanelItem* item) {
    CSkinPanelItem* set = GetParentSetItem(item);
    if (set == nullptr) return 0;
    IPanelEntryEvents* events = SelectEntry(set->name);
    if (events == nullptr) return 0;
    return events->OnItemClick(item, &this->m_panel, set->panels[kSlotItems].get());
  }

  void CloseEntry(const std::wstring& name) {
    if (IPanelEntryEvents* events = SelectEntry(name)) events->OnClose();
  }

  void RequestItemsData(CSkinPanel* panel) { RequestItemsDataIn(panel, nullptr); }

  int RequestItemData(CSkinPanelItem* item) { return RequestItemDataOf(item, GetParentSetItem(item)); }

  // The view's callbacks.
  int OnItemClick(CSkinPanelItem* item) {
    if (OnItemAction(item) != 0) return 1;
    return ClickEntry(item);
  }
  int OnItemDblClick(CSkinPanelItem* item) {
    this->m_panel.SetItemState(item, item->groupid == 0 ? kStateDeselect : kStateSelect);
    return 0;
  }

  BEGIN_MSG_MAP(CSkinPanelWndImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(kMsgFullScreenClosed, OnFullScreenClosed)
    MESSAGE_HANDLER(kMsgTransitionEnded, OnTransitionEnded)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocusEntry)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    CHAIN_MSG_MAP(View)
  END_MSG_MAP()

 protected:
  // Store names compare without case, as the store's paths are lowered.
  static std::wstring FoldedName(const std::wstring& name) { return ob_ctl::ToLowerCopy(name); }
  static std::uint32_t ChildCount(const CStoreNode& node) {
    std::uint32_t count = 0;
    if (!node.IsOpen() || FAILED(NsGetChildCount(node.GetHandle(), &count))) return 0;
    return count;
  }
  IPanelEntryEvents* SelectEntry(const std::wstring& name) {
    if (m_provider == nullptr || name.empty()) return nullptr;
    return m_provider->SelectEntry(name);
  }
  // The items of `panel` ask for their data; `set` is the set item whose items
  // `panel` is, when known (a walk down a set's items knows it), else each item
  // looks its set up.
  void RequestItemsDataIn(CSkinPanel* panel, CSkinPanelItem* set) {
    if (panel == nullptr) return;
    for (int i = 0; i < panel->GetItemCount(); ++i) {
      CSkinPanelItem* item = panel->GetItem(i);
      if (item->GetKind() == kKindWindowSlot || item->dataRequired != 0)
        RequestItemDataOf(item, set != nullptr ? set : GetParentSetItem(item));
      if (item->GetKind() == kKindSet) RequestItemsDataIn(item->panels[kSlotItems].get(), item);
    }
  }

  int RequestItemDataOf(CSkinPanelItem* item, CSkinPanelItem* set) {
    if (set == nullptr) return 0;
    if (IPanelEntryEvents* events = SelectEntry(set->name))
      events->OnItemData(item, this->m_hWnd, this->m_ptOffset, &this->m_panel, set->panels[kSlotItems].get());
    return 0;
  }
  HWND Frame() const { return ::GetParent(::GetParent(this->m_hWnd)); }

  // The first focusable item when the focus arrives from elsewhere.
  void FocusEntry(HWND previous) {
    if (previous == this->m_hWnd || this->m_tracker.GetFocusItem() != nullptr) return;
    if (this->m_panel.GetItemCount() == 0) return;
    CSkinPanelItem* item = this->m_panel.NextItem(this->m_panel.GetItem(0), true, 1, false, true);
    if (item != nullptr && item->GetKind() == kKindSet) item = this->m_panel.NextItem(item, true, 1, false, true);
    this->m_tracker.SetFocusItem(item);
  }

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    HWND h = this->m_hWnd;
    ::SetWindowLongPtrW(h, GWL_STYLE, ::GetWindowLongPtrW(h, GWL_STYLE) | WS_TABSTOP);
    ::SetWindowLongPtrW(h, GWL_EXSTYLE, ::GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    this->m_bars.Attach(h);
    this->m_tracker.SetFocusItem(nullptr);
    ::SetFocus(h);
    handled = FALSE;
    return 0;
  }
  // A view over the frame is no child of this window: it goes with it, before
  // the objects that serve it do.
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    DestroyViews();
    handled = FALSE;
    return 0;
  }
  void DestroyViews() {
    for (HWND view : {m_effect.m_hWnd, m_fullScreen.m_hWnd}) {
      if (view != nullptr && ::IsWindow(view)) ::DestroyWindow(view);
    }
  }
  LRESULT OnFullScreenClosed(UINT, WPARAM, LPARAM, BOOL&) {
    // lParam names the closed view's events; nothing here reads through it.
    ob_ctl::EnableSystemClose(Frame(), true);
    ::SetFocus(this->m_hWnd);
    RequestItemsData(&this->m_panel);
    return 0;
  }
  LRESULT OnTransitionEnded(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_fullScreen.m_hWnd != nullptr && ::IsWindow(m_fullScreen.m_hWnd)) {
      ::SetWindowPos(m_fullScreen.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
      ob_ctl::EnableSystemClose(Frame(), false);
    }
    return 0;
  }
  LRESULT OnSetFocusEntry(UINT, WPARAM previous, LPARAM, BOOL&) {
    FocusEntry(reinterpret_cast<HWND>(previous));
    return 0;
  }
  LRESULT OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr || static_cast<int>(header->code) != static_cast<int>(LVN_ITEMCHANGED)) {
      handled = FALSE;
      return 0;
    }
    CSkinPanelItem* item = nullptr;
    if (FAILED(this->m_panel.FindItemByWindow(header->hwndFrom, nullptr, &item)) || item == nullptr ||
        item->GetKind() != kKindWindowSlot)
      return 0;
    CSkinPanelItem* set = GetParentSetItem(item);
    IPanelEntryEvents* events = set != nullptr ? SelectEntry(set->name) : nullptr;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    if (events != nullptr && change->uChanged == LVIF_STATE && change->uNewState != change->uOldState) {
      events->OnListItemChanged(item, &this->m_panel, set->panels[kSlotItems].get());
      ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    }
    return 0;
  }

  CSkinPanelCtrl m_fullScreen;
  CSkinEffectWnd m_effect;
  CStoreNode m_panelData;
  std::wstring m_panelDataPath;
  // Entry names in page order when the page is not in store order (empty: the
  // store's order).
  std::vector<std::wstring> m_entryOrder;
  bool m_singleExpanded = false;
  IPanelDataProvider* m_provider = nullptr;
};

class CSkinPanelWnd final : public CSkinPanelWndImpl<CSkinPanelWnd> {
 public:
  BEGIN_MSG_MAP(CSkinPanelWnd)
    CHAIN_MSG_MAP(CSkinPanelWndImpl<CSkinPanelWnd>)
  END_MSG_MAP()
};

// The message dialog's panel: one choice panel per provider entry, the arrows
// move the focus between the choices.
class CSkinDynPanelWnd final : public CSkinPanelWndImpl<CSkinDynPanelWnd> {
  using Base = CSkinPanelWndImpl<CSkinDynPanelWnd>;

 public:
  CSkinDynPanelWnd() = default;
  explicit CSkinDynPanelWnd(IPanelDataProvider* provider) { SetProvider(provider); }
  CSkinDynPanelWnd(const CSkinDynPanelWnd&) = delete;
  CSkinDynPanelWnd& operator=(const CSkinDynPanelWnd&) = delete;
  // The description leaves the store with the last window that loaded it: a
  // message dialog opened over another one shares its description.
  ~CSkinDynPanelWnd();

  // Without a provider nothing happens. The description's node belongs to the
  // window from here on and leaves the store with it.
  void LoadDescription(const std::wstring& path);
  void GetContentRect(RECT* rect) const { *rect = m_panel.GetRect(); }
  const CStoreNode& DataNode() const { return m_dataNode; }

  BEGIN_MSG_MAP(CSkinDynPanelWnd)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
  LRESULT OnKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&) {
    FocusEntry(reinterpret_cast<HWND>(previous));
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    return 0;
  }

  // Lets go of the node held: the scratch node, or the description when no
  // other window holds it.
  void LeaveDescription();

  CTempStoreNode m_dataNode;
  std::wstring m_loadedPath;
};

}  // namespace ob_panels
