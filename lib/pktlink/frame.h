// What every export of the driver control library shares: the library log, the
// one-call frame on the control device, the two-step read of a table and the
// CRC-32 table. Internal to the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pktlink/pktlink-records.h"
#include "platform/base/types.h"

namespace pktlink {

inline constexpr DWORD kMark = 0xE0000000u;

// Log levels the library writes at.
inline constexpr DWORD kLogSystemError = 0x00000001;
inline constexpr DWORD kLogError = 0x00000002;
inline constexpr DWORD kLogTable = 0x00000008;
inline constexpr DWORD kLogRealData = 0x00001000;
inline constexpr DWORD kLogVerbose = 0x00080000;

// One log line: started only when a log file is set and the level is in the mask;
// text is appended printf-style (at most 512 characters with the header) and the
// line is written when the object goes.
class CLogLine {
 public:
  explicit CLogLine(DWORD level);
  ~CLogLine();
  CLogLine(const CLogLine&) = delete;
  CLogLine& operator=(const CLogLine&) = delete;

  bool Active() const { return m_active; }
  CLogLine& Add(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  bool m_active = false;
  DWORD m_level;
  SYSTEMTIME m_time{};
  std::uint32_t m_sequence = 0;
  std::string m_text;
};

// A one-line message.
void Log(DWORD level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens the device; on failure logs "<name>:CreateFile error: %u" and returns the
// plain code in `error`.
HANDLE OpenDevice(const char* name, DWORD& error);
void CloseDevice(HANDLE device);

// One control call with `block` as input and output (null and 0 for codes
// without data): 0, or the failure marked (logged at level 2 unless `quiet`).
DWORD Control(HANDLE device, const char* name, DWORD code, void* block, DWORD size, bool quiet = false);

// The whole frame: open, one call, close.
DWORD CallDriver(const char* name, DWORD code, void* block, DWORD size, bool quiet = false);

// The two-step read of a table. `entrySize` 0 hands out the probe's size less 8
// bytes (the event buffer); `spare` bytes are allocated after the answer.
DWORD ReadTable(const char* name, DWORD code, DWORD entrySize, DWORD spare, void** result, DWORD* count);

// Zeroed process-heap memory; logs "<name>:Memory allocation error %u bytes" at
// level 1 when asked to and none is left.
void* Allocate(std::size_t bytes, const char* nameToLog = nullptr);
void Free(void* block);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The library's settings at load: the log file and mask.
void LoadSettings();
// The path a log file name stands for: a Windows path "X:\a\b" is the folder
// drive/X/a/b under the machine root; an absolute Linux path is itself.
std::string LogFilePath(const std::wstring& name);

// "name" words of texts shared by the exports.
std::string UserText(const DrvUserRecord& user);
std::string RuleText(const DrvRuleRecord& rule);
std::string RealDataText(const DrvRealDataRecord& data);

// The persistent rules of the driver's service key (operation 1 adds, 2 removes).
void UpdatePersistentRules(const DrvRuleRecord& rule, int operation);

// The stored value of the persistent rules, read from whatever bytes the key
// holds: missing (no value, or a head without entries), usable, or malformed
// (left as it is: it may hold rules).
enum class EStoredRules { kMissing, kUsable, kMalformed };
struct SStoredRules {
  EStoredRules state = EStoredRules::kMissing;
  DrvQueryAnswer head{};
  std::size_t entry = 0;  // bytes per entry: 57, 49 or 45
};
SStoredRules ReadStoredRules(const std::vector<std::uint8_t>& value);
// The value with `rule` added (nothing for a malformed value).
std::vector<std::uint8_t> WithStoredRule(const std::vector<std::uint8_t>& value, const SStoredRules& stored,
                                         const DrvRuleRecord& rule);
// Removes the first entry equal to `rule` from a usable value; false when none is.
bool WithoutStoredRule(std::vector<std::uint8_t>& value, const SStoredRules& stored, const DrvRuleRecord& rule);

}  // namespace pktlink
