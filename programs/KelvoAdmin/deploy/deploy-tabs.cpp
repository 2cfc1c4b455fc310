/*
 * Reads tab data from a store node, lays out the header set with one tab's set after it, and
 * switches between tabs. Loading fills m_data and ends in Rebuild, which throws away the panel's
 * items and adds them anew, so item pointers last only until the next load or switch. Two notions
 * of the current tab are kept: m_data.current is the path of the shown set, while m_current is the
 * index last chosen through OnTabItemClick.
 */
#include "deploy-tabs.h"

#include <algorithm>

#include "controls/path-utils.h"
#include "controls/text-utils.h"
#include "panels/panel-wnd.h"
#include "panels/skin-panel.h"
#include "platform/base/errors.h"

namespace kelvo_deploy {

namespace {

// The position here is the index that TabItem takes, m_current holds and the observer receives, so
// the order matters.
constexpr const wchar_t* kTabIds[CDeploymentTabs::kTabCount] = {L"t01tab_esx", L"t02tab_vcenters",
                                                               L"t03tab_web_clients"};
// The node the strip writes each shown set into before adding it; it is no tab.
constexpr const wchar_t* kRuntimeNode = L"runtime";

// Tab identifiers compare without regard to case.
bool SameId(const std::wstring& a, const std::wstring& b) { return ob_ctl::ToLowerCopy(a) == ob_ctl::ToLowerCopy(b); }

}  // namespace

const wchar_t* CDeploymentTabs::TabId(int index) {
  return index >= 0 && index < kTabCount ? kTabIds[index] : L"";
}

bool CDeploymentTabs::LoadPanel(const std::wstring& panelName, const std::wstring& fileName) {
  // With no path carried over, LoadTabData starts on the first child of the new data.
  m_data.current.clear();
  const bool imported = SUCCEEDED(ob_panels::LoadPanelXml(fileName));
  (void)LoadTabData(panelName);
  return imported;
}

HRESULT CDeploymentTabs::LoadTabData(const std::wstring& panelName, NsTree tree) {
  // The active path outlives the reset, so reading the same panel again keeps the shown tab.
  const std::wstring active = m_data.current;
  m_data = TabData{};
  m_data.current = active;
  m_tree = tree;
  m_data.data_path = ob_ctl::CombinePath(panelName, std::wstring(L"tabdata"));
  ob_panels::CStoreNode node;
  HRESULT result = node.Open(m_data.data_path, tree);
  if (SUCCEEDED(result)) {
    std::int32_t vertical = 0;
    if (SUCCEEDED(node.GetIntValue(L"vertical_tabs", &vertical))) m_data.vertical = vertical == 1;
    const std::uint32_t count = node.GetChildCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      ob_panels::CStoreNode child;
      if (FAILED(node.GetChild(i, &child)) || !child.IsOpen()) break;
      // The strip's own scratch node of an earlier layout is no tab.
      if (SameId(child.GetName(), kRuntimeNode)) continue;
      const std::wstring path = child.GetPath();
      // The first child becomes the initial tab even if it has no "tabid".
      if (m_data.current.empty()) m_data.current = path;
      const std::wstring id = child.GetValueString(L"tabid");
      // A repeated "tabid" overwrites the earlier path. Empty ids stay out, so the empty string
      // TabId gives for a bad index matches no tab.
      if (!id.empty()) m_data.tab_map[id] = path;
    }
  }
  const HRESULT laid = Rebuild();
  // A failure to open the data node takes precedence over the layout's result.
  return FAILED(result) ? result : laid;
}

ob_panels::SkinRect CDeploymentTabs::AddSet(const ob_panels::CStoreNode& from, ob_panels::CStoreNode& runtime, int x,
                                            int y) {
  // Both sets pass through the same runtime node in turn, so each value set here must be written
  // again on every call.
  const std::wstring set = from.GetValueString(L"currentset");
  runtime.SetValue(L"class", L"set");
  runtime.SetValue(L"active", L"1");
  runtime.SetValue(L"items", set + L"\\layout");
  runtime.SetValue(L"resizedata", from.GetValueString(L"resizedata"));
  // A set described in a file of its own is imported on first use.
  if (!set.empty() && !ob_panels::CStoreNode(set, m_tree).IsOpen() && ob_panels::IsPlainDescriptionName(set)) {
    std::wstring file = ob_ctl::ResolveResourcePath(set);
    if (file.empty()) file = ob_ctl::GetModuleFolder() + set;
    (void)ob_panels::LoadPanelXml(file);
  }
  ob_panels::SkinRect r = ob_panels::CalcItemsBounds(runtime);
  // A set lacking either dimension takes no room: bounds of 120 by 0 become 0 by 0, and a set
  // placed after it starts at 0.
  if (r.cx == 0 || r.cy == 0) r.cx = r.cy = 0;
  r.x = x;
  r.y = y;
  ob_panels::WriteRectValue(runtime, L"rect", r);
  (void)m_panel.AddItem(runtime);
  return r;
}

HRESULT CDeploymentTabs::Rebuild() {
  // The tracker lets go of its items before Clear removes them.
  m_tracker.Reset();
  m_panel.Clear();
  ob_panels::CStoreNode data(m_data.data_path, m_tree);
  HRESULT result = E_FAIL;
  RECT extent{0, 0, 0, 0};
  if (data.IsOpen()) {
    ob_panels::CStoreNode runtime = data.CreateChild(kRuntimeNode, nullptr, 1);
    if (runtime.IsOpen()) {
      const ob_panels::SkinRect header = AddSet(data, runtime, 0, 0);
      extent = RECT{0, 0, header.cx, header.cy};
      ob_panels::CStoreNode tab(m_data.current, m_tree);
      if (!m_data.current.empty() && tab.IsOpen()) {
        // With stacked tabs, a 120 by 90 header and a 50 by 40 set, the set lands at (120, 0) and
        // the extent becomes 170 by 90. In a row, a 300 by 30 header puts it at (0, 30), giving
        // 300 by 70.
        const ob_panels::SkinRect shown =
            AddSet(tab, runtime, m_data.vertical ? header.cx : 0, m_data.vertical ? 0 : header.cy);
        extent.right = std::max<LONG>(extent.right, shown.x + shown.cx);
        extent.bottom = std::max<LONG>(extent.bottom, shown.y + shown.cy);
      }
      result = S_OK;
    }
  }
  m_panel.SetRect(extent);
  // The strip can be loaded before its window exists; scrolling and resizing wait for one.
  if (m_hWnd != nullptr) {
    UpdateScrollSizes();
    ApplyResizeLayout(m_panel, nullptr, nullptr);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
  return result;
}

ob_panels::CSkinPanelItem* CDeploymentTabs::TabItem(int index) {
  int at = 0;
  ob_panels::CSkinPanelItem* item = nullptr;
  if (index < 0 || index >= kTabCount || FAILED(m_panel.FindItemByName(kTabIds[index], &at, &item))) return nullptr;
  return item;
}

bool CDeploymentTabs::SelectTabByName(const std::wstring& id) {
  const auto found = m_data.tab_map.find(id);
  const std::wstring path = found == m_data.tab_map.end() ? std::wstring() : found->second;
  if (path.empty() || path == m_data.current) return false;
  m_data.current = path;
  (void)Rebuild();
  int at = 0;
  ob_panels::CSkinPanelItem* header = nullptr;
  // Looked up only now, because Rebuild replaced the items. The header may sit in a nested panel,
  // so its state is set through the owner.
  if (SUCCEEDED(m_panel.FindItemByName(id, &at, &header)) && header != nullptr) {
    ob_panels::CSkinPanel* owner = m_panel.FindOwnerPanel(header, &at);
    (owner != nullptr ? owner : &m_panel)->SetItemState(header, ob_panels::kStateSelect);
    m_tracker.SetFocusItem(header);
    if (header->childWindow != nullptr && ::IsWindow(header->childWindow)) ::SetFocus(header->childWindow);
  }
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return true;
}

bool CDeploymentTabs::OnTabItemClick(ob_panels::CSkinPanelItem* item) {
  if (item == nullptr || m_observer == nullptr) return false;
  // The item goes with the rebuild a switch makes: its name is kept.
  const std::wstring name = item->name;
  for (int i = 0; i < kTabCount; ++i) {
    if (SameId(name, kTabIds[i]) && i == m_current) {
      // The tab last chosen may not be the one shown, since SelectTabByName leaves m_current
      // alone. Its set is brought back if needed, and the observer hears nothing.
      SelectTabByName(kTabIds[m_current]);
      return true;
    }
  }
  if (!SelectTabByName(name)) return false;
  m_tracker.SetFocusItem(nullptr);
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, FALSE);
  for (int i = 0; i < kTabCount; ++i) {
    if (SameId(name, kTabIds[i])) {
      // Stored before the call, so an observer asking GetCurrentTab gets the new index.
      m_current = i;
      m_observer->OnTabChanged(i);
      break;
    }
  }
  return true;
}

bool CDeploymentTabs::SelectTab(int index) { return OnTabItemClick(TabItem(index)); }

LRESULT CDeploymentTabs::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetFocus(m_hWnd);
  m_bars.Attach(m_hWnd);
  // Zero lets window creation go on; -1 would cancel it.
  return 0;
}

}  // namespace kelvo_deploy
