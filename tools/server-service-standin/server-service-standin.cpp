// A stand-in of the authentication server's own services (and of authsvc
// instances) for the integrity service's tests: it runs under the platform's
// supervisor under whatever name it was installed as. Its first argument
// chooses how it takes the stop control:
//   (none)       stops, after appending its name to <machine root>/stops.log
//   refuse-stop  accepts no control at all, so a stop is refused; it ends once
//                <machine root>/<name>.release exists
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/program-info.h"
#include "platform/service/protocol.h"
#include "platform/service/service.h"

namespace {

std::string g_behaviour;
std::wstring g_name;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;

std::filesystem::path Root() { return std::getenv("KELVO_MACHINE_ROOT"); }

void Report(DWORD state, DWORD accepted) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
  SetServiceStatus(g_status, &s);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    std::ofstream(Root() / "stops.log", std::ios::app) << platform::svc::ToUtf8(g_name) << "\n";
    std::lock_guard lock(g_mutex);
    g_stop = true;
    g_wake.notify_all();
  }
  return 0;
}

void ServiceMain(DWORD, LPWSTR* argv) {
  g_name = argv[0];
  g_status = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  if (g_behaviour == "refuse-stop") {
    Report(SERVICE_RUNNING, 0);
    const auto release = Root() / (platform::svc::ToUtf8(g_name) + ".release");
    while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    std::unique_lock lock(g_mutex);
    g_wake.wait(lock, [] { return g_stop; });
  }
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "server-service-standin",
          "usage: server-service-standin [refuse-stop]\n"
          "A service program for the supervisor (installed with sc create); not run by hand.\n")) {
    return *status;
  }
  g_behaviour = argc > 1 ? argv[1] : "";
  wchar_t name[] = L"standin";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
