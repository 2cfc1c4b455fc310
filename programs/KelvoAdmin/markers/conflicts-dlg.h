// The marker conflicts dialog: per checked virtual machine its row with the
// machine's marker, beneath it the objects whose markers conflict with it, drawn
// by the marker tree list with level icons and category swatches. Refresh checks
// every machine again; the dialog closes when no conflict is left.
//
// The checks of a refresh run on the dialog's worker under the wait cursor: the
// refresh returns at once with the list as it was until the answer, which
// refills it (or shows its box); a refresh given meanwhile runs after it, and
// Cancel closes at once, dropping the checks' answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "console-pages/page-calls.h"
#include "controls/skin-control.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "controls/tree-list-model.h"
#include "programs/KelvoAdmin/markers/smarker-conflicts.h"
#include "ui-console/skin-list-ctrl.h"

namespace markers {

class CSmarkerConflictsDlg : public CDialogImpl<CSmarkerConflictsDlg>, public ob_console::ISmarkerColumnSource {
 public:
  static constexpr int IDD = 5020;
  static constexpr int kListId = 1421;
  static constexpr int kRefreshLink = 1012;
  // The notification code a refresh key (F5) sends.
  static constexpr WORD kRefreshCode = 1042;
  // The virtual infrastructure's credentials for a check (asked on the window
  // thread); none: declined. The news of credentials just asked goes first on
  // the dialog's worker.
  using CredentialsSource = std::function<std::optional<console::SObtainedCreds>(HWND parent)>;

  // `resources` gives the list's images; the template comes from the program's
  // resource module (atl::ResourceInstance).
  CSmarkerConflictsDlg(std::int32_t partakerType, const console::CSmarkersCache* cache, ConflictEntries entries,
                       HINSTANCE resources = nullptr);
  ~CSmarkerConflictsDlg() override;
  // Until the console's prompt is given, checks go with empty credentials.
  void SetCredentialsSource(CredentialsSource source) { m_credentials = std::move(source); }

  const CSmarkerConflicts& Conflicts() const { return m_conflicts; }
  const ob_ctl::CTreeListModel& Model() const { return m_model; }
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

  BEGIN_MSG_MAP(CSmarkerConflictsDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    COMMAND_ID_HANDLER(1108, OnRuleLink)  // enabled by the rules, no action of their own
    COMMAND_ID_HANDLER(1115, OnRuleLink)
    COMMAND_ID_HANDLER(kRefreshLink, OnRefreshCommand)
    COMMAND_CODE_HANDLER(kRefreshCode, OnRefreshCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnRuleLink(WORD, WORD, HWND, BOOL&) { return 0; }
  LRESULT OnRefreshCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  void FillList();
  void UpdateLinks();
  void OnRefresh();

  HINSTANCE m_resources;
  CBrush m_white;
  CSmarkerConflicts m_conflicts;
  ob_ctl::CTreeListModel m_model;
  ob_console::CSmarkerListCtrl m_list;
  CImageList m_images;
  CredentialsSource m_credentials;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  console::CPageCalls m_calls;  // the refresh's checks, off the window thread
};

}  // namespace markers
