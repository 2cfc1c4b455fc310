// The policies of one set edited in a modal dialog (template 305): the policy
// list (policy-list-view.h; the switched-on policies first, the groups
// folded), switching policies on and off; OK, enabled while every switched-on policy is complete, sends
// every policy of the set in one call after the credentials. A failed save
// keeps the changes; a second OK sends them again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "programs/KelvoAdmin/markers/policy-list-view.h"
#include "programs/KelvoAdmin/markers/policy-list.h"

namespace markers {

class CPoliciesEditorDlg {
 public:
  static constexpr int IDD = 305;
  using Credentials = std::function<std::optional<rarod::creds_t>()>;
  CPoliciesEditorDlg(std::uint32_t setId, Credentials credentials, HINSTANCE resources = nullptr);
  ~CPoliciesEditorDlg();
  // IDOK after a save.
  INT_PTR DoModal(HWND parent);
  const CPolicyListController& List() const { return m_list; }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  void UpdateButtons();
  void OnOk();

  HWND m_hwnd = nullptr;
  std::uint32_t m_setId;
  Credentials m_credentials;
  HINSTANCE m_resources;
  HBRUSH m_white;
  CPolicyListController m_list;
  CPolicyListView m_view;
};

}  // namespace markers
