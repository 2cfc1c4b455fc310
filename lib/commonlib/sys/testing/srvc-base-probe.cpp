// A service program built on the common runtime's service host, for its tests.
// Its first argument chooses a behaviour: "run" (wait for the stop request),
// "init-throws" (Init fails), "main-throws" (DoMain fails before it waits). Each
// hook it runs is appended to <machine root>/srvc-base-probe.log.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "commonlib/sys/srvc-base.h"

namespace {

std::string g_behaviour;

void Note(const std::string& line) {
  std::ofstream(std::filesystem::path(std::getenv("KELVO_MACHINE_ROOT")) / "srvc-base-probe.log", std::ios::app)
      << line << "\n";
}

class CProbe : public ob::CSrvcBase<CProbe> {
 public:
  CProbe() : CSrvcBase(L"srvc-base-probe", L"srvc-base-probe") {}

 protected:
  void Init(DWORD, LPWSTR*) override {
    Note("Init");
    if (g_behaviour == "init-throws") throw std::runtime_error("init failed");
  }
  void DoMain() override {
    Note("DoMain");
    if (g_behaviour == "main-throws") throw std::runtime_error("main failed");
    std::unique_lock lock(m_mutex);
    m_stopped.wait(lock, [this] { return m_stop; });
    Note("DoMain ends");
  }
  void DoStop() override {
    Note("DoStop");
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_stopped.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stop = false;
};

}  // namespace

int main(int argc, char** argv) {
  g_behaviour = argc > 1 ? argv[1] : "run";
  try {
    CProbe::Instance().Start();
  } catch (const std::exception&) {
    Note("Start failed");
    return -1;
  }
  Note("Start returned");
  return 0;
}
