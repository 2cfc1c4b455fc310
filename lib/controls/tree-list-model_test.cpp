#include "controls/tree-list-model.h"

#include <gtest/gtest.h>

namespace {

using Ids = std::vector<int>;

// A (1) > B (2) > C (3), inserted in display order.
class TreeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(model.InsertItem(L"A", 0, -1, nullptr, false), 0);
    EXPECT_EQ(model.InsertItem(L"B", 1, 0, nullptr, true), 1);
    EXPECT_EQ(model.InsertItem(L"C", 2, 1, nullptr, false), 2);
  }
  std::vector<int> Levels() {
    std::vector<int> levels;
    for (int r = 0; r < model.GetCount(); ++r) levels.push_back(model.GetItem(r)->level);
    return levels;
  }
  ob_ctl::CTreeListModel model;
};

TEST_F(TreeListTest, InsertSetsLevelsAndExpandsParents) {
  EXPECT_EQ(model.RowIds(), (Ids{1, 2, 3}));
  EXPECT_EQ(Levels(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(model.IsExpanded(0));
  EXPECT_TRUE(model.IsExpanded(1));
  EXPECT_FALSE(model.IsExpanded(2));
  EXPECT_TRUE(model.IsMarked(1));
  EXPECT_EQ(model.GetItem(0)->childCount, 1);
  EXPECT_EQ(model.GetParentRow(0), -1);
  EXPECT_EQ(model.GetParentRow(2), 1);
  EXPECT_EQ(model.FindParentRow(0), 0);
  EXPECT_EQ(model.FindParentRow(2), 1);
  model.Clear();
  EXPECT_EQ(model.GetCount(), 0);
  EXPECT_EQ(model.InsertItem(L"again", -1, -1, nullptr, false), 0);
  EXPECT_EQ(model.RowIds(), (Ids{1}));
}

// Collapse and expand sequences, each step with the rows it must leave.
TEST_F(TreeListTest, CollapseExpandSequences) {
  struct SStep {
    int row;
    bool expand;
    bool result;
    Ids rows;
  };
  const SStep steps[] = {
      {0, false, true, {1}},        // collapse A: one row
      {0, false, false, {1}},       // collapsing again fails
      {0, true, true, {1, 2, 3}},   // B stayed expanded
      {1, false, true, {1, 2}},     // collapse B
      {0, false, true, {1}},
      {0, true, true, {1, 2}},      // B comes back collapsed
      {1, true, true, {1, 2, 3}},
      {2, true, false, {1, 2, 3}},  // C has no children
      {7, true, false, {1, 2, 3}},  // no such row
      {-1, false, false, {1, 2, 3}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(model.Expand(steps[i].row, steps[i].expand), steps[i].result) << "step " << i;
    EXPECT_EQ(model.RowIds(), steps[i].rows) << "step " << i;
  }
}

// A hidden item is not shown past the rows: there is no row there.
TEST_F(TreeListTest, NoItemPastTheRows) {
  model.Expand(0, false);
  EXPECT_EQ(model.GetCount(), 1);
  EXPECT_EQ(model.GetItem(1), nullptr);
  EXPECT_EQ(model.GetItem(2), nullptr);
  EXPECT_EQ(model.GetItem(5), nullptr);
  EXPECT_EQ(model.GetItem(-1), nullptr);
  EXPECT_FALSE(model.IsExpanded(3));
  EXPECT_FALSE(model.SetMarked(3, true));
  EXPECT_FALSE(model.IsMarked(-1));
  model.AddSubItem(4, L"nowhere", 1);  // quietly nothing
}

// An item inserted under a parent after other rows is appended at the end and
// its row is where it stands; collapsing the parent hides it (not the row that
// follows the parent), expanding shows it under the parent.
TEST(TreeList, ChildInsertedAfterOtherRows) {
  ob_ctl::CTreeListModel model;
  model.InsertItem(L"A", -1, -1, nullptr, false);
  model.InsertItem(L"D", -1, -1, nullptr, false);
  const int b = model.InsertItem(L"B", -1, 0, nullptr, false);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(model.GetItem(b)->data->text, L"B");
  EXPECT_EQ(model.RowIds(), (Ids{1, 2, 3}));
  EXPECT_TRUE(model.IsExpanded(0));
  EXPECT_EQ(model.GetItem(0)->childCount, 1);
  EXPECT_EQ(model.GetParentRow(b), 0);
  ASSERT_TRUE(model.Expand(0, false));
  EXPECT_EQ(model.RowIds(), (Ids{1, 2}));
  ASSERT_TRUE(model.Expand(0, true));
  EXPECT_EQ(model.RowIds(), (Ids{1, 3, 2}));
}

TEST_F(TreeListTest, SubItems) {
  model.AddSubItem(1, L"first", 4);
  model.AddSubItem(1, L"second", 5);
  model.SetSubItemText(1, 2, L"changed", -1);
  model.SetSubItemText(1, 1, L"one", 9);
  model.SetSubItemText(1, 3, L"none", 9);  // no third column
  const auto& subs = model.GetItem(1)->data->subItems;
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->text, L"one");
  EXPECT_EQ(subs[0]->image, 9);
  EXPECT_EQ(subs[1]->text, L"changed");
  EXPECT_EQ(subs[1]->image, 5);
  EXPECT_EQ(subs[1]->kind, 0);
  EXPECT_TRUE(model.SetMarked(0, true));
  EXPECT_TRUE(model.IsMarked(0));
  EXPECT_TRUE(model.SetMarked(0, false));
  EXPECT_FALSE(model.IsMarked(0));
}

}  // namespace
