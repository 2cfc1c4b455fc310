// The body of the authentication service: creates the service's parts in a
// fixed order (Init), starts them and waits for the stop (DoMain), and takes
// them down in a fixed order (DoStop). The working thread runs the I/O service
// with the server connection, its peers and calls, and the configuration's
// reactions.
#pragma once

#include <boost/asio/io_context.hpp>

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

// Watches a registry key (and its subkeys) and posts `onChange` to the I/O
// service after every change, until it is destroyed. The arming and the
// completions of its asynchronous wait run on the I/O service's thread; a wait
// cancelled by the destruction completes with 995 and does nothing more.
class CRegistryWatchdog {
 public:
  // Throws CObError when the key cannot be opened.
  CRegistryWatchdog(boost::asio::io_context& io, const std::string& key, std::function<void()> onChange);
  ~CRegistryWatchdog();
  CRegistryWatchdog(const CRegistryWatchdog&) = delete;
  CRegistryWatchdog& operator=(const CRegistryWatchdog&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace authsvc_host
