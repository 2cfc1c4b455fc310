// The deployment page's rules without windows: the three tabs and the task
// kinds that belong to them, the status texts of each tab, the row record, the
// filter, the busy test, the server keys, the grouping of hosts for commands,
// and what a task's status asks the window thread to do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cmid/local/task-status.h"
#include "ui-console/literal-match.h"

namespace kelvo_deploy {

class CTaskStatusPool;

enum Tab : int { kTabEsx = 0, kTabVCenters = 1, kTabWebClients = 2 };
inline constexpr int kTabCount = 3;

// Task kinds: the ids of the calls that create the tasks.
inline constexpr std::uint32_t kDeployEsx = 127, kUndeployEsx = 128, kVpxInstall = 155, kVpxUninstall = 156,
                               kVpxFeature = 157, kWebInstall = 158, kWebUninstall = 159;
// The tab whose rows a task kind concerns; none for other kinds.
std::optional<int> TabOfTaskType(std::uint32_t kind);
// The kinds whose running tasks make a tab busy.
std::set<std::uint32_t> KindsOfTab(int tab);
// Agent statuses of a tab that mean a task is running on the row.
std::set<int> InProgressStatuses(int tab);

// The string id of a tab's status text: its own table, status 4's text for a
// status missing from it, and 10127 (could not be read) for -1.
unsigned StatusTextId(int tab, int status);
inline constexpr unsigned kErrorStatusText = 10127;

// One server row of a tab.
struct TargetRow {
  std::wstring name;      // column 0 and the key of the tab's rows
  std::wstring vcenter;   // ESX: the managing vCenter; empty when stand-alone
  int port = 0;
  int system = 0;         // vCenter: 1 or 2
  int driver_status = 0;  // vCenter: 2 = driver running
  int server_type = 0;    // the record's type; 2 = vCenter server
  std::wstring version;
  int status = 4;
  bool info_failed = false;
  std::wstring error_text;
};
using Rows = std::map<std::wstring, TargetRow>;

// ESX statuses that mean an agent is there.
bool EsxAgentPresent(int status);

// The filter: true when the typed text is empty or occurs, as typed and in any
// letter case, in the row's name, version or status text. The status text is
// the row's error text when its information failed, else the text of the row's
// status in that tab's own table (`text` turns a string id into its text).
bool MatchesFilter(const ob_console::CLiteralMatcher& filter, int tab, const TargetRow& row,
                   const std::function<std::wstring(unsigned)>& text);

// Busy: a selected row of the tab has an in-progress status, or the pool holds
// an active task of the tab's kinds for it.
bool IsBusy(int tab, const std::vector<TargetRow>& selected, const CTaskStatusPool& pool);

// Removal applies: some selected row has an agent (a status other than the
// tab's no-agent status: 0 for ESX hosts, 1 for vCenter and web client servers).
bool CanRemoveSelection(int tab, const std::vector<TargetRow>& selected);

// The server's key: name ":" port of the first row with that name. Throws
// CObError (E_INVALIDARG) when the tab has no such row.
std::wstring NormalizePort(const Rows& rows, const std::wstring& name);
// The first of `texts` (column 0 in list order) that starts `name`, case
// sensitive; -1 when none does. An empty text matches nothing.
int FindListItem(const std::vector<std::wstring>& texts, const std::wstring& name);

// ESX rows grouped for a command: by managing vCenter, stand-alone hosts by
// their own name; groups in key order. The list text names each group's key
// and, when the group is more than its key, its rows in brackets.
using EsxGroups = std::map<std::wstring, std::vector<TargetRow>>;
EsxGroups GroupEsxRows(const std::vector<TargetRow>& rows);
std::wstring GroupsListText(const EsxGroups& groups);

// What the window thread does with a posted task status.
enum class PostAction {
  kUnknownKind,   // log a warning, nothing else
  kRepaintOnly,   // the status cell only
  kFailed,        // the row shows the task's error
  kRemovedEsx,    // the ESX row becomes "no agent" without asking the server
  kReread,        // the server's agent state is read again
};
PostAction DecidePostAction(const rarod::task_status_t& status, bool apply_final);

}  // namespace kelvo_deploy
