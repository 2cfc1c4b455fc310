// Policy parameters: the options text, value texts per kind, the completeness
// check, the list page's groups; the provider's group filter and the binding of
// policy sets through the real client library against the stand-in.
#include "programs/KelvoAdmin/markers/policy-params.h"

#include <gtest/gtest.h>

#include "commonlib/utf8.h"

#include <tuple>

#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using rarod::policy_value_t;
using rarod_standin::Call;
using rarod_standin::CallId;

// Builds a parameter from the fields the checks read: value in text_b, the required flag and the
// options in text_d. The name is the same for every parameter, so tests tell them apart by index.
policy_value_t Param(char kind, const wchar_t* value, bool required = false, const wchar_t* options = L"") {
  policy_value_t p;
  p.id = kind;
  p.text_a = L"p";
  p.text_b = value;
  p.flag = required;
  p.text_d = options;
  return p;
}

// Feeds Parse whole option strings and compares every field, so a key that wrongly touches another
// field shows up too. The splitting helpers are checked after it.
TEST(PolicyParams, OptionsText) {
  struct Case {
    const wchar_t* text;
    int min, max, minlen, maxlen;
    const wchar_t* separator;
    const wchar_t* value;
  };
  // A row's unnamed fields must keep their defaults. In "min=-5|max=5x" the number ends at the
  // "x", giving 5, while "max=x" has no digits and gives 0.
  const Case cases[] = {
      {L"", 0, 0, 0, 0, L";", L""},
      {L"min=1|max=10|min=3", 3, 10, 0, 0, L";", L""},            // the later key wins
      {L"min = 3|max=x|maxlen=8", 0, 0, 0, 8, L";", L""},         // blanks around "=": no key
      {L"separator=,;|value=a,b;c|minlen=2", 0, 0, 2, 0, L",;", L"a,b;c"},
      {L"junk|a=b=c|value=", 0, 0, 0, 0, L";", L""},
      {L"min=-5|max=5x", -5, 5, 0, 0, L";", L""},
  };
  for (const Case& c : cases) {
    const auto o = markers::ParamOptions::Parse(c.text);
    EXPECT_EQ(o.min, c.min) << c.text;
    EXPECT_EQ(o.max, c.max) << c.text;
    EXPECT_EQ(o.minlen, c.minlen) << c.text;
    EXPECT_EQ(o.maxlen, c.maxlen) << c.text;
    EXPECT_EQ(o.separator, c.separator) << c.text;
    EXPECT_EQ(o.value, c.value) << c.text;
  }
  using Pieces = std::vector<std::wstring>;
  // The cuts give " a ", " ", "b" and a last empty piece; trimming empties the second, and both
  // empty ones are dropped.
  EXPECT_EQ(markers::SplitValues(L" a ; ;b;", L";"), (Pieces{L"a", L"b"}));
  EXPECT_EQ(markers::SplitValues(L"a,b;c", L",;"), (Pieces{L"a", L"b", L"c"}));  // any of its characters
  EXPECT_EQ(markers::SplitValues(L"", L";"), Pieces{});
  using Bits = std::vector<std::pair<std::uint32_t, std::wstring>>;
  // Seven pieces make three pairs, and the lone "4" is dropped. "x" is no number, so its item
  // stays with bit 0 instead of disappearing.
  EXPECT_EQ(markers::BitItems(L"1;Read;2;Write;x;Bad;4"), (Bits{{1, L"Read"}, {2, L"Write"}, {0, L"Bad"}}));
  // Splitting an empty text still gives one empty piece, which is not enough for a pair.
  EXPECT_EQ(markers::BitItems(L""), Bits{});
}

// Checks the text written for a kind against what the protocol value should be, then the reading
// of check boxes and the number check.
TEST(PolicyParams, ValueTextsPerKind) {
  struct Case {
    char kind;
    std::wstring written;
    const wchar_t* expected;
  };
  // For 'G' the checked bits 1 and 8 give 9. For 'L' the separator has two characters, and the
  // first one alone joins the entries.
  const std::vector<Case> cases = {
      {'C', markers::CheckValueText(true), L"1"},
      {'S', markers::CheckValueText(false), L"0"},
      {'D', markers::CheckValueText(true), L"1"},
      {'N', markers::NumberValueText(-42), L"-42"},
      {'T', L"as typed", L"as typed"},
      {'P', L"pass word", L"pass word"},
      {'R', markers::SplitValues(L"low;high", L";")[1], L"high"},
      {'G', markers::BitsValueText({{1, true}, {2, false}, {8, true}}), L"9"},
      {'E', markers::JoinValues({L"a", L"b"}, L";"), L"a;b"},
      {'L', markers::JoinValues({L"x", L"y", L"z"}, L",;"), L"x,y,z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.kind;
  EXPECT_TRUE(markers::IsCheckedValue(L"1"));
  // Any text other than "0" or empty counts as checked, not just "1".
  EXPECT_TRUE(markers::IsCheckedValue(L"yes"));
  EXPECT_FALSE(markers::IsCheckedValue(L"0"));
  EXPECT_FALSE(markers::IsCheckedValue(L""));
  const auto range = markers::ParamOptions::Parse(L"min=1|max=100|minlen=1");
  // 100 is the upper bound itself and is accepted; 101 is the first number past it.
  EXPECT_TRUE(markers::NumberValueAccepted(L"100", range));
  EXPECT_FALSE(markers::NumberValueAccepted(L"101", range));
  EXPECT_FALSE(markers::NumberValueAccepted(L"1x", range));
  // Refused already by the length, since minlen is 1 and the text has none.
  EXPECT_FALSE(markers::NumberValueAccepted(L"", range));
  EXPECT_TRUE(markers::NumberValueAccepted(L"0", markers::ParamOptions::Parse(L"")));  // no range: only 0
  EXPECT_FALSE(markers::NumberValueAccepted(L"1", markers::ParamOptions::Parse(L"")));
}

// Covers the completeness rule, the choice of list parameters, and the folded comparison of names.
TEST(PolicyParams, Completeness) {
  using Params = std::vector<policy_value_t>;
  struct Case {
    const char* what;
    Params params;
    bool valid;
  };
  // The plain number 83 in the fourth row is the ASCII code of 'S', so kinds compare as numbers.
  // The last row shows that a chosen 'S' does not make up for an empty required value.
  const std::vector<Case> cases = {
      {"none", {}, true},
      {"required and empty", {Param('T', L"x"), Param('T', L"", true)}, false},
      {"required and filled", {Param('T', L"x", true)}, true},
      {"three 'S' all 0", {Param('S', L"0"), Param(83, L"0"), Param('S', L"0")}, false},
      {"one 'S' of three is 1", {Param('S', L"0"), Param('S', L"1"), Param('S', L"0")}, true},
      {"'S' of 1 but a required empty", {Param('S', L"1"), Param('N', L"", true)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(markers::AreParamsValid(c.params), c.valid) << c.what;

  // Three list parameters: each its own group, shown and saved by its own index.
  const Params lists = {Param('C', L"1"), Param('E', L"a"), Param('L', L"b"), Param('T', L""), Param('E', L"c")};
  // The result holds positions in the full vector, not a count of list parameters: 'C' at 0 and
  // 'T' at 3 are passed over.
  EXPECT_EQ(markers::ListParamIndexes(lists), (std::vector<std::size_t>{1, 2, 4}));
  rarod::policy_info_t policy;
  policy.values = lists;
  EXPECT_TRUE(markers::NeedsListSheet(policy));
  // 'C' and 'P' belong to the form page, so without an 'E' or 'L' no list sheet is needed.
  policy.values = {Param('C', L"1"), Param('P', L"")};
  EXPECT_FALSE(markers::NeedsListSheet(policy));

  // One Cyrillic and one Latin name, so the folding is tested beyond ASCII.
  const std::set<std::wstring> taken = {L"Финансы", L"Ops"};
  EXPECT_TRUE(markers::IsNameTaken(L"ФИНАНСЫ", taken));
  EXPECT_TRUE(markers::IsNameTaken(L"ops", taken));
  // Whole names are compared, so a taken name that is just the beginning of the new one does not
  // refuse it.
  EXPECT_FALSE(markers::IsNameTaken(L"Ops2", taken));
}

TEST(PolicyParams, FormSlotsAndBits) {
  using Params = std::vector<policy_value_t>;
  using Entry = markers::SFormSlots::Entry;
  // Turns the entries into tuples, which have the equality that Entry does not define, so a whole
  // plan can be compared at once.
  const auto slots = [](const markers::SFormSlots& plan) {
    std::vector<std::tuple<std::size_t, int, bool>> out;
    for (const Entry& e : plan.entries) out.emplace_back(e.param, e.slot, e.confirmation);
    return out;
  };
  using Slots = std::vector<std::tuple<std::size_t, int, bool>>;
  // A password takes two slots; a 'G' none; list kinds are not this page's.
  auto plan = markers::PlanFormSlots(
      {Param('C', L"1"), Param('G', L"5"), Param('P', L""), Param('E', L""), Param('N', L"3"), Param('G', L"1")});
  // The 'C' takes slot 0, the password at index 2 takes slots 1 and 2, and the 'N' at index 4
  // takes slot 3. Gaps in the parameter indexes leave no gaps in the slots.
  EXPECT_EQ(slots(plan), (Slots{{0, 0, false}, {2, 1, false}, {2, 2, true}, {4, 3, false}}));
  // The first 'G', at index 1, is kept; the second, at index 5, does not replace it.
  EXPECT_EQ(plan.bits, std::optional<std::size_t>(1));
  EXPECT_TRUE(plan.notLaidOut.empty());
  // Seven slots' worth: what fits is laid out, the rest is named, never a seventh slot.
  plan = markers::PlanFormSlots({Param('T', L""), Param('T', L""), Param('T', L""), Param('T', L""), Param('T', L""),
                                 Param('P', L""), Param('C', L"")});
  // Five texts fill slots 0 to 4. The password needs two and finds one, so it is passed over and
  // the check box takes slot 5.
  EXPECT_EQ(plan.entries.size(), 6u);
  EXPECT_EQ(plan.entries.back().slot, 5);
  EXPECT_EQ(plan.entries.back().param, 6u);  // the check box still fits in the sixth
  EXPECT_EQ(plan.notLaidOut, (std::vector<std::size_t>{5}));
  Params many(12, Param('C', L"0"));
  plan = markers::PlanFormSlots(many);
  EXPECT_EQ(plan.entries.size(), 6u);
  // Twelve check boxes for six slots: the other six are reported, not silently lost.
  EXPECT_EQ(plan.notLaidOut.size(), 6u);

  const auto items = markers::BitItems(L"1;A;2;B;4;C");
  // 5 is 4 + 1, so A and C are checked and B, bit 2, is not.
  EXPECT_EQ(markers::CheckedBits(L"5", items), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(markers::CheckedBits(L"x", items), (std::vector<bool>{false, false, false}));
  // Continues from value 5: unchecking A leaves bit 4 alone.
  EXPECT_EQ(markers::BitsValueText({{1, false}, {2, false}, {4, true}}), L"4");  // A unchecked: 4
}

// Fixture for the tests that go through the client library. It resets the shared test double
// before each test, so each one sets up its own groups, sets and bindings.
class PolicyStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    standin = &markers_test::Standin();
    standin->Reset();
  }
  markers_test::CMarkersStandin* standin = nullptr;
};

// Checks the limit from both sides: group 100 is still shown and group 101 is not, for the group
// list and for the policies of a set.
TEST_F(PolicyStandin, ProviderDropsGroupsAbove100AndKeepsTheirPolicies) {
  // This is a copy, so the added group takes effect only through SetState below.
  auto state = standin->settings.State();
  state.policyGroups.push_back({100, L"Hundred", L""});
  standin->settings.SetState(state);
  std::vector<rarod::policy_group_info_t> groups;
  markers::CPolicyProvider::Instance().EnumPolicyGroups(groups);
  std::vector<std::int32_t> ids;
  for (const auto& g : groups) ids.push_back(g.id);
  // Only group 100 is added here; 1, 2 and 3 are expected from the state after the reset.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 100}));

  rarod::policy_info_t a, b;
  a.name = L"pol-a";
  b.name = L"pol-b";
  // Puts one policy on each side of the limit: pol-a in group 100 and pol-b in group 101.
  const std::int32_t set = standin->settings.AddPolicySet(L"Set", L"", {a, b}, {{100, {{L"pol-a", true, {}}}}, {101, {{L"pol-b", true, {}}}}});
  rarod::policy_groups_t policies;
  markers::CPolicyProvider::Instance().GetPolicies(static_cast<std::uint32_t>(set), policies);
  // Asserted rather than expected because the next line reads the first group, which must exist.
  ASSERT_EQ(policies.groups.size(), 1u);
  EXPECT_EQ(policies.groups[0].id, 100);
  // pol-b is still returned although its group was dropped.
  EXPECT_EQ(policies.policies.size(), 2u);
}

// Runs one command after another on the same rows, so each part starts from the bindings the part
// before it left. The order of the blocks therefore matters, down to the list of calls compared
// near the end.
TEST_F(PolicyStandin, BindingEncodingsAndWhereTheCommandEnds) {
  const std::int32_t set = standin->settings.AddPolicySet(L"Base", L"", {});
  const std::int32_t bit = standin->settings.AddCategory(L"Finance", L"", 0xFF);
  markers::SBindingRow category{false, bit, -1, L""};
  markers::SBindingRow level{true, 3000, -1, L""};
  markers::SBindingRow defaultLevel{true, 1000, -1, L""};
  EXPECT_EQ(markers::BindingMarker(category), (rarod::smarker_t{-1, 0, bit}));
  EXPECT_EQ(markers::BindingMarker(level), (rarod::smarker_t{3000, 0, -1}));

  // The counters and answers are captured by reference, so assigning to them between commands
  // changes what the steps do without building the steps again.
  int warned = 0, told = 0, changed = 0;
  std::optional<markers::SBindingSteps::Chosen> chooserAnswer;
  std::optional<markers::SBindingSteps::Chosen> wizardAnswer;
  bool yes = true, declineCredentials = false;
  markers::SBindingSteps steps;
  steps.choose = [&](std::int32_t) { return chooserAnswer; };
  steps.askWizard = [&] { return yes; };
  steps.runWizard = [&] { return wizardAnswer; };
  steps.setsChanged = [&] { ++told; };
  steps.credentials = [&]() -> std::optional<console::SObtainedCreds> {
    if (declineCredentials) return std::nullopt;
    return console::SObtainedCreds{};
  };
  steps.warnDefaultLevel = [&] { ++warned; };
  steps.rowChanged = [&](const markers::SBindingRow&) { ++changed; };

  // Bound by the chooser: both rows, the pages told row by row.
  chooserAnswer = {{set, L"Base"}};
  EXPECT_EQ(markers::AssignPolicySet({&category, &level}, steps), markers::BindingOutcome::Bound);
  EXPECT_EQ(category.policySetId, set);
  EXPECT_EQ(level.policySetName, L"Base");
  // One notice for each bound row, and two rows were passed.
  EXPECT_EQ(changed, 2);
  auto state = standin->settings.State();
  // Checks the state behind the library as well as the rows, since the rows alone would also
  // change if the call went to the wrong marker.
  EXPECT_EQ(state.categorySets[bit], set);
  EXPECT_EQ(state.levelSets[3000], set);

  // Nothing chosen, the wizard agreed to and then cancelled: nothing is sent,
  // the rows keep their set (no unbinding with -1).
  const std::size_t logged = standin->model.CallLog().size();
  // An answer that holds id -1 means closed with nothing chosen and leads to the wizard question;
  // an empty optional would mean cancelled and end the command at once.
  chooserAnswer = {{markers::kNoPolicySet, L""}};
  wizardAnswer = std::nullopt;
  EXPECT_EQ(markers::AssignPolicySet({&category}, steps), markers::BindingOutcome::Unchanged);
  EXPECT_EQ(category.policySetId, set);
  EXPECT_EQ(standin->settings.State().categorySets[bit], set);
  // The log has not grown at all, which also rules out an unbinding call with -1.
  EXPECT_EQ(standin->model.CallLog().size(), logged);
  // The question answered No, the chooser cancelled, credentials declined, level 1000: the same.
  yes = false;
  EXPECT_EQ(markers::AssignPolicySet({&category}, steps), markers::BindingOutcome::Unchanged);
  chooserAnswer = std::nullopt;
  EXPECT_EQ(markers::AssignPolicySet({&category}, steps), markers::BindingOutcome::Unchanged);
  chooserAnswer = {{set, L"Base"}};
  declineCredentials = true;
  EXPECT_EQ(markers::AssignPolicySet({&category}, steps), markers::BindingOutcome::Unchanged);
  declineCredentials = false;
  // Level 3000 could be bound by itself, but the default level beside it stops both. This is the
  // one command that warns.
  EXPECT_EQ(markers::AssignPolicySet({&level, &defaultLevel}, steps), markers::BindingOutcome::Unchanged);
  EXPECT_EQ(warned, 1);
  EXPECT_EQ(standin->model.CallLog().size(), logged);

  // Nothing chosen, a set created by the wizard: bound, the sets page told.
  const std::int32_t created = standin->settings.AddPolicySet(L"New", L"", {});
  // Set back to yes, since the declined question above left it at no.
  yes = true;
  chooserAnswer = {{markers::kNoPolicySet, L""}};
  wizardAnswer = {{created, L"New"}};
  EXPECT_EQ(markers::AssignPolicySet({&category}, steps), markers::BindingOutcome::Bound);
  // Still 1 after all the commands so far: the cancelled wizard told nobody, and only the set
  // created here did.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(standin->settings.State().categorySets[bit], created);

  // Reset: -1 unbinds.
  EXPECT_EQ(markers::ResetPolicySets({&category, &level}, steps), markers::BindingOutcome::Bound);
  state = standin->settings.State();
  // The binding is gone from the state, not stored as -1.
  EXPECT_EQ(state.categorySets.count(bit), 0u);
  EXPECT_EQ(state.levelSets.count(3000), 0u);
  EXPECT_EQ(category.policySetId, -1);

  using Polset = rarod::CallTraits<CallId::SetSmarkerPolset>::Request;
  // Builds the logged call expected for one binding. The cast turns -1 into the same unsigned
  // value that unbinding sends.
  const auto polset = [](rarod::smarker_t marker, std::int32_t id) {
    return Call<CallId::SetSmarkerPolset>(1, Polset{rarod::creds_t{}, marker, static_cast<std::uint32_t>(id)});
  };
  // Two calls from the first command, one for the set created by the wizard and two from the
  // reset. The declined commands between them add nothing.
  const std::vector<rarod_standin::CLoggedCall> log = {
      polset({-1, 0, bit}, set),     polset({3000, 0, -1}, set), polset({-1, 0, bit}, created),
      polset({-1, 0, bit}, -1),      polset({3000, 0, -1}, -1),
  };
  std::vector<rarod_standin::CLoggedCall> sent;
  // Calls of other kinds are filtered out, so the comparison covers just the bindings, but their
  // number, order and contents in full.
  for (const auto& call : standin->LogSince()) {
    if (call.callId == static_cast<std::int32_t>(CallId::SetSmarkerPolset)) sent.push_back(call);
  }
  EXPECT_EQ(sent, log);

  // Credentials just asked: their news is made before the bindings go; with a
  // sender (the page's worker) it is handed over unmade.
  int newsMade = 0;
  // Starts at a number that the count does not reach here, so the comparison below fails if the
  // news never runs.
  std::size_t polsetsAtNews = 99;
  const auto polsets = [&] { return standin->model.CallCount(static_cast<std::int32_t>(CallId::SetSmarkerPolset)); };
  steps.credentials = [&] {
    // The news notes how many bindings had been sent at the moment it runs, which makes the order
    // visible afterwards.
    return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t{}, [&] {
      ++newsMade;
      polsetsAtNews = polsets();
    }});
  };
  const std::size_t polsetsBefore = polsets();
  EXPECT_EQ(markers::ResetPolicySets({&category}, steps), markers::BindingOutcome::Bound);
  EXPECT_EQ(newsMade, 1);
  // No new binding had gone out when the news was made; the next line shows that exactly one
  // followed.
  EXPECT_EQ(polsetsAtNews, polsetsBefore);
  EXPECT_EQ(polsets(), polsetsBefore + 1);
  std::function<void()> handed;
  // Keeps the news without running it, as a worker would until its turn. The counter must
  // therefore still be 1 below, while the function itself has arrived.
  steps.send = [&](std::vector<markers::SBindingRow>, const rarod::creds_t&, std::function<void()> news) {
    handed = std::move(news);
  };
  EXPECT_EQ(markers::ResetPolicySets({&category}, steps), markers::BindingOutcome::Bound);
  EXPECT_EQ(newsMade, 1);
  EXPECT_TRUE(handed);
}

// Compares the complete refusal, message and both numbers, so a right message with the wrong
// limits fails too.
TEST(PolicyParams, TypedChecksOfTheForm) {
  using markers::CheckNumberText;
  using markers::ParamOptions;
  using markers::SValueRefusal;
  struct Case {
    const wchar_t* text;
    const wchar_t* options;
    std::optional<SValueRefusal> refusal;
    long value;
  } cases[] = {
      {L"0", L"", std::nullopt, 0},                        // no range: only 0
      {L"1", L"", SValueRefusal{310, 0, 0}, 0},
      {L"0", L"min=1|max=100", SValueRefusal{310, 1, 100}, 0},
      {L"101", L"min=1|max=100", SValueRefusal{310, 1, 100}, 0},
      {L" 42 ", L"min=1|max=100", std::nullopt, 42},       // blanks around are read
      {L"-5", L"min=-10|max=10", std::nullopt, -5},
      {L"", L"min=1|max=100", SValueRefusal{127, 0, 0}, 0},
      {L"4x", L"min=1|max=100", SValueRefusal{127, 0, 0}, 0},
      {L"-", L"min=-1|max=1", SValueRefusal{127, 0, 0}, 0},
      {L"12", L"minlen=3|min=0|max=999", SValueRefusal{16475, 3, 0}, 0},  // too short comes first
      {L"99999999999", L"max=2147483647", SValueRefusal{127, 0, 0}, 0},
  };
  // The number read is compared for accepted texts only, since a refusal does not write it. "12"
  // with minlen 3 lies within its range yet gets 16475, and the eleven digits get 127, not 310,
  // because the digit count is checked before the range.
  for (const Case& c : cases) {
    long value = 0;
    EXPECT_EQ(CheckNumberText(c.text, ParamOptions::Parse(c.options), &value), c.refusal) << ToUtf8(c.text);
    if (!c.refusal) { EXPECT_EQ(value, c.value) << ToUtf8(c.text); }
  }
  // A length equal to minlen is enough; one character less is refused, with the needed length in
  // the first number.
  EXPECT_EQ(markers::CheckTextLength(L"ab", ParamOptions::Parse(L"minlen=2")), std::nullopt);
  EXPECT_EQ(markers::CheckTextLength(L"a", ParamOptions::Parse(L"minlen=2")), (SValueRefusal{16475, 2, 0}));
}

}  // namespace
