/*
 * Runs the integrity page: a flat list and an inventory tree of machines, and the commands on
 * them. Load gathers the first data off the window thread, leaves it in m_fetched under a lock and
 * posts a message; OnLoaded applies it. Later daemon work goes through m_calls: the first function
 * runs on the worker with copies, the second changes the page when the answer is delivered on the
 * window thread. List rows are indexes into m_machines and tree rows point at nodes in
 * m_treeNodes, so replacing either store means rebuilding its rows.
 */
#include "integrity-page.h"

#include <algorithm>
#include <functional>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "console-pages/console-util.h"
#include "console-pages/rule-templates.h"
#include "controls/control-factories.h"
#include "controls/hot-link.h"
#include "guest-files-dlg.h"
#include "platform/base/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/literal-match.h"
#include "ui-console/settings-store.h"
#include "vmx-locate.h"
#include "vmx-processor.h"
#include "ui-console/list-paint.h"

namespace integrity {
namespace {

// These values tell the marker cache whose markers to load: 86 for machines, 83 for datastores, 78
// for networks.
constexpr std::int32_t kVmPartaker = 86;
constexpr std::int32_t kDatastorePartaker = 83;
constexpr std::int32_t kNetworkPartaker = 78;

// Shows the wait cursor for the length of a scope and puts the earlier one back on each way out,
// exceptions included. It is not copyable because a second destructor would restore the cursor
// again.
class CWaitCursor {
 public:
  CWaitCursor() : m_old(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { ::SetCursor(m_old); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_old;
};

// "%s" placeholders replaced in order.
std::wstring FormatS(std::wstring text, const std::vector<std::wstring>& values) {
  // The search goes on behind each inserted value, so a "%s" inside a value is not filled by the
  // next one. "%s on %s" with "a" and "b" gives "a on b"; surplus values are dropped and surplus
  // placeholders stay.
  std::size_t at = 0;
  for (const auto& value : values) {
    at = text.find(L"%s", at);
    if (at == std::wstring::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

std::wstring ErrorText(const std::exception& e) {
  return platform::WideFromUtf8(ob::GetExceptionText(e));
}

// Gives the selected rows in ascending order. LVM_GETNEXTITEM looks behind the index it is given,
// so -1 makes the search start at row 0, and its result -1 ends the loop.
std::vector<int> SelectedItems(HWND list) {
  std::vector<int> items;
  if (!list) return items;
  for (int i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
       i >= 0; i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
    items.push_back(i);
  }
  return items;
}

HIMAGELIST MachineImages(HINSTANCE resources) {
  return ob_console::LoadSquareImageList(121, resources);
}

}  // namespace

// ---- the flat list ------------------------------------------------------------

LRESULT CIntegrityListCtrl::OnHeaderNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  handled = FALSE;
  if (header == nullptr || header->code != HDN_ITEMCLICKW || !sortRows) return 0;
  const auto* click = reinterpret_cast<const NMHEADERW*>(lParam);
  // Button 0 is the left one. A column without a sort type is left to the default handling, as are
  // notifications other than a header click.
  if (click->iButton != 0 || click->iItem < 0 || GetColumnSortType(click->iItem) == LVCOLSORT_NONE) return 0;
  // The rows are the page's: it sorts them, the list shows the arrow, and the
  // list's own handling still tells the page of the click.
  handled = TRUE;
  // A second click on the sorted column turns the direction round; a click on another column
  // starts ascending.
  const bool descending = click->iItem == m_iSortColumn ? !m_bSortDescending : false;
  sortRows(click->iItem, descending);
  // The order is recorded in the list itself because FillVmList reads it back from there when the
  // rows are rebuilt after a filter change or a new read.
  m_bSortDescending = descending;
  SetSortColumn(click->iItem);
  if (Header() && Header()->m_hWnd) Header()->SetSortColumn(click->iItem, descending);
  return DefWindowProc(message, wParam, lParam);
}

// ---- the tree's marker cells -------------------------------------------------

void CIntegrityTreeCtrl::DrawSubItemImage(HDC dc, int row, int column, RECT* icon, LONG* labelLeft) {
  // Columns 2 and 3 carry marker pictures, which belong to machines alone. For a container or a
  // missing node nothing is drawn; other columns go straight to the base class.
  if (column == 2 || column == 3) {
    const ob_ctl::TreeListItem* item = Source() ? Source()->GetItem(row) : nullptr;
    const auto* node = item ? static_cast<const rarod::tree_node_t*>(item->userData) : nullptr;
    if (node == nullptr || node->kind != kNodeMachine) return;
  }
  ob_console::CSmarkerListCtrl::DrawSubItemImage(dc, row, column, icon, labelLeft);
}

// ---- the page ----------------------------------------------------------------

CIntegrityControlPage::CIntegrityControlPage(HINSTANCE resources, SIntegritySeams seams)
    : m_resources(resources), m_seams(std::move(seams)), m_filterBox(this) {
  m_tree.SetMarkerColumns(2, 3);
}

CIntegrityControlPage::~CIntegrityControlPage() = default;

// A string that is missing from the resources shows as its number, for example "#580", so that the
// gap can be seen instead of leaving a blank.
std::wstring CIntegrityControlPage::Text(unsigned id) const {
  std::wstring text = console::LoadUiText(m_resources, id);
  return text.empty() ? L"#" + std::to_wstring(id) : text;
}

// The list asks for cell texts each time it paints, so a state's string is loaded once and kept. A
// state without a text returns empty before the cache is touched. The cache has no lock: use it on
// the window thread.
std::wstring CIntegrityControlPage::StateText(std::int32_t state) const {
  const unsigned id = StateTextId(state);
  if (id == 0) return {};
  auto found = m_stateTexts.find(state);
  if (found == m_stateTexts.end()) found = m_stateTexts.emplace(state, Text(id)).first;
  return found->second;
}

// The error is logged in each case, even when no handler is set. `show` is handed on to the
// handler; the import passes false because it sums its errors up in one box at the end.
void CIntegrityControlPage::ShowError(unsigned id, const std::exception& e, bool show) {
  ob_log::ErrorFormat("%s", ob::GetExceptionText(e));
  if (m_seams.error) m_seams.error(m_hWnd, id, e, show);
}

// Empty when there is no provider or none were given. News of freshly asked credentials is queued
// on m_calls here, ahead of the call the caller queues next, so call this before Run and on the
// window thread. It can throw, since the provider may.
std::optional<rarod::creds_t> CIntegrityControlPage::Credentials() {
  if (!m_seams.credentials) return std::nullopt;
  auto obtained = m_seams.credentials(m_hWnd);
  if (!obtained) return std::nullopt;
  return console::QueueCredsNews(m_calls, std::move(*obtained));
}

bool CIntegrityControlPage::PreTranslateMessage(MSG* message) {
  return message && console::PreTranslatePageMessage(*message, m_hWnd);
}

bool CIntegrityControlPage::Receive(const console::ConsoleMessage& message) {
  try {
    if (message.type != 0) ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
    // Both views are only marked stale here; OnShown or SwitchView reads them later. That happens
    // even when the text is no server kind, in which case the kind held so far stays.
    m_reloadList = m_reloadTree = true;
    if (const auto kind = ServerKindFromMessage(message.text)) m_serverKind = *kind;
    return true;
  } catch (const std::exception& e) {
    ShowError(10113, e);
    return false;
  }
}

// ---- loading ---------------------------------------------------------------------

void CIntegrityControlPage::Load(const console::CLoadContext& context) {
  // Everything is gathered in a local record, since this does not run on the window thread and
  // must not touch the controls or the page's rows.
  SFetched fetched;
  fetched.serverKind = rarod::TARGET_VCENTER;
  // Set by OnInitDialog before the loader starts, so it can be read here without a lock.
  const bool storedList = m_storedList;
  try {
    // The credentials dialog needs the window thread, so the question is passed over to it. The
    // outer optional is empty when no answer came, the inner one when there are no credentials.
    auto asked = context.Ask<std::optional<console::SObtainedCreds>>([this] {
      return m_seams.credentials ? m_seams.credentials(m_hWnd) : std::optional<console::SObtainedCreds>();
    });
    std::optional<rarod::creds_t> creds;
    if (asked && *asked) {
      // Credentials just asked: the daemon hears of them from here, first.
      if ((*asked)->tell) (*asked)->tell();
      creds = (*asked)->creds;
    }
    if (creds) {
      // Set before the daemon is called: if a later call throws, OnLoaded still applies the
      // markers and the server kind read up to then.
      fetched.haveCredentials = true;
      fetched.markers.Load(static_cast<rarod::partaker_type_t>(kVmPartaker));
      std::vector<rarod::target_t> linked;
      const rarod::target_type_t kind = cmidGetLinkedVCenters(*creds, &linked);
      fetched.serverKind = kind;
      if (kind == rarod::TARGET_VCENTER && !context.Stopping()) {
        std::vector<rarod::target_t> registered;
        cmidEnumTargets(6, &registered);
        fetched.shownVCenters = ShownVCenters(linked, registered);
      }
      // An ESXi server has no tree, so its machines are listed whatever view was stored. With a
      // vCenter the machines are read only if the list is the stored view; the Stopping tests
      // spare a closing page the further calls.
      const bool listView = fetched.serverKind == rarod::TARGET_ESXI || storedList;
      if (listView && !context.Stopping()) {
        ob_log::Info("Enumerating virtual machines.");
        fetched.serverKind = cmidEnumVmInfo(*creds, &fetched.machines);
        ob_log::InfoFormat("'%d' virtual machines found.", static_cast<int>(fetched.machines.size()));
        fetched.machinesLoaded = true;
      }
    }
  } catch (const std::exception& e) {
    // The exception is carried as text to the window thread, where OnLoaded reports it along with
    // whatever was read before it.
    fetched.error = ob::GetExceptionText(e);
  }
  {
    std::lock_guard guard(m_fetchLock);
    m_fetched = std::move(fetched);
  }
  // The message carries no data; the record waits in m_fetched. OnDestroy clears m_window, and
  // then nothing is posted.
  if (HWND window = m_window.load()) ::PostMessageW(window, kLoadedMessage, 0, 0);
}

LRESULT CIntegrityControlPage::OnLoaded(UINT, WPARAM, LPARAM, BOOL&) {
  std::optional<SFetched> fetched;
  {
    std::lock_guard guard(m_fetchLock);
    // Taking the record out under the lock leaves the member empty, so a second message finds
    // nothing and changes nothing.
    fetched.swap(m_fetched);
  }
  if (!fetched) return 0;
  if (!fetched->error.empty()) ShowError(167, std::runtime_error(fetched->error));
  if (fetched->haveCredentials) {
    m_serverKind = fetched->serverKind;
    m_vmMarkers = std::move(fetched->markers);
    // For a server that is no vCenter the tree is built empty. After an error the reload flag
    // stays set, so the tree is read again when it is next needed.
    BuildTree(fetched->serverKind == rarod::TARGET_VCENTER ? fetched->shownVCenters : std::vector<rarod::target_t>());
    if (fetched->error.empty()) m_reloadTree = false;
  }
  // The tree is shown unless the server is an ESXi host or the list was the stored view.
  SetViewMode(m_serverKind != rarod::TARGET_ESXI && !m_storedList ? 1 : 0);
  if (m_view == 0 && fetched->machinesLoaded) {
    m_machines = std::move(fetched->machines);
    m_reloadList = false;
    FillVmList();
  }
  UpdateControls();
  // Until this is set OnTextChanged returns at once, so a change in the filter box cannot refill
  // the list during the first load.
  m_loaded = true;
  return 0;
}

// Shown again after the daemon's objects changed: the view shown is read again
// on the page's worker (after the credentials' test when none were held).
LRESULT CIntegrityControlPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  // The flag holds for one showing only. The reload flags are left alone, so a stale view is read
  // at the showing after that.
  if (m_skipNextReload) {
    m_skipNextReload = false;
    return 0;
  }
  if (!m_reloadList && !m_reloadTree) return 0;
  bool wasEmpty = false;
  std::optional<rarod::creds_t> creds;
  try {
    // This must be read before Credentials(), because asking can fill the store and would hide
    // that it was empty.
    wasEmpty = m_seams.credentialsEmpty ? m_seams.credentialsEmpty() : false;
    creds = Credentials();
  } catch (const std::exception& e) {
    ShowError(167, e);
    UpdateControls();
    return 0;
  }
  // Captured by value because it runs either right away or later, from the connection test's
  // answer. The view is settled first: an ESXi server forces the list, and then only a stale view
  // is read.
  const auto readShown = [this, creds] {
    if (m_serverKind == rarod::TARGET_ESXI) SetViewMode(0);
    if (creds && ((m_view == 0 && m_reloadList) || (m_view == 1 && m_reloadTree))) ReadShownView(*creds, false);
    UpdateControls();
  };
  // Credentials held before need no test. Without any, nothing is read, but the view and the
  // commands are still brought up to date.
  if (!creds || !wasEmpty) {
    readShown();
    return 0;
  }
  m_calls.Run(
      [creds = *creds] {
        rarod::vcenter_t vcenter;
        return cmidTestVcConnection(creds, &vcenter);
      },
      [this, readShown](const console::CCallAnswer<rarod::target_type_t>& answer) {
        try {
          // The kind must be stored before readShown, which picks the view by it. A failed test is
          // reported and both views stay marked as stale.
          m_serverKind = answer.Get();
        } catch (const std::exception& e) {
          ShowError(167, e);
          UpdateControls();
          return;
        }
        readShown();
      },
      true);
  return 0;
}

// Runs on the worker and uses nothing of the page; the result is handed whole to ApplyVms. If any
// call throws, the caller gets no partial record.
CIntegrityControlPage::SVmsRead CIntegrityControlPage::ReadVms(const rarod::creds_t& creds) {
  SVmsRead read;
  read.markers.Load(static_cast<rarod::partaker_type_t>(kVmPartaker));
  ob_log::Info("Enumerating virtual machines.");
  read.serverKind = cmidEnumVmInfo(creds, &read.machines);
  ob_log::InfoFormat("'%d' virtual machines found.", static_cast<int>(read.machines.size()));
  return read;
}

// Read aside first: a failing read leaves the rows and the records they point at.
void CIntegrityControlPage::ApplyVms(SVmsRead read) {
  // Deleting rows makes the list send state changes. While m_filling is set OnNotify ignores them,
  // so the commands are not worked out from half-cleared data.
  m_filling = true;
  ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  m_filling = false;
  // The rows go before the machines they index are replaced. The list stays empty until the caller
  // runs FillVmList, and a selection to be kept must have been saved by SaveSelection before this.
  m_rows.clear();
  m_recalculating.clear();
  m_machines = std::move(read.machines);
  m_vmMarkers = std::move(read.markers);
  m_serverKind = read.serverKind;
  m_reloadList = false;
}

// Keeps the selected and focused state by uid, as row numbers mean nothing after a new read.
// Machines without uid fall under one empty key, which FillVmList passes over. A failure is only
// logged: losing the selection must not stop the refresh.
void CIntegrityControlPage::SaveSelection() {
  try {
    m_savedSelection.clear();
    for (int item : SelectedItems(m_list.m_hWnd)) {
      const rarod::vm_info_t* vm = ListMachine(item);
      if (vm == nullptr) continue;
      m_savedSelection[vm->uid] = static_cast<UINT>(
          ::SendMessageW(m_list.m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED | LVIS_FOCUSED));
    }
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CIntegrityControlPage::SaveSelection error. [FAILED: %d] %s", static_cast<int>(E_FAIL),
                          ob::GetExceptionText(e));
  }
}

// Rebuilds m_rows from m_machines through the filter and the current sort order, then tells the
// list the new count; the texts are fetched later by OnGetDispInfo. Callers must run
// UpdateControls afterwards, because selection changes made here are muted.
void CIntegrityControlPage::FillVmList() {
  CWaitCursor wait;
  HWND list = m_list.m_hWnd;
  m_filling = true;
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  try {
    // The old rows go first (their selection with them): the list asks for
    // nothing while the rows are rebuilt, and the new count comes at once.
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_rows.clear();
    // The typed text is folded once here and not again for each machine.
    const CMachineFilter filter(m_filter);
    for (std::size_t i = 0; i < m_machines.size(); ++i)
      if (filter.Matches(m_machines[i])) m_rows.push_back(i);
    // Sorting comes before the count is set, so the list asks for rows already in their final
    // places. With no sort column the machines keep the order in which they were read.
    SortRows(m_list.GetSortColumn(), m_list.IsSortDescending());
    ::SendMessageW(list, LVM_SETITEMCOUNT, m_rows.size(), 0);
    // Each saved state is put back on the row that now holds the uid. A machine gone from the
    // answer or hidden by the filter loses its selection.
    if (!m_savedSelection.empty()) {
      for (std::size_t row = 0; row < m_rows.size(); ++row) {
        const rarod::vm_info_t& vm = m_machines[m_rows[row]];
        const auto saved = m_savedSelection.find(vm.uid);
        if (saved == m_savedSelection.end() || vm.uid.empty()) continue;
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = saved->second;
        ::SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
      }
    }
    // Row 0 is selected only when nothing was saved. If a selection was saved but none of its
    // machines is left, no row is selected.
    if (!m_rows.empty() && m_savedSelection.empty()) m_list.SelectSingleItem(0);
    m_savedSelection.clear();
  } catch (const std::exception& e) {
    ShowError(167, e);
  }
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
  // Stands behind the catch so that the notifications come back after a failure too.
  m_filling = false;
}

// Both steps are checked, the row against m_rows and its index against m_machines, so a row number
// the list still holds from before gives null and not a stray record.
const rarod::vm_info_t* CIntegrityControlPage::ListMachine(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return nullptr;
  const std::size_t index = m_rows[static_cast<std::size_t>(row)];
  return index < m_machines.size() ? &m_machines[index] : nullptr;
}

// Serves painting and sorting alike, so the rows are ordered by the texts the user sees.
std::wstring CIntegrityControlPage::MachineCellText(std::size_t machine, int column) const {
  const rarod::vm_info_t& vm = m_machines[machine];
  switch (column) {
    case 0: return vm.name;
    // The 'R' is laid over the record's state, which stays as it is in number_b; removing the uid
    // from m_recalculating brings the old state back.
    case 1: return StateText(m_recalculating.count(vm.uid) ? 'R' : vm.number_b);
    case 2: return m_vmMarkers.GetObjectSmarkerLevelName(vm.uid);
    case 3: return m_vmMarkers.GetObjectSmarkerCategoriesText(vm.uid);
    case 4: return vm.host;
    default: return {};
  }
}

// Orders m_rows only and leaves the list's selection alone, so a caller with rows on show must use
// SortShownRows. Fewer than two rows, no column or a column without a sort type change nothing.
void CIntegrityControlPage::SortRows(int column, bool descending) {
  if (column < 0 || m_rows.size() < 2) return;
  const WORD type = m_list.GetColumnSortType(column);
  if (type == LVCOLSORT_NONE) return;
  // The order the list itself keeps for the column's type: the stored type
  // with texts as they are, folded text, or a key read in a fixed locale.
  const WORD requested = m_list.GetRequestedSortType(column);
  const std::size_t n = m_rows.size();
  // The texts are made once for each row; building them inside the comparison would repeat the
  // marker lookups many times over.
  std::vector<std::wstring> texts(n);
  for (std::size_t i = 0; i < n; ++i) texts[i] = MachineCellText(m_rows[i], column);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::function<int(std::size_t, std::size_t)> compare;
  // The comparison lambdas hold references to these vectors, so they are declared outside the
  // branches that fill them and live until the sort is done.
  std::vector<double> keys;
  std::vector<LVCompareParam> params;
  if (type == LVCOLSORT_CUSTOM && requested == LVCOLSORT_TEXTNOCASE) {
    for (auto& text : texts) text = ob_console::FoldCase(text);
    compare = [&](std::size_t a, std::size_t b) {
      const int c = texts[a].compare(texts[b]);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
  } else if (type == LVCOLSORT_CUSTOM) {
    keys.resize(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = ob_console::ListSortKey(requested, texts[i]);
    compare = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b] ? -1 : (keys[a] > keys[b] ? 1 : 0); };
  } else {
    params.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      params[i].iItem = static_cast<int>(i);
      // Points into `texts`, which must not be changed or resized from here until the sort has
      // ended.
      params[i].pszValue = texts[i].c_str();
      platform::ui::atl::ReadSortValue(type, texts[i], params[i]);
    }
    compare = [&](std::size_t a, std::size_t b) { return platform::ui::atl::CompareSortValues(type, params[a], params[b]); };
  }
  // Descending negates the result instead of reversing the outcome, so equal rows keep their order
  // both ways. With rows {5, 7, 9} and keys 2, 1, 2, ascending gives {7, 5, 9} and descending {5,
  // 9, 7}.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = compare(a, b);
    return (descending ? -c : c) < 0;
  });
  std::vector<std::size_t> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = m_rows[order[i]];
  m_rows = std::move(sorted);
}

void CIntegrityControlPage::SortShownRows(int column, bool descending) {
  // The selection belongs to machines, not to places: it follows them.
  HWND list = m_list.m_hWnd;
  // Keyed by the index into m_machines, which sorting does not change; only the places in m_rows
  // move.
  std::map<std::size_t, UINT> states;
  for (int row : SelectedItems(list))
    states[m_rows[static_cast<std::size_t>(row)]] =
        static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED | LVIS_FOCUSED));
  // The focus may sit on a row that is not selected; such a row is missing from the loop above and
  // is added on its own.
  const int focused = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  if (focused >= 0 && !states.count(m_rows[static_cast<std::size_t>(focused)]))
    states[m_rows[static_cast<std::size_t>(focused)]] = LVIS_FOCUSED;
  CWaitCursor wait;
  SortRows(column, descending);
  m_filling = true;
  // The index -1 addresses all rows. Clearing them first is needed because the list keeps its
  // states by place, and the old places now hold other machines.
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  if (!states.empty()) {
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
      const auto found = states.find(m_rows[row]);
      if (found == states.end()) continue;
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      state.state = found->second;
      ::SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    }
  }
  // The same machines are selected as before, so the muted notifications leave no command out of
  // date.
  m_filling = false;
  ::InvalidateRect(list, nullptr, TRUE);
}

// Answers the list's request for one cell. Rows out of range are left unanswered, which covers a
// request that comes while the rows are being replaced.
void CIntegrityControlPage::OnGetDispInfo(NMLVDISPINFOW& info) {
  LVITEMW& item = info.item;
  if (item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= m_rows.size()) return;
  const std::size_t machine = m_rows[static_cast<std::size_t>(item.iItem)];
  if (machine >= m_machines.size()) return;
  const rarod::vm_info_t& vm = m_machines[machine];
  if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = MachineImage(vm);
  // The parameter is the machine's index in m_machines, not the row number, so it stays right for
  // the machine after a sort.
  if (item.mask & LVIF_PARAM) item.lParam = static_cast<LPARAM>(machine);
  if (item.mask & LVIF_TEXT) {
    // Pointed at, not copied: the list copies the text before it asks again.
    switch (item.iSubItem) {
      case 0: item.pszText = const_cast<wchar_t*>(vm.name.c_str()); break;
      case 4: item.pszText = const_cast<wchar_t*>(vm.host.c_str()); break;
      default:
        // Kept in a member because the pointer is read after this function has returned; the next
        // request overwrites it.
        m_dispText = MachineCellText(machine, item.iSubItem);
        item.pszText = m_dispText.data();
        break;
    }
  }
}

// First and last row are the same, so one row is repainted, and painting fetches its texts anew.
void CIntegrityControlPage::RedrawListRow(int row) {
  ::SendMessageW(m_list.m_hWnd, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

void CIntegrityControlPage::OnTextChanged(std::wstring text) {
  if (!m_loaded) return;
  // The machines are not read again: the filter works on the records held, and the selection
  // starts over at the first match.
  m_filter = std::move(text);
  FillVmList();
  UpdateControls();
}

// ---- the tree ----------------------------------------------------------------

int CIntegrityControlPage::InsertNode(const rarod::tree_node_t& node, int parentRow) {
  // Each node lives in its own allocation, so its address stays the same when the vector grows.
  // The tree model keeps that bare address as the item's user data.
  m_treeNodes.push_back(std::make_unique<rarod::tree_node_t>(node));
  rarod::tree_node_t* held = m_treeNodes.back().get();
  int image = NodeImage(node.kind);
  std::wstring state, level, categories;
  if (node.kind == kNodeMachine) {
    // text_d holds the machine's uid and is the key into m_treeVms, so a machine's record must be
    // stored before its node is inserted. Without a record the row gets image 3 and no state text.
    const auto found = m_treeVms.find(node.text_d);
    image = found == m_treeVms.end() ? 3 : MachineImage(found->second);
    if (found != m_treeVms.end()) state = StateText(found->second.number_b);
    level = m_vmMarkers.GetObjectSmarkerLevelName(node.text_d);
    categories = m_vmMarkers.GetObjectSmarkerCategoriesText(node.text_d);
  }
  const int row = m_treeModel.InsertItem(node.label, image, parentRow, held, node.kind == kNodeMachine);
  // The order makes the columns: state is 1, level 2, categories 3. SetStateCell and
  // SetMarkerCells write by these numbers.
  m_treeModel.AddSubItem(row, state, -1);
  m_treeModel.AddSubItem(row, level, -1);
  m_treeModel.AddSubItem(row, categories, -1);
  return row;
}

void CIntegrityControlPage::BuildTree(const std::vector<rarod::target_t>& shown) {
  // Marks the nodes handed out so far as gone. An answer in ExpandNode compares this count with
  // the one it was asked under before it uses its node pointer.
  ++m_treeBuilds;
  m_tree.Refill([&] {
    // The model is cleared first, since its items point at the nodes freed by the next line.
    m_treeModel.Clear();
    m_treeNodes.clear();
    m_treeVms.clear();
    int root = -1;
    // Several vCenters get a common root row; a single one stands at the top level itself, with
    // parent -1.
    if (shown.size() > 1) {
      rarod::tree_node_t node;
      node.kind = kNodeVCenter;
      node.label = Text(580);
      // The root is made here and its children are inserted below, so it is marked as already
      // asked and ExpandNode sends no call for it.
      node.flag = true;
      root = InsertNode(node, -1);
    }
    for (const auto& vcenter : shown) {
      rarod::tree_node_t node;
      node.kind = kNodeVCenter;
      node.name = console::GetHostFromUrl(vcenter.name);
      node.label = node.text_c = node.name;
      InsertNode(node, root);
    }
  });
}

CIntegrityControlPage::STreeRead CIntegrityControlPage::ReadTree(const rarod::creds_t& creds,
                                                                 std::int32_t serverKind) {
  // The optional fields tell how far the read came. An exception is kept in the record and not
  // thrown, so that ApplyTree can still use the markers read before it.
  STreeRead read;
  try {
    console::CSmarkersCache markers;
    markers.Load(static_cast<rarod::partaker_type_t>(kVmPartaker));
    read.markers = std::move(markers);
    if (serverKind == rarod::TARGET_ESXI) return read;
    std::vector<rarod::target_t> linked;
    read.serverKind = cmidGetLinkedVCenters(creds, &linked);
    if (*read.serverKind != rarod::TARGET_VCENTER) return read;
    std::vector<rarod::target_t> registered;
    cmidEnumTargets(6, &registered);
    read.shown = ShownVCenters(linked, registered);
  } catch (...) {
    read.error = std::current_exception();
  }
  return read;
}

// The tree empties once the markers are read, and fills when the vCenters
// shown are; a read that failed after the markers leaves it empty.
void CIntegrityControlPage::ApplyTree(STreeRead read) {
  if (read.markers) {
    m_vmMarkers = std::move(*read.markers);
    BuildTree({});
  }
  if (read.serverKind) m_serverKind = *read.serverKind;
  if (read.shown) {
    BuildTree(*read.shown);
    // Cleared only when the vCenters have arrived; after a failure the tree stays marked as stale.
    m_reloadTree = false;
  }
  // Thrown on last, after the usable parts are in place; the caller reports it.
  if (read.error) std::rethrow_exception(read.error);
}

const rarod::tree_node_t* CIntegrityControlPage::NodeAt(int row) const {
  const ob_ctl::TreeListItem* item = m_treeModel.GetItem(row);
  return item ? static_cast<const rarod::tree_node_t*>(item->userData) : nullptr;
}

// A row's children are read on the page's worker under the wait cursor and
// put under it when the answer comes. The row is asked once: an opening while
// its answer is out asks nothing, a refused one may be asked again.
void CIntegrityControlPage::ExpandNode() {
  const std::vector<int> selected = SelectedItems(m_tree.m_hWnd);
  if (selected.empty()) return;
  auto* node = const_cast<rarod::tree_node_t*>(NodeAt(selected.front()));
  // The flag means that the children are asked for or already there. Machines have none to ask
  // for.
  if (node == nullptr || node->flag || node->kind == kNodeMachine) return;
  std::optional<rarod::creds_t> creds;
  try {
    creds = Credentials();
  } catch (const std::exception& e) {
    ShowError(167, e);
    return;
  }
  if (!creds) return;
  // The worker gets a copy, because the node itself may be freed on the window thread while the
  // call is out.
  const rarod::tree_node_t asked = *node;
  // Set only once the credentials are there, so giving none leaves the row ready to be opened
  // again.
  node->flag = true;
  struct SChildren {
    std::vector<rarod::tree_node_t> children;
    std::vector<rarod::vm_info_t> vms;
  };
  m_calls.Run(
      [creds = *creds, asked] {
        SChildren read;
        cmidGetNodeChildren(creds, asked, &read.children, &read.vms);
        return read;
      },
      [this, node, built = m_treeBuilds](const console::CCallAnswer<SChildren>& answer) {
        // This test must stay in front of any use of `node`: after another build the pointer leads
        // to freed memory.
        if (built != m_treeBuilds) return;  // the tree was built again meanwhile: its rows are gone
        int row = -1;
        // The row is looked up by its node, because other rows may have been opened or folded
        // while the call was out and the old number need not fit any more.
        for (int at = 0; at < m_treeModel.GetCount() && row < 0; ++at)
          if (NodeAt(at) == node) row = at;
        try {
          const SChildren& read = answer.Get();
          if (row < 0) {
            node->flag = false;  // folded away meanwhile: asked again when opened
            return;
          }
          for (const auto& vm : read.vms) m_treeVms.emplace(vm.uid, vm);  // one met before stays as it was
          m_tree.Refill([&] {
            if (read.children.empty()) m_treeModel.SetMarked(row, true);
            for (const auto& child : read.children) InsertNode(child, row);
            // The new rows were appended: closing and opening the row puts them under it.
            m_treeModel.Expand(row, false);
            m_treeModel.Expand(row, true);
          });
        } catch (const std::exception& e) {
          node->flag = false;
          ShowError(167, e);
        }
        UpdateControls();
      },
      true);
}

// On a single row at most one of the two acts: ExpandNode passes over machines, and OnVmInfo
// returns when no machine is selected.
void CIntegrityControlPage::OnTreeActivate() {
  ExpandNode();
  UpdateControls();
  OnVmInfo();
}

void CIntegrityControlPage::OnTreeClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  ::ScreenToClient(m_tree.m_hWnd, &cursor);
  const std::vector<int> selected = SelectedItems(m_tree.m_hWnd);
  if (!selected.empty()) {
    Invalidate();
    const ob_ctl::TreeListItem* item = m_treeModel.GetItem(selected.front());
    const int level = item ? item->level : 0;
    // Only a click on the row's expander opens it. Each level is indented by 16 pixels, so at
    // level 0 x must be 3 to 13 and at level 1 19 to 29.
    if (cursor.x > 16 * level + 2 && cursor.x < 16 * level + 14) ExpandNode();
  }
  UpdateControls();
}

// The label comes back right after the request; the children themselves arrive later with the
// worker's answer.
std::wstring CIntegrityControlPage::ExpandRow(int row) {
  SelectRows({row});
  ExpandNode();
  return NodeAt(row) ? NodeAt(row)->label : std::wstring();
}

// ---- views and rows ------------------------------------------------------------

void CIntegrityControlPage::SetViewMode(int view) {
  // Only visibility changes here, no data is read. Both controls keep their rows, and the button
  // shown is the one that leads to the other view.
  m_view = view;
  const auto show = [this](int id, bool visible) {
    if (HWND item = GetDlgItem(id)) ::ShowWindow(item, visible ? SW_SHOW : SW_HIDE);
  };
  show(kIdListView, view == 1);
  show(1031, view == 1);
  show(kIdTreeView, view == 0);
  show(1032, view == 0);
  show(kIdList, view == 0);
  if (m_filterBox.m_hWnd) ::ShowWindow(m_filterBox.m_hWnd, view == 0 ? SW_SHOW : SW_HIDE);
  show(kIdTree, view == 1);
  ::SetDlgItemTextW(m_hWnd, kIdViewCaption, Text(view == 1 ? 579 : 578).c_str());
}

// The view shown now is read on the page's worker under the wait cursor and
// refilled when the answer is applied; `keepSelection`: the list keeps the
// machines selected then.
void CIntegrityControlPage::ReadShownView(const rarod::creds_t& creds, bool keepSelection) {
  Invalidate();
  if (m_view == 1) {
    // The server kind is copied into the call, since the worker must not read the page's members.
    m_calls.Run([creds, serverKind = m_serverKind] { return ReadTree(creds, serverKind); },
                [this](const console::CCallAnswer<STreeRead>& answer) {
                  try {
                    ApplyTree(answer.Get());
                  } catch (const std::exception& e) {
                    ShowError(167, e);
                  }
                  UpdateControls();
                },
                true);
    return;
  }
  m_calls.Run([creds] { return ReadVms(creds); },
              [this, keepSelection](const console::CCallAnswer<SVmsRead>& answer) {
                try {
                  // Getting the answer comes first, as a failed read throws here and leaves the
                  // rows alone. The selection is saved next, because ApplyVms deletes the rows it
                  // is read from.
                  SVmsRead read = answer.Get();
                  if (keepSelection) SaveSelection();
                  ApplyVms(std::move(read));
                  FillVmList();
                } catch (const std::exception& e) {
                  ShowError(167, e);
                }
                UpdateControls();
              },
              true);
}

// The view shows at once; a view not read yet (or told to reload) is read on
// the worker and filled when the answer comes. Commands wait for the answer,
// so the view it fills is still the one shown.
void CIntegrityControlPage::SwitchView(int view) {
  SetViewMode(view);
  if ((m_view == 0 && m_reloadList) || (m_view == 1 && m_reloadTree)) {
    std::optional<rarod::creds_t> creds;
    try {
      creds = Credentials();
    } catch (const std::exception& e) {
      ShowError(167, e);
    }
    // Without credentials the view stays as it was filled before, and its reload flag remains set
    // for the next time.
    if (creds) ReadShownView(*creds, false);
  }
  PostMessage(WM_USER + 20);
}

// The credentials are asked here; the view shown when the command came is
// read again on the worker (the list keeps the machines selected then).
void CIntegrityControlPage::Refresh() {
  std::optional<rarod::creds_t> creds;
  try {
    creds = Credentials();
  } catch (const std::exception& e) {
    ShowError(167, e);
  }
  if (!creds) {
    UpdateControls();
    return;
  }
  ReadShownView(*creds, true);
}

int CIntegrityControlPage::Rows() const {
  return static_cast<int>(::SendMessageW(m_view == 1 ? m_tree.m_hWnd : m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring CIntegrityControlPage::CellText(int row, int column) const {
  if (m_view == 1) {
    const ob_ctl::TreeListItem* item = m_treeModel.GetItem(row);
    if (!item) return {};
    if (column == 0) return item->data->text;
    // Column 0 is the item's own text, so column 1 is sub-item 0. The tree is read from its model,
    // the list by asking the control.
    const auto index = static_cast<std::size_t>(column - 1);
    return index < item->data->subItems.size() ? item->data->subItems[index]->text : std::wstring();
  }
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  ::SendMessageW(m_list.m_hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// Replaces the selection: all rows are cleared, then the given ones selected, the first of them
// with the focus. An empty vector just clears.
void CIntegrityControlPage::SelectRows(const std::vector<int>& rows) {
  HWND list = m_view == 1 ? m_tree.m_hWnd : m_list.m_hWnd;
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int row : rows) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | (row == rows.front() ? LVIS_FOCUSED : 0);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  UpdateControls();
}

std::vector<int> CIntegrityControlPage::SelectedRows() const {
  return SelectedItems(m_view == 1 ? m_tree.m_hWnd : m_list.m_hWnd);
}

// The pointer leads into m_machines or m_treeVms and is good only until those are read anew, so
// calls that outlast this moment copy the record or its fields. Containers and rows out of range
// give null.
rarod::vm_info_t* CIntegrityControlPage::MachineOfRow(int row) {
  if (m_view == 0) return const_cast<rarod::vm_info_t*>(ListMachine(row));
  const rarod::tree_node_t* node = NodeAt(row);
  if (node == nullptr || node->kind != kNodeMachine) return nullptr;
  return &m_treeVms[node->text_d];  // an absent key gives an empty record
}

// Container rows are left out, so the result can be shorter than the selection, or empty although
// rows are selected.
std::vector<std::pair<int, rarod::vm_info_t*>> CIntegrityControlPage::SelectedMachines() {
  std::vector<std::pair<int, rarod::vm_info_t*>> out;
  for (int row : SelectedRows()) {
    if (rarod::vm_info_t* vm = MachineOfRow(row)) out.emplace_back(row, vm);
  }
  return out;
}

std::wstring CIntegrityControlPage::MarkerKeyOfRow(HWND list, int row) const {
  // The asking control decides, not the view shown, because the list and the tree number their
  // rows differently. A container's key is empty.
  if (list == m_list.m_hWnd) {
    const rarod::vm_info_t* vm = ListMachine(row);
    return vm ? vm->uid : std::wstring();
  }
  const rarod::tree_node_t* node = NodeAt(row);
  return node && node->kind == kNodeMachine ? node->text_d : std::wstring();
}

std::vector<COLORREF> CIntegrityControlPage::GetCategoryColors(HWND list, int row) {
  std::vector<COLORREF> colours;
  for (std::uint32_t colour : m_vmMarkers.GetObjectSmarkerCategoryColors(MarkerKeyOfRow(list, row)))
    colours.push_back(static_cast<COLORREF>(colour));
  return colours;
}

int CIntegrityControlPage::GetLevelId(HWND list, int row) {
  return static_cast<int>(m_vmMarkers.GetObjectSmarkerLevelId(MarkerKeyOfRow(list, row)));
}

// The tree keeps its texts in the model, so the cell is written there. The list has no stored
// text: changing the mark and repainting the row is enough.
void CIntegrityControlPage::SetStateCell(int row, std::int32_t state) {
  if (m_view == 1) {
    m_tree.Refill([&] { m_treeModel.SetSubItemText(row, 1, StateText(state), -1); });
  } else if (const rarod::vm_info_t* vm = ListMachine(row)) {
    // The list shows the record's state; 'R' only until the results come.
    if (state == 'R') m_recalculating.insert(vm->uid);
    else m_recalculating.erase(vm->uid);
    RedrawListRow(row);
  }
}

void CIntegrityControlPage::SetMarkerCells(int row, const std::wstring& uid) {
  // Both texts come from m_vmMarkers, so the cache must be updated before this is called.
  const std::wstring level = m_vmMarkers.GetObjectSmarkerLevelName(uid);
  const std::wstring categories = m_vmMarkers.GetObjectSmarkerCategoriesText(uid);
  if (m_view == 1) {
    m_tree.Refill([&] {
      m_treeModel.SetSubItemText(row, 2, level, -1);
      m_treeModel.SetSubItemText(row, 3, categories, -1);
    });
  } else {
    RedrawListRow(row);  // its cells are read from the markers
  }
}

// Brings the view that is not shown up to date after a marker change; the shown one was written
// row by row through SetMarkerCells.
void CIntegrityControlPage::SyncSmarkerCells(const std::set<std::wstring>& uids) {
  if (m_view == 1) {
    // The hidden list: each row of those machines (its cells are read from the markers).
    std::vector<std::wstring> rowUids;
    rowUids.reserve(m_rows.size());
    for (std::size_t index : m_rows) rowUids.push_back(m_machines[index].uid);
    for (std::size_t i : RowsOfUids(rowUids, uids)) RedrawListRow(static_cast<int>(i));
  } else {
    // The hidden tree: every machine row of those machines, shown or folded.
    std::vector<std::wstring> rowUids;
    for (const auto& node : m_treeNodes) rowUids.push_back(node->kind == kNodeMachine ? node->text_d : L"");
    // These are places in m_treeNodes, not tree rows, so they only tell whether a refill is
    // needed; the loop below finds the real rows by uid.
    const auto rows = RowsOfUids(rowUids, uids);
    if (rows.empty()) return;
    m_tree.Refill([&] {
      for (int row = 0; row < m_treeModel.GetCount(); ++row) {
        const rarod::tree_node_t* node = NodeAt(row);
        if (!node || node->kind != kNodeMachine || !uids.count(node->text_d)) continue;
        m_treeModel.SetSubItemText(row, 2, m_vmMarkers.GetObjectSmarkerLevelName(node->text_d), -1);
        m_treeModel.SetSubItemText(row, 3, m_vmMarkers.GetObjectSmarkerCategoriesText(node->text_d), -1);
      }
    });
  }
}

// Writes a new state to the records of both views and to both controls, so switching views does
// not bring an old state back. The 'R' mark goes as well, because the record now holds the result.
void CIntegrityControlPage::ApplyState(const std::wstring& uid, std::int32_t state) {
  // An empty uid would match all the machines that have none.
  if (uid.empty()) return;
  for (auto& vm : m_machines)
    if (vm.uid == uid) vm.number_b = state;
  m_recalculating.erase(uid);
  const auto found = m_treeVms.find(uid);
  if (found != m_treeVms.end()) found->second.number_b = state;
  for (std::size_t row = 0; row < m_rows.size(); ++row)
    if (m_machines[m_rows[row]].uid == uid) RedrawListRow(static_cast<int>(row));
  m_tree.Refill([&] {
    for (int row = 0; row < m_treeModel.GetCount(); ++row) {
      const rarod::tree_node_t* node = NodeAt(row);
      if (node && node->kind == kNodeMachine && node->text_d == uid)
        m_treeModel.SetSubItemText(row, 1, StateText(state), -1);
    }
  });
}

void CIntegrityControlPage::UpdateControls() {
  const std::vector<int> rows = SelectedRows();
  const int count = Rows();
  // Shows "40" for forty rows without a selection and "3 / 40" with three of them selected. The
  // count is that of the rows shown, after filtering.
  const std::wstring status =
      rows.empty() ? std::to_wstring(count) : std::to_wstring(rows.size()) + L" / " + std::to_wstring(count);
  ::SetDlgItemTextW(m_hWnd, kIdStatus, status.c_str());
  std::vector<SSelectedRow> selected;
  for (int row : rows) {
    const rarod::tree_node_t* node = m_view == 1 ? NodeAt(row) : nullptr;
    if (m_view == 1 && (node == nullptr || node->kind != kNodeMachine)) {
      // A container still counts as a selected row: it clears the flags that need machines only,
      // so a mixed selection switches those commands off.
      selected.push_back({false, 0, false, 0});
      continue;
    }
    const rarod::vm_info_t* vm = MachineOfRow(row);
    if (vm) selected.push_back({true, vm->number_b, !vm->uid.empty(), vm->number_a});
  }
  // The busy flag is that of the recalculation, not of m_calls; commands given during a daemon
  // call are held back by OnCommand instead.
  const SControlStates states = ComputeControls(ComputeSelectionFlags(selected), m_recalc.Busy(), m_serverKind, m_view);
  // Controls missing from the map are not touched, which is how the busy result leaves the others
  // as they are.
  for (const auto& [id, enabled] : states.enabled) {
    if (HWND item = GetDlgItem(id)) ::EnableWindow(item, enabled ? TRUE : FALSE);
  }
  if (states.acceptCaption) {
    const std::wstring caption = Text(states.acceptCaption);
    ::SetDlgItemTextW(m_hWnd, kIdAccept, caption.c_str());
    // The link paints the label it holds.
    if (m_acceptLink) {
      m_acceptLink->SetLabel(caption.c_str());
      ::InvalidateRect(m_acceptLink->m_hWnd, nullptr, TRUE);
    }
  }
  Invalidate();
}

// ---- window ------------------------------------------------------------------

LRESULT CIntegrityControlPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Published before the loader starts, since Load posts its message to this window.
  m_window = m_hWnd;
  m_calls.Attach(m_hWnd);
  // Read before the loader starts because Load takes its copy of m_storedList then. If the setting
  // cannot be read, the member keeps its value and the page opens all the same.
  if (m_seams.storedListView) {
    try {
      m_storedList = m_seams.storedListView();
    } catch (const std::exception& e) {
      ob_log::WarningFormat("%s", ob::GetExceptionText(e));
    }
  }
  RECT client{};
  GetClientRect(&client);
  m_initialSize = {client.right, client.bottom};
  // The children's places are taken in client coordinates before anything is moved; OnSize works
  // out each later layout from them.
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    m_initialRects[::GetDlgCtrlID(child)] = r;
  }
  // A link's picture holds two images side by side (disabled, enabled) and
  // shows one: it is as wide as it is high, clear of its link's text.
  for (int id : {1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1022, 1023}) {
    const auto found = m_initialRects.find(id);
    if (found == m_initialRects.end()) continue;
    // Changed by reference, so OnSize will use the square too. A picture 32 wide and 16 high
    // becomes 16 by 16.
    RECT& r = found->second;
    r.right = r.left + (r.bottom - r.top);
    ::MoveWindow(GetDlgItem(id), r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  }
  ob_ctl::ISkinControl* made = nullptr;
  if (HWND title = GetDlgItem(console::kPageCaptionId);
      title && ob_ctl::CreateCustomFontStatic(title, made, 16, 400, L"Oswald Regular") && made) {
    m_links.emplace_back(made);
  }
  for (int id : {kIdVmInfo, kIdSetMarker, kIdAccept, kIdRollback, kIdRefresh, kIdListView, kIdTreeView, kIdShowEvents,
                 kIdCheckMarkers, kIdGuestFiles, kIdImport}) {
    made = nullptr;
    const std::wstring tip = id == kIdGuestFiles ? Text(481) : id == kIdImport ? Text(482) : std::wstring();
    if (HWND item = GetDlgItem(id); item && ob_ctl::CreateHotLink(item, made, 0, 0, 0, 400, true, L"", tip) && made) {
      m_links.emplace_back(made);
      // A second, bare pointer to a control owned by m_links; UpdateControls uses it to change the
      // painted label.
      if (id == kIdAccept) m_acceptLink = dynamic_cast<ob_ctl::CHotLink*>(made);
    }
  }
  // The pictures beside the links, magenta transparent: each shows its grey
  // image while its link is disabled; the refresh picture has one image.
  for (int id : {1014, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1022, 1023}) {
    made = nullptr;
    if (HWND item = GetDlgItem(id); item && ob_ctl::CreateMaskBitmap(item, made, RGB(255, 0, 255), id != 1014) && made)
      m_links.emplace_back(made);
  }
  // The filter box over its placeholder.
  if (HWND place = GetDlgItem(kIdFilterPlace)) {
    // The placeholder's rectangle gives the box its place; the placeholder is hidden but stays in
    // m_initialRects, and OnSize moves the box along with it.
    RECT r = m_initialRects[kIdFilterPlace];
    m_filterBox.Create(m_hWnd);
    ::SetWindowPos(m_filterBox.m_hWnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
    ::ShowWindow(place, SW_HIDE);
  }
  SetUpViews();
  for (int id : {static_cast<int>(kIdCheckMarkers), 1023}) {
    if (HWND item = GetDlgItem(id)) ::ShowWindow(item, SW_HIDE);
  }
  // A first guess from the stored setting; OnLoaded sets the view again once the server kind is
  // known.
  SetViewMode(m_storedList ? 0 : 1);
  UpdateControls();
  // Started last, when the controls and columns that OnLoaded fills are in place.
  m_loader.Start(this);
  return TRUE;
}

void CIntegrityControlPage::SetUpViews() {
  HWND list = GetDlgItem(kIdList);
  m_list.SubclassWindowKeepStyles(list);
  m_list.SetDefaultExtendedStyle();
  m_list.SetColumnSource(this);
  m_list.SetMarkerColumns(2, 3);
  // With this set, a header click sorts the page's rows through SortShownRows and the list shows
  // only the arrow.
  m_list.sortRows = [this](int column, bool descending) { SortShownRows(column, descending); };
  // The default widths are shares that add up to 100; they remain in use if the stored layout
  // cannot be read.
  ob_console::ListColumnsLayout layout = ob_console::DefaultLayout({27, 23, 15, 17, 18});
  try {
    layout = ob_console::CCfgImpl::Instance().GetVmsList();
  } catch (const std::exception& e) {
    ob_log::WarningFormat("%s", ob::GetExceptionText(e));
  }
  ob_console::ApplyColumnsLayout(layout, list, {Text(141), Text(364), Text(248), Text(249), Text(1461)});
  m_images.Reset(MachineImages(m_resources));
  if (!m_images.IsNull()) m_list.SetImageList(m_images, LVSIL_SMALL);

  HWND tree = GetDlgItem(kIdTree);
  m_tree.SubclassWindow(tree);
  ::SendMessageW(tree, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT,
                 LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  m_tree.SetColumnSource(this);
  RECT client{};
  ::GetClientRect(tree, &client);
  // The scroll bar's width is taken off beforehand, so its appearance does not push the columns
  // past the edge. Of 500 pixels left, the columns get 200, 100, 100 and 100.
  const int w = client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{141, 2 * w / 5}, {364, w / 5}, {248, w / 5}, {249, w / 5}};
  for (int i = 0; i < 4; ++i) {
    ob_console::InsertColumn(tree, i, Text(columns[i].first), columns[i].second);
  }
  m_treeImages.Reset(MachineImages(m_resources));
  if (!m_treeImages.IsNull()) m_tree.SetImageList(m_treeImages, LVSIL_SMALL);
  m_tree.SetDataSource(&m_treeModel);
}

LRESULT CIntegrityControlPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  const Operation operation = Route(WM_COMMAND, id, code);
  // UpdateControls and TreeClick come from notifications, so they are not run from a command
  // message.
  if (operation == Operation::None || operation == Operation::UpdateControls || operation == Operation::TreeClick) {
    handled = FALSE;
    return 0;
  }
  // A command given while a call is out runs after its answer is applied.
  m_calls.WhenIdle([this, operation, id] { RunOperation(operation, id); });
  return 0;
}

// This may run well after the command was given, so the operations read the selection when they
// start and not when the button was pressed.
void CIntegrityControlPage::RunOperation(Operation operation, int id) {
  switch (operation) {
    case Operation::Refresh: Refresh(); break;
    case Operation::Accept: OnAccept(); break;
    case Operation::Rollback: Rollback(false); break;
    case Operation::GuestFiles: OnGuestFiles(); break;
    case Operation::Import: OnImportChecksums(); break;
    case Operation::VmInfo: OnVmInfo(); break;
    case Operation::SwitchView: SwitchView(id == kIdListView ? 0 : 1); break;
    case Operation::ShowEvents: OnShowEvents(); break;
    case Operation::CheckMarkers: OnCheckSmarkers(); break;
    case Operation::SetMarker: OnSetSmarker(); break;
    case Operation::TreeActivate: OnTreeActivate(); break;
    default: break;
  }
}

// Text requests and custom drawing are answered before routing, since they belong to one control's
// rows. What remains is mapped by Route; unlike the commands, it runs at once even while a call is
// out.
LRESULT CIntegrityControlPage::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->code == LVN_GETDISPINFOW && m_list.m_hWnd && header->hwndFrom == m_list.m_hWnd) {
    OnGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(lParam));
    return 0;
  }
  // The tree answers for its rows from its model (it draws them itself; a
  // reader of the list's texts asks it this way).
  if (header->code == LVN_GETDISPINFOW && m_tree.m_hWnd && header->hwndFrom == m_tree.m_hWnd)
    return ::SendMessageW(m_tree.m_hWnd, OCM_NOTIFY, wParam, lParam);
  if (header->code == NM_CUSTOMDRAW) {
    LRESULT result = 0;
    if (m_list.m_hWnd && header->hwndFrom == m_list.m_hWnd &&
        m_list.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0)) {
      return result;
    }
    if (m_tree.m_hWnd && header->hwndFrom == m_tree.m_hWnd &&
        m_tree.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0)) {
      return result;
    }
    handled = FALSE;
    return 0;
  }
  switch (Route(WM_NOTIFY, static_cast<int>(header->idFrom), static_cast<int>(header->code))) {
    case Operation::UpdateControls: {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      // Only a real change of selection or focus counts. Filling and sorting set m_filling,
      // because each row they touch would otherwise cause a full update.
      if (!m_filling && (change->uChanged & LVIF_STATE) && change->uNewState != change->uOldState) UpdateControls();
      break;
    }
    case Operation::VmInfo: OnVmInfo(); break;
    case Operation::TreeActivate: OnTreeActivate(); break;
    case Operation::TreeClick: OnTreeClick(); break;
    default: handled = FALSE; return 0;
  }
  return 0;
}

LRESULT CIntegrityControlPage::OnUpdateControlsMessage(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateControls();
  return 0;
}

LRESULT CIntegrityControlPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // The answers' functions run inside this call, on the window thread, which is why they may use
  // the page's members without a lock.
  m_calls.Deliver();
  return 0;
}

LRESULT CIntegrityControlPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // There are two reasons for the wait cursor: a call on m_calls that wants it, or a running
  // recalculation. TRUE ends the message so that the default cursor is not set over it.
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  if (!m_recalc.Busy()) {
    handled = FALSE;
    return 0;
  }
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  return TRUE;
}

LRESULT CIntegrityControlPage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // The size is still zero before OnInitDialog has taken the measurements, so an early message
  // moves nothing.
  if (m_initialSize.cx == 0) return 0;
  // Never below zero, so controls do not shrink under their template size. Going from 800 x 600 to
  // 1000 x 700 gives dx 200 and dy 100: the list grows by both, the links move 200 to the right.
  const int dx = std::max(0, static_cast<int>(LOWORD(lParam)) - static_cast<int>(m_initialSize.cx));
  const int dy = std::max(0, static_cast<int>(HIWORD(lParam)) - static_cast<int>(m_initialSize.cy));
  for (const auto& [id, r] : m_initialRects) {
    HWND item = GetDlgItem(id);
    if (!item) continue;
    // Starts from the first rectangle each time, not from the current one, so repeated sizing adds
    // no drift.
    RECT to = r;
    if (id == console::kPageCaptionId) {
      to.right += dx;
    } else if (id == 1060 || id == kIdList || id == kIdTree) {
      to.right += dx;
      to.bottom += dy;
    } else if (id == kIdRefresh || id == 1014) {
      ::OffsetRect(&to, dx, dy);
    } else if (id != kIdViewCaption) {
      ::OffsetRect(&to, dx, 0);
    }
    ::MoveWindow(item, to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
    if (id == kIdFilterPlace && m_filterBox.m_hWnd) {
      ::MoveWindow(m_filterBox.m_hWnd, to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
    }
  }
  return 0;
}

LRESULT CIntegrityControlPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // From here on Load posts no more messages to this window.
  m_window = nullptr;
  try {
    // The stored layout is the starting point, and it is written back only if the list's columns
    // could be captured. An error is logged and goes no further, so that the shutdown steps below
    // still run.
    ob_console::ListColumnsLayout layout = ob_console::CCfgImpl::Instance().GetVmsList();
    if (m_list.m_hWnd && ob_console::CaptureColumnsLayout(layout, m_list.m_hWnd))
      ob_console::CCfgImpl::Instance().UseVmsList(layout);
    if (m_seams.storeListView) m_seams.storeListView(m_view == 0);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("%s", ob::GetExceptionText(e));
  }
  // The worker holds no part of the page; still, the page waits for it a while
  // so that its machines are not left half done by a closing console.
  if (!m_recalc.WaitFor(std::chrono::milliseconds(5000)))
    ob_log::Warning("The checksum recalculation is still running as the integrity page closes.");
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

// ---- commands ------------------------------------------------------------------

void CIntegrityControlPage::OnVmInfo() {
  try {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    const auto machines = SelectedMachines();
    if (machines.empty()) return;
    // One machine without uid in the selection stops the command; otherwise the first selected
    // machine is shown, whatever number is selected.
    for (const auto& [row, vm] : machines)
      if (vm->uid.empty()) return;
    if (m_seams.details) m_seams.details(::GetActiveWindow(), *machines.front().second, StateText(machines.front().second->number_b));
  } catch (const std::exception& e) {
    ShowError(326, e);
  }
}

void CIntegrityControlPage::OnGuestFiles() {
  const std::vector<int> rows = SelectedRows();
  if (rows.size() != 1) return;
  rarod::vm_info_t* vm = MachineOfRow(rows.front());
  if (vm == nullptr) return;
  std::wstring uid = vm->uid;
  // In the tree the node's own uid is used, because MachineOfRow gives an empty record for a
  // machine whose details did not come with its node.
  if (m_view == 1) uid = NodeAt(rows.front())->text_d;
  if (uid.empty()) return;
  if (m_seams.guestFiles) {
    m_seams.guestFiles(::GetActiveWindow(), uid);
    return;
  }
  CGuestFilesDlg dialog(uid, m_resources, GuestFilesSeams());
  dialog.DoModal(::GetActiveWindow());
}

// Passes the page's own hooks on to the dialog, with the error hook fixed to show. storeLayout is
// left empty, so the dialog keeps its layout in the console's settings store.
SGuestFilesSeams CIntegrityControlPage::GuestFilesSeams() const {
  SGuestFilesSeams seams;
  seams.credentials = m_seams.credentials;
  seams.ask = m_seams.ask;
  seams.inform = m_seams.inform;
  if (m_seams.error) {
    seams.error = [error = m_seams.error](HWND over, unsigned id, const std::exception& e) { error(over, id, e, true); };
  }
  seams.openFile = m_seams.openGuestFile;
  return seams;
}

void CIntegrityControlPage::OnShowEvents() {
  const auto machines = SelectedMachines();
  if (machines.empty()) return;
  if (m_seams.showEvents) m_seams.showEvents(m_hWnd, machines.front().second->uid);
}

// Accepting one machine whose configuration or files changed shows its changes
// first. What the changes dialog needs is read in three calls on the page's
// worker, in the order the daemon was always asked: the machine's state; its
// configuration's differences and changed files; the infrastructure (after the
// credentials, asked on the window thread) and its monitored parameters. The
// dialog and what it answers follow the last answer.
void CIntegrityControlPage::OnAccept() {
  const std::vector<int> rows = SelectedRows();
  const rarod::vm_info_t* vm = rows.size() == 1 ? MachineOfRow(rows.front()) : nullptr;
  // Several machines, a container or a machine without uid have no single set of changes to show,
  // so the plain question comes at once.
  if (vm == nullptr || vm->uid.empty()) {
    AskAccept();
    return;
  }
  struct SPolicy {
    rarod::INTEG_STATE state{};
    std::uint64_t time = 0;
  };
  // The answer works on its own copy of the machine, as the record behind `vm` may have been
  // replaced by then. A failed state query ends the command without asking anything.
  m_calls.Run(
      [uid = vm->uid] {
        SPolicy policy;
        cmidGetVmIntegrityPolicyState(uid, &policy.state, &policy.time);
        return policy;
      },
      [this, machine = *vm](const console::CCallAnswer<SPolicy>& answer) mutable {
        try {
          const SPolicy& policy = answer.Get();
          machine.number_b = static_cast<std::int32_t>(policy.state);
          machine.checksum_time = static_cast<std::int64_t>(policy.time);
        } catch (const std::exception& e) {
          ShowError(357, e);
          return;
        }
        // ApplyState carries the state alone, so the checksum time is stored here first.
        for (auto& held : m_machines)
          if (held.uid == machine.uid) held.checksum_time = machine.checksum_time;
        ApplyState(machine.uid, machine.number_b);
        // Only 'F' and 'X' go on to the changes; the other states get the plain question.
        if (machine.number_b != 'F' && machine.number_b != 'X') {
          AskAccept();
          return;
        }
        ReadChanges(machine);
      });
}

void CIntegrityControlPage::AskAccept() {
  std::wstring question = Text(388);
  const std::vector<int> rows = SelectedRows();
  if (rows.size() == 1) {
    const rarod::vm_info_t* vm = MachineOfRow(rows.front());
    // A single machine in state 'S' gets its own question, with the two "%s" filled from text_e
    // and host in that order.
    if (vm && !vm->uid.empty() && vm->number_b == 'S') question = FormatS(Text(1348), {vm->text_e, vm->host});
  }
  if (!m_seams.ask || !m_seams.ask(m_hWnd, question)) return;
  // Reached only after a yes; without a handler to ask with, nothing is recalculated.
  StartRecalculation();
}

void CIntegrityControlPage::ReadChanges(const rarod::vm_info_t& machine) {
  struct SChanges {
    std::vector<rarod::AttrGroupDiff> diff;
    bool general = false;
    std::vector<rarod::file_state_t> states;
  };
  // The comparison of the configuration is done on the worker as well, from a copy of the machine,
  // so the window stays responsive.
  m_calls.Run(
      [machine] {
        SChanges read;
        vmx_diff_ui::VmxProcessor processor(machine.text_e, machine.uid, machine.vmx);
        read.general = processor.HasUngroupedChanges();
        read.diff = processor.TakeDiff();
        cmidGetChangedFileStates(machine.uid, &read.states);
        return read;
      },
      [this, machine](const console::CCallAnswer<SChanges>& answer) {
        try {
          const SChanges& read = answer.Get();
          vmx_diff_ui::ChangedFiles files;
          const bool changedFiles = vmx_diff_ui::SplitChangedFiles(read.states, Text(10120), files);
          // With no differences and no changed files the dialog would be empty, so the plain
          // question takes its place.
          if (read.diff.empty() && !changedFiles) {
            AskAccept();
            return;
          }
          ShowChanges(machine, read.diff, read.general, files, changedFiles);
        } catch (const std::exception& e) {
          ShowError(357, e);
        }
      },
      true);
}

void CIntegrityControlPage::ShowChanges(const rarod::vm_info_t& machine, const std::vector<rarod::AttrGroupDiff>& diff,
                                        bool general, const vmx_diff_ui::ChangedFiles& files, bool changedFiles) {
  struct SInfrastructure {
    bool read = false;  // without credentials the page keeps what it read before
    std::vector<rarod::datastore_t> datastores;
    std::vector<rarod::port_group_t> portGroups;
    console::CSmarkersCache datastoreMarkers, networkMarkers;
    std::uint32_t mask = 0;
  };
  // Credentials() is evaluated while the capture is built, so it still runs on the window thread
  // and its news is queued ahead of this call. If it throws, the catch in the answer of
  // ReadChanges reports it.
  m_calls.Run(
      [creds = Credentials(), host = machine.text_e, uid = machine.uid] {
        SInfrastructure infra;
        if (creds) {
          cmidEnumDatastores(*creds, &infra.datastores);
          cmidGetServerPortGroups(*creds, host, &infra.portGroups);
          infra.datastoreMarkers.Load(static_cast<rarod::partaker_type_t>(kDatastorePartaker));
          infra.networkMarkers.Load(static_cast<rarod::partaker_type_t>(kNetworkPartaker));
          infra.read = true;
        }
        // The mask is asked by uid alone, so it is read with or without credentials.
        infra.mask = static_cast<std::uint32_t>(console::ParseInt(cmidGetVmIntegrityParamsState(uid)));
        return infra;
      },
      [this, machine, diff, general, files, changedFiles](const console::CCallAnswer<SInfrastructure>& answer) {
        try {
          const SInfrastructure& infra = answer.Get();
          if (infra.read) {
            m_datastores = infra.datastores;
            m_portGroups = infra.portGroups;
            m_datastoreMarkers = infra.datastoreMarkers;
            m_networkMarkers = infra.networkMarkers;
          }
          const auto changes = vmx_diff_ui::BuildChangeGroups(diff, infra.mask, machine.vmx, m_datastores, m_portGroups,
                                                              m_datastoreMarkers, m_networkMarkers);
          ob_log::Debug("Finish VMX changes processing. Init dialog.");
          // Rolling back restores the configuration file alone: offered only when
          // nothing but that file changed.
          const bool actionsAllowed = machine.number_b == 'X' && !changedFiles;
          ob_log::Debug("Show dialog.");
          // IDCANCEL ends the command, 1207 rolls back, and any other result accepts the changes
          // by recalculating. Without a handler for the dialog it counts as cancelled.
          const INT_PTR result = m_seams.changes
                                     ? m_seams.changes(::GetActiveWindow(), machine.name, actionsAllowed, changes, files)
                                     : IDCANCEL;
          if (result == IDCANCEL) return;
          if (result == 1207) {
            // `general` only selects the question: 1346 when there were ungrouped changes, 389
            // otherwise.
            Rollback(general);
            return;
          }
          StartRecalculation();
        } catch (const std::exception& e) {
          ShowError(357, e);
        }
      },
      true);
}

void CIntegrityControlPage::StartRecalculation() {
  // The jobs hold copies of the machines' fields, so the worker does not depend on records that a
  // refresh may replace.
  std::vector<vmx_diff_ui::SRecalcJob> jobs;
  const auto machines = SelectedMachines();
  jobs.reserve(machines.size());
  for (const auto& [row, vm] : machines) {
    jobs.push_back({vm->uid, vm->name, vm->text_e, vm->vmx});
    SetStateCell(row, 'R');
  }
  if (!m_recalc.Start(m_hWnd, std::move(jobs))) ob_log::Warning("A checksum recalculation is running already.");
  // With the recalculation running, ComputeControls switches the change commands off; OnRecalcDone
  // brings them back.
  UpdateControls();
}

LRESULT CIntegrityControlPage::OnRecalcDone(UINT, WPARAM, LPARAM, BOOL&) {
  // The worker ends right after posting this: wait for it (briefly) so that the
  // commands come back with the results.
  if (!m_recalc.WaitFor(std::chrono::milliseconds(2000))) ob_log::Warning("The checksum recalculation did not end.");
  const vmx_diff_ui::SRecalcResults results = m_recalc.TakeResults();
  // Each result also clears its machine's 'R' mark, so what is left in m_recalculating below are
  // the machines that gave none.
  for (const auto& [uid, state] : results.states) ApplyState(uid, state);
  // A machine without a result shows its record's state again.
  if (!m_recalculating.empty()) {
    m_recalculating.clear();
    ::InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
  }
  if (results.errors.empty()) {
    if (m_seams.inform) m_seams.inform(m_hWnd, Text(32799));
  } else if (m_seams.warn) {
    m_seams.warn(m_hWnd, Text(431), results.errors);
  }
  // Comes after the wait above, because the commands stay off for as long as m_recalc reports
  // itself busy.
  UpdateControls();
  return 0;
}

bool CIntegrityControlPage::Rollback(bool fromDialog) {
  CWaitCursor wait;
  Invalidate();
  // Returns true on a refusal too, so the result does not tell whether anything was rolled back.
  if (!m_seams.ask || !m_seams.ask(m_hWnd, Text(fromDialog ? 1346 : 389))) return true;
  struct SMachine {
    std::wstring uid, name, host, vmx;
    bool changed;
  };
  std::vector<SMachine> machines;
  // The fields are copied, since the records may change before the worker gets to them. A machine
  // without a name goes into the log by its uid.
  for (const auto& [row, vm] : SelectedMachines())
    machines.push_back({vm->uid, vm->name.empty() ? vm->uid : vm->name, vm->text_e, vm->vmx, vm->number_b == 'X'});
  // The machines are rolled back one after the other on the page's worker
  // under the wait cursor; the first refusal ends it. Their states, the box
  // and the commands follow the answer.
  struct SRolledBack {
    std::vector<std::wstring> uids;
    std::exception_ptr error;
  };
  m_calls.Run(
      [machines] {
        SRolledBack done;
        try {
          for (const SMachine& m : machines) {
            // Only machines in state 'X' when the command was given are rolled back; the others
            // are logged and passed over.
            if (m.changed) {
              ob_log::InfoFormat("Rolling back vmx file changes for '%1%' (vmx path: '%2%')  on '%3%' server.", m.name,
                                 m.vmx, m.host);
              cmidRollbackVmxChanges(m.host, m.vmx);
              done.uids.push_back(m.uid);
            } else {
              ob_log::InfoFormat("Skip rolling back vmx file changes for '%1%' (vmx path: '%2%')  on '%3%' server.",
                                 m.name, m.vmx, m.host);
            }
          }
        } catch (...) {
          // Kept beside the finished uids and not thrown, so the machines done before the failure
          // still get their new state.
          done.error = std::current_exception();
        }
        return done;
      },
      [this](const console::CCallAnswer<SRolledBack>& answer) {
        try {
          const SRolledBack& done = answer.Get();
          // The finished machines are set to 'S' first; then the stored error, if there is one, is
          // thrown on and replaces the success message.
          for (const auto& uid : done.uids) ApplyState(uid, 'S');
          if (done.error) std::rethrow_exception(done.error);
          if (m_seams.inform) m_seams.inform(m_hWnd, Text(360));
        } catch (const std::exception& e) {
          ShowError(358, e);
        }
        UpdateControls();
      },
      true);
  // The work is only queued at this point; its outcome is shown by the answer above.
  return true;
}

void CIntegrityControlPage::OnImportChecksums() {
  const int choice = m_seams.importChoice ? m_seams.importChoice(m_hWnd) : IDCANCEL;
  if (choice == IDCANCEL) return;
  // Shared because it is filled twice: with refused machines before the call and with refused
  // files when the answer comes.
  auto errors = std::make_shared<ImportErrors>();
  bool allImported = true;
  rarod::creds_t creds;
  std::vector<std::wstring> files;
  std::optional<std::vector<std::wstring>> targets;  // none: each file names its machine
  if (choice == 101) {
    const auto chosen = m_seams.openFiles ? m_seams.openFiles(::GetActiveWindow()) : std::nullopt;
    if (!chosen) return;
    try {
      if (auto obtained = Credentials()) creds = *obtained;
    } catch (const std::exception& e) {
      ShowError(487, e);
    }
    // Covers both a failure, already reported, and credentials that were not given, since `creds`
    // is then still empty.
    if (creds.user.empty()) return;
    files = *chosen;
  } else {
    const auto file = m_seams.openFile ? m_seams.openFile(::GetActiveWindow()) : std::nullopt;
    if (!file) return;
    std::vector<rarod::vm_info_t> selected;
    for (const auto& [row, vm] : SelectedMachines()) selected.push_back(*vm);
    // Refused machines are noted and cleared from the job here, and the file still goes to the
    // rest. Templates and machines without uid therefore show up in the final summary.
    targets = CollectImportTargets(selected, {Text(514), Text(513)}, *errors, allImported);
    const auto obtained = Credentials();
    if (!obtained) return;
    creds = *obtained;
    files = {*file};
  }
  // The files go one call each on the page's worker; a refused file is noted
  // and the next goes on. The errors and the summary follow the answer.
  using SRefusals = std::vector<std::pair<std::wstring, std::exception_ptr>>;
  m_calls.Run(
      [creds, files, targets] {
        SRefusals refused;
        for (const auto& file : files) {
          try {
            cmidSetGuestFileChecksums(creds, file, targets ? &*targets : nullptr);
            if (targets) ob_log::Info("Import has been successfully completed.");
          } catch (...) {
            refused.emplace_back(file, std::current_exception());
          }
        }
        return refused;
      },
      [this, errors, allImported](const console::CCallAnswer<SRefusals>& answer) mutable {
        try {
          for (const auto& [file, error] : answer.Get()) {
            allImported = false;
            try {
              std::rethrow_exception(error);
            } catch (const std::exception& e) {
              // Logged and handed on with show off, so that ten refused files do not open ten
              // boxes; their texts are collected for the summary.
              ShowError(487, e, false);
              (*errors)[file] = ErrorText(e);
            }
          }
        } catch (const std::exception& e) {
          allImported = false;
          ShowError(487, e, false);
        }
        // The flag already carries the refusals made before the call, so an import whose file went
        // through can still end in the warning.
        if (allImported) {
          if (m_seams.inform) m_seams.inform(m_hWnd, Text(490));
        } else if (m_seams.warn) {
          m_seams.warn(m_hWnd, Text(492), FormatErrorLines(*errors));
        }
      });
}

void CIntegrityControlPage::OnSetSmarker() {
  HWND list = m_list.m_hWnd;
  try {
    const auto machines = SelectedMachines();
    // The uids are copied out because the answer needs them after the record pointers may have
    // gone stale.
    std::vector<std::wstring> uids;
    uids.reserve(machines.size());
    for (const auto& [row, vm] : machines) uids.push_back(vm->uid);
    std::optional<rarod::smarker_t> chosen;
    if (!uids.empty() && m_seams.setMarker) chosen = m_seams.setMarker(::GetActiveWindow(), uids);
    if (chosen) {
      Invalidate();
      ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
      for (const auto& [row, vm] : machines) {
        // The cache is changed before the cells, as SetMarkerCells takes its texts from it.
        m_vmMarkers.UpdateObjectSmarker(vm->uid, static_cast<std::uint32_t>(chosen->level),
                                        static_cast<std::uint32_t>(chosen->friends),
                                        static_cast<std::uint32_t>(chosen->categories));
        SetMarkerCells(row, vm->uid);
      }
      ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
      // The machines' integrity states are read again on the page's worker
      // under the wait cursor; their cells, and the other pages told, follow.
      struct SState {
        std::wstring uid;
        rarod::INTEG_STATE state{};
        std::uint64_t time = 0;
      };
      struct SStates {
        std::vector<SState> read;
        std::exception_ptr error;  // the states before it are read
      };
      m_calls.Run(
          [uids] {
            SStates states;
            try {
              for (const auto& uid : uids) {
                SState one{uid};
                cmidGetVmIntegrityPolicyState(uid, &one.state, &one.time);
                states.read.push_back(std::move(one));
              }
            } catch (...) {
              states.error = std::current_exception();
            }
            return states;
          },
          [this, uids](const console::CCallAnswer<SStates>& answer) {
            HWND list = m_list.m_hWnd;
            try {
              const SStates& states = answer.Get();
              ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
              // The rows are found again by uid, since sorting or filtering may have moved them
              // while the call was out. The machines read before a failure are applied too.
              for (const SState& one : states.read)
                for (int row = 0; row < Rows(); ++row) {
                  rarod::vm_info_t* vm = MachineOfRow(row);
                  if (!vm || vm->uid != one.uid) continue;
                  vm->number_b = static_cast<std::int32_t>(one.state);
                  vm->checksum_time = static_cast<std::int64_t>(one.time);
                  // A state without a text leaves the cell as it is, though the record takes the
                  // new value.
                  if (StateTextId(vm->number_b)) SetStateCell(row, vm->number_b);
                }
              ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
              // Thrown after the states are in place; the other pages are then not told and the
              // hidden view is not updated.
              if (states.error) std::rethrow_exception(states.error);
              if (m_seams.markersChanged) m_seams.markersChanged();
              SyncSmarkerCells(std::set<std::wstring>(uids.begin(), uids.end()));
            } catch (const std::exception& e) {
              ShowError(1221, e);
            }
            ::InvalidateRect(list, nullptr, TRUE);
            UpdateControls();
          },
          true);
      // The answer updates the controls itself; the lines at the end serve the cases where nothing
      // was chosen or an error came first.
      return;
    }
  } catch (const std::exception& e) {
    ShowError(1221, e);
  }
  ::InvalidateRect(list, nullptr, TRUE);
  UpdateControls();
}

void CIntegrityControlPage::OnCheckSmarkers() {
  std::map<std::wstring, std::wstring> names;
  rarod::creds_t creds;
  try {
    CWaitCursor wait;
    Invalidate();
    const auto obtained = Credentials();
    if (!obtained) return;
    creds = *obtained;
    // The map is ordered by uid, so the machine checked below is the one with the lowest uid among
    // those selected, not the first row. Selecting "b" and then "a" checks "a".
    for (const auto& [row, vm] : SelectedMachines()) names.emplace(vm->uid, vm->name);
    if (names.empty()) return;
  } catch (const std::exception& e) {
    ShowError(1452, e);
    return;
  }
  // The check runs on the page's worker under the wait cursor; its box or the
  // conflicts dialog follows the answer.
  const std::wstring uid = names.begin()->first, name = names.begin()->second;
  m_calls.Run(
      [creds, uid] {
        std::vector<rarod::smarker_conflict_t> conflicts;
        cmidCheckSmarkersConsistency(creds, uid, &conflicts);
        return conflicts;
      },
      [this, uid, name](const console::CCallAnswer<std::vector<rarod::smarker_conflict_t>>& answer) {
        try {
          const auto& conflicts = answer.Get();
          // An empty list of conflicts is the good outcome and gets a plain message; otherwise the
          // dialog is opened with the markers held by the page.
          if (conflicts.empty()) {
            if (m_seams.inform) m_seams.inform(m_hWnd, Text(1451));
            return;
          }
          if (m_seams.conflicts) m_seams.conflicts(::GetActiveWindow(), uid, name, conflicts, m_vmMarkers);
        } catch (const std::exception& e) {
          ShowError(1452, e);
        }
      },
      true);
}

}  // namespace integrity
