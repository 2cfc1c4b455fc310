// The console's lists, headless at 1024x768: paging through a 100,000-row tree
// list drawn by the console's skinned tree-list control (one frame per page:
// the scroll and the repaint it causes, every cell custom-drawn), beside the
// plain owner-data list view of bench-listview-scroll; and sorting 10,000 rows
// of the skinned report list by text, number and date columns (fixed-locale
// sort keys). Targets: a frame within 16 ms at the median and the 99th
// percentile; a sort within 50 ms.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-listview.h"
#include "bench/bench-stats.h"
#include "controls/tree-list-model.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/skin-list-ctrl.h"
#include "ui-console/skin-list-view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Reflects the tree list's notifications and offers it custom draw, as a page does.
class CHost : public CWindowImpl<CHost> {
 public:
  CWindowImpl<CHost>* self = this;
  // Borrowed from main, which sets it once the control is subclassed. It is null while the list is
  // being created and given its columns, so OnNotify must check it before use.
  platform::ui::atl::CMessageMapWindow* list = nullptr;
  BEGIN_MSG_MAP(CHost)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()
  LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // Two routes lead back to the control. Custom draw goes straight into its message map, and its
    // result is returned only if the map handled it. Display-text requests and cache hints are
    // sent to the list's own window as reflected WM_NOTIFY messages. Anything else is left to
    // default handling.
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    LRESULT result = 0;
    if (list && nm->hwndFrom == list->m_hWnd) {
      if (nm->code == NM_CUSTOMDRAW && list->ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result)) return result;
      if (nm->code == LVN_GETDISPINFOW || nm->code == LVN_ODCACHEHINT)
        return ::SendMessageW(nm->hwndFrom, OCM__BASE + WM_NOTIFY, wParam, lParam);
    }
    handled = FALSE;
    return 0;
  }
};

// SendMessageW returns once the scroll is done, but the repaint would stay pending as WM_PAINT.
// UpdateWindow forces it at once, so each sample holds one scroll and its own paint.
std::vector<double> PageThrough(HWND list, int pages) {
  std::vector<double> frames;
  for (int k = 0; k < pages; ++k) {
    const auto start = Clock::now();
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    frames.push_back(Ms(start));
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The console's lists, headless at 1024x768: paging through a 100,000-row tree list drawn by the console's skinned tree-list control (one frame per page: the scroll and the repaint it causes, every cell custom-drawn), beside the plain owner-data list view of bench-listview-scroll; and sorting 10,000 rows of the skinned report list by text, number and date columns (fixed-locale sort keys). Targets: a frame within 16 ms at the median and the 99th percentile; a sort within 50 ms.", {}, {.pinAllocator = true});
  constexpr int kWidth = 1024, kHeight = 768, kRows = 100000, kPages = 300, kSortRows = 10000;
  // Set before any window exists, so every window below is created on a desktop of this size.
  platform::ui::SetDesktopSize(kWidth, kHeight);

  // The plain list view, the anchor.
  const auto plain = bench::MakeOwnerDataList(kWidth, kHeight, kRows, 4, 240);
  // The first full paint happens here, outside the timed frames.
  UpdateWindow(plain.parent);
  const std::vector<double> plainFrames = PageThrough(plain.list, kPages);
  DestroyWindow(plain.parent);

  // The skinned tree list over the tree-list model: 10,000 hosts of 9 machines each.
  ob_ctl::CTreeListModel model;
  // 10,000 hosts, each one row plus 9 children, give 10,000 * 10 = 100,000 rows, the same count as
  // the plain list.
  for (int h = 0; h < kRows / 10; ++h) {
    const int row = model.InsertItem(L"esx-" + std::to_wstring(h) + L".corp.example", -1, -1, nullptr, false);
    model.AddSubItem(row, L"host", -1);
    model.AddSubItem(row, L"Secret", -1);
    model.AddSubItem(row, L"01-02-2020 10:00:00", -1);
    for (int v = 0; v < 9; ++v) {
      // The host's index from its own insertion is passed as the parent. The name and three
      // sub-items fill the four columns.
      const int vm = model.InsertItem(L"vm-" + std::to_wstring(h) + L"-" + std::to_wstring(v), -1, row, nullptr, false);
      model.AddSubItem(vm, L"machine", -1);
      model.AddSubItem(vm, L"Internal", -1);
      model.AddSubItem(vm, L"31-01-2020 23:59:59", -1);
    }
  }
  CHost host;
  host.Create(nullptr, RECT{0, 0, kWidth, kHeight}, L"", WS_POPUP | WS_VISIBLE);
  // With LVS_OWNERDATA the control stores no text and asks its parent for it, so it must be a
  // child of the host that reflects those requests.
  HWND tree = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA, 0,
                              0, kWidth, kHeight, host.m_hWnd, nullptr, nullptr, nullptr);
  for (int c = 0; c < 4; ++c) {
    std::wstring title = L"Column " + std::to_wstring(c);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = title.data();
    col.cx = 240;
    SendMessageW(tree, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  ob_console::CSkinListCtrl skinned;
  skinned.SubclassWindow(tree);
  // Must come before the data source is set and the first paint, or the host would not pass the
  // list's requests back to it.
  host.list = &skinned;
  skinned.SetDataSource(&model);
  UpdateWindow(tree);
  // The value is dropped: this keeps the first paint's requests out of the average taken after the
  // paging.
  skinned.TakeDisplayInfoRequests();
  const std::vector<double> treeFrames = PageThrough(tree, kPages);
  const double cells = static_cast<double>(skinned.TakeDisplayInfoRequests()) / kPages;
  // Read while the window still exists; the next line destroys the host and the tree with it.
  const auto perPage = static_cast<long>(SendMessageW(tree, LVM_GETCOUNTPERPAGE, 0, 0));
  DestroyWindow(host.m_hWnd);

  // Sorting the skinned report list.
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                nullptr, nullptr);
  HWND report = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, kWidth, kHeight,
                                parent, nullptr, nullptr, nullptr);
  ob_console::CSkinListViewCtrl list;
  list.SubclassWindowKeepStyles(report);
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 200;
    SendMessageW(report, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  for (int i = 0; i < kSortRows; ++i) {
    // 7919 shares no factor with 10,000, so k takes each value from 0 to 9999 once, in scattered
    // order: i = 1 gives 7919, i = 2 gives 5838. The largest product, about 79 million, fits an
    // int.
    const int k = (i * 7919) % kSortRows;
    std::wstring name = L"principal" + std::to_wstring(k) + L"@CORP.EXAMPLE";
    // Only 1000 different numbers, each on ten rows, so this sort also meets equal keys.
    std::wstring number = std::to_wstring((k * 31) % 1000);
    wchar_t date[32];
    // Days stop at 28, so the date is valid in every month. k = 7919 gives 24-12-2029 23:59:13.
    std::swprintf(date, 32, L"%02d-%02d-20%02d %02d:%02d:%02d", k % 28 + 1, k % 12 + 1, k % 30, k % 24, k % 60, k % 59);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = name.data();
    SendMessageW(report, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = number.data();
    SendMessageW(report, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
    sub.iSubItem = 2;
    sub.pszText = date;
    SendMessageW(report, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
  }
  list.m_bUseWaitCursor = false;
  list.SetColumnSortType(0, LVCOLSORT_TEXTNOCASE);
  list.SetColumnSortType(1, LVCOLSORT_LONG);
  // Day-first dates do not sort by time as plain text: 01-02-2020 would come before 31-01-2020.
  list.SetColumnSortType(2, LVCOLSORT_CUSTOM);
  std::vector<double> sorts[3];
  // Rounds alternate the direction flag, and each sort starts from the order the previous column
  // left, so no timed sort repeats the one just before it.
  for (int round = 0; round < 5; ++round)
    for (int c = 0; c < 3; ++c) {
      const auto start = Clock::now();
      list.DoSortItems(c, round % 2 == 1);
      sorts[c].push_back(Ms(start));
    }
  DestroyWindow(parent);

  std::printf("paging %d rows at %dx%d, %d pages (%ld rows a page)\n", kRows, kWidth, kHeight, kPages, perPage);
  std::printf("  plain owner-data list view: median %.3f ms, p99 %.3f ms\n", bench::Median(plainFrames),
              bench::Percentile(plainFrames, 0.99));
  std::printf("  skinned tree list:          median %.3f ms, p99 %.3f ms (%.1f cells answered a frame)\n",
              bench::Median(treeFrames), bench::Percentile(treeFrames, 0.99), cells);
  std::printf("  ratio tree/plain (median): %.1f; target: <= 16 ms at median and p99\n",
              bench::Median(treeFrames) / bench::Median(plainFrames));
  const char* names[3] = {"text", "number", "date"};
  std::printf("sorting %d rows of the skinned report list (target <= 50 ms)\n", kSortRows);
  // The percentile at 1.0 is the slowest of the five rounds.
  for (int c = 0; c < 3; ++c)
    std::printf("  by %-6s: median %.2f ms, max %.2f ms\n", names[c], bench::Median(sorts[c]),
                bench::Percentile(sorts[c], 1.0));
  return 0;
}
