// The calling thread's error information: a description that a failing call
// leaves for its caller beside the HRESULT it returns. Kept in the one copy of
// the platform layer a process has, so every module of the process reads what
// another set on the same thread. Taking it clears it, as reading COM's thread
// error object does.
#pragma once

#include <optional>
#include <string>

namespace platform::com {

struct ErrorInfo {
  std::wstring description;
};

// The thread's error information, removed from the thread; none when unset.
std::optional<ErrorInfo> TakeErrorInfo();
// Replaces the thread's error information; none clears it.
void SetErrorInfo(std::optional<ErrorInfo> info);

}  // namespace platform::com
