// The policies of one set edited in a modal dialog (template 305): the policy
// list (policy-list-view.h; the switched-on policies first, the groups
// folded), switching policies on and off; OK, enabled while every switched-on policy is complete, sends
// every policy of the set in one call after the credentials. A failed save
// keeps the changes; a second OK sends them again.
//
// The read and the save run on the dialog's worker under the wait cursor: the
// dialog shows at once with an empty list and its buttons but Cancel disabled
// until the read's answer fills it; after OK it stays open until the save's
// answer and ends with it (a failure's box comes with the answer). OK or Cancel
// given during the save waits for its answer; Cancel during the read closes at
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "console-pages/obtained-creds.h"
#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "programs/KelvoAdmin/markers/policy-list-view.h"
#include "programs/KelvoAdmin/markers/policy-list.h"

namespace markers {

class CPoliciesEditorDlg : public CDialogImpl<CPoliciesEditorDlg> {
 public:
  static constexpr int IDD = 305;
  // The stored infrastructure credentials, asked on the window thread; the
  // news of credentials just asked goes on the dialog's worker before the save.
  using Credentials = std::function<std::optional<console::SObtainedCreds>()>;
  // `resources` gives the list's images and editors; the template comes from
  // the program's resource module (atl::ResourceInstance). DoModal gives IDOK
  // after a save.
  CPoliciesEditorDlg(std::uint32_t setId, Credentials credentials, HINSTANCE resources = nullptr);
  ~CPoliciesEditorDlg();
  const CPolicyListController& List() const { return m_list; }
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  // The messages the policy list takes back from its parent come first.
  BEGIN_MSG_MAP(CPoliciesEditorDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_COMMAND, OnReflected)
    MESSAGE_HANDLER(WM_DRAWITEM, OnReflected)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnReflected)
    MESSAGE_HANDLER(WM_DELETEITEM, OnReflected)
    MESSAGE_HANDLER(WM_COMPAREITEM, OnReflected)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    COMMAND_ID_HANDLER(1161, OnSwitchCommand)
    COMMAND_ID_HANDLER(1162, OnSwitchCommand)
    COMMAND_ID_HANDLER(1163, OnEditCommand)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

 private:
  LRESULT OnReflected(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnSwitchCommand(WORD, WORD id, HWND, BOOL&);
  LRESULT OnEditCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled);
  void UpdateButtons();
  void OnOk();

  std::uint32_t m_setId;
  Credentials m_credentials;
  HINSTANCE m_resources;
  CBrush m_white;
  CPolicyListController m_list;
  CPolicyListView m_view;
  bool m_loaded = false;  // the read has answered
  bool m_saving = false;  // the save is out: OK and Cancel wait for its answer
  bool m_ended = false;   // EndDialog given: a command waiting for the answer does nothing
  console::CPageCalls m_calls;  // the read and the save, off the window thread
};

}  // namespace markers
