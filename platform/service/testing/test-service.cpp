// A small service program for the service tests. Its command line (the image
// path's arguments) chooses a behaviour:
//   hold-start  stay start-pending until the file <machine root>/<name>.go exists
//   fail-init   report start-pending, then stopped with exit code 0x80004004
//   fail-own    report start-pending, then stopped with its own code 42 (under
//               ERROR_SERVICE_SPECIFIC_ERROR)
//   slow-stop   on stop, stay stop-pending (wait hint 3000) until <name>.release exists
//   (none)      report running at once
// It accepts stop and shutdown; control 200 is only written down, control 201
// makes the program die as a crash would. Every control and the main routine's
// arguments are appended to <machine root>/<name>.log; "stop <name>" goes to
// <machine root>/services.order when it is told to stop, so the order in which
// several test services were stopped can be read back.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/base/errors.h"
#include "platform/service/protocol.h"
#include "platform/service/service.h"

namespace {

std::string g_behaviour;
std::wstring g_name;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_mutex;
std::condition_variable g_stopRequested;
bool g_stop = false;

std::filesystem::path Root() { return std::getenv("KELVO_MACHINE_ROOT"); }

void Note(const std::string& line) {
  std::ofstream(Root() / (platform::svc::ToUtf8(g_name) + ".log"), std::ios::app) << line << "\n";
}

void Report(DWORD state, DWORD accepted, DWORD checkPoint, DWORD waitHint) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, checkPoint, waitHint};
  SetServiceStatus(g_status, &s);
}

void NoteOrder(const std::string& what) {
  std::ofstream(Root() / "services.order", std::ios::app) << what << " " << platform::svc::ToUtf8(g_name) << "\n";
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  Note("control " + std::to_string(control));
  if (control == SERVICE_CONTROL_STOP) NoteOrder("stop");
  if (control == 201) ::_exit(3);
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING, 0, 1, 3000);
    if (g_behaviour == "slow-stop") {
      std::thread([] {
        const auto release = Root() / (platform::svc::ToUtf8(g_name) + ".release");
        while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(g_mutex);
        g_stop = true;
        g_stopRequested.notify_all();
      }).detach();
      return 0;
    }
    std::lock_guard lock(g_mutex);
    g_stop = true;
    g_stopRequested.notify_all();
  }
  return 0;
}

void ServiceMain(DWORD argc, LPWSTR* argv) {
  g_name = argv[0];
  std::string args = "args";
  for (DWORD i = 0; i < argc; ++i) args += " " + platform::svc::ToUtf8(argv[i]);
  g_status = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  Note(args);
  Report(SERVICE_START_PENDING, 0, 1, 3000);
  if (g_behaviour == "fail-init") {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 5, 0x80004004u, 0, 0, 0};
    SetServiceStatus(g_status, &s);
    return;
  }
  if (g_behaviour == "fail-own") {
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 42, 0, 0};
    SetServiceStatus(g_status, &s);
    return;
  }
  if (g_behaviour == "hold-start") {
    const auto go = Root() / (platform::svc::ToUtf8(g_name) + ".go");
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);
  std::unique_lock lock(g_mutex);
  g_stopRequested.wait(lock, [] { return g_stop; });
  Report(SERVICE_STOPPED, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  g_behaviour = argc > 1 ? argv[1] : "";
  wchar_t name[] = L"test";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
