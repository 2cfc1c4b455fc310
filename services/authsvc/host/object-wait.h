// An asynchronous wait on a platform event for an I/O service: AsyncWait hands
// the event to the platform's wait thread, whose call posts the handler to the
// I/O service with no error; Cancel ends a pending wait, whose handler is then
// posted with ERROR_OPERATION_ABORTED (995). Each AsyncWait's handler runs once,
// on a thread that runs the I/O service. Owns the event handle. AsyncWait and
// Cancel may be called from any thread; one wait is pending at a time.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "platform/base/types.h"

namespace authsvc_host {

class CObjectWait {
 public:
  using Handler = std::function<void(const boost::system::error_code&)>;

  CObjectWait(boost::asio::io_context& io, HANDLE handle);
  // Cancels a pending wait and closes the handle.
  ~CObjectWait();
  CObjectWait(const CObjectWait&) = delete;
  CObjectWait& operator=(const CObjectWait&) = delete;

  HANDLE Handle() const;
  // Throws CObError when the platform refuses the wait.
  void AsyncWait(Handler handler);
  // Throws CObError (system category, "cancel") when the platform cannot end
  // the wait.
  void Cancel();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Whether a wait's result says it was cancelled.
bool IsAborted(const boost::system::error_code& error);

}  // namespace authsvc_host
