#include "authsvc/host/object-wait.h"

#include <mutex>
#include <memory>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace authsvc_host {

struct CObjectWait::State {
  State(boost::asio::io_context& io, HANDLE handle) : io(io), handle(handle) {}
  boost::asio::io_context& io;
  HANDLE handle;
  using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::mutex mutex;
  Handler handler;          // the pending wait's, until posted
  std::shared_ptr<Work> work;  // a pending wait keeps the I/O service running
  HANDLE wait = nullptr;  // the registration of the last AsyncWait

  // On the platform's wait thread.
  static void Signalled(PVOID context, BOOLEAN) {
    static_cast<State*>(context)->Complete(boost::system::error_code());
  }

  // Posts the pending handler, if any, with the result.
  void Complete(const boost::system::error_code& result) {
    Handler pending;
    std::shared_ptr<Work> held;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.swap(handler);
      held.swap(work);
    }
    if (pending) {
      boost::asio::post(io, [pending = std::move(pending), result, held = std::move(held)]() mutable {
        pending(result);
        held.reset();
      });
    }
  }

  // Ends the registration; a call under way has returned when this does.
  void Unregister() {
    HANDLE ending = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::swap(ending, wait);
    }
    if (ending && !UnregisterWaitEx(ending, INVALID_HANDLE_VALUE)) {
      ob::ThrowError(GetLastError(), "cancel", OB_WHERE);
    }
  }
};

CObjectWait::CObjectWait(boost::asio::io_context& io, HANDLE handle) : m_state(std::make_unique<State>(io, handle)) {}

CObjectWait::~CObjectWait() {
  try {
    Cancel();
  } catch (const std::exception&) {
    // Only a registration the platform does not know fails to end, and no call
    // comes for it.
  }
  CloseHandle(m_state->handle);
}

HANDLE CObjectWait::Handle() const { return m_state->handle; }

void CObjectWait::AsyncWait(Handler handler) {
  // The previous wait's registration has made its one call (or was cancelled).
  m_state->Unregister();
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->handler = std::move(handler);
  m_state->work = std::make_shared<State::Work>(m_state->io.get_executor());
  if (!RegisterWaitForSingleObject(&m_state->wait, m_state->handle, &State::Signalled, m_state.get(), INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    m_state->handler = nullptr;
    m_state->work.reset();
    m_state->wait = nullptr;
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
}

void CObjectWait::Cancel() {
  m_state->Unregister();
  m_state->Complete(boost::system::error_code(ERROR_OPERATION_ABORTED, ob::SystemCategory()));
}

bool IsAborted(const boost::system::error_code& error) { return error.value() == ERROR_OPERATION_ABORTED; }

}  // namespace authsvc_host
