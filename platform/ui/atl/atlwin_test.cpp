// Message maps with chained and alternate maps, window and dialog objects.
#include "platform/ui/atl/atlwin.h"

#include <gtest/gtest.h>

#include "platform/ui/user/input.h"

namespace {

// Checks how a message finds its handler through chained and alternate message maps, and how
// window objects follow the life of their windows. The main window answers some messages itself,
// chains others to a second map and lends its map 1 to a contained edit; the test then compares
// return values and the log the handlers leave. The dialog needs no outside driver: it posts
// itself a message whose handler types a name and presses Enter from inside the modal loop.
constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kPassOn = WM_USER + 2;

// A map of its own that windows chain to.
class CCommonPart {
 public:
  int commonCalls = 0;
  BEGIN_MSG_MAP(CCommonPart)
    MESSAGE_HANDLER(kAsk, OnAsk)
  END_MSG_MAP()
  LRESULT OnAsk(UINT, WPARAM wp, LPARAM, BOOL&) {
    ++commonCalls;
    return static_cast<LRESULT>(wp) + 100;
  }
};

class CMainWindow : public CWindowImpl<CMainWindow>, public CCommonPart {
 public:
  static LPCWSTR GetWndClassName() { return L"KelvoTestMainWindow"; }
  std::vector<std::string> seen;
  bool finished = false;
  // Messages for this child are looked up in alternate map 1 of the owner, not in the owner's main
  // map.
  CContainedWindow edit{this, 1};

  BEGIN_MSG_MAP(CMainWindow)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(kPassOn, OnPassOn)
    COMMAND_ID_HANDLER(7, OnSeven)
    CHAIN_MSG_MAP(CCommonPart)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_CHAR, OnEditChar)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    seen.push_back("create");
    // During WM_CREATE m_hWnd is already set, so the child can be given its parent before Create
    // returns.
    HWND child = ::CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 12, m_hWnd, nullptr,
                                   nullptr, nullptr);
    edit.SubclassWindow(child);
    return 0;
  }
  // Looks and passes the message on: the default procedure answers.
  LRESULT OnPassOn(UINT, WPARAM, LPARAM, BOOL& handled) {
    seen.push_back("pass on");
    handled = FALSE;
    return 0;
  }
  LRESULT OnSeven(WORD code, WORD id, HWND, BOOL&) {
    seen.push_back("command " + std::to_string(id) + "/" + std::to_string(code));
    return 0;
  }
  // The contained edit refuses the letter x.
  LRESULT OnEditChar(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    // handled is still TRUE on this return, so the edit's own procedure does not see the letter.
    // For the others it is cleared, and "axb" ends up as "ab".
    if (wp == L'x') return 0;
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND) override { finished = true; }
};

TEST(AtlWindowTest, MessageMapsChainAlternateMapsAndFinalMessage) {
  RegisterStandardControls();
  CMainWindow window;
  RECT r{0, 0, 200, 100};
  HWND h = window.Create(nullptr, r, L"main", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(window.m_hWnd, h);
  EXPECT_EQ(window.seen, (std::vector<std::string>{"create"}));
  EXPECT_EQ(window.SendMessage(kAsk, 5), 105);  // from the chained map
  EXPECT_EQ(window.commonCalls, 1);
  // The chained map has no entry for this message either, so the 0 is the default procedure's
  // answer.
  EXPECT_EQ(window.SendMessage(kPassOn), 0);
  window.SendMessage(WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), 0);
  EXPECT_EQ(window.seen.back(), "command 7/0");
  EXPECT_EQ(window.GetWindowText(), L"main");
  // The contained edit: its map is the owner's map 1, then the edit's own procedure.
  for (wchar_t c : std::wstring(L"axb")) window.edit.SendMessage(WM_CHAR, c, 1);
  EXPECT_EQ(window.edit.GetWindowText(), L"ab");
  window.DestroyWindow();
  EXPECT_TRUE(window.finished);
  EXPECT_EQ(window.m_hWnd, nullptr);
  EXPECT_EQ(window.edit.m_hWnd, nullptr);
}

class CConnectDialog : public CDialogImpl<CConnectDialog> {
 public:
  enum { IDD = 300 };
  std::wstring server;
  BEGIN_MSG_MAP(CConnectDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    MESSAGE_HANDLER(kAsk, OnDrive)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
  END_MSG_MAP()
  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) {
    SetWindowText(L"Подключение к серверу");
    // Posted rather than sent, so that the typing starts when the modal loop takes messages, after
    // the initialisation is over.
    PostMessage(kAsk);
    return TRUE;
  }
  LRESULT OnDrive(UINT, WPARAM, LPARAM, BOOL&) {
    platform::ui::InjectText(L"host");
    platform::ui::InjectKeyPress(VK_RETURN);
    return 0;
  }
  LRESULT OnClose(WORD, WORD id, HWND, BOOL&) {
    wchar_t text[32];
    ::GetDlgItemTextW(m_hWnd, 1001, text, 32);
    // Copied while the control still exists; the test reads it after the dialog window is gone.
    server = text;
    EndDialog(id);
    return 0;
  }
};

TEST(AtlWindowTest, ADialogObjectRunsItsTemplateModally) {
  CConnectDialog dialog;
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(dialog.server, L"host");
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

}  // namespace
