// The reservation wizard's main routine: the command line, one running copy per
// instance, the connection, then the wizard's one page until it is finished or
// cancelled. Dialogs, the pause between attempts and the test's hooks come
// through CClusterServices.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KelvoCluster/connection.h"

namespace cluster {

inline constexpr const wchar_t* kInstanceEventPrefix = L"{2955D4A0-D4F6-4AFE-B407-8A750058A29C}";
inline constexpr std::int32_t kCommandLineError = static_cast<std::int32_t>(0x8000FFFF);
inline constexpr int kConnectAttempts = 3;
inline constexpr std::chrono::milliseconds kConnectPause{2000};

class CSettingsPage;

struct CClusterServices {
  IClusterUi* ui = nullptr;
  std::function<void(std::chrono::milliseconds)> pause;
  // Whether the daemon runs here (null: ask the platform).
  std::function<bool()> isLocal;
  // Called when the page is first shown (tests drive the wizard from it).
  std::function<void(CSettingsPage&)> onShown;
};

std::int32_t Run(std::vector<std::wstring> words, CClusterServices& services);

}  // namespace cluster
