// What the console's end-to-end tests share on the GUI bench: the program put
// on the world's machine, and a login typed by XTest into the login dialog.
#pragma once

#include <string>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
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

}  // namespace admin_test
