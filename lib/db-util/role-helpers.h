// The small operations the role switch is built from: product settings, running
// a system command into the log, journaled registry writes, the start type of
// the master-only services, the datagram that makes the neighbours learn the
// shared address, the test of the other server's database and the re-derivation
// of the driver's settings from the database.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "db-util/rollback-journal.h"

namespace dbutil {

std::wstring ReadProductSetting(const std::wstring& name);
std::wstring ReadRegString(const std::wstring& keyPath, const std::wstring& name);
std::string ReadRegStringA(const std::string& keyPath, const std::string& name);

// Runs the command in the installation folder, its output into the log (and the
// stream). A command that fails, or that has not ended within the product
// setting "RunCmdTimeout" (seconds, default 600) and is stopped, throws
// CObError "RunCmd ERROR".
void RunCmd(const std::wstring& command);
int RunCmd(const std::wstring& command, std::ostream& output);
bool IpconfigContains(const std::string& word);

// Journaled setters: with a journal, the step "restore registry value <name>"
// puts the previous value back, or deletes the value when there was none.
void SetRegString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value,
                  RollbackJournal* journal);
void SetRegDword(const std::wstring& keyPath, const std::wstring& name, std::uint32_t value, RollbackJournal* journal);

void SetServicesStartType(bool automatic);

// The ARP-refresh datagram: from the shared address to the destination, port 0.
void SendUdpPacket(std::uint32_t source, std::uint32_t destination);
// The destination of the refresh: the subnet's first address, or its second when
// the first is the shared address itself (all in network order).
std::uint32_t ArpRefreshDestination(std::uint32_t internal, std::uint32_t mask, std::uint32_t shared);
void UpdateNeighboursArp(const std::string& internalAddress, const std::string& mask, const std::string& sharedAddress);

bool IsSecondNodeRunning(const std::string& host, const std::string& port);
// The driver's protected networks and port map from the local database, and a
// Kerberos realm for every known domain. Never throws.
void ReupdateCfgFromDB();

// The domain's best domain controller that is a writable KDC, by the platform's
// locator; the domain itself when the locator names none. Throws CObError with
// the locator's error.
std::string GetBestDc(const std::string& domain);
// Adds the realm of the domain (its name in upper case, one KDC: the domain name)
// to the process's Kerberos configuration when it has none, then returns
// GetBestDc(domain).
std::string UpdateRealmForDomain(const std::string& domain);

}  // namespace dbutil
