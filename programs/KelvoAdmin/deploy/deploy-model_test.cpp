/*
 * Checks the page's rules as plain functions, mostly through tables of cases that name an input
 * and the expected answer. Rows are built by hand and carry only the fields a rule reads; the
 * others keep their defaults, such as status 4. Only the busy test needs a second object, a task
 * pool that it feeds with one status. Many cases pair the same status number or typed text with
 * two tabs, to prove that each tab follows its own rules.
 */
#include "deploy-model.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "task-status-pool.h"

namespace {

using namespace kelvo_deploy;

TargetRow Named(const wchar_t* name, int port = 0) {
  TargetRow row;
  row.name = name;
  row.port = port;
  return row;
}

TEST(DeployModel, StatusTextsPerTab) {
  // Statuses 10, 17 and 99 lie outside their tabs' tables and must give the text of status 4:
  // 32787 for hosts and vCenters, 32794 for web clients.
  struct Case {
    int tab, status;
    unsigned id;
  } cases[] = {
      {kTabEsx, 0, 32783},        {kTabEsx, 5, 32788},        {kTabEsx, 9, 501},
      {kTabEsx, 10, 32787},       {kTabEsx, -1, 10127},       {kTabVCenters, 0, 32787},
      {kTabVCenters, 3, 32784},   {kTabVCenters, 16, 32811},  {kTabVCenters, 17, 32787},
      {kTabWebClients, 3, 32795}, {kTabWebClients, 4, 32794}, {kTabWebClients, 5, 32784},
      {kTabWebClients, 99, 32794}, {kTabWebClients, -1, 10127},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusTextId(c.tab, c.status), c.id) << c.tab << "/" << c.status;
  EXPECT_EQ(TabOfTaskType(127), kTabEsx);
  EXPECT_EQ(TabOfTaskType(157), kTabVCenters);
  EXPECT_EQ(TabOfTaskType(159), kTabWebClients);
  // 160 is the first number after the highest known kind, 159.
  EXPECT_FALSE(TabOfTaskType(160).has_value());
}

// Status texts as the resource module would give them: the id in words.
std::wstring Text(unsigned id) {
  // The named ids are those the filter cases depend on: status 0 leads to 32783 on the ESX tab but
  // to 32787 on the other two.
  switch (id) {
    case 32783: return L"No agent";
    case 32784: return L"Working";
    case 32787: return L"Unknown";
    case 32794: return L"Not installed";
    default: return L"#" + std::to_wstring(id);
  }
}

TEST(DeployModel, MatchesFilterIsLiteralAndUsesTheTabsOwnTexts) {
  TargetRow row;
  row.name = L"Host.Example";
  row.version = L"2.1 (a+b)";
  // The row stays the same for all cases, so only the tab changes its status text: "No agent" for
  // ESX, "Unknown" for vCenter and web clients. That is why "not installed", the web text of
  // status 4, must not match.
  row.status = 0;
  struct Case {
    const wchar_t* typed;
    int tab;
    bool matches;
  } cases[] = {
      {L"", kTabEsx, true},
      {L"host.ex", kTabEsx, true},          // mixed case
      {L"HOST", kTabVCenters, true},
      {L"host*", kTabEsx, false},           // an asterisk is itself
      {L"h.st", kTabEsx, false},            // so is a full stop
      {L"\\E(", kTabEsx, false},            // no pattern to break out of
      {L"a+", kTabEsx, true},               // literally in the version
      {L"no agent", kTabEsx, true},         // ESX status 0
      {L"no agent", kTabVCenters, false},   // vCenter status 0 is another text
      {L"unknown", kTabVCenters, true},
      {L"not installed", kTabWebClients, false},
  };
  for (const auto& c : cases) {
    ob_console::CLiteralMatcher filter(c.typed);
    EXPECT_EQ(MatchesFilter(filter, c.tab, row, Text), c.matches) << c.typed << " tab " << c.tab;
  }
  // The error text takes the place of the status text here, and the name is still searched.
  TargetRow odd;
  odd.name = L"x\\E(y";
  odd.info_failed = true;
  odd.error_text = L"Access denied";
  EXPECT_TRUE(MatchesFilter(ob_console::CLiteralMatcher(L"\\E("), kTabEsx, odd, Text));
  EXPECT_TRUE(MatchesFilter(ob_console::CLiteralMatcher(L"DENIED"), kTabEsx, odd, Text));
  EXPECT_FALSE(MatchesFilter(ob_console::CLiteralMatcher(L"no agent"), kTabEsx, odd, Text));
}

TEST(DeployModel, IsBusyByRowStatusAndByPool) {
  CTaskStatusPool pool(nullptr);
  auto row = [](const wchar_t* name, int status) {
    TargetRow r;
    r.name = name;
    r.status = status;
    return r;
  };
  EXPECT_FALSE(IsBusy(kTabEsx, {}, pool));
  // One busy row is enough: a is at status 1, b at 5.
  EXPECT_TRUE(IsBusy(kTabEsx, {row(L"a", 1), row(L"b", 5)}, pool));
  EXPECT_TRUE(IsBusy(kTabEsx, {row(L"b", 6)}, pool));
  // The same number 2 gives opposite answers on the host tab and, in the next check, on the
  // vCenter tab.
  EXPECT_FALSE(IsBusy(kTabEsx, {row(L"b", 2)}, pool));
  EXPECT_TRUE(IsBusy(kTabVCenters, {row(L"v", 2)}, pool));
  EXPECT_FALSE(IsBusy(kTabVCenters, {row(L"v", 5)}, pool));
  // From here the rows have status 3, which is not in progress, so a true answer can come only
  // from the pool. The task's kind and its target must both fit: the same name on another tab and
  // another name on the same tab stay free.
  rarod::task_status_t s;
  s.task_type = 155;
  s.task_id = 1;
  s.target = L"v";
  s.progress = 20;
  ASSERT_TRUE(pool.Update(s));
  EXPECT_TRUE(IsBusy(kTabVCenters, {row(L"v", 3)}, pool));
  EXPECT_FALSE(IsBusy(kTabWebClients, {row(L"v", 3)}, pool));  // another tab's kinds
  EXPECT_FALSE(IsBusy(kTabVCenters, {row(L"w", 3)}, pool));
}

TEST(DeployModel, CanRemoveSelectionByTheTabsNoAgentStatus) {
  auto row = [](int status) {
    TargetRow r;
    r.status = status;
    return r;
  };
  EXPECT_FALSE(CanRemoveSelection(kTabEsx, {}));
  EXPECT_FALSE(CanRemoveSelection(kTabEsx, {row(0), row(0)}));
  EXPECT_TRUE(CanRemoveSelection(kTabEsx, {row(0), row(1)}));
  // A host whose state could not be read may still have an agent, so -1 allows removal.
  EXPECT_TRUE(CanRemoveSelection(kTabEsx, {row(-1)}));
  EXPECT_FALSE(CanRemoveSelection(kTabVCenters, {row(1)}));
  // 0 is the no-agent status of hosts only; for a vCenter server that status is 1.
  EXPECT_TRUE(CanRemoveSelection(kTabVCenters, {row(0)}));
  EXPECT_FALSE(CanRemoveSelection(kTabWebClients, {row(1)}));
  EXPECT_TRUE(CanRemoveSelection(kTabWebClients, {row(5)}));
}

TEST(DeployModel, NormalizePortAndFindListItem) {
  Rows rows;
  rows[L"vc1"] = Named(L"vc1", 443);
  EXPECT_EQ(NormalizePort(rows, L"vc1"), L"vc1:443");
  EXPECT_THROW(NormalizePort(rows, L"vc2"), CObError);
  // The leading empty text must be passed over, or it would win every search. "vc10" stands before
  // "vc1" to show that a longer text is not taken for "vc1:443".
  const std::vector<std::wstring> texts{L"", L"vc10", L"vc1", L"VC2"};
  EXPECT_EQ(FindListItem(texts, L"vc1:443"), 2);
  EXPECT_EQ(FindListItem(texts, L"vc10"), 1);
  EXPECT_EQ(FindListItem(texts, L"vc2"), -1);  // case sensitive
  // An empty name finds nothing, not even the empty text at index 0.
  EXPECT_EQ(FindListItem(texts, L""), -1);
}

TEST(DeployModel, EsxRowsGroupedByManagingVCenterStandAloneByName) {
  auto host = [](const wchar_t* name, const wchar_t* vc) {
    TargetRow r;
    r.name = name;
    r.vcenter = vc;
    return r;
  };
  auto groups = GroupEsxRows({host(L"esx2", L"vcA"), host(L"solo", L""), host(L"esx1", L"vcA"), host(L"esx3", L"vcB")});
  // The count is checked first because operator[] below would add a missing group instead of
  // failing.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[L"vcA"].size(), 2u);
  // Groups come in key order, while esx2 stays ahead of esx1 as in the input.
  EXPECT_EQ(GroupsListText(groups), L"solo, vcA (esx2, esx1), vcB (esx3)");
  EXPECT_EQ(GroupsListText(GroupEsxRows({host(L"solo", L"")})), L"solo");
}

TEST(DeployModel, PostActionDecisions) {
  // Sets only the three fields that the decision depends on.
  auto s = [](std::uint32_t kind, int state, int progress) {
    rarod::task_status_t t;
    t.task_type = kind;
    t.state = state;
    t.progress = progress;
    return t;
  };
  // The same finished deployment, 127 at 100, gives a repaint or a new read depending on
  // applyFinal alone. State 1 ends a task whatever its progress, so 5 and 1603 both count as
  // failed, and for kind 128 failure goes ahead of the removal.
  struct Case {
    rarod::task_status_t status;
    bool applyFinal;
    PostAction action;
  } cases[] = {
      {s(200, 0, 100), true, PostAction::kUnknownKind},  {s(127, 0, 50), false, PostAction::kRepaintOnly},
      {s(127, 0, 100), false, PostAction::kRepaintOnly}, {s(127, 0, 100), true, PostAction::kReread},
      {s(128, 0, 100), true, PostAction::kRemovedEsx},   {s(128, 1, 5), true, PostAction::kFailed},
      {s(155, 1, 1603), true, PostAction::kFailed},      {s(158, 0, 100), true, PostAction::kReread},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecidePostAction(c.status, c.applyFinal), c.action) << c.status.task_type << " " << c.status.progress;
}

}  // namespace
