/*
 * Runs a dialog page with two list views, one for VLANs and one for distributed switches, and
 * keeps the rows in step with models held on the page. Commands hand their daemon calls to a
 * worker through m_calls, and the callback changes the model and the rows on the window thread.
 * The first VLAN read goes another way: the loader thread leaves a snapshot under m_gatherLock and
 * posts a message, and OnGathered takes it from there. A VLAN row carries its identifier in lParam
 * and a switch row carries its index in m_switches, so sorting does not break the link between row
 * and model.
 */
#include "vlan-page.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/text-utils.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/list-paint.h"
#include "ui-console/settings-store.h"
#include "ui-console/skin-list-view.h"
#include "vlan-dialogs.h"

namespace kelvo_networks {

namespace {

constexpr int kVlanList = 288;
constexpr int kSwitchList = 1167;
constexpr int kRowImage = 12;

// LVM_SETITEMTEXTW takes the row from wParam, so only the column and the text are filled in. The
// cast is needed because pszText is not const; the control reads the string and keeps its own
// copy.
void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Gives -1 when the control cannot return the row, for example for a row past the end. Callers
// that use the value as an index cast it to size_t, where -1 becomes the largest value and fails
// their bounds check.
LPARAM RowData(HWND list, int row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}

// Asks for a place after the last row and returns the index the control reports, or -1 on failure.
// Callers write the other cells with the returned index, not with the old row count.
int InsertRow(HWND list, const std::wstring& text, LPARAM data) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(text.c_str());
  item.iImage = kRowImage;
  item.lParam = data;
  return static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

int RowCount(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// Only the bits named in mask change; bits of state outside it are ignored.
void SetRowState(HWND list, int row, UINT state, UINT mask) {
  LVITEMW item{};
  item.state = state;
  item.stateMask = mask;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// SetCursor returns the cursor it replaces, so the destructor can put that one back however the
// scope is left, by return or by exception.
class CWaitCursor {
 public:
  CWaitCursor() : m_old(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { ::SetCursor(m_old); }

 private:
  HCURSOR m_old;
};

// Holds back painting of a list while many rows change. Turning redraw on again does not repaint
// what changed in between, hence the InvalidateRect. The state is a plain on/off, so two of these
// nested on one list would start painting again when the inner one ends.
class CNoRedraw {
 public:
  explicit CNoRedraw(HWND list) : m_list(list) { ::SendMessageW(m_list, WM_SETREDRAW, FALSE, 0); }
  ~CNoRedraw() {
    ::SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_list, nullptr, TRUE);
  }

 private:
  HWND m_list;
};

}  // namespace

CVlanPage::CVlanPage(HINSTANCE resources, SNetworksSeams seams) : m_resources(resources), m_seams(std::move(seams)) {}

CVlanPage::~CVlanPage() {
}

// Takes messages of type 0 only and just marks the rows as stale. The read waits until OnShown
// sees the flag, and FillVlans clears it.
bool CVlanPage::Receive(const console::ConsoleMessage& message) {
  if (message.type != 0) return false;
  m_dataChanged = true;
  return true;
}

// ---- loading -------------------------------------------------------------------

void CVlanPage::Load(const console::CLoadContext& context) {
  // Left empty when the credentials are declined or the loader is stopping. Together with an empty
  // error this tells OnGathered to leave the list alone.
  std::optional<VlanSnapshot> snapshot;
  std::string error;
  try {
    // The answer is tested on two levels, that of Ask and that of the credentials seam, before it
    // is used. A seam that is not set counts as declined.
    const auto creds = context.Ask<std::optional<console::SObtainedCreds>>(
        [this] { return m_seams.credentials ? m_seams.credentials() : std::optional<console::SObtainedCreds>(); });
    // Credentials just asked: the daemon hears of them from here, first.
    if (creds && *creds && (*creds)->tell) (*creds)->tell();
    // Declined: the list keeps its rows.
    if (creds && *creds && !context.Stopping()) snapshot = GatherVlans();
  } catch (const std::exception& e) {
    error = ob::GetExceptionText(e);
  }
  {
    // Snapshot and error are replaced under one lock, so the window thread cannot pair the rows of
    // one read with the error of another.
    std::lock_guard guard(m_gatherLock);
    m_gathered = std::move(snapshot);
    m_gatherError = error;
  }
  // Loaded once the window thread has taken what was gathered (OnGathered),
  // not before: a host asking in between would show the page without its rows.
  if (HWND window = m_window.load()) ::PostMessageW(window, kVlansGatheredMessage, 0, 0);
}

// Three outcomes meet here: an error shows box 294 and keeps the old rows, a snapshot replaces
// them, and neither means nothing was read. The controls are updated and m_loaded is set in all
// three.
LRESULT CVlanPage::OnGathered(UINT, WPARAM, LPARAM, BOOL&) {
  std::optional<VlanSnapshot> snapshot;
  std::string error;
  {
    std::lock_guard guard(m_gatherLock);
    snapshot = std::move(m_gathered);
    // A moved-from optional still counts as filled, so without the reset an emptied snapshot would
    // look like a new one later.
    m_gathered.reset();
    error = std::move(m_gatherError);
  }
  if (!error.empty()) {
    m_seams.error(m_hWnd, 294, CObError(error, "CVlanPage::LoadVlans", boost::system::generic_category()));
  } else if (snapshot) {
    m_list.Apply(std::move(*snapshot));
    FillVlans();
  }
  UpdateVlanControls();
  m_loaded = true;
  return 0;
}

// Apart from an answer dropped because the page closed, `then` runs on each way out: credentials
// declined, credentials failed, or answer handled. Callers can therefore rely on it to bring the
// controls up to date.
void CVlanPage::LoadVlans(std::function<void()> then) {
  try {
    auto creds = m_seams.credentials ? m_seams.credentials() : std::optional<console::SObtainedCreds>();
    // After a refusal m_dataChanged keeps its value, so a page marked stale asks again the next
    // time it is shown.
    if (!creds) {
      if (then) then();
      return;
    }
    console::QueueCredsNews(m_calls, std::move(*creds));
  } catch (const std::exception& e) {
    m_seams.error(m_hWnd, 294, e);
    if (then) then();
    return;
  }
  // Read on the page's worker under the wait cursor; listed when it answers.
  m_calls.Run([] { return std::make_shared<VlanSnapshot>(GatherVlans()); },
              [this, then](const console::CCallAnswer<std::shared_ptr<VlanSnapshot>>& answer) {
                // Get stands inside the try so that an exception out of it ends in box 294, with
                // `then` still called afterwards.
                try {
                  m_list.Apply(std::move(*answer.Get()));
                  FillVlans();
                } catch (const std::exception& e) {
                  m_seams.error(m_hWnd, 294, e);
                }
                if (then) then();
              },
              true);
}

// Callbacks given to m_calls.Run are delivered from here, on the window thread, which is why they
// touch the lists and models without a lock.
LRESULT CVlanPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

// TRUE ends the handling of WM_SETCURSOR, so default processing does not replace the wait cursor.
// When no call is out, the message goes on unhandled.
LRESULT CVlanPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

// Rebuilds the rows from m_list and puts back the selection saved by SaveSelection. The order
// matters: states are set while the index from InsertVlanRow still holds, then the list is sorted,
// and only then is row 0 selected, so that it is the first row as displayed. If the saved VLANs
// are all gone, nothing is selected: with only VLAN 10 saved and no longer listed, m_selection is
// not empty and the fallback is skipped.
void CVlanPage::FillVlans() {
  HWND list = m_vlans.m_hWnd;
  {
    CNoRedraw still(list);
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (const auto& vlan : m_list.Vlans()) {
      const int row = InsertVlanRow(vlan);
      if (auto saved = m_selection.find(vlan.id); saved != m_selection.end())
        SetRowState(list, row, saved->second, LVIS_SELECTED | LVIS_FOCUSED);
    }
    m_dataChanged = false;
    m_vlans.Resort();
    if (RowCount(list) > 0 && m_selection.empty()) m_vlans.SelectSingleItem(0);
    // Cleared last, because the test above must still see whether anything was saved. The saved
    // states serve one fill only.
    m_selection.clear();
  }
}

// Column 0 is the identifier as text, 1 the annotation, and 2 and 3 the marker. The identifier
// also goes into lParam, where FindVlanRow and RowVlanId look for it.
int CVlanPage::InsertVlanRow(const rarod::vlan_t& vlan) {
  HWND list = m_vlans.m_hWnd;
  const int row = InsertRow(list, std::to_wstring(vlan.id), static_cast<LPARAM>(vlan.id));
  SetCell(list, row, 1, vlan.annotation);
  WriteMarkerCells(row, vlan.id);
  return row;
}

// The marker cache is keyed by the decimal text of the identifier, so VLAN 15 is looked up as
// "15". A level name that cannot be found is shown as string 10124 and does not stop the fill.
void CVlanPage::WriteMarkerCells(int row, std::int32_t id) {
  const std::wstring name = std::to_wstring(id);
  const auto& markers = m_list.Markers();
  std::wstring level;
  try {
    level = markers.GetObjectSmarkerLevelName(name);
  } catch (const std::exception&) {
    level = Text(10124);
  }
  SetCell(m_vlans.m_hWnd, row, 2, level);
  SetCell(m_vlans.m_hWnd, row, 3, markers.GetObjectSmarkerCategoriesText(name));
}

// Searches by lParam, not by the visible text, and returns -1 when no row matches. Starting from
// -1 makes the search include row 0.
int CVlanPage::FindVlanRow(std::int32_t id) const {
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  find.lParam = static_cast<LPARAM>(id);
  return static_cast<int>(::SendMessageW(m_vlans.m_hWnd, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(&find)));
}

// LVM_GETNEXTITEM looks after the row it is given, so -1 starts at the top and the rows come in
// ascending order; front() is the topmost selected row. The indexes hold only until the list is
// sorted or rows are inserted or deleted.
std::vector<int> CVlanPage::SelectedRows(HWND list) const {
  std::vector<int> rows;
  int row = -1;
  while ((row = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0)
    rows.push_back(row);
  return rows;
}

std::int32_t CVlanPage::RowVlanId(int row) const { return static_cast<std::int32_t>(RowData(m_vlans.m_hWnd, row)); }

// Keyed by VLAN identifier because row numbers do not survive a reload. Only selected rows are
// visited, so focus on an unselected row is not kept.
void CVlanPage::SaveSelection() {
  m_selection.clear();
  try {
    for (const int row : SelectedRows(m_vlans.m_hWnd)) {
      const UINT state = static_cast<UINT>(
          ::SendMessageW(m_vlans.m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED | LVIS_FOCUSED));
      m_selection[RowVlanId(row)] = state;
    }
  } catch (const std::exception& e) {
    // A failure here costs the selection at most; it is logged and the refresh goes on.
    ob_log::WarningFormat("CVlanPage::SaveSelection error. [FAILED: %1%] %2%", ob::GetExceptionCode(e),
                          ob::GetExceptionText(e));
  }
}

// ---- the window ----------------------------------------------------------------

void CVlanPage::SetUpList(ob_console::CSmarkerListViewCtrl& list, int id, const std::vector<unsigned>& headers) {
  HWND window = ::GetDlgItem(m_hWnd, id);
  list.SubclassWindowKeepStyles(window);
  list.SetDefaultExtendedStyle();
  list.SetColumnSource(this);
  // Columns 2 and 3 hold the level and the categories in both lists. Moving them means changing
  // this call, the header lists in OnInitDialog and the SetCell calls together.
  list.SetMarkerColumns(2, 3);
  std::vector<std::wstring> titles;
  for (const unsigned header : headers) titles.push_back(Text(header));
  const auto& cfg = ob_console::CCfgImpl::Instance();
  ob_console::ApplyColumnsLayout(id == kVlanList ? cfg.GetVlansList() : cfg.GetDvsesList(), window, titles);
}

LRESULT CVlanPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Set before the loader starts, because Load posts its message only to a window it finds here.
  m_window = m_hWnd;
  m_calls.Attach(m_hWnd);
  m_skin.Attach(m_hWnd, IDD, m_resources);
  SetUpList(m_vlans, kVlanList, {265, 140, 248, 249});
  SetUpList(m_switchList, kSwitchList, {141, 140, 248, 249, 10105});
  // Every row of both lists shows the network picture (image 12 of bitmap 121).
  if (!m_images) m_images.Reset(ob_console::LoadSquareImageList(121));
  if (m_images) {
    // The page owns the one image list; neither list destroys it with itself.
    for (ob_console::CSmarkerListViewCtrl* list : {&m_vlans, &m_switchList}) {
      ::SetWindowLongW(list->m_hWnd, GWL_STYLE, ::GetWindowLongW(list->m_hWnd, GWL_STYLE) | LVS_SHAREIMAGELISTS);
      list->SetImageList(m_images, LVSIL_SMALL);
    }
  }
  UpdateVlanControls();
  UpdateDvSwitchControls();
  // Started last: lists, images and m_calls are ready before OnGathered can be called.
  m_loader.Start(this);
  return TRUE;
}

LRESULT CVlanPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Cleared first, so that a read finishing from now on finds no window to post to.
  m_window = nullptr;
  // A layout the settings cannot keep is logged; the page still goes, and its
  // loader is still stopped.
  try {
    auto& cfg = ob_console::CCfgImpl::Instance();
    ob_console::ListColumnsLayout vlans = cfg.GetVlansList(), switches = cfg.GetDvsesList();
    // The child lists still exist while the parent handles WM_DESTROY, so their columns can be
    // read here. Only a layout that was captured is handed to the settings.
    if (ob_console::CaptureColumnsLayout(vlans, m_vlans.m_hWnd)) cfg.UseVlansList(vlans);
    if (ob_console::CaptureColumnsLayout(switches, m_switchList.m_hWnd)) cfg.UseDvsesList(switches);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("The VLAN lists' layouts could not be kept. %1%", ob::GetExceptionText(e));
  }
  m_calls.Close();  // an answer still out applies nothing
  // Stops the loader while the page's members are still whole, since Load uses the seams and the
  // gathered fields.
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

LRESULT CVlanPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_dataChanged) LoadVlans([this] { UpdateVlanControls(); });
  return 0;
}

// Only left edges of buttons and widths of lists change; heights and tops stay. For a width of
// 800, a margin of 10 and buttons 90 wide, the buttons belong at 800 - 10 - 90 = 700. If they
// stand at 600, each moves by 100, and a list starting at 10 becomes 700 - 10 - 10 = 680 wide.
LRESULT CVlanPage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const int width = LOWORD(lParam), height = HIWORD(lParam);
  // A minimized window reports a zero size, and WM_SIZE can come before OnInitDialog has attached
  // the lists. There is nothing to lay out in either case.
  if (width == 0 || height == 0 || !m_vlans.m_hWnd) return 0;
  // The lists take the room; the buttons keep to the right edge.
  RECT list{};
  ::GetWindowRect(m_vlans.m_hWnd, &list);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
  RECT button{};
  HWND add = ::GetDlgItem(m_hWnd, 1001);
  ::GetWindowRect(add, &button);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&button), 2);
  const int buttonWidth = button.right - button.left;
  const int margin = list.left;
  const int buttonLeft = width - margin - buttonWidth;
  // Buttons are shifted by a common distance, which keeps their places relative to each other.
  // Zero means the layout already fits this width.
  const int dx = buttonLeft - button.left;
  if (dx == 0) return 0;
  for (const int id : {1001, 1002, 1003, 1108, 1446, 1012, 1004, 1015}) {
    HWND child = ::GetDlgItem(m_hWnd, id);
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    ::MoveWindow(child, r.left + dx, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }
  for (const int id : {kVlanList, kSwitchList}) {
    HWND child = ::GetDlgItem(m_hWnd, id);
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    ::MoveWindow(child, r.left, r.top, buttonLeft - margin - r.left, r.bottom - r.top, TRUE);
  }
  return 0;
}

LRESULT CVlanPage::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->idFrom == kVlanList || header->idFrom == kSwitchList) {
    ob_console::CSmarkerListViewCtrl& list = header->idFrom == kVlanList ? m_vlans : m_switchList;
    if (header->code == NM_CUSTOMDRAW) {
      LRESULT result = 0;
      // Painting is left to the list's own handler, whose result must go back to the control
      // because it steers the later drawing stages. If it declines, the control draws by itself.
      if (list.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result)) return result;
      return CDRF_DODEFAULT;
    }
    // Sent for each row whose state changes, so the buttons and the counter follow keyboard and
    // mouse selection alike.
    if (header->code == LVN_ITEMCHANGED) {
      if (header->idFrom == kVlanList) UpdateVlanControls();
      else UpdateDvSwitchControls();
      return 0;
    }
    if (header->code == LVN_ITEMACTIVATE) {
      if (header->idFrom == kVlanList) {
        OnChange();
        UpdateVlanControls();
      } else {
        OnSetDvSwitchesSmarker();
        UpdateDvSwitchControls();
      }
      return 0;
    }
  }
  handled = FALSE;
  return 0;
}

LRESULT CVlanPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const WORD id = LOWORD(wParam), code = HIWORD(wParam);
  // A command given while a call is out runs after its answer is applied.
  if (code == console::kRefreshCommand || code == ob_console::kListRefresh) {
    // A refresh concerns the VLAN list only. With the focus elsewhere and another control as
    // sender, the command is taken and nothing is read.
    if (::GetFocus() == m_vlans.m_hWnd || id == kVlanList) m_calls.WhenIdle([this] { OnRefresh(); });
    return 0;
  }
  if (id == kVlanList && code == ob_console::kListDelete) {
    m_calls.WhenIdle([this] { OnRemove(); });
    return 0;
  }
  if (code != BN_CLICKED) {
    handled = FALSE;
    return 0;
  }
  switch (id) {
    case 1001:
    case 1002:
    case 1003:
    case 1108:
    case 1004:
    case 1446:
    case 1012:
    // The identifier is captured by value, since the command may run long after this handler has
    // returned.
    case 1015: m_calls.WhenIdle([this, id] { RunCommand(id); }); break;
    default: handled = FALSE; break;
  }
  return 0;
}

void CVlanPage::RunCommand(WORD id) {
  switch (id) {
    case 1001: OnAdd(); break;
    case 1002: OnRemove(); break;
    case 1003:
      OnChange();
      // OnChange returns early, without touching the controls, when nothing is selected or the
      // dialog is cancelled; this call covers those ways out.
      UpdateVlanControls();
      break;
    case 1108: OnSetVlansSmarker(); break;
    case 1004: OnSetDvSwitchesSmarker(); break;
    case 1446: OnShowAudit(); break;
    case 1012: OnRefresh(); break;
    case 1015: LoadDvSwitches(); break;
    default: break;
  }
}

// ---- commands ------------------------------------------------------------------

void CVlanPage::OnAdd() {
  try {
    CVlanWizard wizard(&m_list.Vlans(), m_resources, m_seams);
    if (wizard.DoModal(m_hWnd) != IDOK) {
      UpdateVlanControls();
      return;
    }
    const VlanWizardResult result = wizard.GetResult();
    CWaitCursor wait;
    std::vector<rarod::vlan_t> toAdd;
    if (result.manual) {
      const VlanIdReading id = ReadVlanId(result.idText);
      const auto vlanId = static_cast<std::int32_t>(id.value);
      // An identifier typed by hand that is already listed is refused with message 242; the throw
      // lands in the catch below and shows box 295. Identifiers picked in the wizard are silently
      // dropped further down instead.
      if (m_list.Has(vlanId))
        ob::ThrowMessage(ToUtf8(Text(242)), OB_WHERE);
      toAdd.push_back({vlanId, result.annotation});
    } else {
      for (const std::uint32_t id : result.chosen) toAdd.push_back({static_cast<std::int32_t>(id), L""});
    }
    // Already listed: not sent again. The rest go on the page's worker; the
    // rows come with the answer, the refusal's box after them.
    std::erase_if(toAdd, [this](const rarod::vlan_t& vlan) { return m_list.Has(vlan.id); });
    if (toAdd.empty()) {
      UpdateVlanControls();
      return;
    }
    // The vector is copied into the task because the local one is gone by the time the worker
    // runs.
    m_calls.Run([toAdd] { return SendAddedVlans(toAdd); },
                [this](const console::CCallAnswer<SVlansSent>& answer) {
                  try {
                    const SVlansSent& sent = answer.Get();
                    int last = -1;
                    // What the daemon took is listed before the refusal is thrown. If two of three
                    // VLANs are taken and the third is refused, two rows appear and then box 295;
                    // the selecting and sorting below are skipped.
                    for (const auto& vlan : sent.taken) {
                      if (m_list.Has(vlan.id)) continue;
                      m_list.Added(vlan);
                      last = InsertVlanRow(vlan);
                    }
                    if (sent.refusal) std::rethrow_exception(sent.refusal);
                    if (last >= 0) {
                      // Selected before sorting, because `last` names the new row only until
                      // Resort moves it.
                      m_vlans.SelectSingleItem(last);
                      m_vlans.Resort();
                    }
                  } catch (const std::exception& e) {
                    m_seams.error(m_hWnd, 295, e);
                  }
                  UpdateVlanControls();
                },
                true);
    return;
  } catch (const std::exception& e) {
    m_seams.error(m_hWnd, 295, e);
  }
  UpdateVlanControls();
}

void CVlanPage::OnRemove() {
  const std::vector<int> rows = SelectedRows(m_vlans.m_hWnd);
  if (rows.empty()) return;
  if (!m_seams.ask(m_hWnd, 204)) return;
  std::vector<std::int32_t> ids;
  // Rows are turned into identifiers now, as row numbers may no longer fit when the answer comes.
  for (const int row : rows) ids.push_back(RowVlanId(row));
  // The removals go on the page's worker; the VLANs that went leave the list
  // even when a later one was refused, then the box.
  m_calls.Run([ids] { return SendRemovedVlans(ids); },
              [this](const console::CCallAnswer<SVlansSent>& answer) {
                std::optional<std::string> failure;
                std::vector<std::int32_t> removed;
                try {
                  const SVlansSent& sent = answer.Get();
                  for (const auto& vlan : sent.taken) {
                    m_list.Removed(vlan.id);
                    removed.push_back(vlan.id);
                  }
                  if (sent.refusal) std::rethrow_exception(sent.refusal);
                } catch (const std::exception& e) {
                  // Kept as text so that the rows can be deleted first and the box shown at the
                  // end.
                  failure = ob::GetExceptionText(e);
                }
                {
                  CNoRedraw still(m_vlans.m_hWnd);
                  // Each deletion shifts the rows below it, so every identifier is looked up
                  // afresh. One that has no row is passed over.
                  for (const std::int32_t id : removed)
                    if (const int row = FindVlanRow(id); row >= 0)
                      ::SendMessageW(m_vlans.m_hWnd, LVM_DELETEITEM, row, 0);
                }
                UpdateVlanControls();  // the list as it is now, under the box
                if (failure)
                  m_seams.error(m_hWnd, 296,
                                CObError(*failure, "CVlanPage::OnRemove", boost::system::generic_category()));
              },
              true);
}

void CVlanPage::OnChange() {
  const std::vector<int> rows = SelectedRows(m_vlans.m_hWnd);
  if (rows.empty()) return;
  // With several rows selected, only the topmost one is changed.
  const int row = rows.front();
  const std::int32_t id = RowVlanId(row);
  const auto& vlans = m_list.Vlans();
  const auto it = std::find_if(vlans.begin(), vlans.end(), [&](const rarod::vlan_t& v) { return v.id == id; });
  if (it == vlans.end()) return;
  // A copy, because the list may be refilled before the answer arrives and the iterator would not
  // outlive that.
  const rarod::vlan_t current = *it;
  CVlanPropsDlg dialog(static_cast<std::uint32_t>(current.id), current.annotation, m_seams);
  if (dialog.DoModal(m_hWnd) != IDOK) return;
  const rarod::vlan_t changed{static_cast<std::int32_t>(ReadVlanId(dialog.GetIdentifierText()).value),
                              dialog.GetAnnotation()};
  // The change goes on the page's worker; the row follows the answer, found
  // by the identifier it had.
  m_calls.Run([current, changed] { SendChangedVlan(current, changed); },
              [this, current, changed, idText = dialog.GetIdentifierText()](const console::CCallAnswer<void>& answer) {
                try {
                  // There is no value to take; the call is made so that a failed change throws
                  // before the model or the row is touched.
                  answer.Get();
                  m_list.Changed(current, changed);
                  // The row is still filed under the old identifier, so it is found by that and
                  // then given the new one. Changing 10 to 20 finds the row by 10 and sets lParam
                  // to 20; without that step later commands on the row would still send 10.
                  if (const int row = FindVlanRow(current.id); row >= 0) {
                    LVITEMW item{};
                    item.mask = LVIF_PARAM;
                    item.iItem = row;
                    item.lParam = static_cast<LPARAM>(changed.id);
                    ::SendMessageW(m_vlans.m_hWnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
                    SetCell(m_vlans.m_hWnd, row, 0, idText);
                    SetCell(m_vlans.m_hWnd, row, 1, changed.annotation);
                    WriteMarkerCells(row, changed.id);
                  }
                } catch (const std::exception& e) {
                  m_seams.error(m_hWnd, 297, e);
                }
                UpdateVlanControls();
              },
              true);
}

// Both vectors run in step, names[i] belonging to rows[i]. The chosen marker is written into the
// page's own cache first and the cells are then filled from it, so the VLANs need not be read
// again.
void CVlanPage::OnSetVlansSmarker() {
  const std::vector<int> rows = SelectedRows(m_vlans.m_hWnd);
  if (rows.empty() || !m_seams.setMarker) return;
  std::vector<std::wstring> names;
  for (const int row : rows) names.push_back(std::to_wstring(RowVlanId(row)));
  try {
    const auto choice = m_seams.setMarker(m_hWnd, rarod::partaker_type_t::Vlan, names);
    if (!choice) return;
    CWaitCursor wait;
    CNoRedraw still(m_vlans.m_hWnd);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      m_list.Markers().UpdateObjectSmarker(names[i], static_cast<std::uint32_t>(choice->marker.level),
                                           static_cast<std::uint32_t>(choice->marker.friends),
                                           static_cast<std::uint32_t>(choice->marker.categories));
      WriteMarkerCells(rows[i], RowVlanId(rows[i]));
    }
  } catch (const std::exception& e) {
    m_seams.error(m_hWnd, 298, e);
  }
  UpdateVlanControls();
}

void CVlanPage::LoadDvSwitches() {
  // Stays empty when the credentials are declined, when asking fails and when no seam is set, so
  // one test below covers all three. The value itself is kept because GatherSwitches needs it.
  std::optional<rarod::creds_t> creds;
  try {
    if (auto obtained = m_seams.credentials ? m_seams.credentials() : std::optional<console::SObtainedCreds>())
      creds = console::QueueCredsNews(m_calls, std::move(*obtained));
  } catch (const std::exception& e) {
    m_seams.error(m_hWnd, 294, e);
  }
  if (!creds) {
    UpdateDvSwitchControls();
    return;
  }
  // Read on the page's worker under the wait cursor; listed when it answers.
  m_calls.Run([creds = *creds] { return std::make_shared<SwitchSnapshot>(GatherSwitches(creds)); },
              [this](const console::CCallAnswer<std::shared_ptr<SwitchSnapshot>>& answer) {
                try {
                  SwitchSnapshot& snapshot = *answer.Get();
                  ShowDvSwitches(std::move(snapshot));
                } catch (const std::exception& e) {
                  m_seams.error(m_hWnd, 294, e);
                }
                UpdateDvSwitchControls();
              },
              true);
}

void CVlanPage::ShowDvSwitches(SwitchSnapshot snapshot) {
  // Switches and markers are replaced before any row is inserted, since the new rows refer to
  // m_switches by index and painting reads both.
  m_switches = std::move(snapshot.switches);
  m_switchMarkers = std::move(snapshot.markers);
  HWND list = m_switchList.m_hWnd;
  CNoRedraw still(list);
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t i = 0; i < m_switches.size(); ++i) {
    const auto& s = m_switches[i];
    // The index stays right through sorting, because Resort moves rows and not the elements of
    // m_switches.
    const int row = InsertRow(list, s.name, static_cast<LPARAM>(i));
    SetCell(list, row, 1, s.description);
    std::wstring level;
    try {
      level = m_switchMarkers.GetObjectSmarkerLevelName(s.uuid);
    } catch (const std::exception&) {
      level = Text(10124);
    }
    SetCell(list, row, 2, level);
    SetCell(list, row, 3, m_switchMarkers.GetObjectSmarkerCategoriesText(s.uuid));
    // Bit 0x40 of the friends value chooses the text: 0x41 gives string 10106, 0x01 gives 10107.
    SetCell(list, row, 4, Text((m_switchMarkers.GetObjectFriends(s.uuid) & 0x40) ? 10106 : 10107));
  }
  m_switchList.Resort();
}

// Works like OnSetVlansSmarker, but the cache key is the switch's uuid, reached through the index
// in the row. The last column comes from choice->applicable and not from the cached friends value.
void CVlanPage::OnSetDvSwitchesSmarker() {
  const std::vector<int> rows = SelectedRows(m_switchList.m_hWnd);
  if (rows.empty() || !m_seams.setMarker) return;
  std::vector<std::wstring> names;
  for (const int row : rows) {
    const auto index = static_cast<std::size_t>(RowData(m_switchList.m_hWnd, row));
    if (index < m_switches.size()) names.push_back(m_switches[index].uuid);
  }
  try {
    const auto choice = m_seams.setMarker(m_hWnd, rarod::partaker_type_t::DvSwitch, names);
    if (!choice) return;
    CNoRedraw still(m_switchList.m_hWnd);
    for (std::size_t i = 0; i < rows.size() && i < names.size(); ++i) {
      m_switchMarkers.UpdateObjectSmarker(names[i], static_cast<std::uint32_t>(choice->marker.level),
                                          static_cast<std::uint32_t>(choice->marker.friends),
                                          static_cast<std::uint32_t>(choice->marker.categories));
      SetCell(m_switchList.m_hWnd, rows[i], 2, m_switchMarkers.GetObjectSmarkerLevelName(names[i]));
      SetCell(m_switchList.m_hWnd, rows[i], 3, m_switchMarkers.GetObjectSmarkerCategoriesText(names[i]));
      SetCell(m_switchList.m_hWnd, rows[i], 4, Text(choice->applicable ? 10106 : 10107));
    }
  } catch (const std::exception& e) {
    m_seams.error(m_hWnd, 337, e);
  }
  UpdateDvSwitchControls();
}

void CVlanPage::OnShowAudit() {
  const std::vector<int> rows = SelectedRows(m_vlans.m_hWnd);
  if (rows.empty()) return;
  try {
    const std::wstring text = ob_ctl::StrFormat(Text(32807).c_str(), RowVlanId(rows.front()));
    // Handed over before the post to the parent, which is handled later from the message queue, so
    // the text is with the events page first.
    if (m_seams.sendToPage) m_seams.sendToPage(kEventsPageId, console::ConsoleMessage{2, text});
    ::PostMessageW(::GetParent(m_hWnd), WM_USER + 1, kEventsPageId, 0);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("%1% %2%", "CVlanPage::OnShowAudit", ob::GetExceptionText(e));
  }
}

// The selection has to be saved before the reload, as FillVlans deletes the rows it is read from.
void CVlanPage::OnRefresh() {
  SaveSelection();
  LoadVlans([this] { UpdateVlanControls(); });
}

// Uses one of two formats. With 2 of 7 rows selected, string 2525 receives 2 and 7; with none
// selected, string 2523 receives just 7.
void CVlanPage::SetCounter(int id, HWND list) {
  const int selected = static_cast<int>(SelectedRows(list).size());
  const int rows = RowCount(list);
  const std::wstring text = selected > 0 ? ob_ctl::StrFormat(Text(2525).c_str(), selected, rows)
                                         : ob_ctl::StrFormat(Text(2523).c_str(), rows);
  ::SetWindowTextW(::GetDlgItem(m_hWnd, id), text.c_str());
}

// The number of selected rows alone decides which buttons are enabled. Call it after each change
// of rows or selection, as the counter is refreshed here too.
void CVlanPage::UpdateVlanControls() {
  const VlanControls c = VlanControlsFor(static_cast<int>(SelectedRows(m_vlans.m_hWnd).size()));
  ::EnableWindow(::GetDlgItem(m_hWnd, 1002), c.remove);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1108), c.marker);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1003), c.change);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1446), c.audit);
  SetCounter(1071, m_vlans.m_hWnd);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CVlanPage::UpdateDvSwitchControls() {
  ::EnableWindow(::GetDlgItem(m_hWnd, 1004), !SelectedRows(m_switchList.m_hWnd).empty());
  SetCounter(1073, m_switchList.m_hWnd);
}

// Any list other than the VLAN list is taken for the switch list. A row whose index is out of
// range, including the -1 of a failed RowData, yields no colours.
std::vector<COLORREF> CVlanPage::GetCategoryColors(HWND list, int row) {
  std::vector<std::uint32_t> colours;
  if (list == m_vlans.m_hWnd) {
    colours = m_list.Markers().GetObjectSmarkerCategoryColors(std::to_wstring(RowVlanId(row)));
  } else {
    const auto index = static_cast<std::size_t>(RowData(list, row));
    if (index < m_switches.size()) colours = m_switchMarkers.GetObjectSmarkerCategoryColors(m_switches[index].uuid);
  }
  return {colours.begin(), colours.end()};
}

// Looks the row up as GetCategoryColors does, with -1 for a switch row that has no entry in
// m_switches.
int CVlanPage::GetLevelId(HWND list, int row) {
  if (list == m_vlans.m_hWnd) return static_cast<int>(m_list.Markers().GetObjectSmarkerLevelId(std::to_wstring(RowVlanId(row))));
  const auto index = static_cast<std::size_t>(RowData(list, row));
  if (index >= m_switches.size()) return -1;
  return static_cast<int>(m_switchMarkers.GetObjectSmarkerLevelId(m_switches[index].uuid));
}

}  // namespace kelvo_networks
