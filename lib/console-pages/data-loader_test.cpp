// The page loader on real windows with the page's load held at the daemon
// stand-in: the post to the host, a second Start, Stop without a thread, Stop
// during a held call returning at once with nothing reaching the page or the
// host afterwards, a page kept past its owner until its load let go has ended,
// a question answered on the window thread, and the hand-over of a page's
// pending text; a start held by the page host made at its release.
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
    if (g_page == this) g_page = nullptr;
    if (freed) *freed = true;
  }
  HWND GetHwnd() const { return m_hwnd; }
  void Load(const console::CLoadContext& context) {
    ++loads;
    std::vector<rarod::smarker_info_t> levels;
    try {
      cmidEnumSmarkerLevels(&levels);
    } catch (const std::exception&) {
    }
    ++answered;  // the page's own member, after the call: the page must still be there
    if (context.Stopping()) return;
    if (ask) answer = context.Ask<std::wstring>([this] {
      askedOnThread = std::this_thread::get_id();
      return std::wstring(L"creds");
    });
    loaded = true;
  }

  console::CDataLoader<CTestPage> loader;
  std::atomic<int> loads{0};
  std::atomic<int> answered{0};
  std::atomic<bool> loaded{false};
  bool* freed = nullptr;  // set when the page object goes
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
  EXPECT_TRUE(page.loader.Stop());  // no thread: nothing
  page.loader.Start(&page);
  ASSERT_TRUE(PumpUntil([] { return !g_posted.empty(); }));
  EXPECT_EQ(g_posted[0].page, page.GetHwnd());
  EXPECT_EQ(g_posted[0].id, 1271);
  EXPECT_TRUE(page.loaded);
  EXPECT_EQ(page.answer, std::optional<std::wstring>(L"creds"));
  EXPECT_EQ(page.askedOnThread, std::this_thread::get_id());
  page.loader.Start(&page);  // a thread is held: no second load
  EXPECT_TRUE(page.loader.Stop());  // ended: released
  EXPECT_TRUE(page.loader.Stop());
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
    ASSERT_TRUE(page.loader.Stop()) << round;
  }
  ASSERT_EQ(g_runningWhenLoaded.size(), 300u);
  EXPECT_EQ(std::count(g_runningWhenLoaded.begin(), g_runningWhenLoaded.end(), true), 0);
}

// A page closed (its window destroyed, as its WM_DESTROY stops the loader)
// while its load's call is held: Stop returns at once, the load is counted as
// let go until its call answers, and nothing of it reaches the page window or
// the host; the page object, which the load still touches, is freed after.
TEST_F(DataLoaderTest, StopDuringAHeldCallReturnsAtOnceAndAbandonsTheLoad) {
  const struct {
    const char* what;
    bool ask;
  } cases[] = {{"held management call", false}, {"held, then a question", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_posted.clear();
    rarod_standin::CScenario scenario(s_conn->model);
    scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("load");
    auto page = std::make_unique<CTestPage>(m_host);
    page->ask = c.ask;
    page->loader.Start(page.get());
    ASSERT_TRUE(scenario.WaitHeld("load"));
    const int letGo = console::CLetGoLoads::Count();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(page->loader.Stop());
    // The call is still held: no wait for it (generously, for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(console::CLetGoLoads::Count(), letGo + 1);  // until its call has answered
    EXPECT_TRUE(page->loader.Running());
    EXPECT_FALSE(page->loader.Stop());  // a second Stop: the same load, counted once
    EXPECT_EQ(console::CLetGoLoads::Count(), letGo + 1);
    scenario.Release("load");
    ASSERT_TRUE(PumpUntil([&] { return !page->loader.Running(); }));
    EXPECT_EQ(console::CLetGoLoads::Count(), letGo);
    EXPECT_EQ(page->answered, 1);
    Pump();
    EXPECT_TRUE(g_posted.empty());
    EXPECT_FALSE(page->loaded);
    EXPECT_FALSE(page->answer.has_value());  // no question reached the window thread
    EXPECT_EQ(page->askedOnThread, std::thread::id());
    page.reset();
  }
}

TEST_F(DataLoaderTest, StopWhileTheLoadWaitsForAQuestionReturnsAtOnce) {
  auto page = std::make_unique<CTestPage>(m_host);
  page->ask = true;
  page->loader.Start(page.get());
  // The window thread does not pump: the question stays unanswered.
  while (page->answered == 0) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(page->loader.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  // The load's question gets no answer and the load ends on its own.
  ASSERT_TRUE(PumpUntil([&] { return !page->loader.Running(); }));
  EXPECT_FALSE(page->answer.has_value());
  page.reset();
  Pump();  // the question's message finds no page
  EXPECT_TRUE(g_posted.empty());
}

// The page host's end while a load it let go is held: the pages are kept, not
// freed, and go once the loads let go have ended, within the bound given.
TEST_F(DataLoaderTest, APageKeptForALoadLetGoIsFreedOnceTheLoadHasEnded) {
  rarod_standin::CScenario scenario(s_conn->model);
  scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("load");
  bool freed = false;
  auto page = std::make_shared<CTestPage>(m_host);
  page->freed = &freed;
  page->loader.Start(page.get());
  ASSERT_TRUE(scenario.WaitHeld("load"));
  EXPECT_FALSE(page->loader.Stop());
  const std::size_t kept = console::CLetGoLoads::Kept();
  console::CLetGoLoads::Keep(std::move(page));
  EXPECT_EQ(console::CLetGoLoads::Kept(), kept + 1);
  // The load is still out: its page stays, however often asked.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(console::CLetGoLoads::FreeEnded(100));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  EXPECT_FALSE(freed);
  EXPECT_EQ(console::CLetGoLoads::Kept(), kept + 1);
  scenario.Release("load");
  EXPECT_TRUE(console::CLetGoLoads::FreeEnded(20000));
  EXPECT_TRUE(freed);
  EXPECT_EQ(console::CLetGoLoads::Kept(), 0u);
  EXPECT_TRUE(console::CLetGoLoads::FreeEnded(0));  // nothing out: at once
  Pump();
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
    ASSERT_TRUE(PumpUntil([&] { return !page.loader.Running(); }));
    EXPECT_TRUE(page.loader.Stop());
  }
  g_posted.clear();
  {
    CTestPage page(m_host);
    {
      console::CHeldStarts held;
      page.loader.Start(&page);
      EXPECT_TRUE(page.loader.Stop());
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
