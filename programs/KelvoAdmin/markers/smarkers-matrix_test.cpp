// The combinations matrix loaded from and saved to the daemon stand-in through
// the real client library; the stand-in's log is compared with a table.
#include "programs/KelvoAdmin/markers/smarkers-matrix.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using rarod_standin::Call;
using rarod_standin::CallId;
using Pairs = std::vector<rarod::smarker_pair_t>;

class SmarkersMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    s_standin = &markers_test::Standin();
    s_standin->Reset();
    // Two levels and two categories: the fresh server has levels 1000-5000.
    auto state = s_standin->settings.State();
    state.levels.resize(2);
    s_standin->settings.SetState(state);
    s_standin->settings.AddCategory(L"Finance", L"", 0x0000FF);  // bit 1
    s_standin->settings.AddCategory(L"Staff", L"", 0x00FF00);    // bit 2
  }
  static markers_test::CMarkersStandin* s_standin;
};
markers_test::CMarkersStandin* SmarkersMatrix::s_standin = nullptr;

TEST_F(SmarkersMatrix, LoadsCategoryByLevelAndSavesEveryPairWithAMissingOneUnchecked) {
  // The server's matrix lists three of the four pairs, out of order; the pair
  // (level 2000, category 2) is missing.
  s_standin->dialogs.SetMatrix({{2000, 1, true}, {1000, 2, true}, {1000, 1, false}});
  markers::CSmarkersMatrix matrix;
  matrix.Load();
  ASSERT_TRUE(matrix.IsLoaded());
  ASSERT_EQ(matrix.Categories().size(), 2u);
  ASSERT_EQ(matrix.Levels().size(), 2u);
  struct Cell {
    std::size_t row, column;
    bool allowed, listed;
    std::int32_t level, category;
  };
  const Cell cells[] = {
      {0, 0, false, true, 1000, 1}, {0, 1, true, true, 2000, 1},
      {1, 0, true, true, 1000, 2},  {1, 1, false, false, 2000, 2},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(matrix.IsAllowed(c.row, c.column), c.allowed) << c.row << "," << c.column;
    EXPECT_EQ(matrix.WasListed(c.row, c.column), c.listed) << c.row << "," << c.column;
    EXPECT_EQ(matrix.Pair(c.row, c.column).level.id, c.level);
    EXPECT_EQ(matrix.Pair(c.row, c.column).category.id, c.category);
  }
  EXPECT_THROW(matrix.IsAllowed(2, 0), std::out_of_range);

  matrix.SetAllowed(0, 0, true);
  matrix.Save();
  const Pairs sent = {{1000, 1, true}, {2000, 1, true}, {1000, 2, true}, {2000, 2, false}};
  EXPECT_EQ(s_standin->dialogs.State().matrix, sent);
  const std::vector<rarod_standin::CLoggedCall> expected = {
      Call<CallId::GetAllowedSmarkerCombinationsMatrix>(1),
      Call<CallId::EnumSmarkerCategories>(1),
      Call<CallId::EnumSmarkerLevelsEx>(1),
      Call<CallId::SetAllowedSmarkerCombinationsMatrix>(1, {sent}),
  };
  EXPECT_EQ(s_standin->LogSince(), expected);
}

TEST_F(SmarkersMatrix, AFailedLoadIsNeverSaved) {
  s_standin->dialogs.SetMatrix({{1000, 1, true}});
  s_standin->settings.FailCall(CallId::EnumSmarkerLevelsEx, 1, "levels are gone");
  markers::CSmarkersMatrix matrix;
  EXPECT_THROW(matrix.Load(), std::runtime_error);
  EXPECT_FALSE(matrix.IsLoaded());
  EXPECT_TRUE(matrix.Pairs().empty());
  EXPECT_THROW(matrix.Save(), std::logic_error);
  // Nothing was sent: the server's matrix stands.
  for (const auto& call : s_standin->LogSince()) {
    EXPECT_NE(call.callId, static_cast<std::int32_t>(CallId::SetAllowedSmarkerCombinationsMatrix)) << call;
  }
  EXPECT_EQ(s_standin->dialogs.State().matrix, (Pairs{{1000, 1, true}}));
}

TEST(SmarkersMatrixRecords, NoLevelsOrNoCategoriesSaveNothing) {
  markers::CSmarkersMatrix matrix;
  matrix.Load({{1000, 1, true}}, {{1, L"c", L"", 0}}, {});
  EXPECT_TRUE(matrix.IsLoaded());
  EXPECT_TRUE(matrix.Pairs().empty());
  matrix.Load({{1000, 1, true}}, {}, {{1000, L"l", L"", 0}});
  EXPECT_TRUE(matrix.Pairs().empty());
  // A pair listed twice: the first one counts.
  matrix.Load({{1000, 1, false}, {1000, 1, true}}, {{1, L"c", L"", 0}}, {{1000, L"l", L"", 0}});
  EXPECT_EQ(matrix.Pairs(), (Pairs{{1000, 1, false}}));
}

}  // namespace
