// The event log of the platform layer: RegisterEventSourceW / ReportEventW /
// DeregisterEventSource for the programs that write, and ReadEventLog for the
// one that collects. Each source has one append-only file under the machine
// root (eventlog/<source>.evt); every report appends one whole record under the
// file's lock, so programs that report at once never interleave. A record that
// cannot be written whole (a full disk: ERROR_DISK_FULL) is cut back and the
// report fails; a record cut short by a killed writer or damaged later is
// skipped by the reader, which goes on with the next whole record.
//
// Handles are the layer's own and are valid in the process that registered
// them; any thread may report through one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/types.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

using PSID = void*;

// Only this computer (server null or empty). The source need not have been
// installed; its log is created on the first report.
HANDLE RegisterEventSourceW(LPCWSTR uncServerName, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
// The user SID is not recorded. Fails with ERROR_INVALID_HANDLE for a handle
// that is not registered, ERROR_INVALID_PARAMETER for strings missing.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

namespace platform {

struct CEventRecord {
  FILETIME timeGenerated;  // UTC
  WORD type;
  WORD category;
  DWORD eventId;
  DWORD processId;
  std::vector<std::wstring> strings;
  std::vector<BYTE> data;
};

// The file that holds a source's events.
std::filesystem::path EventLogPath(const std::wstring& sourceName);
// Every whole record of a source, oldest first; none when it never reported.
std::vector<CEventRecord> ReadEventLog(const std::wstring& sourceName);

}  // namespace platform
