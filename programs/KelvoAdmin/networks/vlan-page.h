// The VLAN page (dialog 286): the server's VLANs with their security markers,
// added through the VLAN wizard (by hand or from the virtual infrastructure),
// changed in the properties dialog, removed, given markers, and their audit
// events asked of the events page; below them the distributed switches with
// theirs, read on request with the infrastructure's credentials.
//
// The first load runs on the page's loader: the credentials are asked on the
// window thread (CLoadContext::Ask), the loader only reads the VLANs and their
// markers, and the window thread puts them into the list. Every command runs on
// the window thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "console-pages/general-page.h"
#include "networks-seams.h"
#include "networks-skin.h"
#include "platform/ui/atl/atlgdi.h"
#include "ui-console/skin-list-ctrl.h"
#include "vlan-model.h"

namespace kelvo_networks {

inline constexpr UINT kVlansGatheredMessage = WM_USER + 23;
inline constexpr int kEventsPageId = 175;

class CVlanPage : public console::CConsolePageImpl<CVlanPage>, public ob_console::ISmarkerColumnSource {
 public:
  static constexpr int IDD = 286;
  CVlanPage(HINSTANCE resources, SNetworksSeams seams);
  ~CVlanPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // A daemon call of a command is out (queued, running or not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }
  bool Receive(const console::ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }
  // Loader thread.
  void Load(const console::CLoadContext& context);

  // The commands, as the buttons run them.
  void OnAdd();
  void OnRemove();
  void OnChange();
  void OnSetVlansSmarker();
  void OnSetDvSwitchesSmarker();
  void OnShowAudit();
  void OnRefresh();
  void LoadDvSwitches();

  const CVlanList& List() const { return m_list; }
  HWND VlanListWindow() const { return m_vlans.m_hWnd; }
  HWND SwitchListWindow() const { return m_switchList.m_hWnd; }

  // ISmarkerColumnSource
  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

  BEGIN_MSG_MAP(CVlanPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(kVlansGatheredMessage, OnGathered)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CVlanPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGathered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  void RunCommand(WORD id);
  void ShowDvSwitches(SwitchSnapshot snapshot);

  std::wstring Text(unsigned id) const { return NetworksText(m_resources, id); }
  void SetUpList(ob_console::CSmarkerListViewCtrl& list, int id, const std::vector<unsigned>& headers);
  // On the window thread: asks the credentials, reads and fills (F5, 1026).
  // Reads the VLANs again on the page's worker; `then` runs once they are listed.
  void LoadVlans(std::function<void()> then = {});
  void FillVlans();
  int InsertVlanRow(const rarod::vlan_t& vlan);
  void WriteMarkerCells(int row, std::int32_t id);
  int FindVlanRow(std::int32_t id) const;
  std::vector<int> SelectedRows(HWND list) const;
  std::int32_t RowVlanId(int row) const;
  void SaveSelection();
  void UpdateVlanControls();
  void UpdateDvSwitchControls();
  void SetCounter(int id, HWND list);

  HINSTANCE m_resources;
  SNetworksSeams m_seams;
  CNetworksSkin m_skin;
  CImageList m_images;  // bitmap 121, the rows' pictures of both lists
  ob_console::CSmarkerListViewCtrl m_vlans;
  ob_console::CSmarkerListViewCtrl m_switchList;
  CVlanList m_list;
  std::vector<rarod::dv_switch_t> m_switches;
  console::CSmarkersCache m_switchMarkers;
  std::map<std::int32_t, UINT> m_selection;  // VLAN id -> LVIS_SELECTED | LVIS_FOCUSED bits
  bool m_dataChanged = false;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<bool> m_loaded{false};
  std::mutex m_gatherLock;
  std::optional<VlanSnapshot> m_gathered;  // the loader's read, until the window thread takes it
  std::string m_gatherError;
  console::CPageCalls m_calls;  // the commands' daemon calls
  console::CDataLoader<CVlanPage> m_loader;  // last: joined before the members it touches go
};

}  // namespace kelvo_networks
