// Ends of processes, from the kernel's process connector, told to the engine so
// that their sessions close. Needs the right to listen to the connector (root).
#pragma once

#include <atomic>
#include <thread>

#include "drivers/KelvoNdisDriver/engine/engine.h"

namespace kndis {

class CProcessWatch {
 public:
  // Throws std::runtime_error when the connector cannot be joined.
  explicit CProcessWatch(CEngine& engine);
  ~CProcessWatch();
  CProcessWatch(const CProcessWatch&) = delete;
  CProcessWatch& operator=(const CProcessWatch&) = delete;

 private:
  void Run();
  CEngine& m_engine;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace kndis
