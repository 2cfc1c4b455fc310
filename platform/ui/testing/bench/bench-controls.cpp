// A small window program for the control look-up's tests: a window "Controls"
// with a label, an edit, a password edit, a ticked check box, a disabled and a
// hidden button, a list box, a combo box, a list view and a pane that draws one
// named item itself, with an edit of its own inside. "Add" appends one row to
// the list box and the list view and tells the count in the title ("added N");
// a change of the name tells it there too ("typed: <name>"), as does a row
// chosen in the list view ("chosen <its name>"), and a click on the
// window's empty part gives the name the keyboard.
// Ends when the window is closed.
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/drawn-items.h"
#include "platform/ui/user/winuser.h"

namespace {

enum : int {
  kLabel = 100,
  kName = 101,
  kPassword = 102,
  kRemember = 103,
  kAdd = 104,
  kDisabled = 105,
  kHidden = 106,
  kList = 107,
  kColours = 108,
  kPeople = 109,
  kPane = 110,
  kPaneEdit = 201,
};

HWND g_list = nullptr;
HWND g_people = nullptr;
int g_added = 0;

HMENU Id(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

void AddPerson(const std::wstring& name, const std::wstring& number) {
  const int row = static_cast<int>(SendMessageW(g_people, LVM_GETITEMCOUNT, 0, 0));
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = const_cast<LPWSTR>(name.c_str());
  SendMessageW(g_people, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  item.iSubItem = 1;
  item.pszText = const_cast<LPWSTR>(number.c_str());
  SendMessageW(g_people, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

LRESULT CALLBACK PaneProc(HWND pane, UINT message, WPARAM w, LPARAM l) {
  if (message == platform::ui::DrawnItemsMessage()) {
    auto* items = reinterpret_cast<std::vector<platform::ui::SDrawnItem>*>(l);
    items->push_back({.name = L"link_users", .text = L"Пользователи", .rect = RECT{5, 40, 105, 60}});
    return 1;
  }
  return DefWindowProcW(pane, message, w, l);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COMMAND && LOWORD(w) == kAdd && HIWORD(w) == BN_CLICKED) {
    ++g_added;
    const std::wstring row = L"row " + std::to_wstring(g_added);
    SendMessageW(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    AddPerson(L"new " + std::to_wstring(g_added), std::to_wstring(g_added));
    SetWindowTextW(window, (L"added " + std::to_wstring(g_added)).c_str());
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(w) == kName && HIWORD(w) == EN_CHANGE) {
    wchar_t text[256] = {};
    GetWindowTextW(reinterpret_cast<HWND>(l), text, 256);
    SetWindowTextW(window, (std::wstring(L"typed: ") + text).c_str());
    return 0;
  }
  if (message == WM_NOTIFY) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(l);
    if (change->hdr.idFrom == kPeople && change->hdr.code == LVN_ITEMCHANGED &&
        (change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0) {
      wchar_t text[64] = {};
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = change->iItem;
      item.pszText = text;
      item.cchTextMax = 64;
      SendMessageW(g_people, LVM_GETITEMTEXTW, static_cast<WPARAM>(change->iItem), reinterpret_cast<LPARAM>(&item));
      SetWindowTextW(window, (std::wstring(L"chosen ") + text).c_str());
    }
    return 0;
  }
  if (message == WM_LBUTTONDOWN) {
    // A click on the window's empty part gives the name the keyboard.
    SetFocus(GetDlgItem(window, kName));
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
  RegisterStandardControls();
  InitCommonControls();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowProc;
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = L"ControlsWindow";
  if (RegisterClassExW(&wc) == 0) return 1;
  WNDCLASSEXW pc = wc;
  pc.lpfnWndProc = &PaneProc;
  pc.lpszClassName = L"BenchPane";
  if (RegisterClassExW(&pc) == 0) return 1;
  HWND top = CreateWindowExW(0, L"ControlsWindow", L"Controls", WS_OVERLAPPEDWINDOW, 40, 30, 560, 400, nullptr,
                             nullptr, nullptr, nullptr);
  if (top == nullptr) return 1;
  auto child = [top](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id,
                     HWND parent = nullptr) {
    return CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, cx, cy, parent ? parent : top, Id(id), nullptr,
                           nullptr);
  };
  child(L"Static", L"Имя:", WS_VISIBLE, 10, 14, 60, 20, kLabel);
  HWND name = child(L"Edit", L"alice", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 75, 10, 200, 24, kName);
  child(L"Edit", L"s3cret", WS_VISIBLE | WS_TABSTOP | ES_PASSWORD, 75, 40, 200, 24, kPassword);
  HWND remember = child(L"Button", L"Remember", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 70, 120, 20, kRemember);
  SendMessageW(remember, BM_SETCHECK, BST_CHECKED, 0);
  child(L"Button", L"Add", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 100, 90, 28, kAdd);
  child(L"Button", L"Disabled", WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 110, 100, 90, 28, kDisabled);
  child(L"Button", L"Hidden", BS_PUSHBUTTON, 210, 100, 90, 28, kHidden);
  g_list = child(L"ListBox", L"", WS_VISIBLE | WS_BORDER | LBS_NOTIFY, 300, 10, 120, 80, kList);
  for (const wchar_t* row : {L"one", L"two\tthree"}) SendMessageW(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
  HWND colours = child(L"ComboBox", L"", WS_VISIBLE | CBS_DROPDOWNLIST, 430, 10, 110, 120, kColours);
  for (const wchar_t* row : {L"red", L"green"}) SendMessageW(colours, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
  g_people = child(WC_LISTVIEWW, L"", WS_VISIBLE | WS_BORDER | LVS_REPORT, 300, 140, 240, 150, kPeople);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 110;
  column.pszText = const_cast<LPWSTR>(L"Name");
  SendMessageW(g_people, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  column.pszText = const_cast<LPWSTR>(L"Number");
  SendMessageW(g_people, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
  AddPerson(L"anna", L"1");
  AddPerson(L"борис", L"2");
  HWND pane = child(L"BenchPane", L"", WS_VISIBLE, 10, 150, 260, 120, kPane);
  child(L"Edit", L"inside", WS_VISIBLE | WS_TABSTOP, 5, 5, 150, 24, kPaneEdit, pane);
  ShowWindow(top, SW_SHOW);
  SetFocus(name);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
