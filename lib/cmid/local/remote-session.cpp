/*
 * Supplies the defaults of remote execution: a clock that really waits, and a transport chosen
 * from the environment on each call.
 */
#include "cmid/local/remote-session.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "cmid/local/folder-transport.h"
#include "cmid/local/ssh-transport.h"

namespace cmid_local {

namespace {

class CRealClock : public IRemoteClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }
};

}  // namespace

IRemoteClock& RealClock() {
  // The language builds this once, even when threads race for the first call.
  static CRealClock clock;
  return clock;
}

std::shared_ptr<IRemoteTransport> DefaultTransport() {
  const char* choice = std::getenv("KELVO_REMOTE_EXEC");
  // The match is exact: "Folder" or an empty value gives SSH.
  if (choice != nullptr && std::strcmp(choice, "folder") == 0) return MakeFolderTransport();
  return MakeSshTransport();
}

}  // namespace cmid_local
