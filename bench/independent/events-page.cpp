// Independent check of the console's events page with many events, on the
// headless window layer against the management daemon stand-in in this process
// (its call log off), through the page's public header as the console's shell
// drives it:
//
// - a full fill: the page made on a host window, its loader's fetch, the page
//   placed and shown (the shell's show message) until its rows are placed, then
//   the list's rows in view drawn (the drawing's text requests counted, so a
//   fill whose rows were not drawn is refused); beside it, in the same
//   repetition, the order turning round, the same events fetched alone with the
//   pages the page asked for (RetrieveEvents, the page's fetch count), each batch
//   counted and dropped, and fetched and kept in one vector. The figure is the
//   page's time beyond the fetch (beyond the fetch that drops the records, and
//   beyond the one that keeps them: holding the records is part of the page's
//   work, and copying them costs a block per record for its computer's name).
// - saving every event as a user does it: the page's save command, the file
//   dialog's seam naming a new file of the ".csv" type, until its calls are
//   answered; beside it the events and their bodies fetched alone, as the save
//   fetches them (the daemon's calls counted during a save). Every file the page
//   saved is checked whole: its byte order mark, one line an event, the first and
//   the last line as they are to read.
// - the save's own part: the same events and bodies fetched before (held as the
//   page's save holds them: the client's pages of events, its answers of
//   bodies), their lines and the file through the export's writer with the
//   machine's workers, 512 events an add (a new file each time; its bytes must
//   equal the page's file), beside the plain way:
//   one `write` of the page's file's bytes, prepared in memory, into a new file.
//   Wall and processor time (all threads) of both; which goes first alternates.
//
// The allocator pinned (the program starts itself again with glibc's thresholds
// fixed), as the benchmark of this page is.
//
//   indep-events-page [repetitions (5)] [events (100000)]
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/log/log-location.h"
#include "commonlib/registry.h"
#include "console-pages/general-page.h"
#include "console-pages/testing/page-test-host.h"
#include "events-core.h"
#include "events-page.h"
#include "indep.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using admin_events::CEventsPage;
using admin_events::EventBatch;
using rarod::CallId;

constexpr int kListId = 1023, kSaveCommand = 1020;
constexpr UINT kShowPage = WM_USER + 2;  // the shell's "the page is shown"

// A failed check ends the run; the machine root goes with it.
[[noreturn]] void Fail(const std::string& what) { indep::Fail("indep-events-page: " + what); }

double ProcessorSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Dispatches this thread's messages until `done` holds, without sleeping
// between passes (a sleep would be counted into the page's time); a bound of a
// minute only keeps a broken run from hanging.
void PumpUntil(const std::function<bool()>& done, const char* what) {
  const double end = indep::Seconds() + 60;
  for (;;) {
    platform::ui::testing::Pump();
    if (done()) return;
    if (indep::Seconds() > end) Fail(std::string("timed out waiting for ") + what);
    std::this_thread::yield();
  }
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in's sample events as their export line reads ("," between the
// fields, CRLF after), the time in UTC.
std::string ExpectedLine(const rarod::record_t& r, const admin_events::CEventTraitsTable& traits) {
  const std::time_t t = static_cast<std::time_t>(r.time);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%d-%m-%Y %H:%M:%S", &utc);
  std::wstring line = std::wstring(time, time + std::strlen(time)) + L"," + r.text + L"," + std::to_wstring(r.code) +
                      L"," + traits.GetComponentName(r.application) + L"," + traits.GetCategoryName(r.code) +
                      L",Body of event " + std::to_wstring(r.id) + L".\r\n";
  return admin_events::Utf16LeBytes(line);
}

// The saved file whole: the byte order mark, `count` lines, the first and the
// last as `first` and `last`.
void CheckSaved(const std::string& bytes, std::size_t count, const std::string& first, const std::string& last) {
  if (bytes.compare(0, 2, "\xFF\xFE", 2) != 0) Fail("the saved file has no byte order mark");
  const std::string crlf("\r\0\n\0", 4);
  std::size_t lines = 0;
  for (std::size_t at = 2; (at = bytes.find(crlf, at)) != std::string::npos; at += 4)
    if (at % 2 == 0) ++lines;
  if (lines != count) Fail("the saved file has " + std::to_string(lines) + " lines, not " + std::to_string(count));
  if (bytes.compare(2, first.size(), first) != 0) Fail("the saved file's first line differs");
  if (bytes.size() < last.size() + 2 || bytes.compare(bytes.size() - last.size(), last.size(), last) != 0)
    Fail("the saved file's last line differs");
}

// The list's text requests while it draws (LVN_GETDISPINFOW to the page), taken
// on the page's window before its own procedure.
WNDPROC g_pageProc = nullptr;
long g_textRequests = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom == kListId && header->code == LVN_GETDISPINFOW) ++g_textRequests;
  }
  return ::CallWindowProcW(g_pageProc, hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-events-page [repetitions (5)] [events (100000)]\n"
               "  the events page, headless, against the daemon stand-in in process: a full fill (made, loaded,\n"
               "  shown, the rows in view drawn) beside fetching the same events alone; saving every event as a\n"
               "  user does, beside fetching the events and bodies alone; the save's own part (lines and file,\n"
               "  the export's workers) beside one write of the same bytes into a new file, wall and processor time");
  if (argc > 3) {
    std::fprintf(stderr, "indep-events-page: two arguments at most, not \"%s\"\n", argv[3]);
    return 2;
  }
  const long repetitions = indep::Arg(argc, argv, 1, "repetitions", 5);
  const long count = indep::Arg(argc, argv, 2, "events", 100000, 1, 10000000);
  indep::PinAllocator(argv);

  // Stop signals are taken by a thread of their own (every other thread starts
  // with them blocked): the machine root goes, then the program.
  indep::StopOnSignals({.signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT}});
  indep::CMachineRoot root;
  // The system's fonts, as the console has them (not the page tests' pinned
  // one): the rows in view are drawn with what a user's console draws them.
  ::setenv("KELVO_UI_HEADLESS", "1", 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ob_log::SetLogFile((root.Path() / "indep-events-page.log").wstring());
  { CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true); }
  InitCommonControls();

  const auto events = static_cast<std::size_t>(count);
  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CEventsModel eventsModel;
  eventsModel.SetState(rarod_standin::CEventsModel::Sample(events));
  eventsModel.Install(model);
  rarod_standin::CRarodStandin standin(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
  cmidConnectToRarod(host, port, 120);

  const std::filesystem::path savePath = root.Path() / "saved-events.csv";
  std::vector<std::string> errors;
  auto seams = [&] {
    admin_events::SEventsPageSeams s;
    s.ask = [](HWND, unsigned, unsigned) { return true; };
    s.inform = [](HWND, unsigned) {};
    s.error = [&errors](HWND, unsigned text, const std::exception& e) {
      errors.push_back(std::to_string(text) + " " + e.what());
    };
    s.chooseExportFile = [&savePath](HWND, std::wstring& path, bool& selectedOnly, int& filterIndex) {
      path = savePath.wstring();
      selectedOnly = false;
      filterIndex = 2;  // ".csv"
      return true;
    };
    s.refreshOptions = [](int& interval, int& frequency) {
      interval = 3600;  // no tick falls in a run
      frequency = 1000;
    };
    s.findText = [](HWND, std::wstring&) { return false; };
    return s;
  };
  console::SetPageErrorReporter([&errors](HWND, const std::exception& e) { errors.push_back(e.what()); });
  auto checkErrors = [&] {
    if (!errors.empty()) Fail("the page reported: " + errors.front());
  };

  // One fill: a page made, loaded, shown and drawn; it is handed back, filled.
  struct SPage {
    HWND host = nullptr;
    std::unique_ptr<CEventsPage> page;
    ~SPage() {
      if (page && page->GetHwnd()) ::DestroyWindow(page->GetHwnd());
      page.reset();
      if (host) ::DestroyWindow(host);
    }
  };
  long perPage = 0;
  auto fill = [&](SPage& p) {
    p.host = console_test::CreatePageTestHost();
    if (p.host == nullptr) Fail("no host window");
    p.page = std::make_unique<CEventsPage>(nullptr, seams());
    p.page->FilterValues().recordsLimit = static_cast<std::int32_t>(events);
    if (!p.page->Create(p.host)) Fail("the page was not made");
    PumpUntil([] { return !console_test::LoadedMessages().empty(); }, "the page's load");
    HWND h = p.page->GetHwnd();
    g_textRequests = 0;
    g_pageProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
    ::SetWindowPos(h, nullptr, 0, 0, 900, 600, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    ::SendMessageW(h, kShowPage, 0, 0);
    PumpUntil([&] { return !p.page->CallsOut() && p.page->Rows() == count; }, "the page's rows");
    ::RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return ::GetDlgItem(h, kListId);
  };

  // The events alone, with the page's fetch count.
  const rarod::filter_t listFilter = admin_events::BuildFilter([&] {
    admin_events::SFilterPaneValues v;
    v.recordsLimit = static_cast<std::int32_t>(events);
    return v;
  }());
  unsigned fetchCount = 0;
  // Every event the filter admits, in the pages the page asks for; kept in one
  // vector (its room taken first), or counted and dropped batch by batch.
  auto fetch = [&](const rarod::filter_t& filter, bool keep) {
    EventBatch all;
    std::size_t n = 0;
    if (keep) all.reserve(events);
    admin_events::RetrieveEvents(filter, fetchCount, [&](const EventBatch& b) {
      n += b.size();
      if (keep) all.insert(all.end(), b.begin(), b.end());
    });
    if (n != events) Fail("the fetch brought " + std::to_string(n) + " events");
    return all;
  };
  constexpr unsigned kBodiesACall = 512;
  auto bodiesOf = [&](const EventBatch& records) {
    std::vector<std::wstring> bodies;
    bodies.reserve(records.size());
    for (std::size_t at = 0; at < records.size(); at += kBodiesACall) {
      std::vector<unsigned> ids;
      for (std::size_t i = at; i < std::min(records.size(), at + kBodiesACall); ++i)
        ids.push_back(static_cast<unsigned>(records[i].id));
      std::vector<std::wstring> some;
      cmidGetEventBodyEx(ids, &some);
      if (some.size() != ids.size()) Fail("a body answer short of ids");
      for (auto& b : some) bodies.push_back(std::move(b));
    }
    return bodies;
  };

  // The first fill, untimed: it warms the path up, and tells the pages it asks.
  {
    SPage p;
    fill(p);
    const auto asked = eventsModel.State().pagesAsked;
    if (asked.empty()) Fail("the page asked for no events");
    fetchCount = static_cast<unsigned>(asked.front().count);
    checkErrors();
  }
  std::printf("%zu events; the page fetches %u a call (%zu pages)\n", events, fetchCount,
              eventsModel.State().pagesAsked.size());

  // Each repetition: the page, the events fetched and dropped, and fetched and
  // kept, in an order that turns round.
  std::vector<double> page, alone, kept, beyond, beyondKept;
  (void)fetch(listFilter, true);
  for (long r = 0; r < repetitions; ++r) {
    double fetchTime = 0, keptTime = 0, pageTime = 0;
    auto timeFetch = [&](bool keep, double& took) {
      const double start = indep::Seconds();
      { const EventBatch all = fetch(listFilter, keep); }
      took = indep::Seconds() - start;
    };
    auto timePage = [&] {
      SPage p;
      const double start = indep::Seconds();
      HWND list = fill(p);
      pageTime = indep::Seconds() - start;
      perPage = static_cast<long>(::SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
      if (perPage <= 0 || g_textRequests < perPage)
        Fail("the rows in view were not drawn (" + std::to_string(g_textRequests) + " texts asked for " +
             std::to_string(perPage) + " rows)");
      checkErrors();
    };
    const std::function<void()> runs[] = {timePage, [&] { timeFetch(false, fetchTime); },
                                          [&] { timeFetch(true, keptTime); }};
    for (int k = 0; k < 3; ++k) runs[(r + k) % 3]();
    page.push_back(pageTime);
    alone.push_back(fetchTime);
    kept.push_back(keptTime);
    beyond.push_back(pageTime - fetchTime);
    beyondKept.push_back(pageTime - keptTime);
  }
  std::printf("the list shows %ld rows; %ld texts asked as it drew them\n", perPage, g_textRequests);
  indep::Print("full fill: made, loaded, shown, drawn", page, "ms", 1e3);
  indep::Print("  the same events fetched alone (dropped)", alone, "ms", 1e3);
  indep::Print("  the page beyond the fetch (goal <= 1000 ms)", beyond, "ms", 1e3);
  indep::Print("  the events fetched and kept in a vector", kept, "ms", 1e3);
  indep::Print("  the page beyond the fetch with the records kept", beyondKept, "ms", 1e3);
  {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < page.size(); ++i) ratio.push_back(page[i] / alone[i]);
    indep::Print("  page / fetch, each repetition", ratio, "x");
  }

  // The save as a user does it, on one filled page.
  SPage p;
  fill(p);
  HWND h = p.page->GetHwnd();
  const admin_events::CEventTraitsTable traits = admin_events::CEventTraitsTable::Load(L"Unknown");
  const auto held = eventsModel.State().events;
  const std::string firstLine = ExpectedLine(held.front(), traits), lastLine = ExpectedLine(held.back(), traits);
  auto save = [&] {
    std::filesystem::remove(savePath);
    const double start = indep::Seconds();
    ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(kSaveCommand, BN_CLICKED), 0);
    PumpUntil([&] { return !p.page->CallsOut(); }, "the save");
    const double took = indep::Seconds() - start;
    checkErrors();
    CheckSaved(FileBytes(savePath), events, firstLine, lastLine);
    return took;
  };
  const auto eventCalls = [&] { return model.CallCount(static_cast<std::int32_t>(CallId::GetEvents)); };
  const auto bodyCalls = [&] { return model.CallCount(static_cast<std::int32_t>(CallId::GetEventBodyEx)); };
  const std::size_t eventsBefore = eventCalls(), bodiesBefore = bodyCalls();
  (void)save();
  const std::size_t saveEventCalls = eventCalls() - eventsBefore, saveBodyCalls = bodyCalls() - bodiesBefore;
  std::printf("a save asked for the events in %zu calls and their bodies in %zu\n", saveEventCalls, saveBodyCalls);
  const std::string pageBytes = FileBytes(savePath);

  // The fetch as the save does it: every event, then the bodies.
  const rarod::filter_t allFilter = admin_events::AllEventsFilter();
  auto fetchWithBodies = [&] {
    const EventBatch records = fetch(allFilter, true);
    const auto bodies = bodiesOf(records);
    if (bodies.size() != records.size()) Fail("bodies short");
  };
  {
    const std::size_t e = eventCalls(), b = bodyCalls();
    fetchWithBodies();
    if (eventCalls() - e != saveEventCalls || bodyCalls() - b != saveBodyCalls)
      std::printf("note: the fetch alone made %zu and %zu calls, the save %zu and %zu\n", eventCalls() - e,
                  bodyCalls() - b, saveEventCalls, saveBodyCalls);
  }
  std::vector<double> saves, fetches, saveBeyond;
  for (long r = 0; r < repetitions; ++r) {
    double s = 0, f = 0;
    auto timeFetch = [&] {
      const double start = indep::Seconds();
      fetchWithBodies();
      f = indep::Seconds() - start;
    };
    if (r % 2 == 0) {
      s = save();
      timeFetch();
    } else {
      timeFetch();
      s = save();
    }
    saves.push_back(s);
    fetches.push_back(f);
    saveBeyond.push_back(s - f);
  }
  std::printf("saved file: %zu bytes, %zu lines, whole\n", pageBytes.size(), events);
  indep::Print("save of every event, as a user does it", saves, "ms", 1e3);
  indep::Print("  the events and their bodies fetched alone", fetches, "ms", 1e3);
  indep::Print("  the save beyond the fetch", saveBeyond, "ms", 1e3);

  // The save's own part: the lines and the file of events and bodies fetched
  // before, beside one write of the same bytes. The events and bodies are held
  // as the page's save holds them: each page of events as the client library
  // decoded it, each answer of bodies (512 ids) as it came, and the lines
  // given to the writer 512 events at a time with their bodies.
  std::vector<EventBatch> pages;
  std::vector<std::vector<std::wstring>> answers;
  {
    rarod::filter_t filter = allFilter;
    filter.first = 0;
    for (;;) {
      EventBatch& got = pages.emplace_back();
      cmidGetEvents2(filter, fetchCount, &got);
      for (std::size_t at = 0; at < got.size(); at += kBodiesACall) {
        std::vector<unsigned> ids;
        for (std::size_t i = at; i < std::min(got.size(), at + kBodiesACall); ++i)
          ids.push_back(static_cast<unsigned>(got[i].id));
        std::vector<std::wstring>& some = answers.emplace_back();
        cmidGetEventBodyEx(ids, &some);
        if (some.size() != ids.size()) Fail("a body answer short of ids");
      }
      filter.first = static_cast<std::int32_t>(filter.first + got.size());
      if (got.size() != fetchCount) break;
    }
  }
  struct SStep {
    std::span<const rarod::record_t> records;
    std::span<const std::wstring> bodies;
  };
  std::vector<SStep> steps;
  {
    std::size_t answer = 0, total = 0;
    for (const EventBatch& got : pages) {
      total += got.size();
      for (std::size_t at = 0; at < got.size(); at += kBodiesACall) {
        const std::size_t n = std::min<std::size_t>(kBodiesACall, got.size() - at);
        steps.push_back({std::span<const rarod::record_t>(got).subspan(at, n), answers[answer++]});
      }
    }
    if (total != events) Fail("the part's fetch brought " + std::to_string(total) + " events");
  }
  admin_events::SExportContext context;
  context.traits = &traits;
  context.timeFormat = L"%d-%m-%Y %H:%M:%S";
  const std::wstring separator = admin_events::ExportSeparator(2);
  const std::filesystem::path partPath = root.Path() / "part.csv", directPath = root.Path() / "direct.csv";
  const unsigned workers = admin_events::ExportWorkers();
  auto part = [&] {
    std::FILE* file = std::fopen(partPath.c_str(), "wb");
    if (file == nullptr) Fail("the part's file was not made");
    admin_events::WriteExportBom(file);
    {
      admin_events::CExportFileWriter writer(file, separator, context);
      for (const SStep& step : steps) writer.AddKept(step.records, step.bodies);
      writer.Flush();
    }
    if (std::fclose(file) != 0) Fail("the part's file did not close");
  };
  auto direct = [&] {
    const int fd = ::open(directPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("the direct file was not made");
    const char* at = pageBytes.data();
    std::size_t left = pageBytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, at, left);
      if (n <= 0) Fail("the direct write failed");
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) Fail("the direct file did not close");
  };
  part();
  if (FileBytes(partPath) != pageBytes) Fail("the export writer's file differs from the page's");
  direct();
  if (FileBytes(directPath) != pageBytes) Fail("the direct file differs from the page's");
  std::vector<double> partWall, partCpu, directWall, directCpu, ratio, cpuRatio;
  for (long r = 0; r < repetitions; ++r) {
    std::filesystem::remove(partPath);
    std::filesystem::remove(directPath);
    double pw = 0, pc = 0, dw = 0, dc = 0;
    auto timed = [](const std::function<void()>& run, double& wall, double& cpu) {
      const double w = indep::Seconds(), c = ProcessorSeconds();
      run();
      cpu = ProcessorSeconds() - c;
      wall = indep::Seconds() - w;
    };
    if (r % 2 == 0) {
      timed(part, pw, pc);
      timed(direct, dw, dc);
    } else {
      timed(direct, dw, dc);
      timed(part, pw, pc);
    }
    partWall.push_back(pw);
    partCpu.push_back(pc);
    directWall.push_back(dw);
    directCpu.push_back(dc);
    ratio.push_back(pw / dw);
    cpuRatio.push_back(pc / dc);
  }
  if (FileBytes(partPath) != pageBytes) Fail("the export writer's last file differs from the page's");
  std::printf("the save's own part: the export writer, %u workers, %zu records a chunk\n", workers,
              admin_events::SExportThreads{}.chunk);
  indep::Print("save's own part (lines and file), wall", partWall, "ms", 1e3);
  indep::Print("  processor time, all threads", partCpu, "ms", 1e3);
  indep::Print("one write of the same bytes into a new file, wall", directWall, "ms", 1e3);
  indep::Print("  processor time", directCpu, "ms", 1e3);
  std::printf("%-52s %12.3f x (of the medians; goal <= 1.5)\n", "save's part / direct write, wall",
              indep::Of(partWall).median / indep::Of(directWall).median);
  indep::Print("  each repetition's own ratio, wall", ratio, "x");
  std::printf("%-52s %12.3f x (of the medians)\n", "save's part / direct write, processor",
              indep::Of(partCpu).median / indep::Of(directCpu).median);
  checkErrors();
  console::SetPageErrorReporter(nullptr);
  return 0;
}
