// The console lists' test program: a window "Console lists" with the filter box
// over a skinned list of principals with check boxes and marker columns (level
// icon, category swatches). The principals and their markers come through the
// management client library from the daemon the authentication service names
// (in the tests, the stand-in of the world fixture): one fill is the marker
// cache's three enumerations and one enumeration of the principals; F5 fills
// again, Ctrl+F5 does not, and the filter works on what was fetched. Its columns
// come from the settings store's "PincList" layout and go back to it when the
// window closes, so a second run shows the first run's widths and order. The
// title tells a test what it did:
// "Console lists: <shown> shown, <checked> checked, sort <column> <up|down>",
// or "Console lists: <error text>" when a fill failed.
//
// With --tree it shows instead a window "Console tree": the skinned tree list
// with marker columns over 100,000 generated rows (10,000 hosts of 9 machines
// each, every host expanded), drawn from the row source without inserting an
// item. From the first key or click on, after each paint of the list the title
// says
// "Console tree: <rows> rows, top <top row>, row <focused row>, opened <n>, <c> cells",
// n being how often the list asked its owner to open a leaf and c how many
// cells' display information that paint asked for.
#include <cstdio>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "cmid/testing/own-call.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "console-pages/smarkers-cache.h"
#include "controls/skin-button.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"
#include "ui-console/column-layout.h"
#include "ui-console/filter-box.h"
#include "ui-console/literal-match.h"
#include "ui-console/settings-store.h"
#include "ui-console/skin-list-ctrl.h"

namespace {

struct Principal {
  std::wstring name;
  int level;
  std::vector<COLORREF> colours;
  std::wstring categories;
  bool checked = false;
};


class CHost : public CWindowImpl<CHost>, public ob_console::IChildDlgOwner, public ob_console::ISmarkerColumnSource {
 public:
  CHost() : m_filter(this) {}

  // Fetches the principals and their markers again and shows them; the checks
  // of principals still listed stay. False (the title says why) on a failure.
  bool Reload() {
    std::vector<Principal> fetched;
    try {
      // The host's own calls (it is no page with a worker): made off its window
      // thread while that thread waits.
      std::vector<rarod::user_info_t> users;
      ob_test::OwnCall([&] {
        m_cache.Load(rarod::partaker_type_t::User);
        cmidEnumPrincipals(L"*", false, &users);
      });
      for (const auto& user : users) {
        Principal p;
        p.name = user.name;
        p.level = static_cast<int>(m_cache.GetObjectSmarkerLevelId(user.name));
        for (std::uint32_t colour : m_cache.GetObjectSmarkerCategoryColors(user.name))
          p.colours.push_back(static_cast<COLORREF>(colour));
        p.categories = m_cache.GetObjectSmarkerCategoriesText(user.name);
        fetched.push_back(std::move(p));
      }
    } catch (const std::exception& e) {
      m_failed = true;
      ::SetWindowTextW(m_hWnd, (L"Console lists: " + FromUtf8(ob::GetExceptionText(e))).c_str());
      return false;
    }
    if (m_list.m_hWnd) SaveChecks();
    for (Principal& p : fetched)
      for (const Principal& old : m_all)
        if (old.name == p.name) p.checked = old.checked;
    // The rows point into m_all by index: empty the list before replacing it.
    if (m_list.m_hWnd) ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
    m_all = std::move(fetched);
    m_failed = false;
    if (m_list.m_hWnd) Fill();
    return true;
  }

  BEGIN_MSG_MAP(CHost)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  void OnTextChanged(std::wstring text) override {
    m_typed = std::move(text);
    if (m_list.m_hWnd) Fill();
  }
  std::vector<COLORREF> GetCategoryColors(HWND, int row) override {
    const Principal* p = RowPrincipal(row);
    return p ? p->colours : std::vector<COLORREF>{};
  }
  int GetLevelId(HWND, int row) override {
    const Principal* p = RowPrincipal(row);
    return p ? p->level : 0;
  }

 private:
  Principal* RowPrincipal(int row) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
    const auto index = static_cast<std::size_t>(item.lParam);
    return index < m_all.size() ? &m_all[index] : nullptr;
  }

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    m_filter.Create(m_hWnd);
    ::SetWindowPos(m_filter.m_hWnd, nullptr, 8, 8, 300, 24, SWP_NOZORDER);
    ::ShowWindow(m_filter.m_hWnd, SW_SHOW);
    HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                                  8, 40, 600, 400, m_hWnd, reinterpret_cast<HMENU>(1101), nullptr, nullptr);
    ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    m_list.SubclassWindowKeepStyles(list);
    m_list.SetDefaultExtendedStyle();
    m_list.SetColumnSource(this);
    ob_console::ApplyColumnsLayout(ob_console::CCfgImpl::Instance().GetPincList(), list,
                                   {L"Principal", L"Level", L"Categories"});
    m_list.SetColumnSortType(0, LVCOLSORT_TEXTNOCASE);
    m_list.SetColumnSortType(1, LVCOLSORT_LONG);
    m_list.SetColumnSortType(2, LVCOLSORT_TEXTNOCASE);
    Reload();
    // The filter field has the focus at start, as on the pages.
    ::SetFocus(::GetDlgItem(m_filter.m_hWnd, ob_console::CResizableChildDlg::kEdit));
    return 0;
  }

  void Fill() {
    ::SendMessageW(m_list.m_hWnd, WM_SETREDRAW, FALSE, 0);
    SaveChecks();
    ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
    const ob_console::CLiteralMatcher matcher(m_typed);
    int row = 0;
    for (std::size_t i = 0; i < m_all.size(); ++i) {
      const Principal& p = m_all[i];
      if (!matcher.Matches({p.name, p.categories})) continue;
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = row;
      item.pszText = const_cast<wchar_t*>(p.name.c_str());
      item.lParam = static_cast<LPARAM>(i);
      ::SendMessageW(m_list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      const std::wstring level = std::to_wstring(p.level);
      LVITEMW sub{};
      sub.iSubItem = 1;
      sub.pszText = const_cast<wchar_t*>(level.c_str());
      ::SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
      sub.iSubItem = 2;
      sub.pszText = const_cast<wchar_t*>(p.categories.c_str());
      ::SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
      LVITEMW check{};
      check.stateMask = LVIS_STATEIMAGEMASK;
      check.state = INDEXTOSTATEIMAGEMASK(p.checked ? 2 : 1);
      ::SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&check));
      ++row;
    }
    m_list.Resort();
    ::SendMessageW(m_list.m_hWnd, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
    UpdateTitle();
  }

  void SaveChecks() {
    const int n = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < n; ++r)
      if (Principal* p = RowPrincipal(r))
        p->checked = ((::SendMessageW(m_list.m_hWnd, LVM_GETITEMSTATE, r, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2;
  }

  void UpdateTitle() {
    if (m_failed) return;
    SaveChecks();
    int checked = 0;
    for (const auto& p : m_all) checked += p.checked ? 1 : 0;
    const int shown = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    std::wstring title = L"Console lists: " + std::to_wstring(shown) + L" shown, " + std::to_wstring(checked) +
                         L" checked, sort " + std::to_wstring(m_list.GetSortColumn()) +
                         (m_list.IsSortDescending() ? L" down" : L" up");
    ::SetWindowTextW(m_hWnd, title.c_str());
  }

  LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    LRESULT result = 0;
    if (nm->hwndFrom == m_list.m_hWnd && nm->code == NM_CUSTOMDRAW &&
        m_list.ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result))
      return result;
    if (nm->hwndFrom == m_list.m_hWnd && (nm->code == LVN_ITEMCHANGED || nm->code == SLVN_SORTCHANGED))
      ::PostMessageW(m_hWnd, WM_APP, 0, 0), m_titleDue = true;
    handled = FALSE;
    return 0;
  }

  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_list.m_hWnd)
      ::SetWindowPos(m_list.m_hWnd, nullptr, 8, 40, LOWORD(lParam) - 16, HIWORD(lParam) - 48, SWP_NOZORDER);
    return 0;
  }

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    ob_console::ListColumnsLayout layout;
    if (ob_console::CaptureColumnsLayout(layout, m_list.m_hWnd)) ob_console::CCfgImpl::Instance().UsePincList(layout);
    ::PostQuitMessage(0);
    return 0;
  }

 public:
  void TitleIfDue() {
    if (m_titleDue) {
      m_titleDue = false;
      UpdateTitle();
    }
  }

 private:
  console::CSmarkersCache m_cache;
  std::vector<Principal> m_all;
  bool m_failed = false;
  std::wstring m_typed;
  ob_console::CResizableChildDlg m_filter;
  ob_console::CSmarkerListViewCtrl m_list;
  bool m_titleDue = false;
};

// ---- The tree list

class CTreeHost : public CWindowImpl<CTreeHost>, public ob_console::ISmarkerColumnSource {
 public:
  static constexpr int kHosts = 10000;
  static constexpr int kMachines = 9;

  CTreeHost() {
    for (int h = 0; h < kHosts; ++h) {
      const int row = m_model.InsertItem(L"esx-" + std::to_wstring(h) + L".corp.example", -1, -1, nullptr, false);
      AddColumns(row, h);
      for (int v = 0; v < kMachines; ++v) {
        const int vm = m_model.InsertItem(L"vm-" + std::to_wstring(h) + L"-" + std::to_wstring(v), -1, row, nullptr,
                                          false);
        AddColumns(vm, h * kMachines + v + 1);
      }
    }
  }

  BEGIN_MSG_MAP(CTreeHost)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  HWND List() const { return m_list.m_hWnd; }

  void UpdateTitle() {
    const auto count = ::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0);
    const auto top = ::SendMessageW(m_list.m_hWnd, LVM_GETTOPINDEX, 0, 0);
    const auto row = ::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
    const std::wstring title = L"Console tree: " + std::to_wstring(count) + L" rows, top " + std::to_wstring(top) +
                               L", row " + std::to_wstring(row) + L", opened " + std::to_wstring(m_opened) + L", " +
                               std::to_wstring(m_list.TakeDisplayInfoRequests()) + L" cells";
    ::SetWindowTextW(m_hWnd, title.c_str());
  }

  std::vector<COLORREF> GetCategoryColors(HWND, int row) override {
    std::vector<COLORREF> out;
    const int n = Seed(row);
    for (int c = 0; c < 4; ++c)
      if ((n >> c) & 1) out.push_back(kColours[c]);
    return out;
  }
  int GetLevelId(HWND, int row) override { return 1000 * (1 + Seed(row) % 5); }

 private:
  static constexpr COLORREF kColours[] = {RGB(200, 60, 60), RGB(60, 140, 200), RGB(80, 170, 90), RGB(230, 170, 40)};

  void AddColumns(int row, int seed) {
    m_model.AddSubItem(row, std::to_wstring(1000 * (1 + seed % 5)), -1);
    static const wchar_t* names[] = {L"Finance", L"Ops", L"Lab", L"Audit"};
    std::wstring categories;
    for (int c = 0; c < 4; ++c)
      if ((seed >> c) & 1) categories += (categories.empty() ? L"" : L"; ") + std::wstring(names[c]);
    m_model.AddSubItem(row, categories, -1);
  }
  // The number the row's markers were made from: its position among the items.
  int Seed(int row) {
    const auto& ids = m_model.RowIds();
    if (row < 0 || row >= static_cast<int>(ids.size())) return 0;
    const int id = ids[static_cast<std::size_t>(row)] - 1;  // ids from 1, in insertion order
    const int host = id / (kMachines + 1), within = id % (kMachines + 1);
    return within == 0 ? host : host * kMachines + within;
  }

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA |
                                      LVS_SHOWSELALWAYS,
                                  8, 8, 600, 400, m_hWnd, reinterpret_cast<HMENU>(1102), nullptr, nullptr);
    const struct {
      const wchar_t* title;
      int width;
    } columns[] = {{L"Name", 260}, {L"Level", 120}, {L"Categories", 200}};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = const_cast<wchar_t*>(columns[c].title);
      column.cx = columns[c].width;
      ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    m_list.SubclassWindow(list);
    m_list.SetColumnSource(this);
    m_list.SetDataSource(&m_model);
    ::SetFocus(list);
    return 0;
  }

  LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    LRESULT result = 0;
    if (nm->hwndFrom == m_list.m_hWnd) {
      if (nm->code == NM_CUSTOMDRAW && m_list.ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result)) return result;
      if (nm->code == LVN_GETDISPINFOW || nm->code == LVN_ODCACHEHINT)
        return ::SendMessageW(nm->hwndFrom, OCM__BASE + WM_NOTIFY, wParam, lParam);
    }
    handled = FALSE;
    return 0;
  }

  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (LOWORD(wParam) == 1102 && HIWORD(wParam) == ob_console::kTreeListOpen) {
      ++m_opened;
      return 0;
    }
    handled = FALSE;
    return 0;
  }

  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_list.m_hWnd)
      ::SetWindowPos(m_list.m_hWnd, nullptr, 8, 8, LOWORD(lParam) - 16, HIWORD(lParam) - 16, SWP_NOZORDER);
    return 0;
  }

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    ::PostQuitMessage(0);
    return 0;
  }

  ob_ctl::CTreeListModel m_model;
  ob_console::CSmarkerListCtrl m_list;
  int m_opened = 0;
};

int RunTree() {
  CTreeHost host;
  if (!host.Create(nullptr, RECT{40, 30, 40 + 640, 30 + 480}, L"Console tree", WS_OVERLAPPEDWINDOW | WS_VISIBLE))
    return 1;
  MSG msg;
  bool touched = false;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // Once the list has painted (queued, or at once from a click's handling),
    // the title tells what was asked since the title before.
    // The title stays "Console tree" until the first key or click, so that a
    // test finds the window by it.
    const bool input = msg.message == WM_KEYDOWN || msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP ||
                       msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCLBUTTONUP;
    touched = touched || input;
    if (touched && (input || (msg.message == WM_PAINT && msg.hwnd == host.List()))) host.UpdateTitle();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterStandardControls();
  InitCommonControls();
  HMODULE resources = LoadLibraryW(L"KelvoAdmin-res.dll");
  if (!resources) return 2;
  platform::ui::atl::ResourceInstance() = resources;
  ob_ctl::SkinResourceModule() = resources;
  if (argc > 1 && std::string(argv[1]) == "--tree") return RunTree();
  try {
    std::wstring server, port, taskPort, principal;
    cmidGetRarod(L"", &server, &port, &taskPort, &principal);
    cmidConnectToRarod(server, port, 60);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "console-lists-host: no daemon: %s\n", ob::GetExceptionText(e));
    return 3;
  }
  CHost host;
  if (!host.Create(nullptr, RECT{40, 30, 40 + 640, 30 + 480}, L"Console lists", WS_OVERLAPPEDWINDOW | WS_VISIBLE))
    return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_APP) {
      host.TitleIfDue();
      continue;
    }
    // F5 fetches the list again; Ctrl+F5 is not a reload.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5 && (GetKeyState(VK_CONTROL) & 0x8000) == 0) {
      host.Reload();
      continue;
    }
    if (IsDialogMessageW(host.m_hWnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
