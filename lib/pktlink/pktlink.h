// The driver control library: plain exported functions through which programs
// talk to the packet-signing driver over its control device.
//
// Every export that reaches the driver opens the device, makes one control call
// (two for a table: a size probe and the read, on one handle) and closes it. It
// returns 0 on success; a plain Windows code when its arguments are refused, the
// device cannot be opened (2: the driver is not loaded) or memory runs out; and a
// failure the driver reported as the Windows code OR 0xE0000000 (Isz0Error tells
// the two apart, z0ErrorToWin32Error removes the mark). Arrays handed to the
// caller come from the process heap; the caller frees them with HeapFree. No
// export keeps state between calls or takes a lock: any thread may call any of
// them at any time. No exception leaves an export (each is noexcept).
#pragma once

#include "pktlink/pktlink-records.h"
#include "platform/base/types.h"

#define PKTLINK_API extern "C" __attribute__((visibility("default")))

// Failure marks.
PKTLINK_API BOOL Isz0Error(DWORD code) noexcept;
PKTLINK_API DWORD z0ErrorToWin32Error(DWORD code) noexcept;
// Where the library writes its log lines; null turns logging off.
PKTLINK_API void SetLogFileName(const WCHAR* path) noexcept;

// The client user table and the driver's controls.
PKTLINK_API DWORD ClientAddUser(DrvUserRecord* user, const BYTE* key, DWORD keyLength) noexcept;
PKTLINK_API DWORD ClientDelUser(DrvUserRecord* user) noexcept;
PKTLINK_API DWORD ClientQuery(DrvUserRecord** users, DWORD* count) noexcept;
PKTLINK_API DWORD ClientClearUserTable() noexcept;
PKTLINK_API DWORD ClientClearUserTable2(DWORD serverAddress) noexcept;
PKTLINK_API DWORD Query(DrvStateRecord* state) noexcept;
PKTLINK_API DWORD SetLogLevel(DWORD mask) noexcept;
PKTLINK_API DWORD SetOptions(DWORD options) noexcept;
PKTLINK_API DWORD FlushLog() noexcept;
PKTLINK_API DWORD ReadRegistry() noexcept;
PKTLINK_API DWORD FirewallControl(DWORD command) noexcept;
PKTLINK_API DWORD GetProxyMAC(DrvProxyMacRecord* record) noexcept;
PKTLINK_API DWORD SetProxyMAC(const DrvProxyMacRecord* record) noexcept;
PKTLINK_API DWORD ClearSessionTable() noexcept;
PKTLINK_API DWORD ProxyQuerySessions(DrvSessionRecord** sessions, DWORD* count) noexcept;
// The events one after the other, each 52 + its text length bytes long.
PKTLINK_API DWORD ProxyQueryBuffer(BYTE** events, DWORD* count) noexcept;
PKTLINK_API DWORD GenerateEvent(const DrvEventRecord* event) noexcept;

// The tables of the server build.
PKTLINK_API DWORD ProxyAddRule(DrvRuleRecord* rule) noexcept;
PKTLINK_API DWORD ProxyDelRule(DrvRuleRecord* rule) noexcept;
PKTLINK_API DWORD ProxyQuery(DrvRuleRecord** rules, DWORD* count) noexcept;
PKTLINK_API DWORD ProxyClearRuleTable() noexcept;
PKTLINK_API DWORD ViZurudaClearRuleTable() noexcept;
PKTLINK_API DWORD ProxyAddUser(const DrvProxyUserRecord* user, const BYTE* key, DWORD keyLength) noexcept;
PKTLINK_API DWORD ProxyDelUser(DWORD userId) noexcept;
PKTLINK_API DWORD ProxyQueryUsers(DrvProxyUserEntry** users, DWORD* count) noexcept;
PKTLINK_API DWORD ProxyClearUserTable() noexcept;
PKTLINK_API DWORD ProxyAddHash32(const char* name, DWORD destinationAddress) noexcept;
PKTLINK_API DWORD ProxyRemHash32(const char* name, DWORD destinationAddress) noexcept;
PKTLINK_API DWORD ProxyClearHashTable() noexcept;
PKTLINK_API DWORD ProxyAddAccelerator(const DrvAcceleratorRecord* accelerator) noexcept;
PKTLINK_API DWORD ProxyRemAccelerator(const DrvAcceleratorRecord* accelerator) noexcept;
PKTLINK_API DWORD ProxyClearAcceleratorTable() noexcept;
PKTLINK_API DWORD GetRealData(DrvRealDataRecord* data) noexcept;
PKTLINK_API DWORD DelRuleByOwner(DWORD owner) noexcept;
PKTLINK_API DWORD ReadPersistentRules() noexcept;
PKTLINK_API BOOL equal_rule(const DrvRuleRecord* a, const DrvRuleRecord* b) noexcept;

// Machine identifiers and network checks, without the driver.
PKTLINK_API DWORD AgentGetMBR(BYTE** sectors, DWORD** diskIds, DWORD* count) noexcept;
PKTLINK_API DWORD AgentGetVolumeSN(const WCHAR* volume, ULONGLONG* serial, DWORD* diskId, ULONGLONG* offset,
                                   ULONGLONG* length) noexcept;
PKTLINK_API DWORD AgentGetVolumeSNFromPath(const WCHAR* path, WCHAR** relativePath, DWORD* diskId, ULONGLONG* serial,
                                           ULONGLONG* offset, ULONGLONG* length) noexcept;
PKTLINK_API DWORD AgentGetSMBIOSuuid(BYTE* uuid) noexcept;
PKTLINK_API DWORD IsAdapterInNicTeamingMode(const WCHAR* adapterName, BOOL* teamed) noexcept;
PKTLINK_API BOOL IsNetworkValid() noexcept;
