/*
 * Adds sorting, check-box handling, proportional column widths and custom cell painting to an
 * existing list view window. Subclassing comes first, because the other methods send messages to
 * the attached window and use the styles read at that moment. A sort fills per-row key caches,
 * lets the base class order the rows through CompareItemsCustom, then drops the caches; rows
 * appended later can be merged in without a full sort. Painting runs from the item stage, which
 * stores the colours, to the sub-item stage, which draws background, check box, image and text.
 * Keys and clicks are turned into WM_COMMAND messages for the parent, and mostly still reach the
 * list's own handling.
 */
#include "ui-console/skin-list-view.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <map>
#include <utility>

#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"
#include "ui-console/literal-match.h"

namespace ob_console {
namespace {

// Reads up to `count` unsigned numbers separated by any non-digits into
// `fields`; answers how many were read.
int ReadFields(const std::wstring& text, long long* fields, int count) {
  int read = 0;
  std::size_t i = 0;
  while (read < count && i < text.size()) {
    while (i < text.size() && !(text[i] >= L'0' && text[i] <= L'9')) ++i;
    // Text that ends without another digit adds no field, so trailing separators are not counted.
    if (i >= text.size()) break;
    // The size check ends a field once it reaches 100000000, so it cannot overflow. The remaining
    // digits start the next field: "1234567890" reads as 123456789 and then 0.
    long long v = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && v < 100000000) v = v * 10 + (text[i++] - L'0');
    fields[read++] = v;
  }
  return read;
}

// Packs day, month, year and time, read in that order, into one number that grows with time. Each
// multiplier is larger than the greatest normal value of the part added after it, so a smaller
// unit cannot outweigh a larger one. Up to the day part, 31.01.2024 gives (2024*13+1)*32+31 =
// 842047 and 01.02.2024 gives 842049, so February sorts later.
double DateKey(const std::wstring& text, bool date, bool time) {
  // Fields missing from the text stay 0, so an empty text gets key 0 and sorts before real dates.
  long long f[6] = {};
  const int wanted = (date ? 3 : 0) + (time ? 3 : 0);
  ReadFields(text, f, wanted);
  long long day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (date) {
    day = f[0];
    month = f[1];
    year = f[2];
  }
  if (time) {
    // Fields are packed from index 0, so the hour is at 3 after a date but at 0 in a time-only
    // text.
    const int at = date ? 3 : 0;
    hour = f[at];
    minute = f[at + 1];
    second = f[at + 2];
  }
  return static_cast<double>(((((year * 13 + month) * 32 + day) * 25 + hour) * 61 + minute) * 62 + second);
}

// Reads a number after dropping spaces, no-break spaces and apostrophes as digit grouping: "1
// 234.5" gives 1234.5. Reading stops at the first character that does not fit, so "12,5" gives 12
// and "15 MB" gives 15.
double NumberKey(const std::wstring& text) {
  std::wstring plain;
  for (wchar_t c : text)
    if (c != L' ' && c != 0xA0 && c != L'\'') plain += c;
  const wchar_t* start = plain.c_str();
  wchar_t* end = nullptr;
  // wcstod follows LC_NUMERIC; the comparison must not, so the decimal point is
  // read by hand: digits, one '.', digits, in the "C" convention.
  double sign = 1;
  const wchar_t* p = start;
  while (*p == L' ' || *p == L'\t') ++p;
  if (*p == L'-' || *p == L'+') {
    if (*p == L'-') sign = -1;
    ++p;
  }
  double value = 0;
  bool digits = false;
  while (*p >= L'0' && *p <= L'9') {
    value = value * 10 + (*p++ - L'0');
    digits = true;
  }
  if (*p == L'.') {
    ++p;
    // Each further decimal digit weighs a tenth of the one before: ".25" adds 2*0.1 and then
    // 5*0.01.
    double scale = 0.1;
    while (*p >= L'0' && *p <= L'9') {
      value += (*p++ - L'0') * scale;
      scale /= 10;
      digits = true;
    }
  }
  (void)end;
  // A text without digits, such as an empty one or a lone "-", counts as 0 and sorts among the
  // zeros.
  return digits ? sign * value : 0;
}

}  // namespace

// Turns a cell's text into a number whose order is the column's order. Whole-number columns drop
// the fraction towards zero, so "-2.7" and "-2" compare equal. Types without a numeric key give 0,
// which makes their rows equal.
double ListSortKey(WORD type, const std::wstring& text) {
  switch (type) {
    case LVCOLSORT_LONG: return std::trunc(NumberKey(text));
    case LVCOLSORT_DOUBLE:
    case LVCOLSORT_DECIMAL: return NumberKey(text);
    case LVCOLSORT_DATETIME:
    case LVCOLSORT_CUSTOM: return DateKey(text, true, true);
    case LVCOLSORT_DATE: return DateKey(text, true, false);
    case LVCOLSORT_TIME: return DateKey(text, false, true);
    default: return 0;
  }
}

// Compares two texts as day, month, year and optional time, giving -1, 0 or 1. A date without a
// time equals the same date at 00:00:00, because missing fields are 0.
int CompareListDates(const std::wstring& a, const std::wstring& b) {
  const double ka = DateKey(a, true, true);
  const double kb = DateKey(b, true, true);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

CSkinListViewCtrl::CSkinListViewCtrl() { m_bUseWaitCursor = true; }

CSkinListViewCtrl::~CSkinListViewCtrl() = default;

// Initialize sends messages to m_hWnd, so it may run only after the base class has attached the
// window.
BOOL CSkinListViewCtrl::SubclassWindow(HWND list) {
  if (!CWindowImpl<CSkinListViewCtrl>::SubclassWindow(list)) return FALSE;
  Initialize();
  return TRUE;
}

// Attaches like SubclassWindow and then also loads the check images if the list already has the
// check-box style. On failure no style is read and FALSE comes back.
BOOL CSkinListViewCtrl::SubclassWindowKeepStyles(HWND list) {
  if (!SubclassWindow(list)) return FALSE;
  m_extendedStyle = static_cast<DWORD>(::SendMessageW(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  m_windowStyle = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
  ApplyCheckBoxStyle();
  return TRUE;
}

void CSkinListViewCtrl::Initialize() {
  SetSortListViewExtendedStyle(0, SORTLV_USESHELLBITMAPS);
  m_style = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
  m_windowStyle = m_style;
  m_extendedStyle = static_cast<DWORD>(::SendMessageW(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // A list created with the descending style starts with that direction, which Resort and
  // MergeNewRows then use.
  if (m_style & LVS_SORTDESCENDING) m_bSortDescending = true;
  // The header object exists even when the list has no column header; it is then just not
  // attached. Code that talks to the header window therefore also tests m_header->m_hWnd.
  m_header = std::make_unique<CSkinHeaderCtrl>();
  if (!(m_style & LVS_NOCOLUMNHEADER)) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0));
    if (header) m_header->SubclassWindow(header);
  }
  UpdateCheckBoxWidth();
}

void CSkinListViewCtrl::SetDefaultExtendedStyle() {
  // 0x100 is LVS_EX_FLATSB, which the window layer does not name yet.
  constexpr DWORD kFlatScrollBars = 0x100;
  // The same bits are sent as mask and as value, so extended styles outside them keep their state.
  const DWORD add = kFlatScrollBars | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
  ::SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, add, add);
  // Read back from the control, so the cached copy holds what is really set; painting and the
  // check-box code look only at this copy.
  m_extendedStyle = static_cast<DWORD>(::SendMessageW(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

void CSkinListViewCtrl::ApplyCheckBoxStyle() {
  if (!(m_extendedStyle & LVS_EX_CHECKBOXES)) return;
  LoadStateImageList(113);
  LoadDisabledCheckImageList(328);
}

void CSkinListViewCtrl::LoadStateImageList(UINT bitmapId) {
  m_ownedChecks.Reset(LoadSquareImageList(bitmapId));
  if (m_ownedChecks) SetImageList(m_ownedChecks, LVSIL_STATE);
}

void CSkinListViewCtrl::LoadDisabledCheckImageList(UINT bitmapId) {
  m_ownedDisabledChecks.Reset(LoadSquareImageList(bitmapId));
  if (m_ownedDisabledChecks) SetImageList(m_ownedDisabledChecks, 4);
}

// Kinds 0 to 3 are the control's own image lists and are passed on to it, with its previous list
// as the answer. Kind 4 is private to this class: it holds the check images for inactive boxes, is
// not sent to the control, and the answer is the list just given.
HIMAGELIST CSkinListViewCtrl::SetImageList(HIMAGELIST list, int kind) {
  if (kind < 0 || kind > 4) return nullptr;
  m_images[kind] = list;
  if (kind == 4) return list;
  if (kind == LVSIL_STATE) UpdateCheckBoxWidth();
  return reinterpret_cast<HIMAGELIST>(
      ::SendMessageW(m_hWnd, LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}

// Takes the width from the state images, or from the system's menu check mark when there are none
// or their size cannot be read. Painting uses it to place the box left of the icon, so it must
// follow each change of the state list.
void CSkinListViewCtrl::UpdateCheckBoxWidth() {
  m_checkBoxWidth = ::GetSystemMetrics(SM_CXMENUCHECK);
  int cx = 0;
  int cy = 0;
  if (m_images[LVSIL_STATE] && ImageList_GetIconSize(m_images[LVSIL_STATE], &cx, &cy)) m_checkBoxWidth = cx;
}

// Does nothing outside report view or in a single-selection list. Item index -1 addresses all rows
// in one message.
void CSkinListViewCtrl::SelectAll() {
  if ((m_style & LVS_TYPEMASK) != LVS_REPORT || (m_style & LVS_SINGLESEL)) return;
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

// Clears the selection on all rows before selecting one, since setting a row's state leaves the
// others alone. The index must name a real row, because -1 would again address all of them.
void CSkinListViewCtrl::SelectSingleItem(int index) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  LVITEMW one{};
  one.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  one.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&one));
  ::SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
}

// Answers -1 when no column is sorted, 1 when the sort succeeded and 0 when it failed;
// MergeNewRows uses the same codes.
int CSkinListViewCtrl::Resort() {
  if (m_iSortColumn < 0) return -1;
  return DoSortItems(m_iSortColumn, m_bSortDescending) ? 1 : 0;
}

// Sorts rows appended after the first sortedRows into place with few comparisons. Those first rows
// must already be in the current order, because they are searched by halving and are not compared
// with one another.
int CSkinListViewCtrl::MergeNewRows(int sortedRows) {
  if (m_iSortColumn < 0) return -1;
  const int count = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  // With no sorted part to merge into, this becomes a whole sort.
  if (sortedRows <= 0) return Resort();
  if (sortedRows >= count) return 1;
  const int column = m_iSortColumn;
  const WORD type = GetColumnSortType(column);
  if (type == LVCOLSORT_NONE) return 0;
  // The rows read so far, as the sort's comparison sees them (the same keys,
  // the same rules, the same direction).
  struct SRead {
    std::wstring text;
    LVCompareParam param;
  };
  // A map keeps its nodes in place when it grows. The comparison holds references to two rows at
  // once, and pszValue points into the node's own text, so a container that moves its elements
  // would break both.
  std::map<int, SRead> read;
  const auto param = [&](int row) -> LVCompareParam& {
    auto [at, added] = read.try_emplace(row);
    SRead& r = at->second;
    if (added) {
      r.param.iItem = row;
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = row;
      if (::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        r.param.dwItemData = static_cast<DWORD_PTR>(item.lParam);
      r.text = platform::ui::atl::ListItemText(m_hWnd, row, column);
      r.param.pszValue = r.text.c_str();
      if (type != LVCOLSORT_CUSTOM) platform::ui::atl::ReadSortValue(type, r.text, r.param);
    }
    return r.param;
  };
  // Few rows are compared: number and date keys are read as they are met, not
  // cached for every row as a whole sort does. Folded texts are cached by row
  // and must not move while a comparison holds two of them: sized up front.
  m_sortKeys.clear();
  // With m_sortKeys left empty, CompareItemsCustom computes number and date keys on the spot
  // instead of looking them up.
  m_sortKeyRead.clear();
  m_sortTexts.clear();
  if (GetRequestedSortType(column) == LVCOLSORT_TEXTNOCASE) {
    m_sortKeyRead.assign(static_cast<std::size_t>(count), 0);
    m_sortTexts.assign(static_cast<std::size_t>(count), std::wstring());
  }
  const bool descending = m_bSortDescending;
  const auto order = [&](int a, int b) {
    LVCompareParam& pa = param(a);
    LVCompareParam& pb = param(b);
    const int c = type == LVCOLSORT_CUSTOM ? CompareItemsCustom(&pa, &pb, column)
                                           : platform::ui::atl::CompareSortValues(type, pa, pb);
    return descending ? -c : c;
  };
  // The new rows in their own order (ties keep the order they were added).
  std::vector<int> added;
  for (int row = sortedRows; row < count; ++row) added.push_back(row);
  std::stable_sort(added.begin(), added.end(), [&](int a, int b) { return order(a, b) < 0; });
  // Each new row's place among the old ones: the old rows that do not come
  // after it. The places rise with the new rows, so new rows between two of
  // the same place share it without a search.
  const auto place = [&](int row, int from, int to) {
    // Finds the first old row that sorts after the new one; an equal old row moves the lower bound
    // past it, so new rows land behind their equals. With old keys 10, 20, 20, 30 and a new 20,
    // the probes are at 2 and 3 and the answer is 3.
    while (from < to) {
      const int mid = from + (to - from) / 2;
      if (order(mid, row) <= 0) from = mid + 1;
      else to = mid;
    }
    return from;
  };
  // At least 1 here, because a call without new rows has already returned; the first and last
  // elements below therefore exist.
  const int k = static_cast<int>(added.size());
  std::vector<int> places(static_cast<std::size_t>(k));
  places[0] = place(added[0], 0, sortedRows);
  // The last new row cannot belong before the first one, so its search starts at the first one's
  // place.
  places[k - 1] = k > 1 ? place(added[k - 1], places[0], sortedRows) : places[0];
  // Each span has known places at both ends. Its middle row is searched only between those two
  // places, and the two halves are then handled the same way.
  std::vector<std::pair<int, int>> spans{{0, k - 1}};
  while (!spans.empty()) {
    const auto [lo, hi] = spans.back();
    spans.pop_back();
    // Nothing lies between the two ends, so the span is finished.
    if (hi - lo < 2) continue;
    if (places[lo] == places[hi]) {
      std::fill(places.begin() + lo + 1, places.begin() + hi, places[lo]);
      continue;
    }
    const int mid = lo + (hi - lo) / 2;
    places[mid] = place(added[mid], places[lo], places[hi]);
    spans.emplace_back(lo, mid);
    spans.emplace_back(mid, hi);
  }
  // The caches are indexed by row numbers from before the move, so they must not outlive it.
  m_sortKeys.clear();
  m_sortKeyRead.clear();
  m_sortTexts.clear();
  // Every row's rank in the merged order; nothing to move when every new row
  // stays after the old ones in the order it came.
  std::vector<int> rank(static_cast<std::size_t>(count));
  bool moved = false;
  int next = 0, t = 0;
  // Walks the old rows and gives ranks first to the new rows placed before each. With old keys 10,
  // 20, 30 and new rows 3 (25) and 4 (5), the new rows sort as 4, 3 with places 0 and 2. Rows 0 to
  // 4 get ranks 1, 2, 4, 3, 0, which reads 5, 10, 20, 25, 30.
  for (int old = 0; old < sortedRows; ++old) {
    while (t < k && places[t] <= old) rank[added[t++]] = next++;
    rank[old] = next++;
  }
  while (t < k) rank[added[t++]] = next++;
  for (int row = 0; row < count && !moved; ++row) moved = rank[row] != row;
  if (!moved) return 1;
  // LVM_SORTITEMSEX hands the comparison item indexes, not item data, so they can look up the rank
  // directly. Ranks are distinct, so no two rows tie.
  const auto byRank = [](LPARAM a, LPARAM b, LPARAM data) -> int {
    const auto& r = *reinterpret_cast<const std::vector<int>*>(data);
    const int x = r[static_cast<std::size_t>(a)], y = r[static_cast<std::size_t>(b)];
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  // The message returns only when sorting is over, so passing the address of the local rank vector
  // is valid.
  return ::SendMessageW(m_hWnd, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(&rank),
                        reinterpret_cast<LPARAM>(static_cast<PFNLVCOMPARE>(byRank)))
             ? 1
             : 0;
}

// Gives the other selected rows the state that `item` is about to get. It must run before the list
// toggles that item: if the item is still checked (state image 2), the others are set to 1,
// unchecked. The item itself is left to the list, as changing it here would make the list toggle
// it back. Answers 0 without changes when the item is not selected.
int CSkinListViewCtrl::ApplyCheckToSelection(int item) {
  const UINT state = static_cast<UINT>(
      ::SendMessageW(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED | LVIS_STATEIMAGEMASK));
  if (!(state & LVIS_SELECTED)) return 0;
  const bool checked = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
  LVITEMW change{};
  change.stateMask = LVIS_STATEIMAGEMASK;
  change.state = INDEXTOSTATEIMAGEMASK(checked ? 1 : 2);
  for (int i = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
       i != -1; i = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
    if (i != item) ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&change));
  return -1;
}

bool CSkinListViewCtrl::SetColumnSortType(int column, WORD type) {
  if (column < 0 || type > LVCOLSORT_LAST) return false;
  // Texts without case compare folded once per item (Unicode rules, not the
  // user's locale); numbers and dates read in a fixed locale.
  const bool fixedLocale = type >= LVCOLSORT_TEXTNOCASE && type <= LVCOLSORT_CUSTOM;
  if (!CSortListViewImpl<CSkinListViewCtrl>::SetColumnSortType(column, fixedLocale ? LVCOLSORT_CUSTOM : type))
    return false;
  // Columns skipped while growing get 0, which GetRequestedSortType takes as "nothing stored" and
  // answers with the base class's type.
  if (m_requestedTypes.size() <= static_cast<std::size_t>(column)) m_requestedTypes.resize(column + 1, 0);
  m_requestedTypes[static_cast<std::size_t>(column)] = type;
  return true;
}

WORD CSkinListViewCtrl::GetRequestedSortType(int column) const {
  if (column >= 0 && static_cast<std::size_t>(column) < m_requestedTypes.size() &&
      m_requestedTypes[static_cast<std::size_t>(column)])
    return m_requestedTypes[static_cast<std::size_t>(column)];
  return GetColumnSortType(column);
}

// Sizes the caches to one slot per row, so a text is parsed or folded once however often its row
// is compared. They are emptied afterwards because the rows have moved. The header shows the new
// sort column only if the sort succeeded.
bool CSkinListViewCtrl::DoSortItems(int column, bool descending) {
  const int count = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  m_sortKeys.assign(static_cast<std::size_t>(std::max(count, 0)), 0.0);
  m_sortKeyRead.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
  m_sortTexts.assign(static_cast<std::size_t>(std::max(count, 0)), std::wstring());
  const bool done = CSortListViewImpl<CSkinListViewCtrl>::DoSortItems(column, descending);
  m_sortKeys.clear();
  m_sortKeyRead.clear();
  m_sortTexts.clear();
  if (done && m_header && m_header->m_hWnd) m_header->SetSortColumn(column, descending);
  return done;
}

// Compares in ascending order; the direction is applied by the caller. Caches are indexed by the
// row number carried in each parameter, so that number must stay the same throughout a sort.
int CSkinListViewCtrl::CompareItemsCustom(LVCompareParam* a, LVCompareParam* b, int column) {
  const WORD type = GetRequestedSortType(column);
  if (type == LVCOLSORT_TEXTNOCASE) {
    const auto folded = [&](LVCompareParam* p) -> const std::wstring& {
      const auto i = static_cast<std::size_t>(p->iItem);
      if (i >= m_sortTexts.size()) m_sortTexts.resize(i + 1);
      if (i >= m_sortKeyRead.size()) m_sortKeyRead.resize(i + 1, 0);
      // A separate flag marks a filled slot, since an empty folded text is itself a valid result.
      if (!m_sortKeyRead[i]) {
        m_sortTexts[i] = FoldCase(p->pszValue ? p->pszValue : L"");
        m_sortKeyRead[i] = 1;
      }
      return m_sortTexts[i];
    };
    const int c = folded(a).compare(folded(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const auto key = [&](LVCompareParam* p) {
    const auto i = static_cast<std::size_t>(p->iItem);
    // Outside a whole sort the cache is empty, and the key is computed anew below.
    if (i < m_sortKeys.size()) {
      if (!m_sortKeyRead[i]) {
        m_sortKeys[i] = ListSortKey(type, p->pszValue ? p->pszValue : L"");
        m_sortKeyRead[i] = 1;
      }
      return m_sortKeys[i];
    }
    return ListSortKey(type, p->pszValue ? p->pszValue : L"");
  };
  const double ka = key(a);
  const double kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int CSkinListViewCtrl::ColumnCount() const {
  HWND header = reinterpret_cast<HWND>(::SendMessageW(m_hWnd, LVM_GETHEADER, 0, 0));
  return header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// Writes the client width even when it answers false, which it does for a width of 0. Callers
// divide by this width.
bool CSkinListViewCtrl::HasUsableWidth(int* width) const {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  *width = client.right - client.left;
  return *width > 0;
}

// Asks the dialog to hand over Tab, Enter and Escape as well; OnKeyDown then has to do the
// dialog's work for them.
LRESULT CSkinListViewCtrl::OnGetDlgCode(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
  return DefWindowProc(msg, wParam, lParam) | DLGC_WANTALLKEYS;
}

// The parent is asked first, and a nonzero answer ends the key here, before the list sees it.
// Otherwise the key is also left to the list's default handling.
LRESULT CSkinListViewCtrl::OnKeyDown(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND parent = ::GetParent(m_hWnd);
  if (parent && ::SendMessageW(parent, kListAskKey, wParam, lParam) != 0) return 0;  // consumed
  handled = FALSE;
  // Remembered because a command may open a window that takes the focus; it is given back
  // afterwards if the window still exists.
  HWND focus = ::GetFocus();
  const WPARAM id = static_cast<WPARAM>(::GetDlgCtrlID(m_hWnd));
  const auto command = [&](WORD code) {
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(m_hWnd));
    if (focus && ::IsWindow(focus)) ::SetFocus(focus);
  };
  const bool ctrl = ::GetKeyState(VK_CONTROL) < 0;
  switch (wParam) {
    // Posted rather than sent, so the focus moves after this key has been handled. A first
    // parameter of 1 means the previous control, used with Shift.
    case VK_TAB:
      ::PostMessageW(parent, WM_NEXTDLGCTL, ::GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
      break;
    case VK_RETURN: command(kListEnter); break;
    case VK_INSERT: command(kListInsert); break;
    case VK_DELETE: command(kListDelete); break;
    case VK_F5: command(kListRefresh); break;
    case VK_ESCAPE:
      ::SendMessageW(parent, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(m_hWnd));
      break;
    // The list toggles the focused row itself after this handler, so here only the other selected
    // rows are brought to the same state.
    case VK_SPACE:
      if (!ctrl) {
        const int focused =
            static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        if (focused != -1) ApplyCheckToSelection(focused);
      }
      break;
    default: break;
  }
  // Bit 30 is set when the key was already down, so holding Ctrl+A selects once.
  const bool repeat = (lParam & (1 << 30)) != 0;
  const bool aWithCtrl = wParam == 'A' && ctrl;
  // Covers pressing A first and Ctrl second.
  const bool ctrlWithA = wParam == VK_CONTROL && ::GetKeyState('A') < 0;
  if ((aWithCtrl || ctrlWithA) && !repeat) SelectAll();
  return 0;
}

// The parent is told of a double-click anywhere in the client area, even below the last row, so it
// has to check for itself which row is meant.
LRESULT CSkinListViewCtrl::OnLButtonDblClk(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (PtInRect(&client, pt))
    ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), kListDoubleClick),
                   reinterpret_cast<LPARAM>(m_hWnd));
  return 0;
}

LRESULT CSkinListViewCtrl::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  LVHITTESTINFO hit{};
  hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int item = static_cast<int>(::SendMessageW(m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // Acts only on a click right on the check box with Ctrl up, before the list toggles the clicked
  // row.
  if (item != -1 && hit.flags == LVHT_ONITEMSTATEICON && ::GetKeyState(VK_CONTROL) >= 0) ApplyCheckToSelection(item);
  return 0;
}

LRESULT CSkinListViewCtrl::OnHeaderItemChanged(int, LPNMHDR, BOOL& handled) {
  handled = FALSE;
  if (m_header) m_header->RefreshToolTips();
  return 0;
}

LRESULT CSkinListViewCtrl::OnHeaderEndDrag(int, LPNMHDR, BOOL& handled) {
  handled = FALSE;
  // The width is read now and set again by a posted message, which runs after this notification
  // has returned.
  const LRESULT width = ::SendMessageW(m_hWnd, LVM_GETCOLUMNWIDTH, 0, 0);
  ::PostMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, 0, width);
  return 0;
}

// Records each column's share of the client width while the old size still applies;
// OnWindowPosChanged scales by it. A column of 100 in a width of 400 is stored as 0.25 and becomes
// 150 at a width of 600.
LRESULT CSkinListViewCtrl::OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  // A change that shows, moves or resizes the window counts; one that keeps both size and position
  // does not.
  const bool acts = (pos->flags & SWP_SHOWWINDOW) || !((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE));
  if (!acts) return 0;
  const int n = ColumnCount();
  int width = 0;
  // Ratios are taken only from a list that has a width; a hidden one keeps its last.
  if (static_cast<int>(m_columnRatios.size()) != n && HasUsableWidth(&width)) {
    m_columnRatios.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
      m_columnRatios[static_cast<std::size_t>(i)] =
          static_cast<double>(::SendMessageW(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)) / width;
  }
  return 0;
}

LRESULT CSkinListViewCtrl::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  const bool acts = (pos->flags & SWP_SHOWWINDOW) || !((pos->flags & SWP_NOSIZE) && (pos->flags & SWP_NOMOVE));
  if (!acts) return 0;
  const int n = ColumnCount();
  int width = 0;
  // The stored shares are reused for later resizes rather than measured again, so the rounding of
  // widths to whole pixels does not add up.
  if (n > 0 && static_cast<int>(m_columnRatios.size()) >= n && HasUsableWidth(&width))
    for (int i = 0; i < n; ++i)
      ::SendMessageW(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                     static_cast<LPARAM>(width * m_columnRatios[static_cast<std::size_t>(i)]));
  return 0;
}

LRESULT CSkinListViewCtrl::OnHeaderEndTrack(int, LPNMHDR, BOOL& handled) {
  handled = FALSE;
  // After the user drags a divider the old shares no longer hold. Empty shares make the next
  // OnWindowPosChanging measure them again.
  m_columnRatios.clear();
  return 0;
}

// Stores the row's colours in members for the sub-item stage, so it must run first. The answer
// asks for that stage.
DWORD CSkinListViewCtrl::OnItemPrePaint(int, LPNMCUSTOMDRAW cd) {
  auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(cd);
  m_textColour = ::GetSysColor(COLOR_WINDOWTEXT);
  m_backColour = ::IsWindowEnabled(m_hWnd) ? ::GetSysColor(COLOR_WINDOW) : ::GetSysColor(COLOR_BTNFACE);
  lv->clrText = m_textColour;
  lv->clrTextBk = m_backColour;
  return CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
}

DWORD CSkinListViewCtrl::OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd) {
  auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(cd);
  const int item = static_cast<int>(cd->dwItemSpec);
  const int sub = lv->iSubItem;
  HDC dc = cd->hdc;
  // LVM_GETSUBITEMRECT takes its input through the rectangle: the wanted part in left and the
  // column in top.
  RECT icon{LVIR_ICON, sub, 0, 0};
  RECT bounds{LVIR_BOUNDS, sub, 0, 0};
  RECT label{LVIR_LABEL, sub, 0, 0};
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&icon));
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&bounds));
  ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&label));
  // For column 0 the bounds span the whole row, so they are cut at the label's right edge to keep
  // the fill inside this cell.
  bounds.right = label.right;
  if (sub == 0) icon.left -= 2;
  // The label starts at the icon's place, so a cell without an image has no gap; DrawItemImage
  // moves it right when it draws one.
  bounds.left = label.left = icon.left;
  RECT cell = icon;
  const bool checks = sub == 0 && (m_extendedStyle & LVS_EX_CHECKBOXES);
  if (checks) {
    // The box sits directly left of the icon, and the background is widened to cover it. With the
    // icon at 20 and a box width of 13, the box spans 7 to 20 and the fill starts at 4.
    cell.right = icon.left;
    cell.left = icon.left - m_checkBoxWidth;
    bounds.left = cell.left - 3;
  }
  icon.left += 1;

  const UINT state =
      static_cast<UINT>(::SendMessageW(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED));
  // A disabled list shows its selected rows with the plain background.
  if ((state & LVIS_SELECTED) && ::IsWindowEnabled(m_hWnd)) {
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&row));
    const bool focused = ::GetFocus() == m_hWnd;
    FillSelection(dc, m_hWnd, row, bounds, focused ? kListFocused : kListUnfocused, m_backColour,
                  GetSelectionRowShift());
  } else {
    HBRUSH brush = CreateSolidBrush(m_backColour);
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
  }
  // A true answer from DrawSubItem means the cell is already drawn, and the standard content is
  // skipped.
  if (!DrawSubItem(dc, item, sub, bounds)) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, m_textColour);
    if (checks) DrawCheckBox(dc, item, sub, cell, DFCS_BUTTONCHECK | DFCS_FLAT);
    // Must come before the text, because it shifts label.left past the image.
    DrawItemImage(dc, item, sub, icon, label);
    label.left += 2;
    DrawSubItemText(dc, item, sub, label);
  }
  return CDRF_SKIPDEFAULT | CDRF_NOTIFYPOSTPAINT;
}

bool CSkinListViewCtrl::DrawCheckBox(HDC dc, int item, int subItem, const RECT& rect, UINT state) {
  if (subItem != 0) return false;
  // An inactive box takes its images from the private slot 4, others from the state list.
  HIMAGELIST list = m_images[(state & DFCS_INACTIVE) ? 4 : LVSIL_STATE];
  const UINT itemState =
      static_cast<UINT>(::SendMessageW(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK));
  const bool checked = ((itemState & LVIS_STATEIMAGEMASK) >> 12) == 2;
  if (!list) {
    RECT r = rect;
    DrawFrameControl(dc, &r, DFC_BUTTON, state | (checked ? DFCS_CHECKED : 0));
  } else {
    // State images count from 1 (1 unchecked, 2 checked), while the pictures in the list count
    // from 0.
    ImageList_Draw(list, checked ? 1 : 0, dc, rect.left, rect.top, ILD_TRANSPARENT);
  }
  return true;
}

// Draws the row's small image in column 0 and moves both rectangles past it. With icon.left at 10
// and a 16-pixel image, it is drawn at 11, the label starts at 27 and the icon at 26. For column 0
// the answer is true even without an image; the label then stays where it was.
bool CSkinListViewCtrl::DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label) {
  if (subItem != 0) return false;
  LVITEMW lvi{};
  lvi.mask = LVIF_IMAGE;
  lvi.iItem = item;
  if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lvi))) return false;
  HIMAGELIST small = m_images[LVSIL_SMALL];
  if (small && lvi.iImage != -1) {
    const int x = icon.left + 1;
    ImageList_Draw(small, lvi.iImage, dc, x, icon.top + 1, ILD_TRANSPARENT);
    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(small, &cx, &cy);
    label.left = x + cx;
    icon.left += cx;
  }
  return true;
}

bool CSkinListViewCtrl::DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) {
  const std::wstring text = platform::ui::atl::ListItemText(m_hWnd, item, subItem);
  RECT r = rect;
  // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter; text too wide
  // for the cell ends in an ellipsis.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_END_ELLIPSIS | DT_NOPREFIX | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER);
  return true;
}

}  // namespace ob_console
