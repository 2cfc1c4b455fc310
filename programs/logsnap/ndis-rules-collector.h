// The driver rules collector (id 2): runs the driver manager of the install
// folder, "drvctl i 0x010", with its standard output going to the dump file.
#pragma once

#include <filesystem>
#include <memory>

#include "logsnap/factory.h"

namespace logsnap {

class IConfiguration;

class CKelvoNdisDriverRulesCollector : public ICollector {
 public:
  CKelvoNdisDriverRulesCollector();
  void Initialize() override;
  void CollectInformation() override;
  void GetInstallDir();
  void DumpRules();

  // The driver manager's file name in the install folder.
  static const char* ToolName();

 private:
  std::shared_ptr<IConfiguration> m_configuration;
  std::filesystem::path m_installDir;
  std::filesystem::path m_outputFolder;
};

}  // namespace logsnap
