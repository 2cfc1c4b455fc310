// The events page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the events page chosen
// in the navigation panel, filled from the stand-in; a row clicked, new events
// brought by F5; the stand-in's ordered log compared with a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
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

TEST(EventsInTheConsole, ChosenFilledClickedAndRefreshed) {
  CBench bench({.goldens = EVENTS_GOLDENS, .shots = EVENTS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("dave", kPassword);
  auto& world = CWorld::Get({.prefix = "events", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("dave@" + realm.Realm());
  console.SetState(state);
  rarod_standin::CEventsModel events;
  auto sample = rarod_standin::CEventsModel::Sample(30);
  sample.options = {{L"AuditAutorefreshInterval", L"3600"}, {L"AuditFullrefreshFrequency", L"360"}};
  events.SetState(sample);
  events.Install(world.Model());
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "dave", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  bench.Click(frame, 45, 338);  // "Events" in the navigation panel
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page.png", {}, std::chrono::seconds(20))) << program->Output();
  bench.Click(frame, 300, 264);  // a row
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page-selected.png"));
  events.AddEvents(3);
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "events-page-refreshed.png"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  rarod::filter_t asked;
  asked.component = L"*";
  asked.count = 2000;
  asked.category_severity = (7 << 24) | (5 << 10);  // every trait checked
  asked.application = 3;
  const std::vector<std::wstring> options{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"};
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 // the page's load, then its timer's options when shown
                 Call<CallId::GetEventTraits>(c, {1049}), Call<CallId::GetEvents>(c, {asked}),
                 Call<CallId::GetOptions>(c, {options}),
                 // F5: a full refill
                 Call<CallId::GetEvents>(c, {asked})});
}

}  // namespace
