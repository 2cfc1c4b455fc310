/*
 * Builds a logger's file path and registry key from a location once, then loads the level and size
 * limit, which Load can refresh later.
 */
#include "commonlib/log/log-settings.h"

#include "commonlib/log/log-seams.h"

namespace ob_log {

CRegistryLogSettings::CRegistryLogSettings(const ILogLocation& location) {
  const std::wstring name = location.Name();
  m_fileName = name + L".log";
  m_folder = location.Folder();
  m_filePath = detail::FromPath(detail::ToPath(m_folder) / detail::ToPath(m_fileName));
  m_moduleKey = std::wstring(kLoggingKey) + location.SettingsName();
  // Comes last because Load reads m_moduleKey.
  Load();
}

// Relaxed order is enough because no other data is published through this value.
int CRegistryLogSettings::LoggingLevel() const { return m_loggingLevel.load(std::memory_order_relaxed); }

std::uint32_t CRegistryLogSettings::MaxLogSize() const { return m_maxLogSize.load(std::memory_order_relaxed); }

void CRegistryLogSettings::Load() {
  std::lock_guard lock(m_lock);
  try {
    // The later key wins: a general level of 3 and a per-log level of 1 give 1.
    for (const std::wstring& key : {std::wstring(kLoggingKey), m_moduleKey}) {
      const auto read = detail::ReadMachineDwords(key, L"LoggingLevel", L"MaxLogSize");
      if (read.values[0]) m_loggingLevel.store(static_cast<int>(*read.values[0]), std::memory_order_relaxed);
      if (read.values[1]) m_maxLogSize.store(*read.values[1], std::memory_order_relaxed);
    }
  } catch (...) {
    // Settings that cannot be read keep their last values; logging goes on.
  }
}

}  // namespace ob_log
