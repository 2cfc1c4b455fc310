/*
 * Keeps the error description in a thread-local slot, so setting and taking it need no lock.
 */
#include "platform/com/errorinfo.h"

namespace platform::com {

namespace {
thread_local std::optional<ErrorInfo> t_errorInfo;
}

std::optional<ErrorInfo> TakeErrorInfo() {
  std::optional<ErrorInfo> info = std::move(t_errorInfo);
  // A moved-from optional still counts as set; without the reset the next take would not return
  // none.
  t_errorInfo.reset();
  return info;
}

void SetErrorInfo(std::optional<ErrorInfo> info) { t_errorInfo = std::move(info); }

}  // namespace platform::com
