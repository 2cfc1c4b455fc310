/*
 * Answers the remote session interface by passing the host name to platform::remote, so a session
 * holds no connection of its own. The transport keeps one mutex-guarded set of started process ids
 * and hands that same set to each session it creates. CreateProcess adds an id; NextStopEvent
 * polls the set and removes the id it reports. The end of a process can therefore be collected
 * through a later session than the one that started it.
 */
#include "cmid/local/folder-transport.h"

#include <mutex>
#include <set>
#include <thread>

#include "platform/base/errors.h"
#include "platform/remote/remote.h"

namespace cmid_local {

namespace {

// The processes started through the transport and not yet reported ended; a
// reconnection keeps them.
struct SStarted {
  std::mutex lock;
  std::set<DWORD> pids;
};

class CFolderSession : public IRemoteSession {
 public:
  CFolderSession(std::wstring host, std::shared_ptr<SStarted> started)
      : m_host(std::move(host)), m_started(std::move(started)) {}

  HRESULT SubscribeStopEvents() override { return 0; }
  void ReleaseStopEvents() override {}

  HRESULT CreateProcess(const std::wstring& command_line, std::uint32_t* return_value, DWORD* pid) override {
    *return_value = platform::remote::CreateProcess(m_host, command_line, pid);
    // Only an answer of 0 comes with a pid to wait for; other answers reach the caller in
    // return_value while the HRESULT stays 0.
    if (*return_value == 0) {
      std::lock_guard guard(m_started->lock);
      m_started->pids.insert(*pid);
    }
    return 0;
  }

  HRESULT ProcessExists(DWORD pid, std::chrono::milliseconds, bool* exists) override {
    *exists = platform::remote::ProcessExists(pid);
    return 0;
  }

  HRESULT NextStopEvent(std::chrono::milliseconds timeout, SStopEvent* event) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard guard(m_started->lock);
        // The function returns right after the erase, so the loop never advances an iterator that
        // the erase has invalidated.
        for (DWORD pid : m_started->pids) {
          if (platform::remote::TakeStopEvent(pid, &event->exit_status)) {
            event->pid = pid;
            m_started->pids.erase(pid);
            return 0;
          }
        }
      }
      // The time is checked after a pass, so a timeout of 0 still looks through the set once. The
      // lock is released by now, which lets other sessions add pids during the sleep.
      if (std::chrono::steady_clock::now() >= until) return kWbemTimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  HRESULT GetStringValue(const std::wstring& sub_key, const std::wstring& value_name, std::uint32_t* return_value,
                         std::wstring* data) override {
    *return_value = platform::remote::GetStringValue(m_host, sub_key, value_name, data);
    return 0;
  }

  DWORD CopyFile(const std::wstring& relative, const std::filesystem::path& local_path) override {
    return platform::remote::CopyFromAdminShare(m_host, relative, local_path);
  }

  std::string Detail() const override { return {}; }

 private:
  std::wstring m_host;
  std::shared_ptr<SStarted> m_started;
};

class CFolderTransport : public IRemoteTransport {
 public:
  HRESULT Connect(const std::wstring& host, const SIdentity*, std::unique_ptr<IRemoteSession>* session,
                  std::string*) override {
    const DWORD r = platform::remote::Connect(host);
    if (r != 0) return HRESULT_FROM_WIN32(r);
    *session = std::make_unique<CFolderSession>(host, m_started);
    return 0;
  }

 private:
  std::shared_ptr<SStarted> m_started = std::make_shared<SStarted>();
};

}  // namespace

std::shared_ptr<IRemoteTransport> MakeFolderTransport() { return std::make_shared<CFolderTransport>(); }

}  // namespace cmid_local
