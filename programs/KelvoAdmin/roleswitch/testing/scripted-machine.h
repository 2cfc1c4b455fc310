// The machine a role-switch dialog's test scripts: the answers that decide the
// role (the shared address 10.0.0.100 on this host, master by options; the
// local database a primary, master by scheme), the host's own address 10.0.0.9
// listed unless a test leaves it out; every step of a switch does nothing.
#pragma once

#include <string>

#include "db-util/role-switch.h"

namespace roleswitch_test {

class CScriptedMachine : public dbutil::ISwitchMachine {
 public:
  CScriptedMachine(bool masterByOptions, bool masterByScheme, bool ownAddress = true)
      : m_options(masterByOptions), m_scheme(masterByScheme), m_own(ownAddress) {}
  AdapterMap Adapters() override {
    AdapterMap map;
    if (m_own) map["10.0.0.9"] = {L"eth0", L"255.255.255.0"};
    if (m_options) map["10.0.0.100"] = {L"eth0", L"255.255.255.0"};
    return map;
  }
  bool IsLocalPrimary() override { return m_scheme; }
  bool IsSecondNodeRunning(const std::string&, const std::string&) override { return false; }
  void StopOurServices() override {}
  void RestartServices(bool) override {}
  void ReupdateCfgFromDB() override {}
  void RunCmd(const std::wstring&) override {}
  bool IpconfigContains(const std::string&) override { return false; }
  void SetServicesStartType(bool) override {}
  void PromoteAndRevertOptions(bool) override {}
  void RevertDbOptions() override {}
  void ClearArpCache() override {}
  void UpdateNeighboursArp(const std::string&, const std::string&, const std::string&) override {}

 private:
  bool m_options, m_scheme, m_own;
};

}  // namespace roleswitch_test
