// The Kerberos code's way to the process's logger: every line goes to the
// common runtime's logger unchanged (never read as a format), and to a sink that
// tests may install to watch the lines. A line that neither the logger's level
// nor a sink takes is not built at all: the formatting functions and the scope
// trace ask first. Nothing here throws: a line that cannot be written is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/format.h"

namespace krb_log {

enum Level { Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

void Write(int level, const std::string& line) noexcept;

// Whether a line at `level` goes anywhere now: the logger writes that level, or a
// test's sink is installed (true when that cannot be told).
bool Wanted(int level) noexcept;

// The format is taken as it is given (a literal stays a literal) and made into
// text only for a line that is wanted.
template <typename Format, typename... Args>
void WarningFormat(const Format& format, const Args&... args) noexcept {
  if (!Wanted(Warning)) return;
  try { Write(Warning, ob_str::Format(format, args...)); } catch (...) {}
}
template <typename Format, typename... Args>
void InfoFormat(const Format& format, const Args&... args) noexcept {
  if (!Wanted(Info)) return;
  try { Write(Info, ob_str::Format(format, args...)); } catch (...) {}
}
template <typename Format, typename... Args>
void DebugFormat(const Format& format, const Args&... args) noexcept {
  if (!Wanted(Debug)) return;
  try { Write(Debug, ob_str::Format(format, args...)); } catch (...) {}
}

// Entry and exit lines of a scope, "=> text" and "<= text" at VERBOSE. The text is
// a fixed one, or a format filled with its arguments (the safe format) only when
// the entry line is wanted; a scope whose entry was not written writes no exit.
class CScopeTrace {
 public:
  explicit CScopeTrace(std::string text) noexcept;
  explicit CScopeTrace(const char* text) noexcept;
  template <typename First, typename... Rest>
  CScopeTrace(const char* format, const First& first, const Rest&... rest) noexcept {
    if (!Wanted(Verbose)) return;
    try {
      m_text = ob_str::Format(format, first, rest...);
    } catch (...) {
      return;
    }
    Enter();
  }
  ~CScopeTrace();
  CScopeTrace(const CScopeTrace&) = delete;
  CScopeTrace& operator=(const CScopeTrace&) = delete;

 private:
  void Enter() noexcept;

  std::string m_text;
  bool m_entered = false;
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
