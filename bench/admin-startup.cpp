// The console's start: from the process start of KelvoAdmin ("-i 1", a session
// the authentication client has already opened, so the login is answered at
// once) to the first paint of its shell (the frame with banner, navigation
// panel, status bar and the general page, as the reviewed picture shows it), on
// the GUI bench's X server against the daemon stand-in; beside it the bare
// cmidConnectToRarod to the same stand-in in this process. Prints the median
// (min, max) of each in milliseconds and the start's time beyond the connect.
//   bench-admin-startup [repetitions (7)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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
  const bench::CRun benchRun(argc, argv, "The console's start: from the process start of KelvoAdmin (\"-i 1\", a session the authentication client has already opened, so the login is answered at once) to the first paint of its shell (the frame with banner, navigation panel, status bar and the general page, as the reviewed picture shows it), on the GUI bench's X server against the daemon stand-in; beside it the bare cmidConnectToRarod to the same stand-in in this process. Prints the median (min, max) of each in milliseconds and the start's time beyond the connect. bench-admin-startup [repetitions (7)]", {{"repetitions", 7}});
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

  std::vector<double> start, connect;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = Clock::now();
    auto program = bench.Start(KELVOADMIN, {"-i", "1"});
    const xcb_window_t frame = bench.WaitForWindow("Kelvo administration", std::chrono::seconds(30));
    const bool painted = frame != 0 && bench.WindowMatches(frame, "admin-shell.png", {}, std::chrono::seconds(30));
    const auto t1 = Clock::now();
    if (!painted) {
      std::fprintf(stderr, "bench-admin-startup: the shell was not painted\n%s\n", program->Output().c_str());
      return 1;
    }
    start.push_back(Ms(t1 - t0));
    bench.Keys({"Alt_L", "F4"});
    program->Wait(std::chrono::seconds(20));

    std::wstring host = FromUtf8(world.Standin().Address()), port = std::to_wstring(world.Standin().Port());
    const auto c0 = Clock::now();
    cmidConnectToRarod(host, port, 30);
    connect.push_back(Ms(Clock::now() - c0));
  }
  const bench::Stats s = bench::Of(start), c = bench::Of(connect);
  std::printf("start to shell painted %8.1f ms (min %.1f, max %.1f)   bare connect %6.1f ms (min %.1f, max %.1f)   "
              "beyond bare %.1f ms\n",
              s.median, s.min, s.max, c.median, c.min, c.max, s.median - c.median);
  return 0;
}
