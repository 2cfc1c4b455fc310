// The console's dialog host under the GUI bench with the daemon stand-in beside:
// the general page comes up once its loader has posted, showing the build's
// version; a page whose enumeration is held at the stand-in stays hidden while
// the user moves away and back, and shows once loaded; F5 loads it again and
// Ctrl+F5 does not; closing the host during a held enumeration takes the window
// down within the loader's bound, while the call is still held, and the program
// ends cleanly (built with the address checks) once the call returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-directory.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CProgramUnderTest;
using rarod::CallId;
using rarod_standin::Call;

// Waits (twenty seconds at most) until the program has printed `text`.
bool WaitForOutput(const CProgramUnderTest& program, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (program.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ConsoleHostX11, PagesComeUpThroughTheirLoaders) {
  CBench bench({.goldens = HOST_DATA, .shots = HOST_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = rarod_standin::CWorld::Get({.prefix = "console-host"});
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CDirectoryModel directory;
  directory.Install(beside.Model());
  rarod_standin::CDirectoryModel::SState state;
  for (const wchar_t* name : {L"alice@CORP.EXAMPLE", L"bob@CORP.EXAMPLE", L"carol@CORP.EXAMPLE"})
    state.principals.push_back({name, L"", L"", 0, 0, 0});
  directory.SetState(state);
  rarod_standin::CScenario scenario(beside.Model());
  scenario.Nth<CallId::EnumPrincipals>(1).Hold("first");
  scenario.Nth<CallId::EnumPrincipals>(3).Hold("third");

  auto program = bench.Start(CONSOLE_HOST);
  const xcb_window_t top = bench.WaitForWindow("Console host: General loaded 1");
  ASSERT_NE(top, 0u) << program->Output();
  // The build's version, short and full.
  static_assert(std::string_view(PROJECT_VERSION) == "1.0.0", "the golden shows version 1.0.0.0");
  EXPECT_TRUE(bench.WindowMatches(top, "host-general.png"));

  // The principals' enumeration is held: the page stays hidden, here and after
  // moving away and back.
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loading")) << bench.Title(top);
  ASSERT_TRUE(scenario.WaitHeld("first"));
  EXPECT_TRUE(bench.WindowMatches(top, "host-loading.png"));
  EXPECT_TRUE(bench.Keys({"Control_L", "1"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: General loaded 1")) << bench.Title(top);
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loading")) << bench.Title(top);
  scenario.Release("first");
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1")) << bench.Title(top);
  EXPECT_TRUE(bench.WindowMatches(top, "host-principals.png"));

  // Ctrl+F5 is no reload; F5 is.
  EXPECT_TRUE(bench.Keys({"Control_L", "F5"}));
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 2")) << bench.Title(top);
  EXPECT_EQ(beside.Model().LoggedCallCount(), 2u);

  // Closing during a held enumeration: the window goes within the loader's bound
  // while the call is still held; the program ends once it returns.
  EXPECT_TRUE(bench.Keys({"F5"}));
  ASSERT_TRUE(scenario.WaitHeld("third"));
  bench.Click(top, 627, 10);  // the frame's close box
  EXPECT_TRUE(WaitForOutput(*program, "closed")) << program->Output();
  EXPECT_TRUE(program->Running());
  scenario.Release("third");
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_NE(program->Output().find("ended"), std::string::npos) << program->Output();

  beside.Expect({Call<CallId::EnumPrincipals>(1, {L"*", false}), Call<CallId::EnumPrincipals>(1, {L"*", false}),
                 Call<CallId::EnumPrincipals>(1, {L"*", false})});
}

}  // namespace
