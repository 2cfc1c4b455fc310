// The console's dialog host: the one place where the console's dialogs and
// pages are found by name. Each part of the console registers the openers of
// its dialogs and the makers of its pages; a caller opens one by name. A name
// nobody registered yet opens nothing and says so, so a command whose dialog
// has not landed reports it instead of failing silently.
//
// CTestPageHost shows registered pages one at a time in a window of its own:
// the test program of the console's building blocks and the tests use it to
// bring a page up as the console's page host would. Window thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/atl/atlwin.h"

namespace ob_console {

class CDialogHost {
 public:
  // Runs a dialog modally over the parent and answers its result.
  using DialogOpener = std::function<INT_PTR(HWND parent)>;
  // Makes a page as a child of the host window; answers its window.
  using PageMaker = std::function<HWND(HWND host)>;

  // False when the name is already taken (the first registration stays).
  bool RegisterDialog(const std::wstring& name, DialogOpener opener);
  bool RegisterPage(const std::wstring& name, PageMaker maker);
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
};

class CTestPageHost : public CWindowImpl<CTestPageHost> {
 public:
  explicit CTestPageHost(const CDialogHost& host) : m_host(host) {}
  ~CTestPageHost() override;

  HWND Create(HWND parent, const RECT& rect, const wchar_t* title);
  // Shows the named page (made on first use, kept afterwards) and hides the
  // one shown before; false when the name is unknown.
  bool ShowPage(const std::wstring& name);
  const std::wstring& CurrentPage() const { return m_current; }
  HWND PageWindow(const std::wstring& name) const;

  BEGIN_MSG_MAP(CTestPageHost)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
  END_MSG_MAP()

 private:
  void LayOut(HWND page);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);

  const CDialogHost& m_host;
  std::map<std::wstring, HWND> m_made;
  std::wstring m_current;
};

}  // namespace ob_console
