// The events page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the events page chosen
// in the navigation panel, filled from the stand-in; a row clicked, new events
// brought by F5; the stand-in's ordered log compared with a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>
#include <functional>
#include <thread>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/own-process.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CBenchOptions;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "dave-pass-42";
// "< Previous" in the event details dialog.
constexpr int kIdPrevious = 1051;
// The save dialog's caption (the file dialogs' own, in Russian).
const char kSaveCaption[] = "Сохранение";

// The navigation's item of the page, and the page's list, buttons and the
// filter pane's fields the runs reach through the bench's look-up.
constexpr char kEventsItem[] = "s03_headerlink1";
constexpr int kIdEvents = 1023;
constexpr int kIdDetails = 1016;
constexpr int kIdClear = 1018;
constexpr int kIdSave = 1020;
constexpr int kIdSuppress = 1021;
constexpr int kIdLimit = 1037;
constexpr int kIdApply = 1038;
constexpr int kIdText = 1044;

// What the page's first fill asks for, every trait checked: every component,
// the latest 2000 of the console's own application.
rarod::filter_t EveryTrait() {
  rarod::filter_t asked;
  asked.component = L"*";
  asked.count = 2000;
  asked.category_severity = (7 << 24) | (5 << 10);
  asked.application = 3;
  return asked;
}

// How many calls of a kind the stand-in has logged; waiting (within a bound)
// until it has logged `count` of them.
std::size_t Calls(CWorld& world, CallId id) {
  std::size_t n = 0;
  for (const auto& call : world.Model().CallLog()) n += call.callId == static_cast<std::int32_t>(id);
  return n;
}

bool WaitForCalls(CWorld& world, CallId id, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Calls(world, id) < count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return Calls(world, id) >= count;
}

// The console program's world for one test: the bench, the daemon stand-in
// beside it with the console's and the events' families (the events `sample`
// with hourly refreshes), dave in the test realm, the program installed; the
// program once started.
struct CEventsConsole {
  explicit CEventsConsole(rarod_standin::CEventsModel::SState sample)
      : world(DavesWorld()), beside(world) {
    admin_test::InstallConsoleFamily(console, world, "dave");
    sample.options = {{L"AuditAutorefreshInterval", L"3600"}, {L"AuditFullrefreshFrequency", L"360"}};
    events.SetState(sample);
    events.Install(world.Model());
    admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  }
  static CWorld& DavesWorld() {
    ob_test::TestRealm().AddPrincipal("dave", kPassword);
    return CWorld::Get({.prefix = "events", .instances = {""}, .rarodService = true, .realm = true});
  }

  // Starts the console, logs dave in and chooses the events page: the frame,
  // or 0 when the login did not bring it.
  xcb_window_t OpenThePage() {
    program = bench.Start(KELVOADMIN);
    const xcb_window_t frame = admin_test::LogInConsole(bench, "dave", kPassword);
    if (frame != 0) {
      EXPECT_TRUE(bench.ClickItem(frame, kEventsItem));
    }
    return frame;
  }
  // The frame closed: the program ends with 1.
  void Close() {
    EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
    EXPECT_EQ(program->Wait(), 1) << program->Output();
  }
  // The details dialog of the frame's selected row, once the stand-in has
  // been asked for `bodies` bodies in all: the dialog, or 0.
  xcb_window_t OpenDetails(xcb_window_t frame, std::size_t bodies) {
    EXPECT_TRUE(bench.ClickControl(frame, kIdDetails));
    const xcb_window_t details = bench.WaitForWindow("Событие");
    EXPECT_NE(details, 0u) << program->Output();
    EXPECT_TRUE(WaitForCalls(world, CallId::GetEventBody, bodies));
    return details;
  }
  // The find dialog Ctrl+F opens: the dialog, or 0.
  xcb_window_t OpenFind() {
    EXPECT_TRUE(bench.Keys({"Control_L", "f"}));
    const xcb_window_t find = bench.WaitForWindow("Поиск");
    EXPECT_NE(find, 0u) << program->Output();
    return find;
  }
  // The stand-in's ordered log of connection `c`: the login's calls, the
  // page's load and its timer's options when shown, then `then`.
  void ExpectTheLoadThen(std::uint64_t c, std::vector<rarod_standin::CLoggedCall> then) {
    const std::vector<std::wstring> options{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"};
    beside.Expect(admin_test::Then(admin_test::LoginCalls(c),
                                   std::vector{Call<CallId::GetEventTraits>(c, {1049}),
                                               Call<CallId::GetEvents>(c, {EveryTrait()}),
                                               Call<CallId::GetOptions>(c, {options})},
                                   std::move(then)));
  }

  CBench bench{{.goldens = EVENTS_GOLDENS, .shots = EVENTS_SHOTS}};
  CWorld& world;
  rarod_standin::CStandinBeside beside;
  rarod_standin::CEventsModel events;
  rarod_standin::CConsoleModel console;
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
};

// The index of the list's row shown `n`-th from the top (0 the first): the first
// rows below the list's header, whatever the list is scrolled to; -1 when none.
int ShownRow(CBench& bench, xcb_window_t frame, int n) {
  const auto controls = bench.Controls(frame);
  int headerBottom = -1;
  const platform::ui::testing::SControl* list = nullptr;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].id != kIdEvents || controls[i].cls != "SysListView32" || !controls[i].visible) continue;
    list = &controls[i];
    if (i + 1 < controls.size() && controls[i + 1].cls == "SysHeader32")
      headerBottom = controls[i + 1].rect.y + controls[i + 1].rect.height;
    break;
  }
  if (list == nullptr || headerBottom < 0) return -1;
  for (std::size_t i = 0; i < list->rowPlaces.size(); ++i)
    if (list->rowPlaces[i].y >= headerBottom && n-- == 0) return static_cast<int>(i);
  return -1;
}

// Clicks a row until the window shows it selected (the golden `selected`),
// at most three times: a click that comes while the page is still settling
// after it was shown can be lost. `shown` counts the rows shown from the top.
bool SelectRow(CBench& bench, xcb_window_t frame, int shown, const std::string& selected) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!bench.ClickRow(frame, kIdEvents, ShownRow(bench, frame, shown))) return false;
    if (bench.WindowMatches(frame, selected, {}, std::chrono::seconds(5))) return true;
  }
  return false;
}

TEST(EventsInTheConsole, ChosenFilledClickedAndRefreshed) {
  // Each run of the console adds its principal to the test realm: among other
  // tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  auto sample = rarod_standin::CEventsModel::Sample(30);
  CEventsConsole env(sample);
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, events, console, program] = env;

  const xcb_window_t frame = env.OpenThePage();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.ClickRow(frame, kIdEvents, ShownRow(bench, frame, 1)));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page-selected.png"));
  events.AddEvents(3);
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page-refreshed.png"));

  env.Close();
  const std::uint64_t c = world.Model().Openings().size();
  env.ExpectTheLoadThen(c, {Call<CallId::GetEvents>(c, {EveryTrait()})});  // F5: a full refill
}

// 5,120 events: the first load asks for the records limit's 2,000; a limit of
// 6,000 typed into the filter pane and applied fills all 5,120 in three
// requests of the fetch count (2,560 + 2,560 + none); then a row's code is
// suppressed through the question and the notice; then a text applied shows
// one computer's events. The stand-in's log against a table.
TEST(EventsInTheConsole, FiveThousandEventsInThreeRequestsAndACodeSuppressed) {
  // Each run of the console adds its principal to the test realm: among other
  // tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  auto sample = rarod_standin::CEventsModel::Sample(5120);
  CEventsConsole env(sample);
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, events, console, program] = env;
  // Waits, within a bound, until the stand-in's events state passes `done`.
  const auto waitFor = [&events](const std::function<bool(const rarod_standin::CEventsModel::SState&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(events.State()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done(events.State());
  };

  const xcb_window_t frame = env.OpenThePage();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "events-limited.png", {}, std::chrono::seconds(20))) << program->Output();
  // Shown: the timer's options are read last.
  EXPECT_TRUE(WaitForCalls(world, CallId::GetOptions, 1));

  // The records limit: 6000 typed (the edit's text checked to the pixel: the
  // navigation panel may take the focus back once after the page is shown),
  // then applied.
  bool typed = false;
  for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
    EXPECT_TRUE(bench.ClickControl(frame, kIdLimit));
    EXPECT_TRUE(bench.Keys({"End"}));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
    EXPECT_TRUE(bench.Type("6000"));
    typed = bench.WindowMatches(frame, "events-limit-typed.png", {},
                                std::chrono::seconds(3));
  }
  EXPECT_TRUE(typed);
  EXPECT_TRUE(bench.ClickControl(frame, kIdApply));
  EXPECT_TRUE(waitFor([](const auto& s) { return s.pagesAsked.size() == 4; }));
  // To the pixel: the whole list made ("Total: 5120" is all that differs).
  EXPECT_TRUE(bench.WindowMatches(frame, "events-all.png", {}, std::chrono::seconds(20)));
  // Every matching event is a row of the list.
  EXPECT_EQ(bench.ListRows(frame, kIdEvents).size(), 5120u);
  std::vector<std::pair<std::int32_t, std::int32_t>> pages;
  for (const auto& asked : events.State().pagesAsked) pages.emplace_back(asked.first, asked.count);
  // Each request asks for the fetch count, or what is left of the limit.
  EXPECT_EQ(pages, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 2000}, {0, 2560}, {2560, 2560}, {5120, 880}}));

  // The second row (event 5119) suppressed: asked, done, told.
  EXPECT_TRUE(SelectRow(bench, frame, 1, "events-all-row.png"));
  EXPECT_TRUE(bench.ClickControl(frame, kIdSuppress));
  xcb_window_t box = bench.WaitForWindow("Консоль управления Kelvo");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("events-suppress-asked.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  const std::uint32_t code = sample.events[5118].code;
  EXPECT_TRUE(waitFor([code](const auto& s) { return s.suppressed.count(code) == 1; }));
  EXPECT_TRUE(bench.ScreenMatches("events-suppressed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // the notice's OK
  EXPECT_TRUE(bench.WindowMatches(frame, "events-all-selected.png"));

  // A text: only the events of computer ws-3, in one request.
  EXPECT_TRUE(bench.ClickControl(frame, kIdText));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type("ws-3"));
  // Apply once the pane has taken the text in (Apply enabled).
  EXPECT_TRUE(bench.WindowMatches(frame, "events-text-typed.png", {}));
  EXPECT_TRUE(bench.ClickControl(frame, kIdApply));
  EXPECT_TRUE(waitFor([](const auto& s) { return s.pagesAsked.size() == 5; }));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-text-filtered.png", {}, std::chrono::seconds(20)));
  const auto filtered = bench.ListRows(frame, kIdEvents);
  EXPECT_FALSE(filtered.empty());
  EXPECT_LT(filtered.size(), 5120u);

  env.Close();
  const std::uint64_t c = world.Model().Openings().size();
  std::vector<rarod::filter_t> all(3, EveryTrait());
  for (int i = 0; i < 3; ++i) {
    all[i].count = i < 2 ? 2560 : 880;
    all[i].first = 2560 * i;
  }
  rarod::filter_t text = all[0];
  text.body_text = L"ws-3";
  env.ExpectTheLoadThen(c, {// the limit applied: every event, a page of the fetch count at a time
                            Call<CallId::GetEvents>(c, {all[0]}), Call<CallId::GetEvents>(c, {all[1]}),
                            Call<CallId::GetEvents>(c, {all[2]}),
                            Call<CallId::SuppressEvents>(c, {std::vector<std::uint32_t>{code}}),
                            // the text applied
                            Call<CallId::GetEvents>(c, {text})});
}

// The details of the newest event, "previous" from it asks whether to go to
// the last one and Yes shows the oldest; every event saved through the save
// dialog to a file equal byte for byte to the reviewed one; the old events
// cleared through the clear dialog, and the list refilled.
TEST(EventsInTheConsole, DetailsWrapEveryEventSavedAndOldEventsCleared) {
  // Each run of the console adds its principal to the test realm: among other
  // tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  auto sample = rarod_standin::CEventsModel::Sample(6);
  sample.bodies = {{2, L"vm \"db-1\" changed,\r\nsee the log"}};
  CEventsConsole env(sample);
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, events, console, program] = env;

  const xcb_window_t frame = env.OpenThePage();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(WaitForCalls(world, CallId::GetOptions, 1));  // shown
  EXPECT_TRUE(bench.WindowMatches(frame, "events-six.png", {}, std::chrono::seconds(20))) << program->Output();

  // The newest event's details, then "previous": asked, Yes, the oldest.
  EXPECT_TRUE(SelectRow(bench, frame, 0, "events-six-newest.png"));
  const xcb_window_t details = env.OpenDetails(frame, 1);
  ASSERT_NE(details, 0u);
  EXPECT_TRUE(bench.ScreenMatches("events-details.png"));
  EXPECT_TRUE(bench.ClickControl(details, kIdPrevious));
  EXPECT_TRUE(bench.ScreenMatches("events-details-wrap.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  EXPECT_TRUE(WaitForCalls(world, CallId::GetEventBody, 2));
  EXPECT_TRUE(bench.ScreenMatches("events-details-oldest.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));

  // Every event saved (the dialog's first type: fields between tabs), into the
  // bench's own folder: a file of that name left by another run would bring up
  // the dialog's question whether to replace it.
  const auto path = bench.Root() / "events-saved-program.txt";
  EXPECT_TRUE(bench.WindowMatches(frame, "events-six-oldest.png"));
  EXPECT_TRUE(bench.ClickControl(frame, kIdSave));
  EXPECT_NE(bench.WaitForWindow("Консоль управления Kelvo"), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("events-save-asked.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  // (Its folder list is the program's working folder: no screenshot of it.)
  ASSERT_NE(bench.WaitForWindow(kSaveCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.Type(path.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const auto golden = std::filesystem::path(EVENTS_GOLDENS) / "events-saved-program.txt";
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Waited for until it holds its six lines.
  const auto lines = [](const std::string& bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 2) n += bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines(read(path)) < 6 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (std::getenv("OB_UPDATE_GOLDENS")) std::ofstream(golden, std::ios::binary) << read(path);
  EXPECT_EQ(read(path), read(golden));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-six-saved.png"));

  // The events before now cleared (the dialog starts at the present moment,
  // so it has no screenshot): OK, Yes, and the list refilled empty. (A clock
  // set before the sample's day would clear nothing.)
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_GT(before, static_cast<std::uint64_t>(sample.events.back().time) + 60) << "the clock is before the events";
  EXPECT_TRUE(bench.ClickControl(frame, kIdClear));
  ASSERT_NE(bench.WaitForWindow("Очистка событий"), 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));  // OK
  ASSERT_NE(bench.WaitForWindow("Консоль управления Kelvo"), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("events-clear-asked.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  EXPECT_TRUE(WaitForCalls(world, CallId::GetEvents, 3));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-cleared.png", {}, std::chrono::seconds(20)));
  const std::vector<std::uint64_t> clears = events.State().clears;
  ASSERT_EQ(clears.size(), 1u);
  // Now, to the minute the picker shows.
  EXPECT_GE(clears[0] + 60, before);
  EXPECT_LE(clears[0], static_cast<std::uint64_t>(std::time(nullptr)) + 60);
  EXPECT_TRUE(events.State().events.empty());

  env.Close();
  const std::uint64_t c = world.Model().Openings().size();
  rarod::filter_t all;
  all.count = 2560;
  env.ExpectTheLoadThen(c, {// the details of the newest, then of the oldest
                            Call<CallId::GetEventBody>(c, {6u}), Call<CallId::GetEventBody>(c, {1u}),
                            // every event, and their bodies
                            Call<CallId::GetEvents>(c, {all}),
                            Call<CallId::GetEventBodyEx>(c, {std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}}),
                            // cleared, then a full refill
                            Call<CallId::ClearEvents>(c, {clears[0]}), Call<CallId::GetEvents>(c, {EveryTrait()})});
}

// A find in the events list: Ctrl+F asks for the text in the find dialog and
// the first event down from the row clicked whose texts hold it, in the other
// case, is selected (its details are that event's); asked again, the dialog
// shows the last text; F3 finds the next event holding it and Shift+F3 the one
// before; a text no event holds is told in a box with the selection kept. The finds call the daemon for nothing: the stand-in's log
// holds the page's fill and the details' body only.
TEST(EventsInTheConsole, AFindSelectsTheEventHoldingTheTextAndSaysWhenNoneDoes) {
  // Each run of the console adds its principal to the test realm: among other
  // tests, this one runs again in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  auto sample = rarod_standin::CEventsModel::Sample(30);
  sample.events[20].text = L"Бухгалтерия-2";  // event 21, the list's tenth row
  CEventsConsole env(sample);
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, events, console, program] = env;
  constexpr int kIdCount = 1071, kIdFindText = 1001, kIdComputer = 1039, kIdCode = 1043;

  const xcb_window_t frame = env.OpenThePage();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(WaitForCalls(world, CallId::GetOptions, 1));  // shown
  EXPECT_TRUE(bench.TextIs(frame, kIdCount, "Всего: 30"));
  EXPECT_TRUE(SelectRow(bench, frame, 0, "events-find-newest.png"));

  // Found down from the newest event, typed in lower case.
  xcb_window_t find = env.OpenFind();
  ASSERT_NE(find, 0u);
  EXPECT_TRUE(bench.Type("бухгалтерия"));
  EXPECT_TRUE(bench.TextIs(find, kIdFindText, "бухгалтерия"));
  EXPECT_TRUE(bench.ScreenMatches("events-find-asked.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // (The row is told by the look-up, not by pixels: which control of the
  // console has the focus once its window is active again after a dialog
  // depends on when the X server's focus events come.)
  EXPECT_TRUE(bench.TextIs(frame, kIdCount, "Выбрано: 1 из 30"));
  const xcb_window_t details = env.OpenDetails(frame, 1);
  ASSERT_NE(details, 0u);
  EXPECT_TRUE(bench.TextIs(details, kIdComputer, "Бухгалтерия-2"));
  EXPECT_TRUE(bench.Keys({"Escape"}));

  // A text of several events: found down from the row found, then again
  // down by F3 and back up by Shift+F3 (events 18, 11, 18: their codes differ).
  const auto detailsCode = [&](const std::string& code, std::size_t bodies) {
    const xcb_window_t shown = env.OpenDetails(frame, bodies);
    ASSERT_NE(shown, 0u);
    EXPECT_TRUE(bench.TextIs(shown, kIdCode, code));
    EXPECT_TRUE(bench.Keys({"Escape"}));
  };
  find = env.OpenFind();
  ASSERT_NE(find, 0u);
  EXPECT_TRUE(bench.TextIs(find, kIdFindText, "бухгалтерия"));
  EXPECT_TRUE(bench.Type("WS-3"));
  EXPECT_TRUE(bench.TextIs(find, kIdFindText, "WS-3"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  detailsCode("67112963", 2);
  EXPECT_TRUE(bench.Keys({"F3"}));
  detailsCode("33555457", 3);
  EXPECT_TRUE(bench.Keys({"Shift_L", "F3"}));
  detailsCode("67112963", 4);

  // Asked again: the last text shown, replaced by one no event holds.
  find = env.OpenFind();
  ASSERT_NE(find, 0u);
  EXPECT_TRUE(bench.TextIs(find, kIdFindText, "WS-3"));
  EXPECT_TRUE(bench.Type("склад"));
  EXPECT_TRUE(bench.TextIs(find, kIdFindText, "склад"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t box = bench.WaitForWindow("Консоль управления Kelvo");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "events-find-none.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // the notice's OK
  // The selection kept: still the one found last, whose details are its event's.
  EXPECT_TRUE(bench.TextIs(frame, kIdCount, "Выбрано: 1 из 30"));
  detailsCode("67112963", 5);

  env.Close();
  const std::uint64_t c = world.Model().Openings().size();
  env.ExpectTheLoadThen(c, {// the found events' details
                            Call<CallId::GetEventBody>(c, {21u}), Call<CallId::GetEventBody>(c, {18u}),
                            Call<CallId::GetEventBody>(c, {11u}), Call<CallId::GetEventBody>(c, {18u}),
                            Call<CallId::GetEventBody>(c, {18u})});
}

}  // namespace
