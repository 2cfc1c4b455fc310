/*
 * Sets up the console's machine and daemon state for an end-to-end test, drives the console
 * through real windows and keys, and judges what it shows and how it ends. The installers come
 * before the program is started; the login then yields the frame window that the later steps take.
 * The environment variables set here belong to the whole test process, so one test's choice lasts
 * into the next until it is set again. Lookups report failure to the caller as 0, false or
 * nothing, while the steps that hover, resize and close record test expectations themselves.
 */
#include "console-bench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "console-pages/page-calls.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/utf8.h"

namespace admin_test {

// The setenv replaces a root left by an earlier world, so this has to be called again whenever the
// test moves to another one.
void InstallConsoleOnWorld(rarod_standin::CWorld& world, const std::string& program) {
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  key.SetValue(L"InstallDir", FromUtf8(std::filesystem::path(program).parent_path().string()));
}

// The state is read back after the install and only its principal changed, so the other fields
// keep their values. User carol in realm R becomes carol@R.
void InstallConsoleFamily(rarod_standin::CConsoleModel& console, rarod_standin::CWorld& world, const std::string& user) {
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8(user + "@" + ob_test::TestRealm().Realm());
  console.SetState(state);
}

void NameLevelsInRussian(rarod_standin::CSettingsModel& settings) {
  auto state = settings.State();
  // Bounded by both lists: levels past the fifth keep their names, and with fewer levels the spare
  // names go unused.
  for (std::size_t i = 0; i < state.levels.size() && i < std::size(kLevelsRu); ++i)
    state.levels[i].name = platform::WideFromUtf8(kLevelsRu[i]);
  settings.SetState(state);
}

bool NextRunInEnglish() {
  const char* chosen = std::getenv("KELVO_UI_LANG");
  // Only the exact value "en" counts; unset or anything else means Russian.
  return chosen != nullptr && std::string(chosen) == "en";
}

xcb_window_t LogInConsole(platform::ui::testing::CBench& bench, const std::string& user, const std::string& password) {
  const bool english = NextRunInEnglish();
  const char* loginCaption = english ? kLoginCaption : kLoginCaptionRu;
  const char* frameTitle = english ? kFrameTitle : kFrameTitleRu;
  if (bench.WaitForWindow(loginCaption) == 0) return 0;
  // The keys go to whatever has the focus, so the dialog must be up first. The chain stops at the
  // first step that fails.
  if (!bench.Type(user) || !bench.Keys({"Tab"}) || !bench.Type(password) || !bench.Keys({"Return"})) return 0;
  const xcb_window_t frame = bench.WaitForWindow(frameTitle);
  if (frame != 0 && !bench.WaitForTitle(frame, frameTitle)) return 0;
  return frame;
}

using platform::ui::testing::CBench;
using platform::ui::testing::CImage;

std::optional<platform::ui::testing::SControl> WaitForItem(CBench& bench, xcb_window_t frame, const std::string& name) {
  std::optional<platform::ui::testing::SControl> item;
  // Each poll overwrites the item, so on success it holds the position from the look that found it
  // visible.
  const bool shown = Within(std::chrono::seconds(20), [&] {
    item = bench.Item(frame, name);
    return item && item->visible;
  });
  EXPECT_TRUE(shown) << "item " << name;
  // After a timeout the item may still hold a hidden control, so the wait's result decides, not
  // the item.
  return shown ? item : std::nullopt;
}

SStartedConsole StartAndLogIn(platform::ui::testing::CBench& bench, const std::string& program, const std::string& user,
                              const std::string& password) {
  ::unsetenv("KELVO_UI_LANG");
  // The language is cleared before this start, and the login reads the same variable to choose
  // which captions to wait for. The program is kept even when the login fails.
  SStartedConsole started{bench.Start(program), 0};
  started.frame = LogInConsole(bench, user, password);
  return started;
}

std::vector<rarod_standin::CLoggedCall> LoginCalls(std::uint64_t c) {
  using rarod::CallId;
  using rarod_standin::Call;
  return {Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c), Call<CallId::GetKelvoMode>(c),
          Call<CallId::GetReservationIPs>(c)};
}

std::vector<rarod_standin::CLoggedCall> UsersPageLoad(std::uint64_t c) {
  using rarod::CallId;
  using rarod_standin::Call;
  return {Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::EnumSmarkerLevels>(c),
          Call<CallId::EnumSmarkerCategories>(c), Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::User}),
          Call<CallId::EnumDomains>(c)};
}

bool Differ(const CImage& a, const CImage& b) {
  return a.width != b.width || a.height != b.height || a.pixels != b.pixels;
}

bool SamePatch(const CImage& a, int ax, int ay, const CImage& b, int bx, int by, int width, int height) {
  // A patch reaching outside either image is a mismatch, so At is never asked for a pixel beyond
  // the edge.
  if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax + width > a.width || bx + width > b.width ||
      ay + height > a.height || by + height > b.height)
    return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (a.At(ax + x, ay + y) != b.At(bx + x, by + y)) return false;
  return true;
}

void ExpectTheConsoleEndsWithinTheBound(platform::ui::testing::CProgramUnderTest& program,
                                        rarod_standin::CScenario& scenario, int status) {
  const auto bound = std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(5);
  const auto closing = std::chrono::steady_clock::now();
  const int ended = program.Wait(bound);
  const auto took = std::chrono::steady_clock::now() - closing;
  // Let go only after the wait has been timed; released earlier, the call could finish and the
  // close would no longer be tested with it held.
  scenario.Release("held");
  EXPECT_EQ(ended, status) << program.Output();
  EXPECT_LT(took, bound);
  if (ended != status) program.Wait();
}

void ExpectTheConsoleLivesWhileHeld(CBench& bench, xcb_window_t frame, platform::ui::testing::CProgramUnderTest& program,
                                    rarod_standin::CScenario& scenario, const char* hoverItem,
                                    const char* generalGolden) {
  // A hover over a navigation item (not the page's own) is painted while the call is out.
  const CImage still = bench.Window(frame);
  const auto place = bench.Geometry(frame);
  const auto hovered = bench.Item(frame, hoverItem);
  ASSERT_TRUE(hovered.has_value()) << hoverItem;
  // Item rectangles are relative to the frame and the pointer is moved in screen coordinates:
  // frame at 100, item at 10 and 90 wide gives 100 + 10 + 30 = 140.
  bench.Move(place.x + hovered->rect.x + hovered->rect.width / 3, place.y + hovered->rect.y + hovered->rect.height / 2);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return Differ(bench.Window(frame), still); }))
      << "the hover was not painted";
  // Another page is opened and drawn: its title shows (the pointer moved off the panel).
  EXPECT_TRUE(bench.ClickItem(frame, kGeneralItem));
  // A highlight left under the pointer would otherwise show in the picture compared below.
  bench.Move(place.x + 400, place.y + 600);
  EXPECT_TRUE(Within(std::chrono::seconds(5), [&] {
    for (const auto& c : bench.Controls(frame))
      if (c.id == kIdPageTitle && c.visible && c.text == kGeneralTitleRu) return true;
    return false;
  })) << "the general page was not shown";
  if (generalGolden != nullptr) {
    EXPECT_TRUE(bench.WindowMatches(frame, generalGolden, {}, std::chrono::seconds(5)));
  }
  // The frame moves and grows: its title bar's buttons are drawn again at its new right edge.
  const CImage small = bench.Window(frame);
  // (Within the bench's screen, which a grab does not leave.)
  const std::uint32_t values[] = {static_cast<std::uint32_t>(place.x - 30), static_cast<std::uint32_t>(place.y - 20),
                                  static_cast<std::uint32_t>(place.width + 24),
                                  static_cast<std::uint32_t>(place.height + 16)};
  // X reads the values in the order of the mask's bits: x, y, width, height.
  xcb_configure_window(bench.X().Conn(), frame,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  // xcb buffers requests; the flush sends this one before the polling starts.
  xcb_flush(bench.X().Conn());
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] {
    const auto moved = bench.Geometry(frame);
    if (moved.x != place.x - 30 || moved.width != place.width + 24) return false;
    const CImage grown = bench.Window(frame);
    // Both patches are measured from the right edge: with widths 800 and 824, columns 740 to 795
    // of the old picture must equal 764 to 819 of the new one. Buttons left at their old place
    // fail this.
    return grown.width == moved.width && SamePatch(small, small.width - 60, 2, grown, grown.width - 60, 2, 56, 16);
  })) << "the moved frame was not drawn again";

  // Closed with the call still held: the program ends within the page's bound.
  EXPECT_TRUE(bench.ClickControl(frame, kIdPageTitle));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  ExpectTheConsoleEndsWithinTheBound(program, scenario, 1);
}

}  // namespace admin_test
