// The console's page switch on the GUI bench's X server against the daemon
// stand-in: from the XTest click on a page's item in the navigation panel to
// the new page's first paint (its caption strip as the settled page shows it,
// grabbed every millisecond from the screen), for every page that loads without
// asking for credentials, each made for the first time: with the stand-in
// answering at once, and with every call delayed 2 s (the page paints, then
// fills). Beside them the anchor: the same switch to the page once it has been
// made and loaded, which shows it without making its window or running its
// loader. Then a hover repaint of a navigation item (from the XTest motion to
// the item's pixels changed) while the rules page's first call is held.
// Prints the median (min, max) of each in milliseconds, and the hover's median
// and 99th percentile.
//   bench-page-switch [rounds (3)] [hovers (200)]
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/ui/testing/bench.h"
#include "rarod/calls.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::ui::testing::CBench;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char kFrameTitle[] = "Kelvo: администрирование";  // the Russian UI a run takes by default

// The pages, by their items in the navigation panel (the frame at its first
// size). The pages that ask for the virtual infrastructure's credentials as
// they load (adapters, integrity, datastores, VLANs) are left out: the prompt
// would stand between two switches.
struct SPage {
  const char* name;
  int itemY;
};
constexpr SPage kPages[] = {{"configuration", 142}, {"users", 170},   {"rules", 198},   {"deployment", 226},
                            {"events", 338},        {"markers", 394}, {"reports", 422}, {"policy sets", 450}};
constexpr int kNavX = 60, kGeneralItemY = 114;
// The page's caption strip, in the frame: drawn with the page's frame, never by
// its data nor by the waiter.
constexpr int kStripX = 212, kStripY = 94, kStripW = 430, kStripH = 26;

// A patch of the screen, 0x00RRGGBB each.
std::vector<std::uint32_t> Grab(CBench& bench, int x, int y, int w, int h) {
  xcb_connection_t* c = bench.X().Conn();
  auto* r = xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, bench.X().Root(), static_cast<int16_t>(x),
                                              static_cast<int16_t>(y), static_cast<std::uint16_t>(w),
                                              static_cast<std::uint16_t>(h), ~0u),
                                nullptr);
  std::vector<std::uint32_t> out;
  if (r == nullptr) return out;
  if (xcb_get_image_data_length(r) == w * h * 4) {
    out.resize(static_cast<std::size_t>(w) * h);
    std::memcpy(out.data(), xcb_get_image_data(r), out.size() * 4);
    for (auto& p : out) p &= 0xFFFFFFu;
  }
  free(r);
  return out;
}

// The patch once it stays the same for 300 ms (5 s at most).
std::vector<std::uint32_t> Settled(CBench& bench, int x, int y, int w, int h) {
  auto last = Grab(bench, x, y, w, h);
  const auto until = Clock::now() + std::chrono::seconds(5);
  auto same = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto next = Grab(bench, x, y, w, h);
    if (next != last) {
      last = std::move(next);
      same = Clock::now();
    } else if (Clock::now() - same > std::chrono::milliseconds(300)) {
      break;
    }
  }
  return last;
}

// Polls the patch every millisecond until it is `picture` (or differs from it,
// `untilDiffers`); the time from t0, or a negative value after 30 s.
double WaitPatch(CBench& bench, int x, int y, int w, int h, const std::vector<std::uint32_t>& picture, Clock::time_point t0,
                 bool untilDiffers = false) {
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    const bool same = Grab(bench, x, y, w, h) == picture;
    if (same != untilDiffers) return Ms(Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void PrintStats(const char* what, const std::vector<double>& samples) {
  const bench::Stats s = bench::Of(samples);
  std::printf("%-62s %8.1f ms (min %.1f, max %.1f; %zu switches)\n", what, s.median, s.min, s.max, samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(
      argc, argv,
      "The console's page switch on the GUI bench against the daemon stand-in: from the click on a page's item in the "
      "navigation panel to the new page's first paint (its caption strip as the settled page shows it), every page "
      "that loads without a credentials prompt made for the first time, with the stand-in answering at once and with "
      "every call delayed 2 s; beside the anchor, the same switch to the page once made and loaded (no window made, "
      "no load run). Then a hover repaint in the navigation panel while the rules page's first call is held (median, "
      "p99). bench-page-switch [rounds (3)] [hovers (200)]",
      {{"rounds", 3, 1, 100}, {"hovers", 200, 10, 100000}}, {.pinAllocator = true});
  const int rounds = benchRun.Int(0);
  const int hovers = benchRun.Int(1);
  CBench bench({.goldens = ADMIN_GOLDENS, .shots = BENCH_SHOTS});
  if (!bench.Error().empty()) {
    std::fprintf(stderr, "bench-page-switch: %s\n", bench.Error().c_str());
    return 1;
  }
  auto& world = rarod_standin::CWorld::Get({.prefix = "bench-pages", .instances = {"1"}});
  world.Reset();
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto vi = infra.State();
  vi.targets = {rarod::target_t(L"WEB", rarod::TARGET_CUSTOM, L"", L"Rack two", L"", 0, 0, L"", 0)};
  infra.SetState(vi);
  rarod_standin::CAccessModel access;
  access.Install(world.Model(), &infra);
  world.SetInstance("1", {});
  {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(L"InstallDir", FromUtf8(std::filesystem::path(KELVOADMIN).parent_path().string()));
  }

  struct SConsole {
    std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
    xcb_window_t frame = 0;
    platform::ui::testing::CRect place;
  };
  const auto start = [&]() -> SConsole {
    SConsole c;
    c.program = bench.Start(KELVOADMIN, {"-i", "1"});
    c.frame = bench.WaitForWindow(kFrameTitle, std::chrono::seconds(30));
    if (c.frame == 0) {
      std::fprintf(stderr, "bench-page-switch: no console frame\n%s\n", c.program->Output().c_str());
      std::exit(1);
    }
    c.place = bench.Geometry(c.frame);
    // The general page shown: its strip stays as it is for a moment.
    Settled(bench, c.place.x + kStripX, c.place.y + kStripY, kStripW, kStripH);
    return c;
  };
  const auto end = [&](SConsole& c) {
    bench.Keys({"Alt_L", "F4"});
    if (c.program->Wait(std::chrono::seconds(20)) < 0) c.program->Stop();
  };
  // A switch: the click on the page's item, then the strip polled until it is
  // the page's. The pointer leaves the panel afterwards.
  const auto timeSwitch = [&](SConsole& c, int itemY, const std::vector<std::uint32_t>& target) {
    const auto t0 = Clock::now();
    bench.Click(c.frame, kNavX, itemY);
    const double took = WaitPatch(bench, c.place.x + kStripX, c.place.y + kStripY, kStripW, kStripH, target, t0);
    bench.Move(c.place.x + 600, c.place.y + 640);
    return took;
  };

  // Each page's strip as its settled page shows it: a first, untimed console.
  std::vector<std::vector<std::uint32_t>> targets;
  {
    SConsole c = start();
    for (const SPage& page : kPages) {
      bench.Click(c.frame, kNavX, page.itemY);
      bench.Move(c.place.x + 600, c.place.y + 640);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      targets.push_back(Settled(bench, c.place.x + kStripX, c.place.y + kStripY, kStripW, kStripH));
    }
    end(c);
  }
  for (std::size_t i = 1; i < targets.size(); ++i) {
    if (targets[i] == targets[i - 1]) {
      std::fprintf(stderr, "bench-page-switch: the pages %s and %s show the same strip\n", kPages[i - 1].name,
                   kPages[i].name);
      return 1;
    }
  }

  std::vector<double> atOnce, delayed, anchor;
  // The same samples by page, for the page's own line.
  std::vector<std::vector<double>> byPage[3];
  for (auto& pages : byPage) pages.resize(std::size(kPages));
  for (int round = 0; round < rounds; ++round) {
    // At once: every page made for the first time, then again once loaded.
    {
      SConsole c = start();
      for (std::size_t i = 0; i < std::size(kPages); ++i) {
        const double took = timeSwitch(c, kPages[i].itemY, targets[i]);
        if (took < 0) {
          std::fprintf(stderr, "bench-page-switch: the %s page was not painted\n", kPages[i].name);
          return 1;
        }
        atOnce.push_back(took);
        byPage[0][i].push_back(took);
        Settled(bench, c.place.x + kStripX, c.place.y + kStripY, kStripW, kStripH);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every load is in
      for (std::size_t i = 0; i < std::size(kPages); ++i) {
        // From the general page each time, as the first visits came from another page.
        bench.Click(c.frame, kNavX, kGeneralItemY);
        Settled(bench, c.place.x + kStripX, c.place.y + kStripY, kStripW, kStripH);
        const double took = timeSwitch(c, kPages[i].itemY, targets[i]);
        if (took >= 0) {
          anchor.push_back(took);
          byPage[2][i].push_back(took);
        }
      }
      end(c);
    }
    // Every call delayed 2 s once the console is up.
    {
      SConsole c = start();
      rarod_standin::CScenario scenario(world.Model());
      for (const auto& call : rarod::kCalls)
        scenario.ChangeStep(static_cast<std::int32_t>(call.id), 0,
                            [](rarod_standin::CStep& s) { s.delay = std::chrono::milliseconds(2000); });
      for (std::size_t i = 0; i < std::size(kPages); ++i) {
        const double took = timeSwitch(c, kPages[i].itemY, targets[i]);
        if (took < 0) {
          std::fprintf(stderr, "bench-page-switch: the %s page was not painted with the calls delayed\n",
                       kPages[i].name);
          return 1;
        }
        delayed.push_back(took);
        byPage[1][i].push_back(took);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      end(c);
    }
  }

  // The hover: the pointer from the general item to the users item and back
  // while the rules page's first call is held; each motion timed to the moment
  // the item it reaches is drawn otherwise.
  std::vector<double> hover;
  {
    rarod_standin::CScenario scenario(world.Model());
    scenario.ChangeStep(static_cast<std::int32_t>(rarod::CallId::EnumTargets), 1,
                        [](rarod_standin::CStep& s) { s.hold = "held"; });
    SConsole c = start();
    bench.Click(c.frame, kNavX, 198);  // the rules page
    if (!scenario.WaitHeld("held")) {
      std::fprintf(stderr, "bench-page-switch: the rules page's first call was not held\n");
      return 1;
    }
    const int itemX = c.place.x + 16, itemW = 160, itemH = 20;
    const int ys[] = {c.place.y + kGeneralItemY - 10, c.place.y + 170 - 10};
    bench.Move(c.place.x + kNavX, c.place.y + kGeneralItemY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < hovers; ++i) {
      const int to = (i + 1) % 2;  // the item the pointer goes to
      const auto before = Settled(bench, itemX, ys[to], itemW, itemH);
      const auto t0 = Clock::now();
      bench.Move(c.place.x + kNavX, ys[to] + 10);
      const double took = WaitPatch(bench, itemX, ys[to], itemW, itemH, before, t0, true);
      if (took >= 0) hover.push_back(took);
    }
    end(c);
    scenario.Release("held");
  }

  PrintStats("switch to a new page, stand-in at once", atOnce);
  PrintStats("switch to a new page, every call delayed 2 s", delayed);
  PrintStats("anchor: switch to the page made and loaded before", anchor);
  std::printf("by page, median ms (at once / delayed 2 s / anchor):");
  for (std::size_t i = 0; i < std::size(kPages); ++i)
    std::printf("  %s %.1f / %.1f / %.1f", kPages[i].name, bench::Median(byPage[0][i]), bench::Median(byPage[1][i]),
                bench::Median(byPage[2][i]));
  std::printf("\n");
  const bench::Stats h = bench::Of(hover);
  std::printf("%-62s %8.1f ms (min %.1f, max %.1f), p99 %.1f ms (%zu motions)\n",
              "hover repaint while a call is held", h.median, h.min, h.max, bench::Percentile(hover, 0.99),
              hover.size());
  return 0;
}
