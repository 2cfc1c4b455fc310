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

}  // namespace dbutil

class CSwtchReserveRoles {
 public:
  CSwtchReserveRoles();

  int GetRoleState() const { return dbutil::RoleState(m_IsMasterByOptions, m_IsMasterByScheme); }
  bool NeedsSwitch() const { return !m_slave.empty() && GetRoleState() == 1; }
  bool IsAddressOfThisHost(const std::string& address) const;
  void CheckWrongIPSettings(const std::string& sharedAddress, const std::wstring& adapterName,
                            const std::string& internalAddress, const std::wstring& mask);
  bool SwitchRoles(bool checkSecondNode, bool completeConversion);

 private:
  bool m_IsMasterByOptions = true;
  bool m_IsMasterByScheme = true;
  std::string m_master;
  std::string m_slave;
  std::string m_shared;
};

void FailoverToThisNode();
