// The window the list view benchmarks scroll: a parent answering an owner-data
// list view's text requests (and counting them), holding the list in report
// mode with full-row selection over the whole client area.
#pragma once

#include <cwchar>
#include <string>

#include "platform/ui/commctrl/commctrl.h"

namespace bench {

// How many item texts the list asked its parent for.
inline long g_listAsked = 0;

// A cell's text, of the kinds a console's lists show: names, addresses, times
// and event lines, most of their words seen in no other cell (a benchmark
// whose texts repeat their words from row to row would measure caches that a
// real list does not fill).
inline void WriteCellText(int row, int column, wchar_t* out, int room) {
  const auto size = static_cast<std::size_t>(room);
  const int n = row * 8 + column;
  switch (column % 4) {
    case 0:
      std::swprintf(out, size, L"srv%05d.kelvo.example", n % 100000);
      break;
    case 1:
      std::swprintf(out, size, L"192.168.%d.%d", (n >> 8) & 255, n & 255);
      break;
    case 2:
      std::swprintf(out, size, L"%02d.%02d.2026 %02d:%02d", n % 28 + 1, n % 12 + 1, n % 24, n % 60);
      break;
    default:
      std::swprintf(out, size, L"Вход пользователя user%d с узла %d", n % 9973, n);
      break;
  }
}

inline LRESULT CALLBACK OwnerDataParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      ++g_listAsked;
      if (di->item.mask & LVIF_TEXT) WriteCellText(di->item.iItem, di->item.iSubItem, di->item.pszText, di->item.cchTextMax);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

struct COwnerDataList {
  HWND parent = nullptr;
  HWND list = nullptr;
};

// Registers the common controls and the parent's class, then makes the parent
// (width x height, shown) and its list of `rows` rows in `columns` columns.
inline COwnerDataList MakeOwnerDataList(int width, int height, int rows, int columns, int columnWidth) {
  RegisterCommonControls();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &OwnerDataParentProc;
  wc.lpszClassName = L"BenchParent";
  RegisterClassExW(&wc);
  COwnerDataList w;
  w.parent = CreateWindowExW(0, L"BenchParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
  w.list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA, 0,
                           0, width, height, w.parent, nullptr, nullptr, nullptr);
  for (int c = 0; c < columns; ++c) {
    std::wstring title = L"Столбец " + std::to_wstring(c);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = title.data();
    col.cx = columnWidth;
    SendMessageW(w.list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  SendMessageW(w.list, LVM_SETITEMCOUNT, rows, 0);
  SendMessageW(w.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  return w;
}

}  // namespace bench
