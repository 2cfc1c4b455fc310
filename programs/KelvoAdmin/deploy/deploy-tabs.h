// The deployment page's tab strip: its tab data read from the panel store (the
// panel's "tabdata" node: "vertical_tabs", one child per tab with its "tabid"),
// the current tab, the tabs' extents in the strip and the clicks on them, told
// to its owner. Window thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panels/store-node.h"
#include "platform/ui/user/winuser.h"

namespace kelvo_deploy {

// The strip's owner: told when another tab becomes current.
class IDeploymentTabsOwner {
 public:
  virtual void OnTabChanged(int tab) = 0;
  virtual ~IDeploymentTabsOwner() = default;
};

struct TabData {
  std::wstring current;                   // store path of the current tab's node
  std::wstring data_path;                 // the panel's tab data node
  bool vertical = false;                  // tabs laid out top to bottom
  std::map<std::wstring, std::wstring> tab_map;  // "tabid" -> the tab's node path
  std::vector<std::wstring> order;        // the tabs' node paths in store order
};

class CDeploymentTabs {
 public:
  explicit CDeploymentTabs(IDeploymentTabsOwner* owner) : m_owner(owner) {}

  // Reads the tab data of the panel `panelName` (a path in `tree`). A panel
  // without a readable tab data node leaves no tabs and horizontal layout.
  // "vertical_tabs" is on for the value 1, stored as a number or as text.
  HRESULT LoadTabData(const std::wstring& panelName, NsTree tree = 0);
  // Imports the panel description `fileName` (beside the program, else the
  // skin module's "XML" resource of that name) into the default tree, then
  // reads the tab data of `panelName` whatever the import gave. True when the
  // description was imported.
  bool LoadPanel(const std::wstring& panelName, const std::wstring& fileName);
  const TabData& Data() const { return m_data; }

  // The page's tabs by their "tabid" in page order (index = the page's tab).
  void SetPageTabs(std::vector<std::wstring> tabIds) { m_pageTabs = std::move(tabIds); }
  // The page's index of the current tab (-1 when it is none of the page's).
  int CurrentTab() const;
  // Makes a tab current; the owner is told when it changed. False for an index
  // that is not a page tab or has no node in the tab data.
  bool SelectTab(int tab);

  // The strip's extent: each page tab gets an equal share of `strip` along the
  // layout's direction (the remainder to the last).
  void Layout(const RECT& strip) { m_strip = strip; }
  RECT TabRect(int tab) const;
  int HitTest(POINT point) const;
  // A click at `point`: the tab under it becomes current. True when it changed.
  bool OnClick(POINT point);

 private:
  IDeploymentTabsOwner* m_owner;
  TabData m_data;
  std::vector<std::wstring> m_pageTabs;
  RECT m_strip{0, 0, 0, 0};
};

}  // namespace kelvo_deploy
