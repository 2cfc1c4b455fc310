// The conflict rows built from the entries with a marker cache filled from the
// daemon stand-in, and the re-check through the real client library.
#include "programs/KelvoAdmin/markers/smarker-conflicts.h"

#include <gtest/gtest.h>

#include <set>

#include "commonlib/error.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using rarod::partaker_type_t;

// Arguments come in the order RecordOf reads them: number_a is the kind, number_b the level,
// number_c the value, number_d the category mask.
rarod::smarker_conflict_part_t Part(const wchar_t* name, char type, int level, int value, int mask,
                                    const wchar_t* display) {
  return {name, type, level, value, mask, display};
}

std::wstring Text(unsigned id) { return id == markers::kIdsHasRight ? L"Yes" : L"No"; }

// SetUp resets the daemon's data before adding two categories and vm-1, so nothing from another
// test carries over. vm-2 gets no marker there, and its row is expected to read Unclassified.
class SmarkerConflicts : public ::testing::Test {
 protected:
  void SetUp() override {
    standin = &markers_test::Standin();
    standin->Reset();
    standin->settings.AddCategory(L"Finance", L"", 0x0000FF);  // bit 1
    standin->settings.AddCategory(L"Staff", L"", 0x00FF00);    // bit 2
    // Mask 3 is 1 + 2, both categories; level 4000 reads Secret in the rows.
    standin->settings.SetPartaker({L"vm-1", partaker_type_t::VirtualMachine, 4000, 1, 3});
    // Loaded last, so that the cache sees the categories and vm-1 set above.
    cache.Load(partaker_type_t::VirtualMachine);
  }
  // vm-1 stands on the left of its first conflict and vm-2 on the right of its own, so both name
  // tests in Fill get to skip a side; the second conflict of vm-1 names neither machine.
  markers::ConflictEntries Entries() const {
    const auto ds = Part(L"ds-1", 'S', 3000, 1, 1, L"Datastore 1");
    return {
        {L"vm-1",
         {L"Machine 1",
          {{Part(L"vm-1", 'V', 4000, 0, 3, L"Machine 1"), ds},  // the machine itself: only the datastore
           {Part(L"esx-1", 'E', 2000, 0, 2, L"Host 1"), ds}}}},   // two others: both
        {L"vm-2", {L"Machine 2", {{ds, Part(L"vm-2", 'V', 1000, 0, 0, L"Machine 2")}}}},
    };
  }
  markers_test::CMarkersStandin* standin = nullptr;
  console::CSmarkersCache cache;
};

TEST_F(SmarkerConflicts, RowsSkipTheCheckedObjectAndKeepARecordPerRow) {
  markers::CSmarkerConflicts conflicts('V', &cache, Entries());
  ob_ctl::CTreeListModel model;
  conflicts.Fill(model, Text);
  struct Row {
    int parent;
    const wchar_t* text;
    int image;
    const wchar_t* level;
    const wchar_t* categories;
    const wchar_t* right;
  };
  // The first column is the parent's row index: vm-1 takes rows 0 to 3 with its three children, so
  // vm-2 is row 4 and its child points there.
  const Row rows[] = {
      {-1, L"Machine 1", 3, L"Secret", L"Finance; Staff", L"No"},
      {0, L"Datastore 1", 11, L"Confidential", L"Finance", L"Yes"},
      {0, L"Host 1", 5, L"Restricted", L"Staff", L"No"},
      {0, L"Datastore 1", 11, L"Confidential", L"Finance", L"Yes"},
      {-1, L"Machine 2", 3, L"Unclassified", L"", L"No"},
      {4, L"Datastore 1", 11, L"Confidential", L"Finance", L"Yes"},
  };
  // A wrong count ends the test here, since the loop below indexes rows by the model's count.
  ASSERT_EQ(model.GetCount(), static_cast<int>(std::size(rows)));
  // Collects addresses, not contents: the three Datastore 1 rows look alike but must have separate
  // records.
  std::set<const markers::SConflictRecord*> records;
  for (int i = 0; i < model.GetCount(); ++i) {
    const ob_ctl::TreeListItem* item = model.GetItem(i);
    EXPECT_EQ(model.GetParentRow(i), rows[i].parent) << i;
    EXPECT_EQ(item->data->text, rows[i].text) << i;
    EXPECT_EQ(item->data->image, rows[i].image) << i;
    ASSERT_EQ(item->data->subItems.size(), 3u) << i;
    EXPECT_EQ(item->data->subItems[0]->text, rows[i].level) << i;
    EXPECT_EQ(item->data->subItems[1]->text, rows[i].categories) << i;
    EXPECT_EQ(item->data->subItems[2]->text, rows[i].right) << i;
    records.insert(conflicts.RecordAt(model, i));
  }
  EXPECT_EQ(records.size(), std::size(rows));  // one record per row
  EXPECT_EQ(conflicts.RecordAt(model, 99), nullptr);

  // The marker columns: the cache for the checked kind, the record for others.
  const markers::SConflictRecord& top = *conflicts.RecordAt(model, 0);
  const markers::SConflictRecord& ds = *conflicts.RecordAt(model, 1);
  // The top record itself holds level 1000, so 4000 must have come from the cache. The datastore
  // is of kind S, not V, and answers with its own 3000.
  EXPECT_EQ(conflicts.LevelId(top), 4000u);
  EXPECT_EQ(conflicts.LevelId(ds), 3000u);
  EXPECT_EQ(conflicts.CategoryColors(top), (std::vector<std::uint32_t>{0x0000FF, 0x00FF00}));
  EXPECT_EQ(conflicts.CategoryColors(ds), (std::vector<std::uint32_t>{0x0000FF}));
  EXPECT_EQ(markers::ConflictImage('A'), 12);
  EXPECT_EQ(markers::ConflictImage('X'), 18);
}

TEST_F(SmarkerConflicts, AnUnknownLevelStopsTheFillWithTheRowsBeforeIt) {
  markers::ConflictEntries entries = Entries();
  // This is the level of esx-1. Machine 1 and Datastore 1 are inserted first; the lookup of 7000
  // then throws before the host's row is added, which leaves two rows.
  entries[L"vm-1"].conflicts[1].left.number_b = 7000;
  markers::CSmarkerConflicts conflicts('V', &cache, entries);
  ob_ctl::CTreeListModel model;
  EXPECT_THROW(conflicts.Fill(model, Text), std::exception);
  EXPECT_EQ(model.GetCount(), 2);  // the machine and its first conflict
}

TEST_F(SmarkerConflicts, RecheckKeepsWhatIsLeftAndReportsWhenNothingIs) {
  // vm-1 is given no conflicts here, so the first recheck drops it and keeps vm-2.
  standin->dialogs.SetConflicts(L"vm-2", Entries()[L"vm-2"].conflicts);
  markers::CSmarkerConflicts conflicts('V', &cache, Entries());
  const rarod::creds_t creds{};
  const auto check = [&](const std::wstring& name) {
    std::vector<rarod::smarker_conflict_t> found;
    cmidCheckSmarkersConsistency(creds, name, &found);
    return found;
  };
  EXPECT_TRUE(conflicts.Recheck(check));
  ASSERT_EQ(conflicts.Entries().size(), 1u);
  EXPECT_EQ(conflicts.Entries().begin()->first, L"vm-2");
  EXPECT_EQ(conflicts.Entries().begin()->second.displayName, L"Machine 2");

  // A failing check changes nothing.
  standin->dialogs.RefuseChecks("no vCenter");
  EXPECT_THROW(conflicts.Recheck(check), std::exception);
  EXPECT_EQ(conflicts.Entries().size(), 1u);
  standin->dialogs.RefuseChecks("");

  // With no conflicts left for vm-2 either, Recheck stores an empty map and returns false.
  standin->dialogs.ResolveConflicts();
  EXPECT_FALSE(conflicts.Recheck(check));
  EXPECT_TRUE(conflicts.Entries().empty());
}

}  // namespace
