// The body of the authentication service: creates the service's parts in a
// fixed order (Init), starts them and waits for the stop (DoMain), and takes
// them down in a fixed order (DoStop). The working thread runs the I/O service
// with the server connection, its peers and calls, and the configuration's
// reactions.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/sys/srvc-base.h"

namespace authsvc_host {

class CRegistryWatchdog;

class CAuthsvcSrvcImpl final : public ob::CSrvcBase<CAuthsvcSrvcImpl> {
 public:
  CAuthsvcSrvcImpl();
  ~CAuthsvcSrvcImpl() override;

  // The process's instance number, as the command line gave it (before Start).
  void SetInstance(const std::wstring& instance) { m_instance = instance; }

 protected:
  void Init(DWORD argc, LPWSTR* argv) override;
  void DoMain() override;
  void DoStop() override;

 private:
  struct Parts;
  std::wstring m_instance;
  std::mutex m_stopMutex;
  std::condition_variable m_stopSignal;
  bool m_stop = false;
  std::unique_ptr<Parts> m_parts;
};

// Watches a registry key (and its subkeys) and posts the handler to the I/O
// service after every change, until it is destroyed. Its waiting thread only
// waits: the handler runs on the working thread.
class CRegistryWatchdog {
 public:
  // Throws CObError when the key cannot be opened or watched.
  CRegistryWatchdog(const std::string& key, std::function<void()> post);
  ~CRegistryWatchdog();
  CRegistryWatchdog(const CRegistryWatchdog&) = delete;
  CRegistryWatchdog& operator=(const CRegistryWatchdog&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace authsvc_host
