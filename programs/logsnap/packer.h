// The packer (packs the output folder into the ZIP archive of the configuration)
// and the cleaner (removes what the run put into the output folder).
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "logsnap/factory.h"

namespace zip {
class CZipWriter;
}

namespace logsnap {

class IConfiguration;

class CResultPackerCollector : public ICollector {
 public:
  CResultPackerCollector();
  void Initialize() override;
  void CollectInformation() override;
  void ComposeArchive(zip::CZipWriter& writer, const std::filesystem::path& folder);

 private:
  std::shared_ptr<IConfiguration> m_configuration;
  std::filesystem::path m_outputFolder;
  std::filesystem::path m_archive;
};

class CResultCleanerCollector : public ICollector {
 public:
  CResultCleanerCollector();
  void Initialize() override;
  void CollectInformation() override;

 private:
  std::shared_ptr<IConfiguration> m_configuration;
  std::filesystem::path m_outputFolder;
  std::list<std::wstring> m_resultPaths;
};

}  // namespace logsnap
