#include "deploy-tabs.h"

#include "controls/path-utils.h"
#include "panels/skin-panel.h"
#include "platform/base/errors.h"

namespace kelvo_deploy {

HRESULT CDeploymentTabs::LoadTabData(const std::wstring& panelName, NsTree tree) {
  m_data = TabData{};
  m_data.data_path = ob_ctl::CombinePath(panelName, std::wstring(L"tabdata"));
  ob_panels::CStoreNode node;
  HRESULT result = node.Open(m_data.data_path, tree);
  if (FAILED(result)) return result;
  std::int32_t vertical = 0;
  if (SUCCEEDED(node.GetIntValue(L"vertical_tabs", &vertical))) m_data.vertical = vertical == 1;
  const std::uint32_t count = node.GetChildCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    ob_panels::CStoreNode child;
    if (FAILED(node.GetChild(i, &child)) || !child.IsOpen()) break;
    const std::wstring path = child.GetPath();
    if (m_data.current.empty()) m_data.current = path;
    m_data.order.push_back(path);
    const std::wstring id = child.GetValueString(L"tabid");
    if (!id.empty()) m_data.tab_map[id] = path;
  }
  return S_OK;
}

bool CDeploymentTabs::LoadPanel(const std::wstring& panelName, const std::wstring& fileName) {
  m_data.current.clear();
  const bool imported = SUCCEEDED(ob_panels::LoadPanelXml(fileName));
  (void)LoadTabData(panelName);
  return imported;
}

int CDeploymentTabs::CurrentTab() const {
  for (std::size_t i = 0; i < m_pageTabs.size(); ++i) {
    auto found = m_data.tab_map.find(m_pageTabs[i]);
    if (found != m_data.tab_map.end() && found->second == m_data.current) return static_cast<int>(i);
  }
  return -1;
}

bool CDeploymentTabs::SelectTab(int tab) {
  if (tab < 0 || tab >= static_cast<int>(m_pageTabs.size())) return false;
  auto found = m_data.tab_map.find(m_pageTabs[tab]);
  if (found == m_data.tab_map.end()) return false;
  if (found->second == m_data.current) return true;
  m_data.current = found->second;
  if (m_owner) m_owner->OnTabChanged(tab);
  return true;
}

RECT CDeploymentTabs::TabRect(int tab) const {
  const int count = static_cast<int>(m_pageTabs.size());
  if (tab < 0 || tab >= count) return RECT{0, 0, 0, 0};
  RECT r = m_strip;
  const int length = m_data.vertical ? m_strip.bottom - m_strip.top : m_strip.right - m_strip.left;
  const int share = length / count;
  const int start = share * tab;
  const int end = tab == count - 1 ? length : start + share;
  if (m_data.vertical) {
    r.top = m_strip.top + start;
    r.bottom = m_strip.top + end;
  } else {
    r.left = m_strip.left + start;
    r.right = m_strip.left + end;
  }
  return r;
}

int CDeploymentTabs::HitTest(POINT point) const {
  for (int i = 0; i < static_cast<int>(m_pageTabs.size()); ++i) {
    const RECT r = TabRect(i);
    if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return i;
  }
  return -1;
}

bool CDeploymentTabs::OnClick(POINT point) {
  const int tab = HitTest(point);
  if (tab < 0 || tab == CurrentTab()) return false;
  return SelectTab(tab);
}

}  // namespace kelvo_deploy
