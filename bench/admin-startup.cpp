// The console's start: from the process start of KelvoAdmin ("-i 1", a session
// the authentication client has already opened, so the login is answered at
// once) to the first paint of its shell (the frame with banner, navigation
// panel, status bar and the general page, as the reviewed picture shows it), on
// the GUI bench's X server against the daemon stand-in; beside it the bare
// cmidConnectToRarod to the same stand-in in this process, and a Tk program of
// the same shape (admin-shape.tcl) started the same way. Both programs are timed
// to the moment their window shows the picture it settles to, grabbed every
// millisecond (a first start of each, untimed, gives that picture; the
// console's is checked against its golden). Prints the median (min, max) of
// each in milliseconds, the start's time beyond the connect, and its ratio to
// the Tk program's.
//   bench-admin-startup [repetitions (7)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The console's start: from the process start of KelvoAdmin (\"-i 1\", a session the authentication client has already opened, so the login is answered at once) to the first paint of its shell (the frame with banner, navigation panel, status bar and the general page, as the reviewed picture shows it), on the GUI bench's X server against the daemon stand-in; beside it the bare cmidConnectToRarod to the same stand-in in this process. Beside it a Tk program of the same shape, timed the same way (to the window showing the picture it settles to). Prints the median (min, max) of each in milliseconds, the start's time beyond the connect and its ratio to the Tk program's. bench-admin-startup [repetitions (7)]", {{"repetitions", 7}});
  const int repetitions = benchRun.Int(0);
  platform::ui::testing::CBench bench({.goldens = ADMIN_GOLDENS, .shots = BENCH_SHOTS});
  if (!bench.Error().empty()) {
    std::fprintf(stderr, "bench-admin-startup: %s\n", bench.Error().c_str());
    return 1;
  }
  auto& world = rarod_standin::CWorld::Get({.prefix = "bench-admin", .instances = {"1"}});
  world.Reset();
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  world.SetInstance("1", {});
  {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(L"InstallDir", FromUtf8(std::filesystem::path(KELVOADMIN).parent_path().string()));
  }

  // Both programs are timed the same way: from the process start until their
  // window shows the picture it settles to, grabbed every millisecond and
  // compared with that picture as a first, untimed start of the same program
  // left it (the console's checked against its reviewed golden first).
  const auto waitFor = [&](xcb_window_t window, const platform::ui::testing::CImage& picture, Clock::time_point t0) {
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
      const auto now = bench.Window(window);
      if (now.width == picture.width && now.height == picture.height && now.pixels == picture.pixels) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  const auto settled = [&](xcb_window_t window) {
    auto last = bench.Window(window);
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto next = bench.Window(window);
      if (next.pixels == last.pixels) return next;
      last = std::move(next);
    }
    return last;
  };

  platform::ui::testing::CImage shell, shape;
  std::vector<double> start, connect;
  for (int i = 0; i <= repetitions; ++i) {
    const auto t0 = Clock::now();
    auto program = bench.Start(KELVOADMIN, {"-i", "1"});
    const xcb_window_t frame = bench.WaitForWindow("Kelvo: администрирование", std::chrono::seconds(30));  // the Russian UI
    const bool painted = frame != 0 && (i == 0 ? static_cast<bool>(bench.WindowMatches(frame, "admin-shell.png", {},
                                                                                       std::chrono::seconds(30)))
                                               : waitFor(frame, shell, t0));
    const auto t1 = Clock::now();
    if (!painted) {
      std::fprintf(stderr, "bench-admin-startup: the shell was not painted\n%s\n", program->Output().c_str());
      return 1;
    }
    if (i == 0) shell = settled(frame);
    else start.push_back(Ms(t1 - t0));
    bench.Keys({"Alt_L", "F4"});
    program->Wait(std::chrono::seconds(20));

    std::wstring host = FromUtf8(world.Standin().Address()), port = std::to_wstring(world.Standin().Port());
    const auto c0 = Clock::now();
    cmidConnectToRarod(host, port, 30);
    if (i > 0) connect.push_back(Ms(Clock::now() - c0));
  }
  // The anchor: a Tk program of the same shape, on the same X server.
  std::vector<double> tk;
  for (int i = 0; i <= repetitions; ++i) {
    const auto t0 = Clock::now();
    auto program = bench.Start(WISH, {ADMIN_SHAPE});
    const xcb_window_t window = bench.WaitForWindow("Kelvo shape", std::chrono::seconds(30));
    bool painted = false;
    if (i == 0) {
      while (window != 0 && !painted && Clock::now() - t0 < std::chrono::seconds(30)) {
        painted = program->Output().find("painted") != std::string::npos;
        if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (painted) shape = settled(window);
    } else {
      painted = window != 0 && waitFor(window, shape, t0);
    }
    const auto t1 = Clock::now();
    if (!painted) {
      std::fprintf(stderr, "bench-admin-startup: the Tk anchor did not paint\n%s\n", program->Output().c_str());
      return 1;
    }
    if (i > 0) tk.push_back(Ms(t1 - t0));
    program->Stop();
  }
  const bench::Stats s = bench::Of(start), c = bench::Of(connect), t = bench::Of(tk);
  std::printf("start to shell painted %8.1f ms (min %.1f, max %.1f)   bare connect %6.1f ms (min %.1f, max %.1f)   "
              "beyond bare %.1f ms\n",
              s.median, s.min, s.max, c.median, c.min, c.max, s.median - c.median);
  std::printf("Tk program of the same shape, start to painted %8.1f ms (min %.1f, max %.1f)   the console beyond its "
              "connect against it: %.2fx\n",
              t.median, t.min, t.max, (s.median - c.median) / t.median);
  return 0;
}
