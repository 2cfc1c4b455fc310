// The markers page's model through the real client library against the
// stand-in's settings model: load, create, edit, rename, delete, bind; the
// pages told before each change; the stand-in's log with the decoded records.
#include "programs/KelvoAdmin/markers/smarkers-model.h"

#include <gtest/gtest.h>

#include "commonlib/testing/log-capture.h"
#include "commonlib/utf8.h"

#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using rarod_standin::Call;
using rarod_standin::CallId;

// One running sequence, in which each block builds on the rows the one before it left. After the
// load Finance is row 0; the created Staff becomes row 1, is renamed Personnel there, and moves to
// row 0 once Finance is deleted.
TEST(SmarkersModel, CategoriesAndLevelsChangedAtTheStandin) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  const std::int32_t finance = standin.settings.AddCategory(L"Finance", L"money", 0x0000FF);
  const std::int32_t set = standin.settings.AddPolicySet(L"Base", L"", {});
  standin.settings.LinkCategory(finance, set);
  // Moves the mark past the setup, so that the log compared below begins with the two reads of
  // Load.
  standin.mark = standin.model.CallLog().size();

  std::vector<int> told;
  markers::CSmarkersModel model([&](int page) { told.push_back(page); });
  model.Load();
  ASSERT_EQ(model.Levels().size(), 5u);
  ASSERT_EQ(model.Categories().size(), 1u);
  EXPECT_EQ(model.Categories()[0].policy_set.name, L"Base");
  EXPECT_EQ(model.TakenCategoryNames(), (std::set<std::wstring>{L"Finance"}));
  EXPECT_TRUE(model.TakenCategoryNames(0).empty());  // its own name is not taken
  EXPECT_TRUE(told.empty());

  const auto captured = ob_test::CCaptureLog::Install();
  const std::int32_t staff = model.CreateCategory(L"Staff", L"people", 0x00AA00);
  EXPECT_EQ(told, (std::vector<int>{171, 174, 250, 286, 176, 261, 343}));
  // Index 1 is the category just created: CreateCategory adds it to the model itself, so no second
  // Load is needed before editing it.
  model.UpdateCategory(1, L"Personnel", L"people", 0x00BB00);
  model.RenameLevel(2, L"Internal");
  model.DeleteCategories({0});
  ob_log::SetLogWriter(nullptr);
  EXPECT_EQ(captured->Containing("Security marker category"),
            (std::vector<std::string>{
                "Security marker category 'Staff' (description: 'people', id: '" + std::to_string(staff) +
                    "') has been successfully created.",
                "Security marker category 'Finance' (description: 'money') has been successfully deleted."}));
  // Four changes times seven pages gives 28; the load added nothing.
  EXPECT_EQ(told.size(), 28u);  // told before each of the four changes

  const auto state = standin.settings.State();
  ASSERT_EQ(state.categories.size(), 1u);
  EXPECT_EQ(state.categories[0], (rarod::smarker_info_t{staff, L"Personnel", L"people", 0x00BB00}));
  EXPECT_EQ(state.levels[2].name, L"Internal");
  EXPECT_EQ(model.Categories().size(), 1u);
  EXPECT_EQ(model.Categories()[0].name, L"Personnel");

  // Levels are read before categories. The creation goes out with id 0 and the update then carries
  // the id the server answered with. The level at index 2 has id 3000, and its rename sends the
  // description and colour along with the new name.
  const std::vector<rarod_standin::CLoggedCall> log = {
      Call<CallId::EnumSmarkerLevelsExt>(1),
      Call<CallId::EnumSmarkerCategoriesExt>(1),
      Call<CallId::CreateSmarkerCategory>(1, {rarod::smarker_info_t{0, L"Staff", L"people", 0x00AA00}}),
      Call<CallId::UpdateSmarkerCategory>(1, {rarod::smarker_info_t{staff, L"Personnel", L"people", 0x00BB00}}),
      Call<CallId::UpdateSmarkerLevelDetails>(1, {rarod::smarker_info_t{3000, L"Internal", L"", 0xFFFFFF}}),
      Call<CallId::DeleteSmarkerCategory>(1, {static_cast<std::uint32_t>(finance)}),
  };
  EXPECT_EQ(standin.LogSince(), log);

  // A failing deletion: the ones before it stay deleted, the model follows.
  model.CreateCategory(L"Ops", L"", 0);
  model.CreateCategory(L"Audit", L"", 0);
  // The second deletion from here on fails. The rows are Personnel, Ops and Audit, and deletion
  // runs from the last to the first: Audit is deleted, Ops throws, and Personnel is not tried.
  standin.settings.FailCall(CallId::DeleteSmarkerCategory, 2, "in use");
  EXPECT_THROW(model.DeleteCategories({0, 1, 2}), std::exception);  // Audit goes, Ops fails
  std::vector<std::wstring> names;
  for (const auto& c : model.Categories()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Personnel", L"Ops"}));
  EXPECT_EQ(standin.settings.State().categories.size(), 2u);

  // Binding rows from the model, and the model updated after a binding.
  auto rows = model.BindingRows(true, {1});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(markers::BindingMarker(rows[0]), (rarod::smarker_t{2000, 0, -1}));
  rows[0].policySetId = set;
  rows[0].policySetName = L"Base";
  model.ApplyBinding(rows[0]);
  EXPECT_EQ(model.Levels()[1].policy_set.name, L"Base");
}

// Checks the three signs of a change together: the returned answer, the number of calls logged and
// the number of pages told.
TEST(SmarkersModel, AnEditThatChangesNothingSendsNothing) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  standin.settings.AddCategory(L"Finance", L"money", 0x0000FF);
  std::vector<int> told;
  markers::CSmarkersModel model([&](int page) { told.push_back(page); });
  model.Load();
  // Taken after Load this time, so the two reads are not counted among the calls below.
  standin.mark = standin.model.CallLog().size();
  // The cases run in order on one category, each compared with what the previous one left. The
  // last repeats the values of the third and is therefore no change, though it differs from the
  // category as loaded.
  struct Case {
    const wchar_t* name;
    const wchar_t* description;
    std::int32_t colour;
    bool sent;
  } cases[] = {
      {L"Finance", L"money", 0x0000FF, false},
      {L"finance", L"money", 0x0000FF, true},  // letter case is a change
      {L"finance", L"money", 0x0000FE, true},  // the colour alone
      {L"finance", L"money", 0x0000FE, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = standin.LogSince().size();
    told.clear();
    EXPECT_EQ(model.UpdateCategory(0, c.name, c.description, c.colour), c.sent) << ToUtf8(c.name);
    EXPECT_EQ(standin.LogSince().size(), before + (c.sent ? 1u : 0u));
    EXPECT_EQ(told.size(), c.sent ? 7u : 0u);
  }
  EXPECT_FALSE(model.RenameLevel(2, model.Levels()[2].name));
  EXPECT_TRUE(model.RenameLevel(2, L"Internal"));
  // Two updates from the table and one rename make three; the rename to the level's own name adds
  // none.
  EXPECT_EQ(standin.LogSince().size(), 3u);
}

}  // namespace
