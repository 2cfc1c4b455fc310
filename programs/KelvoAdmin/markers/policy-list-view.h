// The policy list's rows in an owner-data report list view (LVS_OWNERDATA: its
// host passes the list's notifications to OnNotify, which answers the texts), for the hosts that edit a set's
// policies (the policies editor dialog, the wizard's policies page): a group
// row folds and unfolds on a click in its first 16 pixels, on Enter or a double
// click, and on Space; the switch commands act on the selected rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/policy-list.h"

namespace markers {

class CPolicyListView {
 public:
  explicit CPolicyListView(CPolicyListController& list) : m_controller(list) {}
  // Columns: name and state (strings 141 and 1173).
  void Attach(HWND list);
  HWND Hwnd() const { return m_list; }
  // The controller's rows into the list; `select` rows selected after.
  void Fill(const std::vector<std::size_t>& select = {});
  std::vector<std::size_t> SelectedRows() const;
  // Switches the selected rows' policies; keeps the selection.
  void Switch(bool on);
  // A notification of the list: true when the rows changed (a group folded or
  // a policy's values edited).
  bool OnNotify(const NMHDR* header);
  // The one selected row's policy, when exactly one policy row is selected.
  std::optional<std::size_t> SelectedPolicy() const;
  // Opens the value sheet of the one selected policy over `owner`; true when
  // its values changed.
  bool EditSelected(HWND owner, HINSTANCE resources);
  void SetResources(HINSTANCE resources) { m_resources = resources; }

 private:
  void Toggle(int row);
  std::wstring CellText(std::size_t row, int column) const;
  CPolicyListController& m_controller;
  HWND m_list = nullptr;
  HINSTANCE m_resources = nullptr;
};

}  // namespace markers
