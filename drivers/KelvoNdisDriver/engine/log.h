// The driver's text log: lines of a class are kept when the class bit is set in
// one of two masks; each line gets a 64-character header; ended lines collect in
// an optional buffer and reach the file with a size-triggered rotation.
//
// The file is opened without following links, created 0600, and only inside a
// folder that the driver's own account (or root) owns and nobody else may write
// to (or that carries the sticky bit); any other place is a log-file error, which
// suspends logging for the block time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace kndis {

// Clock of the driver: system time in 100-ns units since 1 January 1601 UTC.
using Clock = std::function<std::uint64_t()>;

// "\??\C:\dir\name.log" or "C:\dir\name.log" -> <machine root>/drive/C/dir/name.log;
// an empty path for a name that is no drive path or climbs with "..".
std::filesystem::path MapDrivePath(const std::string& windowsPath, const std::filesystem::path& machineRoot);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

struct SLogConfig {
  std::filesystem::path file;        // empty: no file
  std::uint32_t bufferSize = 0;      // 0: each line written at once
  std::uint32_t maxSize = 52428800;
  std::uint32_t rotateCount = 1;
  std::uint32_t blockSeconds = 300;
};

class CDriverLog {
 public:
  explicit CDriverLog(Clock clock);
  ~CDriverLog();

  void Configure(const SLogConfig& config);
  std::atomic<std::uint32_t> mask{15};
  std::atomic<std::uint32_t> mask2{0};

  // Whether a line of the class would be kept (first or second mask).
  bool On(std::uint32_t cls, bool second = false);
  // One line with header (or a block without one) of the class; nothing when the
  // class is off.
  void Line(std::uint32_t cls, const std::string& text, bool second = false, bool header = true);
  void Printf(std::uint32_t cls, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Writes out the buffered text.
  void Flush();
  // Error-log entries (the system's event log); the host connects it.
  std::function<void(std::uint32_t code, const std::string& text)> errorLog;
  bool Suspended() const { return m_suspended.load(); }

 private:
  void Write(const std::string& text);  // under m_writeLock
  void Rotate(int dirFd, const std::string& name, std::uint64_t size);
  void FileError(const std::string& text);

  Clock m_clock;
  std::mutex m_bufferLock;
  std::string m_buffer;
  std::mutex m_writeLock;
  SLogConfig m_config;
  std::atomic<std::uint32_t> m_sequence{0};
  std::atomic<bool> m_suspended{false};
  std::atomic<std::uint64_t> m_suspendedAt{0};
};

}  // namespace kndis
