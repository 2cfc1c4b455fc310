// The VLAN commands (modes "vlans", "smarkers", "partakers" and the deprecated
// switch) as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Runs admcli with the arguments of each table row and compares its output, its exit status and
// the requests that reached the daemon model. A row holds a name, the arguments, an optional
// function that prepares the model, the expected stdout and stderr, the status and an optional
// check of the model afterwards. Failing rows expect 255 because an exit status keeps only the low
// eight bits of -1.
constexpr int kFailed = 255;  // -1

// The ids descend, so the expected listing also shows that the daemon's order is kept. "keep me"
// comes second, so a lookup that simply took the first entry would return "ten" and fail the
// change rows.
void TwoVlans(CRarodModel& m) { m.SetResult<CallId::EnumVlans>({{{10, L"ten"}, {5, L"keep me"}}}); }

// First is the VLAN as addressed, second what it shall become, in the argument order of
// cmidChangeVlan.
std::pair<rarod::vlan_t, rarod::vlan_t> Changed(const CRarodModel& m) {
  const auto request = m.LastRequest<CallId::ChangeVlan>();
  return {std::get<0>(request), std::get<1>(request)};
}

TEST(AdmcliVlans, Commands) {
  const std::string listed = "\nID\t|\tAnnotation\n10\t|\tten\n5\t|\tkeep me\nDone.\n";
  // Builds a check for one expected VLAN. The inner lambda captures it by copy because it runs
  // after this call has returned.
  const auto added = [](rarod::vlan_t vlan) {
    return [vlan](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddVlan>()), vlan); };
  };
  // Two rows pin the order of failures: "-v x" fails while options are parsed, with no connection
  // opened, whereas a missing -v is reported only after one opening.
  RunCases({
      {"enum", {"vlans", "enum"}, TwoVlans, listed, "", 0, nullptr},
      {"enum-vlans of smarkers", {"smarkers", "enum-vlans"}, TwoVlans, listed, "", 0, nullptr},
      {"enum-vlans of partakers", {"partakers", "enum-vlans"}, TwoVlans, listed, "", 0, nullptr},
      {"enum of none", {"vlans", "enum"}, nullptr, "\nID\t|\tAnnotation\nDone.\n", "", 0, nullptr},
      {"add", {"vlans", "add", "-v", "7", "-a", "seven"}, nullptr, "Done.\n", "", 0, added({7, L"seven"})},
      {"add without an annotation", {"vlans", "add", "-v", "4094"}, nullptr, "Done.\n", "", 0, added({4094, L""})},
      {"add-vlan of partakers", {"partakers", "add-vlan", "--vlan", "8", "--vlan-annot", "eight"}, nullptr, "Done.\n",
       "", 0, added({8, L"eight"})},
      {"add through the deprecated switch", {"--add-vlan", "-v", "3"}, nullptr, "Done.\n", "", 0, added({3, L""})},
      {"add with a number that is no number", {"vlans", "add", "-v", "x"}, nullptr, "",
       "ERROR: the argument ('x') for option '--vlan' is invalid\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"add without a number logs in first", {"vlans", "add"}, nullptr, "",
       "ERROR: <vlan> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"add refused", {"vlans", "add", "-v", "10"}, [](CRarodModel& m) { m.SetRefusal(115, 3, "VLAN 10 exists"); },
       "", "ERROR: VLAN 10 exists\n", kFailed, nullptr},
      {"del", {"vlans", "del", "-v", "9"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::RemoveVlan>()), 9); }},
      {"change number and annotation", {"vlans", "change", "-v", "5", "-n", "6", "-a", "six"}, TwoVlans, "Done.\n", "",
       0,
       [](const CRarodModel& m) {
         // The first VLAN carries just the number; its annotation stays empty although VLAN 5 is
         // listed with one.
         EXPECT_EQ(Changed(m), std::make_pair(rarod::vlan_t{5, L""}, rarod::vlan_t{6, L"six"}));
         EXPECT_EQ(m.CallCount(114), 0u);
       }},
      {"change the number keeps the annotation", {"vlans", "change", "-v", "5", "-n", "6"}, TwoVlans, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // "keep me" was not on the command line, so it can only come from the list that TwoVlans
         // set.
         EXPECT_EQ(Changed(m), std::make_pair(rarod::vlan_t{5, L""}, rarod::vlan_t{6, L"keep me"}));
       }},
      {"change only the annotation", {"vlans", "change", "-v", "10", "-n", "10", "-a", "TEN"}, TwoVlans, "Done.\n", "",
       0,
       [](const CRarodModel& m) {
         // The new number is required even when it stays the same, so -n repeats 10 here.
         EXPECT_EQ(Changed(m), std::make_pair(rarod::vlan_t{10, L""}, rarod::vlan_t{10, L"TEN"}));
       }},
      {"change an empty annotation given clears it", {"vlans", "change", "-v", "5", "-n", "5", "-a", ""}, TwoVlans,
       "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(Changed(m).second, (rarod::vlan_t{5, L""})); }},
      {"change without the new number", {"vlans", "change", "-v", "5"}, TwoVlans, "",
       "ERROR: <new-vlan> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(118), 0u); }},
  });
}

}  // namespace
