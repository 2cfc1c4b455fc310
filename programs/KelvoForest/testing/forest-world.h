// The world of the wizard's tests: the shared daemon stand-in world with the
// instances "1" (the source's), "2" and "3", the product installed in a folder
// of the machine root (the session logs go under it), and a target stand-in
// with the settings model.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/user/winuser.h"

#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace forest_test {

// The workstation's world: instances "1" to "4" served.
rarod_standin::CWorld& ForestWorld();
// The product in the world made first: its folder and its logging at INFO.
void InstallProduct();
// The installation folder (ends with "/").
std::filesystem::path InstallFolder();
// Registers an instance of the local authentication service for a server name.
void RegisterInstance(const std::string& id, const std::wstring& server);
void RemoveRegistrations();

// A daemon with the settings model and an administrator as its current user.
struct CTarget {
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CRarodStandin standin;
  explicit CTarget(std::uint32_t roles = 0x1, rarod_standin::CListen listen = {});
};

// Runs `step` once the page is shown and painted (a timer comes last).
void Later(HWND page, std::function<void()> step);

}  // namespace forest_test
