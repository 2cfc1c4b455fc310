// What the console's end-to-end tests share on the GUI bench: the program put
// on the world's machine, and a login typed by XTest into the login dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/within.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-call-log.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace admin_test {

// The login dialog's and the frame's titles in a console run in English
// (KELVO_UI_LANG=en) and in Russian, the language a run takes by default.
inline constexpr char kLoginCaption[] = "Connect to the management server";
inline constexpr char kFrameTitle[] = "Kelvo administration";
inline constexpr char kLoginCaptionRu[] = "Подключение к серверу управления";
inline constexpr char kFrameTitleRu[] = "Kelvo: администрирование";
// The titles of the language the next console started will speak.
bool NextRunInEnglish();

// The console runs on the world's machine (its "rarod" service, the topology
// interface) whatever bench was made since; the installation's key names the
// folder of `program`, where the programs and modules lie.
void InstallConsoleOnWorld(rarod_standin::CWorld& world, const std::string& program);

// Puts the console's own family on the world's daemon, with `user` of the test
// realm as the principal the daemon says is logged in.
void InstallConsoleFamily(rarod_standin::CConsoleModel& console, rarod_standin::CWorld& world, const std::string& user);

// The server's five levels under Russian names, as a Russian server's
// administrator would name them, so that a Russian run shows no English.
inline constexpr const char* kLevelsRu[] = {"Несекретно", "Для служебного пользования", "Конфиденциально",
                                            "Секретно", "Совершенно секретно"};
void NameLevelsInRussian(rarod_standin::CSettingsModel& settings);

// Types the user and the password into the login dialog and waits for the
// console's frame: the frame, or 0 when either did not come.
xcb_window_t LogInConsole(platform::ui::testing::CBench& bench, const std::string& user, const std::string& password);

// The console `program` started in the run's own language (Russian, whatever
// KELVO_UI_LANG said) and `user` logged in: the program, and its frame (0 when
// the login did not bring it).
struct SStartedConsole {
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
  xcb_window_t frame = 0;
};
SStartedConsole StartAndLogIn(platform::ui::testing::CBench& bench, const std::string& program, const std::string& user,
                              const std::string& password);

// The stand-in's log of a console's login on connection c: the principal, the
// proxy's domain, the mode the banner shows and the reservation pair the
// title shows.
std::vector<rarod_standin::CLoggedCall> LoginCalls(std::uint64_t c);
// The users page's load on connection c: the principals, the marker levels and
// categories, the principals' markers, the trusted domains.
std::vector<rarod_standin::CLoggedCall> UsersPageLoad(std::uint64_t c);
// The calls of `first`, then those of each list of `then`, in their order.
template <typename... Lists>
std::vector<rarod_standin::CLoggedCall> Then(std::vector<rarod_standin::CLoggedCall> first, Lists... then) {
  (first.insert(first.end(), std::make_move_iterator(then.begin()), std::make_move_iterator(then.end())), ...);
  return first;
}

using ob_test::Within;

// The navigation item of `name` once it is shown (within 20 s; a failure
// names it), or nothing.
std::optional<platform::ui::testing::SControl> WaitForItem(platform::ui::testing::CBench& bench, xcb_window_t frame,
                                                           const std::string& name);

bool Differ(const platform::ui::testing::CImage& a, const platform::ui::testing::CImage& b);
// Whether the patch of `a` at (ax, ay) is the patch of `b` at (bx, by).
bool SamePatch(const platform::ui::testing::CImage& a, int ax, int ay, const platform::ui::testing::CImage& b, int bx,
               int by, int width, int height);

// The navigation panel's items the step below uses: the reports' and the
// general page's; the general page's title, whose click takes the keyboard to
// the frame, and what it says in a Russian run.
inline constexpr char kReportsItem[] = "331", kGeneralItem[] = "1271";
inline constexpr int kIdPageTitle = 1006;
inline constexpr char kGeneralTitleRu[] = "Общие сведения";

// The close of a console whose daemon call is still held: the program ends
// within the pages' close bound with `status`; then the scenario's hold "held"
// is let go (and a program that did not end is waited for).
void ExpectTheConsoleEndsWithinTheBound(platform::ui::testing::CProgramUnderTest& program,
                                        rarod_standin::CScenario& scenario, int status);

// While the scenario holds its call "held" in a console that speaks Russian: a hover over `hoverItem` (an item
// of the navigation panel that is not the page's own) is painted, the general
// page is opened and shows its title (matching `generalGolden` too when one is
// given), the frame moves and grows and is drawn again (its title bar's buttons
// at its new right edge), and Alt+F4 ends the program with 1 within the bound,
// the call still held; then the hold is let go.
void ExpectTheConsoleLivesWhileHeld(platform::ui::testing::CBench& bench, xcb_window_t frame,
                                    platform::ui::testing::CProgramUnderTest& program,
                                    rarod_standin::CScenario& scenario, const char* hoverItem = kReportsItem,
                                    const char* generalGolden = nullptr);

}  // namespace admin_test
