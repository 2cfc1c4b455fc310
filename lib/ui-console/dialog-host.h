// The console's dialog host: the one place where the console's dialogs and
// pages are found by name. Each part of the console registers the openers of
// its dialogs and the makers of its pages; a caller opens one by name. A name
// nobody registered yet opens nothing and says so, so a command whose dialog
// has not landed reports it instead of failing silently.
//
// CTestPageHost shows registered pages one at a time in a window of its own:
// the test program of the console's building blocks and the tests use it to
// bring a page up as the console's page host would. A page registered as
// loading is shown only once its loader has posted kPageLoadedMessage: moving
// to it while it loads leaves the host empty, moving away and back shows it as
// soon as it has loaded. Window thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/atl/atlwin.h"

namespace ob_console {

// Posted to the host by a page's loader once the page has loaded: wParam is the
// page window, lParam the page's template id.
inline constexpr UINT kPageLoadedMessage = WM_USER + 12;

class CDialogHost {
 public:
  // Runs a dialog modally over the parent and answers its result.
  using DialogOpener = std::function<INT_PTR(HWND parent)>;
  // Makes a page as a child of the host window; answers its window.
  using PageMaker = std::function<HWND(HWND host)>;

  // False when the name is already taken (the first registration stays).
  bool RegisterDialog(const std::wstring& name, DialogOpener opener);
  bool RegisterPage(const std::wstring& name, PageMaker maker);
  // A page whose loader posts kPageLoadedMessage when its data is in.
  bool RegisterLoadingPage(const std::wstring& name, PageMaker maker);
  bool IsLoadingPage(const std::wstring& name) const { return m_loading.count(name) != 0; }
  bool HasDialog(const std::wstring& name) const { return m_dialogs.count(name) != 0; }
  bool HasPage(const std::wstring& name) const { return m_pages.count(name) != 0; }

  // The dialog's result; none when no opener is registered under the name.
  std::optional<INT_PTR> OpenDialog(const std::wstring& name, HWND parent) const;
  // The page's window, made under `host`; null when the name is unknown.
  HWND MakePage(const std::wstring& name, HWND host) const;

  std::vector<std::wstring> DialogNames() const;
  std::vector<std::wstring> PageNames() const;

 private:
  std::map<std::wstring, DialogOpener> m_dialogs;
  std::map<std::wstring, PageMaker> m_pages;
  std::map<std::wstring, bool> m_loading;
};

class CTestPageHost : public CWindowImpl<CTestPageHost> {
 public:
  explicit CTestPageHost(const CDialogHost& host) : m_host(host) {}
  ~CTestPageHost() override;

  HWND Create(HWND parent, const RECT& rect, const wchar_t* title);
  // Shows the named page (made on first use, kept afterwards; a loading page
  // once it has loaded) and hides the one shown before; false when the name is
  // unknown.
  bool ShowPage(const std::wstring& name);
  const std::wstring& CurrentPage() const { return m_current; }
  HWND PageWindow(const std::wstring& name) const;
  // How often the page's loader has posted (0 while its first load runs; always
  // 0 for a page that does not load).
  int LoadCount(const std::wstring& name) const;
  // Whether the named page is made and ready to be seen.
  bool IsReady(const std::wstring& name) const;
  // Called after the page shown changed or a page posted that it has loaded.
  void SetObserver(std::function<void()> observer) { m_observer = std::move(observer); }
  // The host of a test program: its going ends the thread's message loop.
  void QuitOnDestroy(bool quit) { m_quitOnDestroy = quit; }

  BEGIN_MSG_MAP(CTestPageHost)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(kPageLoadedMessage, OnPageLoaded)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_NEXTDLGCTL, OnNextDialogControl)
  END_MSG_MAP()

 private:
  void LayOut(HWND page);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPageLoaded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  // As a dialog answers it: the pages' Tab handling moves the focus through it.
  LRESULT OnNextDialogControl(UINT, WPARAM, LPARAM, BOOL&);
  void Notify();

  const CDialogHost& m_host;
  std::map<std::wstring, HWND> m_made;
  std::map<HWND, int> m_loads;
  std::wstring m_current;
  std::function<void()> m_observer;
  bool m_quitOnDestroy = false;
};

}  // namespace ob_console
