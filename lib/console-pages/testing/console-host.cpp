// The console's dialog host as a test program: a window "Console host" that shows
// the registered pages one at a time, connected through the management client
// library to the daemon the authentication service names (in the tests, the
// world fixture's stand-in).
//   - "General": the general page with this program's version, once its loader
//     has posted.
//   - "Principals": a skinned list of the principals, fetched by the page's
//     loader (one enumeration per load); F5 loads it again, Ctrl+F5 does not.
// Ctrl+1 and Ctrl+2 move between them. On the principals page Ctrl+M opens the
// marker dialog for the selected principals and Ctrl+E the export dialog, which
// writes the list (principal, description) to the file chosen; both dialogs are
// found through the dialog host by name ("marker", "export"). The title tells a
// test what it sees: "Console host: <page> loading" until the page shown has
// loaded, then "Console host: <page> loaded <loads>", followed after a dialog
// by ", marked <objects>" or ", exported <file name>" (", <dialog> cancelled"
// otherwise). When the window has gone the program prints "closed" and, once
// every page's load has ended (their threads are joined when the pages go),
// "ended". With --folder <dir> the program works in that folder (where the
// export dialog starts).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/export-writer.h"
#include "console-pages/file-dialogs.h"
#include "console-pages/general-page.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/skin-button.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"
#include "ui-console/dialog-host.h"
#include "ui-console/skin-list-view.h"

// The address checks look for use after free; the font library's caches are
// left to the process's end on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// How long closing a page waits for its load before leaving it behind.
constexpr unsigned kStopBoundMs = 2000;
constexpr int kPrincipalsPageId = 7001;

class CPrincipalsPage : public CWindowImpl<CPrincipalsPage> {
 public:
  static constexpr int IDD = kPrincipalsPageId;

  HWND GetHwnd() const { return m_hWnd; }

  HWND Make(HWND host) {
    if (!Create(host, RECT{0, 0, 10, 10}, L"", WS_CHILD | WS_CLIPCHILDREN, 0, kPrincipalsPageId)) return nullptr;
    HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0,
                                  10, 10, m_hWnd, reinterpret_cast<HMENU>(1101), nullptr, nullptr);
    m_list.SubclassWindowKeepStyles(list);
    m_list.SetDefaultExtendedStyle();
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 320;
    column.pszText = const_cast<wchar_t*>(L"Principal");
    ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    m_loader.Start(this);
    return m_hWnd;
  }

  // Loader thread: one enumeration, handed to the window thread under the lock.
  void Load(const console::CLoadContext& context) {
    if (context.Stopping()) return;
    std::vector<rarod::user_info_t> users;
    try {
      cmidEnumPrincipals(L"*", false, &users);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "console-host: the principals did not load: %s\n", ob::GetExceptionText(e));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_fetched = std::move(users);
  }

  // The principals selected in the list.
  std::vector<std::wstring> Selected() const {
    std::vector<std::wstring> names;
    for (int i = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
         i != -1;
         i = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)))
      names.push_back(platform::ui::atl::ListItemText(m_list.m_hWnd, i, 0));
    return names;
  }

  // What an export writes: a header row, then each principal shown.
  std::vector<console::ExportRow> Rows() {
    std::vector<console::ExportRow> rows = {{L"Principal", L"Description"}};
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& user : m_shown) rows.push_back({user.name, user.text_b});
    return rows;
  }

  // Window thread, once the host heard that the page has loaded.
  void Fill() {
    std::vector<std::wstring> names;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_shown = m_fetched;
      for (const auto& user : m_shown) names.push_back(user.name);
    }
    ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = names[i].data();
      ::SendMessageW(m_list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }

  BEGIN_MSG_MAP(CPrincipalsPage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (LOWORD(wParam) != kPrincipalsPageId || HIWORD(wParam) != console::kRefreshCommand) {
      handled = FALSE;
      return 0;
    }
    // A load still under way is not started twice.
    if (m_loader.Stop(0)) m_loader.Start(this);
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_list.m_hWnd) ::SetWindowPos(m_list.m_hWnd, nullptr, 8, 8, LOWORD(lParam) - 16, HIWORD(lParam) - 16, SWP_NOZORDER);
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_loader.Stop(kStopBoundMs);
    handled = FALSE;
    return 0;
  }

  ob_console::CSkinListViewCtrl m_list;
  std::mutex m_lock;
  std::vector<rarod::user_info_t> m_fetched;  // by the last load
  std::vector<rarod::user_info_t> m_shown;    // in the list
  console::CDataLoader<CPrincipalsPage> m_loader;  // last: joined before the members above go
};

std::wstring TitleOf(const ob_console::CTestPageHost& pages) {
  const std::wstring& page = pages.CurrentPage();
  if (!pages.IsReady(page)) return L"Console host: " + page + L" loading";
  return L"Console host: " + page + L" loaded " + std::to_wstring(pages.LoadCount(page));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--folder" && ::chdir(argv[2]) != 0) return 4;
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
    std::fprintf(stderr, "console-host: no daemon: %s\n", ob::GetExceptionText(e));
    return 3;
  }
  {
    // The pages outlive their windows: their loads are joined when they go.
    console::CGeneralPageEx general(resources);
    CPrincipalsPage principals;
    int filled = 0;

    ob_console::CDialogHost registry;
    registry.RegisterLoadingPage(L"General", [&](HWND host) { return general.Create(host); });
    registry.RegisterLoadingPage(L"Principals", [&](HWND host) { return principals.Make(host); });
    ob_console::CTestPageHost pages(registry);
    std::wstring action;
    registry.RegisterDialog(L"marker", [&](HWND parent) -> INT_PTR {
      const auto names = principals.Selected();
      if (names.empty()) return IDCANCEL;
      console::CSetSmarkerDlg dialog(rarod::partaker_type_t::User, names, resources);
      const INT_PTR result = dialog.DoModal(parent);
      action = result == IDOK ? L", marked " + std::to_wstring(names.size()) : L", marker cancelled";
      return result;
    });
    registry.RegisterDialog(L"export", [&](HWND parent) -> INT_PTR {
      console::CExportFileDialog dialog(237, 1123, false, nullptr, nullptr, parent, console::GetExportDialogFlags(),
                                        nullptr, resources);
      const INT_PTR result = dialog.DoModal(parent);
      if (result != IDOK) {
        action = L", export cancelled";
        return result;
      }
      try {
        console::WriteExportFile(principals.Rows(), dialog.GetPathName(),
                                 console::GetExportSeparator(dialog.GetFilterIndex()));
        action = L", exported " + std::filesystem::path(dialog.GetPathName()).filename().wstring();
      } catch (const std::exception& e) {
        console::ReportPageError(parent, e);
        action = L", export failed";
      }
      return result;
    });
    pages.SetObserver([&] {
      if (pages.LoadCount(L"Principals") != filled) {
        filled = pages.LoadCount(L"Principals");
        principals.Fill();
      }
      ::SetWindowTextW(pages.m_hWnd, (TitleOf(pages) + action).c_str());
    });
    pages.QuitOnDestroy(true);
    if (!pages.Create(nullptr, RECT{40, 30, 40 + 640, 30 + 480}, L"Console host")) return 1;
    pages.ShowPage(L"General");

    MSG msg;
    while (::IsWindow(pages.m_hWnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
      if (msg.message == WM_KEYDOWN && control && (msg.wParam == '1' || msg.wParam == '2')) {
        action.clear();
        pages.ShowPage(msg.wParam == '1' ? L"General" : L"Principals");
        continue;
      }
      if (msg.message == WM_KEYDOWN && control && (msg.wParam == 'M' || msg.wParam == 'E') &&
          pages.CurrentPage() == L"Principals" && pages.IsReady(L"Principals")) {
        registry.OpenDialog(msg.wParam == 'M' ? L"marker" : L"export", pages.m_hWnd);
        ::SetWindowTextW(pages.m_hWnd, (TitleOf(pages) + action).c_str());
        continue;
      }
      // F5 (never Ctrl+F5) becomes the shown page's refresh command.
      if (HWND page = pages.PageWindow(pages.CurrentPage());
          page && msg.message == WM_KEYDOWN && console::PreTranslatePageMessage(msg, page))
        continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::printf("closed\n");
    std::fflush(stdout);
  }
  std::printf("ended\n");
  return 0;
}
