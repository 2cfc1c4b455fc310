#include "KelvoForest/testing/forest-world.h"

#include <gtest/gtest.h>

#include "commonlib/log/log-settings.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"

namespace forest_test {


rarod_standin::CWorld& ForestWorld() {
  auto& world = rarod_standin::CWorld::Get({.prefix = "forest", .instances = {"", "1", "2", "3", "4"}});
  InstallProduct();
  return world;
}

// The static makes this run once per process, so a value that a test changes is not written again.
void InstallProduct() {
  static const bool installed = [&] {
    std::filesystem::create_directories(InstallFolder());
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    product.SetValue(std::wstring(L"InstallDir"), FromUtf8(InstallFolder().string()));
    // The program's every line, under its one settings key.
    CRegistryKey logging((std::wstring(ob_log::kLoggingKey) + L"KelvoForest").c_str(), HKEY_LOCAL_MACHINE,
                         KEY_ALL_ACCESS, true);
    logging.SetValue(std::wstring(L"LoggingLevel"), DWORD{3});
    return true;
  }();
  (void)installed;
}

std::filesystem::path InstallFolder() {
  return rarod_standin::CWorld::Get().Folder() / "install/";
}

void RegisterInstance(const std::string& id, const std::wstring& server) {
  CRegistryKey key(FromUtf8("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + id).c_str(), HKEY_LOCAL_MACHINE,
                   KEY_ALL_ACCESS | KEY_WOW64_32KEY, true);
  key.SetValue(std::wstring(L"AuthsvcInfoServer"), server);
}

void RemoveRegistrations() {
  // A key that does not exist is passed over; numbers above 9 would stay.
  for (int id = 1; id <= 9; ++id) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + std::to_wstring(id)).c_str());
  }
}

// standin is built from model, so model must stay declared before it.
CTarget::CTarget(std::uint32_t roles, rarod_standin::CListen listen) : standin(model, listen) {
  settings.Install(model);
  settings.AddPrincipal({L"admin@R", L"admin@R", L"", roles, 0, 0});
  settings.SetCurrentPrincipal(L"admin@R");
}

namespace {
std::function<void()> g_later;
void CALLBACK RunLater(HWND window, UINT, UINT_PTR id, DWORD) {
  // A window timer repeats until killed, so it goes before the step, which may pump messages.
  KillTimer(window, id);
  // Moved out first, so that the step may itself call Later.
  auto step = std::move(g_later);
  step();
}
}  // namespace

void Later(HWND page, std::function<void()> step) {
  g_later = std::move(step);
  SetTimer(page, 78, 0, &RunLater);
}

}  // namespace forest_test
