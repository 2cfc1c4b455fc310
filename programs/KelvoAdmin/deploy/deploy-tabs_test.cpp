#include "deploy-tabs.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace kelvo_deploy;

struct Owner : IDeploymentTabsOwner {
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

  Owner owner;
  CDeploymentTabs tabs(&owner);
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

// The page's own description: the three tabs in the page's order, the strip
// above the lists, the ESXi tab first; a description that is not there leaves
// no tabs.
TEST_F(DeploymentTabsTest, TheAuthoredDescriptionGivesThePagesThreeTabs) {
  Owner owner;
  CDeploymentTabs tabs(&owner);
  ASSERT_TRUE(tabs.LoadPanel(L"SERVER_SETTINGS.XML", L"server_settings.xml"));
  EXPECT_FALSE(tabs.Data().vertical);
  const auto ids = std::to_array<std::pair<const wchar_t*, const wchar_t*>>(
      {{L"t01tab_esx", L"t01"}, {L"t02tab_vcenters", L"t02"}, {L"t03tab_web_clients", L"t03"}});
  ASSERT_EQ(tabs.Data().tab_map.size(), ids.size());
  for (const auto& [id, node] : ids) {
    ASSERT_TRUE(tabs.Data().tab_map.count(id)) << id;
    ob_panels::CStoreNode opened;
    ASSERT_EQ(opened.Open(tabs.Data().tab_map.at(id)), S_OK) << id;
    EXPECT_EQ(opened.GetName(), node) << id;
    EXPECT_FALSE(opened.GetValueString(L"currentset").empty()) << id;
  }
  EXPECT_EQ(tabs.Data().current, tabs.Data().tab_map.at(L"t01tab_esx"));
  tabs.SetPageTabs({ids[0].first, ids[1].first, ids[2].first});
  EXPECT_EQ(tabs.CurrentTab(), 0);
  ASSERT_TRUE(tabs.SelectTab(1));
  EXPECT_EQ(owner.changes, std::vector<int>{1});

  CDeploymentTabs none(&owner);
  EXPECT_FALSE(none.LoadPanel(L"NO_SUCH_PANEL.XML", L"no_such_panel.xml"));
  EXPECT_TRUE(none.Data().tab_map.empty());
}

TEST_F(DeploymentTabsTest, NoTabDataLeavesNoTabs) {
  Owner owner;
  CDeploymentTabs tabs(&owner);
  EXPECT_NE(tabs.LoadTabData(m_root.GetPath() + L"\\missing"), S_OK);
  EXPECT_TRUE(tabs.Data().tab_map.empty());
  EXPECT_FALSE(tabs.Data().vertical);
  EXPECT_FALSE(tabs.SelectTab(0));
}

TEST_F(DeploymentTabsTest, SelectionClicksAndExtents) {
  ob_panels::CStoreNode panel = Panel(L"", 0);
  ob_panels::CStoreNode data;
  ASSERT_EQ(panel.OpenChild(L"tabdata", &data), S_OK);
  const wchar_t* ids[] = {L"t01tab_esx", L"t02tab_vcenters", L"t03tab_web_clients"};
  for (int i = 0; i < 3; ++i) {
    ob_panels::CStoreNode child = data.CreateChild(L"tab" + std::to_wstring(i));
    ASSERT_EQ(child.SetValue(L"tabid", ids[i]), S_OK);
  }
  Owner owner;
  CDeploymentTabs tabs(&owner);
  ASSERT_EQ(tabs.LoadTabData(panel.GetPath()), S_OK);
  tabs.SetPageTabs({ids[0], ids[1], ids[2]});
  EXPECT_EQ(tabs.CurrentTab(), 0);
  ASSERT_TRUE(tabs.SelectTab(1));  // the page opens on the vCenter tab
  EXPECT_EQ(tabs.CurrentTab(), 1);
  EXPECT_EQ(owner.changes, std::vector<int>{1});
  EXPECT_TRUE(tabs.SelectTab(1));  // already current: nobody told
  EXPECT_EQ(owner.changes.size(), 1u);
  EXPECT_FALSE(tabs.SelectTab(3));

  tabs.Layout(RECT{10, 0, 110, 20});
  const RECT expected[] = {{10, 0, 43, 20}, {43, 0, 76, 20}, {76, 0, 110, 20}};
  for (int i = 0; i < 3; ++i) {
    const RECT r = tabs.TabRect(i);
    EXPECT_EQ(r.left, expected[i].left) << i;
    EXPECT_EQ(r.right, expected[i].right) << i;
  }
  EXPECT_FALSE(tabs.OnClick(POINT{50, 5}));  // the current tab
  EXPECT_TRUE(tabs.OnClick(POINT{109, 19}));
  EXPECT_EQ(tabs.CurrentTab(), 2);
  EXPECT_FALSE(tabs.OnClick(POINT{110, 5}));  // past the strip
  EXPECT_FALSE(tabs.OnClick(POINT{9, 5}));
  EXPECT_EQ(owner.changes, (std::vector<int>{1, 2}));
}

}  // namespace
