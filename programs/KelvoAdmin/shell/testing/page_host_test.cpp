// The page host's protocol with pages of the test on the headless window layer
// and the console's resource module: the default page first, a page that
// loads later shown only on its own notice (a late notice of a page no longer
// asked for changes nothing), a page that refuses to be left stays, ids the
// host does not hold do nothing, a message to the page shown makes it reload,
// and the navigation panel is 203 pixels wide. A page still loading is painted
// at once with the waiter over it, and the threads it starts as it is made (its
// loader, its calls' worker) begin only after that paint; left while it loads,
// it goes from the frame, and it follows the frame's size. Nothing the loading
// page paints lands on the waiter, and where the waiter stood the page and its
// lists are drawn once it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "controls/skin-button.h"
#include "programs/KelvoAdmin/shell/testing/console-resources.h"
#include "libui/controls.h"
#include "libui/window.h"
#include "libui/manager.h"
#include "page-host.h"
#include "platform/module/module.h"
#include "platform/ui/dialog/dialogs.h"

namespace admin {
namespace {

// A page: a child window that counts the "you are shown" notices and may refuse
// to be left.
class CFakePage final : public CWindowImpl<CFakePage>, public IConsolePage, public IMessageReceiver {
 public:
  CFakePage(int id, bool loaded) : m_id(id), m_loaded(loaded) {}
  ~CFakePage() override {
    if (m_hWnd) DestroyWindow();
  }
  int GetDialogId() const override { return m_id; }
  HWND GetHwnd() const override { return m_hWnd; }
  HWND Create(HWND parent, const RECT& rect, LPARAM) override {
    ++creates;
    return CWindowImpl<CFakePage>::Create(parent, rect, L"page", WS_CHILD);
  }
  bool IsLoaded() const override { return m_loaded; }
  bool PreTranslateMessage(MSG*) override { return false; }
  bool Receive(const ConsoleMessage& message) override {
    received.push_back(message.type);
    return true;
  }
  void SetLoaded() { m_loaded = true; }

  bool refuseLeave = false;
  int shown = 0;
  int creates = 0;
  std::vector<int> received;

  BEGIN_MSG_MAP(CFakePage)
    MESSAGE_HANDLER(kShowPageMessage, OnShown)
    MESSAGE_HANDLER(kLeavePageMessage, OnLeave)
  END_MSG_MAP()

 private:
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&) {
    ++shown;
    return 0;
  }
  LRESULT OnLeave(UINT, WPARAM, LPARAM, BOOL&) { return refuseLeave ? 1 : 0; }

  int m_id;
  bool m_loaded;
};

// A page made as the console's pages are: as its window is made it starts its
// loader and queues a call on its worker. Each records whether the page had
// been painted when it began; the load may be held until let go.
class CLoadingPage final : public CWindowImpl<CLoadingPage>, public IConsolePage, public IMessageReceiver {
 public:
  static constexpr int IDD = 174;
  ~CLoadingPage() override {
    Let();
    if (m_hWnd) DestroyWindow();
    if (freed) *freed = true;
  }
  int GetDialogId() const override { return IDD; }
  HWND GetHwnd() const override { return m_hWnd; }
  HWND Create(HWND parent, const RECT& rect, LPARAM) override {
    return CWindowImpl<CLoadingPage>::Create(parent, rect, L"loading", WS_CHILD);
  }
  bool IsLoaded() const override { return loaded; }
  bool PreTranslateMessage(MSG*) override { return false; }
  bool Receive(const ConsoleMessage&) override { return true; }

  // On the loader's thread.
  void Load() {
    loadSawPaint = painted.load();
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return !holdLoad || m_let; });
    loaded = true;
  }
  void Let() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_let = true;
    m_changed.notify_all();
  }

  static constexpr COLORREF kFill = RGB(200, 40, 40);
  bool holdLoad = false;
  bool letOnDestroy = true;  // the window's end lets the load go on
  bool* freed = nullptr;     // set when the page object goes
  std::atomic<bool> painted{false};
  std::atomic<int> loadSawPaint{-1};
  std::atomic<int> callSawPaint{-1};
  std::atomic<bool> loaded{false};
  int applied = 0;

  BEGIN_MSG_MAP(CLoadingPage)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnAnswered)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    m_calls.Attach(m_hWnd);
    m_loader.Start(this);
    std::atomic<bool>* painted = &this->painted;  // the test's page outlives its calls
    std::atomic<int>* saw = &callSawPaint;
    m_calls.Run([painted, saw] { return *saw = painted->load() ? 1 : 0; }, [this](const auto&) { ++applied; });
    return 0;
  }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    // A page covers all it is asked to paint (its background, its lists).
    HBRUSH fill = ::CreateSolidBrush(kFill);
    ::FillRect(dc, &ps.rcPaint, fill);
    ::DeleteObject(fill);
    ::EndPaint(m_hWnd, &ps);
    painted = true;
    return 0;
  }
  LRESULT OnAnswered(UINT, WPARAM, LPARAM, BOOL&) {
    m_calls.Deliver();
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (letOnDestroy) Let();
    m_loader.Stop();
    m_calls.Close();
    return 0;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_let = false;
  console::CPageCalls m_calls;
  console::CDataLoader<CLoadingPage> m_loader;  // after what its load touches
};

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ui::manager::instance().run_tasks();
}

class PageHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(admin_test::UseTheConsoleResources());
    auto& m = ui::manager::instance();
    ui::register_controls(m);
    m.load_module("libui-ob-res.dll");
    m.load_module("KelvoAdmin-res.dll");
    m.set_language("en");
  }
  void SetUp() override {
    ClearRegisteredPages();
    m_frame = CreateWindowExW(0, L"Static", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 600, nullptr,
                              nullptr, nullptr, nullptr);
    RegisterConsolePage(172, [this](IPageHost&) {
      auto page = std::make_unique<CFakePage>(172, false);
      m_config = page.get();
      IMessageReceiver* receiver = page.get();
      return SHostedPage{std::move(page), receiver};
    });
    RegisterConsolePage(1271, [this](IPageHost&) {
      auto page = std::make_unique<CFakePage>(1271, true);
      m_general = page.get();
      IMessageReceiver* receiver = page.get();
      return SHostedPage{std::move(page), receiver};
    });
    m_host = std::make_unique<CBottomView>();
    ASSERT_NE(m_host->Create(m_frame), nullptr);
    ::ShowWindow(m_host->m_hWnd, SW_SHOW);
    ::MoveWindow(m_host->m_hWnd, 0, 0, 880, 500, TRUE);
    Pump();
  }
  void TearDown() override {
    if (m_host && m_host->m_hWnd) m_host->DestroyWindow();
    m_host.reset();
    // The pages the host kept for a load let go as its window went.
    EXPECT_TRUE(console::CLetGoLoads::FreeEnded(20000));
    DestroyWindow(m_frame);
    ClearRegisteredPages();
  }
  HWND m_frame = nullptr;
  std::unique_ptr<CBottomView> m_host;
  CFakePage* m_general = nullptr;
  CFakePage* m_config = nullptr;
  // The loading page (174), added to the host for the tests that use it.
  void AddLoadingPage() {
    auto page = std::make_unique<CLoadingPage>();
    page->holdLoad = true;
    m_loading = page.get();
    IMessageReceiver* receiver = page.get();
    m_host->AddPage(SHostedPage{std::move(page), receiver});
  }
  CLoadingPage* m_loading = nullptr;
};

bool WaiterShown(CBottomView& host) {
  const auto waiter = std::dynamic_pointer_cast<ui::window>(host.Waiter());
  return waiter && waiter->hwnd() && ::IsWindowVisible(waiter->hwnd());
}

template <typename Condition>
bool PumpUntilTrue(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(PageHost, ANewPageIsPaintedWithTheWaiterBeforeItsLoaderAndCallsStart) {
  AddLoadingPage();
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 174, 0);
  // Before any message is pumped: the page's frame is up and drawn, the waiter
  // over it, the general page gone.
  ASSERT_NE(m_loading, nullptr);
  EXPECT_TRUE(::IsWindowVisible(m_loading->m_hWnd));
  EXPECT_TRUE(m_loading->painted);
  EXPECT_TRUE(WaiterShown(*m_host));
  EXPECT_FALSE(::IsWindowVisible(m_general->m_hWnd));
  EXPECT_EQ(m_host->CurrentPage(), nullptr);
  const auto waiter = std::dynamic_pointer_cast<ui::window>(m_host->Waiter());
  ASSERT_TRUE(waiter);
  EXPECT_EQ(::GetWindow(m_host->m_hWnd, GW_CHILD), waiter->hwnd());  // the waiter is on top
  // The loader and the worker began after that paint.
  EXPECT_TRUE(PumpUntilTrue([&] { return m_loading->loadSawPaint >= 0 && m_loading->applied == 1; }));
  EXPECT_EQ(m_loading->loadSawPaint, 1);
  EXPECT_EQ(m_loading->callSawPaint, 1);
  // Its notice makes it the current page and takes the waiter away.
  m_loading->Let();
  EXPECT_TRUE(PumpUntilTrue([&] { return m_host->CurrentPage() != nullptr; }));
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 174);
  EXPECT_FALSE(WaiterShown(*m_host));
  EXPECT_TRUE(::IsWindowVisible(m_loading->m_hWnd));
}

// How many pixels of a window's client area, as they stand on its surface,
// are of a colour; in `part` (client coordinates) when given.
int PixelsOf(HWND hwnd, COLORREF colour, const RECT* part = nullptr) {
  RECT area{};
  ::GetClientRect(hwnd, &area);
  if (part) area = *part;
  int count = 0;
  HDC dc = ::GetDC(hwnd);
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) count += ::GetPixel(dc, x, y) == colour ? 1 : 0;
  ::ReleaseDC(hwnd, dc);
  return count;
}

// A list of a page: a child that fills what it is asked to paint.
constexpr COLORREF kListFill = RGB(0, 0, 200);
LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return ::DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(hwnd, &ps);
  HBRUSH fill = ::CreateSolidBrush(kListFill);
  ::FillRect(dc, &ps.rcPaint, fill);
  ::DeleteObject(fill);
  ::EndPaint(hwnd, &ps);
  return 0;
}

// A page still loading is drawn under the waiter, when the host shows it and
// when it paints itself again (as a page does when a prompt it asked for
// closes, or as its rows change): none of the page's painting, nor its list's,
// lands on the waiter, whichever is painted last. Once loaded, the page's list
// is drawn where the waiter stood (the page clips its children, as the
// console's pages do).
TEST_F(PageHost, APageThatPaintsWhileItLoadsLeavesTheWaiterOverIt) {
  WNDCLASSW list{};
  list.lpfnWndProc = &ListProc;
  list.lpszClassName = L"PageHostTestList";
  ::RegisterClassW(&list);
  AddLoadingPage();
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 174, 0);
  ASSERT_TRUE(WaiterShown(*m_host));
  const auto waiter = std::dynamic_pointer_cast<ui::window>(m_host->Waiter());
  ASSERT_TRUE(waiter);
  HWND page = m_loading->m_hWnd;
  ::SetWindowLongW(page, GWL_STYLE, ::GetWindowLongW(page, GWL_STYLE) | WS_CLIPCHILDREN);
  RECT inside{};
  ::GetClientRect(page, &inside);
  HWND rows = ::CreateWindowExW(0, L"PageHostTestList", L"", WS_CHILD | WS_VISIBLE, 0, inside.bottom / 3, inside.right,
                                inside.bottom - inside.bottom / 3, page, nullptr, nullptr, nullptr);
  ASSERT_NE(rows, nullptr);
  RECT over{}, under{}, both{};
  ::GetWindowRect(waiter->hwnd(), &over);
  ::GetWindowRect(rows, &under);
  ASSERT_TRUE(::IntersectRect(&both, &over, &under)) << "the waiter stands over the list";
  // No message pumped in between: the waiter's animation does not run, so
  // nothing draws the waiter again behind the page's back.
  ::UpdateWindow(m_host->m_hWnd);
  ASSERT_TRUE(m_loading->painted);
  for (const char* step : {"shown", "painted again"}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(PixelsOf(waiter->hwnd(), CLoadingPage::kFill), 0);
    EXPECT_EQ(PixelsOf(waiter->hwnd(), kListFill), 0);
    ::RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  m_loading->Let();
  ASSERT_TRUE(PumpUntilTrue([&] { return m_host->CurrentPage() != nullptr; }));
  Pump();
  EXPECT_FALSE(WaiterShown(*m_host));
  ::MapWindowPoints(nullptr, rows, reinterpret_cast<POINT*>(&both), 2);
  EXPECT_EQ(PixelsOf(rows, kListFill, &both), (both.right - both.left) * (both.bottom - both.top))
      << "where the waiter stood";
  ::DestroyWindow(rows);
}

TEST_F(PageHost, APageLeftWhileItLoadsGoesAndFollowsTheFrameUntilThen) {
  AddLoadingPage();
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 174, 0);
  ASSERT_NE(m_loading, nullptr);
  EXPECT_TRUE(PumpUntilTrue([&] { return m_loading->loadSawPaint >= 0; }));
  // The frame grows: the page shown while it loads grows with it.
  RECT before{};
  ::GetClientRect(m_loading->m_hWnd, &before);
  ::MoveWindow(m_host->m_hWnd, 0, 0, 940, 540, TRUE);
  Pump();
  RECT after{};
  ::GetClientRect(m_loading->m_hWnd, &after);
  EXPECT_EQ(after.right - before.right, 60);
  EXPECT_EQ(after.bottom - before.bottom, 40);
  // Left for the general page before its data came: it goes from the frame,
  // and its late notice changes nothing.
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 1271, 0);
  Pump();
  ASSERT_NE(m_host->CurrentPage(), nullptr);
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
  EXPECT_FALSE(::IsWindowVisible(m_loading->m_hWnd));
  EXPECT_TRUE(::IsWindowVisible(m_general->m_hWnd));
  m_loading->Let();
  EXPECT_TRUE(PumpUntilTrue([&] { return m_loading->loaded.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Pump();
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
  EXPECT_FALSE(::IsWindowVisible(m_loading->m_hWnd));
}

// The console's end while a page's load is held: the host's window, and the
// page's, go at once; the page object, which the load still touches, is kept
// while the load runs and freed once it has ended.
TEST_F(PageHost, AHostClosedWhileAPageLoadsGoesAtOnceAndFreesThePageOnceTheLoadEnds) {
  AddLoadingPage();
  CLoadingPage* page = m_loading;
  page->letOnDestroy = false;
  bool freed = false;
  page->freed = &freed;
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 174, 0);
  ASSERT_TRUE(PumpUntilTrue([&] { return page->loadSawPaint >= 0; }));
  const auto closing = std::chrono::steady_clock::now();
  m_host->DestroyWindow();
  m_host.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
  EXPECT_FALSE(freed);
  EXPECT_FALSE(console::CLetGoLoads::FreeEnded(50));  // the load is still held
  EXPECT_FALSE(freed);
  page->Let();
  EXPECT_TRUE(console::CLetGoLoads::FreeEnded(20000));
  EXPECT_TRUE(freed);
  EXPECT_EQ(console::CLetGoLoads::Kept(), 0u);
}

TEST_F(PageHost, PagesInTheConsolesOrderAndTheDefaultShownFirst) {
  EXPECT_EQ(m_host->PageIds(), (std::vector<int>{1271, 172}));
  ASSERT_NE(m_host->CurrentPage(), nullptr);
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
  EXPECT_EQ(m_general->shown, 1);
  EXPECT_TRUE(::IsWindowVisible(m_general->m_hWnd));
  EXPECT_EQ(m_config->creates, 0);  // made when first chosen
  RECT panel{};
  ::GetWindowRect(m_host->Panel().m_hWnd, &panel);
  EXPECT_EQ(panel.right - panel.left, kPanelWidth);
  EXPECT_EQ(m_host->PanelFrame().right - m_host->PanelFrame().left, kPanelWidth);
  EXPECT_GT(m_host->PageFrame().left, m_host->PanelFrame().right - 1);
}

TEST_F(PageHost, ALoadingPageIsShownOnItsOwnNoticeOnly) {
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 172, 0);
  Pump();
  EXPECT_EQ(m_host->RequestedPage(), 172);
  EXPECT_EQ(m_host->CurrentPage(), nullptr);
  EXPECT_EQ(m_config->creates, 1);
  EXPECT_FALSE(::IsWindowVisible(m_general->m_hWnd));
  // A late notice of the general page: nothing changes.
  ::SendMessageW(m_host->m_hWnd, kPageReadyMessage, reinterpret_cast<WPARAM>(m_general->m_hWnd), 1271);
  EXPECT_EQ(m_host->CurrentPage(), nullptr);
  // The configuration page's own notice shows it.
  m_config->SetLoaded();
  ::PostMessageW(m_host->m_hWnd, kPageReadyMessage, reinterpret_cast<WPARAM>(m_config->m_hWnd), 172);
  Pump();
  ASSERT_NE(m_host->CurrentPage(), nullptr);
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 172);
  EXPECT_EQ(m_config->shown, 1);
  // A second notice while it is shown changes nothing.
  ::SendMessageW(m_host->m_hWnd, kPageReadyMessage, reinterpret_cast<WPARAM>(m_config->m_hWnd), 172);
  EXPECT_EQ(m_config->shown, 1);
  // Back to the general page, loaded before: shown at once.
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 1271, 0);
  Pump();
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
}

TEST_F(PageHost, ARefusedLeaveAndUnknownIdsChangeNothing) {
  m_general->refuseLeave = true;
  ::SendMessageW(m_host->m_hWnd, kSelectPageMessage, 172, 0);
  Pump();
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
  EXPECT_EQ(m_config->creates, 0);
  m_general->refuseLeave = false;
  for (UINT message : {kSelectPageMessage, kShowPageMessage}) {
    ::SendMessageW(m_host->m_hWnd, message, 343, 0);
    Pump();
    ASSERT_NE(m_host->CurrentPage(), nullptr);
    EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
    EXPECT_TRUE(::IsWindowVisible(m_general->m_hWnd));
  }
  // A page id the host does not hold, by its panel item: nothing either.
  EXPECT_EQ(m_host->Panel().ActivatePage(343), 0);
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
}

TEST_F(PageHost, MessagesReachTheirPageAndTheShownOneReloads) {
  EXPECT_TRUE(m_host->SendToPage(172, ConsoleMessage{0, L""}));
  EXPECT_EQ(m_config->received, std::vector<int>{0});
  EXPECT_FALSE(m_host->SendToPage(343, ConsoleMessage{0, L""}));
  const int before = m_general->shown;
  EXPECT_TRUE(m_host->SendToPage(1271, ConsoleMessage{0, L""}));
  Pump();
  EXPECT_EQ(m_general->shown, before + 1);
}

TEST_F(PageHost, ThePanelsKeysStepThroughThePagesItHolds) {
  HWND panel = m_host->Panel().m_hWnd;
  ::SetFocus(panel);
  MSG down{panel, WM_KEYDOWN, VK_DOWN, 0, 0, {}};
  EXPECT_TRUE(m_host->PreTranslateMessage(&down));
  Pump();
  // The configuration page is next in the panel; it loads, so nothing is shown yet.
  EXPECT_EQ(m_host->RequestedPage(), 172);
  m_config->SetLoaded();
  ::SendMessageW(m_host->m_hWnd, kPageReadyMessage, reinterpret_cast<WPARAM>(m_config->m_hWnd), 172);
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 172);
  ::SetFocus(panel);
  MSG up{panel, WM_KEYDOWN, VK_UP, 0, 0, {}};
  EXPECT_TRUE(m_host->PreTranslateMessage(&up));
  Pump();
  EXPECT_EQ(m_host->CurrentPage()->GetDialogId(), 1271);
  // Keys elsewhere are the page's.
  ::SetFocus(nullptr);
  EXPECT_FALSE(m_host->PreTranslateMessage(&down));
}

}  // namespace
}  // namespace admin
