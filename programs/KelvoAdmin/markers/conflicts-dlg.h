// The marker conflicts dialog: per checked virtual machine its row with the
// machine's marker, beneath it the objects whose markers conflict with it, drawn
// by the marker tree list with level icons and category swatches. Refresh checks
// every machine again; the dialog closes when no conflict is left.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controls/skin-control.h"
#include "controls/tree-list-model.h"
#include "programs/KelvoAdmin/markers/smarker-conflicts.h"
#include "ui-console/skin-list-ctrl.h"

namespace markers {

class CSmarkerConflictsDlg : public ob_console::ISmarkerColumnSource {
 public:
  static constexpr int IDD = 5020;
  static constexpr int kListId = 1421;
  static constexpr int kRefreshLink = 1012;
  // The virtual infrastructure's credentials for a check; none: declined.
  using CredentialsSource = std::function<std::optional<rarod::creds_t>(HWND parent)>;

  CSmarkerConflictsDlg(std::int32_t partakerType, const console::CSmarkersCache* cache, ConflictEntries entries,
                       HINSTANCE resources = nullptr);
  ~CSmarkerConflictsDlg() override;
  // Until the console's prompt is given, checks go with empty credentials.
  void SetCredentialsSource(CredentialsSource source) { m_credentials = std::move(source); }
  INT_PTR DoModal(HWND parent);

  const CSmarkerConflicts& Conflicts() const { return m_conflicts; }
  const ob_ctl::CTreeListModel& Model() const { return m_model; }

  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  void FillList();
  void UpdateLinks();
  void OnRefresh();

  HWND m_hwnd = nullptr;
  HINSTANCE m_resources;
  HBRUSH m_white;
  CSmarkerConflicts m_conflicts;
  ob_ctl::CTreeListModel m_model;
  ob_console::CSmarkerListCtrl m_list;
  HIMAGELIST m_images = nullptr;
  CredentialsSource m_credentials;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

}  // namespace markers
