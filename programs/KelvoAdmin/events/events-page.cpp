#include "events-page.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "ui-console/ini-skin.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"
#include "ui-console/column-layout.h"
#include "platform/base/errors.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/settings-store.h"
#include "ui-console/anchor.h"
#include "ui-console/literal-match.h"

namespace admin_events {

namespace {

constexpr int kListId = 1023;
constexpr UINT kStateMask = LVIS_SELECTED | LVIS_FOCUSED;
constexpr WPARAM kKeyF3 = 0x72;  // the F3 key's virtual key
const int kColumnTitles[] = {137, 142, 143, 124, 145, 147};
const float kDefaultWidths[] = {15, 20, 15, 12, 23, 15};

}  // namespace

LRESULT CEventsListCtrl::OnHeaderNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  handled = FALSE;
  if (header == nullptr || header->code != HDN_ITEMCLICKW || !sortRows) return 0;
  const auto* click = reinterpret_cast<const NMHEADERW*>(lParam);
  if (click->iButton != 0 || click->iItem < 0 || GetColumnSortType(click->iItem) == LVCOLSORT_NONE) return 0;
  // The rows are the page's: it sorts them, the list shows the arrow, and the
  // list's own handling still tells the page of the click.
  handled = TRUE;
  const bool descending = click->iItem == m_iSortColumn ? !m_bSortDescending : false;
  ShowSort(click->iItem, descending);
  sortRows(click->iItem, descending);
  return DefWindowProc(message, wParam, lParam);
}

void CEventsListCtrl::ShowSort(int column, bool descending) {
  m_bSortDescending = descending;
  SetSortColumn(column);
  if (Header() && Header()->m_hWnd) Header()->SetSortColumn(column, descending);
}

SEventsPageSeams DefaultEventsPageSeams(HINSTANCE resources) {
  SEventsPageSeams seams;
  const auto text = [resources](unsigned id) { return console::LoadUiText(resources, id); };
  seams.ask = [text](HWND over, unsigned caption, unsigned body) {
    return MessageBoxW(over, text(body).c_str(), text(caption).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.inform = [text](HWND over, unsigned body) {
    MessageBoxW(over, text(body).c_str(), text(128).c_str(), MB_ICONINFORMATION);
  };
  seams.error = [text](HWND over, unsigned body, const std::exception& e) {
    const std::wstring all = text(body) + L"\n\n" + FromUtf8(ob::GetExceptionText(e));
    MessageBoxW(over, all.c_str(), text(128).c_str(), MB_ICONERROR);
  };
  seams.refreshOptions = [](int& interval, int& frequency) {
    ob_console::CCfgImpl::Instance().GetAuditRefreshOptions(interval, frequency);
  };
  return seams;
}

CEventsPage::CEventsPage(HINSTANCE resources, SEventsPageSeams seams)
    : m_resources(resources), m_seams(std::move(seams)), m_pane(this, resources) {
  m_timeFormat = Text(10120);
  if (m_timeFormat.empty()) m_timeFormat = L"%d-%m-%Y %H:%M:%S";
}

CEventsPage::~CEventsPage() = default;

std::wstring CEventsPage::Text(unsigned id) const { return console::LoadUiText(m_resources, id); }

const CEventTraitsTable& CEventsPage::Traits() {
  // Read at first use, not when the page is made: a page whose daemon is gone
  // is still made, and says so when it fills.
  if (!m_traits) m_traits = CEventTraitsTable::Load(Text(10124));
  return *m_traits;
}

// ---- loading ----

void CEventsPage::Load() {
  try {
    LoadEvents();
  } catch (const std::exception& e) {
    // The page is still made and shown; its first show fills again and shows
    // the failure there.
    ob_log::WarningFormat("The events could not be loaded. %1%", ob::GetExceptionText(e));
    std::lock_guard<std::mutex> guard(m_lock);
    m_dirty = true;
    m_loaded = true;
  }
}

void CEventsPage::LoadEvents() {
  // The loader thread only fetches; the window thread makes the rows when the
  // host shows the page (WM_USER + 2).
  std::map<std::uint32_t, rarod::record_t> fetched;
  CEventTraitsTable traits = CEventTraitsTable::Load(Text(10124));
  // Every trait checked, as the pane will show them once it has the traits.
  SFilterPaneValues values = m_pane.Values();
  for (const auto& [list, mask] : {std::pair{&traits.Components(), &values.components},
                                   std::pair{&traits.Categories(), &values.categories},
                                   std::pair{&traits.Severities(), &values.severities}}) {
    *mask = 0;
    for (const auto& t : *list) *mask |= static_cast<std::uint32_t>(t.id);
  }
  RetrieveEvents(BuildFilter(values), static_cast<unsigned>(ob_console::CCfgImpl::Instance().GetEventsFetchCount()),
                 [&](const EventBatch& batch) {
                   for (const auto& r : batch) fetched[static_cast<std::uint32_t>(r.id)] = r;
                 });
  std::lock_guard<std::mutex> guard(m_lock);
  m_traits = std::move(traits);
  m_events = std::move(fetched);
  m_rowsPending = true;
  m_loaded = true;
}

bool CEventsPage::Receive(const console::ConsoleMessage& message) {
  if (message.type == 0 || message.type == 2) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dirty = true;
    if (message.type == 2) m_pendingText = message.text;
    return true;
  }
  try {
    ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
  } catch (const std::exception& e) {
    console::ReportPageError(m_hWnd, e);
  }
  return false;
}

void CEventsPage::ApplyTextFilter(const std::wstring& text) { m_pane.ApplyTextFilter(text); }

LRESULT CEventsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Attach(m_hWnd);
  RECT client{};
  GetClientRect(&client);
  m_initialSize = {client.right, client.bottom};
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    m_initialRects[::GetDlgCtrlID(child)] = r;
  }
  // The page's skinned controls from its INI layout (175).
  m_skins = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);
  SetupList();
  // The filter pane on its frame's place.
  if (const auto frame = m_initialRects.find(1072); frame != m_initialRects.end()) {
    if (HWND pane = m_pane.Create(m_hWnd)) {
      const RECT& r = frame->second;
      ::SetWindowPos(pane, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
      // The frame only places the pane; drawn, it would paint over it.
      ::ShowWindow(GetDlgItem(1072), SW_HIDE);
    }
  }
  m_loader.Start(this);
  return TRUE;
}

void CEventsPage::SetupList() {
  HWND list = GetDlgItem(kListId);
  if (!list) return;
  m_list.SubclassWindowKeepStyles(list);
  m_list.SetDefaultExtendedStyle();
  // The severity images of the first column: bitmap 122, square images as
  // high as the strip, magenta transparent (the list owns the image list).
  HINSTANCE module = m_resources ? m_resources : ob_ctl::SkinResourceModule();
  if (HBITMAP strip = ::LoadBitmapW(module, MAKEINTRESOURCEW(122))) {
    BITMAP info{};
    ::GetObjectW(strip, sizeof info, &info);
    const int side = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    if (HIMAGELIST images = ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 4, 0)) {
      ImageList_AddMasked(images, strip, RGB(255, 0, 255));
      m_list.SetImageList(images, LVSIL_SMALL);
    }
    ::DeleteObject(strip);
  }
  // The columns as the user left them: widths and order.
  std::vector<std::wstring> titles;
  for (const int id : kColumnTitles) titles.push_back(Text(static_cast<unsigned>(id)));
  ob_console::ListColumnsLayout layout = ob_console::CCfgImpl::Instance().GetEventsList();
  if (layout.ColumnCount() != titles.size()) layout = ob_console::DefaultLayout({std::begin(kDefaultWidths), std::end(kDefaultWidths)});
  ob_console::ApplyColumnsLayout(layout, list, titles);
  m_list.SetColumnSortType(1, LVCOLSORT_CUSTOM);
  // Newest first until the user sorts otherwise.
  m_list.ShowSort(1, true);
  m_list.sortRows = [this](int, bool) {
    try {
      const std::map<std::uint32_t, UINT> states = RowStates();
      SortRows();
      SetRowStates(states);
    } catch (const std::exception& e) {
      ob_log::WarningFormat("The events could not be sorted. %1%", ob::GetExceptionText(e));
    }
    ::InvalidateRect(m_list, nullptr, TRUE);
    UpdateControls();
  };
}

LRESULT CEventsPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  bool dirty, rowsPending;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    dirty = m_dirty;
    rowsPending = m_rowsPending;
    m_rowsPending = false;
  }
  if (dirty) {
    m_calls.WhenIdle([this] { FillList(true, true); });
  } else if (rowsPending) {
    if (m_traits && !m_pane.HasTraits()) m_pane.SetTraits(*m_traits);
    // The first load's rows: the selection of the last full reload comes back.
    m_busy = true;
    ::SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
    try {
      AddRows(true, 0);
    } catch (const std::exception& e) {
      ShowError(165, e);
    }
    ::SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
    m_busy = false;
    UpdateControls();
  }
  // The refresh settings are read after the fill's calls, as the fill came first.
  m_calls.WhenIdle([this] { StartRefreshTimer(); });
  return 0;
}

LRESULT CEventsPage::OnHiding(UINT, WPARAM, LPARAM, BOOL&) {
  StopRefreshTimer();
  return 0;
}

LRESULT CEventsPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopRefreshTimer();
  m_calls.Close();  // an answer still out applies nothing
  try {
    // Widths and order as shown; a list without a usable width keeps the stored one.
    ob_console::ListColumnsLayout layout = ob_console::CCfgImpl::Instance().GetEventsList();
    if (m_list.m_hWnd && ob_console::CaptureColumnsLayout(layout, m_list)) {
      ob_console::CCfgImpl::Instance().UseEventsList(layout);
    }
  } catch (const std::exception& e) {
    ob_log::WarningFormat("The events list's layout could not be kept. %1%", ob::GetExceptionText(e));
  }
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

// How each control follows the page's size: bit 1 moves right, 2 moves down,
// 4 stretches right, 8 stretches down.
int ResizeRule(int id) {
  switch (id) {
    case 1023: case 1060: return 4 | 8;
    case 1012: case 1014: return 1 | 2;
    case 1072: case 1015: case 1037: return 4;
    case 1071: case 1016: case 1018: case 1019: case 1020: case 1021: case 1022: case 1017:
    case 1033: case 1008: case 1011: case 1025: case 1058: case 1013: case 1024:
      return 1;
    default: return 0;
  }
}

LRESULT CEventsPage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (m_initialRects.empty()) return 0;
  // The template's size is the smallest: below it nothing moves further.
  const SIZE growth = ob_console::GrowthBeyond(m_initialSize, SIZE{LOWORD(lParam), HIWORD(lParam)});
  for (const auto& [id, r] : m_initialRects) {
    const int rule = ResizeRule(id);
    if (rule == 0) continue;
    const RECT to = ob_console::AnchoredRect(r, rule, growth);
    HWND child = GetDlgItem(id);
    if (child) ::MoveWindow(child, to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
  }
  return 0;
}

// ---- the list ----

int CEventsPage::Rows() const {
  return m_list.m_hWnd ? static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

std::uint32_t CEventsPage::RowId(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < m_rows.size() ? m_rows[static_cast<std::size_t>(row)] : 0;
}

std::vector<int> CEventsPage::SelectedRows() const {
  std::vector<int> rows;
  if (!m_list.m_hWnd) return rows;
  int row = -1;
  while ((row = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                LVNI_SELECTED))) != -1)
    rows.push_back(row);
  return rows;
}

std::vector<std::uint32_t> CEventsPage::SelectedIds() const {
  std::vector<std::uint32_t> ids;
  for (int row : SelectedRows()) ids.push_back(RowId(row));
  return ids;
}

std::wstring CEventsPage::CellText(int row, int column) const {
  wchar_t text[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 256;
  ::SendMessageW(m_list.m_hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

int CEventsPage::FindRow(std::uint32_t id) const {
  const auto found = std::find(m_rows.begin(), m_rows.end(), id);
  return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

void CEventsPage::SelectOnly(int row) {
  LVITEMW clear{};
  clear.stateMask = kStateMask;
  ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  LVITEMW set{};
  set.stateMask = kStateMask;
  set.state = kStateMask;
  ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&set));
  ::SendMessageW(m_list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void CEventsPage::Reload(bool keepPosition, bool full) {
  // After the answers of the calls out (a fill among them).
  m_calls.WhenIdle([this, keepPosition, full] {
    if (full) SaveSelection();
    FillList(keepPosition, full);
  });
}

void CEventsPage::SaveSelection() {
  m_savedSelection.clear();
  try {
    for (int row : SelectedRows()) {
      const UINT state =
          static_cast<UINT>(::SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), kStateMask));
      m_savedSelection[RowId(row)] = state & kStateMask;
    }
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CEventsPage::SaveSelection error. [FAILED: %1%] %2%", 0, ob::GetExceptionText(e));
  }
}

void CEventsPage::FillList(bool keepPosition, bool full) {
  Invalidate();
  m_busy = true;  // a tick meanwhile fills nothing
  std::optional<std::uint32_t> anchor;
  if (keepPosition) {
    const int top = static_cast<int>(::SendMessageW(m_list, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(::SendMessageW(m_list, LVM_GETCOUNTPERPAGE, 0, 0));
    const int row = AnchorRow(top, perPage, Rows());
    if (row >= 0) anchor = RowId(row);
  }
  if (m_traits) return FetchEvents(anchor, full);
  // The events' traits are read once, on the page's worker, before the first fill.
  m_calls.Run([defaultText = Text(10124)] { return CEventTraitsTable::Load(defaultText); },
              [this, anchor, full](const console::CCallAnswer<CEventTraitsTable>& answer) {
                try {
                  m_traits = answer.Get();
                } catch (const std::exception& e) {
                  FillFailed(e);
                  return;
                }
                FetchEvents(anchor, full);
              },
              true);
}

void CEventsPage::FetchEvents(std::optional<std::uint32_t> anchor, bool full) {
  rarod::filter_t filter;
  try {
    std::wstring pending;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      pending = m_pendingText;
    }
    if (!m_pane.HasTraits()) m_pane.SetTraits(*m_traits);
    if (!pending.empty()) ApplyTextFilter(pending);
    filter = m_pane.GetFilter();
    filter.skip_to = 0;
    if (!full) filter.skip_to = m_events.empty() ? 0 : static_cast<std::int32_t>(m_events.rbegin()->first);
  } catch (const std::exception& e) {
    FillFailed(e);
    return;
  }
  // The events are read on the page's worker under the wait cursor; the list
  // keeps its rows until they answer.
  struct SFetched {
    EventBatch events;
    std::exception_ptr error;  // the batches before it stay
  };
  const auto fetchCount = static_cast<unsigned>(ob_console::CCfgImpl::Instance().GetEventsFetchCount());
  m_calls.Run(
      [filter, fetchCount] {
        SFetched fetched;
        try {
          RetrieveEvents(filter, fetchCount, [&fetched](const EventBatch& batch) {
            fetched.events.insert(fetched.events.end(), batch.begin(), batch.end());
          });
        } catch (...) {
          fetched.error = std::current_exception();
        }
        return std::make_shared<SFetched>(std::move(fetched));
      },
      [this, anchor, full, after = static_cast<std::uint32_t>(filter.skip_to)](
          const console::CCallAnswer<std::shared_ptr<SFetched>>& answer) {
        ::SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
        try {
          const SFetched& fetched = *answer.Get();
          if (full) {
            m_events.clear();
            m_rows.clear();
            ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
          }
          for (const auto& r : fetched.events) m_events[static_cast<std::uint32_t>(r.id)] = r;
          if (fetched.error) std::rethrow_exception(fetched.error);
          AddRows(full, after);
          {
            std::lock_guard<std::mutex> guard(m_lock);
            m_dirty = false;
            m_pendingText.clear();
          }
          if (anchor) {
            const int row = FindRow(*anchor);
            if (row >= 0) ::SendMessageW(m_list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), TRUE);
          }
        } catch (const std::exception& e) {
          StopRefreshTimer();
          ShowError(165, e);
          StartRefreshTimer();
        }
        ::SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
        m_busy = false;
        UpdateControls();
      },
      true);
}

void CEventsPage::FillFailed(const std::exception& error) {
  StopRefreshTimer();
  ShowError(165, error);
  StartRefreshTimer();
  m_busy = false;
  UpdateControls();
}

void CEventsPage::AddRows(bool full, std::uint32_t after) {
  // An incremental fill fetched only events after the highest id held before
  // it, and rows are made only from held events: those, and only those, lack a
  // row (looking each event up in the list would be quadratic in the rows).
  // A row is its event's id alone: its texts are made when it is drawn.
  const std::map<std::uint32_t, UINT> states = full ? m_savedSelection : RowStates();
  if (full) m_rows.clear();
  m_rows.reserve(m_events.size());
  for (auto it = full ? m_events.begin() : m_events.upper_bound(after); it != m_events.end(); ++it)
    m_rows.push_back(it->first);
  SortRows();
  ::SendMessageW(m_list, LVM_SETITEMCOUNT, m_rows.size(), 0);
  SetRowStates(states);
  ::InvalidateRect(m_list, nullptr, TRUE);
}

void CEventsPage::SortRows() {
  const int column = m_list.GetSortColumn();
  const WORD type = m_list.GetColumnSortType(column);
  if (column < 0 || type == LVCOLSORT_NONE) return;
  const bool descending = m_list.IsSortDescending();
  const std::size_t n = m_rows.size();
  static const rarod::record_t kGone{};
  std::vector<const rarod::record_t*> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto found = m_events.find(m_rows[i]);
    records[i] = found == m_events.end() ? &kGone : &found->second;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (column == 1) {
    // The time column by the event's time, which its text shows to the
    // second: no text is made for it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return descending ? records[a]->time > records[b]->time : records[a]->time < records[b]->time;
    });
  } else {
    // Any other column by its texts, compared as the list compares them.
    std::vector<std::wstring> texts(n);
    std::vector<LVCompareParam> params(n);
    for (std::size_t i = 0; i < n; ++i) {
      texts[i] = CellTextOf(*records[i], column);
      LVCompareParam& p = params[i];
      p.iItem = static_cast<int>(i);
      p.dwItemData = m_rows[i];
      p.pszValue = texts[i].c_str();
      if (type != LVCOLSORT_CUSTOM) platform::ui::atl::ReadSortValue(type, texts[i], p);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = type == LVCOLSORT_CUSTOM ? m_list.CompareItemsCustom(&params[a], &params[b], column)
                                             : platform::ui::atl::CompareSortValues(type, params[a], params[b]);
      return descending ? c > 0 : c < 0;
    });
  }
  std::vector<std::uint32_t> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = m_rows[order[i]];
  m_rows = std::move(sorted);
}

std::map<std::uint32_t, UINT> CEventsPage::RowStates() const {
  std::map<std::uint32_t, UINT> states;
  if (!m_list.m_hWnd) return states;
  for (int row : SelectedRows()) states[RowId(row)] |= LVIS_SELECTED;
  const int focused = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  if (focused >= 0) states[RowId(focused)] |= LVIS_FOCUSED;
  return states;
}

void CEventsPage::SetRowStates(const std::map<std::uint32_t, UINT>& states) {
  // Each row's change is told to the page: the controls follow once, after
  // (the caller's), not once a row.
  const bool placing = std::exchange(m_placingRows, true);
  LVITEMW clear{};
  clear.stateMask = kStateMask;
  ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  if (states.empty()) {
    m_placingRows = placing;
    return;
  }
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    const auto found = states.find(m_rows[row]);
    if (found == states.end()) continue;
    LVITEMW state{};
    state.stateMask = kStateMask;
    state.state = found->second & kStateMask;
    ::SendMessageW(m_list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  }
  m_placingRows = placing;
}

std::wstring CEventsPage::CellTextOf(const rarod::record_t& r, int column) {
  const CEventTraitsTable& traits = Traits();
  switch (column) {
    case 0: return traits.GetSeverityName(r.code);
    case 1: return FormatEventTime(r.time, m_timeFormat);
    case 2: return r.text;
    case 3: return std::to_wstring(r.code);
    case 4: return traits.GetComponentName(r.application);
    case 5: return traits.GetCategoryName(r.code);
    default: return {};
  }
}

LRESULT CEventsPage::OnGetDispInfo(int, LPNMHDR header, BOOL&) {
  LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
  if (item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= m_rows.size()) return 0;
  const auto found = m_events.find(m_rows[static_cast<std::size_t>(item.iItem)]);
  if (found == m_events.end()) return 0;
  const rarod::record_t& r = found->second;
  try {
    if ((item.mask & LVIF_IMAGE) && item.iSubItem == 0) item.iImage = Traits().GetSeverityImage(r.code);
    if (item.mask & LVIF_PARAM) item.lParam = static_cast<LPARAM>(found->first);
    if (item.mask & LVIF_TEXT) {
      // Pointed at, not copied: the list copies the text before it asks again.
      m_cellText = CellTextOf(r, item.iSubItem);
      item.pszText = m_cellText.data();
    }
  } catch (const std::exception& e) {
    ob_log::WarningFormat("An event's row could not be shown. %1%", ob::GetExceptionText(e));
  }
  return 0;
}

void CEventsPage::UpdateControls() {
  const int rows = Rows();
  const int selected = static_cast<int>(SelectedRows().size());
  wchar_t line[256] = {};
  if (selected > 0) std::swprintf(line, 256, Text(2525).c_str(), selected, rows);
  else std::swprintf(line, 256, Text(2523).c_str(), rows);
  ::SetDlgItemTextW(m_hWnd, 1071, line);
  for (int id : {1016, 1008}) ::EnableWindow(GetDlgItem(id), selected == 1);
  for (int id : {1021, 1025, 1022, 1058}) ::EnableWindow(GetDlgItem(id), selected >= 1);
}

LRESULT CEventsPage::OnItemChanged(int, LPNMHDR header, BOOL&) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  if (m_placingRows) return 0;
  if (!m_details || !m_details->HasWindow() || (change->uChanged & LVIF_STATE)) UpdateControls();
  return 0;
}

// ---- commands ----

LRESULT CEventsPage::OnRefreshCommand(WORD, WORD, HWND, BOOL&) {
  Reload(false, true);
  return 0;
}

LRESULT CEventsPage::OnDetailsCommand(WORD, WORD, HWND, BOOL&) {
  ShowDetails();
  return 0;
}

LRESULT CEventsPage::OnItemActivate(int, LPNMHDR, BOOL&) {
  ShowDetails();
  return 0;
}

void CEventsPage::ShowDetails() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  if (!m_details) {
    if (!m_seams.details) {
      ob_log::Warning("The event details dialog is not in this build.");
      return;
    }
    m_details = m_seams.details(this);
  }
  // Asked for again before an answer: the last asked for is shown, once.
  const unsigned asked = ++m_detailsAsked;
  ReadDetails(rows.front(), [this, asked](const EventDetails& details) {
    if (!m_details || asked != m_detailsAsked) return;
    m_details->SetDetails(details);
    if (!m_details->HasWindow()) ::PostMessageW(m_hWnd, kOpenDetailsMessage, 0, 0);
  });
}

LRESULT CEventsPage::OnOpenDetails(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_details && !m_details->HasWindow()) {
    m_details->DoModal(m_hWnd);
    ::SetFocus(m_list);
  }
  return 0;
}

std::optional<std::uint32_t> CEventsPage::DetailsWithoutBody(int row, EventDetails* details) {
  *details = EventDetails{};
  const auto found = m_events.find(RowId(row));
  if (found == m_events.end()) return std::nullopt;
  const rarod::record_t& r = found->second;
  try {
    const CEventTraitsTable& traits = Traits();
    details->severity = traits.GetSeverityName(r.code);
    details->computer = r.text;
    details->code = std::to_wstring(r.code);
    details->component = traits.GetComponentName(r.application);
    details->category = traits.GetCategoryName(r.code);
    details->description = traits.GetDefaultText();
    details->timestamp = FormatEventTime(r.time, m_timeFormat);
  } catch (const std::exception& e) {
    ShowError(166, e);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(r.id);
}

EventDetails CEventsPage::GetEventDetails(int row) {
  EventDetails details;
  DetailsWithoutBody(row, &details);
  return details;
}

void CEventsPage::ReadDetails(int row, std::function<void(const EventDetails&)> show) {
  EventDetails details;
  const std::optional<std::uint32_t> id = DetailsWithoutBody(row, &details);
  if (!id) {
    show(details);
    return;
  }
  ob_log::InfoFormat("Retrieving event '%1%' details.", *id);
  // The body is read on the page's worker under the wait cursor; the dialog
  // takes the details with the answer.
  m_calls.Run(
      [id = *id] {
        std::wstring body;
        cmidGetEventBody(static_cast<unsigned>(id), &body);
        return body;
      },
      [this, details, show = std::move(show)](const console::CCallAnswer<std::wstring>& answer) mutable {
        try {
          details.description = answer.Get();
        } catch (const std::exception& e) {
          ShowError(166, e);
        }
        show(details);
      },
      true);
}

void CEventsPage::Navigate(int step) {
  const std::vector<int> selected = SelectedRows();
  const int rows = Rows();
  SNavigateStep next = NavigateStep(selected.empty() ? -1 : selected.front(), rows, step);
  if (next.question != 0) {
    HWND over = m_details && m_details->Window() ? m_details->Window() : m_hWnd;
    if (!AskYesNo(over, 131, next.question)) return;
    next.target = next.wrapTo;
  }
  if (next.target < 0 || next.target >= rows) return;
  SelectOnly(next.target);
  if (!m_details) return;
  ReadDetails(next.target, [this, target = next.target, rows](const EventDetails& details) {
    if (!m_details) return;
    m_details->SetDetails(details);
    m_details->SetPosition(target, rows);
  });
}

LRESULT CEventsPage::OnClearEvents(WORD, WORD, HWND, BOOL&) {
  if (!m_seams.clearEvents) {
    ob_log::Warning("The clear events dialog is not in this build.");
    return 0;
  }
  if (m_seams.clearEvents(m_hWnd) == IDOK) Reload(false, true);
  return 0;
}

LRESULT CEventsPage::OnAuditSettings(WORD, WORD, HWND, BOOL&) {
  if (m_seams.auditSettings) m_seams.auditSettings(m_hWnd);
  else ob_log::Warning("The audit settings dialog is not in this build.");
  return 0;
}

LRESULT CEventsPage::OnSuppressEvents(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    if (!AskYesNo(m_hWnd, 128, 406)) return;
    // Sent on the page's worker under the wait cursor; the box follows the answer.
    m_calls.Run([codes = SelectedCodes(SelectedIds(), m_events)] { return SuppressCodes(codes); },
                [this](const console::CCallAnswer<std::size_t>& answer) {
                  try {
                    answer.Get();
                    Inform(383);
                  } catch (const std::exception& e) {
                    ShowError(380, e);
                  }
                },
                true);
  });
  return 0;
}

LRESULT CEventsPage::OnUnsuppressEvents(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] {
    m_calls.Run([codes = SelectedCodes(SelectedIds(), m_events)] { UnsuppressCodes(codes); },
                [this](const console::CCallAnswer<void>& answer) {
                  try {
                    answer.Get();
                    Inform(384);
                  } catch (const std::exception& e) {
                    ShowError(381, e);
                  }
                },
                true);
  });
  return 0;
}

// ---- the find ----

bool CEventsPage::PreTranslateMessage(MSG* message) {
  if (console::CConsolePageImpl<CEventsPage>::PreTranslateMessage(message)) return true;
  if (message == nullptr || message->message != WM_KEYDOWN || !m_hWnd) return false;
  // The keys of the page shown, wherever its window has the focus: after a
  // dialog the console may give it to its navigation panel.
  if (message->hwnd != m_hWnd && !::IsChild(m_hWnd, message->hwnd) &&
      (!message->hwnd || ::GetAncestor(message->hwnd, GA_ROOT) != ::GetAncestor(m_hWnd, GA_ROOT)))
    return false;
  const bool ctrl = ::GetKeyState(VK_CONTROL) < 0, shift = ::GetKeyState(VK_SHIFT) < 0;
  int command = 0;
  if (message->wParam == 'F' && ctrl && !shift) command = kFindCommand;
  else if (message->wParam == kKeyF3 && !ctrl) command = shift ? kFindPreviousCommand : kFindNextCommand;
  if (command == 0) return false;
  ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(command, 0), 0);
  return true;
}

LRESULT CEventsPage::OnFindCommand(WORD, WORD id, HWND, BOOL&) {
  std::wstring text = m_findText;
  if (id == kFindCommand || text.empty()) {
    if (!m_seams.findText) {
      ob_log::Warning("The find dialog is not in this build.");
      return 0;
    }
    if (!m_seams.findText(m_hWnd, text)) return 0;
  }
  Find(text, id == kFindPreviousCommand ? -1 : 1);
  return 0;
}

void CEventsPage::Find(const std::wstring& text, int step) {
  m_findText = text;
  if (text.empty()) return;
  const ob_console::CLiteralMatcher matcher(text);
  int from = static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  if (from < 0) {
    const std::vector<int> selected = SelectedRows();
    from = selected.empty() ? -1 : selected.front();
  }
  // A row's texts are made as the find reaches it, and only until one holds
  // the text: the cheap ones first, the time last.
  int found = -1;
  try {
    found = FindEventRow(static_cast<int>(m_rows.size()), from, step, [&](int row) {
      const auto event = m_events.find(m_rows[static_cast<std::size_t>(row)]);
      if (event == m_events.end()) return false;
      for (const int column : {2, 3, 0, 4, 5, 1})
        if (matcher.Matches(CellTextOf(event->second, column))) return true;
      return false;
    });
  } catch (const std::exception& e) {
    // The rows' texts cannot be made (the traits unread): the selection stays.
    ob_log::WarningFormat("The events could not be searched. %1%", ob::GetExceptionText(e));
    return;
  }
  if (found < 0) {
    Inform(kFindNotFoundText);
    return;
  }
  SelectOnly(found);
  ::SetFocus(m_list);
  UpdateControls();
}

LRESULT CEventsPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

LRESULT CEventsPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

namespace {

// What a save needs, copied from the page: it runs on the page's worker.
struct SSaveJob {
  std::string path;
  std::wstring separator;
  std::optional<CEventTraitsTable> traits;  // read first when the page has none
  std::wstring defaultText;
  std::wstring timeFormat;
  unsigned batchSize = 512;
  unsigned fetchCount = 2560;
  bool selectedOnly = false;
  EventBatch selected;  // the selected rows' events, in row order
};

// The file made, every event (or the selected ones) with its body written, and
// the file closed; what fails throws.
void RunSave(SSaveJob& job) {
  if (!job.traits) job.traits = CEventTraitsTable::Load(job.defaultText);
  std::FILE* file = std::fopen(job.path.c_str(), "w+b");
  if (!file) ob::ThrowCode(2, OB_WHERE);
  try {
    WriteExportBom(file);
    const SExportContext context{&*job.traits, job.timeFormat, job.batchSize};
    CExportFileWriter writer(file, job.separator, context);
    if (job.selectedOnly) {
      writer.WriteEvents(job.selected);
    } else {
      RetrieveEvents(AllEventsFilter(), job.fetchCount, [&](const EventBatch& batch) { writer.WriteEvents(batch); });
    }
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // What the file still buffers is written as it closes: a failure there is
  // the save's failure too.
  errno = 0;
  if (std::fclose(file) != 0) ThrowEventsNotWritten(errno);
}

}  // namespace

LRESULT CEventsPage::OnSaveEvents(WORD, WORD, HWND, BOOL&) {
  auto job = std::make_shared<SSaveJob>();
  try {
    if (!AskYesNo(m_hWnd, 128, 1344)) return 0;
    if (!m_seams.chooseExportFile) {
      ob_log::Warning("The export file dialog is not in this build.");
      return 0;
    }
    std::wstring path;
    bool selectedOnly = false;
    int filterIndex = 1;
    if (!m_seams.chooseExportFile(m_hWnd, path, selectedOnly, filterIndex)) return 0;
    job->path = ToUtf8(path);
    job->separator = ExportSeparator(filterIndex);
    job->traits = m_traits;
    job->defaultText = Text(10124);
    job->timeFormat = m_timeFormat;
    job->batchSize = static_cast<unsigned>(ob_console::CCfgImpl::Instance().GetEventBodyBatchSize());
    job->fetchCount = static_cast<unsigned>(ob_console::CCfgImpl::Instance().GetEventsFetchCount());
    job->selectedOnly = selectedOnly;
    if (selectedOnly) {
      for (const std::uint32_t id : SelectedIds()) {
        const auto found = m_events.find(id);
        if (found != m_events.end()) job->selected.push_back(found->second);
      }
    }
  } catch (const std::exception& e) {
    ShowError(263, e);
    return 0;
  }
  Invalidate();
  m_busy = true;  // a tick meanwhile fills nothing
  // The events, their bodies and the file on the page's worker, under the
  // wait cursor; a failure's box comes with the answer.
  m_calls.Run([job] { RunSave(*job); },
              [this](const console::CCallAnswer<void>& answer) {
                try {
                  answer.Get();
                } catch (const std::exception& e) {
                  ShowError(263, e);
                }
                m_busy = false;
              },
              true);
  return 0;
}

// ---- the refresh timer ----

void CEventsPage::StartRefreshTimer() {
  if (!m_seams.refreshOptions) {
    SetRefreshTimer(60, 360);
    return;
  }
  // The settings are read on the page's worker; the timer starts with their
  // answer, unless it was stopped (the page hidden, a failed fill) meanwhile.
  const unsigned start = ++m_timerStarts;
  m_calls.Run(
      [read = m_seams.refreshOptions] {
        std::pair<int, int> options{60, 360};
        read(options.first, options.second);
        return options;
      },
      [this, start](const console::CCallAnswer<std::pair<int, int>>& answer) {
        if (start != m_timerStarts) return;
        std::pair<int, int> options{60, 360};
        if (!answer.Failed()) options = answer.Get();
        SetRefreshTimer(options.first, options.second);
      });
}

void CEventsPage::SetRefreshTimer(int interval, int frequency) {
  m_ticks.SetFrequency(static_cast<unsigned>(frequency));
  if (interval != 0) {
    ::SetTimer(m_hWnd, kRefreshTimerId, static_cast<UINT>(interval) * 1000u, nullptr);
    m_timerRunning = true;
  } else {
    StopRefreshTimer();
  }
}

void CEventsPage::StopRefreshTimer() {
  ++m_timerStarts;  // a start whose settings are still out starts nothing
  if (m_timerRunning && m_hWnd) ::KillTimer(m_hWnd, kRefreshTimerId);
  m_timerRunning = false;
}

LRESULT CEventsPage::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  const std::optional<bool> full = m_ticks.Tick(m_busy);
  if (full) Reload(true, *full);
  return 0;
}

// ---- boxes ----

bool CEventsPage::AskYesNo(HWND over, unsigned caption, unsigned text) {
  if (!m_seams.ask) return false;
  return m_seams.ask(over, caption, text);
}

void CEventsPage::Inform(unsigned text) {
  if (m_seams.inform) m_seams.inform(m_hWnd, text);
}

void CEventsPage::ShowError(unsigned text, const std::exception& e) {
  ob_log::ErrorFormat("%1%", ob::GetExceptionText(e));
  if (m_seams.error) m_seams.error(m_hWnd, text, e);
}

}  // namespace admin_events
