// The settings of one logger: the threshold level, the size above which the log
// file is rotated, and where the file is. Registry values under
// HKEY_LOCAL_MACHINE "SOFTWARE\Orbeline\Kelvo\Logging\" apply to every program;
// the same values in its subkey named after the log override them.
//
// Made by the writer factory together with the logger, shared by the log file and
// the line writer. LoggingLevel and MaxLogSize are atomic values that Load writes
// under the object's lock, so any thread may read them while another reloads; the names
// and paths are fixed at construction. Load never throws; the constructor
// throws only when the location cannot give its name or folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "commonlib/log/log-location.h"

namespace ob_log {

inline constexpr const wchar_t* kLoggingKey = L"SOFTWARE\\Orbeline\\Kelvo\\Logging\\";
inline constexpr int kDefaultLoggingLevel = 2;
inline constexpr std::uint32_t kDefaultMaxLogSize = 0x3200000;

class ILogSettings {
 public:
  virtual ~ILogSettings() = default;
  virtual int LoggingLevel() const = 0;
  virtual std::uint32_t MaxLogSize() const = 0;
  virtual std::wstring FileName() const = 0;
  virtual std::wstring Folder() const = 0;
  virtual std::wstring FilePath() const = 0;
  virtual std::string LineTag() const = 0;
  // Reads the settings again from their source.
  virtual void Load() = 0;
};

class CRegistryLogSettings : public ILogSettings {
 public:
  // Takes the location's name and folder now and loads the registry values.
  explicit CRegistryLogSettings(const ILogLocation& location);

  int LoggingLevel() const override;
  std::uint32_t MaxLogSize() const override;
  std::wstring FileName() const override { return m_fileName; }
  std::wstring Folder() const override { return m_folder; }
  std::wstring FilePath() const override { return m_filePath; }
  std::string LineTag() const override { return m_lineTag; }
  // The general key, then the per-log key. A key or value that is missing, or
  // a value that is not a REG_DWORD, leaves what was read before (the defaults
  // on the first load).
  void Load() override;

  const std::wstring& ModuleKey() const { return m_moduleKey; }

 private:
  mutable std::mutex m_lock;
  std::wstring m_fileName;
  std::wstring m_folder;
  std::wstring m_filePath;
  std::wstring m_moduleKey;
  // Read on every line without the lock; Load writes them under it.
  std::atomic<int> m_loggingLevel{kDefaultLoggingLevel};
  std::atomic<std::uint32_t> m_maxLogSize{kDefaultMaxLogSize};
  std::string m_lineTag;
};

}  // namespace ob_log
