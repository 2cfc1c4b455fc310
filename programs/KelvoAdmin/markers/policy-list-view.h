// The policy list of the hosts that edit a set's policies (the policies editor
// dialog, the wizard's policies page): the controller's rows shown in the
// policy list control (CPolicyList, categorized with a plain group font) on the
// host's control 1136.
//
// Group rows fold and unfold on Space, a double click, a click on their glyph
// or in the right margin, and Left/Right. A policy row's value column holds,
// while the row is selected, a check box that switches the policy (the
// change asks the host first, PLN_VALUECHANGING); Space switches it too; a
// double click opens its value sheet. The switch commands act on the selected
// rows (several with Shift and Ctrl).
//
// The host's window procedure hands the list its owner-draw messages and
// commands (Reflect) and its notifications (OnNotify).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/policy-list-ctrl.h"
#include "programs/KelvoAdmin/markers/policy-list.h"

namespace markers {

class CPolicyListView {
 public:
  static constexpr UINT kStyle = kPlsCategorized | kPlsPlainCategoryFont;
  explicit CPolicyListView(CPolicyListController& list) : m_controller(list) {}
  ~CPolicyListView();
  CPolicyListView(const CPolicyListView&) = delete;
  CPolicyListView& operator=(const CPolicyListView&) = delete;

  // The list control in place of the host's control (a template's placeholder
  // or an owner-drawn variable list box).
  void Attach(HWND list);
  HWND Hwnd() const { return m_list.m_hWnd; }
  CPolicyList& Control() { return m_list; }
  CPolicyListController& Controller() { return m_controller; }
  // The controller's rows into the list; `select` rows selected after.
  void Fill(const std::vector<std::size_t>& select = {});
  std::vector<std::size_t> SelectedRows() const;
  // Switches the selected rows' policies; keeps the selection.
  void Switch(bool on);
  // For the host's procedure: the list's owner-draw messages and commands.
  bool Reflect(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    return m_list.ReflectFromParent(msg, wp, lp, result);
  }
  // A notification of the list: true when the host's buttons may change (the
  // selection, the rows or a policy's values changed).
  bool OnNotify(const NMHDR* header);
  // The one selected row's policy, when exactly one policy row is selected.
  std::optional<std::size_t> SelectedPolicy() const;
  // Opens the value sheet of the one selected policy over `owner`; true when
  // its values changed.
  bool EditSelected(HWND owner, HINSTANCE resources);
  bool EditPolicy(HWND owner, std::size_t policyIndex);
  // The images of the rows (bitmap 121, the warning sign) come from `resources`.
  void SetResources(HINSTANCE resources);
  HIMAGELIST Images() const { return m_images; }

 private:
  CPolicyListController& m_controller;
  CPolicyList m_list;
  HINSTANCE m_resources = nullptr;
  CImageList m_images;
};

}  // namespace markers
