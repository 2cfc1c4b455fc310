// The page host: the middle band of the main frame. A child dialog (template
// and INI layout 169) with the navigation panel on the left and, to its right,
// one console page at a time. It holds only the pages that exist in this build
// (each area registers its page), creates a page's window the first time the
// page is chosen and paints it at once (its controls, its lists empty) with the
// waiter over it, then lets the page's loader start; when the loader posts that
// the data are ready the waiter goes and the page becomes the current one. The
// pages clip their siblings, so nothing a page paints while it loads covers
// the waiter; where the waiter stood is drawn anew when it goes. It
// passes messages from one page to another. A page id it does not hold does
// nothing.
//
// Protocol (window thread only):
//   1025 (wParam id)  bring up the page through its navigation item
//   1026 (wParam id)  show the page            1026 to a page: you are shown
//   1027              may the current page be left? non-zero: no
//   1036 (wParam page window, lParam id)  the page's data are ready
// A late 1036 of a page no longer asked for changes nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console-pages/general-page.h"
#include "controls/ini-layout.h"
#include "panels/panel-view.h"
#include "platform/ui/atl/atlframe.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"

namespace ui {
class view;
class window;
}  // namespace ui

namespace admin {

using console::ConsoleMessage;

inline constexpr UINT kSelectPageMessage = WM_USER + 1;  // 1025
inline constexpr UINT kShowPageMessage = WM_USER + 2;    // 1026
inline constexpr UINT kLeavePageMessage = WM_USER + 3;   // 1027
inline constexpr UINT kPageReadyMessage = WM_USER + 12;  // 1036
inline constexpr int kPanelWidth = 203;
inline constexpr int kPageHostDialogId = 169;

class IConsolePage {
 public:
  virtual ~IConsolePage() = default;
  virtual int GetDialogId() const = 0;
  virtual HWND GetHwnd() const = 0;
  virtual HWND Create(HWND parent, const RECT& rect, LPARAM value) = 0;
  virtual bool IsLoaded() const = 0;
  virtual bool PreTranslateMessage(MSG* message) = 0;
};

class IMessageReceiver {
 public:
  virtual ~IMessageReceiver() = default;
  virtual bool Receive(const ConsoleMessage& message) = 0;
};

class IPageHost {
 public:
  virtual ~IPageHost() = default;
  virtual bool SendToPage(int pageId, const ConsoleMessage& message) = 0;
  // Not used by this host: answers false.
  virtual bool Reserved(int) { return false; }
  virtual void ShowWaiter(bool show) = 0;
};

// A page of the console on the page machinery's window base (CConsolePageImpl):
// the host's view of it.
template <typename Page>
class TConsolePage final : public IConsolePage, public IMessageReceiver {
 public:
  template <typename... Args>
  explicit TConsolePage(Args&&... args) : m_page(std::forward<Args>(args)...) {}
  int GetDialogId() const override { return m_page.GetDialogId(); }
  HWND GetHwnd() const override { return m_page.GetHwnd(); }
  HWND Create(HWND parent, const RECT&, LPARAM value) override { return m_page.Create(parent, value); }
  bool IsLoaded() const override { return m_page.IsLoaded(); }
  bool PreTranslateMessage(MSG* message) override { return m_page.PreTranslateMessage(message); }
  bool Receive(const ConsoleMessage& message) override { return m_page.Receive(message); }
  Page& Get() { return m_page; }

 private:
  Page m_page;
};

// One page of the host: the page and where its messages go (may be the page).
struct SHostedPage {
  std::unique_ptr<IConsolePage> page;
  IMessageReceiver* receiver = nullptr;
};

// The pages an area adds, by the console's page order (1271, 172, 171, 174,
// 173, 250, 176, 261, 175, 286, 306, 331, 343); the host constructs them in
// that order. Each page area calls this from its registration function, which
// the program calls before the host is made.
using PageFactory = std::function<SHostedPage(IPageHost& host)>;
void RegisterConsolePage(int pageId, PageFactory factory);
// The registered ids in the console's page order (unknown ids last, by id).
std::vector<int> RegisteredPageIds();
void ClearRegisteredPages();
// A page area's registration as a static object of its library:
//   static admin::CPageRegistration kUsers(171, [](admin::IPageHost& host) { ... });
// with the library linked whole into the program (its folder's CMakeLists:
// target_link_libraries(KelvoAdmin PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,<lib>>")).
struct CPageRegistration {
  CPageRegistration(int pageId, PageFactory factory) { RegisterConsolePage(pageId, std::move(factory)); }
};

// The navigation panel: an XML-described panel whose page items carry their
// page ids. Activating an item asks the host to leave the current page (1027)
// and, when it may, to show the item's page (1026).
class CNavigationPanel final : public ob_panels::CSkinPanelViewImpl<CNavigationPanel> {
 public:
  void SetDefaultItem(const std::wstring& name) { m_defaultItem = name; }
  // Which pages the host holds: an item of another page does nothing.
  void SetHolds(std::function<bool(int)> holds) { m_holds = std::move(holds); }
  // The item of a page: its name is the page's decimal id, or a name given.
  ob_panels::CSkinPanelItem* FindItem(const std::wstring& name);
  ob_panels::CSkinPanelItem* FindPageItem(int pageId);
  // Marks the item selected, the others not, and runs the leave-and-show.
  void ActivateItem(ob_panels::CSkinPanelItem* item);
  // The leave-and-show sequence for a page id; the last answer.
  LRESULT ActivatePage(int pageId);
  void MarkSelected(int pageId);
  int CurrentPage() const { return m_current; }
  // The items of the pages held, top to bottom, for the keyboard steps.
  std::vector<ob_panels::CSkinPanelItem*> PageItems();

  int OnItemClick(ob_panels::CSkinPanelItem* item) {
    ActivateItem(item);
    return 0;
  }
  int OnItemDblClick(ob_panels::CSkinPanelItem*) { return 0; }
  int OnItemData(ob_panels::CSkinPanelItem*) { return 0; }

  BEGIN_MSG_MAP(CNavigationPanel)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(kShowPageMessage, OnActivateDefault)
    CHAIN_MSG_MAP(CSkinPanelViewImpl<CNavigationPanel>)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTARROWS; }
  LRESULT OnActivateDefault(UINT, WPARAM, LPARAM, BOOL&);

  std::wstring m_defaultItem;
  int m_current = 0;
  std::function<bool(int)> m_holds;
};

class CBottomView final : public CDialogImpl<CBottomView>, public CDialogResize<CBottomView>, public IPageHost {
 public:
  static constexpr int IDD = kPageHostDialogId;

  // The pages registered, in the console's page order.
  CBottomView();
  ~CBottomView() override;

  HWND Create(HWND parent);
  bool PreTranslateMessage(MSG* message);
  bool SendToPage(int pageId, const ConsoleMessage& message) override;
  void ShowWaiter(bool show) override;
  void LayoutWaiter();

  // For the frame and the tests.
  CNavigationPanel& Panel() { return m_panel; }
  IConsolePage* CurrentPage() const { return m_current; }
  int RequestedPage() const { return m_requested; }
  const RECT& PageFrame() const { return m_pageFrame; }
  const RECT& PanelFrame() const { return m_panelFrame; }
  std::vector<int> PageIds() const;
  std::shared_ptr<ui::view> Waiter() const { return m_waiter; }
  // Adds a page after construction (tests; the registered pages come first).
  void AddPage(SHostedPage page);

  BEGIN_MSG_MAP(CBottomView)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(kSelectPageMessage, OnSelectPage)
    MESSAGE_HANDLER(kShowPageMessage, OnShowPage)
    MESSAGE_HANDLER(kLeavePageMessage, OnLeavePage)
    MESSAGE_HANDLER(kPageReadyMessage, OnPageDataReady)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_COMMAND, OnForwardCommand)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    CHAIN_MSG_MAP(CDialogResize<CBottomView>)
  END_MSG_MAP()

  BEGIN_DLGRESIZE_MAP(CBottomView)
    DLGRESIZE_CONTROL(1036, DLSZ_SIZE_Y)
  END_DLGRESIZE_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSelectPage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShowPage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLeavePage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPageDataReady(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnForwardCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&);
  void ReadLayout();
  void RedrawPageFrame(HWND page);
  // Draws anew every window of the host, at every depth, over a part of it.
  void RedrawUnder(const RECT& area);
  void HideLoadingPage();
  IConsolePage* Find(int pageId) const;

  std::vector<SHostedPage> m_pages;
  std::map<int, IConsolePage*> m_pageMap;
  std::map<int, IMessageReceiver*> m_receivers;
  std::set<IConsolePage*> m_made;  // the pages whose window was made
  int m_requested = 0;
  IConsolePage* m_current = nullptr;
  // The page asked for, shown in the frame while its loader works (not current yet).
  HWND m_loading = nullptr;
  RECT m_lastClient{};
  RECT m_pageFrame{};
  RECT m_panelFrame{};
  std::wstring m_panelFile;
  std::vector<int> m_layoutControls;
  CNavigationPanel m_panel;
  CBrush m_brush;
  std::shared_ptr<ui::window> m_hostWindow;
  std::shared_ptr<ui::view> m_waiter;
  ob_ctl::CIniLayout m_layout;
};

}  // namespace admin
