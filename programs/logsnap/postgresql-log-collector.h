// The PostgreSQL log collector (id 11): finds the data folder (the service's
// command line, PGDATA, the installer's registry entries), its log folder
// (log_directory of postgresql.conf, else "pg_log") and copies the log files
// into "PostgreSQL_Log".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "logsnap/factory.h"
#include "logsnap/winapi.h"

namespace logsnap {

class IConfiguration;

class CPostgreSQLLogCollector : public ICollector {
 public:
  CPostgreSQLLogCollector();
  void Initialize() override;
  void CollectInformation() override;

  void GetLogFolder();
  void PerformCopy();
  std::filesystem::path FindPostgreSQLDataFolderViaServices();
  std::wstring FindPostgreSQLServicesName(SC_HANDLE manager);
  std::wstring GetServicesBinaryPath(SC_HANDLE manager, const std::wstring& name);
  std::filesystem::path GetLogFolderFromConfFile(const std::filesystem::path& conf);
  std::filesystem::path FindPostgreSQLDataFolderViaRegistry();

  const std::filesystem::path& LogFolder() const { return m_logFolder; }

 private:
  std::shared_ptr<IConfiguration> m_configuration;
  std::shared_ptr<IWinApiAccessor> m_accessor;
  std::filesystem::path m_logFolder;
  std::filesystem::path m_outputFolder;
};

}  // namespace logsnap
