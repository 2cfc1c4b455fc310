/*
 * Reads the viewer's settings from the registry and appends its log lines. Each setting starts
 * from a default that a readable registry value replaces, so a missing key is no error. A log call
 * goes through WriteLine, which drops lines above the configured level, builds the text, appends
 * it under the lock and then, if asked, passes the message to the box sink. AppendLine keeps in
 * m_newLineOwed whether a cut line is still in the file, so it must be called with the lock held.
 */
#include "KelvoReportViewer/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <vector>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/base/append-whole.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"

namespace rview {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Orbeline\\Kelvo\\";
constexpr const char* kLoggingKey = "SOFTWARE\\Orbeline\\Kelvo\\Logging\\";

// A text setting in the text form of what is stored; the default when the key
// or value is missing or unreadable.
void ReadText(const char* key, const char* name, std::string& out) {
  try {
    CRegistryKey reg(key, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
    std::string text;
    try {
      if (reg.GetValue(std::string(name), text)) out = text;
      // A value read as text ends here, and so does a missing one. Only a throw leads on to the
      // read as a number, where 90 becomes "90".
      return;
    } catch (...) {
    }
    DWORD number = 0;
    if (reg.GetValue(std::string(name), number)) out = std::to_string(number);
  } catch (...) {
  }
}

}  // namespace

Configuration& Configuration::Instance() {
  static Configuration instance;
  return instance;
}

void Configuration::Reload() {
  // The defaults are set again first, so a setting removed since the last read does not keep its
  // old value. The server and port set by SetServer are left alone.
  m_loggingLevel = 1;
  try {
    CRegistryKey reg(kLoggingKey, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
    DWORD level = 0;
    // A stored 0xFFFFFFFF becomes -1, below ERR (0), and so turns the log off.
    if (reg.GetValue(std::string("LoggingLevel"), level)) m_loggingLevel = static_cast<int>(level);
  } catch (...) {
  }
  m_locale = "ru-Ru";
  m_connectionTimeout = m_commandTimeout = "60";
  m_dbUser = "obuser";
  ReadText(kProductKey, "Language", m_locale);
  ReadText(kProductKey, "ReportViewerConnectionTimeout", m_connectionTimeout);
  ReadText(kProductKey, "ReportViewerCommandTimeout", m_commandTimeout);
  ReadText(kProductKey, "ReportViewerDbUser", m_dbUser);
}

std::string Configuration::ReadBdPort() {
  std::string port = "5432";
  ReadText(kProductKey, "BdPort", port);
  return port;
}

std::string LocalTimeText(const std::string& culture) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::string lower = culture;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "en-us") {
    // Hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
    const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, h12,
                  tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return buf;
}

Log::Log() {
  std::vector<wchar_t> self(4096);
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A result as long as the buffer means a cut path; m_path then stays empty and no line is
  // written until SetPath gives one.
  if (n > 0 && n < self.size()) m_path = PathFor(ToUtf8(std::wstring(self.data(), n)));
}

Log& Log::Instance() {
  static Log instance;
  return instance;
}

std::string Log::PathFor(const std::string& programFile) {
  const std::filesystem::path file(programFile);
  std::string name = file.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return (file.parent_path() / "Logs" / (name + ".log")).string();
}

const char* Log::Caption(Severity severity) {
  switch (severity) {
    case Severity::ERR: return "Error";
    case Severity::WARNING: return "Warning";
    case Severity::INFO: return "Info";
    case Severity::VERBOSE: return "Verbose";
    case Severity::DBG: return "Debug";
  }
  return "";
}

std::string Log::LineBody(Severity severity, const std::string& what, const std::string& where) {
  return std::string("\t") + Caption(severity) + "\t" + where + "\t" + what + "\r\n";
}

void Log::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_path = path;
}

void Log::SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_sink = std::move(sink);
}

void Log::AppendLine(const std::string& line) {
  // Opened anew for each line, so a file removed meanwhile is made again. O_APPEND puts a write at
  // the current end even when another process writes to the file too.
  const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A line cut short (a full disk) is cut back; one that stayed (another
  // writer appended after it) is followed by a line break first.
  switch (platform::AppendWhole(fd, (m_newLineOwed ? "\r\n" : "") + line)) {
    case platform::AppendOutcome::kWhole: m_newLineOwed = false; break;
    // Nothing was added, so a line break owed from before stays owed.
    case platform::AppendOutcome::kNone: break;
    case platform::AppendOutcome::kPartStayed: m_newLineOwed = true; break;
  }
  ::close(fd);
}

void Log::WriteLine(Severity severity, const std::string& what, const std::string& where, bool showMessageBox) {
  const Configuration& config = Configuration::Instance();
  // Checked before anything else: a line above the level shows no box either.
  if (static_cast<int>(severity) > config.GetLogginLevel()) return;
  const std::string line = LocalTimeText(config.GetLocale()) + LineBody(severity, what, where);
  MessageBoxSink sink;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Appending never creates the folder: a missing "Logs" folder loses the line.
    if (!m_path.empty()) AppendLine(line);
    // Copied so that the sink runs outside the lock; a log call made while its box is open would
    // otherwise block on the lock.
    sink = m_sink;
  }
  if (showMessageBox && !Global::IsSilent && sink) {
    sink("Source: " + where + ".\t\nMessage: " + what + ".", Caption(severity), severity);
  }
}

}  // namespace rview
