// The process handle: an event the watcher sets when the program ends, and the
// exit code it read.
#include "platform/process/process-handle.h"

#include <atomic>
#include <memory>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"

namespace {

using platform::kernel::CEventObject;
using platform::kernel::EAcquire;

class CProcessObject : public platform::kernel::CWaitableObject {
 public:
  // The event is created unset and must stay set after the end, so that a wait made late, or a
  // second one, still returns at once.
  CProcessObject() : m_ended(CEventObject::Create(true, false)) {}

  void Ended(DWORD exitCode) {
    // The code is stored before the event is set, so a thread woken by the wait reads the final
    // code and not STILL_ACTIVE.
    m_exitCode.store(exitCode);
    m_ended->Set();
  }
  DWORD ExitCode() const { return m_exitCode.load(); }

  std::atomic<std::uint32_t>& WaitWord() noexcept override { return m_ended->WaitWord(); }
  EAcquire TryAcquire() noexcept override { return m_ended->TryAcquire(); }
  void UndoAcquire() noexcept override { m_ended->UndoAcquire(); }

 private:
  std::shared_ptr<CEventObject> m_ended;
  // An ended program cannot be mistaken for a running one: exit codes reach at most 255, below
  // STILL_ACTIVE (259).
  std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
};

constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

}  // namespace

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = platform::kernel::ReferenceObjectAs<CProcessObject>(process);
  if (!object) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

namespace platform {

HANDLE ProcessHandleOf(CProcess&& process) {
  if (!process.Started()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<CProcessObject>();
  HANDLE handle = kernel::InsertObject(object, kProcessAccess);
  // The process is moved only into the watcher below, so on this failure the caller still owns the
  // running program.
  if (!handle) return nullptr;
  // The watcher owns the program until it ends, then records how it ended.
  std::thread([object, running = std::move(process)]() mutable {
    // The thread holds its own reference to the object, so Ended has a valid target even when the
    // handle was closed long before.
    running.Wait(CProcess::kForever);
    object->Ended(running.ExitCode());
  }).detach();
  return handle;
}

}  // namespace platform
