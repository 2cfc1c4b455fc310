// The exports the client build of the driver serves: the user table, the driver's
// state, options, log level and filtering, the server's hardware address, the
// session table, the event queue and generated events.
#include <cstring>
#include <string>

#include "pktlink/frame.h"
#include "pktlink/pktlink.h"
#include "platform/base/errors.h"
#include "platform/security/accounts.h"

using namespace pktlink;

namespace {

// The SID check of the user exports: false (with its line) for an invalid SID.
bool CheckSid(const DrvUserRecord& user) {
  // IsValidSid takes a non-const pointer, hence the cast. An invalid SID is logged as the whole
  // fixed array, one " %02x" per byte, because its own length field cannot be relied on here.
  if (IsValidSid(const_cast<std::uint8_t*>(user.sid))) return true;
  CLogLine line(kLogError);
  line.Add("Invalid SID: ");
  for (std::uint8_t b : user.sid) line.Add(" %02x", b);
  return false;
}

}  // namespace

// The ID is checked before the SID, and both before the device is opened. The driver gets one
// block, the record with the key bytes straight behind it. user->keyLength is not compared with
// keyLength here, so a mismatch is left for the driver to refuse.
DWORD ClientAddUser(DrvUserRecord* user, const BYTE* key, DWORD keyLength) noexcept {
  if (user == nullptr || (key == nullptr && keyLength != 0)) return ERROR_INVALID_PARAMETER;
  if (user->userId == 0) {
    Log(kLogError, "Invalid user ID =0");
    return ERROR_INVALID_PARAMETER;
  }
  if (!CheckSid(*user)) return ERROR_INVALID_SID;
  const std::size_t size = sizeof(DrvUserRecord) + keyLength;
  auto* block = static_cast<std::uint8_t*>(Allocate(size));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, user, sizeof(DrvUserRecord));
  // The guard keeps a null key, allowed when keyLength is 0, out of memcpy.
  if (keyLength != 0) std::memcpy(block + sizeof(DrvUserRecord), key, keyLength);
  const DWORD result = CallDriver("ClientAddUser", kAddUser, block, static_cast<DWORD>(size));
  Free(block);
  if (result == 0) CLogLine(kLogTable).Add("User added: %s", UserText(*user).c_str());
  return result;
}

// The caller's own record is the control block, so what the driver writes back lands in it, and
// the log line below prints the record after the call. Unlike ClientAddUser, an ID of 0 is
// accepted.
DWORD ClientDelUser(DrvUserRecord* user) noexcept {
  if (user == nullptr) return ERROR_INVALID_PARAMETER;
  if (!CheckSid(*user)) return ERROR_INVALID_SID;
  const DWORD result = CallDriver("ClientDelUser", kDelUser, user, sizeof(DrvUserRecord));
  if (result == 0) {
    CLogLine(kLogTable).Add("User deleted in session %u:%s", user->terminalSessionId, UserText(*user).c_str());
  }
  return result;
}

DWORD ClientQuery(DrvUserRecord** users, DWORD* count) noexcept {
  if (users == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadTable("ClientQuery", kQueryTable, sizeof(DrvUserRecord), 0, reinterpret_cast<void**>(users), count);
}

DWORD ClientClearUserTable() noexcept {
  const DWORD result = CallDriver("ClientClearUserTable", kClearUserTable, nullptr, 0);
  if (result == 0) Log(kLogTable, "User table cleared!");
  return result;
}

// The address is read with its first octet in the highest byte: 0xC0A8010A is logged as
// 192.168.1.10. The name hashes of the server build use the opposite order.
DWORD ClientClearUserTable2(DWORD serverAddress) noexcept {
  DWORD block = serverAddress;
  const DWORD result = CallDriver("ClientClearUserTable2", kClearUsersOfServer, &block, sizeof block);
  if (result == 0) {
    Log(kLogTable, "User table for proxyIP %u.%u.%u.%u cleared!", serverAddress >> 24, (serverAddress >> 16) & 0xFF,
        (serverAddress >> 8) & 0xFF, serverAddress & 0xFF);
  }
  return result;
}

DWORD Query(DrvStateRecord* state) noexcept {
  if (state == nullptr) return ERROR_INVALID_PARAMETER;
  return CallDriver("Query", kQueryState, state, sizeof(DrvStateRecord));
}

// The address of the by-value parameter is passed, so the driver works on a local copy that lives
// until the call returns.
DWORD SetLogLevel(DWORD mask) noexcept { return CallDriver("SetLogLevel", kSetLogLevel, &mask, sizeof mask); }

DWORD SetOptions(DWORD options) noexcept { return CallDriver("SetOptions", kSetOptions, &options, sizeof options); }

namespace {

// The exports whose control call's own result does not count once the device opened.
DWORD OpenAndCall(const char* name, DWORD code) {
  DWORD error = 0;
  HANDLE device = OpenDevice(name, error);
  if (device == nullptr) return error;
  // The result is dropped on purpose: callers learn only whether the device could be opened.
  Control(device, name, code, nullptr, 0);
  CloseDevice(device);
  return 0;
}

}  // namespace

DWORD FlushLog() noexcept { return OpenAndCall("FlushLog", kFlushLog); }

DWORD ReadRegistry() noexcept { return OpenAndCall("ReadRegistry", kReadRegistry); }

// The device is opened before the command is looked at, so a missing driver is reported ahead of
// an unknown command.
DWORD FirewallControl(DWORD command) noexcept {
  DWORD error = 0;
  HANDLE device = OpenDevice("FirewallControl", error);
  if (device == nullptr) return error;
  // Stands for every command other than the two below; no control call is made for those.
  DWORD result = ERROR_INVALID_FUNCTION;
  if (command == kFirewallDisable || command == kFirewallEnable) {
    result = Control(device, "FirewallControl", kFirewallControl, &command, sizeof command, true);
  }
  CloseDevice(device);
  return result;
}

// The record goes both ways: the caller sets the address to look up and the driver fills in the
// rest. A failed open is logged, a refused lookup is not.
DWORD GetProxyMAC(DrvProxyMacRecord* record) noexcept {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  return CallDriver("GetProxyMAC", kGetProxyMac, record, sizeof(DrvProxyMacRecord), true);
}

DWORD SetProxyMAC(const DrvProxyMacRecord* record) noexcept {
  if (record == nullptr) return ERROR_INVALID_PARAMETER;
  // CallDriver takes a writable block, so the const record is copied first.
  DrvProxyMacRecord block = *record;
  return CallDriver("SetProxyMAC", kSetProxyMac, &block, sizeof block, true);
}

DWORD ClearSessionTable() noexcept {
  const DWORD result = CallDriver("ClearSessionTable", kClearSessionTable, nullptr, 0);
  if (result == 0) Log(kLogTable, "Session table cleared!");
  return result;
}

DWORD ProxyQuerySessions(DrvSessionRecord** sessions, DWORD* count) noexcept {
  if (sessions == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadTable("ProxyQuerySessions", kQuerySessions, sizeof(DrvSessionRecord), 256,
                   reinterpret_cast<void**>(sessions), count);
}

// The record size is 0 because events differ in length: each is a DrvEventRecord followed by its
// text, and the caller steps through them by textLength.
DWORD ProxyQueryBuffer(BYTE** events, DWORD* count) noexcept {
  if (events == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadTable("ProxyQueryBuffer", kReadEvents, 0, 0, reinterpret_cast<void**>(events), count);
}

// The text must lie in memory straight behind the caller's record, since both are copied in one
// piece: a 52-byte record with textLength 10 gives a block of 62 bytes.
DWORD GenerateEvent(const DrvEventRecord* event) noexcept {
  if (event == nullptr) return ERROR_INVALID_PARAMETER;
  const std::size_t size = sizeof(DrvEventRecord) + event->textLength;
  auto* block = static_cast<std::uint8_t*>(Allocate(size, "GenerateEvent"));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, event, size);
  const DWORD result = CallDriver("GenerateEvent", kGenerateEvent, block, static_cast<DWORD>(size));
  Free(block);
  return result;
}
