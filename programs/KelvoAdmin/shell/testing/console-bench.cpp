#include "console-bench.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/utf8.h"

namespace admin_test {

void InstallConsoleOnWorld(rarod_standin::CWorld& world, const std::string& program) {
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  key.SetValue(L"InstallDir", FromUtf8(std::filesystem::path(program).parent_path().string()));
}

void InstallConsoleFamily(rarod_standin::CConsoleModel& console, rarod_standin::CWorld& world, const std::string& user) {
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8(user + "@" + ob_test::TestRealm().Realm());
  console.SetState(state);
}

void NameLevelsInRussian(rarod_standin::CSettingsModel& settings) {
  auto state = settings.State();
  for (std::size_t i = 0; i < state.levels.size() && i < std::size(kLevelsRu); ++i)
    state.levels[i].name = platform::WideFromUtf8(kLevelsRu[i]);
  settings.SetState(state);
}

bool NextRunInEnglish() {
  const char* chosen = std::getenv("KELVO_UI_LANG");
  return chosen != nullptr && std::string(chosen) == "en";
}

xcb_window_t LogInConsole(platform::ui::testing::CBench& bench, const std::string& user, const std::string& password) {
  const bool english = NextRunInEnglish();
  const char* loginCaption = english ? kLoginCaption : kLoginCaptionRu;
  const char* frameTitle = english ? kFrameTitle : kFrameTitleRu;
  if (bench.WaitForWindow(loginCaption) == 0) return 0;
  if (!bench.Type(user) || !bench.Keys({"Tab"}) || !bench.Type(password) || !bench.Keys({"Return"})) return 0;
  const xcb_window_t frame = bench.WaitForWindow(frameTitle);
  if (frame != 0 && !bench.WaitForTitle(frame, frameTitle)) return 0;
  return frame;
}

}  // namespace admin_test
