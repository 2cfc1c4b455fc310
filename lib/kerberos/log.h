// The Kerberos code's way to the process's logger: every line goes to the
// common runtime's logger unchanged (never read as a format), and to a sink that
// tests may install to watch the lines. Nothing here throws: a line that cannot
// be written is lost.
#pragma once

#include <cstdint>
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

// The WARNING line that precedes the throw of a failed library call: format (with
// printf-style directives) filled with the code in hexadecimal, its text, the
// source file, the line and the failing operation's qualified name. The Kerberos
// code uses "** [THROW] [KERBEROS] [0x%x] %s [%s:%d (%s)]", the token code its
// own tag. Never throws.
void LogLibraryThrow(const char* format, const char* file, int line, const std::string& function,
                     std::uint32_t code, const std::string& text) noexcept;
