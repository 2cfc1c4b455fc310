// The process-wide logger. Every module of a process (the executable and each
// shared library with its own copy of the common runtime) finds the same logger,
// kept in the platform layer's table of process-wide objects, never published
// outside the process. It is made by the first line of the process and never
// destroyed, so lines written while the process exits still reach the file.
//
// A line is "<local time> TH:0x<thread id> <tag><text>\r\n"; the first line of a
// new or emptied file starts with the UTF-8 byte order mark. Lines whose level is
// above the LoggingLevel setting are not written.
//
// Any thread may log at any time. The logging calls (Print and the front ends,
// the scope trace) never throw: a line that cannot be written is lost. Only
// CLogger::Instance, SetLogWriter, ReloadSettings and the factory's CreateWriter
// can throw. SetLogWriter belongs to start-up; the location setters
// (log-location.h) must run before the first line to take effect.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/format.h"
#include "commonlib/log/log-file.h"

namespace ob_log {

// A lower number is more important; 0 has no tag and no front end uses it.
using Level = int;
inline constexpr Level ERROR_LEVEL = 1;
inline constexpr Level WARNING_LEVEL = 2;
inline constexpr Level INFO_LEVEL = 3;
inline constexpr Level VERBOSE_LEVEL = 4;
inline constexpr Level DEBUG_LEVEL = 5;

// The tag written for a level: "" for 0, "ERROR  : " ... "DEBUG  : " for 1 to 5;
// a level outside the table is written without a tag.
const char* LevelTag(Level level);

class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual void Write(int level, const char* format, va_list args) = 0;
  virtual void Reload() = 0;
  // Whether a line at `level` would be written: a caller may skip making one
  // that would not.
  virtual bool Enabled(int level) {
    (void)level;
    return true;
  }
};

// Builds each line (time stamp, thread, line tag, level tag, the caller's
// format, CR LF) and hands it to the log file.
class CLineWriter : public ILogWriter {
 public:
  explicit CLineWriter(std::shared_ptr<ILogFile> file);
  void Write(int level, const char* format, va_list args) override;
  void Reload() override;
  bool Enabled(int level) override;

 private:
  std::shared_ptr<ILogFile> m_file;
};

class ILogWriterFactory {
 public:
  virtual ~ILogWriterFactory() = default;
  virtual std::shared_ptr<ILogWriter> CreateWriter() = 0;
};

// Registry settings over this module's log location, a log file with a size
// rotator and gzip archives, and a line writer over it.
class CDefaultWriterFactory : public ILogWriterFactory {
 public:
  std::shared_ptr<ILogWriter> CreateWriter() override;
};

// This module's writer factory, a CDefaultWriterFactory made on first use.
std::shared_ptr<ILogWriterFactory> GetWriterFactory();

class CLogger {
 public:
  // The process's logger, made on first use by whichever module asks first.
  static CLogger& Instance();

  // The writer, made through this module's writer factory when there is none
  // yet (or the last attempt failed). Throws when it cannot be made. A line
  // logged by the making of the writer itself (on the same thread) is dropped
  // rather than waiting for itself.
  std::shared_ptr<ILogWriter> Writer();
  void SetWriter(std::shared_ptr<ILogWriter> writer);

 private:
  CLogger() = default;

  std::mutex m_lock;
  bool m_making = false;
  std::shared_ptr<ILogWriter> m_writer;
};

void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether a line at `level` would be written now (true when that cannot be
// told): the formatted writers skip building lines that would not.
bool Enabled(int level);
void SetLogWriter(std::shared_ptr<ILogWriter> writer);
void ReloadSettings();

// `text` reaches the file unchanged: it is the argument of "%s", never a format,
// so a "%" in it is written as it is.
void Write(int level, const std::string& text);
void Error(const std::string& text);
void Warning(const std::string& text);
void Info(const std::string& text);
void Verbose(const std::string& text);
void Debug(const std::string& text);

template <typename... Args>
void WriteFormat(int level, const std::string& format, const Args&... args) {
  if (!Enabled(level)) return;
  try {
    const std::string text = ob_str::Format(format, args...);
    Print(level, "%s", text.c_str());
  } catch (...) {
  }
}
template <typename... Args>
void ErrorFormat(const std::string& format, const Args&... args) {
  WriteFormat(ERROR_LEVEL, format, args...);
}
template <typename... Args>
void WarningFormat(const std::string& format, const Args&... args) {
  WriteFormat(WARNING_LEVEL, format, args...);
}
template <typename... Args>
void InfoFormat(const std::string& format, const Args&... args) {
  WriteFormat(INFO_LEVEL, format, args...);
}
template <typename... Args>
void DebugFormat(const std::string& format, const Args&... args) {
  WriteFormat(DEBUG_LEVEL, format, args...);
}

// "[function] extra", or "[function]" when extra is empty.
std::string FormatScopeName(const std::string& function, const std::string& extra);

// Writes its exit text at its level when the scope ends, by return or by
// exception. Logs nothing when made; the caller logs the entry line.
class CScopeTrace {
 public:
  CScopeTrace(int level, std::string exitText);
  ~CScopeTrace();
  CScopeTrace(const CScopeTrace&) = delete;
  CScopeTrace& operator=(const CScopeTrace&) = delete;

 private:
  int m_level;
  std::string m_exitText;
};

// "=> text" now and "<= text" when the scope is left, by return or by
// exception, both VERBOSE: the entry and exit lines of a named step.
class CTextTrace {
 public:
  explicit CTextTrace(const std::string& text) : m_exit(VERBOSE_LEVEL, "<= " + text) {
    WriteFormat(VERBOSE_LEVEL, "=> %1%", text);
  }

 private:
  CScopeTrace m_exit;
};

// Opens a traced scope: "=> [function] extra" now and "<= [function] extra" when
// the scope is left, both VERBOSE; the function is the qualified name the
// compiler gives (a template's "[with ...]" included).
std::string EnterScope(const char* signature, const std::string& extra);
#define OB_LOG_SCOPE_CONCAT2(a, b) a##b
#define OB_LOG_SCOPE_CONCAT(a, b) OB_LOG_SCOPE_CONCAT2(a, b)
#define OB_SCOPE_TRACE(extra)                                                                      \
  ::ob_log::CScopeTrace OB_LOG_SCOPE_CONCAT(obScopeTrace_, __LINE__)(                              \
      ::ob_log::VERBOSE_LEVEL, ::ob_log::EnterScope(__PRETTY_FUNCTION__, (extra)))

}  // namespace ob_log
