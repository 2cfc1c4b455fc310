// A silent run of the synchronisation wizard as a process: the source's settings
// (a few principals, categories and markers) written to two empty targets
// through their authentication service instances (the workstation's road, the
// world fixture answering them over local RPC), beside the start of /bin/true.
// The goal: at most 1 s per run beyond the pause of 500 ms per target that the
// wizard's progress page adds (the silent mode adds none).
//   bench-forest-silent [repetitions (5)]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "commonlib/registry.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

// Times a child program from spawn to exit, once per repetition for the wizard and once for
// /bin/true, and prints the median and range of both. The source settings and the registry entries
// are set up once before the loop. Each repetition builds fresh target models and servers and
// points instances 2 and 3 at their ports before the wizard starts, so no run finds what an
// earlier one wrote.
extern char** environ;

namespace {

// Returns the wall time in milliseconds, or -1 when the spawn fails. The program is given by path,
// since posix_spawn does not search PATH. A nonzero exit is reported on stderr and its time still
// returned.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // Read before the status is reported, so printing is not part of the measured time.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "exit status %d\n", status);
  return ms;
}

// Widens the id character by character, which suits the ASCII ids used here, and writes to the
// 32-bit registry view.
void Register(const std::string& id, const std::wstring& server) {
  CRegistryKey key(std::wstring(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + std::wstring(id.begin(), id.end())).c_str(),
                   HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS | KEY_WOW64_32KEY, true);
  key.SetValue(std::wstring(L"AuthsvcInfoServer"), server);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A silent run of the synchronisation wizard as a process: the source's settings (a few principals, categories and markers) written to two empty targets through their authentication service instances (the workstation's road, the world fixture answering them over local RPC), beside the start of /bin/true. The goal: at most 1 s per run beyond the pause of 500 ms per target that the wizard's progress page adds (the silent mode adds none). bench-forest-silent [repetitions (5)]", {{"repetitions", 5}});
  const int repetitions = benchRun.Int(0);
  auto& world = rarod_standin::CWorld::Get({.prefix = "bench-forest", .instances = {"", "1", "2", "3"}});
  const auto install = world.Folder() / "install/";
  std::filesystem::create_directories(install);
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"InstallDir"), install.wstring());
  rarod_standin::CSettingsModel source;
  source.Install(world.Model());
  source.AddPrincipal({L"admin@R", L"admin@R", L"", 0x1, 0, 0});
  for (int i = 0; i < 20; ++i) source.AddPrincipal({L"u" + std::to_wstring(i), L"U" + std::to_wstring(i), L"", 0x4, 0, 0});
  source.SetCurrentPrincipal(L"admin@R");
  for (int i = 0; i < 4; ++i) source.AddCategory(L"C" + std::to_wstring(i), L"", i);
  for (int i = 0; i < 50; ++i) source.SetPartaker({L"vm-" + std::to_wstring(i), rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
  // The ids match the instances given to the world, and the target names must match those passed
  // with -l below.
  Register("1", L"SRC");
  Register("2", L"TGT-A");
  Register("3", L"TGT-B");

  std::vector<double> runs, anchors;
  for (int r = 0; r < repetitions; ++r) {
    // Two empty targets each time.
    rarod_standin::CRarodModel modelA, modelB;
    // Declared after the models and before the servers: destruction runs in reverse, so the
    // servers go first and the models last.
    rarod_standin::CSettingsModel a, b;
    a.Install(modelA);
    b.Install(modelB);
    // Each target starts with just the administrator, who is also its current principal.
    for (auto* t : {&a, &b}) {
      t->AddPrincipal({L"admin@R", L"admin@R", L"", 0x1, 0, 0});
      t->SetCurrentPrincipal(L"admin@R");
    }
    rarod_standin::CRarodStandin standinA(modelA), standinB(modelB);
    // The servers are new in each repetition, so the instances must get their ports before the
    // wizard is spawned.
    world.SetInstance("2", {.port = std::to_string(standinA.Port())});
    world.SetInstance("3", {.port = std::to_string(standinB.Port())});
    runs.push_back(RunMs({KELVO_FOREST, "-i", "1", "-s", "true", "-l", "TGT-A;TGT-B", "-r", (world.Folder() / "r.txt").string()}));
    anchors.push_back(RunMs({"/bin/true"}));
  }
  const auto run = bench::Of(runs), anchor = bench::Of(anchors);
  std::printf("silent run to two targets: %.1f ms median (%.1f .. %.1f)\n", run.median, run.min, run.max);
  std::printf("/bin/true:                 %.1f ms median (%.1f .. %.1f)\n", anchor.median, anchor.min, anchor.max);
  // Judged on the wizard's median alone, with the /bin/true time not subtracted: 1000.0 ms is met,
  // 1000.1 ms is not, whatever the maximum.
  std::printf("goal: <= 1000 ms beyond the progress page's pause (silent: no pause): %s\n",
              run.median <= 1000.0 ? "met" : "not met");
  return 0;
}
