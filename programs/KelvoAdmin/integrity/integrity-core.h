// The integrity page's rules that need no window: the texts and pictures of
// machine states and inventory nodes, which commands a selection enables and
// the accept command's caption, which linked vCenters the tree shows, the
// filter, the page message's server kind, the checksum import's targets and
// its error summary, and the routing of the page's commands and notifications.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rarod/records-inventory.h"
#include "ui-console/literal-match.h"

namespace integrity {

// Control ids of template 176.
enum : int {
  kIdRefresh = 1012,
  kIdAccept = 1015,
  kIdRollback = 1016,
  kIdGuestFiles = 1017,
  kIdImport = 1018,
  kIdListView = 1019,
  kIdTreeView = 1020,
  kIdList = 1024,
  kIdTree = 1033,
  kIdStatus = 1071,
  kIdSetMarker = 1108,
  kIdFilterPlace = 1188,
  kIdVmInfo = 1375,
  kIdShowEvents = 1446,
  kIdCheckMarkers = 1447,
  kIdViewCaption = 577,
};

// Node kinds of the inventory.
inline constexpr std::int32_t kNodeVCenter = 1;
inline constexpr std::int32_t kNodeMachine = 5;

// The UI string of a state, 0 when the state has none (its cell stays empty).
unsigned StateTextId(std::int32_t state);
// The image (bitmap 121) of a machine: no uid 16; flag 1 -> 9, 2 -> 10, 4 or 8
// -> 15; else 3.
int MachineImage(const rarod::vm_info_t& machine);
// The image of an inventory node of another kind than a machine.
int NodeImage(std::int32_t kind);

// One selected row of the view shown.
struct SSelectedRow {
  bool machine = true;  // a tree row of another kind: false
  std::int32_t state = 0;
  bool hasUid = false;
  std::int32_t flags = 0;
};

struct SSelectionFlags {
  bool A = false;  // no machine in state 0
  bool N = false;  // none in state 'N'
  bool U = false;  // every machine has a uid
  bool T = false;  // none is a template (flag 4)
  bool X = false;  // some machine in state 'X'
  bool one = false;
  bool anyN = false;
};
SSelectionFlags ComputeSelectionFlags(const std::vector<SSelectedRow>& rows);

struct SControlStates {
  std::map<int, bool> enabled;  // control id -> enabled (the ids the rules set)
  unsigned acceptCaption = 428;  // 0 while busy: left as it is
};
// The enabled commands for a selection; while busy the change commands are off
// and nothing else changes. serverKind 2 with the list view enables the tree
// view button.
SControlStates ComputeControls(const SSelectionFlags& flags, bool busy, std::int32_t serverKind, int view);

// The linked vCenters the tree shows: the first always, each further one whose
// host (GetHostFromUrl) is a registered server's name, case ignored.
std::vector<rarod::target_t> ShownVCenters(const std::vector<rarod::target_t>& linked,
                                           const std::vector<rarod::target_t>& registered);

// A page message of type 0 with exactly one decimal digit: that digit as the
// server kind; nothing otherwise.
std::optional<std::int32_t> ServerKindFromMessage(const std::wstring& text);

// The filter: the typed text literally (case ignored) in the name, the
// description or the host; an empty text admits every machine.
bool MachineMatches(const std::wstring& typed, const rarod::vm_info_t& machine);
// The same with the typed text folded once (a whole list's filtering).
class CMachineFilter {
 public:
  explicit CMachineFilter(const std::wstring& typed) : m_matcher(typed) {}
  bool Matches(const rarod::vm_info_t& machine) const {
    return m_matcher.Empty() || m_matcher.Matches(machine.name) || m_matcher.Matches(machine.description) ||
           m_matcher.Matches(machine.host);
  }

 private:
  ob_console::CLiteralMatcher m_matcher;
};

// The template checksum import's errors: key (machine name or uid, or a file
// path) -> text; and the summary's details, each "key" : "text" with a rule of
// 72 '-' under it, CR LF ended.
using ImportErrors = std::map<std::wstring, std::wstring>;
std::wstring FormatErrorLines(const ImportErrors& errors);

// The uids the file goes to: a machine without uid is refused with string 514
// (its name), a template (flag 4) with 513 (name, uid); `allImported` cleared
// for each refusal. The texts are given formatted by the caller's loader.
struct SImportTexts {
  std::wstring noUid;     // 514, "%1%" the name
  std::wstring template_; // 513, "%1%" the name, "%2%" the uid
};
std::vector<std::wstring> CollectImportTargets(const std::vector<rarod::vm_info_t>& selected, const SImportTexts& texts,
                                               ImportErrors& errors, bool& allImported);

// Where the page's messages go (the first entry that takes a message wins).
enum class Operation {
  None,
  Refresh,
  Accept,
  Rollback,
  GuestFiles,
  Import,
  VmInfo,
  SwitchView,
  ShowEvents,
  CheckMarkers,
  SetMarker,
  UpdateControls,  // a list's state change
  TreeActivate,    // expand, update, details of a machine
  TreeClick,
};
struct SRoute {
  unsigned message;  // WM_COMMAND or WM_NOTIFY
  int control;       // -1: any
  int code;          // WM_COMMAND: notification code; WM_NOTIFY: the notification
  Operation operation;
};
const std::vector<SRoute>& Routes();
Operation Route(unsigned message, int control, int code);

// The uids of a machine's rows in the other view whose marker cells follow.
std::vector<std::size_t> RowsOfUids(const std::vector<std::wstring>& rowUids, const std::set<std::wstring>& uids);

}  // namespace integrity
