/*
 * Two console pages list vCenter objects with their security markers and let the user change them:
 * one shows hypervisors and the adapters of the current one, the other datastores. Reads are
 * queued with m_calls.Run on the page's worker, and their answers, handed over by Deliver on the
 * window thread, refill the lists. A row's item data is the index of its record, so rows and
 * records are cleared and filled together. Before a refresh the selection is saved under the
 * objects' keys, and the fill puts it back. On destruction the calls are closed before the loader
 * is stopped.
 */
#include "marker-pages.h"

#include <algorithm>
#include <utility>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/skin-button.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"
#include "ui-console/list-paint.h"
#include "ui-console/anchor.h"

namespace admin_marker_pages {

namespace {

// Window thread: the credentials, the news of ones just asked queued first on
// the page's worker, ahead of the read that follows.
std::optional<rarod::creds_t> CredentialsOn(console::CPageCalls& calls, const SMarkerPageSeams& seams, HWND page) {
  // A page without a credentials seam behaves as if none were obtained. The callers then return
  // early and leave their rows as they are.
  auto obtained = seams.credentials ? seams.credentials(page) : std::nullopt;
  if (!obtained) return std::nullopt;
  return console::QueueCredsNews(calls, std::move(*obtained));
}

// The state bits that are saved before a refresh and put back after it. Both are needed: the
// hypervisors' fill finds the current server by its focus, not by its selection.
constexpr UINT kSelectionBits = LVIS_SELECTED | LVIS_FOCUSED;

// "%d" replaced in order.
std::wstring FormatCount(std::wstring format, std::initializer_list<int> values) {
  // Each value takes the first "%d" still left, so "%d of %d" with {2, 7} becomes "2 of 7". Values
  // beyond the last place are dropped.
  for (const int v : values) {
    const std::size_t at = format.find(L"%d");
    if (at == std::wstring::npos) break;
    format.replace(at, 2, std::to_wstring(v));
  }
  return format;
}

// The list's stored layout applied with its titles, and the console's look.
void InitList(ob_console::CSmarkerListViewCtrl& control, HWND list, ob_console::ISmarkerColumnSource* source,
              const ob_console::ListColumnsLayout& stored, const std::vector<std::wstring>& titles) {
  control.SubclassWindowKeepStyles(list);
  control.SetDefaultExtendedStyle();
  control.SetColumnSource(source);
  // Columns 1 and 2 hold the level name and the categories text in every list set up here. The
  // fills write their cells by these same numbers.
  control.SetMarkerColumns(1, 2);
  ob_console::ApplyColumnsLayout(stored, list, titles);
}

// The image list of the pages' object images (bitmap 121, 16 x 16 on magenta).
HIMAGELIST ObjectImages(HINSTANCE module) {
  return ob_console::LoadSquareImageList(121, module);
}

// Notes the page's client size and the rectangle of each child by its control id, as the starting
// point for ResizeControls. It must run before anything moves a control. Children with the same id
// share one entry, and the last one visited stays.
void RecordRects(HWND page, std::map<int, RECT>& rects, SIZE& size) {
  RECT client{};
  ::GetClientRect(page, &client);
  size = {client.right, client.bottom};
  for (HWND child = ::GetWindow(page, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    // GetWindowRect answers in screen coordinates. MapWindowPoints takes the rectangle as two
    // points and turns it into the page's client coordinates, which SetWindowPos expects for a
    // child window.
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    rects[::GetDlgCtrlID(child)] = r;
  }
}

// Stores a list's layout under its name; a list without a usable width keeps the stored one.
template <typename Use>
void KeepLayout(HWND list, ob_console::ListColumnsLayout layout, Use use) {
  // The layout is a copy, filled in from the list and handed to the store only when the capture
  // succeeds. Exceptions end here because the callers are in the middle of WM_DESTROY and still
  // have calls to close and a loader to stop.
  try {
    if (list && ob_console::CaptureColumnsLayout(layout, list)) use(layout);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("A list's layout could not be kept. %1%", ob::GetExceptionText(e));
  }
}

}  // namespace

// Places each control from its recorded rectangle and the page's growth since then, not from where
// it is now, so repeated resizing adds up no error. An id without a recorded rectangle or without
// a window is skipped.
void ResizeControls(HWND page, const std::map<int, RECT>& initial, SIZE initialSize, SIZE now,
                    const std::map<int, int>& rules) {
  const SIZE growth = ob_console::GrowthBeyond(initialSize, now);
  for (const auto& [id, rule] : rules) {
    const auto found = initial.find(id);
    HWND control = ::GetDlgItem(page, id);
    if (found == initial.end() || control == nullptr) continue;
    const RECT r = ob_console::AnchoredRect(found->second, rule, growth);
    ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// ---- the base

std::wstring CMarkerPageBase::Text(unsigned id) const {
  // The page's own resource module comes first; the skin module stands in when the page was given
  // none.
  return console::LoadUiText(m_resources ? m_resources : ob_ctl::SkinResourceModule(), id);
}

// With a selection the text takes two numbers, selected before total; without one it takes the
// total alone. Three rows of ten selected pass {3, 10} to text 2525, none selected pass {10} to
// text 2523.
std::wstring CMarkerPageBase::CountText(HWND list) const {
  const int total = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const int selected = SelectedCount(list);
  return selected > 0 ? FormatCount(Text(2525), {selected, total}) : FormatCount(Text(2523), {total});
}

// Hands the object's key to the events page first and only then posts the parent the id of that
// page. The post returns at once, so the caller finishes before the parent acts on it.
void CMarkerPageBase::ShowEvents(HWND page, const std::wstring& object) {
  if (m_seams.send) m_seams.send(kEventsPageId, ConsoleMessage{2, object});
  ::PostMessageW(::GetParent(page), WM_USER + 1, kEventsPageId, 0);
}

int CMarkerPageBase::SelectedCount(HWND list) {
  return static_cast<int>(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
}

// Gives the selected rows from top to bottom. LVM_GETNEXTITEM searches after the row it is given,
// so -1 starts at the top, and it answers -1 when no selected row is left. Callers that need a
// single object take the front, the topmost one.
std::vector<int> CMarkerPageBase::SelectedRows(HWND list) {
  std::vector<int> rows;
  for (int row = -1;;) {
    row = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0) break;
    rows.push_back(row);
  }
  return rows;
}

// Saves the state under the object's key instead of the row number, so it finds its object again
// when a refill changes the order. What was saved before is dropped, and a row that is focused but
// not selected is not recorded.
void CMarkerPageBase::SaveSelection(HWND list, const std::function<std::wstring(int)>& key, SavedSelection& saved) {
  saved.clear();
  for (const int row : SelectedRows(list)) {
    saved[key(row)] = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), kSelectionBits));
  }
}

// The mask covers both selection bits, so a bit missing from `state` is cleared on the row, while
// its other state bits stay untouched.
void CMarkerPageBase::SetRowState(HWND list, int row, UINT state) {
  LVITEMW item{};
  item.stateMask = kSelectionBits;
  item.state = state;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Appends a row and returns its index, which the callers then use for the other cells and the
// state. `data` is the index of the row's record, and RowData reads it back.
int CMarkerPageBase::InsertRow(HWND list, const std::wstring& text, int image, LPARAM data) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The item structure wants a pointer to writable text, so a copy is passed that lives until the
  // message has been handled.
  std::wstring copy = text;
  item.pszText = copy.data();
  item.iImage = image;
  item.lParam = data;
  return static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void CMarkerPageBase::SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  std::wstring copy = text;
  item.pszText = copy.data();
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// Answers -1 for a row that cannot be read. Callers check the result against the size of their
// record vector before using it as an index, so -1 leads to no record.
LPARAM CMarkerPageBase::RowData(HWND list, int row) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}

// The log entry comes first, so the failure is recorded even on a page without an error seam.
void CMarkerPageBase::ShowError(HWND page, unsigned id, const std::exception& e) const {
  ob_log::Error(ob::GetExceptionText(e));
  if (m_seams.showError) m_seams.showError(page, id, e);
}

// Message type 0 only marks the page as out of date; the new read waits until OnShown finds the
// mark. Other types change nothing, are reported and answer false.
bool CMarkerPageBase::Receive(HWND page, const ConsoleMessage& message, bool& dirty, const char* where) {
  if (message.type == 0) {
    dirty = true;
    return true;
  }
  try {
    // Thrown and caught on the spot, because the log and ReportPageError both work from an
    // exception object.
    ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("%1%SmarkersPage: %2%", where, ob::GetExceptionText(e));
    console::ReportPageError(page, e);
  }
  return false;
}

// ---- the adapters page

CAdapterSmarkersPage::CAdapterSmarkersPage(SMarkerPageSeams seams, HINSTANCE resources)
    : CMarkerPageBase(std::move(seams), resources) {}

CAdapterSmarkersPage::~CAdapterSmarkersPage() = default;

// The order matters. The rectangles are recorded while the controls still stand where the template
// put them, the lists are ready before a fill can reach them, and the calls are attached to the
// window before the loader starts, since its load queues a read on them.
LRESULT CAdapterSmarkersPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  RecordRects(m_hWnd, m_initialRects, m_initialSize);
  std::vector<std::wstring> titles;
  for (const unsigned id : {10230u, 10231u, 10232u, 10233u}) titles.push_back(Text(id));
  // The two lists differ only in the title of their first column; the marker columns and the last
  // one share their texts.
  std::vector<std::wstring> adapterTitles = titles;
  adapterTitles[0] = Text(10234);
  auto& settings = ob_console::CCfgImpl::Instance();
  InitList(m_servers, ServerList(), this, settings.GetEsxSmarkersList2(), titles);
  InitList(m_adapters, AdapterList(), this, settings.GetEsxPnicsSmarkersList(), adapterTitles);
  if (HIMAGELIST images = ObjectImages(m_resources ? m_resources : ob_ctl::SkinResourceModule())) {
    m_servers.SetImageList(images, LVSIL_SMALL);
    // The adapters' list shares it: it must not free it too.
    ::SetWindowLongPtrW(AdapterList(), GWL_STYLE, ::GetWindowLongPtrW(AdapterList(), GWL_STYLE) | LVS_SHAREIMAGELISTS);
    m_adapters.SetImageList(images, LVSIL_SMALL);
  }
  UpdateButtons();
  m_calls.Attach(m_hWnd);
  m_loader.Start(this);
  return TRUE;
}

// Gives the colours for one row of either list. The list's handle decides which records and cache
// are used: adapters are looked up by id, hypervisors by name. A row without a record has no
// colours.
std::vector<COLORREF> CAdapterSmarkersPage::GetCategoryColors(HWND list, int row) {
  const LPARAM i = RowData(list, row);
  std::vector<std::uint32_t> colours;
  if (list == m_adapters.m_hWnd) {
    if (i >= 0 && static_cast<std::size_t>(i) < m_adapterRecords.size())
      colours = m_adapterCache.GetObjectSmarkerCategoryColors(m_adapterRecords[static_cast<std::size_t>(i)].id);
  } else if (i >= 0 && static_cast<std::size_t>(i) < m_serverRecords.size()) {
    colours = m_serverCache.GetObjectSmarkerCategoryColors(m_serverRecords[static_cast<std::size_t>(i)].name);
  }
  // The cache gives plain 32-bit values, so the result is built element by element as COLORREF.
  return {colours.begin(), colours.end()};
}

// Chooses records and cache by list handle as GetCategoryColors does. A row without a record has
// level 0.
int CAdapterSmarkersPage::GetLevelId(HWND list, int row) {
  const LPARAM i = RowData(list, row);
  if (list == m_adapters.m_hWnd) {
    if (i >= 0 && static_cast<std::size_t>(i) < m_adapterRecords.size())
      return static_cast<int>(m_adapterCache.GetObjectSmarkerLevelId(m_adapterRecords[static_cast<std::size_t>(i)].id));
  } else if (i >= 0 && static_cast<std::size_t>(i) < m_serverRecords.size()) {
    return static_cast<int>(m_serverCache.GetObjectSmarkerLevelId(m_serverRecords[static_cast<std::size_t>(i)].name));
  }
  return 0;
}

namespace {

// What a read on the adapters page's worker gave: the caches it loaded (a cache
// is taken only when its load was reached: `reached` counts them), the records
// and the failure that ended it.
struct SAdapterRead {
  // Filled by the full enumeration only; a refresh of the adapters leaves it empty.
  std::vector<rarod::target_t> targets;
  // The one hypervisor read again by a refresh of the adapters; the full enumeration does not use
  // it.
  rarod::target_t fresh;
  console::CSmarkersCache servers, adapters;
  int reached = 0;
  // Carries a failure from the worker to the window thread, where the fill rethrows it and shows
  // it to the user.
  std::exception_ptr error;
};

// The page's load: `fill` (the first fill) asked on the window thread, then a
// wait until the read it queued has been made on the page's worker, so the
// answer is posted to the page before the loader tells the host. The wait ends
// early when the page closes its calls or the loader is stopped.
void LoadThroughFill(const console::CLoadContext& context, console::CPageCalls& calls,
                     const std::function<void()>& fill) {
  // When the question was not answered with true, there is no read to wait for.
  if (!context.Ask<bool>([fill] {
        fill();
        return true;
      }))
    return;
  // The wait is made in short turns, so a stopped loader or closed calls are noticed between two
  // of them instead of only when the read is done.
  while (!context.Stopping() && !calls.WaitQueuedMade(100) && !calls.Closed()) {
  }
}

}  // namespace

// The load itself runs outside the window thread, so everything that touches controls is inside
// the function it asks for. m_loadAsked is set there too, on the thread where OnShown reads and
// clears it.
void CAdapterSmarkersPage::Load(const console::CLoadContext& context) {
  LoadThroughFill(context, m_calls, [this] {
    m_loadAsked = true;
    EnumerateServers();
    UpdateButtons();
  });
  m_loaded = true;
}

// Starts a full read and returns without waiting for it. The worker's part uses only its captured
// credentials and its own result object; members and controls are touched in the answer, on the
// window thread. Without credentials nothing is queued and the lists stay as they are.
void CAdapterSmarkersPage::EnumerateServers() {
  const auto creds = CredentialsOn(m_calls, m_seams, m_hWnd);
  if (!creds) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ob_log::Info("Enumerating esx servers.");
  // The hypervisors, then the markers of both kinds, on the page's worker; the
  // rows as they were until the answer.
  m_calls.Run(
      [creds = *creds] {
        auto read = std::make_shared<SAdapterRead>();
        try {
          cmidEnumDbEsxes(creds, &read->targets);
          // The count is raised just before the load it stands for, so a cache whose load throws
          // still counts as reached.
          read->reached = 1;
          read->servers.Load(rarod::partaker_type_t::Hypervisor);
          read->reached = 2;
          read->adapters.Load(rarod::partaker_type_t::NetworkAdapter);
        } catch (...) {
          read->error = std::current_exception();
        }
        return read;
      },
      [this](const console::CCallAnswer<std::shared_ptr<SAdapterRead>>& answer) {
        SAdapterRead& read = *answer.Get();
        // If the enumeration itself fails, `reached` is 0 and both old caches stay. If loading the
        // hypervisors' markers fails it is 1: that cache is replaced and the adapters' cache
        // stays.
        if (read.reached >= 1) m_serverCache = std::move(read.servers);
        if (read.reached >= 2) m_adapterCache = std::move(read.adapters);
        FillServers(read.error ? std::vector<rarod::target_t>{} : std::move(read.targets), read.error);
        UpdateButtons();
      },
      true);
}

// Rebuilds the hypervisors' list and empties the adapters' list with it, because the adapters
// shown belong to a record that is going away. The outcome of the read comes along as `failed`, so
// a failure takes the same path through the clearing and ends in the error message.
void CAdapterSmarkersPage::FillServers(std::vector<rarod::target_t> targets, std::exception_ptr failed) {
  HWND list = ServerList();
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // Deleting rows and restoring their state sends change notifications at once. While this flag is
  // set, OnServerChanged only updates the buttons and does not load adapters for a half-filled
  // list.
  m_filling = true;
  try {
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_serverRecords.clear();
    ::SendMessageW(AdapterList(), LVM_DELETEALLITEMS, 0, 0);
    m_adapterRecords.clear();
    m_current = -1;
    // Rethrown only after both lists are empty, so no old rows stay under the error. The dirty
    // mark and the saved selection are left alone on this path, and a later fill that succeeds
    // still finds them.
    if (failed) std::rethrow_exception(failed);
    for (const rarod::target_t& target : targets) {
      // The record goes in first, so size() - 1 is its index and can serve as the row's item data.
      m_serverRecords.push_back(target);
      const int row = InsertRow(list, target.name, 5, static_cast<LPARAM>(m_serverRecords.size() - 1));
      SetCell(list, row, 1, m_serverCache.GetObjectSmarkerLevelName(target.name));
      SetCell(list, row, 2, m_serverCache.GetObjectSmarkerCategoriesText(target.name));
      // The last column depends on one bit of the object's friends value: 0x10 for a hypervisor,
      // 0x01 for an adapter in ShowAdapters.
      SetCell(list, row, 3, Text((m_serverCache.GetObjectFriends(target.name) & 0x10) != 0 ? 10106 : 10107));
      if (const auto saved = m_savedServers.find(target.name); saved != m_savedServers.end())
        SetRowState(list, row, saved->second);
    }
    m_dirty = false;
    // Cleared before a row is selected below, because that selection is meant to reach
    // OnServerChanged, which makes the row current and shows its adapters.
    m_filling = false;
    const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // With no hypervisor no notification will follow, so the adapters' part is brought to its
    // empty state directly.
    if (rows == 0) {
      LoadAdapters(false);
    } else if (m_savedServers.empty()) {
      SetRowState(list, 0, kSelectionBits);
      ::SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    } else {
      // A restored selection was set while notifications were ignored, so the current server is
      // read from the focus here and its adapters are shown explicitly. Without a focused row
      // m_current stays -1.
      const int focused = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
      if (focused >= 0) {
        m_current = static_cast<int>(RowData(list, focused));
        LoadAdapters(false);
      }
    }
    m_savedServers.clear();
  } catch (const std::exception& e) {
    ShowError(m_hWnd, 162, e);
  }
  // Needed on the failure path, where the flag is still set when the exception is caught.
  m_filling = false;
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

// Shows the adapters of the current server. Without `refresh` they come from the record already
// held, and no credentials are asked for. With it, the adapters' markers and the hypervisor are
// read again on the worker, and the answer does the showing.
void CAdapterSmarkersPage::LoadAdapters(bool refresh) {
  if (m_current >= 0 && refresh) {
    const auto creds = CredentialsOn(m_calls, m_seams, m_hWnd);
    if (!creds) return;
    if (static_cast<std::size_t>(m_current) < m_serverRecords.size()) {
      // The adapters' markers, then the hypervisor afresh, on the page's worker.
      const int current = m_current;
      m_calls.Run(
          [creds = *creds, name = m_serverRecords[static_cast<std::size_t>(current)].name] {
            // The name was copied into the function on the window thread, so the worker does not
            // touch m_serverRecords, which a fill may change meanwhile.
            auto read = std::make_shared<SAdapterRead>();
            try {
              read->reached = 2;
              read->adapters.Load(rarod::partaker_type_t::NetworkAdapter);
              cmidGetEsxProps(creds, name, &read->fresh);
            } catch (...) {
              read->error = std::current_exception();
            }
            return read;
          },
          [this, current](const console::CCallAnswer<std::shared_ptr<SAdapterRead>>& answer) {
            SAdapterRead& read = *answer.Get();
            m_adapterCache = std::move(read.adapters);
            // The user may have moved to another server while the read ran. The fresh record is
            // stored only if its server is still the current one; in either case the server
            // current by now is shown.
            if (!read.error && current == m_current && static_cast<std::size_t>(current) < m_serverRecords.size())
              m_serverRecords[static_cast<std::size_t>(current)] = read.fresh;
            ShowAdapters(read.error);
            UpdateButtons();
          },
          true);
      return;
    }
  }
  ShowAdapters(nullptr);
}

// Rebuilds the adapters' list from the current server's record. With no current server the list
// stays empty under caption 252, and `failed` is not looked at. A failure is rethrown after the
// clearing, which leaves the old caption in place and the saved selection for the next try.
void CAdapterSmarkersPage::ShowAdapters(std::exception_ptr failed) {
  HWND list = AdapterList();
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  std::wstring caption = Text(252);
  try {
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_adapterRecords.clear();
    if (m_current >= 0 && static_cast<std::size_t>(m_current) < m_serverRecords.size()) {
      rarod::target_t& server = m_serverRecords[static_cast<std::size_t>(m_current)];
      caption = Text(253);
      // The mark "%1%" is three characters long, hence the 3; a caption without it is shown
      // unchanged.
      if (const std::size_t at = caption.find(L"%1%"); at != std::wstring::npos) caption.replace(at, 3, server.name);
      if (failed) std::rethrow_exception(failed);
      // The hypervisor's physical adapters: (name, address) pairs.
      for (const rarod::option_t& adapter : server.properties) {
        // The pair's value is the adapter's key for its markers and its saved selection. The name
        // is only shown.
        m_adapterRecords.push_back({adapter.name, adapter.value});
        const int row = InsertRow(list, adapter.name, 12, static_cast<LPARAM>(m_adapterRecords.size() - 1));
        SetCell(list, row, 1, m_adapterCache.GetObjectSmarkerLevelName(adapter.value));
        SetCell(list, row, 2, m_adapterCache.GetObjectSmarkerCategoriesText(adapter.value));
        SetCell(list, row, 3, Text((m_adapterCache.GetObjectFriends(adapter.value) & 0x01) != 0 ? 10106 : 10107));
        if (const auto saved = m_savedAdapters.find(adapter.value); saved != m_savedAdapters.end())
          SetRowState(list, row, saved->second);
      }
      m_savedAdapters.clear();
    }
    ::SetDlgItemTextW(m_hWnd, 1111, caption.c_str());
  } catch (const std::exception& e) {
    ShowError(m_hWnd, 1223, e);
  }
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

// Lets the user choose one marker for all selected adapters, then updates the cache and the cells
// in place without reading anything again. Without a usable row or a marker dialog it does
// nothing, and a cancelled dialog changes no row.
void CAdapterSmarkersPage::SetAdaptersSmarker() {
  HWND list = AdapterList();
  const std::vector<int> rows = SelectedRows(list);
  std::vector<std::wstring> ids;
  for (const int row : rows) {
    const LPARAM i = RowData(list, row);
    if (i >= 0 && static_cast<std::size_t>(i) < m_adapterRecords.size())
      ids.push_back(m_adapterRecords[static_cast<std::size_t>(i)].id);
  }
  if (ids.empty() || !m_seams.setMarker) return;
  try {
    const auto chosen = m_seams.setMarker(::GetActiveWindow(), rarod::partaker_type_t::NetworkAdapter, ids);
    if (chosen) {
      // Painting is off while the rows are rewritten. The exception handler switches it on as
      // well, since the list would otherwise stop painting after a failure halfway.
      CWaitCursor wait;
      ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
      for (const int row : rows) {
        // The dialog ran its own message loop, so the row's record is looked up and range-checked
        // again instead of being remembered from before.
        const LPARAM i = RowData(list, row);
        if (i < 0 || static_cast<std::size_t>(i) >= m_adapterRecords.size()) continue;
        const std::wstring& id = m_adapterRecords[static_cast<std::size_t>(i)].id;
        m_adapterCache.UpdateObjectSmarker(id, static_cast<std::uint32_t>(chosen->marker.level),
                                           static_cast<std::uint32_t>(chosen->marker.friends),
                                           static_cast<std::uint32_t>(chosen->marker.categories));
        SetCell(list, row, 1, m_adapterCache.GetObjectSmarkerLevelName(id));
        SetCell(list, row, 2, m_adapterCache.GetObjectSmarkerCategoriesText(id));
        // After a change this column follows the dialog's own answer, not the friends bit that the
        // fill tests.
        SetCell(list, row, 3, Text(chosen->applicable ? 10106 : 10107));
      }
      ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
      ::InvalidateRect(list, nullptr, TRUE);
    }
  } catch (const std::exception& e) {
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ShowError(m_hWnd, 1220, e);
  }
  UpdateButtons();
}

// Works on the topmost selected adapter and passes its id, the same key its markers are stored
// under.
void CAdapterSmarkersPage::ShowAdapterEvents() {
  HWND list = AdapterList();
  const std::vector<int> rows = SelectedRows(list);
  if (rows.empty()) return;
  const LPARAM i = RowData(list, rows.front());
  if (i < 0 || static_cast<std::size_t>(i) >= m_adapterRecords.size()) return;
  ShowEvents(m_hWnd, m_adapterRecords[static_cast<std::size_t>(i)].id);
}

// Enables the buttons by the number of selected adapters alone: with none all four are off, with
// one all are on, with three only the first pair is on. Both count texts are renewed as well, so
// this has to follow every fill and every change of selection.
void CAdapterSmarkersPage::UpdateButtons() {
  const int selected = SelectedCount(AdapterList());
  for (const int id : {1109, 1013}) ::EnableWindow(GetDlgItem(id), selected > 0);
  for (const int id : {1446, 1022}) ::EnableWindow(GetDlgItem(id), selected == 1);
  ::SetDlgItemTextW(m_hWnd, 1071, CountText(ServerList()).c_str());
  ::SetDlgItemTextW(m_hWnd, 1073, CountText(AdapterList()).c_str());
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// Keys the selection by name because FillServers looks it up by name; the two must stay in step. A
// failure is only logged, so the refresh that follows still takes place.
void CAdapterSmarkersPage::SaveTargetsSelection() {
  try {
    SaveSelection(ServerList(), [this](int row) {
      const LPARAM i = RowData(ServerList(), row);
      return i >= 0 && static_cast<std::size_t>(i) < m_serverRecords.size() ? m_serverRecords[static_cast<std::size_t>(i)].name
                                                                             : std::wstring();
    }, m_savedServers);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CAdapterSmarkersPage::SaveTargetsSelection error. [FAILED: %1%] %2%", ob::GetExceptionCode(e),
                          ob::GetExceptionText(e));
  }
}

// Keys the selection by the adapter's id, which is the address that ShowAdapters looks up.
void CAdapterSmarkersPage::SaveAdaptersSelection() {
  try {
    SaveSelection(AdapterList(), [this](int row) {
      const LPARAM i = RowData(AdapterList(), row);
      return i >= 0 && static_cast<std::size_t>(i) < m_adapterRecords.size() ? m_adapterRecords[static_cast<std::size_t>(i)].id
                                                                              : std::wstring();
    }, m_savedAdapters);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CAdapterSmarkersPage::SaveAdaptersSelection error. [FAILED: %1%] %2%", ob::GetExceptionCode(e),
                          ob::GetExceptionText(e));
  }
}

LRESULT CAdapterSmarkersPage::OnSetMarker(WORD, WORD, HWND, BOOL&) {
  // Left to WhenIdle, so the command does not work on rows that an answer still under way is about
  // to replace.
  m_calls.WhenIdle([this] { SetAdaptersSmarker(); });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnRefreshServers(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    // Both selections are saved before the read is started, because its answer clears both lists.
    // The buttons are updated now for the rows still shown and again by the answer.
    SaveTargetsSelection();
    SaveAdaptersSelection();
    EnumerateServers();
    UpdateButtons();
  });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnRefreshAdapters(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    // Only the adapters are filled again here, so the hypervisors' selection needs no saving.
    SaveAdaptersSelection();
    LoadAdapters(true);
    UpdateButtons();
  });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnShowEvents(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] { ShowAdapterEvents(); });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // The answers run inside this call, on the window thread, which is why they may use the page's
  // controls and members directly.
  m_calls.Deliver();
  return 0;
}

LRESULT CAdapterSmarkersPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // TRUE tells Windows that the cursor has been set. Otherwise the message is marked unhandled and
  // the usual cursor applies.
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CAdapterSmarkersPage::OnServerChanged(int, LPNMHDR header, BOOL&) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  // Moving from one row to another brings a notification for the row that loses its state, with
  // uNewState 0, and one for the row that gains it. Only the second leads to loading; the first,
  // and changes made by a fill, just update the buttons.
  if (m_filling || change->uChanged != LVIF_STATE || change->uNewState == 0) {
    UpdateButtons();
    return 0;
  }
  HWND list = ServerList();
  const int focused = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  // The focused row decides the current server, since several rows may be selected at once.
  // Without a focus the record is -1, and LoadAdapters then shows the empty state.
  const int record = focused < 0 ? -1 : static_cast<int>(RowData(list, focused));
  // Further notifications for the same focused server, for example when it gains the focus and the
  // selection separately, do not rebuild the adapters' list.
  if (focused >= 0 && record == m_current) {
    UpdateButtons();
    return 0;
  }
  m_current = record;
  try {
    LoadAdapters(false);
  } catch (const std::exception& e) {
    console::ReportPageError(m_hWnd, e);
  }
  UpdateButtons();
  return 0;
}

LRESULT CAdapterSmarkersPage::OnAdapterChanged(int, LPNMHDR, BOOL&) {
  UpdateButtons();
  return 0;
}

LRESULT CAdapterSmarkersPage::OnAdapterActivated(int, LPNMHDR, BOOL&) {
  // Activating an adapter does the same as the marker command.
  m_calls.WhenIdle([this] { SetAdaptersSmarker(); });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnRefresh(WORD, WORD, HWND, BOOL&) {
  // The focus is read now, because it may have moved by the time the queued function runs. Any
  // focus other than the hypervisors' list refreshes the adapters only.
  const bool servers = ::GetFocus() == ServerList();
  m_calls.WhenIdle([this, servers] {
    if (servers) {
      SaveTargetsSelection();
      SaveAdaptersSelection();
      EnumerateServers();
    } else {
      SaveAdaptersSelection();
      LoadAdapters(true);
    }
    UpdateButtons();
  });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  // The flag is taken and cleared in one step, so only the first show after the load's fill is
  // skipped.
  if (std::exchange(m_loadAsked, false)) return 0;  // the load's fill stands for this show
  m_calls.WhenIdle([this] {
    // A page that is shown again keeps its rows unless Receive marked it; a fill that succeeds
    // clears the mark.
    if (m_dirty) {
      EnumerateServers();
      UpdateButtons();
    }
  });
  return 0;
}

LRESULT CAdapterSmarkersPage::OnSize(UINT, WPARAM type, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // A minimized window has no useful size, and a size message can arrive before OnInitDialog has
  // recorded the rectangles.
  if (type == SIZE_MINIMIZED || m_initialRects.empty()) return 0;
  // Control id to anchor rule, as AnchoredRect takes it. A control not listed here keeps its place
  // and size.
  static const std::map<int, int> rules{{1006, 4}, {1060, 4}, {1107, 4}, {1111, 4}, {1061, 12}, {1113, 12},
                                        {1012, 1}, {1014, 1}, {1071, 1}, {1446, 1}, {1022, 1}, {1109, 1},
                                        {1073, 1}, {1013, 1}, {1069, 3}, {1112, 3}};
  ResizeControls(m_hWnd, m_initialRects, m_initialSize, {LOWORD(lParam), HIWORD(lParam)}, rules);
  return 0;
}

LRESULT CAdapterSmarkersPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  auto& settings = ob_console::CCfgImpl::Instance();
  // The child windows still exist while their parent handles WM_DESTROY, so the column widths can
  // still be read here.
  KeepLayout(ServerList(), settings.GetEsxSmarkersList2(), [&](const auto& l) { settings.UseEsxSmarkersList2(l); });
  KeepLayout(AdapterList(), settings.GetEsxPnicsSmarkersList(), [&](const auto& l) { settings.UseEsxPnicsSmarkersList(l); });
  // The calls first: a load waiting for its read then ends at once.
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

// ---- the datastores page

CDatastoreSmarkersPage::CDatastoreSmarkersPage(SMarkerPageSeams seams, HINSTANCE resources)
    : CMarkerPageBase(std::move(seams), resources) {}

CDatastoreSmarkersPage::~CDatastoreSmarkersPage() = default;

LRESULT CDatastoreSmarkersPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  RecordRects(m_hWnd, m_initialRects, m_initialSize);
  std::vector<std::wstring> titles;
  // The order of the titles fixes the column numbers FillDatastores writes to: 0 name, 1 level, 2
  // categories, 3 type, 4 and 5 the two sizes, 6 their difference.
  for (const unsigned id : {10235u, 10231u, 10232u, 10236u, 10237u, 10238u, 10239u}) titles.push_back(Text(id));
  InitList(m_list, List(), this, ob_console::CCfgImpl::Instance().GetDatastoresList(), titles);
  if (HIMAGELIST images = ObjectImages(m_resources ? m_resources : ob_ctl::SkinResourceModule()))
    m_list.SetImageList(images, LVSIL_SMALL);
  UpdateButtons();
  m_calls.Attach(m_hWnd);
  m_loader.Start(this);
  return TRUE;
}

// The uid is the key of a datastore's markers, as in the fill and the saved selection. A row
// without a record has no colours.
std::vector<COLORREF> CDatastoreSmarkersPage::GetCategoryColors(HWND list, int row) {
  const LPARAM i = RowData(list, row);
  if (i < 0 || static_cast<std::size_t>(i) >= m_records.size()) return {};
  const auto colours = m_cache.GetObjectSmarkerCategoryColors(m_records[static_cast<std::size_t>(i)].uid);
  return {colours.begin(), colours.end()};
}

int CDatastoreSmarkersPage::GetLevelId(HWND list, int row) {
  const LPARAM i = RowData(list, row);
  if (i < 0 || static_cast<std::size_t>(i) >= m_records.size()) return 0;
  return static_cast<int>(m_cache.GetObjectSmarkerLevelId(m_records[static_cast<std::size_t>(i)].uid));
}

// Follows the same course as the adapters page: the fill is asked for on the window thread, and
// the load then waits for the queued read.
void CDatastoreSmarkersPage::Load(const console::CLoadContext& context) {
  LoadThroughFill(context, m_calls, [this] {
    m_loadAsked = true;
    EnumerateDatastores();
    UpdateButtons();
  });
  m_loaded = true;
}

// Queues one read for the markers and the datastores and returns at once; the answer fills the
// list. Without credentials the rows stay as they are.
void CDatastoreSmarkersPage::EnumerateDatastores() {
  const auto creds = CredentialsOn(m_calls, m_seams, m_hWnd);
  if (!creds) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ob_log::Info("Enumerating datastores.");
  // The markers of the datastores, then the datastores, on the page's worker;
  // the rows as they were until the answer.
  struct SRead {
    console::CSmarkersCache cache;
    std::vector<rarod::datastore_t> records;
    std::exception_ptr error;
  };
  m_calls.Run(
      [creds = *creds] {
        auto read = std::make_shared<SRead>();
        try {
          // The markers come first because they have to be in m_cache before the rows are written.
          // There is no count of stages here: the answer takes the cache whichever step failed.
          read->cache.Load(rarod::partaker_type_t::Datastore);
          cmidEnumDatastores(creds, &read->records);
        } catch (...) {
          read->error = std::current_exception();
        }
        return read;
      },
      [this](const console::CCallAnswer<std::shared_ptr<SRead>>& answer) {
        SRead& read = *answer.Get();
        m_cache = std::move(read.cache);
        FillDatastores(read.error ? std::vector<rarod::datastore_t>{} : std::move(read.records), read.error);
        UpdateButtons();
      },
      true);
}

// Empties the list, then either rethrows the read's failure or adds the new rows. A failure leaves
// the list empty and keeps the dirty mark and the saved selection for a later fill.
void CDatastoreSmarkersPage::FillDatastores(std::vector<rarod::datastore_t> records, std::exception_ptr failed) {
  HWND list = List();
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  try {
    ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    m_records.clear();
    if (failed) std::rethrow_exception(failed);
    const auto bytes = [this](std::int64_t n) {
      // A negative count is shown as 0, which matters for the difference below: sizes of 100 and
      // 130 give -30 and so 0, where a plain conversion to unsigned would give a huge number.
      const std::uint64_t value = n < 0 ? 0 : static_cast<std::uint64_t>(n);
      return m_seams.byteSize ? m_seams.byteSize(value) : std::to_wstring(value);
    };
    for (const rarod::datastore_t& record : records) {
      m_records.push_back(record);
      const int row = InsertRow(list, record.name, 11, static_cast<LPARAM>(m_records.size() - 1));
      SetCell(list, row, 3, record.type);
      SetCell(list, row, 4, bytes(record.size_a));
      SetCell(list, row, 5, bytes(record.size_b));
      SetCell(list, row, 6, bytes(record.size_a - record.size_b));
      SetCell(list, row, 1, m_cache.GetObjectSmarkerLevelName(record.uid));
      SetCell(list, row, 2, m_cache.GetObjectSmarkerCategoriesText(record.uid));
      if (const auto saved = m_saved.find(record.uid); saved != m_saved.end()) SetRowState(list, row, saved->second);
    }
    m_dirty = false;
    // The first row is selected only when there was no selection to restore. No filling flag is
    // needed as on the adapters page, since a change notification here only updates the buttons.
    if (!records.empty() && m_saved.empty()) {
      SetRowState(list, 0, kSelectionBits);
      ::SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    }
    m_saved.clear();
  } catch (const std::exception& e) {
    ShowError(m_hWnd, 262, e);
  }
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

// Gives all selected datastores one marker and rewrites just the two marker columns from the
// updated cache; sizes and type do not depend on it.
void CDatastoreSmarkersPage::SetDatastoresSmarker() {
  HWND list = List();
  const std::vector<int> rows = SelectedRows(list);
  std::vector<std::wstring> ids;
  for (const int row : rows) {
    const LPARAM i = RowData(list, row);
    if (i >= 0 && static_cast<std::size_t>(i) < m_records.size()) ids.push_back(m_records[static_cast<std::size_t>(i)].uid);
  }
  if (ids.empty() || !m_seams.setMarker) return;
  try {
    if (const auto chosen = m_seams.setMarker(::GetActiveWindow(), rarod::partaker_type_t::Datastore, ids)) {
      CWaitCursor wait;
      for (const int row : rows) {
        const LPARAM i = RowData(list, row);
        // Checked again after the dialog, whose message loop may have let the records change.
        if (i < 0 || static_cast<std::size_t>(i) >= m_records.size()) continue;
        const std::wstring& id = m_records[static_cast<std::size_t>(i)].uid;
        m_cache.UpdateObjectSmarker(id, static_cast<std::uint32_t>(chosen->marker.level),
                                    static_cast<std::uint32_t>(chosen->marker.friends),
                                    static_cast<std::uint32_t>(chosen->marker.categories));
        SetCell(list, row, 1, m_cache.GetObjectSmarkerLevelName(id));
        SetCell(list, row, 2, m_cache.GetObjectSmarkerCategoriesText(id));
      }
      ::InvalidateRect(list, nullptr, TRUE);
    }
  } catch (const std::exception& e) {
    ShowError(m_hWnd, 1224, e);
  }
  UpdateButtons();
}

void CDatastoreSmarkersPage::ShowDatastoreDetails() {
  const std::vector<int> rows = SelectedRows(List());
  if (rows.empty() || !m_seams.details) return;
  const LPARAM i = RowData(List(), rows.front());
  if (i < 0 || static_cast<std::size_t>(i) >= m_records.size()) return;
  // The details dialog may let other messages through while it is open, and a refill would then
  // clear m_records. The copy keeps the record valid for as long as the dialog runs.
  const rarod::datastore_t copy = m_records[static_cast<std::size_t>(i)];
  m_seams.details(m_hWnd, copy);
}

void CDatastoreSmarkersPage::ShowDatastoreEvents() {
  const std::vector<int> rows = SelectedRows(List());
  if (rows.empty()) return;
  const LPARAM i = RowData(List(), rows.front());
  if (i < 0 || static_cast<std::size_t>(i) >= m_records.size()) return;
  // The uid is passed on, not the shown name.
  ShowEvents(m_hWnd, m_records[static_cast<std::size_t>(i)].uid);
}

// The first pair of buttons works with one or more selected datastores, the other four need
// exactly one. With two selected, only 1108 and 1013 are on.
void CDatastoreSmarkersPage::UpdateButtons() {
  const int selected = SelectedCount(List());
  for (const int id : {1108, 1013}) ::EnableWindow(GetDlgItem(id), selected > 0);
  for (const int id : {1375, 1030, 1446, 1022}) ::EnableWindow(GetDlgItem(id), selected == 1);
  ::SetDlgItemTextW(m_hWnd, 1071, CountText(List()).c_str());
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CDatastoreSmarkersPage::SaveSelection() {
  try {
    // The base class must be named, because this method has the same name and hides the one it
    // calls. The uid is the key that FillDatastores looks up.
    CMarkerPageBase::SaveSelection(List(), [this](int row) {
      const LPARAM i = RowData(List(), row);
      return i >= 0 && static_cast<std::size_t>(i) < m_records.size() ? m_records[static_cast<std::size_t>(i)].uid
                                                                       : std::wstring();
    }, m_saved);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CDatastoreSmarkersPage::SaveSelection error. [FAILED: %1%] %2%", ob::GetExceptionCode(e),
                          ob::GetExceptionText(e));
  }
}

LRESULT CDatastoreSmarkersPage::OnSetMarker(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] { SetDatastoresSmarker(); });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnRefreshCommand(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    // Saved before the read is started, because its answer clears the rows.
    SaveSelection();
    EnumerateDatastores();
    UpdateButtons();
  });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnDetails(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] { ShowDatastoreDetails(); });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnShowEvents(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] { ShowDatastoreEvents(); });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnItemChanged(int, LPNMHDR, BOOL&) {
  UpdateButtons();
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnItemActivated(int, LPNMHDR, BOOL&) {
  // Activation opens the details here, while on the adapters page it sets a marker.
  m_calls.WhenIdle([this] { ShowDatastoreDetails(); });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  if (std::exchange(m_loadAsked, false)) return 0;  // the load's fill stands for this show
  m_calls.WhenIdle([this] {
    // Only a page marked by Receive reads again; otherwise showing it costs no call.
    if (m_dirty) {
      EnumerateDatastores();
      UpdateButtons();
    }
  });
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnSize(UINT, WPARAM type, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // Skipped while minimized and until the starting rectangles are known, as on the adapters page.
  if (type == SIZE_MINIMIZED || m_initialRects.empty()) return 0;
  static const std::map<int, int> rules{{1006, 4}, {1060, 12}, {1114, 12}, {1108, 1}, {1375, 1}, {1446, 1},
                                        {1022, 1}, {1030, 1},  {1071, 1},  {1013, 1}, {1012, 3}, {1014, 3}};
  ResizeControls(m_hWnd, m_initialRects, m_initialSize, {LOWORD(lParam), HIWORD(lParam)}, rules);
  return 0;
}

LRESULT CDatastoreSmarkersPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  auto& settings = ob_console::CCfgImpl::Instance();
  // Stored while the list window still exists, and before the calls and the loader are shut down.
  KeepLayout(List(), settings.GetDatastoresList(), [&](const auto& l) { settings.UseDatastoresList(l); });
  // The calls first: a load waiting for its read then ends at once.
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

}  // namespace admin_marker_pages
