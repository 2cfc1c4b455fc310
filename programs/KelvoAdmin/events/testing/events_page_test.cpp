// The events page on the headless window layer against the daemon stand-in
// through the real client library: the first load in pages of the fetch count,
// new events on an injected timer tick, a full tick, the selection kept over a
// refresh, the details' wrap questions, suppression, saving every event to a
// file equal to the reviewed one, messages from other pages, and the calls the
// stand-in saw, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "console-pages/testing/page-test-host.h"
#include "events-page.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "ui-console/settings-store.h"

namespace admin_events {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_events_page_tests");

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod::CallId;
using rarod_standin::CEventsModel;

using console_test::LoadedMessages;

// The details dialog as the page sees it: what it was told, never a window.
struct CFakeDetails final : IEventDetailsView {
  std::vector<EventDetails>* shown;
  std::vector<std::pair<int, int>>* positions;
  int* modals;
  void SetDetails(const EventDetails& d) override { shown->push_back(d); }
  void SetPosition(int row, int rows) override { positions->emplace_back(row, rows); }
  bool HasWindow() const override { return false; }
  INT_PTR DoModal(HWND) override {
    ++*modals;
    return IDOK;
  }
  HWND Window() const override { return nullptr; }
};

class EventsPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void Start(CEventsModel::SState state) {
    platform::ui::SetUiClock(m_clock);
    events.SetState(std::move(state));
    events.Install(model);
    std::wstring hostName = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(hostName, port, 30);
    m_host = console_test::CreatePageTestHost();
    SEventsPageSeams seams;
    seams.ask = [this](HWND, unsigned caption, unsigned text) {
      questions.emplace_back(caption, text);
      return answer;
    };
    seams.inform = [this](HWND, unsigned text) { informed.push_back(text); };
    seams.error = [this](HWND, unsigned text, const std::exception& e) {
      errors.push_back(std::to_string(text) + " " + ob::GetExceptionText(e));
    };
    seams.details = [this](IEventDetailsOwner*) {
      auto d = std::make_unique<CFakeDetails>();
      d->shown = &detailsShown;
      d->positions = &positions;
      d->modals = &modals;
      return d;
    };
    seams.chooseExportFile = [this](HWND, std::wstring& path, bool& selectedOnly, int& filterIndex) {
      path = savePath.wstring();
      selectedOnly = saveSelectedOnly;
      filterIndex = saveFilterIndex;
      return true;
    };
    seams.clearEvents = [this](HWND page) { return clear ? clear(page) : IDCANCEL; };
    seams.findText = [this](HWND, std::wstring& text) {
      findAsked.push_back(text);
      if (!findTyped) return false;
      text = *findTyped;
      return true;
    };
    seams.refreshOptions = [this](int& interval, int& frequency) {
      if (onRefreshOptions) onRefreshOptions();
      interval = refreshInterval;
      frequency = 2;
    };
    console::SetPageErrorReporter([this](HWND, const std::exception& e) { errors.push_back(ob::GetExceptionText(e)); });
    page = std::make_unique<CEventsPage>(nullptr, std::move(seams));
    page->FilterValues().recordsLimit = 100000;
    ASSERT_TRUE(page->Create(m_host));
    ASSERT_TRUE(PumpUntil([] { return !LoadedMessages().empty(); }));
    EXPECT_EQ(LoadedMessages()[0].second, 175);
    ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);  // the host shows the page
    if (page->CallsOut()) Answered();
  }
  void TearDown() override {
    if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
    page.reset();
    if (m_host) DestroyWindow(m_host);
    console::SetPageErrorReporter(nullptr);
    platform::ui::SetUiClock(nullptr);
  }
  void Tick() {
    m_clock->Advance(60000);
    Pump({.rounds = 3});
    Answered();
  }
  // The page's daemon calls answer on its worker: pumps until every answer is applied.
  void Answered() { ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); })); }
  // Sends a command and takes the answers of the daemon calls it made (they answer on the page's worker).
  void Command(int id) {
    ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    if (page->CallsOut()) { ASSERT_TRUE(platform::ui::testing::PumpUntil([this] { return !page->CallsOut(); })); }
  }
  void Select(const std::vector<int>& rows) {
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (int row : rows) {
      LVITEMW set{};
      set.stateMask = LVIS_SELECTED;
      set.state = LVIS_SELECTED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&set));
    }
  }
  std::vector<std::int32_t> CallIds() {
    std::vector<std::int32_t> ids;
    for (const auto& call : model.CallLog()) ids.push_back(call.callId);
    return ids;
  }

  rarod_standin::CRarodModel model;
  CEventsModel events;
  rarod_standin::CRarodStandin server{model};
  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  HWND m_host = nullptr;
  std::unique_ptr<CEventsPage> page;
  bool answer = true;
  std::vector<std::pair<unsigned, unsigned>> questions;
  std::vector<unsigned> informed;
  std::vector<std::string> errors;
  std::vector<EventDetails> detailsShown;
  std::vector<std::pair<int, int>> positions;
  int modals = 0;  // the details dialog's modal runs
  std::filesystem::path savePath = kMachine->Folder() / "saved-events.txt";
  int saveFilterIndex = 2;
  std::function<INT_PTR(HWND)> clear;  // the clear events dialog
  int refreshInterval = 60;
  std::function<void()> onRefreshOptions;  // runs inside the refresh settings' read
  bool saveSelectedOnly = false;
  std::vector<std::wstring> findAsked;  // the text the find dialog showed first, a run each
  std::optional<std::wstring> findTyped;  // what the find dialog gives back; none: cancelled
};

constexpr std::int32_t Id(CallId id) { return static_cast<std::int32_t>(id); }

TEST_F(EventsPageTest, FillsInPagesThenAddsNewEventsOnATickAndRefillsOnTheFullOne) {
  Start(CEventsModel::Sample(5120));
  EXPECT_EQ(page->Rows(), 5120);
  EXPECT_EQ(page->RowId(0), 5120u);  // newest first
  EXPECT_EQ(page->CellText(0, 1), L"01-03-2026 10:25:20");
  EXPECT_TRUE(page->TimerRunning());
  // The load: traits once, then three pages of the fetch count.
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{Id(CallId::GetEventTraits), Id(CallId::GetEvents),
                                                  Id(CallId::GetEvents), Id(CallId::GetEvents)}));
  std::vector<std::int32_t> firsts;
  for (const auto& asked : events.State().pagesAsked) firsts.push_back(asked.first);
  EXPECT_EQ(firsts, (std::vector<std::int32_t>{0, 2560, 5120}));

  // An injected tick: only the events after the highest id held are asked for.
  events.AddEvents(10);
  Tick();
  EXPECT_EQ(page->Rows(), 5130);
  EXPECT_EQ(page->RowId(0), 5130u);
  EXPECT_EQ(events.State().pagesAsked.back().skipTo, 5120);
  // Two more incremental ticks, then the full one (frequency 2: the 4th tick).
  Tick();
  Tick();
  const std::size_t before = events.State().pagesAsked.size();
  Tick();
  EXPECT_EQ(events.State().pagesAsked.at(before).skipTo, 0);
  EXPECT_EQ(page->Rows(), 5130);
  EXPECT_TRUE(errors.empty());
}

// A tick's new events go in among the rows in the order the user sorted them
// by, exactly as sorting the list again after appending them would place them:
// keys that tie (computer, code) keep the order the rows had, the new ones
// after the old and in the order they came; both directions; the time order;
// the selection stays on its events.
TEST_F(EventsPageTest, ATicksNewEventsLandWhereSortingAgainPutsThemInAnyOrder) {
  Start(CEventsModel::Sample(300));
  HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
  int sortColumn = 1;
  bool descending = true;  // newest first
  const auto clickColumn = [&](int column) {
    NMHEADERW click{};
    click.hdr.hwndFrom = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = column;
    ::SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
    descending = column == sortColumn ? !descending : false;
    sortColumn = column;
  };
  const auto ids = [this] {
    std::vector<std::uint32_t> all;
    for (int row = 0; row < page->Rows(); ++row) all.push_back(page->RowId(row));
    return all;
  };
  struct Case {
    std::vector<int> clicks;  // header clicks before the tick
    std::size_t added;
  };
  // Three incremental ticks, then the full one (frequency 2) with nothing new:
  // the same rows in the same order (times do not tie).
  const Case cases[] = {{{2}, 40}, {{3, 3}, 25}, {{1}, 7}, {{}, 0}};
  for (const Case& c : cases) {
    for (int column : c.clicks) clickColumn(column);
    Select({3, 17, 40});
    std::vector<std::uint32_t> expected = ids();
    std::vector<std::uint32_t> selected;
    for (int row : page->SelectedRows()) selected.push_back(page->RowId(row));
    const std::size_t held = expected.size();
    events.AddEvents(c.added);
    Tick();
    ASSERT_EQ(page->Rows(), static_cast<int>(held + c.added));
    // What sorting again gives: every new id after the old rows, then a stable
    // sort by the column's texts (the time column by its date key).
    std::map<std::uint32_t, std::wstring> text;
    for (int row = 0; row < page->Rows(); ++row) text[page->RowId(row)] = page->CellText(row, sortColumn);
    for (const auto& [id, t] : text)
      if (std::find(expected.begin(), expected.end(), id) == expected.end()) expected.push_back(id);
    const auto key = [&](std::uint32_t id) -> const std::wstring& { return text.at(id); };
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
      int order = 0;
      if (sortColumn == 1) {
        const double x = ob_console::ListSortKey(LVCOLSORT_CUSTOM, key(a)), y = ob_console::ListSortKey(LVCOLSORT_CUSTOM, key(b));
        order = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        order = key(a).compare(key(b));
      }
      return descending ? order > 0 : order < 0;
    });
    EXPECT_EQ(ids(), expected) << "column " << sortColumn << (descending ? " descending" : " ascending");
    std::vector<std::uint32_t> stillSelected;
    for (int row : page->SelectedRows()) stillSelected.push_back(page->RowId(row));
    std::sort(selected.begin(), selected.end());
    std::sort(stillSelected.begin(), stillSelected.end());
    EXPECT_EQ(stillSelected, selected);
  }
  EXPECT_EQ(page->Rows(), 372);
  EXPECT_EQ(page->RowId(0), 1u);  // time ascending after the last click
  EXPECT_TRUE(errors.empty());
}

// Clearing old events: the dialog's OK (the events before a time deleted on
// the server) refills the list with what is left; its Cancel asks for nothing.
TEST_F(EventsPageTest, ClearingOldEventsRefillsTheListAndACancelLeavesIt) {
  Start(CEventsModel::Sample(40));
  clear = [](HWND) {
    // The dialog's clearing, made on its worker.
    admin_test::OwnCall([] { cmidClearEvents(1772355600 + 31); });  // ids 1 to 30 are older
    return static_cast<INT_PTR>(IDOK);
  };
  std::size_t asked = events.State().pagesAsked.size();
  Command(1018);
  EXPECT_EQ(events.State().clears, (std::vector<std::uint64_t>{1772355631}));
  ASSERT_GT(events.State().pagesAsked.size(), asked);
  EXPECT_EQ(events.State().pagesAsked.at(asked).skipTo, 0);  // a full refill
  ASSERT_EQ(page->Rows(), 10);
  EXPECT_EQ(page->RowId(0), 40u);
  EXPECT_EQ(page->RowId(9), 31u);

  clear = [](HWND) { return static_cast<INT_PTR>(IDCANCEL); };
  asked = events.State().pagesAsked.size();
  Command(1018);
  EXPECT_EQ(events.State().pagesAsked.size(), asked);
  EXPECT_EQ(page->Rows(), 10);
  EXPECT_TRUE(errors.empty());
}

TEST_F(EventsPageTest, SelectionKeptOverARefreshAndTheDetailsWrap) {
  Start(CEventsModel::Sample(40));
  Select({2, 5});
  const std::uint32_t a = page->RowId(2), b = page->RowId(5);
  Command(1012);
  ASSERT_EQ(page->SelectedRows().size(), 2u);
  EXPECT_EQ(page->RowId(page->SelectedRows()[0]), a);
  EXPECT_EQ(page->RowId(page->SelectedRows()[1]), b);

  Select({0});
  Command(1016);  // details of the first row
  ASSERT_EQ(detailsShown.size(), 1u);
  EXPECT_EQ(detailsShown[0].description, L"Body of event 40.");
  EXPECT_EQ(detailsShown[0].computer, L"ws-4");
  EXPECT_EQ(detailsShown[0].severity, L"Information");
  // Each step's body is read on the page's worker: the dialog takes it with
  // the answer.
  page->Navigate(-1);  // before the first: asked, Yes goes to the last
  Answered();
  EXPECT_EQ(questions.back(), std::make_pair(131u, 132u));
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{39});
  EXPECT_EQ(positions.back(), std::make_pair(39, 40));
  answer = false;
  page->Navigate(+1);  // after the last: asked, No changes nothing
  EXPECT_EQ(questions.back(), std::make_pair(131u, 153u));
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{39});
  answer = true;
  page->Navigate(+1);
  Answered();
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  page->Navigate(+1);  // an ordinary step asks nothing
  Answered();
  EXPECT_EQ(questions.size(), 3u);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{1});
}

TEST_F(EventsPageTest, SuppressesTheSelectedCodesAndSavesEveryEvent) {
  CEventsModel::SState state = CEventsModel::Sample(6);
  state.bodies = {{2, L"vm \"db-1\" changed,\r\nsee the log"}};
  Start(state);
  Select({0, 1});
  Command(1021);
  EXPECT_EQ(questions.back(), std::make_pair(128u, 406u));
  EXPECT_EQ(informed.back(), 383u);
  EXPECT_EQ(events.State().suppressed,
            (std::set<std::uint32_t>{state.events[5].code, state.events[4].code}));
  Command(1022);
  EXPECT_EQ(informed.back(), 384u);
  EXPECT_TRUE(events.State().suppressed.empty());

  // Save every event (the ".csv" type): equal to the reviewed file byte for byte.
  Command(1020);
  EXPECT_EQ(questions.back(), std::make_pair(128u, 1344u));
  EXPECT_TRUE(errors.empty());
  std::ifstream saved(savePath, std::ios::binary), golden(EVENTS_GOLDENS "/events-saved.csv", std::ios::binary);
  const std::string got(std::istreambuf_iterator<char>(saved), {}), want(std::istreambuf_iterator<char>(golden), {});
  if (std::getenv("OB_UPDATE_GOLDENS")) std::ofstream(EVENTS_GOLDENS "/events-saved.csv", std::ios::binary) << got;
  EXPECT_EQ(got, want);
}

// Suppressing and letting codes through again leave their calls to the page's
// worker: each returns while the daemon holds its call, under the wait cursor,
// and its box comes with the answer.
TEST_F(EventsPageTest, SuppressionReturnsWhileItsCallIsHeld) {
  Start(CEventsModel::Sample(6));
  Select({0, 1});
  struct SCase {
    const char* name;
    CallId call;
    int command;
    unsigned box;
  };
  const SCase cases[] = {{"suppress", CallId::SuppressEvents, 1021, 383u},
                         {"let through", CallId::UnSuppressEvents, 1022, 384u}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = informed.size();
    const auto run = rarod_standin::RunWhileHeld(
        model, c.call, [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          Pump({.rounds = 5});
          EXPECT_TRUE(page->CallsOut());
          EXPECT_EQ(informed.size(), shown);
          EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                    TRUE);
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([this] { return !page->CallsOut(); }));
    ASSERT_EQ(informed.size(), shown + 1);
    EXPECT_EQ(informed.back(), c.box);
  }
  EXPECT_TRUE(events.State().suppressed.empty());
  EXPECT_TRUE(errors.empty());
}

// A refresh reads the events on the page's worker: it returns while the read
// is held, the list keeps its rows, a tick meanwhile reads nothing, and the
// new rows come with the answer.
TEST_F(EventsPageTest, ARefreshReturnsWhileItsReadIsHeldAndATickMeanwhileReadsNothing) {
  Start(CEventsModel::Sample(6));
  events.AddEvents(2);
  const auto reads = [this] { return model.CallCount(static_cast<std::int32_t>(CallId::GetEvents)); };
  const auto before = reads();
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::GetEvents, [&] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0); },
      [&] {
        Pump({.rounds = 5});
        EXPECT_TRUE(page->CallsOut());
        EXPECT_EQ(page->Rows(), 6);
        m_clock->Advance(60000);
        Pump({.rounds = 3});
        EXPECT_EQ(reads(), before + 1);
        EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                  TRUE);
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  Answered();
  EXPECT_EQ(page->Rows(), 8);
  EXPECT_TRUE(errors.empty());
}

// A save whose bytes stay in the file's buffer until it closes: a failure
// there (a full disk) is the save's error, not a silent success.
TEST_F(EventsPageTest, ASaveThatFailsAsTheFileClosesIsAnError) {
  Start(CEventsModel::Sample(6));
  savePath = "/dev/full";
  Command(1020);
  EXPECT_EQ(errors, std::vector<std::string>{"263 The events file could not be written: the disk is full."});
}

TEST_F(EventsPageTest, MessagesFromOtherPagesAndAFailedFill) {
  Start(CEventsModel::Sample(12));
  EXPECT_FALSE(page->Receive({1, L""}));
  EXPECT_EQ(errors, std::vector<std::string>{"Not implemented."});
  // Type 2 with a machine's uid: refilled with that body text when next shown.
  CEventsModel::SState state = events.State();
  state.events[3].text = L"vm-uid-42";
  state.bodies.clear();
  events.SetState(state);
  EXPECT_TRUE(page->Receive({2, L"vm-uid-42"}));
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Answered();
  EXPECT_EQ(page->Rows(), 1);
  EXPECT_EQ(page->RowId(0), 4u);

  // A refused retrieval: the error box, the list left empty by the full fill.
  model.SetInterceptor([](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
    if (id != Id(CallId::GetEvents)) return std::nullopt;
    return rarod_standin::CAnswer{rarod_standin::RefusalBytes(5, "events store busy"), false};
  });
  Command(1012);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].rfind("165 ", 0), 0u);
  EXPECT_EQ(page->Rows(), 0);
  EXPECT_TRUE(page->TimerRunning());
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

TEST_F(EventsPageTest, AnIntervalOfZeroRunsNoTimerAndHidingStopsIt) {
  refreshInterval = 0;
  Start(CEventsModel::Sample(3));
  EXPECT_FALSE(page->TimerRunning());
  events.AddEvents(2);
  Tick();
  EXPECT_EQ(page->Rows(), 3);  // no tick came
  refreshInterval = 60;
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Answered();  // the settings' read
  EXPECT_TRUE(page->TimerRunning());
  ::SendMessageW(page->GetHwnd(), WM_USER + 3, 0, 0);  // hidden: no more ticks
  EXPECT_FALSE(page->TimerRunning());
  Tick();
  EXPECT_EQ(page->Rows(), 3);
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Answered();
  Tick();
  EXPECT_EQ(page->Rows(), 5);
}

// The refresh settings are read on the page's worker as it is shown: the show
// returns while the read is held, the timer starts with the answer, and an
// answer that comes after the page was hidden again starts nothing.
TEST_F(EventsPageTest, TheRefreshSettingsAreReadOnTheWorkerAndALateAnswerStartsNoTimer) {
  Start(CEventsModel::Sample(3));
  ::SendMessageW(page->GetHwnd(), WM_USER + 3, 0, 0);
  ASSERT_FALSE(page->TimerRunning());
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  std::thread::id readOn;
  onRefreshOptions = [&] {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    readOn = std::this_thread::get_id();
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(3), [&] { return released; });
  };
  const auto release = [&] {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  };
  const auto start = std::chrono::steady_clock::now();
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return entered;
  }));
  EXPECT_NE(readOn, std::this_thread::get_id());
  EXPECT_TRUE(page->CallsOut());
  EXPECT_FALSE(page->TimerRunning());
  ::SendMessageW(page->GetHwnd(), WM_USER + 3, 0, 0);  // hidden while the read is out
  release();
  Answered();
  EXPECT_FALSE(page->TimerRunning());
  onRefreshOptions = nullptr;
  ::SendMessageW(page->GetHwnd(), WM_USER + 2, 0, 0);
  Answered();
  EXPECT_TRUE(page->TimerRunning());
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

bool Enabled(HWND pane, int id) { return ::IsWindowEnabled(::GetDlgItem(pane, id)); }

TEST_F(EventsPageTest, TheFilterPaneAppliesDatesTraitsAndTexts) {
  CEventsModel::SState state = CEventsModel::Sample(30);
  state.events[8].text = L"vm-uid-9";
  Start(state);
  CEventsFilterDlg& pane = page->FilterPane();
  HWND p = pane.GetHwnd();
  ASSERT_TRUE(p);
  ASSERT_TRUE(pane.HasTraits());
  // As opened: all traits checked, nothing changed, neither Apply nor Reset.
  EXPECT_FALSE(Enabled(p, 1038));
  EXPECT_FALSE(Enabled(p, 1043));
  EXPECT_FALSE(Enabled(p, 1033));  // the unbounded start keeps its pickers off

  // Text B, a bounded start and only the errors.
  ::SetDlgItemTextW(p, 1044, L"vm-uid");
  EXPECT_TRUE(Enabled(p, 1038));
  EXPECT_TRUE(Enabled(p, 1043));
  EXPECT_TRUE(Enabled(p, 1456));  // its clear button: the text is not "*"
  EXPECT_TRUE(pane.ClearActive(1456));
  EXPECT_FALSE(pane.ClearActive(1455));
  // Text A typed, then cleared with its button: "*" again, the button inactive.
  ::SetDlgItemTextW(p, 1039, L"agent");
  EXPECT_TRUE(pane.ClearActive(1455));
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1455, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1455)));
  wchar_t textA[8] = {};
  ::GetDlgItemTextW(p, 1039, textA, 8);
  EXPECT_STREQ(textA, L"*");
  EXPECT_FALSE(pane.ClearActive(1455));
  ::SendMessageW(::GetDlgItem(p, 1040), CB_SETCURSEL, 1, 0);
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1040, CBN_SELCHANGE), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1040)));
  EXPECT_TRUE(Enabled(p, 1033));
  SYSTEMTIME day{};
  day.wYear = 2026, day.wMonth = 3, day.wDay = 1;
  ::SendMessageW(::GetDlgItem(p, 1033), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&day));
  SYSTEMTIME nine{};
  nine.wYear = 2026, nine.wMonth = 3, nine.wDay = 1, nine.wHour = 9;
  ::SendMessageW(::GetDlgItem(p, 1034), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&nine));
  pane.SeveritiesCombo().SetItemChecked(0, false);
  pane.SeveritiesCombo().SetItemChecked(1, false);
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1046, CBN_CLOSEUP), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1046)));
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1038, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1038)));
  Answered();
  const rarod::filter_t asked = std::get<0>(model.LastRequest<CallId::GetEvents>());
  EXPECT_EQ(asked.body_text, L"vm-uid");
  EXPECT_EQ(asked.component, L"*");
  EXPECT_EQ(asked.time_from, 1772355600);  // 01-03-2026 09:00:00 UTC
  EXPECT_EQ(asked.time_to, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(asked.category_severity), (4u << 24) | (5u << 10));
  EXPECT_EQ(asked.application, 3);
  EXPECT_EQ(page->Rows(), 1);  // event 9: an error, its text and time match
  EXPECT_EQ(page->RowId(0), 9u);
  EXPECT_FALSE(Enabled(p, 1038));  // applied

  // Reset: the defaults back, Apply offered, Reset not.
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1043, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1043)));
  wchar_t text[32] = {};
  ::GetDlgItemTextW(p, 1044, text, 32);
  EXPECT_STREQ(text, L"*");
  EXPECT_FALSE(pane.ClearActive(1456));
  ::GetDlgItemTextW(p, 1037, text, 32);
  EXPECT_STREQ(text, L"2000");
  EXPECT_TRUE(Enabled(p, 1038));
  EXPECT_FALSE(Enabled(p, 1043));
  EXPECT_FALSE(Enabled(p, 1033));

  // A records limit that is no number: the error, the values kept.
  ::SetDlgItemTextW(p, 1037, L"abc");
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1038, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1038)));
  EXPECT_EQ(errors.back(), "Please enter an integer.");
  Answered();
  EXPECT_EQ(std::get<0>(model.LastRequest<CallId::GetEvents>()).count, 2000);  // the reset's values
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EventsPageTest, SavingTheSelectionAFileThatCannotBeMadeAndAGoneEvent) {
  setenv("TZ", "UTC", 1);
  tzset();
  Start(CEventsModel::Sample(4));
  // The selected rows only, in list order (newest first); none: the mark alone.
  saveSelectedOnly = true;
  Command(1020);
  EXPECT_EQ(FileBytes(savePath), std::string("\xFF\xFE", 2));
  Select({1, 3});
  saveFilterIndex = 1;  // the text type: tabs
  Command(1020);
  EXPECT_EQ(FileBytes(savePath),
            std::string("\xFF\xFE", 2) +
                Utf16LeBytes(L"01-03-2026 09:00:03\tws-2\t67109891\tAuthentication service\tLogon\tBody of event 3.\r\n"
                             L"01-03-2026 09:00:01\tws-0\t16778241\tAuthentication service\tLogon\tBody of event 1.\r\n"));
  EXPECT_TRUE(errors.empty());

  // A file that cannot be made: the box with the system's text, nothing left busy.
  savePath = kMachine->Folder() / "no-such-folder" / "events.txt";
  Command(1020);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("263 ", 0), 0u) << errors[0];
  EXPECT_FALSE(std::filesystem::exists(savePath));
  events.AddEvents(1);
  Tick();  // not busy: the tick fills
  EXPECT_EQ(page->Rows(), 5);

  // A row whose event the page no longer holds (cleared on the server, then an
  // incremental fill): seven empty texts and no body asked for.
  const std::size_t bodies = model.CallCount(Id(CallId::GetEventBody));
  EXPECT_EQ(page->GetEventDetails(99), EventDetails{});
  EXPECT_EQ(model.CallCount(Id(CallId::GetEventBody)), bodies);
}

// The details' body and the save's reads leave the window thread: each command
// (the details, a step of the open dialog, a save of every event and one of
// the selection) returns while the daemon holds its read, under the wait
// cursor, with nothing shown or written yet; the dialog takes its details and
// the file its lines with the answer.
TEST_F(EventsPageTest, TheDetailsAndTheSavesReturnWhileTheirReadsAreHeld) {
  Start(CEventsModel::Sample(6));
  const auto lines = [this] {
    const std::string bytes = FileBytes(savePath);
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 2) n += bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0;
    return n;
  };
  const auto command = [this](int id) {
    return [this, id] { ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); };
  };
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> run;
    bool selectedOnly;
    std::function<void()> before;  // what the case is to find done when it answers
    std::function<void()> after;
  };
  std::size_t shown = 0;
  const SCase cases[] = {
      {"details", CallId::GetEventBody, command(1016), false,
       [&] { EXPECT_EQ(detailsShown.size(), shown); },
       [&] {
         ASSERT_EQ(detailsShown.size(), shown + 1);
         EXPECT_EQ(detailsShown.back().description, L"Body of event 6.");
       }},
      {"a step of the dialog", CallId::GetEventBody, [this] { page->Navigate(+1); }, false,
       [&] { EXPECT_EQ(detailsShown.size(), shown); },
       [&] {
         ASSERT_EQ(detailsShown.size(), shown + 1);
         EXPECT_EQ(detailsShown.back().description, L"Body of event 5.");
         EXPECT_EQ(positions.back(), std::make_pair(1, 6));
       }},
      {"save every event", CallId::GetEventBodyEx, command(1020), false, [&] { EXPECT_EQ(lines(), 0u); },
       [&] { EXPECT_EQ(lines(), 6u); }},
      {"save the selection", CallId::GetEventBodyEx, command(1020), true, [&] { EXPECT_EQ(lines(), 0u); },
       [&] { EXPECT_EQ(lines(), 1u); }},
  };
  Select({0});
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    saveSelectedOnly = c.selectedOnly;
    std::filesystem::remove(savePath);
    shown = detailsShown.size();
    const auto run = rarod_standin::RunWhileHeld(model, c.call, c.run, [&] {
      Pump({.rounds = 5});
      EXPECT_TRUE(page->CallsOut());
      c.before();
      EXPECT_EQ(::SendMessageW(page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(page->GetHwnd()), HTCLIENT),
                TRUE);
    });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    Answered();
    c.after();
  }
  EXPECT_TRUE(errors.empty());
}

// Details asked for twice while the first body is still out open the dialog
// once, with the details of the event asked for last.
TEST_F(EventsPageTest, DetailsAskedTwiceBeforeTheAnswerOpenTheDialogOnce) {
  Start(CEventsModel::Sample(6));
  Select({0});
  ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1016, BN_CLICKED), 0);
  Select({1});
  ::SendMessageW(page->GetHwnd(), WM_COMMAND, MAKEWPARAM(1016, BN_CLICKED), 0);
  Answered();
  Pump({.rounds = 5});
  EXPECT_EQ(modals, 1);
  ASSERT_EQ(detailsShown.size(), 1u);
  EXPECT_EQ(detailsShown.back().description, L"Body of event 5.");
  Command(1016);
  Pump({.rounds = 5});
  EXPECT_EQ(modals, 2);
  EXPECT_TRUE(errors.empty());
}

// The list keeps no texts: it holds a row per event and asks the page for a
// cell's text and the severity's image as it draws them. The focus, like the
// selection, stays on its event when a tick's rows move it.
TEST_F(EventsPageTest, TheListAsksForEachCellAndKeepsTheFocusOnItsEvent) {
  Start(CEventsModel::Sample(5));
  HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
  ASSERT_NE(::GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA, 0);
  ASSERT_EQ(page->Rows(), 5);
  ASSERT_EQ(page->RowId(0), 5u);
  const wchar_t* const cells[] = {L"Warning", L"01-03-2026 09:00:05", L"ws-4", L"33555461", L"Authentication service",
                                  L"Logon"};
  for (int column = 0; column < 6; ++column) EXPECT_EQ(page->CellText(0, column), cells[column]) << column;
  LVITEMW image{};
  image.mask = LVIF_IMAGE;
  image.iItem = 0;
  ASSERT_TRUE(::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&image)));
  EXPECT_EQ(image.iImage, 1);  // the warning's place among the severities

  LVITEMW focus{};
  focus.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
  focus.state = LVIS_FOCUSED | LVIS_SELECTED;
  ::SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&focus));
  ASSERT_EQ(page->RowId(2), 3u);
  events.AddEvents(2);
  Tick();
  ASSERT_EQ(page->Rows(), 7);
  ASSERT_EQ(page->RowId(4), 3u);
  EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 4);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{4});
  EXPECT_EQ(page->CellText(0, 1), L"01-03-2026 09:00:07");
  EXPECT_TRUE(errors.empty());
}

// Putting the selection back on its events after a tick moved the rows, or
// after a sort, tells the page's controls once, not once a row: with every
// row selected, the status line is set a few times, and still counts them all.
TEST_F(EventsPageTest, ATickOrASortWithEveryRowSelectedSetsTheStatusOnce) {
  Start(CEventsModel::Sample(2000));
  HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
  HWND status = ::GetDlgItem(page->GetHwnd(), 1071);
  static int texts = 0;
  static WNDPROC original = nullptr;
  original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
      status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_SETTEXT) ++texts;
        return ::CallWindowProcW(original, h, m, w, l);
      })));
  LVITEMW all{};
  all.stateMask = LVIS_SELECTED;
  all.state = LVIS_SELECTED;
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
  ASSERT_EQ(page->SelectedRows().size(), 2000u);
  const auto sortBy = [&](int column) {
    NMHEADERW click{};
    click.hdr.hwndFrom = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = column;
    ::SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
  };
  struct SCase {
    const char* name;
    std::function<void()> run;
    std::size_t selected;
  };
  const SCase cases[] = {{"a tick", [&] { events.AddEvents(5); Tick(); }, 2000},
                         {"a sort", [&] { sortBy(2); }, 2000}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    texts = 0;
    c.run();
    EXPECT_LE(texts, 4);
    EXPECT_EQ(page->SelectedRows().size(), c.selected);
  }
  wchar_t line[256] = {};
  ::GetWindowTextW(status, line, 256);
  EXPECT_NE(std::wstring(line).find(L"2000"), std::wstring::npos) << line;
  ::SetWindowLongPtrW(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
  EXPECT_TRUE(errors.empty());
}

TEST_F(EventsPageTest, ATraitListWithNothingCheckedOffersNoApply) {
  Start(CEventsModel::Sample(3));
  CEventsFilterDlg& pane = page->FilterPane();
  HWND p = pane.GetHwnd();
  ::SetDlgItemTextW(p, 1039, L"auth*");
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(p, 1038)));
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(p, 1455)));
  for (int i = 0; i < 3; ++i) pane.SeveritiesCombo().SetItemChecked(i, false);
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1046, CBN_CLOSEUP), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1046)));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(p, 1038)));
  // The clear button of text A: "*" again, the button inactive.
  ::SendMessageW(p, WM_COMMAND, MAKEWPARAM(1455, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(p, 1455)));
  wchar_t text[8] = {};
  ::GetDlgItemTextW(p, 1039, text, 8);
  EXPECT_STREQ(text, L"*");
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(p, 1455)));
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

TEST_F(EventsPageTest, ALostDaemonAtStartUpStillMakesThePageWhichSaysSoWhenShown) {
  // The events call fails while the page loads (the traits the library keeps
  // once read): the page is made all the same, and its first show tries again
  // and shows the failure.
  model.SetInterceptor([](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
    if (id != Id(CallId::GetEvents)) return std::nullopt;
    return rarod_standin::CAnswer{rarod_standin::RefusalBytes(5, "daemon busy"), false};
  });
  Start(CEventsModel::Sample(7));
  EXPECT_TRUE(page->IsLoaded());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("165 ", 0), 0u) << errors[0];
  EXPECT_EQ(page->Rows(), 0);
  model.SetInterceptor([](std::uint64_t, std::int32_t, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
    return std::nullopt;
  });
  Command(1012);
  EXPECT_EQ(page->Rows(), 7);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

std::vector<int> ColumnOrder(HWND list) {
  std::vector<int> order(6, -1);
  ::SendMessageW(list, LVM_GETCOLUMNORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
  return order;
}

TEST_F(EventsPageTest, TheColumnsComeInTheStoredOrderAndTheOrderLeftIsStored) {
  auto& settings = ob_console::CCfgImpl::Instance();
  const ob_console::ListColumnsLayout before = settings.GetEventsList();
  ob_console::ListColumnsLayout stored = before;
  stored.order = {1, 0, 2, 3, 5, 4};
  ASSERT_TRUE(settings.UseEventsList(stored));
  Start(CEventsModel::Sample(3));
  HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
  EXPECT_EQ(ColumnOrder(list), (std::vector<int>{1, 0, 2, 3, 5, 4}));
  // The user drags the columns about; the page keeps what it shows when it goes.
  const std::vector<int> dragged{5, 4, 3, 2, 1, 0};
  ::SendMessageW(list, LVM_SETCOLUMNORDERARRAY, dragged.size(), reinterpret_cast<LPARAM>(dragged.data()));
  ::DestroyWindow(page->GetHwnd());
  EXPECT_EQ(settings.GetEventsList().order, dragged);
  EXPECT_EQ(settings.GetEventsList().widths.size(), 6u);
  settings.UseEventsList(before);
}

}  // namespace
}  // namespace admin_events

namespace admin_events {
namespace {

// Six events whose computers hold the texts looked for; shown newest first,
// so row r holds event 6 - r.
CEventsModel::SState FindSample() {
  CEventsModel::SState s = CEventsModel::Sample(6);
  const wchar_t* computers[] = {L"kiosk", L"db-backup", L"ws-beta", L"srv-db-01", L"БУХГАЛТЕРИЯ", L"ws-alpha"};
  for (std::size_t i = 0; i < s.events.size(); ++i) s.events[i].text = computers[i];
  return s;
}

// A find runs over the rows' texts as the list shows them, from the focused
// row in its direction and round past the end; what it finds is selected and
// focused alone, and a text no row holds leaves the selection and says so. It
// calls the daemon for nothing.
TEST_F(EventsPageTest, AFindSelectsTheNextRowHoldingTheTextRoundPastTheEnd) {
  Start(FindSample());
  ASSERT_EQ(page->Rows(), 6);
  ASSERT_EQ(page->CellText(0, 2), L"ws-alpha");
  const std::size_t calls = model.CallLog().size();
  struct Row {
    const wchar_t* text;
    int from;  // the row selected and focused first; -1 none
    int step;
    int found;  // -1: none, the selection kept
  };
  const Row rows[] = {
      {L"ws-alpha", -1, 1, 0},          // the first row
      {L"srv", -1, 1, 2},               // a row in the middle, the text at the start of its cell
      {L"kiosk", -1, 1, 5},             // the last row
      {L"kiosk", 5, 1, 5},              // from the one row holding it: found again
      {L"-db-", -1, 1, 2},              // the text in the middle of a cell
      {L"-01", -1, 1, 2},               // at the end of a cell
      {L"WS-BETA", -1, 1, 3},           // Latin in the other case
      {L"бухгалтерия", -1, 1, 1},       // Russian in the other case
      {L"db", 2, 1, 4},                 // from a row holding it: the next one
      {L"db", 4, 1, 2},                 // past the last row round to the first
      {L"ws-", 3, -1, 0},               // up
      {L"ws-", 0, -1, 3},               // up past the first row round to the last
      {L"ws-", -1, -1, 3},              // up from no row: from the last
      {L"Console", -1, 1, 0},           // a component's name (events 6, 4 and 2)
      {L"Warning", 0, 1, 1},            // a severity's name (event 5)
      {L"Configuration", 1, 1, 2},      // a category's name (event 4)
      {L"01-03-2026", -1, 1, 0},        // the time's text
      {L"no such text", 3, 1, -1},      // none
      {L"ws.alpha", -1, 1, -1},         // taken literally
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    HWND list = ::GetDlgItem(page->GetHwnd(), 1023);
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    if (r.from >= 0) {
      LVITEMW set{};
      set.stateMask = set.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r.from), reinterpret_cast<LPARAM>(&set));
    }
    informed.clear();
    page->Find(r.text, r.step);
    const std::vector<int> selected = r.found >= 0 ? std::vector<int>{r.found}
                                      : r.from >= 0 ? std::vector<int>{r.from} : std::vector<int>{};
    EXPECT_EQ(page->SelectedRows(), selected) << "row " << i;
    if (r.found >= 0) {
      EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), r.found) << "row " << i;
      EXPECT_TRUE(informed.empty()) << "row " << i;
    } else {
      EXPECT_EQ(informed, std::vector<unsigned>{kFindNotFoundText}) << "row " << i;
    }
  }
  EXPECT_EQ(model.CallLog().size(), calls);
  EXPECT_TRUE(errors.empty());
}

// Ctrl+F asks for the text (the last one shown first) and finds down; F3 finds
// it again down, Shift+F3 up, and F3 before any text asks for it; a cancelled
// dialog finds nothing. The keys reach the page's commands through its
// pre-translation.
TEST_F(EventsPageTest, TheFindDialogAsksAndF3FindsAgain) {
  Start(FindSample());
  constexpr WPARAM kF3 = 0x72;
  const auto keyIn = [this](HWND window, WPARAM vk) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = WM_KEYDOWN;
    msg.wParam = vk;
    return page->PreTranslateMessage(&msg);
  };
  const auto key = [&](WPARAM vk) { return keyIn(::GetDlgItem(page->GetHwnd(), 1023), vk); };
  findTyped.reset();
  EXPECT_TRUE(key(kF3));  // no text yet: the dialog, cancelled
  EXPECT_EQ(findAsked, std::vector<std::wstring>{L""});
  EXPECT_TRUE(page->SelectedRows().empty());

  findTyped = L"ws-";
  Command(kFindCommand);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  EXPECT_TRUE(key(kF3));
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{3});
  EXPECT_TRUE(key(kF3));  // round to the first
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  Command(kFindPreviousCommand);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{3});
  EXPECT_EQ(findAsked.size(), 2u);  // F3 and Shift+F3 asked nothing

  // Ctrl+F again shows the last text; cancelled, nothing moves.
  findTyped.reset();
  Command(kFindCommand);
  EXPECT_EQ(findAsked.back(), L"ws-");
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{3});
  EXPECT_FALSE(key('G'));
  EXPECT_TRUE(informed.empty());

  // F3 with the focus elsewhere in the page's window (the console's navigation
  // panel after a dialog) finds too; in another window it is not the page's.
  HWND beside = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_host, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(keyIn(beside, kF3));
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  EXPECT_FALSE(keyIn(other, kF3));
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  DestroyWindow(other);
  DestroyWindow(beside);
}

}  // namespace
}  // namespace admin_events
