// The integrity page's window-free rules: states, pictures, the selection's
// commands, the linked vCenters shown, the page message, the filter, the
// import's targets and summary, the routing table.
#include "integrity-core.h"

#include <gtest/gtest.h>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/winuser.h"

namespace integrity {
namespace {

// The flags go to number_a and the state to number_b, the fields the rules read; the default state
// 1 is one that has a text.
rarod::vm_info_t Vm(std::wstring name, std::wstring uid, std::int32_t flags = 0, std::int32_t state = 1) {
  rarod::vm_info_t vm;
  vm.name = std::move(name);
  vm.uid = std::move(uid);
  vm.number_a = flags;
  vm.number_b = state;
  return vm;
}

TEST(IntegrityRules, StatesAndPictures) {
  // The last two pairs, 3 and 'C', are values without a text and must give 0, which the page shows
  // as an empty cell.
  const std::pair<std::int32_t, unsigned> states[] = {{0, 374},   {1, 368},     {2, 375},   {'E', 366}, {'F', 365},
                                                      {'N', 500}, {'R', 32797}, {'S', 367}, {'X', 369}, {3, 0},
                                                      {'C', 0}};
  for (const auto& [state, id] : states) EXPECT_EQ(StateTextId(state), id) << state;

  // The first row shows that a missing uid outweighs flag 1. Flags 3 give 9 because bit 1 is
  // tested before bit 2, and 16 is a bit the rule does not look at, so the default 3 comes out.
  const std::tuple<std::wstring, std::int32_t, int> machines[] = {
      {L"", 1, 16}, {L"u", 1, 9}, {L"u", 3, 9}, {L"u", 2, 10}, {L"u", 4, 15}, {L"u", 8, 15}, {L"u", 0, 3}, {L"u", 16, 3}};
  for (const auto& [uid, flags, image] : machines) EXPECT_EQ(MachineImage(Vm(L"m", uid, flags)), image) << flags;

  // Kinds 0 and 42 have no case of their own and share the default image 18 with kind 4.
  const std::pair<std::int32_t, int> nodes[] = {{1, 6}, {2, 17}, {3, 5}, {4, 18}, {6, 19}, {7, 5}, {8, 21}, {9, 20}, {0, 18}, {42, 18}};
  for (const auto& [kind, image] : nodes) EXPECT_EQ(NodeImage(kind), image) << kind;
}

// Each row: the selection, then the enabled commands (1375 info, 1108 marker,
// 1015 accept, 1016 rollback, 1017 guest files, 1446 events) and the accept
// caption.
TEST(IntegrityRules, SelectionFlagsGiveTheCommandsAndTheAcceptCaption) {
  // The values stand in field order: machine, state, hasUid, flags. The template carries state 'X'
  // so that its case shows flag 4 switching off accept and the changed caption although X is set.
  const SSelectedRow ok{true, 1, true, 0}, x{true, 'X', true, 0}, n{true, 'N', true, 0}, zero{true, 0, true, 0},
      noUid{true, 1, false, 0}, tpl{true, 'X', true, 4}, folder{false, 0, false, 0};
  struct Case {
    const char* name;
    std::vector<SSelectedRow> rows;
    bool info, marker, accept, rollback, guest, events;
    unsigned caption;
  };
  // Traced for "two, one changed": states 1 and 'X' leave A, U and T true, X is set and one is
  // false, so accept and rollback are on and the caption is 429. With the changed machine alone,
  // one is true: rollback goes off, the single-machine commands come on and the caption is 5036.
  const Case cases[] = {
      {"nothing", {}, false, false, false, false, false, false, 428},
      {"one intact", {ok}, true, true, true, false, true, true, 428},
      {"one changed", {x}, true, true, true, false, true, true, 5036},
      {"two, one changed", {ok, x}, false, true, true, true, false, false, 429},
      {"one without agent", {n}, true, true, false, false, false, true, 428},
      {"two with one without agent", {ok, n}, false, true, true, false, false, false, 428},
      {"one not controlled", {zero}, true, true, false, false, true, true, 428},
      {"one without uid", {noUid}, false, false, false, false, false, false, 428},
      {"changed and no uid", {x, noUid}, false, false, false, false, false, false, 428},
      {"a template", {tpl}, true, true, false, false, false, true, 428},
      {"a folder and a machine", {folder, ok}, false, false, false, false, false, false, 428},
      {"changed, then a folder", {x, folder}, false, false, false, false, false, false, 428},
  };
  for (const auto& c : cases) {
    const SSelectionFlags flags = ComputeSelectionFlags(c.rows);
    // Both rules run in sequence as on the page, against server kind 2 with the list view.
    // Commands 1447 and 1108 are compared with the same expectation because both depend on U
    // alone.
    const SControlStates states = ComputeControls(flags, false, 2, 0);
    EXPECT_EQ(states.enabled.at(1375), c.info) << c.name;
    EXPECT_EQ(states.enabled.at(1108), c.marker) << c.name;
    EXPECT_EQ(states.enabled.at(1447), c.marker) << c.name;
    EXPECT_EQ(states.enabled.at(1015), c.accept) << c.name;
    EXPECT_EQ(states.enabled.at(1016), c.rollback) << c.name;
    EXPECT_EQ(states.enabled.at(1017), c.guest) << c.name;
    EXPECT_EQ(states.enabled.at(1446), c.events) << c.name;
    EXPECT_EQ(states.acceptCaption, c.caption) << c.name;
  }
  // A folder after a changed machine keeps X; before it, X comes with the machine.
  EXPECT_TRUE(ComputeSelectionFlags({x, folder}).X);
  EXPECT_TRUE(ComputeSelectionFlags({folder, x}).X);
  EXPECT_FALSE(ComputeSelectionFlags({folder}).X);

  // Busy: the change commands are off, nothing else is set.
  const SControlStates busy = ComputeControls(ComputeSelectionFlags({ok}), true, 2, 0);
  // The whole map is compared, so an id added to the busy branch by mistake fails here too; 1017
  // and 1020, for example, must stay absent.
  EXPECT_EQ(busy.enabled, (std::map<int, bool>{{1108, false}, {1025, false}, {1015, false}, {1026, false},
                                               {1016, false}, {1027, false}}));
  EXPECT_EQ(busy.acceptCaption, 0u);
  // The tree view button: only against a vCenter, from the list view.
  EXPECT_TRUE(ComputeControls({}, false, 2, 0).enabled.at(1020));
  // Kind 4 fails on the server and view 1 on the view: both conditions must hold for the button.
  EXPECT_FALSE(ComputeControls({}, false, 4, 0).enabled.at(1020));
  EXPECT_FALSE(ComputeControls({}, false, 2, 1).enabled.at(1020));
}

TEST(IntegrityRules, LinkedVCentersShownAreTheFirstAndTheRegisteredOnes) {
  auto target = [](std::wstring name) {
    rarod::target_t t;
    t.name = std::move(name);
    return t;
  };
  // The first entry stays although no registered server matches it. The second matches after
  // folding, the third after its port is dropped, and the fourth has no registered counterpart and
  // goes.
  const std::vector<rarod::target_t> linked = {target(L"https://vc1.lab:443/sdk"), target(L"https://VC2.lab/sdk"),
                                               target(L"vc3.lab:443"), target(L"https://vc4.other/sdk")};
  const std::vector<rarod::target_t> registered = {target(L"vc2.LAB/sdk"), target(L"vc3.lab"), target(L"esx1.lab")};
  std::vector<std::wstring> names;
  for (const auto& t : ShownVCenters(linked, registered)) names.push_back(t.name);
  // GetHostFromUrl keeps what follows the host when there is no port ("vc2.lab/sdk").
  EXPECT_EQ(names, (std::vector<std::wstring>{L"https://vc1.lab:443/sdk", L"https://VC2.lab/sdk", L"vc3.lab:443"}));
  EXPECT_TRUE(ShownVCenters({}, registered).empty());
  // The vCenter dropped above as the fourth is shown here because it now stands first, even with
  // no registered server.
  EXPECT_EQ(ShownVCenters({linked[3]}, {}).size(), 1u);
}

TEST(IntegrityRules, PageMessageDigitIsTheServerKind) {
  EXPECT_EQ(ServerKindFromMessage(L"4"), 4);
  EXPECT_EQ(ServerKindFromMessage(L"2"), 2);
  EXPECT_EQ(ServerKindFromMessage(L"0"), 0);
  // Two digits are refused by the length test, not read as the number 42.
  EXPECT_EQ(ServerKindFromMessage(L"42"), std::nullopt);
  EXPECT_EQ(ServerKindFromMessage(L""), std::nullopt);
  EXPECT_EQ(ServerKindFromMessage(L"x"), std::nullopt);
  EXPECT_EQ(ServerKindFromMessage(L"\u0664"), std::nullopt);  // an Arabic-Indic four is no decimal digit here
}

TEST(IntegrityRules, FilterIsLiteralAndIgnoresCase) {
  rarod::vm_info_t vm = Vm(L"Web.Base-01", L"u");
  vm.description = L"Front (public) \\E";
  vm.host = L"esx7.lab";
  // "b.b" is found inside "Web.Base-01", while "bxb" and ".*" fail, so the dot and star are plain
  // characters. "\\E" is found as written in the description, which shows that it does not end a
  // quoted pattern. "esx7" reaches the host field.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"", true},   {L"b.b", true}, {L"bxb", false}, {L"WEB.b", true}, {L"a.b", false}, {L".*", false},
      {L"(PUBLIC)", true}, {L"\\E", true}, {L"\\Q", false}, {L"esx7", true}, {L"esx8", false},
  };
  for (const auto& [typed, matches] : cases) EXPECT_EQ(MachineMatches(typed, vm), matches) << typed;
}

TEST(IntegrityRules, ImportTargetsRefuseMachinesWithoutUidAndTemplates) {
  const SImportTexts texts{L"Machine %1% has no identifier.", L"%1% (%2%) is a template."};
  ImportErrors errors;
  bool all = true;
  // The selection mixes two accepted machines with three refused ones. Flag 2 is no ground for
  // refusal, so "u-b" goes through, and the accepted uids keep the order of the selection.
  const auto targets = CollectImportTargets(
      {Vm(L"a", L"u-a"), Vm(L"nouid", L""), Vm(L"tpl", L"u-t", 4), Vm(L"b", L"u-b", 2), Vm(L"nouid", L"")}, texts,
      errors, all);
  EXPECT_EQ(targets, (std::vector<std::wstring>{L"u-a", L"u-b"}));
  EXPECT_FALSE(all);
  // Five machines give two entries: both nameless-uid refusals use the key "nouid", so the second
  // overwrites the first. The template's key is its uid, and the map's order puts "nouid" before
  // "u-t" in the summary as well.
  EXPECT_EQ(errors, (ImportErrors{{L"nouid", L"Machine nouid has no identifier."}, {L"u-t", L"tpl (u-t) is a template."}}));
  const std::wstring rule(72, L'-');
  EXPECT_EQ(FormatErrorLines(errors), L"\"nouid\" : \"Machine nouid has no identifier.\"\r\n" + rule +
                                          L"\r\n\"u-t\" : \"tpl (u-t) is a template.\"\r\n" + rule + L"\r\n");

  ImportErrors none;
  // With nothing selected there is no refusal, so the flag must come back as it was passed in.
  bool still = true;
  EXPECT_TRUE(CollectImportTargets({}, texts, none, still).empty());
  EXPECT_TRUE(still);
  EXPECT_EQ(FormatErrorLines(none), L"");
}

TEST(IntegrityRules, RoutingTable) {
  // The cases cover each table entry and some near misses: a click in list 1024 and code 1039 from
  // it have no route although tree 1033 has both, and code 1 from button 1015 is not a click.
  const std::tuple<unsigned, int, int, Operation> cases[] = {
      {WM_COMMAND, 1012, 0, Operation::Refresh},
      {WM_COMMAND, 1015, 0, Operation::Accept},
      {WM_COMMAND, 1016, 0, Operation::Rollback},
      {WM_COMMAND, 1017, 0, Operation::GuestFiles},
      {WM_COMMAND, 1018, 0, Operation::Import},
      {WM_COMMAND, 1375, 0, Operation::VmInfo},
      {WM_COMMAND, 1019, 0, Operation::SwitchView},
      {WM_COMMAND, 1020, 0, Operation::SwitchView},
      {WM_COMMAND, 1446, 0, Operation::ShowEvents},
      {WM_COMMAND, 1447, 0, Operation::CheckMarkers},
      {WM_COMMAND, 1108, 0, Operation::SetMarker},
      {WM_NOTIFY, 1024, static_cast<int>(LVN_ITEMCHANGED), Operation::UpdateControls},
      {WM_NOTIFY, 1024, static_cast<int>(LVN_ITEMACTIVATE), Operation::VmInfo},
      {WM_NOTIFY, 1033, static_cast<int>(LVN_ITEMCHANGED), Operation::UpdateControls},
      {WM_NOTIFY, 1033, static_cast<int>(LVN_ITEMACTIVATE), Operation::TreeActivate},
      {WM_NOTIFY, 1033, static_cast<int>(NM_CLICK), Operation::TreeClick},
      {WM_NOTIFY, 1024, static_cast<int>(NM_CLICK), Operation::None},
      {WM_COMMAND, 1033, 1039, Operation::TreeActivate},
      {WM_COMMAND, 1024, 1039, Operation::None},
      {WM_COMMAND, 176, 0x412, Operation::Refresh},
      {WM_COMMAND, 1015, 0x412, Operation::Refresh},
      {WM_COMMAND, 1015, 1, Operation::None},
      {WM_COMMAND, 9999, 0, Operation::None},
  };
  for (const auto& [message, control, code, operation] : cases)
    EXPECT_EQ(Route(message, control, code), operation) << control << " " << code;
}

TEST(IntegrityRules, RowsOfUids) {
  // The set holds an empty uid and row 1 is empty too, yet that row is left out; the uid "a"
  // yields both of its rows, 0 and 3.
  EXPECT_EQ(RowsOfUids({L"a", L"", L"b", L"a", L"c"}, {L"a", L"c", L""}), (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_TRUE(RowsOfUids({L"a"}, {}).empty());
}

}  // namespace
}  // namespace integrity
