// The policy sets page: a tree list of the sets stored on the server, each with
// the policy groups switched on in it (or a placeholder row); commands to create
// a set with the policy set wizard, edit a set's policies, change its name and
// description, remove sets, refresh. Expanded sets stay expanded across a
// refresh; the first load shows every set collapsed.
//
// Its first read is its load: made, the page shows at once with its list empty
// and reads on its worker; once that read's answer is applied it is loaded and
// tells its host (the host's waiter stays over it until then). The wizard and the policies editor
// come as functions (their commands are disabled without them); removing sets
// tells the markers page (306) through `tell`.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "controls/tree-list-model.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/markers/policy-sets-model.h"
#include "ui-console/anchor.h"
#include "ui-console/skin-list-ctrl.h"

namespace markers {

// A set's name and description (template 210): OK while the trimmed name is
// not empty and something differs from the held values.
class CPolicySetPropertiesDlg : public CDialogImpl<CPolicySetPropertiesDlg> {
 public:
  static constexpr int IDD = 210;
  // The template comes from the program's resource module (atl::ResourceInstance).
  CPolicySetPropertiesDlg(std::wstring name, std::wstring description)
      : m_name(std::move(name)), m_description(std::move(description)) {}
  const std::wstring& Name() const { return m_name; }
  const std::wstring& Description() const { return m_description; }

 private:
  static constexpr int kNameEdit = 1046;
  static constexpr int kDescriptionEdit = 1047;

 public:
  BEGIN_MSG_MAP(CPolicySetPropertiesDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(kNameEdit, OnEdited)
    COMMAND_ID_HANDLER(kDescriptionEdit, OnEdited)
    COMMAND_ID_HANDLER(IDOK, OnOkCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEdited(WORD code, WORD, HWND, BOOL&);
  LRESULT OnOkCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  void UpdateOk();
  std::wstring m_name;
  std::wstring m_description;
};

// The template comes from the program's resource module (atl::ResourceInstance);
// `resources` gives the page's pictures.
class CPolicySetsPage : public CDialogImpl<CPolicySetsPage> {
 public:
  static constexpr int IDD = 343;
  static constexpr int kList = 1170;
  static constexpr int kMarkersPage = 306;
  static constexpr UINT kShowPageMessage = WM_USER + 2;
  // The wizard run modally over the page: true when it created a set.
  using RunWizard = std::function<bool(HWND page)>;
  // The policies editor of a set: true when it saved.
  using EditPolicies = std::function<bool(HWND page, std::int32_t setId)>;

  explicit CPolicySetsPage(std::function<void(int pageId)> tell = {}, HINSTANCE resources = nullptr);
  ~CPolicySetsPage();
  CPolicySetsPage(const CPolicySetsPage&) = delete;
  CPolicySetsPage& operator=(const CPolicySetsPage&) = delete;

  HWND Create(HWND host, bool show = true);
  HWND Hwnd() const { return m_hWnd; }
  // The first read's answer has been applied (the host was told).
  bool IsLoaded() const { return m_ready; }
  // A read or a command's call is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  void SetWizard(RunWizard wizard) { m_wizard = std::move(wizard); }
  void SetEditor(EditPolicies editor) { m_editor = std::move(editor); }
  bool PreTranslateMessage(const MSG* message);
  bool Receive(int type);
  const CPolicySetsModel& Model() const { return m_model; }
  const ob_ctl::CTreeListModel& Rows() const { return m_rows; }

  BEGIN_MSG_MAP(CPolicySetsPage)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(kShowPageMessage, OnShowPage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnShowPage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  void OnInit();
  void Refresh();
  // Reads the groups and sets on the page's worker; the rows, then `then`,
  // when they answer.
  void Reload(std::function<void()> then);
  void UpdateControls();
  std::vector<int> SelectedRows() const;
  const rarod::policy_set_t* FirstSelectedSet() const;
  void OnAdd();
  void OnRemove();
  void OnPolicies();
  void OnProperties();

  std::function<void(int)> m_tell;
  HINSTANCE m_resources;
  CBrush m_white;
  RunWizard m_wizard;
  EditPolicies m_editor;
  CPolicySetsModel m_model;
  ob_ctl::CTreeListModel m_rows;
  ob_console::CSkinListCtrl m_list;
  CImageList m_images;
  bool m_loaded = false;
  bool m_ready = false;  // the first read's answer applied
  bool m_dirty = false;
  std::set<std::int32_t> m_expanded;
  console::CPageCalls m_calls;  // the page's daemon calls, off the window thread
  ob_console::CAnchoredControls m_anchors;  // the controls that follow the page's size
};

}  // namespace markers
