/*
 * Turns task kinds, agent statuses and server rows into the answers the deployment page acts on.
 * The functions keep no state beyond constant tables, and the tab number picks the rule in most of
 * them, because the same status number means different things on different tabs. StatusTextId
 * feeds the filter, IsBusy joins the rows' statuses with the pool's active tasks, and
 * DecidePostAction maps a task status to the window thread's next step.
 */
#include "deploy-model.h"

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "task-status-pool.h"

namespace kelvo_deploy {

// The reverse of KindsOfTab. A new kind has to go into both, or its statuses would reach a tab
// that its running task does not make busy.
std::optional<int> TabOfTaskType(std::uint32_t kind) {
  switch (kind) {
    case kDeployEsx:
    case kUndeployEsx:
      return kTabEsx;
    case kVpxInstall:
    case kVpxUninstall:
    case kVpxFeature:
      return kTabVCenters;
    case kWebInstall:
    case kWebUninstall:
      return kTabWebClients;
    default:
      return std::nullopt;
  }
}

std::set<std::uint32_t> KindsOfTab(int tab) {
  switch (tab) {
    case kTabEsx:
      return {kDeployEsx, kUndeployEsx};
    case kTabVCenters:
      return {kVpxInstall, kVpxUninstall, kVpxFeature};
    case kTabWebClients:
      return {kWebInstall, kWebUninstall};
    default:
      return {};
  }
}

// The numbers are not shared between tabs: 2 is in progress for a vCenter or web client server,
// while on a host it counts as an agent present.
std::set<int> InProgressStatuses(int tab) {
  if (tab == kTabEsx) return {5, 6};
  if (tab == kTabVCenters || tab == kTabWebClients) return {2};
  return {};
}

namespace {
// The maps are built on first use and live until the program ends, so the returned reference stays
// valid. Each must keep an entry for status 4, because StatusTextId falls back to at(4), which
// throws when the key is missing.
const std::map<int, unsigned>& Table(int tab) {
  static const std::map<int, unsigned> esx{{0, 32783}, {1, 32784}, {2, 32785}, {3, 32786}, {4, 32787},
                                           {5, 32788}, {6, 1269},  {7, 1270},  {8, 1272},  {9, 501}};
  static const std::map<int, unsigned> vcenter{{0, 32787},  {1, 32783},  {2, 32788},  {3, 32784},  {4, 32787},
                                               {5, 32794},  {6, 501},    {7, 32809},  {8, 32813},  {9, 32812},
                                               {10, 32812}, {11, 32813}, {12, 32810}, {13, 32813}, {14, 32813},
                                               {15, 32813}, {16, 32811}};
  static const std::map<int, unsigned> web{{0, 32787},  {1, 32783},  {2, 32788},  {3, 32795},  {4, 32794},
                                           {5, 32784},  {6, 501},    {7, 32809},  {8, 32813},  {9, 32812},
                                           {10, 32812}, {11, 32813}, {12, 32810}, {13, 32813}, {14, 32813},
                                           {15, 32813}, {16, 32811}};
  if (tab == kTabEsx) return esx;
  if (tab == kTabVCenters) return vcenter;
  return web;
}
}  // namespace

unsigned StatusTextId(int tab, int status) {
  // Tested before the lookup, since -1 is in no table and would otherwise get the text of status
  // 4.
  if (status == -1) return kErrorStatusText;
  const auto& table = Table(tab);
  auto found = table.find(status);
  return found != table.end() ? found->second : table.at(4);
}

// Every status not named here gives false, including -1 and the in-progress 5 and 6.
bool EsxAgentPresent(int status) {
  return status == 1 || status == 2 || status == 3 || status == 8 || status == 9;
}

bool MatchesFilter(const ob_console::CLiteralMatcher& filter, int tab, const TargetRow& row,
                   const std::function<std::wstring(unsigned)>& text) {
  if (filter.Empty()) return true;
  if (filter.Matches(row.name) || filter.Matches(row.version)) return true;
  // A row whose information failed is found by its error text alone, no longer by its status text.
  // Name, version and status are matched one by one, so typed text cannot span two of them.
  const std::wstring status = row.info_failed ? row.error_text : text(StatusTextId(tab, row.status));
  return filter.Matches(status);
}

bool IsBusy(int tab, const std::vector<TargetRow>& selected, const CTaskStatusPool& pool) {
  const auto statuses = InProgressStatuses(tab);
  const auto kinds = KindsOfTab(tab);
  for (const auto& row : selected) {
    if (statuses.count(row.status)) return true;
    // Covers a row whose own status does not show the task: a vCenter row at status 3 is still
    // busy while an install task for its name is active.
    if (pool.HasActiveTask(kinds, row.name)) return true;
  }
  return false;
}

bool CanRemoveSelection(int tab, const std::vector<TargetRow>& selected) {
  // Only this one status counts as "no agent", so -1 and the in-progress statuses also allow
  // removal; IsBusy is the separate test for running tasks.
  const int none = tab == kTabEsx ? 0 : 1;
  for (const auto& row : selected)
    if (row.status != none) return true;
  return false;
}

std::wstring NormalizePort(const Rows& rows, const std::wstring& name) {
  auto found = rows.find(name);
  // The throw has to leave the function here, because found is dereferenced next.
  if (found == rows.end())
    ob::ThrowError(E_INVALIDARG, "Unknown server", OB_WHERE);
  return name + L":" + std::to_wstring(found->second.port);
}

int FindListItem(const std::vector<std::wstring>& texts, const std::wstring& name) {
  // Compares only as many characters as the list text has: for "vc1:443", the text "vc10" is held
  // against "vc1:" and fails, then "vc1" fits. An empty text would fit every name, hence the first
  // test.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!texts[i].empty() && name.compare(0, texts[i].size(), texts[i]) == 0) return static_cast<int>(i);
  return -1;
}

EsxGroups GroupEsxRows(const std::vector<TargetRow>& rows) {
  EsxGroups groups;
  // Rows keep their incoming order inside a group, while the map sorts the groups by key. A group
  // is created only together with its first row, so none is empty.
  for (const auto& row : rows) groups[row.vcenter.empty() ? row.name : row.vcenter].push_back(row);
  return groups;
}

std::wstring GroupsListText(const EsxGroups& groups) {
  std::wstring text;
  for (const auto& [key, rows] : groups) {
    if (!text.empty()) text += L", ";
    text += key;
    // One row named like the key needs no brackets: "solo" stays "solo", but a single host esx3
    // under vcB gives "vcB (esx3)". Calling front() relies on groups that are never empty.
    if (rows.size() >= 2 || rows.front().name != key) {
      text += L" (";
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) text += L", ";
        text += rows[i].name;
      }
      text += L")";
    }
  }
  return text;
}

PostAction DecidePostAction(const rarod::task_status_t& status, bool apply_final) {
  const auto tab = TabOfTaskType(status.task_type);
  if (!tab) return PostAction::kUnknownKind;
  // With apply_final false even a finished task only repaints its cell, so the row's stored status
  // is left alone.
  if (!apply_final || !IsFinal(status)) return PostAction::kRepaintOnly;
  // Failure is decided before the task kind; otherwise a failed undeployment would turn its host
  // into one without an agent.
  if (status.state == 1) return PostAction::kFailed;
  if (status.task_type == kUndeployEsx) return PostAction::kRemovedEsx;
  return PostAction::kReread;
}

}  // namespace kelvo_deploy
