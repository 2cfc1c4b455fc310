// The policy set chooser: the sets stored on the server, one of which may be
// checked (checking one unchecks the others). After OK, the checked set, or
// -1 when none is; with no sets at all it closes by itself with OK and -1.
// The sets are read on the dialog's worker under the wait cursor: the dialog
// shows at once with an empty list and OK disabled, and fills (or closes, or
// shows its box) with the answer; Cancel meanwhile closes at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "rarod/records.h"

namespace markers {

class CPolicySetChooserDlg : public CDialogImpl<CPolicySetChooserDlg> {
 public:
  static constexpr int IDD = 351;
  static constexpr int kList = 1170;
  // `resources`: where the list's images come from; the template comes from
  // the program's resource module (atl::ResourceInstance).
  explicit CPolicySetChooserDlg(HINSTANCE resources = nullptr);
  ~CPolicySetChooserDlg();
  void SetSelectedId(std::int32_t id) { m_id = id; }
  std::int32_t GetSelectedId() const { return m_id; }
  std::wstring GetSelectedName() const { return m_name; }
  // The read of the sets is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CPolicySetChooserDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    NOTIFY_HANDLER(kList, LVN_ITEMCHANGED, OnListItemChanged)
    COMMAND_ID_HANDLER(IDOK, OnCloseCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCommand)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnListItemChanged(int, LPNMHDR header, BOOL&);
  LRESULT OnCloseCommand(WORD, WORD id, HWND, BOOL&);
  void Load();
  void Fill(const std::vector<rarod::policy_set_t>& sets);
  void OnItemChanged(const NMLISTVIEW& change);
  bool Checked(int row) const;
  void SetChecked(int row, bool checked);
  void OnClose(int command);

  HINSTANCE m_resources;
  CBrush m_white;
  CImageList m_images;
  std::vector<rarod::policy_set_t> m_sets;
  std::int32_t m_id = -1;
  std::wstring m_name;
  bool m_programmatic = false;
  console::CPageCalls m_calls;  // the read of the sets, off the window thread
};

}  // namespace markers
