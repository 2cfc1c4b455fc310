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
#include <cstdio>
#include <string>
#include <vector>

#include "cmid/cmid.h"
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
      m_cache.Load(rarod::partaker_type_t::User);
      std::vector<rarod::user_info_t> users;
      cmidEnumPrincipals(L"*", false, &users);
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

}  // namespace

int main() {
  RegisterStandardControls();
  InitCommonControls();
  HMODULE resources = LoadLibraryW(L"KelvoAdmin-res.dll");
  if (!resources) return 2;
  platform::ui::atl::ResourceInstance() = resources;
  ob_ctl::SkinResourceModule() = resources;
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
