#include "authsvc/testing/pktlink-double.h"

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
};

State& The() {
  static State state;
  return state;
}

constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInvalidSid = 1337;
constexpr DWORD kMark = 0xE0000000u;

bool ValidSid(const DrvUserRecord& record) { return record.sid[0] == 1 && record.sid[1] <= 15; }

// The device's part of a call: its failures, or 0.
DWORD Device(const Failures& f) {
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
}

void SetFailures(const Failures& failures) {
  std::lock_guard guard(The().lock);
  The().failures = failures;
}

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

}  // namespace pktlink_double

using namespace pktlink_double;

extern "C" DWORD ClientAddUser(DrvUserRecord* record, const BYTE* key, DWORD keyLength) {
  std::lock_guard guard(The().lock);
  ++The().adds;
  if (record->userId == 0) return kInvalidParameter;
  if (!ValidSid(*record)) return kInvalidSid;
  if (const DWORD code = Device(The().failures); code != 0) return code;
  Entry entry{*record, std::vector<std::uint8_t>(key, key + keyLength)};
  The().users[record->userId] = entry;
  return 0;
}

extern "C" DWORD ClientDelUser(DrvUserRecord* record) {
  std::lock_guard guard(The().lock);
  ++The().dels;
  if (!ValidSid(*record)) return kInvalidSid;
  if (const DWORD code = Device(The().failures); code != 0) return code;
  The().users.erase(record->userId);
  return 0;
}

extern "C" BOOL Isz0Error(DWORD code) { return code >= kMark; }

extern "C" DWORD z0ErrorToWin32Error(DWORD code) { return code & 0x1FFFFFFFu; }
