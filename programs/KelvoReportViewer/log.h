// The viewer's settings (registry, read once; BdPort at every call), its two
// run flags, and its own log: one line per call, written under one lock to
// <program folder>/Logs/<program file name in lower case>.log; the "Logs"
// folder is never created, and a line that cannot be written is lost.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace rview {

class Configuration {
 public:
  static Configuration& Instance();
  // Reads the settings again (tests change the registry between reads).
  void Reload();

  int GetLogginLevel() const { return m_loggingLevel; }
  const std::string& GetLocale() const { return m_locale; }
  const std::string& GetConnectionTimeout() const { return m_connectionTimeout; }
  const std::string& GetCommandTimeout() const { return m_commandTimeout; }
  // The report database account's name: the setting "ReportViewerDbUser",
  // default "obuser"; its password comes from the credential store.
  const std::string& GetDbUser() const { return m_dbUser; }
  std::optional<std::string> GetServerName() const { return m_server; }
  std::optional<std::string> GetPort() const { return m_port; }
  void SetServer(const std::string& host, const std::string& port) { m_server = host; m_port = port; }
  static std::string ReadBdPort();

 private:
  Configuration() { Reload(); }
  int m_loggingLevel = 1;
  std::string m_locale = "ru-Ru", m_connectionTimeout = "60", m_commandTimeout = "60", m_dbUser = "obuser";
  std::optional<std::string> m_server, m_port;
};

struct Global {
  static inline bool IsSilent = false;
  static inline bool GetParams = false;
};

enum class Severity { ERR = 0, WARNING = 1, INFO = 2, VERBOSE = 3, DBG = 4 };

class Log {
 public:
  using MessageBoxSink = std::function<void(const std::string& text, const std::string& caption, Severity)>;

  static Log& Instance();
  static void Write(Severity severity, const std::string& what, const std::string& where,
                    bool showMessageBox = false) {
    Instance().WriteLine(severity, what, where, showMessageBox);
  }

  // <folder>/Logs/<file name in lower case>.log for the program file given.
  static std::string PathFor(const std::string& programFile);
  static const char* Caption(Severity severity);
  // The line as written, without the time in front: "\t<caption>\t<where>\t<what>\r\n".
  static std::string LineBody(Severity severity, const std::string& what, const std::string& where);

  void SetPath(const std::string& path);
  const std::string& Path() const { return m_path; }
  // Where message boxes go (the window program sets it; none: no box).
  void SetMessageBoxSink(MessageBoxSink sink);
  void WriteLine(Severity severity, const std::string& what, const std::string& where, bool showMessageBox);

 private:
  Log();
  // Appends one line whole, or cuts back what a failed write left of it.
  void AppendLine(const std::string& line);
  std::mutex m_lock;
  std::string m_path;
  MessageBoxSink m_sink;
  // A line was cut short and stayed in the file: the next starts on a line of
  // its own.
  bool m_newLineOwed = false;
};

// The current local date and time as the culture writes it (short date, long time).
std::string LocalTimeText(const std::string& culture);

}  // namespace rview
