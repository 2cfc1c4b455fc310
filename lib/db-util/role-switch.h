// CSwtchReserveRoles: the role of this server in the master/backup pair and the
// switch that makes it the master: the shared address moves onto this host, the
// product's settings, the driver's proxy address and the database options are
// rewritten, the local database is promoted and the neighbours learn the shared
// address. Every change is recorded in a rollback journal, so a failure part-way
// undoes what was done.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace dbutil {

inline constexpr unsigned int kDuplicateAddressText = 10133;
inline constexpr unsigned int kOtherServerRunsText = 10136;

// 0: master by both, 1: they differ, 2: backup by both.
int RoleState(bool masterByOptions, bool masterByScheme);

// Everything a switch does to the machine besides the registry values: the host's
// addresses, the local and the other database, the services, system commands and
// the neighbour table. The product uses ThisMachine(); tests give a recording
// stand-in, since the commands have no meaning on this system.
class ISwitchMachine {
 public:
  using AdapterMap = std::map<std::string, std::pair<std::wstring, std::wstring>>;
  virtual ~ISwitchMachine() = default;
  virtual AdapterMap Adapters() = 0;
  virtual bool IsLocalPrimary() = 0;
  virtual bool IsSecondNodeRunning(const std::string& host, const std::string& port) = 0;
  virtual void StopOurServices() = 0;
  virtual void RestartServices(bool masterServices) = 0;
  virtual void ReupdateCfgFromDB() = 0;
  virtual void RunCmd(const std::wstring& command) = 0;
  virtual bool IpconfigContains(const std::string& word) = 0;
  virtual void SetServicesStartType(bool automatic) = 0;
  virtual void PromoteAndRevertOptions(bool toSleeper) = 0;
  virtual void RevertDbOptions() = 0;
  virtual void ClearArpCache() = 0;
  virtual void UpdateNeighboursArp(const std::string& internal, const std::string& mask, const std::string& shared) = 0;
};

ISwitchMachine& ThisMachine();

}  // namespace dbutil

class CSwtchReserveRoles {
 public:
  // Reads the role options from the local database.
  CSwtchReserveRoles();
  // The role options given (an empty slave address: no reservation).
  CSwtchReserveRoles(dbutil::ISwitchMachine& machine, std::string master, std::string slave, std::string shared);

  int GetRoleState() const { return dbutil::RoleState(m_IsMasterByOptions, m_IsMasterByScheme); }
  bool IsMasterByOptions() const { return m_IsMasterByOptions; }
  const std::string& MasterAddress() const { return m_master; }
  const std::string& SlaveAddress() const { return m_slave; }
  bool NeedsSwitch() const { return !m_slave.empty() && GetRoleState() == 1; }
  bool IsAddressOfThisHost(const std::string& address) const;
  void CheckWrongIPSettings(const std::string& sharedAddress, const std::wstring& adapterName,
                            const std::string& internalAddress, const std::wstring& mask);
  bool SwitchRoles(bool checkSecondNode, bool completeConversion);

 private:
  void ReadRole();

  dbutil::ISwitchMachine& m_machine;
  bool m_IsMasterByOptions = true;
  bool m_IsMasterByScheme = true;
  std::string m_master;
  std::string m_slave;
  std::string m_shared;
};

void FailoverToThisNode();
