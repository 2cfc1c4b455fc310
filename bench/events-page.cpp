// The console's events page against the daemon stand-in in process (loopback,
// the real client library): a full fill of 100,000 events into the page's list
// on the headless window layer (until the rows in view are drawn) beside
// fetching them alone; a timer tick that brings 1,000 new ones (its read on the
// page's worker, until its rows are placed and drawn); a find in the list of a
// text no row holds (every row searched, its texts made as the find reaches
// it) beside making every row's texts up front through the list and searching
// them, and a find landing on the middle row; saving all 100,000 to the export file beside fetching
// them with their bodies alone, and the save's own part (the lines of events
// whose bodies were fetched before, and the file; with the export's workers and
// with every line made on one thread, and those lines' making alone, given to
// /dev/null) beside writing the same bytes directly in one call. The save's
// file, and in each repetition the last file of each kind of its own part, are
// checked to hold the save's bytes.
// Prints medians (min, max) in ms, wall time; the save's own part and the
// direct write also in the process's processor time. The fill and its fetch
// are printed for the first repetition apart (the page's first visit) and
// over the repetitions after it.
//   bench-events-page [repetitions (3)] [events (100000)] [export workers (the
//                     machine's: its processors but one, up to four)]
//                     [records per chunk (512)] [saves' own parts a repetition (1)]
// The save's own part and the direct write are timed that many times in each
// repetition, in turn and back to back, then the one-thread lines and their
// making alone as many times, in turn; a run's medians of them are taken over
// repetitions x that many.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "events-page.h"
#include "ui-console/literal-match.h"
#include "platform/ui/commctrl/commctrl.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the process (user and system, every thread, the
// export's workers included) while `f` runs: what a step costs, apart from the
// waits a loaded machine adds. The stand-in's threads are idle meanwhile.
double CpuMs(const std::function<void()>& f) {
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

void Print(const char* what, std::vector<double> v) {
  const auto s = bench::Of(std::move(v));
  std::printf("%-58s %9.1f ms (%.1f, %.1f)\n", what, s.median, s.min, s.max);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The console's events page against the daemon stand-in in process (loopback, the real client library): a full fill of 100,000 events into the page's list on the headless window layer (until the rows in view are drawn) beside fetching them alone; a timer tick that brings 1,000 new ones (until its rows are placed and drawn); saving all 100,000 to the export file beside fetching them with their bodies alone, and the save's own part (the lines of events whose bodies were fetched before, and the file; with the export's workers and with every line made on one thread, and those lines' making alone, given to /dev/null) beside writing the same bytes directly in one call. The save's file and, each repetition, the last file of each kind of its own part are checked to hold the save's bytes. ...", {{"repetitions", 3}, {"count", 100000}, {"threads (0: admin_events::ExportWorkers())", 0, 0}, {"chunk", 512}, {"saves' own parts a repetition", 1}}, {.pinAllocator = true});
  const int repetitions = benchRun.Int(0);
  const std::size_t count = static_cast<std::size_t>(benchRun[1]);
  const unsigned threads = benchRun[2] != 0 ? static_cast<unsigned>(benchRun[2]) : admin_events::ExportWorkers();
  const std::size_t chunk = static_cast<std::size_t>(benchRun[3]);
  const int ownParts = std::max(1, benchRun.Int(4));
  ::setenv("KELVO_UI_HEADLESS", "1", 1);
  ::setenv("TZ", "UTC", 1);
  InitCommonControls();
  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CEventsModel events;
  events.SetState(rarod_standin::CEventsModel::Sample(count));
  events.Install(model);
  rarod_standin::CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);
  const auto folder = benchRun.Folder();
  const auto saved = folder / "bench-events-saved.txt", directPath = folder / "bench-events-direct.txt";
  const auto linesPath = folder / "bench-events-lines.txt";

  std::vector<double> findNone, findPlain, findMiddle;
  std::vector<double> fetch, fill, tick, fetchBodies, save, lines, linesOne, making, write, linesCpu, linesOneCpu,
      writeCpu;
  const auto traits = admin_events::CEventTraitsTable::Load(L"?");
  for (int r = 0; r < repetitions; ++r) {
    events.SetState(rarod_standin::CEventsModel::Sample(count));
    rarod::filter_t filter = admin_events::AllEventsFilter();
    filter.count = static_cast<std::int32_t>(count);
    fetch.push_back(Ms([&] {
      std::size_t n = 0;
      admin_events::RetrieveEvents(filter, 2560, [&](const admin_events::EventBatch& b) { n += b.size(); });
    }));

    // The page: made, loaded, shown (rows made), then one tick of 1,000 more.
    HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900, 600, nullptr, nullptr, nullptr,
                                nullptr);
    admin_events::SEventsPageSeams seams;
    seams.refreshOptions = [](int& interval, int& frequency) {
      interval = 60;
      frequency = 360;
    };
    admin_events::CEventsPage page(nullptr, seams);
    page.FilterValues().recordsLimit = 200000;
    fill.push_back(Ms([&] {
      if (!page.Create(host)) {
        std::fprintf(stderr, "the page could not be made\n");
        std::exit(1);
      }
      while (!page.IsLoaded()) Pump();
      Pump();
      // Shown as the console's shell shows a page whose data is ready: placed
      // over the host and made visible (the page's template is a hidden child),
      // then told it is shown, which makes its rows.
      RECT client{};
      ::GetClientRect(host, &client);
      ::SetWindowPos(page.GetHwnd(), nullptr, 0, 0, client.right, client.bottom,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      ::SendMessageW(page.GetHwnd(), WM_USER + 2, 0, 0);
      while (page.CallsOut()) Pump();
      // The rows in view drawn (their texts are made as they are): what the
      // page left to paint, painted.
      ::RedrawWindow(page.GetHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }));
    if (page.Rows() != static_cast<int>(count)) std::fprintf(stderr, "rows: %d\n", page.Rows());
    if (!::IsWindowVisible(::GetDlgItem(page.GetHwnd(), 1023))) {
      std::fprintf(stderr, "the page's list was not shown: its rows were not drawn\n");
      return 1;
    }
    // A find of a text no row holds: every row's texts made once, as far as
    // the find needs them. Beside it the plain way: every row's six texts
    // asked of the list up front, then searched.
    findNone.push_back(Ms([&] { page.Find(L"no such text", 1); }));
    if (!page.SelectedRows().empty()) std::fprintf(stderr, "a find of no text selected a row\n");
    findPlain.push_back(Ms([&] {
      HWND list = ::GetDlgItem(page.GetHwnd(), 1023);
      std::vector<std::vector<std::wstring>> texts(static_cast<std::size_t>(page.Rows()));
      for (int row = 0; row < page.Rows(); ++row) {
        for (int column = 0; column < 6; ++column) {
          wchar_t text[256] = {};
          LVITEMW item{};
          item.iSubItem = column;
          item.pszText = text;
          item.cchTextMax = 256;
          ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
          texts[static_cast<std::size_t>(row)].emplace_back(text);
        }
      }
      int found = -1;
      for (std::size_t row = 0; row < texts.size() && found < 0; ++row)
        if (ob_console::MatchesLiteral(L"no such text", texts[row])) found = static_cast<int>(row);
      if (found >= 0) std::fprintf(stderr, "the plain find found a row\n");
    }));
    // A find that lands on a row at the middle of the list, from the top.
    findMiddle.push_back(Ms([&] { page.Find(page.CellText(static_cast<int>(count / 2), 1), 1); }));
    if (page.SelectedRows().empty()) std::fprintf(stderr, "a find of the middle row's time found nothing\n");
    events.AddEvents(1000);
    // The tick's read runs on the page's worker: until its rows are placed
    // and drawn.
    tick.push_back(Ms([&] {
      ::SendMessageW(page.GetHwnd(), WM_TIMER, admin_events::kRefreshTimerId, 0);
      while (page.CallsOut()) Pump();
      ::RedrawWindow(page.GetHwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }));
    if (page.Rows() != static_cast<int>(count) + 1000) std::fprintf(stderr, "rows after the tick: %d\n", page.Rows());
    ::DestroyWindow(page.GetHwnd());
    ::DestroyWindow(host);
    events.SetState(rarod_standin::CEventsModel::Sample(count));

    // The records and their bodies, kept for the lines below, held as the
    // page's save holds them: each page of 2,560 events as the client library
    // decoded it (not copied), and the bodies of every 512 of them as their
    // request brought them. The lines take them 512 at a time, as the save
    // adds them.
    std::vector<admin_events::EventBatch> pages;
    std::vector<std::vector<std::wstring>> answers;
    fetchBodies.push_back(Ms([&] {
      rarod::filter_t from = filter;
      from.first = 0;
      for (;;) {
        admin_events::EventBatch& b = pages.emplace_back();
        cmidGetEvents2(from, 2560, &b);
        for (std::size_t i = 0; i < b.size(); i += 512) {
          std::vector<unsigned> ids;
          for (std::size_t k = i; k < b.size() && k < i + 512; ++k) ids.push_back(static_cast<unsigned>(b[k].id));
          cmidGetEventBodyEx(ids, &answers.emplace_back());
        }
        from.first = static_cast<std::int32_t>(from.first + b.size());
        if (b.size() != 2560) break;
      }
    }));
    std::vector<std::pair<std::span<const rarod::record_t>, std::span<const std::wstring>>> steps;
    {
      std::size_t answer = 0;
      for (const auto& b : pages)
        for (std::size_t i = 0; i < b.size(); i += 512)
          steps.emplace_back(std::span(b).subspan(i, std::min<std::size_t>(512, b.size() - i)), answers[answer++]);
    }
    // As the page saves: one writer for every page of events fetched.
    save.push_back(Ms([&] {
      std::FILE* file = std::fopen(saved.c_str(), "w+b");
      admin_events::WriteExportBom(file);
      const admin_events::SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
      admin_events::CExportFileWriter writer(file, L",", context);
      admin_events::RetrieveEvents(filter, 2560, [&](const admin_events::EventBatch& b) { writer.WriteEvents(b); });
      std::fclose(file);
    }));
    // What the save adds to cmid's work: the lines of every event, written,
    // with the machine's workers and with none (every line made on this
    // thread, as before the workers), beside writing the file's bytes in one
    // call. Each kind is checked to leave the very bytes of the save; which
    // goes first turns round each repetition, so that none always comes first
    // after the save's own write. Each writes a new file: truncating the last
    // one would wait for its pages still going to the disk, and the file
    // system starts writing back a file truncated and written again as it
    // closes, both of which would time the disk rather than the save.
    std::ifstream in(saved, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const auto same = [&](const std::filesystem::path& path, const char* what) {
      std::ifstream got(path, std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(got), {}) != bytes) {
        std::fprintf(stderr, "%s: the file differs from the save's\n", what);
        std::exit(1);
      }
    };
    // Each kind of step writes a file of its own, made anew each time (the
    // last one removed first: no new memory taken for each file's pages), and
    // the last of each kind is checked once the steps are done: a check
    // between them would read 16 MB back between two timed steps, and so warm
    // the caches for the next one (the direct write's bytes) and leave the
    // workers idle longer than a save leaves them.
    const auto linesOnePath = std::filesystem::path(linesPath).concat(".one");
    const auto next = [](const std::filesystem::path& path) {
      std::filesystem::remove(path);
      return path;
    };
    const auto linesWith = [&](const admin_events::SExportThreads threads, std::vector<double>& wall,
                               std::vector<double>& cpu) {
      double used = 0;
      const auto path = next(threads.workers == 0 ? linesOnePath : linesPath);
      wall.push_back(Ms([&] { used = CpuMs([&] {
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        admin_events::WriteExportBom(file);
        const admin_events::SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
        admin_events::CExportFileWriter writer(file, L",", context, threads);
        for (const auto& [records, bodies] : steps) writer.AddKept(records, bodies);
        writer.Flush();
        std::fclose(file);
      }); }));
      cpu.push_back(used);
    };
    const auto direct = [&] {
      double used = 0;
      const auto path = next(directPath);
      write.push_back(Ms([&] { used = CpuMs([&] {
        // The plain way: the prepared bytes in one write of a new file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
          std::fprintf(stderr, "the direct write failed\n");
          std::exit(1);
        }
        ::close(fd);
      }); }));
      writeCpu.push_back(used);
    };
    // The lines made on one thread and given to /dev/null: their making
    // alone, without the file's pages (its bytes are not kept to check).
    const auto makingAlone = [&] {
      making.push_back(Ms([&] {
        std::FILE* file = std::fopen("/dev/null", "wb");
        admin_events::WriteExportBom(file);
        const admin_events::SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
        admin_events::CExportFileWriter writer(file, L",", context, {0, chunk});
        for (const auto& [records, bodies] : steps) writer.AddKept(records, bodies);
        writer.Flush();
        std::fclose(file);
      }));
    };
    const admin_events::SExportThreads workers{threads, chunk}, none{0, chunk};
    // The workers' saves and the direct writes in turn, back to back, which
    // goes first turning round each repetition: in the page's save the
    // workers are handed lines every millisecond or so (each add follows a
    // request for bodies), and the processors of a virtual machine that lay
    // idle some tens of milliseconds run the first milliseconds of work after
    // it markedly slower, so a save put among the steps below would time its
    // workers' processors waking rather than the save. The one-thread lines
    // and their making alone come after, in turn.
    for (int k = 0; k < 2 * ownParts; ++k) {
      if ((r + k) % 2 == 0) linesWith(workers, lines, linesCpu);
      else direct();
    }
    for (int k = 0; k < 2 * ownParts; ++k) {
      if ((r + k) % 2 == 0) linesWith(none, linesOne, linesOneCpu);
      else makingAlone();
    }
    same(linesPath, "the lines' file");
    same(linesOnePath, "the one-thread lines' file");
    same(directPath, "the direct file");
    std::filesystem::remove(linesOnePath);
  }
  // The first repetition's fill is the process's first visit of the page (its
  // template, fonts and controls made for the first time, the first fetch over
  // the connection): it is shown apart, and the fills' figures are those of the
  // repetitions after it, as a user's later visits are.
  const std::size_t firstRepeat = fill.size() > 1 ? 1 : 0;
  const auto repeats = [firstRepeat](const std::vector<double>& v) {
    return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(firstRepeat), v.end());
  };
  if (firstRepeat == 1) {
    std::printf("%-58s %9.1f ms, the fetch before it %.1f ms\n", "page: the first fill (the process's first visit)",
                fill[0], fetch[0]);
  }
  Print("fetch the events (cmid alone)", repeats(fetch));
  Print("page: made, loaded and shown with a row per event", repeats(fill));
  {
    // Each repetition's fill less the fetch just before it: the page's own
    // time, taken pair by pair, so the machine's load between the repetitions
    // moves it less than the difference of the two medians.
    std::vector<double> beyond;
    for (std::size_t i = firstRepeat; i < fill.size(); ++i) beyond.push_back(fill[i] - fetch[i]);
    Print("  the page beyond the fetch, each repetition's", beyond);
  }
  Print("page: a tick bringing 1,000 events", tick);
  Print("page: a find no row's texts hold (every row searched)", findNone);
  Print("  the plain way: every row's texts asked of the list, then searched", findPlain);
  Print("page: a find landing on the middle row's time", findMiddle);
  Print("fetch the events and their bodies (cmid alone)", fetchBodies);
  Print("save every event (fetch, bodies, lines, file)", save);
  std::printf("the save's lines and file alone (bodies fetched before), %u workers, chunks of %zu:\n", threads, chunk);
  Print("  lines made by the workers, written as they are ready", lines);
  Print("  lines made on one thread", linesOne);
  Print("  the same lines given to /dev/null (their making alone)", making);
  Print("write the same bytes directly", write);
  Print("the save's lines and file alone, processor time (all threads)", linesCpu);
  Print("  lines made on one thread, processor time", linesOneCpu);
  Print("write the same bytes directly, processor time", writeCpu);
  {
    const auto ratio = [](std::vector<double> a, std::vector<double> b) {
      return bench::Of(std::move(a)).median / bench::Of(std::move(b)).median;
    };
    std::printf("lines and file / direct write (medians): %.2fx with the workers, %.2fx on one thread (goal 1.5x)\n",
                ratio(lines, write), ratio(linesOne, write));
  }
  std::printf("file: %ju bytes, the same in all three\n", static_cast<std::uintmax_t>(std::filesystem::file_size(saved)));
  std::filesystem::remove(saved);
  std::filesystem::remove(directPath);
  std::filesystem::remove(linesPath);
  return 0;
}
