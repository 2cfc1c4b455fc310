// The collectors that copy files as they are: the product's logs (id 1), every
// crash-dump folder under the install folder (id 6) and the event logs (id 10).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "logsnap/factory.h"

namespace logsnap {

class IConfiguration;
class IWinApiAccessor;

// Copies the tree below `source` into `destination` (which exists), one line
// per file on the details level, every target registered as a result path. An
// entry that cannot be copied is reported and skipped; a folder that cannot be
// made is reported and its entries are not walked (they would have no place).
void CopyTree(IConfiguration& configuration, const std::filesystem::path& source,
              const std::filesystem::path& destination, const char* fileLine);

// Quotes a path for the copy lines: in double quotes, "&" before every double
// quote or ampersand inside.
std::string QuotePath(const std::filesystem::path& path);

class CFileCollectorBase : public ICollector {
 public:
  void Initialize() override;

 protected:
  std::shared_ptr<IConfiguration> m_configuration;
  std::shared_ptr<IWinApiAccessor> m_accessor;
  std::filesystem::path m_source;
  std::filesystem::path m_outputFolder;
};

class CLogsCollector : public CFileCollectorBase {
 public:
  CLogsCollector();
  void Initialize() override;
  void CollectInformation() override;
  void GetLogFolder();
  void PerformCopy();
  // The driver's log and its rotated copies, into "KelvoNdisDriver" of the
  // output folder, whether the product's own logs were found or not.
  void CollectDriverLog();
};

// The file the driver logs to: the driver service key's "LogFileName", else
// "C:\KelvoNdisDriver.log", mapped onto the machine's drive folders; empty for
// a name that leaves its drive or names none.
std::filesystem::path DriverLogFile();

class CDumpsCollector : public CFileCollectorBase {
 public:
  CDumpsCollector();
  void Initialize() override;
  void CollectInformation() override;
  void GetInstallFolder();
  void PerformCopy(const std::filesystem::path& relative, const std::string& name);

 private:
  bool m_copied = false;
};

class CEventLogCollector : public CFileCollectorBase {
 public:
  CEventLogCollector();
  void Initialize() override;
  void CollectInformation() override;
  void GetLogFolder();
  void PerformCopy();
  // The driver's log and its rotated copies, into "KelvoNdisDriver" of the
  // output folder, whether the product's own logs were found or not.
  void CollectDriverLog();
};

// The file the driver logs to: the driver service key's "LogFileName", else
// "C:\KelvoNdisDriver.log", mapped onto the machine's drive folders; empty for
// a name that leaves its drive or names none.
std::filesystem::path DriverLogFile();

}  // namespace logsnap
