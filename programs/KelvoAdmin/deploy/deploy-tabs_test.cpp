#include "deploy-tabs.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace kelvo_deploy;

struct Owner : IDeploymentTabsObserver {
  std::vector<int> changes;
  void OnTabChanged(int tab) override { changes.push_back(tab); }
};

class DeploymentTabsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_root.CreateUnique(), S_OK); }
  void TearDown() override { (void)m_root.Delete(); }
  // A panel node with a tab data node and children named in store order.
  ob_panels::CStoreNode Panel(const std::wstring& vertical, int verticalType) {
    ob_panels::CStoreNode panel = m_root.CreateChild(L"server_settings");
    ob_panels::CStoreNode data = panel.CreateChild(L"tabdata");
    if (!vertical.empty()) {
      EXPECT_EQ(data.SetValue(L"vertical_tabs", vertical, verticalType), S_OK);
    }
    return panel;
  }
  // A set of one item of the given size (its layout's only child).
  std::wstring Set(const std::wstring& name, const std::wstring& item, const std::wstring& kind, int cx, int cy) {
    ob_panels::CStoreNode node = m_root.CreateChild(name).CreateChild(L"layout").CreateChild(item);
    EXPECT_EQ(node.SetValue(L"class", kind), S_OK);
    EXPECT_EQ(node.SetValue(L"rect", L"0,0," + std::to_wstring(cx) + L"," + std::to_wstring(cy)), S_OK);
    return m_root.GetPath() + L"\\" + name;
  }
  ob_panels::CStoreNode m_root;
};

TEST_F(DeploymentTabsTest, TabDataFromTheStoreAndVerticalEitherWay) {
  ob_panels::CStoreNode panel = Panel(L"1", NsTypeText);
  ob_panels::CStoreNode data;
  ASSERT_EQ(panel.OpenChild(L"tabdata", &data), S_OK);
  ob_panels::CStoreNode first = data.CreateChild(L"a_first");  // no tabid: still the initial tab
  ob_panels::CStoreNode esx = data.CreateChild(L"b_esx");
  ASSERT_EQ(esx.SetValue(L"tabid", L"t01tab_esx"), S_OK);
  ob_panels::CStoreNode vc = data.CreateChild(L"c_vc");
  ASSERT_EQ(vc.SetValue(L"tabid", L"t02tab_vcenters"), S_OK);
  ob_panels::CStoreNode dup = data.CreateChild(L"d_dup");
  ASSERT_EQ(dup.SetValue(L"tabid", L"t01tab_esx"), S_OK);  // the later one wins

  CDeploymentTabs tabs;
  ASSERT_EQ(tabs.LoadTabData(panel.GetPath()), S_OK);
  EXPECT_TRUE(tabs.Data().vertical);
  EXPECT_EQ(tabs.Data().current, first.GetPath());
  EXPECT_EQ(tabs.Data().tab_map.at(L"t01tab_esx"), dup.GetPath());
  EXPECT_EQ(tabs.Data().tab_map.at(L"t02tab_vcenters"), vc.GetPath());
  EXPECT_EQ(tabs.Data().tab_map.size(), 2u);

  // The number form reads the same; other values are horizontal.
  for (auto [value, vertical] : {std::pair{L"1", true}, std::pair{L"0", false}, std::pair{L"2", false}}) {
    ob_panels::CStoreNode d;
    ASSERT_EQ(panel.OpenChild(L"tabdata", &d), S_OK);
    ASSERT_EQ(d.SetValue(L"vertical_tabs", value, 3), S_OK);
    ASSERT_EQ(tabs.LoadTabData(panel.GetPath()), S_OK);
    EXPECT_EQ(tabs.Data().vertical, vertical) << value;
  }
}

// The page's own description: the three tabs in the page's order, stacked, the
// ESXi tab first; the strip's scratch node of a first layout is no tab to a
// second strip; a description that is not there leaves no tabs.
TEST_F(DeploymentTabsTest, TheAuthoredDescriptionGivesThePagesThreeTabs) {
  const auto ids = std::to_array<std::pair<const wchar_t*, const wchar_t*>>(
      {{L"t01tab_esx", L"t01"}, {L"t02tab_vcenters", L"t02"}, {L"t03tab_web_clients", L"t03"}});
  for (int strip = 0; strip < 2; ++strip) {
    CDeploymentTabs tabs;
    ASSERT_TRUE(tabs.LoadPanel(L"SERVER_SETTINGS.XML", L"server_settings.xml")) << strip;
    EXPECT_TRUE(tabs.Data().vertical) << strip;
    ASSERT_EQ(tabs.Data().tab_map.size(), ids.size()) << strip;
    for (const auto& [id, node] : ids) {
      ASSERT_TRUE(tabs.Data().tab_map.count(id)) << id;
      ob_panels::CStoreNode opened;
      ASSERT_EQ(opened.Open(tabs.Data().tab_map.at(id)), S_OK) << id;
      EXPECT_EQ(opened.GetName(), node) << id;
      EXPECT_FALSE(opened.GetValueString(L"currentset").empty()) << id;
    }
    EXPECT_EQ(tabs.Data().current, tabs.Data().tab_map.at(L"t01tab_esx")) << strip;
    // The tab headers stacked in their set, the ESXi tab's set to their right.
    ASSERT_EQ(tabs.Panel().GetItemCount(), 2) << strip;
    const RECT header = tabs.Panel().GetItem(0)->GetRect();
    const RECT shown = tabs.Panel().GetItem(1)->GetRect();
    EXPECT_EQ(header.left, 0);
    EXPECT_EQ(shown.left, header.right) << strip;
    EXPECT_EQ(shown.top, 0) << strip;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(tabs.TabItem(i), nullptr) << i;
      if (i > 0) { EXPECT_EQ(tabs.TabItem(i)->GetRect().top, tabs.TabItem(i - 1)->GetRect().bottom) << i; }
      EXPECT_FALSE(tabs.TabItem(i)->current.text.empty()) << i;
    }
  }

  CDeploymentTabs none;
  EXPECT_FALSE(none.LoadPanel(L"NO_SUCH_PANEL.XML", L"no_such_panel.xml"));
  EXPECT_TRUE(none.Data().tab_map.empty());
  EXPECT_EQ(none.Panel().GetItemCount(), 0);
}

TEST_F(DeploymentTabsTest, NoTabDataLeavesNoTabs) {
  Owner owner;
  CDeploymentTabs tabs;
  tabs.SetObserver(&owner);
  EXPECT_NE(tabs.LoadTabData(m_root.GetPath() + L"\\missing"), S_OK);
  EXPECT_TRUE(tabs.Data().tab_map.empty());
  EXPECT_FALSE(tabs.Data().vertical);
  EXPECT_FALSE(tabs.SelectTab(0));
  EXPECT_FALSE(tabs.SelectTabByName(L"t01tab_esx"));
  EXPECT_TRUE(owner.changes.empty());
}

// The active tab's set follows the header set: to its right when the tabs are
// stacked, below it when they stand in a row.
TEST_F(DeploymentTabsTest, TheActiveSetStandsBesideOrBelowTheHeaders) {
  struct Row {
    const wchar_t* vertical;
    int headerCx, headerCy;
    POINT shownAt;
  };
  const auto rows = std::to_array<Row>({
      {L"1", 120, 90, {120, 0}},
      {L"0", 300, 30, {0, 30}},
      {L"", 300, 30, {0, 30}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::wstring name = L"case" + std::to_wstring(i);
    ob_panels::CStoreNode data = m_root.CreateChild(name).CreateChild(L"tabdata");
    if (*rows[i].vertical) { ASSERT_EQ(data.SetValue(L"vertical_tabs", rows[i].vertical), S_OK); }
    ASSERT_EQ(data.SetValue(L"currentset", Set(name + L"hdr", L"t01tab_esx", L"text", rows[i].headerCx,
                                                rows[i].headerCy)),
              S_OK);
    ob_panels::CStoreNode tab = data.CreateChild(L"t01");
    ASSERT_EQ(tab.SetValue(L"tabid", L"t01tab_esx"), S_OK);
    ASSERT_EQ(tab.SetValue(L"currentset", Set(name + L"set", L"box", L"shape", 50, 40)), S_OK);

    CDeploymentTabs tabs;
    ASSERT_EQ(tabs.LoadTabData(m_root.GetPath() + L"\\" + name), S_OK) << "row " << i;
    ASSERT_EQ(tabs.Panel().GetItemCount(), 2) << "row " << i;
    const RECT header = tabs.Panel().GetItem(0)->GetRect();
    const RECT shown = tabs.Panel().GetItem(1)->GetRect();
    EXPECT_EQ(header.right - header.left, rows[i].headerCx) << "row " << i;
    EXPECT_EQ(header.bottom - header.top, rows[i].headerCy) << "row " << i;
    EXPECT_EQ(shown.left, rows[i].shownAt.x) << "row " << i;
    EXPECT_EQ(shown.top, rows[i].shownAt.y) << "row " << i;
    EXPECT_EQ(shown.right - shown.left, 50) << "row " << i;
    const RECT all = tabs.Panel().GetRect();
    EXPECT_EQ(all.right, std::max<LONG>(header.right, shown.right)) << "row " << i;
    EXPECT_EQ(all.bottom, std::max<LONG>(header.bottom, shown.bottom)) << "row " << i;
  }
}

TEST_F(DeploymentTabsTest, ClicksOnTheHeadersSwitchAndTellTheObserverOnce) {
  Owner owner;
  CDeploymentTabs tabs;
  ASSERT_TRUE(tabs.LoadPanel(L"SERVER_SETTINGS.XML", L"server_settings.xml"));
  EXPECT_EQ(tabs.GetCurrentTab(), 1);  // before any click
  const std::wstring vcenters = tabs.Data().tab_map.at(L"t02tab_vcenters");
  tabs.SelectTab0();
  tabs.SelectTab1();
  EXPECT_EQ(tabs.Data().current, vcenters);
  EXPECT_EQ(tabs.GetCurrentTab(), 1);
  EXPECT_EQ(tabs.TabItem(1)->selected, 1);  // the shown tab's header is selected
  EXPECT_EQ(tabs.TabItem(0)->selected, 0);

  // Without an observer nothing happens at all, not even a switch.
  EXPECT_FALSE(tabs.OnTabItemClick(tabs.TabItem(0)));
  EXPECT_EQ(tabs.Data().current, vcenters);

  tabs.SetObserver(&owner);
  EXPECT_FALSE(tabs.OnTabItemClick(nullptr));
  EXPECT_FALSE(tabs.OnTabItemClick(tabs.Panel().GetItem(1)));  // the shown set, no tab
  EXPECT_TRUE(tabs.OnTabItemClick(tabs.TabItem(0)));
  EXPECT_EQ(tabs.GetCurrentTab(), 0);
  EXPECT_EQ(tabs.Data().current, tabs.Data().tab_map.at(L"t01tab_esx"));
  EXPECT_EQ(owner.changes, std::vector<int>{0});
  EXPECT_EQ(tabs.TabItem(0)->selected, 1);
  EXPECT_TRUE(tabs.OnTabItemClick(tabs.TabItem(0)));  // the current tab again: nobody told
  EXPECT_EQ(owner.changes, std::vector<int>{0});
  EXPECT_TRUE(tabs.SelectTab(2));
  EXPECT_FALSE(tabs.SelectTab(3));
  EXPECT_EQ(tabs.GetCurrentTab(), 2);
  EXPECT_EQ(owner.changes, (std::vector<int>{0, 2}));
}

}  // namespace
