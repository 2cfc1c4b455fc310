// One synchronisation write of a large bundle to an empty target (the daemon
// stand-in with its settings model, on loopback) against the rate of a trivial
// call on the same connection, measured beside it: the write makes one round
// trip per object, so its calls per second should stay near the trivial rate.
//   bench-cfgsync-set [repetitions (3)]
// Bundle: 2,000 principals, 32 categories (a category is one bit of a 32-bit
// bitset, so 32 is the most a server holds), 50 sets of 100 policies linked to
// levels and categories, 20,000 object markers. A second anchor: the marker
// export alone, whose requests carry credentials as every write call's do.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

cfgsync::CfgSettings Bundle() {
  cfgsync::CfgSettings b;
  for (int i = 0; i < 2000; ++i) {
    const std::wstring name = L"user" + std::to_wstring(i) + L"@KELVO.TEST";
    b.principals.push_back({name, name, L"", 0x4, 0, 0});
  }
  for (int i = 0; i < 32; ++i) {
    b.categories.push_back({static_cast<std::int32_t>(1u << i), L"Category " + std::to_wstring(i), L"", i});
  }
  b.levels = rarod_standin::CSettingsModel::FreshState().levels;
  for (int s = 0; s < 50; ++s) {
    cfgsync::PolicySetEntry entry{{s + 1, L"Set " + std::to_wstring(s), L"", {}}, {}, {}};
    for (int p = 0; p < 100; ++p) {
      entry.policies.push_back({L"policy-" + std::to_wstring(p), L"", L"", p % 2 == 0,
                                {{1, L"string", L"value", L"", false, L"x"}}});
    }
    if (s < 5) entry.links.push_back({static_cast<std::uint32_t>((s + 1) * 1000), L"", L"", -1});
    if (s < 32) entry.links.push_back({1u << s, L"Category " + std::to_wstring(s), L"", s});
    b.policies.push_back(std::move(entry));
  }
  for (int i = 0; i < 20000; ++i) {
    b.partakers.push_back({L"vm-" + std::to_wstring(i), rarod::partaker_type_t::VirtualMachine, 2000, 0,
                           static_cast<std::int32_t>(1u << (i % 32))});
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "One synchronisation write of a large bundle to an empty target (the daemon stand-in with its settings model, on loopback) against the rate of a trivial call on the same connection, measured beside it: the write makes one round trip per object, so its calls per second should stay near the trivial rate. bench-cfgsync-set [repetitions (3)] Bundle: 2,000 principals, 32 categories (a category is one bit of a 32-bit bitset, so 32 is the most a server holds), 50 sets of 100 policies linked to levels and categories, 20,000 object markers. A second anchor: the marker export alone, whose requests carry ...", {{"repetitions", 3}}, {.pinAllocator = true});
  const int repetitions = benchRun.Int(0);
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  settings.Install(model);
  rarod_standin::CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
  const cfgsync::CfgSettings bundle = Bundle();

  std::vector<double> trivial, markers, writes;
  std::size_t calls = 0;
  for (int r = 0; r < repetitions; ++r) {
    trivial.push_back(bench::PerSecond(20000, [](int) { cmidGetProxyRole(); }));
    // The export the marker writer uses, called directly: two round trips each
    // (the server's role, then the marker), a password block in the request.
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    markers.push_back(2 * bench::PerSecond(5000, [](int i) {
      cmidSetObjectSmarkers({}, {L"raw-" + std::to_wstring(i)}, rarod::partaker_type_t::VirtualMachine, {2000, 0, 1});
    }));
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    settings.ClearCalls();
    cfgsync::CfgSync sync(cfgsync::CfgSync::UseOpenConnection{});
    const auto start = std::chrono::steady_clock::now();
    const auto lines = sync.Set(bundle, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    calls = settings.Calls().size();
    writes.push_back(static_cast<double>(calls) / seconds);
    std::size_t failed = 0;
    for (const auto& l : lines) failed += l.outcome == cfgsync::Failed;
    if (failed != 0) std::printf("warning: %zu failed lines\n", failed);
  }
  const auto t = bench::Of(trivial), m = bench::Of(markers), w = bench::Of(writes);
  std::printf("trivial call     %9.0f calls/s (min %.0f, max %.0f)\n", t.median, t.min, t.max);
  std::printf("marker export    %9.0f calls/s (min %.0f, max %.0f)\n", m.median, m.min, m.max);
  std::printf("Set, %zu calls %9.0f calls/s (min %.0f, max %.0f)\n", calls, w.median, w.min, w.max);
  std::printf("ratio to trivial %9.2f\n", w.median / t.median);
  std::printf("ratio to export  %9.2f\n", w.median / m.median);
  return 0;
}
