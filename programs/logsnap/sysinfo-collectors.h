// The collectors that describe the computer: network adapters (id 4), routing
// (id 5), drivers (id 7), operating system version (id 9) and installed
// software (id 8). All but the software collector call the system through the
// Windows API facade.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "logsnap/factory.h"
#include "logsnap/winapi.h"

namespace logsnap {

class IConfiguration;
class CTextFile;

class CSysInfoCollectorBase : public ICollector {
 protected:
  void InitializeFrame(bool withAccessor);
  std::shared_ptr<IConfiguration> m_configuration;
  std::shared_ptr<IWinApiAccessor> m_accessor;
  std::filesystem::path m_outputFolder;
};

class CNetworkCollector : public CSysInfoCollectorBase {
 public:
  CNetworkCollector();
  void Initialize() override;
  void CollectInformation() override;
  void FormatNetworkParams(CTextFile& out);
  void FormatAdaptersInfo(CTextFile& out);
  static void FormatSingleAdapter(CTextFile& out, const IP_ADAPTER_INFO& adapter);
  static std::string FormatLeaseTime(std::int64_t seconds);
};

class CRoutingCollector : public CSysInfoCollectorBase {
 public:
  CRoutingCollector();
  void Initialize() override;
  void CollectInformation() override;
  static std::string FormatIpAddress(DWORD address);
};

class COSVersionCollector : public CSysInfoCollectorBase {
 public:
  COSVersionCollector();
  void Initialize() override;
  void CollectInformation() override;
  // The two lines of the dump (without their line ends) for the records.
  static std::string Compose(IWinApiAccessor& accessor, const OSVERSIONINFOEXW& version, const SYSTEM_INFO& system);
};

class CDriversCollector : public CSysInfoCollectorBase {
 public:
  CDriversCollector();
  void Initialize() override;
  void CollectInformation() override;
  static std::wstring EnsureStringLength(std::wstring text, std::size_t stops);
  static std::string FormatServiceType(DWORD type);
  static std::string FormatServiceStartType(DWORD type);
  static std::string FormatServiceState(DWORD state);
};

struct SoftwareItem {
  std::map<std::wstring, SoftwareItem> Children;
  std::wstring Name, Version, InstallDate, Publisher;
};

class CSoftwareCollector : public CSysInfoCollectorBase {
 public:
  CSoftwareCollector();
  void Initialize() override;
  void CollectInformation() override;
  SoftwareItem BuildInventory();

 private:
  void CollectUninstallEntries(SoftwareItem& root, DWORD view);
  void CollectUsersSoftware(SoftwareItem& root);
  void CollectPackages(SoftwareItem& root);
};

}  // namespace logsnap
