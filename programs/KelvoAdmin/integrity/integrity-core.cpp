/*
 * Makes the page's decisions as plain functions over records: nothing here touches a window or
 * calls the daemon, so the page passes in what it read and applies what comes back. A selection
 * goes through ComputeSelectionFlags and then ComputeControls, whose result the page sets on its
 * controls. Refusals gathered by CollectImportTargets end as text in FormatErrorLines. Messages
 * are mapped by Route over one constant table, in which the first match decides.
 */
#include "integrity-core.h"

#include <cwctype>

#include "commonlib/log/logger.h"
#include "console-pages/console-util.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/winuser.h"
#include "ui-console/literal-match.h"

namespace integrity {

unsigned StateTextId(std::int32_t state) {
  switch (state) {
    case 0: return 374;
    case 1: return 368;
    case 2: return 375;
    case 'E': return 366;
    case 'F': return 365;
    case 'N': return 500;
    case 'R': return 32797;
    case 'S': return 367;
    case 'X': return 369;
    default: return 0;
  }
}

// The order of the tests decides when several hold: flags 3 (1 and 2 together) give 9, and a
// machine without uid gives 16 whatever its flags are.
int MachineImage(const rarod::vm_info_t& machine) {
  if (machine.uid.empty()) return 16;
  if (machine.number_a & 1) return 9;
  if (machine.number_a & 2) return 10;
  if (machine.number_a & (4 | 8)) return 15;
  return 3;
}

int NodeImage(std::int32_t kind) {
  switch (kind) {
    case 1: return 6;
    case 2: return 17;
    case 3: return 5;
    case 4: return 18;
    case 6: return 19;
    case 7: return 5;
    case 8: return 21;
    case 9: return 20;
    default: return 18;
  }
}

SSelectionFlags ComputeSelectionFlags(const std::vector<SSelectedRow>& rows) {
  SSelectionFlags f;
  if (rows.empty()) return f;
  // These flags start true and rows can only clear them; the return above keeps an empty selection
  // from counting as "all machines qualify".
  f.A = f.N = f.U = f.T = true;
  f.one = rows.size() == 1;
  for (const auto& row : rows) {
    if (!row.machine) {
      // A container row clears every "all machines" flag, and X unless a
      // machine in state 'X' came before it.
      f.A = f.N = f.U = f.T = false;
      continue;
    }
    if (row.state == 0) f.A = false;
    if (row.state == 'N') {
      f.N = false;
      f.anyN = true;
    }
    if (!row.hasUid) f.U = false;
    if (row.flags & 4) f.T = false;
    if (row.state == 'X') f.X = true;
  }
  // From here on the flag means one machine with a uid: a lone container has cleared U, so it
  // drops out as well.
  f.one = f.one && f.U;
  return f;
}

SControlStates ComputeControls(const SSelectionFlags& f, bool busy, std::int32_t serverKind, int view) {
  SControlStates out;
  if (busy) {
    // Ids left out of the map keep the state their windows have now.
    for (int id : {1108, 1025, 1015, 1026, 1016, 1027}) out.enabled[id] = false;
    out.acceptCaption = 0;
    return out;
  }
  const bool treeButton = serverKind == rarod::TARGET_VCENTER && view == 0;
  out.enabled[1020] = out.enabled[1032] = treeButton;
  for (int id : {1375, 1030, 1446, 1022}) out.enabled[id] = f.one;
  for (int id : {1447, 1023, 1108, 1025}) out.enabled[id] = f.U;
  // A lone machine in state 'N' sets anyN and one, so accept is off; the same machine beside
  // another leaves one false, so accept is on.
  const bool accept = f.A && f.U && f.T && !(f.anyN && f.one);
  out.enabled[1015] = out.enabled[1026] = accept;
  // A single changed machine is rolled back from the changes dialog that accepting it opens; this
  // command serves several.
  const bool rollback = f.X && f.U && f.T && !f.one;
  out.enabled[1016] = out.enabled[1027] = rollback;
  const bool guest = f.one && f.N && f.T;
  out.enabled[1017] = out.enabled[1028] = guest;
  if (f.X && f.U && f.T) out.acceptCaption = f.one ? 5036 : 429;
  return out;
}

std::vector<rarod::target_t> ShownVCenters(const std::vector<rarod::target_t>& linked,
                                           const std::vector<rarod::target_t>& registered) {
  std::vector<rarod::target_t> shown;
  for (std::size_t i = 0; i < linked.size(); ++i) {
    if (i == 0) {
      shown.push_back(linked[i]);
      continue;
    }
    const std::wstring host = ob_console::FoldCase(console::GetHostFromUrl(linked[i].name));
    for (const auto& server : registered) {
      if (ob_console::FoldCase(server.name) == host) {
        shown.push_back(linked[i]);
        // One match is enough: going on would list the vCenter twice if two registered names fold
        // alike.
        break;
      }
    }
  }
  return shown;
}

std::optional<std::int32_t> ServerKindFromMessage(const std::wstring& text) {
  if (text.size() != 1 || text[0] < L'0' || text[0] > L'9') return std::nullopt;
  return console::ParseInt(text);
}

bool MachineMatches(const std::wstring& typed, const rarod::vm_info_t& machine) {
  return CMachineFilter(typed).Matches(machine);
}

std::wstring FormatErrorLines(const ImportErrors& errors) {
  std::wstring out;
  for (const auto& [key, text] : errors) {
    out += L"\"" + key + L"\" : \"" + text + L"\"\r\n";
    out += std::wstring(72, L'-') + L"\r\n";
  }
  return out;
}

namespace {

std::wstring Substitute(std::wstring text, const std::wstring& first, const std::wstring& second) {
  for (const auto& [mark, value] : {std::pair{std::wstring(L"%1%"), first}, std::pair{std::wstring(L"%2%"), second}}) {
    // The search resumes behind the inserted value; otherwise a machine named "%1%" would be
    // replaced by itself without end.
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

}  // namespace

// The uid is tested before the template flag, so a template without uid gets the "no uid" text.
// `allImported` is cleared here but never set, so the caller must pass it in as true. Machines
// without uid that share a name share one error entry.
std::vector<std::wstring> CollectImportTargets(const std::vector<rarod::vm_info_t>& selected, const SImportTexts& texts,
                                               ImportErrors& errors, bool& allImported) {
  std::vector<std::wstring> targets;
  targets.reserve(selected.size());
  for (const auto& vm : selected) {
    if (vm.uid.empty()) {
      const std::wstring text = Substitute(texts.noUid, vm.name, L"");
      errors[vm.name] = text;
      ob_log::WarningFormat(text);
      allImported = false;
    } else if (vm.number_a & 4) {
      const std::wstring text = Substitute(texts.template_, vm.name, vm.uid);
      errors[vm.uid] = text;
      ob_log::WarningFormat(text);
      allImported = false;
    } else {
      targets.push_back(vm.uid);
      ob_log::InfoFormat("Importing template checksum file on '%1% (uuid: %2%)' virtual machine.", vm.name, vm.uid);
    }
  }
  return targets;
}

// The notification codes are unsigned in the Windows headers and are cast to int here; callers of
// Route must cast the same way.
const std::vector<SRoute>& Routes() {
  static const std::vector<SRoute> routes = {
      {WM_COMMAND, kIdRefresh, 0, Operation::Refresh},
      {WM_COMMAND, kIdAccept, 0, Operation::Accept},
      {WM_COMMAND, kIdRollback, 0, Operation::Rollback},
      {WM_COMMAND, kIdGuestFiles, 0, Operation::GuestFiles},
      {WM_COMMAND, kIdImport, 0, Operation::Import},
      {WM_COMMAND, kIdVmInfo, 0, Operation::VmInfo},
      {WM_COMMAND, kIdListView, 0, Operation::SwitchView},
      {WM_COMMAND, kIdTreeView, 0, Operation::SwitchView},
      {WM_COMMAND, kIdShowEvents, 0, Operation::ShowEvents},
      {WM_COMMAND, kIdCheckMarkers, 0, Operation::CheckMarkers},
      {WM_NOTIFY, kIdList, static_cast<int>(LVN_ITEMCHANGED), Operation::UpdateControls},
      {WM_NOTIFY, kIdList, static_cast<int>(LVN_ITEMACTIVATE), Operation::VmInfo},
      {WM_NOTIFY, kIdTree, static_cast<int>(LVN_ITEMCHANGED), Operation::UpdateControls},
      {WM_NOTIFY, kIdTree, static_cast<int>(LVN_ITEMACTIVATE), Operation::TreeActivate},
      {WM_NOTIFY, kIdTree, static_cast<int>(NM_CLICK), Operation::TreeClick},
      {WM_COMMAND, kIdTree, 1039, Operation::TreeActivate},
      {WM_COMMAND, kIdSetMarker, 0, Operation::SetMarker},
      {WM_COMMAND, -1, 0x412, Operation::Refresh},
  };
  return routes;
}

// The any-control entry matches by its code 0x412 alone, so control 1015 gives Accept with code 0
// and Refresh with 0x412.
Operation Route(unsigned message, int control, int code) {
  for (const auto& route : Routes()) {
    if (route.message == message && (route.control == -1 || route.control == control) && route.code == code) {
      return route.operation;
    }
  }
  return Operation::None;
}

std::vector<std::size_t> RowsOfUids(const std::vector<std::wstring>& rowUids, const std::set<std::wstring>& uids) {
  std::vector<std::size_t> rows;
  // An empty uid identifies no machine, so such rows are passed over even if the set holds an
  // empty string.
  for (std::size_t i = 0; i < rowUids.size(); ++i)
    if (!rowUids[i].empty() && uids.count(rowUids[i])) rows.push_back(i);
  return rows;
}

}  // namespace integrity
