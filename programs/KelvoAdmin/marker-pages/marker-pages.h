// The console's marker pages of the infrastructure's objects: the adapters page
// (250: the hypervisors, each with its marker, and the physical network
// adapters of the focused one) and the datastores page (261: datastores with
// their sizes and markers). Both show the marker's level icon and category
// chips, set markers through the console's marker dialog, and jump to the
// events page filtered by the object.
//
// The first fill is the page's load: the page's loader asks for it on the
// window thread (the vCenter credentials may have to be asked for there), the
// read runs on the page's worker, and the loader tells the host the page is
// ready once the read has been made, so the host shows its waiter over the
// empty page until the rows come. Later fills come on refresh, F5 and when
// shown after another page said the data are stale, on the worker under the
// wait cursor (the rows stay until the answer, a command given meanwhile runs
// after it). Window thread only, but Load and the worker's reads.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/general-page.h"
#include "console-pages/page-calls.h"
#include "console-pages/smarkers-cache.h"
#include "rarod/records.h"
#include "ui-console/skin-list-ctrl.h"

namespace admin_marker_pages {

using console::ConsoleMessage;

inline constexpr int kEventsPageId = 175;

// The marker chosen in the marker dialog.
struct SChosenMarker {
  rarod::smarker_t marker;
  bool applicable = false;  // the kind's friends right
};

// The world of the pages; the program gives the console's own.
struct SMarkerPageSeams {
  // The stored vCenter credentials (may prompt, on the window thread); none
  // when declined. The news of credentials just asked goes first on the
  // page's worker.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> credentials;
  // The page message bus.
  std::function<bool(int pageId, const ConsoleMessage&)> send;
  // The marker dialog for objects of a kind: the marker stored, none when cancelled.
  std::function<std::optional<SChosenMarker>(HWND parent, rarod::partaker_type_t, const std::vector<std::wstring>&)>
      setMarker;
  // The datastore details dialog.
  std::function<void(HWND parent, const rarod::datastore_t&)> details;
  // The error box with a text id.
  std::function<void(HWND parent, unsigned textId, const std::exception&)> showError;
  // A byte count with two decimals.
  std::function<std::wstring(std::uint64_t)> byteSize;
};

// The selected and focused bits of the rows, by key.
using SavedSelection = std::map<std::wstring, UINT>;

// Common parts of both pages: the text lookup, the count texts, the bus jump.
class CMarkerPageBase : public ob_console::ISmarkerColumnSource {
 public:
  CMarkerPageBase(SMarkerPageSeams seams, HINSTANCE resources) : m_seams(std::move(seams)), m_resources(resources) {}
  ~CMarkerPageBase() override = default;

 protected:
  std::wstring Text(unsigned id) const;
  std::wstring CountText(HWND list) const;
  // Type 2 with the object to the events page, then the host shows it.
  void ShowEvents(HWND page, const std::wstring& object);
  static int SelectedCount(HWND list);
  static std::vector<int> SelectedRows(HWND list);
  static void SaveSelection(HWND list, const std::function<std::wstring(int row)>& key, SavedSelection& saved);
  static void SetRowState(HWND list, int row, UINT state);
  static int InsertRow(HWND list, const std::wstring& text, int image, LPARAM data);
  static void SetCell(HWND list, int row, int column, const std::wstring& text);
  static LPARAM RowData(HWND list, int row);
  void ShowError(HWND page, unsigned id, const std::exception& e) const;
  bool Receive(HWND page, const ConsoleMessage& message, bool& dirty, const char* where);

  SMarkerPageSeams m_seams;
  HINSTANCE m_resources;
};

class CAdapterSmarkersPage final : public console::CConsolePageImpl<CAdapterSmarkersPage>, public CMarkerPageBase {
 public:
  static constexpr int IDD = 250;
  explicit CAdapterSmarkersPage(SMarkerPageSeams seams, HINSTANCE resources = nullptr);
  ~CAdapterSmarkersPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // On the loader's thread: the first fill, asked on the window thread; returns
  // once its read has been made (its answer is applied before the host hears).
  void Load(const console::CLoadContext& context);
  bool Receive(const ConsoleMessage& message) { return CMarkerPageBase::Receive(m_hWnd, message, m_dirty, "Adapter"); }
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  // ISmarkerColumnSource
  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

  void EnumerateServers();
  void LoadAdapters(bool refresh);
  // A read of the hypervisors or of one's adapters is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  void SetAdaptersSmarker();
  void ShowAdapterEvents();
  void UpdateButtons();
  void SaveTargetsSelection();
  void SaveAdaptersSelection();
  HWND ServerList() { return GetDlgItem(1107); }
  HWND AdapterList() { return GetDlgItem(1113); }

  BEGIN_MSG_MAP(CAdapterSmarkersPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(1109, OnSetMarker)
    COMMAND_ID_HANDLER(1012, OnRefreshServers)
    COMMAND_ID_HANDLER(1112, OnRefreshAdapters)
    COMMAND_ID_HANDLER(1446, OnShowEvents)
    NOTIFY_HANDLER(1107, LVN_ITEMCHANGED, OnServerChanged)
    NOTIFY_HANDLER(1113, LVN_ITEMCHANGED, OnAdapterChanged)
    NOTIFY_HANDLER(1113, LVN_ITEMACTIVATE, OnAdapterActivated)
    COMMAND_CODE_HANDLER(console::kRefreshCommand, OnRefresh)
    if (uMsg == WM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->code == NM_CUSTOMDRAW) {
      HWND from = reinterpret_cast<LPNMHDR>(lParam)->hwndFrom;
      if (from == m_servers.m_hWnd && m_servers.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;
      if (from == m_adapters.m_hWnd && m_adapters.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0))
        return TRUE;
    }
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CAdapterSmarkersPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetMarker(WORD, WORD, HWND, BOOL&);
  LRESULT OnRefreshServers(WORD, WORD, HWND, BOOL&);
  LRESULT OnRefreshAdapters(WORD, WORD, HWND, BOOL&);
  LRESULT OnShowEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnServerChanged(int, LPNMHDR, BOOL&);
  LRESULT OnAdapterChanged(int, LPNMHDR, BOOL&);
  LRESULT OnAdapterActivated(int, LPNMHDR, BOOL&);
  LRESULT OnRefresh(WORD, WORD, HWND, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  // The rows from a read's answer; a failed read empties both lists and shows its box.
  void FillServers(std::vector<rarod::target_t> targets, std::exception_ptr failed);
  // The focused hypervisor's adapters; a failed read of them empties the list and shows its box.
  void ShowAdapters(std::exception_ptr failed);

  struct SAdapter {
    std::wstring name;
    std::wstring id;  // the adapter's address: its marker key
  };
  std::vector<rarod::target_t> m_serverRecords;
  std::vector<SAdapter> m_adapterRecords;
  int m_current = -1;  // the hypervisor whose adapters are shown
  bool m_dirty = true;
  std::atomic<bool> m_loaded{false};
  bool m_loadAsked = false;  // the load asked for the first fill: the show after it reads nothing
  bool m_filling = false;
  ob_console::CSmarkerListViewCtrl m_servers;
  ob_console::CSmarkerListViewCtrl m_adapters;
  console::CSmarkersCache m_serverCache;
  console::CSmarkersCache m_adapterCache;
  SavedSelection m_savedServers;
  SavedSelection m_savedAdapters;
  std::map<int, RECT> m_initialRects;
  SIZE m_initialSize{};
  console::CPageCalls m_calls;  // the reads, off the window thread
  console::CDataLoader<CAdapterSmarkersPage> m_loader;
};

class CDatastoreSmarkersPage final : public console::CConsolePageImpl<CDatastoreSmarkersPage>, public CMarkerPageBase {
 public:
  static constexpr int IDD = 261;
  explicit CDatastoreSmarkersPage(SMarkerPageSeams seams, HINSTANCE resources = nullptr);
  ~CDatastoreSmarkersPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // On the loader's thread: the first fill, as the adapters page's.
  void Load(const console::CLoadContext& context);
  bool Receive(const ConsoleMessage& message) {
    return CMarkerPageBase::Receive(m_hWnd, message, m_dirty, "Datastore");
  }
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

  void EnumerateDatastores();
  // A read of the datastores is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  void SetDatastoresSmarker();
  void ShowDatastoreDetails();
  void ShowDatastoreEvents();
  void UpdateButtons();
  void SaveSelection();
  HWND List() { return GetDlgItem(1114); }

  BEGIN_MSG_MAP(CDatastoreSmarkersPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(1108, OnSetMarker)
    COMMAND_ID_HANDLER(1012, OnRefreshCommand)
    COMMAND_ID_HANDLER(1375, OnDetails)
    COMMAND_ID_HANDLER(1446, OnShowEvents)
    NOTIFY_HANDLER(1114, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(1114, LVN_ITEMACTIVATE, OnItemActivated)
    COMMAND_CODE_HANDLER(console::kRefreshCommand, OnRefreshCommand)
    if (uMsg == WM_NOTIFY && m_list.m_hWnd && reinterpret_cast<LPNMHDR>(lParam)->hwndFrom == m_list.m_hWnd &&
        reinterpret_cast<LPNMHDR>(lParam)->code == NM_CUSTOMDRAW) {
      if (m_list.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;
    }
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CDatastoreSmarkersPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetMarker(WORD, WORD, HWND, BOOL&);
  LRESULT OnRefreshCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnDetails(WORD, WORD, HWND, BOOL&);
  LRESULT OnShowEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnItemActivated(int, LPNMHDR, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  // The rows from a read's answer; a failed read empties the list and shows its box.
  void FillDatastores(std::vector<rarod::datastore_t> records, std::exception_ptr failed);

  std::vector<rarod::datastore_t> m_records;
  bool m_dirty = true;
  std::atomic<bool> m_loaded{false};
  bool m_loadAsked = false;  // the load asked for the first fill: the show after it reads nothing
  ob_console::CSmarkerListViewCtrl m_list;
  console::CSmarkersCache m_cache;
  SavedSelection m_saved;
  std::map<int, RECT> m_initialRects;
  SIZE m_initialSize{};
  console::CPageCalls m_calls;  // the reads, off the window thread
  console::CDataLoader<CDatastoreSmarkersPage> m_loader;
};

// How a page's controls follow its size: 1 moves right, 2 moves down, 4
// stretches right, 8 stretches down.
void ResizeControls(HWND page, const std::map<int, RECT>& initial, SIZE initialSize, SIZE now,
                    const std::map<int, int>& rules);

}  // namespace admin_marker_pages
