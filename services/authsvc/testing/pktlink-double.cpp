/*
 * Answers the driver control exports from one in-memory state, so a test can set failures up front
 * and afterwards read what was called and stored. Each export and each test helper takes the same
 * lock before it touches that state. Adding and deleting users check the record first, then ask
 * for the chosen device failure, and change the table only when both pass. The host's calls go
 * through a log that is written before the failure is returned, so failed calls show up there too.
 */
#include "authsvc/testing/pktlink-double.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pktlink_double {
namespace {

struct State {
  std::mutex lock;
  std::map<std::uint32_t, Entry> users;
  Failures failures;
  int adds = 0;
  int dels = 0;
  std::vector<std::string> hostCalls;
  DWORD options = 0;
  std::vector<std::uint8_t> events;
  std::uint32_t eventCount = 0;
};

// Built on first use, which C++ makes thread-safe. The lock lives inside the state, so callers
// hold The().lock while they use the other fields.
State& The() {
  static State state;
  return state;
}

constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInvalidSid = 1337;
constexpr DWORD kMark = 0xE0000000u;

// The second byte may be at most 15: bytes 1, 15 pass, while 1, 16 or 2, 1 give kInvalidSid.
bool ValidSid(const DrvUserRecord& record) { return record.sid[0] == 1 && record.sid[1] <= 15; }

// The device's part of a call: its failures, or 0.
DWORD Device(const Failures& f) {
  // A set result wins even when it holds 0, so it can force success over the two errors below.
  // Only openError and result go back without the mark.
  if (f.result) return *f.result;
  if (f.openError != 0) return f.openError;
  if (f.controlError != 0) return f.controlError | kMark;
  return 0;
}

}  // namespace

void Reset() {
  std::lock_guard guard(The().lock);
  The().users.clear();
  The().failures = {};
  The().adds = 0;
  The().dels = 0;
  The().hostCalls.clear();
  The().options = 0;
}

void SetFailures(const Failures& failures) {
  std::lock_guard guard(The().lock);
  The().failures = failures;
}

// Returns a copy made under the lock, so the test can walk it while other threads add or delete
// users.
std::map<std::uint32_t, Entry> Users() {
  std::lock_guard guard(The().lock);
  return The().users;
}

int AddCalls() {
  std::lock_guard guard(The().lock);
  return The().adds;
}

int DelCalls() {
  std::lock_guard guard(The().lock);
  return The().dels;
}

std::vector<std::string> HostCalls() {
  std::lock_guard guard(The().lock);
  return The().hostCalls;
}

DWORD OptionWord() {
  std::lock_guard guard(The().lock);
  return The().options;
}

void QueueEvents(const std::vector<std::uint8_t>& records, std::uint32_t count) {
  std::lock_guard guard(The().lock);
  The().events.insert(The().events.end(), records.begin(), records.end());
  // The count is taken on trust from the test and not worked out from the bytes; it must match the
  // whole records in them, since ProxyQueryBuffer hands it on as it is.
  The().eventCount += count;
}

void SetOptionWord(DWORD options) {
  std::lock_guard guard(The().lock);
  The().options = options;
}

namespace {

// Writes the call down and returns the device's part of it.
DWORD HostCall(const char* name, DWORD argument) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s 0x%x", name, static_cast<unsigned>(argument));
  The().hostCalls.push_back(text);
  return Device(The().failures);
}

}  // namespace

}  // namespace pktlink_double

using namespace pktlink_double;

extern "C" DWORD ClientAddUser(DrvUserRecord* record, const BYTE* key, DWORD keyLength) {
  std::lock_guard guard(The().lock);
  // Counted before the checks, so AddCalls includes rejected and failed attempts.
  ++The().adds;
  if (record->userId == 0) return kInvalidParameter;
  if (!ValidSid(*record)) return kInvalidSid;
  if (const DWORD code = Device(The().failures); code != 0) return code;
  Entry entry{*record, std::vector<std::uint8_t>(key, key + keyLength)};
  // Adding an ID that is already there replaces its record and key.
  The().users[record->userId] = entry;
  return 0;
}

extern "C" DWORD ClientDelUser(DrvUserRecord* record) {
  std::lock_guard guard(The().lock);
  ++The().dels;
  if (!ValidSid(*record)) return kInvalidSid;
  if (const DWORD code = Device(The().failures); code != 0) return code;
  // Erasing an ID that is not in the table does nothing, and the call still returns 0.
  The().users.erase(record->userId);
  return 0;
}

// The mark is the top three bits: controlError 5 comes back as 0xE0000005, which tests true here,
// and the mask in z0ErrorToWin32Error turns it into 5 again.
extern "C" BOOL Isz0Error(DWORD code) { return code >= kMark; }

extern "C" DWORD z0ErrorToWin32Error(DWORD code) { return code & 0x1FFFFFFFu; }

extern "C" DWORD Query(BYTE* stateRecord) {
  std::lock_guard guard(The().lock);
  if (const DWORD code = HostCall("Query", 0); code != 0) return code;
  // The caller's buffer must hold at least 89 bytes; on failure it is left untouched.
  std::memset(stateRecord, 0, 89);
  stateRecord[0] = 0x43;
  // Offset 13 is not aligned for a DWORD, hence the copy by bytes.
  std::memcpy(stateRecord + 13, &The().options, sizeof(DWORD));
  return 0;
}

extern "C" DWORD SetOptions(DWORD options) {
  std::lock_guard guard(The().lock);
  if (const DWORD code = HostCall("SetOptions", options); code != 0) return code;
  The().options = options;
  return 0;
}

extern "C" DWORD FirewallControl(DWORD command) {
  std::lock_guard guard(The().lock);
  // Other commands are refused before HostCall, so they leave no entry in the log.
  if (command != 0x166 && command != 0x167) return 1;
  return HostCall("FirewallControl", command);
}

extern "C" DWORD ClientClearUserTable2(DWORD serverAddress) {
  std::lock_guard guard(The().lock);
  if (const DWORD code = HostCall("ClientClearUserTable2", serverAddress); code != 0) return code;
  for (auto it = The().users.begin(); it != The().users.end();) {
    // erase returns the next iterator; advancing the erased one would be undefined.
    it = it->second.record.serverAddress == serverAddress ? The().users.erase(it) : std::next(it);
  }
  return 0;
}

extern "C" DWORD ReadRegistry() {
  std::lock_guard guard(The().lock);
  return HostCall("ReadRegistry", 0);
}

extern "C" DWORD SetProxyMAC(BYTE* record) {
  std::lock_guard guard(The().lock);
  std::uint32_t proxy = 0, gateway = 0;
  // Both addresses are read in the machine's byte order: on a little-endian one, bytes 7f 00 00 01
  // are logged as 0x100007f. The record needs at least 14 bytes, the last six being the MAC.
  std::memcpy(&proxy, record, 4);
  std::memcpy(&gateway, record + 4, 4);
  char text[96];
  std::snprintf(text, sizeof(text), "SetProxyMAC 0x%x 0x%x %02x:%02x:%02x:%02x:%02x:%02x", proxy, gateway, record[8],
                record[9], record[10], record[11], record[12], record[13]);
  The().hostCalls.push_back(text);
  return Device(The().failures);
}

extern "C" DWORD ProxyQueryBuffer(void** buffer, std::uint32_t* count) {
  std::lock_guard guard(The().lock);
  *buffer = nullptr;
  *count = 0;
  // A failure returns before the queue is touched, so the same events are still there for the next
  // call.
  if (const DWORD code = Device(The().failures); code != 0) return code;
  if (The().eventCount == 0) return 0;
  *buffer = std::malloc(The().events.size());
  if (!*buffer) return 8;
  std::memcpy(*buffer, The().events.data(), The().events.size());
  *count = The().eventCount;
  // Cleared only after the copy succeeded, so each batch is delivered once. The malloc block now
  // belongs to the caller, as no pointer to it is kept here.
  The().events.clear();
  The().eventCount = 0;
  return 0;
}
