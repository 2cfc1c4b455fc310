// The page loader on real windows with the page's load held at the daemon
// stand-in: the post to the host, a second Start, Stop without a thread, Stop
// during a held call returning within its bound with nothing reaching the host
// afterwards, a question answered on the window thread, and the hand-over of a
// page's pending text; a start held by the page host made at its release.
#include "console-pages/data-loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "console-pages/testing/standin-connection.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-scenario.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod_standin::CallId;

struct SPosted {
  HWND page;
  LPARAM id;
};
std::vector<SPosted> g_posted;
// Whether the page's loader still counted as running when the host heard it loaded.
std::vector<bool> g_runningWhenLoaded;

class CTestPage;
bool LoaderRunning(const CTestPage* page);
extern CTestPage* g_page;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kPageLoadedMessage) {
    g_posted.push_back({reinterpret_cast<HWND>(wp), lp});
    if (g_page) g_runningWhenLoaded.push_back(LoaderRunning(g_page));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

CTestPage* g_page = nullptr;

// A page whose load makes one management call (the stand-in may hold it), may
// ask a question, and then marks itself loaded.
class CTestPage {
 public:
  static constexpr int IDD = 1271;
  explicit CTestPage(HWND host) {
    m_hwnd = CreateWindowExW(0, L"ConsolePagesTestPage", L"", WS_CHILD, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
    g_page = this;
  }
  ~CTestPage() {
    DestroyWindow(m_hwnd);
    g_page = nullptr;
  }
  HWND GetHwnd() const { return m_hwnd; }
  void Load(const console::CLoadContext& context) {
    ++loads;
    std::vector<rarod::smarker_info_t> levels;
    try {
      cmidEnumSmarkerLevels(&levels);
    } catch (const std::exception&) {
    }
    if (context.Stopping()) return;
    if (ask) answer = context.Ask<std::wstring>([this] {
      askedOnThread = std::this_thread::get_id();
      return std::wstring(L"creds");
    });
    loaded = true;
  }

  console::CDataLoader<CTestPage> loader;
  std::atomic<int> loads{0};
  std::atomic<bool> loaded{false};
  bool ask = false;
  std::optional<std::wstring> answer;
  std::thread::id askedOnThread;

 private:
  HWND m_hwnd = nullptr;
};

bool LoaderRunning(const CTestPage* page) { return page->loader.Running(); }

LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kLoaderQuestionMessage && g_page) {
    g_page->loader.RunQuestions();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class DataLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW host{};
    host.lpfnWndProc = &HostProc;
    host.lpszClassName = L"ConsolePagesTestHost";
    RegisterClassW(&host);
    WNDCLASSW page{};
    page.lpfnWndProc = &PageProc;
    page.lpszClassName = L"ConsolePagesTestPage";
    RegisterClassW(&page);
    s_conn = new console_test::CStandinConnection();
  }
  static void TearDownTestSuite() { delete s_conn; }
  void SetUp() override {
    g_posted.clear();
    m_host = CreateWindowExW(0, L"ConsolePagesTestHost", L"host", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
  }
  void TearDown() override { DestroyWindow(m_host); }

  static console_test::CStandinConnection* s_conn;
  HWND m_host = nullptr;
};
console_test::CStandinConnection* DataLoaderTest::s_conn = nullptr;

TEST_F(DataLoaderTest, LoadsOncePostsToTheHostAndAsksOnTheWindowThread) {
  CTestPage page(m_host);
  page.ask = true;
  EXPECT_TRUE(page.loader.Stop(0));  // no thread: nothing
  page.loader.Start(&page);
  ASSERT_TRUE(PumpUntil([] { return !g_posted.empty(); }));
  EXPECT_EQ(g_posted[0].page, page.GetHwnd());
  EXPECT_EQ(g_posted[0].id, 1271);
  EXPECT_TRUE(page.loaded);
  EXPECT_EQ(page.answer, std::optional<std::wstring>(L"creds"));
  EXPECT_EQ(page.askedOnThread, std::this_thread::get_id());
  page.loader.Start(&page);  // a thread is held: no second load
  EXPECT_TRUE(page.loader.Stop(5000));
  EXPECT_TRUE(page.loader.Stop(0));
  EXPECT_EQ(page.loads, 1);
  Pump();
  EXPECT_EQ(g_posted.size(), 1u);
}

// A page refreshes only when its last load has ended (F5 during a load is not a
// second load): once the host hears "loaded", the loader must no longer count as
// running, or a refresh given right then is lost.
TEST_F(DataLoaderTest, ALoadHeardAsLoadedIsNoLongerRunning) {
  g_runningWhenLoaded.clear();
  CTestPage page(m_host);
  for (int round = 0; round < 300; ++round) {
    const std::size_t before = g_posted.size();
    page.loader.Start(&page);
    ASSERT_TRUE(PumpUntil([&] { return g_posted.size() > before; })) << round;
    ASSERT_TRUE(page.loader.Stop(5000)) << round;
  }
  ASSERT_EQ(g_runningWhenLoaded.size(), 300u);
  EXPECT_EQ(std::count(g_runningWhenLoaded.begin(), g_runningWhenLoaded.end(), true), 0);
}

TEST_F(DataLoaderTest, StopDuringAHeldCallAbandonsTheLoad) {
  struct Case {
    const char* what;
    bool ask;
    unsigned bound;
  };
  const Case cases[] = {{"held management call", false, 50}, {"held, then a question", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_posted.clear();
    rarod_standin::CScenario scenario(s_conn->model);
    scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("load");
    auto page = std::make_unique<CTestPage>(m_host);
    page->ask = c.ask;
    page->loader.Start(page.get());
    ASSERT_TRUE(scenario.WaitHeld("load"));
    const auto before = std::chrono::steady_clock::now();
    const int letGo = console::LoadsLetGo();
    EXPECT_FALSE(page->loader.Stop(c.bound));
    EXPECT_EQ(console::LoadsLetGo(), letGo + 1);  // until its call has answered
    // The wait keeps its bound (generously, for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(c.bound) + std::chrono::seconds(2));
    scenario.Release("load");
    page.reset();  // joins the thread: the load has ended
    EXPECT_EQ(console::LoadsLetGo(), letGo);
    Pump();
    EXPECT_TRUE(g_posted.empty());
  }
}

TEST_F(DataLoaderTest, StopWhileTheLoadWaitsForAQuestionDoesNotWaitItsBound) {
  auto page = std::make_unique<CTestPage>(m_host);
  page->ask = true;
  page->loader.Start(page.get());
  // The window thread does not pump: the question stays unanswered.
  const auto before = std::chrono::steady_clock::now();
  while (page->loads == 0) std::this_thread::yield();
  EXPECT_FALSE(page->loader.Stop(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  page.reset();
  Pump();  // the question's message finds no page
  EXPECT_TRUE(g_posted.empty());
}

// The page host holds the starts a page asks for while it is made: the load
// begins at the release, and a loader stopped (or gone) before it never starts.
TEST_F(DataLoaderTest, AStartHeldByTheHostBeginsAtItsReleaseAndNeverOnceStopped) {
  {
    CTestPage page(m_host);
    console::CHeldStarts held;
    page.loader.Start(&page);
    page.loader.Start(&page);  // kept once
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(page.loader.Running());
    EXPECT_EQ(page.loads, 0);
    held.Release();
    ASSERT_TRUE(PumpUntil([] { return !g_posted.empty(); }));
    EXPECT_EQ(page.loads, 1);
    EXPECT_TRUE(page.loader.Stop(5000));
  }
  g_posted.clear();
  {
    CTestPage page(m_host);
    {
      console::CHeldStarts held;
      page.loader.Start(&page);
      EXPECT_TRUE(page.loader.Stop(0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pump();
    EXPECT_EQ(page.loads, 0);
    EXPECT_FALSE(page.loader.Running());
  }
  {
    console::CHeldStarts held;
    CTestPage page(m_host);  // goes before the release
    page.loader.Start(&page);
  }
  Pump();
  EXPECT_TRUE(g_posted.empty());
}

TEST(PendingMessage, HandsTextAndDirtyFlagOver) {
  console::CPendingMessage pending;
  EXPECT_EQ(pending.Take(), std::make_pair(std::wstring(), false));
  pending.Put(L"vm-1");
  std::pair<std::wstring, bool> got;
  std::thread loader([&] { got = pending.Take(); });
  loader.join();
  EXPECT_EQ(got, std::make_pair(std::wstring(L"vm-1"), true));
  EXPECT_EQ(pending.Take(), std::make_pair(std::wstring(), false));
  pending.MarkDirty();
  EXPECT_EQ(pending.Take(), std::make_pair(std::wstring(), true));
}

}  // namespace
