// The console's dialog host as a test program: a window "Console host" that shows
// the registered pages one at a time, connected through the management client
// library to the daemon the authentication service names (in the tests, the
// world fixture's stand-in).
//   - "General": the general page with this program's version, once its loader
//     has posted.
//   - "Principals": a skinned list of the principals, fetched by the page's
//     loader (one enumeration per load); F5 loads it again, Ctrl+F5 does not.
//   - "Controls": a collapsible pane, a check-list combo, a bitmap button and a
//     caption button; its title adds where the focus is, the pane's state, the
//     combo's place and checked items, and the bitmap button's image.
// Ctrl+1, Ctrl+2 and Ctrl+3 move between them. On the principals page Ctrl+M opens the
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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "console-pages/console-page.h"
#include "console-pages/check-combo.h"
#include "console-pages/data-loader.h"
#include "console-pages/export-writer.h"
#include "console-pages/file-dialogs.h"
#include "console-pages/general-page.h"
#include "console-pages/pane-page.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/bitmap-buttons.h"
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
    // A load still under way goes on (and is not started twice); an ended one
    // is released and a new one starts.
    if (!m_loader.Running() && m_loader.Stop()) m_loader.Start(this);
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_list.m_hWnd) ::SetWindowPos(m_list.m_hWnd, nullptr, 8, 8, LOWORD(lParam) - 16, HIWORD(lParam) - 16, SWP_NOZORDER);
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_loader.Stop();  // a load still out is let go; the page object goes after it
    handled = FALSE;
    return 0;
  }

  ob_console::CSkinListViewCtrl m_list;
  std::mutex m_lock;
  std::vector<rarod::user_info_t> m_fetched;  // by the last load
  std::vector<rarod::user_info_t> m_shown;    // in the list
  console::CDataLoader<CPrincipalsPage> m_loader;  // last: joined before the members above go
};

// The page machinery's controls on one page (templates of this program): a
// collapsible pane under its expand button, a check-list combo, a skinned bitmap
// button and a caption button.
class CControlsPage : public console::CPanePageImpl<CControlsPage> {
 public:
  static constexpr int IDD = 7100;
  static constexpr int kCombo = 7103, kBitmap = 7104, kCaption = 7105, kPane = 7110;

  CControlsPage() {
    RegisterChildPane(kPane, [](HWND page) {
      return ::CreateDialogParamW(nullptr, MAKEINTRESOURCEW(kPane), page, &PaneProc, 0);
    });
  }

  // "focus <id>, pane <open|closed>, combo at <y>, checked <text>, bitmap <image> <over|away>"
  std::wstring Status() const {
    const HWND focus = ::GetFocus();
    const int focusId = focus && (focus == m_hWnd || ::IsChild(m_hWnd, focus)) ? ::GetDlgCtrlID(focus) : 0;
    const HWND pane = PaneWindow(kPane);
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    ::GetWindowPlacement(::GetDlgItem(m_hWnd, kCombo), &place);
    std::wstring checked;
    m_combo.GetCheckedText(checked, 256);
    return L", focus " + std::to_wstring(focusId) + L", pane " +
           (pane && ::IsWindowVisible(pane) ? L"open" : L"closed") + L", combo at " +
           std::to_wstring(place.rcNormalPosition.top) + L", checked " + (checked.empty() ? L"none" : checked) +
           L", bitmap " + std::to_wstring(m_bitmap.ShownImage());
  }

  BEGIN_MSG_MAP(CControlsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DRAWITEM, OnOwnerDraw)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnOwnerDraw)
    COMMAND_ID_HANDLER(kBitmap, OnBitmapButton)
    CHAIN_MSG_MAP(console::CPanePageImpl<CControlsPage>)
  END_MSG_MAP()

 private:
  static INT_PTR CALLBACK PaneProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    InitPanes(m_hWnd, IDD, nullptr);
    m_combo.SubclassWindow(::GetDlgItem(m_hWnd, kCombo));
    for (const wchar_t* text : {L"Error", L"Warning", L"Information", L"Audit"}) m_combo.AddItem(text, false);
    m_bitmap.SetBitmap(901, 16, RGB(255, 0, 255));
    m_bitmap.SubclassWindow(::GetDlgItem(m_hWnd, kBitmap));
    m_bitmap.Init();
    m_caption.SubclassWindow(::GetDlgItem(m_hWnd, kCaption));
    m_caption.SetStyleWord(0);
    return TRUE;
  }
  // The combo's owner drawing goes back to the combo, as the console shell does.
  LRESULT OnOwnerDraw(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    if (static_cast<int>(wParam) != kCombo) {
      handled = FALSE;
      return 0;
    }
    return ::SendMessageW(m_combo.m_hWnd, OCM__BASE + message, wParam, lParam);
  }
  // The bitmap button turns active and back with each press.
  LRESULT OnBitmapButton(WORD, WORD, HWND, BOOL&) {
    m_bitmap.SetActive(!m_bitmap.IsActive());
    return 0;
  }

  console::CCheckComboBox m_combo;
  ob_ctl::CSkinBitmapButton m_bitmap;
  ob_ctl::CSkinCaptionButton m_caption;
};

std::wstring TitleOf(const ob_console::CTestPageHost& pages) {
  const std::wstring& page = pages.CurrentPage();
  if (page == L"Controls") return L"Console host: Controls";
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
    CControlsPage controls;
    int filled = 0;

    ob_console::CDialogHost registry;
    registry.RegisterLoadingPage(L"General", [&](HWND host) { return general.Create(host); });
    registry.RegisterLoadingPage(L"Principals", [&](HWND host) { return principals.Make(host); });
    registry.RegisterPage(L"Controls", [&](HWND host) {
      // Its templates are this program's own.
      HINSTANCE& templates = platform::ui::atl::ResourceInstance();
      const HINSTANCE saved = templates;
      templates = nullptr;
      HWND made = controls.Create(host);
      templates = saved;
      return made;
    });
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

    // On the controls page the title follows what input did (looked at by a
    // timer, whichever window the input went to).
    static std::function<void()> s_controlsTitle;
    s_controlsTitle = [&] {
      if (pages.CurrentPage() != L"Controls" || !controls.m_hWnd) return;
      const std::wstring title = TitleOf(pages) + controls.Status();
      wchar_t now[512] = {};
      ::GetWindowTextW(pages.m_hWnd, now, 512);
      if (title != now) ::SetWindowTextW(pages.m_hWnd, title.c_str());
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { s_controlsTitle(); });
    MSG msg;
    while (::IsWindow(pages.m_hWnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
      if (msg.message == WM_KEYDOWN && control && msg.wParam >= '1' && msg.wParam <= '3') {
        action.clear();
        pages.ShowPage(msg.wParam == '1' ? L"General" : msg.wParam == '2' ? L"Principals" : L"Controls");
        if (msg.wParam == '3') ::SetFocus(::GetNextDlgTabItem(controls.m_hWnd, nullptr, FALSE));
        ::SetWindowTextW(pages.m_hWnd, (TitleOf(pages) + action).c_str());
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
      if (pages.CurrentPage() == L"Controls" && controls.m_hWnd && ::IsDialogMessageW(controls.m_hWnd, &msg)) {
        // (handled by the page's dialog navigation)
      } else {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    ::KillTimer(nullptr, timer);
    s_controlsTitle = nullptr;
    std::printf("closed\n");
    std::fflush(stdout);
  }
  std::printf("ended\n");
  return 0;
}
