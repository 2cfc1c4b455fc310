// The binary interface between the driver control library and the packet-signing
// driver: the device control codes and every record that crosses the control
// device, byte-packed and little-endian. The driver reads and writes these records;
// the library and the manager build and print them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

static_assert(std::endian::native == std::endian::little, "the driver's records are little-endian");

namespace pktlink {

// Code n is CTL_CODE(0x200 + n, 0x12, METHOD_BUFFERED, FILE_READ_DATA | FILE_WRITE_DATA).
constexpr DWORD DriverControlCode(unsigned n) { return 0x0200C048u + n * 0x10000u; }

enum EDriverCode : DWORD {
  kAddUser = DriverControlCode(0x00),
  kSetLogLevel = DriverControlCode(0x01),
  kDelUser = DriverControlCode(0x02),
  kQueryState = DriverControlCode(0x03),
  kAddRule = DriverControlCode(0x04),
  kDelRule = DriverControlCode(0x05),
  kQueryTable = DriverControlCode(0x06),
  kClearRuleTable = DriverControlCode(0x07),
  kDelProxyUser = DriverControlCode(0x08),
  kFlushLog = DriverControlCode(0x09),
  kReadRegistry = DriverControlCode(0x0A),
  kReadEvents = DriverControlCode(0x0B),
  kRealData = DriverControlCode(0x0C),
  kAddProxyUser = DriverControlCode(0x0D),
  kQueryProxyUsers = DriverControlCode(0x0E),
  kAddHash = DriverControlCode(0x0F),
  kRemoveHash = DriverControlCode(0x10),
  kClearHashTable = DriverControlCode(0x11),
  kClearUserTable = DriverControlCode(0x12),
  kSetOptions = DriverControlCode(0x13),
  kQuerySessions = DriverControlCode(0x14),
  kClearUsersOfServer = DriverControlCode(0x15),
  kAddAccelerator = DriverControlCode(0x16),
  kRemoveAccelerator = DriverControlCode(0x17),
  kClearAcceleratorTable = DriverControlCode(0x18),
  kSetProxyMac = DriverControlCode(0x19),
  kGetProxyMac = DriverControlCode(0x1A),
  kReadPersistentRules = DriverControlCode(0x1B),
  kClearSessionTable = DriverControlCode(0x1C),
  kFirewallControl = DriverControlCode(0x1D),
  kGenerateEvent = DriverControlCode(0x1E),
  kDelRuleByOwner = DriverControlCode(0x1F),
};

// Driver kinds in DrvStateRecord::kind.
inline constexpr std::uint8_t kKindClient = 'C';
inline constexpr std::uint8_t kKindProxy = 'P';
inline constexpr std::uint8_t kKindVCenter = 'V';

// Pseudo-users and rule owners.
inline constexpr std::uint32_t kAnyUser = 0;
inline constexpr std::uint32_t kUserNonSignedTraffic = 0xFFFFFFF0u;
inline constexpr std::uint32_t kUserTestConnection = 0xFFFFFFF1u;
inline constexpr std::uint32_t kUserFromProtected = 0xFFFFFFF2u;
inline constexpr std::uint32_t kNoProcess = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSessionUnknown = 0x0BADC0DEu;

inline constexpr std::uint8_t kOwnerDefault = 0;
inline constexpr std::uint8_t kOwnerHardcoded = 1;
inline constexpr std::uint8_t kOwnerRegistry = 2;
inline constexpr std::uint8_t kOwnerKelvo = 4;

// Rule flags.
inline constexpr std::uint32_t kRuleKeepOnClear = 0x002;
inline constexpr std::uint32_t kRulePersistent = 0x004;
inline constexpr std::uint32_t kRuleUnsigned = 0x200;
inline constexpr std::uint32_t kRuleDenyFromProtected = 0x400;
inline constexpr std::uint32_t kRuleSourceRange = 0x10000;
inline constexpr std::uint32_t kRuleDestinationRange = 0x20000;

// Firewall commands.
inline constexpr DWORD kFirewallDisable = 358;
inline constexpr DWORD kFirewallEnable = 359;

inline constexpr std::size_t kSidFieldSize = 68;
inline constexpr std::size_t kMaxKeyLength = 32;

}  // namespace pktlink

#pragma pack(push, 1)

// One authenticated user; the session key follows it in the add request.
struct DrvUserRecord {
  std::uint32_t userId;             // 0: refused
  std::uint32_t terminalSessionId;
  std::uint8_t sid[68];             // a valid SID, then zero bytes
  std::uint16_t keyLength;          // 0 to 32
  std::uint32_t keyFingerprint;     // ignored on input; computed by the driver in answers
  std::uint32_t processId;          // 0xFFFFFFFF: any process of the session
  std::uint32_t serverAddress;      // first octet in the most significant byte
};

struct DrvStateRecord {
  std::uint8_t kind;                // 'C', 'P' or 'V'
  std::uint16_t version[4];
  std::uint32_t logMask;
  std::uint32_t options;
  std::uint64_t startTime;          // FILETIME, UTC
  std::uint64_t counters[8];
};

struct DrvRuleRecord {
  std::uint8_t reserved0[6];
  std::uint8_t owner;
  std::uint8_t reserved1[5];
  std::uint32_t sourceAddress;      // network byte order; 0 = any
  std::uint32_t sourceMask;         // network byte order
  std::uint32_t destinationAddress;
  std::uint32_t destinationMask;
  std::uint8_t protocol;            // 0 = any
  std::uint16_t sourcePort;         // host byte order; 0 = any
  std::uint16_t destinationPort;
  std::uint32_t userId;
  std::uint32_t flags;
  std::uint32_t reserved2;
  std::uint32_t reserved3;
  std::uint16_t sourcePortMin;
  std::uint16_t sourcePortMax;
  std::uint16_t destinationPortMin;
  std::uint16_t destinationPortMax;
};

// The rule layout, filled in place by the server build (ports in network order).
using DrvRealDataRecord = DrvRuleRecord;

struct DrvSessionRecord {
  std::uint32_t natAddress;         // 0 = none
  std::uint16_t natPort;            // 0 = original port kept
  std::uint8_t reserved0[6];
  std::uint32_t sourceAddress;
  std::uint32_t idleSeconds;
  std::uint32_t destinationAddress;
  std::uint32_t secondsLeft;
  std::uint8_t protocol;
  std::uint16_t sourcePort;
  std::uint16_t destinationPort;
  std::uint32_t userId;
  std::uint32_t flags;
  std::uint32_t processId;
  std::uint8_t reserved1[12];
};

// The header of one event; textLength bytes of text follow it.
struct DrvEventRecord {
  std::uint32_t sourceAddress;
  std::uint32_t destinationAddress;
  std::uint8_t protocol;            // file transfers of the server build: the direction
  std::uint8_t owner;
  std::uint16_t sourcePort;         // host order in answers, network order in a generated event
  std::uint16_t destinationPort;
  std::uint32_t userId;
  std::uint32_t processId;
  std::uint32_t verdict;
  std::uint8_t isSigned;
  std::uint64_t time;               // FILETIME, UTC
  std::uint8_t unused0;
  std::uint32_t sessionId;          // 0x0BADC0DE: not known
  std::uint32_t textLength;         // bytes, terminating zero included
  std::uint8_t unused1[8];
};

struct DrvQueryAnswer {
  std::uint32_t count;              // entries delivered in this answer
  std::uint32_t totalSize;          // bytes the whole table needs, these 8 included
};

struct DrvProxyUserRecord {
  std::uint32_t userId;
  std::uint16_t keyLength;
};

struct DrvProxyUserEntry {
  std::uint32_t userId;
  std::uint32_t keyFingerprint;
  std::uint16_t keyLength;
};

struct DrvHashRecord {
  std::uint8_t hashType;            // 1: CRC-32
  std::uint8_t one;
  std::uint32_t flags;              // bit 0: the name ends in "*"
  std::uint32_t destinationAddress; // network byte order
  std::uint32_t hash;
};

struct DrvAcceleratorRecord {
  std::uint32_t destinationAddress; // network byte order
  std::uint16_t destinationPort;    // network byte order
  std::uint8_t protocol;
  std::uint8_t zero0;
  std::uint32_t userId;
  std::uint32_t zero1;
};

struct DrvProxyMacRecord {
  std::uint32_t serverAddress;      // first octet in the most significant byte
  std::uint32_t gatewayAddress;     // same order; 0 = none
  std::uint8_t mac[6];
};

#pragma pack(pop)

static_assert(sizeof(DrvUserRecord) == 90);
static_assert(offsetof(DrvUserRecord, sid) == 8);
static_assert(offsetof(DrvUserRecord, keyLength) == 76);
static_assert(offsetof(DrvUserRecord, keyFingerprint) == 78);
static_assert(offsetof(DrvUserRecord, processId) == 82);
static_assert(offsetof(DrvUserRecord, serverAddress) == 86);

static_assert(sizeof(DrvStateRecord) == 89);
static_assert(offsetof(DrvStateRecord, version) == 1);
static_assert(offsetof(DrvStateRecord, logMask) == 9);
static_assert(offsetof(DrvStateRecord, options) == 13);
static_assert(offsetof(DrvStateRecord, startTime) == 17);
static_assert(offsetof(DrvStateRecord, counters) == 25);

static_assert(sizeof(DrvRuleRecord) == 57);
static_assert(offsetof(DrvRuleRecord, owner) == 6);
static_assert(offsetof(DrvRuleRecord, sourceAddress) == 12);
static_assert(offsetof(DrvRuleRecord, sourceMask) == 16);
static_assert(offsetof(DrvRuleRecord, destinationAddress) == 20);
static_assert(offsetof(DrvRuleRecord, destinationMask) == 24);
static_assert(offsetof(DrvRuleRecord, protocol) == 28);
static_assert(offsetof(DrvRuleRecord, sourcePort) == 29);
static_assert(offsetof(DrvRuleRecord, destinationPort) == 31);
static_assert(offsetof(DrvRuleRecord, userId) == 33);
static_assert(offsetof(DrvRuleRecord, flags) == 37);
static_assert(offsetof(DrvRuleRecord, reserved2) == 41);
static_assert(offsetof(DrvRuleRecord, reserved3) == 45);
static_assert(offsetof(DrvRuleRecord, sourcePortMin) == 49);
static_assert(offsetof(DrvRuleRecord, destinationPortMin) == 53);

static_assert(sizeof(DrvSessionRecord) == 57);
static_assert(offsetof(DrvSessionRecord, sourceAddress) == 12);
static_assert(offsetof(DrvSessionRecord, idleSeconds) == 16);
static_assert(offsetof(DrvSessionRecord, destinationAddress) == 20);
static_assert(offsetof(DrvSessionRecord, secondsLeft) == 24);
static_assert(offsetof(DrvSessionRecord, protocol) == 28);
static_assert(offsetof(DrvSessionRecord, sourcePort) == 29);
static_assert(offsetof(DrvSessionRecord, userId) == 33);
static_assert(offsetof(DrvSessionRecord, flags) == 37);
static_assert(offsetof(DrvSessionRecord, processId) == 41);

static_assert(sizeof(DrvEventRecord) == 52);
static_assert(offsetof(DrvEventRecord, protocol) == 8);
static_assert(offsetof(DrvEventRecord, owner) == 9);
static_assert(offsetof(DrvEventRecord, sourcePort) == 10);
static_assert(offsetof(DrvEventRecord, destinationPort) == 12);
static_assert(offsetof(DrvEventRecord, userId) == 14);
static_assert(offsetof(DrvEventRecord, processId) == 18);
static_assert(offsetof(DrvEventRecord, verdict) == 22);
static_assert(offsetof(DrvEventRecord, isSigned) == 26);
static_assert(offsetof(DrvEventRecord, time) == 27);
static_assert(offsetof(DrvEventRecord, sessionId) == 36);
static_assert(offsetof(DrvEventRecord, textLength) == 40);

static_assert(sizeof(DrvQueryAnswer) == 8);
static_assert(sizeof(DrvProxyUserRecord) == 6);
static_assert(sizeof(DrvProxyUserEntry) == 10);
static_assert(offsetof(DrvProxyUserEntry, keyLength) == 8);
static_assert(sizeof(DrvHashRecord) == 14);
static_assert(offsetof(DrvHashRecord, flags) == 2);
static_assert(offsetof(DrvHashRecord, destinationAddress) == 6);
static_assert(offsetof(DrvHashRecord, hash) == 10);
static_assert(sizeof(DrvAcceleratorRecord) == 16);
static_assert(offsetof(DrvAcceleratorRecord, protocol) == 6);
static_assert(offsetof(DrvAcceleratorRecord, userId) == 8);
static_assert(sizeof(DrvProxyMacRecord) == 14);
static_assert(offsetof(DrvProxyMacRecord, mac) == 8);
