// The Kerberos code's way to the process's logger.
//
// SEAM: the common runtime's logger (ob_log) is not in the tree yet. Until it is,
// lines go to the test sink only (and nowhere else); once it lands, Write forwards
// every line to ob_log::Print and the sink stays for tests. Nothing here throws:
// a line that cannot be written is lost.
#pragma once

#include <functional>
#include <string>

#include "commonlib/format.h"

namespace krb_log {

enum Level { Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

void Write(int level, const std::string& line) noexcept;

template <typename... Args>
void WarningFormat(const std::string& format, const Args&... args) noexcept {
  try { Write(Warning, ob_str::Format(format, args...)); } catch (...) {}
}
template <typename... Args>
void InfoFormat(const std::string& format, const Args&... args) noexcept {
  try { Write(Info, ob_str::Format(format, args...)); } catch (...) {}
}
template <typename... Args>
void DebugFormat(const std::string& format, const Args&... args) noexcept {
  try { Write(Debug, ob_str::Format(format, args...)); } catch (...) {}
}

// Entry and exit lines of a scope, "=> text" and "<= text" at VERBOSE.
class CScopeTrace {
 public:
  explicit CScopeTrace(std::string text);
  ~CScopeTrace();
  CScopeTrace(const CScopeTrace&) = delete;
  CScopeTrace& operator=(const CScopeTrace&) = delete;

 private:
  std::string m_text;
};

// Tests watch the lines through a sink (level, line); null removes it.
void SetSinkForTest(std::function<void(int, const std::string&)> sink);

}  // namespace krb_log
