// The database side of the master/backup pair on the authentication server: the
// standby set-up, promotion, the planned switch through the failover manager and
// the failover through the role-switching library, the replication probes and
// the restart of the server's services. The local server is the one the
// installation keys describe (pg-install.h); the other server is reached with the
// replication account (CNodeConnParams).
//
// A standby of this server version is a data folder with "standby.signal" and
// the connection to its primary in postgresql.auto.conf ("primary_conninfo",
// every value quoted); the connection text names the account "postgres".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bidet/slon-node.h"
#include "platform/service/service.h"

namespace dbutil {

inline constexpr unsigned int kSwitchFailedText = 10196;
inline constexpr const char* kProductKey = "SOFTWARE\\Orbeline\\Kelvo\\";

void SplitHostPort(const std::string& address, std::string& host, std::string& port);

// Makes the local data folder a standby of the master; throws CObError when the
// files cannot be written.
void WriteRecoveryConf(const std::string& host, const std::string& port);
void SetupRecovery(const std::string& masterAddress);
// The primary's connection text of the local standby, when the data folder is one.
std::vector<std::string> ReadPrimaryConninfo(const std::string& dataFolder);
// Removes the standby set-up from the data folder (a missing one is no error).
void RemoveRecoveryConf(const std::string& dataFolder);

void Promote(CNode& node);
void PromoteNode(const std::string& address, const std::string& database);
void RevertDbOptions(const std::string& host, bool toSleeper);
void PromoteAndRevertOptions(const std::string& address, bool toSleeper);
void SwitchRolesFm();
void FailoverFm();
std::string ReadOptionRaw(CBidet* connection, const std::string& name);
bool ParseConninfo(const std::string& text, std::string& host, std::string& port);
void GetClusterNodeInfo(std::vector<std::string>& conninfos, std::string& currentSlave);
// The connection text of a replication path: every value quoted.
std::string PathConninfo(const std::string& db, const std::string& host, const std::string& port);
void StoreNodePath(CNode& node, CNode& serverNode, const std::string& address);
void MoveSetOfDatabase(const std::string& origin, const std::string& newOrigin, const std::string& database);
void SetupSlaveNode(const std::string& masterAddress);

bool IsLocalDbReachable();
CNode OpenLocalNode(const std::string& address);
bool IsLocalPrimary(const std::string& address);
bool HasLocalStandbyClients(const std::string& address);
std::string GetMasterReplAddress();
std::int64_t GetReplicationDelay();

void StopOurServices(bool withDatabase);
void RestartServices(bool masterServices, bool restartDatabase, bool ignored);
void StartDatabaseService();
BOOL ChangeServiceSettings(SC_HANDLE manager, const wchar_t* name, DWORD startType, DWORD errorControl,
                           const wchar_t* binaryPath, const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                           const wchar_t* account, const wchar_t* password, const wchar_t* displayName);
void RestartDatabaseService();

}  // namespace dbutil

namespace dbutil {

// Every IPv4 address text of every adapter, "0.0.0.0" entries included; throws
// CObError 232 when there is no adapter.
void GetAll_IP(std::vector<std::string>& addresses);
void UpdateOptionsOnNode(const std::string& host, const std::string& port, const std::string& database,
                         const std::string& statement, const std::string& newMaster);
void DisableReplicationInConf();
void RemoveReplicationFromNodes();
void RemoveReplicationAndRestart();
// Takes this server out of the pair. Failures are logged and thrown on: a
// half-done removal is not reported as done.
void DeleteLocalScheme(bool flag);

}  // namespace dbutil
