// The integrity control page (dialog 176): the virtual machines with their
// integrity states and markers, either in a flat list (1024, filtered by the
// literal filter box) or in the inventory tree of the linked vCenters (1033,
// fetched level by level as nodes open). From it the administrator accepts a
// machine's changes (through the changes dialog for one machine; a background
// recalculation), rolls back configuration changes, imports template checksum
// files, opens a machine's details and guest files, sets markers, checks a
// machine's markers for conflicts and jumps to its events.
//
// Threads: the first load fetches on the page's loader thread (credentials are
// asked on the window thread) and hands its results to the window thread,
// which makes the rows. The commands' daemon calls, the reads of a view switch,
// of a showing and of a tree row's children run on the page's worker (m_calls)
// and their answers are applied on the window thread. The recalculation worker holds copies (uid,
// name, host, path) and posts its results by uid; the window thread applies
// them to whatever rows hold those uids then, so reloads and view switches
// during a run are safe, and WM_DESTROY waits for the worker within a bound.
//
// The dialogs other areas own, the console's message boxes and the vCenter
// credentials come in through SIntegritySeams.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/atl/atlgdi.h"
#include "console-pages/console-page.h"
#include "console-pages/obtained-creds.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "console-pages/general-page.h"
#include "console-pages/smarkers-cache.h"
#include "controls/skin-control.h"
#include "controls/tree-list-model.h"
#include "guest-files-dlg.h"
#include "integrity-core.h"
#include "rarod/records-agents.h"
#include "rarod/records-inventory.h"
#include "ui-console/filter-box.h"
#include "ui-console/skin-list-ctrl.h"
#include "vmx-recalc.h"
#include "vmx-records.h"

namespace ob_ctl {
class CHotLink;
}

namespace integrity {

inline constexpr UINT kLoadedMessage = WM_USER + 22;  // the loader's results are ready

struct SIntegritySeams {
  // The vCenter credentials (asked on the window thread when none are held);
  // none: declined. The news of credentials just asked is made on the
  // page's worker (or its loader) before the page's next call.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> credentials;
  // Whether no vCenter user is held yet.
  std::function<bool()> credentialsEmpty;
  // The console's boxes: a Yes/No question (true for Yes), information, a
  // warning with details, an error with the exception's text.
  std::function<bool(HWND over, const std::wstring& text)> ask;
  std::function<void(HWND over, const std::wstring& text)> inform;
  std::function<void(HWND over, const std::wstring& text, const std::wstring& details)> warn;
  // `show` false: logged only (the import's files, summed up afterwards).
  std::function<void(HWND over, unsigned textId, const std::exception& error, bool show)> error;
  // The import's question: 100 one file for the selection, 101 several files, 2 cancelled.
  std::function<int(HWND over)> importChoice;
  // The open-file dialogs: one file, and several (full paths); none: cancelled.
  std::function<std::optional<std::wstring>(HWND over)> openFile;
  std::function<std::optional<std::vector<std::wstring>>(HWND over)> openFiles;
  // The changes dialog for one machine: IDOK accept, 1207 roll back, IDCANCEL.
  std::function<INT_PTR(HWND over, const std::wstring& name, bool actionsAllowed,
                        const std::vector<vmx_diff_ui::VmxDeviceChange>& changes,
                        const vmx_diff_ui::ChangedFiles& files)>
      changes;
  std::function<void(HWND over, const rarod::vm_info_t& machine, const std::wstring& state)> details;
  // The guest files dialog; empty: this area's own (476) over these seams.
  std::function<void(HWND over, const std::wstring& uid)> guestFiles;
  // Its open-file dialog, with the mask as the initial name.
  std::function<std::optional<std::wstring>(HWND over, const std::wstring& mask)> openGuestFile;
  // The marker dialog for the machines: the marker chosen, none when cancelled.
  std::function<std::optional<rarod::smarker_t>(HWND over, const std::vector<std::wstring>& uids)> setMarker;
  // The conflicts dialog for one machine (uid -> name and its conflicts).
  std::function<void(HWND over, const std::wstring& uid, const std::wstring& name,
                     const std::vector<rarod::smarker_conflict_t>& conflicts, const console::CSmarkersCache& cache)>
      conflicts;
  // The events page for a machine (the host shows it, filtered by the uid).
  std::function<void(HWND page, const std::wstring& uid)> showEvents;
  // The page owner's "markers changed".
  std::function<void()> markersChanged;
  // The view stored between sessions: true for the list view.
  std::function<bool()> storedListView;
  std::function<void(bool listView)> storeListView;
};

// The console's defaults: the real dialogs of this area, message boxes over the
// page, no credentials (the program gives its store).
SIntegritySeams DefaultIntegritySeams(HINSTANCE resources);

// The flat list: an owner-data report list whose rows (a machine each) the page
// holds and answers for, so a refill costs one count, not a message per cell.
// The page sorts its rows: a header click asks it through `sortRows`; the row
// images are the page's answers too, asked as the texts are.
class CIntegrityListCtrl : public ob_console::CSmarkerListViewCtrl {
 public:
  std::function<void(int column, bool descending)> sortRows;

  BEGIN_MSG_MAP(CIntegrityListCtrl)
    MESSAGE_HANDLER(WM_NOTIFY, OnHeaderNotify)
    CHAIN_MSG_MAP(ob_console::CSmarkerListViewCtrl)
  END_MSG_MAP()

 private:
  LRESULT OnHeaderNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
};

// The inventory tree's marker list: marker images only on machine rows.
class CIntegrityTreeCtrl : public ob_console::CSmarkerListCtrl {
 protected:
  void DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft) override;
};

class CIntegrityControlPage : public console::CConsolePageImpl<CIntegrityControlPage>,
                              public ob_console::ISmarkerColumnSource,
                              public ob_console::IChildDlgOwner {
 public:
  static constexpr int IDD = 176;
  CIntegrityControlPage(HINSTANCE resources, SIntegritySeams seams);
  ~CIntegrityControlPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  bool Receive(const console::ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }
  bool PreTranslateMessage(MSG* message);
  void Load(const console::CLoadContext& context);

  // ISmarkerColumnSource (both views).
  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;
  // The filter box.
  void OnTextChanged(std::wstring text) override;

  // What the page shows (tests).
  int View() const { return m_view; }
  std::int32_t ServerKind() const { return m_serverKind; }
  bool Busy() const { return m_recalc.Busy(); }
  // A daemon call of a command is out (queued, running or not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }
  const std::vector<rarod::vm_info_t>& Machines() const { return m_machines; }
  HWND ListWindow() const { return m_list.m_hWnd; }
  HWND TreeWindow() const { return m_tree.m_hWnd; }
  const ob_ctl::CTreeListModel& TreeModel() const { return m_treeModel; }
  int Rows() const;
  std::wstring CellText(int row, int column) const;
  // The tree row's node (null outside the rows).
  const rarod::tree_node_t* NodeAt(int row) const;
  void SelectRows(const std::vector<int>& rows);
  std::vector<int> SelectedRows() const;
  std::wstring ExpandRow(int row);  // selects the row and expands it (its children come from the worker)
  const console::CSmarkersCache& VmMarkers() const { return m_vmMarkers; }

  BEGIN_MSG_MAP(CIntegrityControlPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(vmx_diff_ui::kMsgRecalcStarted, OnUpdateControlsMessage)
    MESSAGE_HANDLER(vmx_diff_ui::kMsgRecalcDone, OnRecalcDone)
    MESSAGE_HANDLER(kLoadedMessage, OnLoaded)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CIntegrityControlPage>)
  END_MSG_MAP()

  // The commands, as the routing runs them.
  void Refresh();
  void SwitchView(int view);
  void OnAccept();
  bool Rollback(bool fromDialog);
  void OnImportChecksums();
  void OnVmInfo();
  void OnGuestFiles();
  void OnShowEvents();
  void OnSetSmarker();
  void OnCheckSmarkers();
  void UpdateControls();
  // Waits (bounded) until the recalculation ends; whether it did (tests).
  bool WaitForRecalculation(std::chrono::milliseconds bound) { return m_recalc.WaitFor(bound); }

 private:
  struct SFetched {
    bool haveCredentials = false;
    std::int32_t serverKind = rarod::TARGET_VCENTER;
    std::vector<rarod::vm_info_t> machines;
    bool machinesLoaded = false;
    std::vector<rarod::target_t> shownVCenters;
    console::CSmarkersCache markers;
    std::string error;
  };

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUpdateControlsMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRecalcDone(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLoaded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  void RunOperation(Operation operation, int id);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);

  std::wstring Text(unsigned id) const;
  std::wstring StateText(std::int32_t state) const;
  void ShowError(unsigned id, const std::exception& e, bool show = true);
  // Window thread: the credentials, their news queued first on the page's worker.
  std::optional<rarod::creds_t> Credentials();
  SGuestFilesSeams GuestFilesSeams() const;
  void SetUpViews();
  void SetViewMode(int view);
  void ReadShownView(const rarod::creds_t& creds, bool keepSelection);
  // The flat list's machines and the tree's vCenters are read in two halves:
  // the reads (on any thread: they hold only what they are given) and what
  // the window thread makes of them: the reads run on the page's worker.
  struct SVmsRead {
    console::CSmarkersCache markers;
    std::vector<rarod::vm_info_t> machines;
    std::int32_t serverKind = rarod::TARGET_VCENTER;
  };
  struct STreeRead {
    std::optional<console::CSmarkersCache> markers;
    std::optional<std::int32_t> serverKind;               // the linked vCenters' kind, when asked
    std::optional<std::vector<rarod::target_t>> shown;    // the vCenters shown, when read
    std::exception_ptr error;                             // what ended the reads; those before it stand
  };
  static SVmsRead ReadVms(const rarod::creds_t& creds);
  static STreeRead ReadTree(const rarod::creds_t& creds, std::int32_t serverKind);
  void ApplyVms(SVmsRead read);
  void ApplyTree(STreeRead read);  // throws what ended the reads, after applying those before it
  void FillVmList();
  void SaveSelection();
  // The flat list's rows: a machine's cell text, the rows sorted by a column,
  // the display information the list asks for, and a row repainted.
  std::wstring MachineCellText(std::size_t machine, int column) const;
  void SortRows(int column, bool descending);
  void SortShownRows(int column, bool descending);
  void OnGetDispInfo(NMLVDISPINFOW& info);
  void RedrawListRow(int row);
  void BuildTree(const std::vector<rarod::target_t>& shown);
  void ExpandNode();
  void OnTreeActivate();
  void OnTreeClick();
  int InsertNode(const rarod::tree_node_t& node, int parentRow);

  // The selected machine rows of the view shown: the row and its machine.
  std::vector<std::pair<int, rarod::vm_info_t*>> SelectedMachines();
  rarod::vm_info_t* MachineOfRow(int row);
  const rarod::vm_info_t* ListMachine(int row) const;  // the flat list's row's machine
  std::wstring MarkerKeyOfRow(HWND list, int row) const;
  void SetStateCell(int row, std::int32_t state);
  void SetMarkerCells(int row, const std::wstring& uid);
  void SyncSmarkerCells(const std::set<std::wstring>& uids);
  // The accept's steps (see OnAccept).
  void AskAccept();
  void ReadChanges(const rarod::vm_info_t& machine);
  void ShowChanges(const rarod::vm_info_t& machine, const std::vector<rarod::AttrGroupDiff>& diff, bool general,
                   const vmx_diff_ui::ChangedFiles& files, bool changedFiles);
  void StartRecalculation();
  void ApplyState(const std::wstring& uid, std::int32_t state);

  HINSTANCE m_resources;
  SIntegritySeams m_seams;
  CIntegrityListCtrl m_list;
  CIntegrityTreeCtrl m_tree;
  ob_ctl::CTreeListModel m_treeModel;
  std::vector<std::unique_ptr<rarod::tree_node_t>> m_treeNodes;  // the tree rows' nodes
  std::map<std::wstring, rarod::vm_info_t> m_treeVms;            // machines met in the tree, by uid
  std::uint64_t m_treeBuilds = 0;                                // how often the tree was built (its rows replaced)
  ob_console::CResizableChildDlg m_filterBox;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_links;
  ob_ctl::CHotLink* m_acceptLink = nullptr;  // one of m_links
  CImageList m_images;      // the views' machine pictures (the views do not own them)
  CImageList m_treeImages;
  std::vector<rarod::vm_info_t> m_machines;
  std::vector<std::size_t> m_rows;         // the flat list's rows: indices into m_machines, in shown order
  std::set<std::wstring> m_recalculating;  // machines shown as being recalculated until their results come
  std::wstring m_dispText;                 // the text last answered to the flat list
  console::CSmarkersCache m_vmMarkers;
  console::CSmarkersCache m_datastoreMarkers;
  console::CSmarkersCache m_networkMarkers;
  std::vector<rarod::datastore_t> m_datastores;
  std::vector<rarod::port_group_t> m_portGroups;
  std::map<std::wstring, UINT> m_savedSelection;
  mutable std::map<std::int32_t, std::wstring> m_stateTexts;  // the texts of the states met, loaded once
  std::wstring m_filter;
  std::map<int, RECT> m_initialRects;
  SIZE m_initialSize{};
  int m_view = 0;
  std::int32_t m_serverKind = rarod::TARGET_VCENTER;
  bool m_reloadList = true;
  bool m_reloadTree = true;
  bool m_skipNextReload = true;
  bool m_filling = false;
  bool m_storedList = false;
  std::atomic<bool> m_loaded{false};
  std::atomic<HWND> m_window{nullptr};
  std::mutex m_fetchLock;
  std::optional<SFetched> m_fetched;
  vmx_diff_ui::CRecalculation m_recalc;
  console::CPageCalls m_calls;  // the commands' daemon calls
  console::CDataLoader<CIntegrityControlPage> m_loader;  // last: joined before the members its load touches
};

}  // namespace integrity
