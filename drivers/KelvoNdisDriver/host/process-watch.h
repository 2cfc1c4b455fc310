// Ends of processes, from the kernel's process connector, told to the engine so
// that their sessions close. Needs the right to listen to the connector (root).
// The connector serves the first network namespace only: in another one the
// watch looks twice a second at the processes that own sessions (the engine's
// session dump) and tells those gone from /proc.
#pragma once

#include <atomic>
#include <thread>
#include <set>

#include "drivers/KelvoNdisDriver/engine/engine.h"

namespace kndis {

class CProcessWatch {
 public:
  // Throws std::runtime_error when the connector cannot be opened.
  explicit CProcessWatch(CEngine& engine);
  // Whether the watch reads /proc instead of the connector.
  bool Polling() const { return m_socket < 0; }
  ~CProcessWatch();
  CProcessWatch(const CProcessWatch&) = delete;
  CProcessWatch& operator=(const CProcessWatch&) = delete;

 private:
  void Run();
  void Poll();
  CEngine& m_engine;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace kndis
