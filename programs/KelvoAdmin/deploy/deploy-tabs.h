// The deployment page's tab strip: a panel window of its own class
// ("CDeploymentPageTab") drawn by the panel engine from the page's panel
// description (the "tabdata" node: "vertical_tabs", the header set in
// "currentset", one child per tab with its "tabid" and its own set). The strip
// shows the header set and, beside it (vertical) or below it, the set of the
// active tab; a click on a tab's header makes that tab current and tells the
// observer. The page owns the strip and creates its window. Window thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panels/panel-view.h"
#include "panels/store-node.h"
#include "platform/ui/user/winuser.h"

namespace kelvo_deploy {

// Told when the user makes another tab current.
class IDeploymentTabsObserver {
 public:
  virtual void OnTabChanged(int tab) = 0;
  virtual ~IDeploymentTabsObserver() = default;
};

struct TabData {
  std::wstring current;                   // store path of the active tab's node
  std::wstring data_path;                 // the panel's tab data node
  bool vertical = false;                  // tabs stacked, the active set to their right
  std::map<std::wstring, std::wstring> tab_map;  // "tabid" -> the tab's node path
};

class CDeploymentTabs final : public ob_panels::CSkinPanelViewImpl<CDeploymentTabs> {
  using View = ob_panels::CSkinPanelViewImpl<CDeploymentTabs>;

 public:
  static LPCWSTR GetWndClassName() { return L"CDeploymentPageTab"; }
  // The tabs by index: the identifiers of their header items.
  static constexpr int kTabCount = 3;
  static const wchar_t* TabId(int index);

  CDeploymentTabs() = default;

  void SetObserver(IDeploymentTabsObserver* observer) { m_observer = observer; }
  // The index of the tab the user chose last (1 until a choice).
  int GetCurrentTab() const { return m_current; }
  int CurrentTab() const { return m_current; }

  // Imports the panel description `fileName` (beside the program, else the
  // "XML" resource of that name) into the default tree, then reads the tab
  // data of `panelName` and lays the strip out whatever the import gave. True
  // when the description was imported.
  bool LoadPanel(const std::wstring& panelName, const std::wstring& fileName);
  // Reads the tab data of the panel `panelName` (a path in `tree`) and lays the
  // strip out. A panel without a readable tab data node leaves no tabs and the
  // horizontal layout. "vertical_tabs" is on for the value 1 (number or text).
  HRESULT LoadTabData(const std::wstring& panelName, NsTree tree = 0);
  const TabData& Data() const { return m_data; }

  // Shows a tab's set without making it current or telling anyone (the page
  // shows its starting tab so before it installs itself as the observer).
  void SelectTab0() { SelectTabByName(TabId(0)); }
  void SelectTab1() { SelectTabByName(TabId(1)); }
  void SelectTab2() { SelectTabByName(TabId(2)); }
  // Shows the set of the tab `id` and selects its header item. False when the
  // id is not a tab, has no node or its set is shown already.
  bool SelectTabByName(const std::wstring& id);
  // The user's click on an item (or Enter or Space on the focused one): a tab's
  // header makes that tab current and tells the observer. False for any other
  // item, and always without an observer.
  bool OnTabItemClick(ob_panels::CSkinPanelItem* item);
  // The same as a click on the header of the tab `index`.
  bool SelectTab(int index);
  // The header item of a tab in the panel, or null.
  ob_panels::CSkinPanelItem* TabItem(int index);

  // Rebuilds the shown sets: the header set at (0, 0), the active tab's set
  // after it; then the scroll range for the client size.
  HRESULT Rebuild();

  // The view's hooks.
  int OnItemClick(ob_panels::CSkinPanelItem* item) { return OnTabItemClick(item) ? 1 : 0; }
  int OnItemDblClick(ob_panels::CSkinPanelItem*) { return 0; }

  BEGIN_MSG_MAP(CDeploymentTabs)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnIgnored)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnIgnored)
    MESSAGE_HANDLER(WM_DESTROY, OnIgnored)
    CHAIN_MSG_MAP(View)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnIgnored(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  // Writes the runtime node for the set named by `from` at (x, y) and adds it
  // to the panel; the set's extent comes back.
  ob_panels::SkinRect AddSet(const ob_panels::CStoreNode& from, ob_panels::CStoreNode& runtime, int x, int y);

  IDeploymentTabsObserver* m_observer = nullptr;
  int m_current = 1;
  TabData m_data;
  NsTree m_tree = 0;
};

}  // namespace kelvo_deploy
