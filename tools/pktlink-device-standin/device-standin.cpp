/*
 * Answers the control codes of a packet-signing driver from memory, so that callers can be tested
 * against tables they can inspect and change. A request arrives through the device server's
 * callback in Impl::Handle, which takes the lock, applies a chosen failure or lets Dispatch carry
 * the code out, and records the call with its answer. Dispatch checks the block's length before it
 * reads a record, then works on the tables in Impl and writes the answer over the same block. The
 * public methods of CDeviceStandin take the same lock to read or replace those tables, so a test
 * and the serving side see whole states.
 */
#include "tools/pktlink-device-standin/device-standin.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace pktlink_standin {
namespace {

using namespace pktlink;
using Bytes = std::vector<std::uint8_t>;

// The limit applied by GenerateEvent, where an event beyond it is dropped while the call still
// succeeds.
constexpr std::size_t kMaxEvents = 1024;
constexpr std::size_t kMaxEntries = 4096;
constexpr wchar_t kDriverKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

// Copies the record out with memcpy, because a block is plain bytes with no alignment promise for
// T. Nothing is checked here: the caller must first make sure that offset plus sizeof(T) lies
// within the block.
template <typename T>
T Read(const Bytes& block, std::size_t offset = 0) {
  T value;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

// The counterpart of Read, with the same precondition on the length. The block must already be
// large enough, as nothing is resized.
template <typename T>
void Write(Bytes& block, const T& value, std::size_t offset = 0) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

// Byte 0 is the SID's revision and byte 1 its count of sub-authorities, which Windows limits to
// 15.
bool ValidSid(const std::uint8_t* sid) { return sid[0] == 1 && sid[1] <= 15; }

// Compares the whole array, including bytes past the last sub-authority in use. Two equal SIDs
// therefore match only when their unused tails are equal too, for instance both zero.
bool SameSid(const DrvUserRecord& a, const DrvUserRecord& b) { return std::memcmp(a.sid, b.sid, sizeof a.sid) == 0; }

// The rule comparison of the driver's tables.
bool EqualRules(const DrvRuleRecord& a, const DrvRuleRecord& b) {
  return a.userId == b.userId && a.protocol == b.protocol && a.sourcePort == b.sourcePort &&
         a.destinationPort == b.destinationPort && (a.owner & 0x05) == (b.owner & 0x05) &&
         (a.sourceAddress & a.sourceMask) == (b.sourceAddress & b.sourceMask) &&
         (a.destinationAddress & a.destinationMask) == (b.destinationAddress & b.destinationMask) &&
         (a.flags & 0x30200) == (b.flags & 0x30200);
}

// One chosen failure. Code 0 matches every code; a positive times is counted down by Handle and
// the entry is removed at zero, while -1 stays until ClearFailures.
struct SFailure {
  DWORD code;
  NTSTATUS status;
  int times;
};

}  // namespace

// Each byte is XORed in and the sum then shifted left, so the order of the bytes matters: {3}
// gives 6, while {1, 2} gives 2 and then (2 ^ 2) << 1 = 0. An empty key gives 0. Earlier bytes are
// shifted out at the top, which leaves only the last 31 bytes of a long key with an effect.
std::uint32_t KeyFingerprint(const std::vector<std::uint8_t>& key) {
  std::uint32_t f = 0;
  for (std::uint8_t b : key) f = (f ^ b) << 1;
  return f;
}

struct CDeviceStandin::Impl {
  std::uint8_t kind;
  // Held by Handle during the whole of Dispatch and by the public accessors. It is not recursive,
  // so code reached from Dispatch must not call back into CDeviceStandin.
  mutable std::mutex lock;
  std::vector<SFailure> failures;
  std::vector<SCall> calls;
  // Taken out by the first table probe that finds it, so it runs at most once for each time it is
  // set.
  std::function<void()> afterProbe;
  DrvStateRecord state{};
  std::vector<SUser> users;
  std::vector<DrvSessionRecord> sessions;
  // Each element is one whole answer entry, the header followed by its text, so ReadEvents can
  // hand entries of different lengths to Table unchanged.
  std::deque<Bytes> events;
  std::map<std::uint32_t, SProxyMac> macs;
  // Empty until the first firewall command arrives, which lets a test tell "no command" from
  // command 0.
  std::optional<DWORD> firewall;
  std::vector<DrvRuleRecord> rules;
  std::vector<SProxyUser> proxyUsers;
  std::vector<DrvHashRecord> hashes;
  std::vector<DrvAcceleratorRecord> accelerators;
  DrvRealDataRecord realData{};
  // Signalled when an event is queued. It is created before the server starts and closed after the
  // server is gone.
  HANDLE bufferReady = nullptr;
  std::unique_ptr<platform::device::CDeviceServer> server;

  bool Client() const { return kind == kKindClient; }

  // The gate that Dispatch applies for the client kind. A new client code needs an entry here as
  // well as a case in Dispatch, or the client kind answers it with STATUS_UNSUCCESSFUL.
  static bool ClientCode(DWORD code) {
    switch (code) {
      case kAddUser: case kSetLogLevel: case kDelUser: case kQueryState: case kQueryTable: case kFlushLog:
      case kReadRegistry: case kReadEvents: case kClearUserTable: case kSetOptions: case kQuerySessions:
      case kClearUsersOfServer: case kSetProxyMac: case kGetProxyMac: case kClearSessionTable:
      case kFirewallControl: case kGenerateEvent:
        return true;
      default:
        return false;
    }
  }

  // A table answer: as many whole entries as fit in the length given.
  static NTSTATUS Table(platform::device::SRequest& r, const std::vector<Bytes>& entries) {
    // The answer starts with 8 bytes, the count and the total size, so a shorter output cannot
    // hold even an empty table.
    if (r.outputLength < 8) return STATUS_BUFFER_TOO_SMALL;
    std::uint32_t total = 8, count = 0, used = 8;
    // The total covers all entries whether they fit or not. A caller can thus probe with 8 bytes,
    // read the size it needs and ask again.
    for (const Bytes& e : entries) total += static_cast<std::uint32_t>(e.size());
    for (const Bytes& e : entries) {
      // Stops at the first entry that does not fit instead of trying smaller ones after it, so the
      // answer is always a run from the front; ReadEvents depends on this. With three 57-byte
      // entries and a length of 132, two fit (122 bytes), the third would need 179, and the answer
      // says count 2 and total 179.
      if (used + e.size() > r.outputLength) break;
      std::memcpy(r.block.data() + used, e.data(), e.size());
      used += static_cast<std::uint32_t>(e.size());
      ++count;
    }
    Write(r.block, DrvQueryAnswer{count, total});
    r.bytes = used;
    return STATUS_SUCCESS;
  }

  // Takes the raw bytes of each record, so the record's layout in memory is the layout the caller
  // receives. A size below sizeof(T) would cut the tail of each entry; a larger one would read
  // past the item.
  template <typename T>
  static std::vector<Bytes> AsEntries(const std::vector<T>& items, std::size_t size = sizeof(T)) {
    std::vector<Bytes> entries;
    for (const T& item : items) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&item);
      entries.emplace_back(p, p + size);
    }
    return entries;
  }

  NTSTATUS AddUser(platform::device::SRequest& r) {
    if (r.inputLength < sizeof(DrvUserRecord)) return STATUS_BUFFER_TOO_SMALL;
    const auto user = Read<DrvUserRecord>(r.block);
    // The key follows the record directly, and the declared key length must account for every
    // remaining byte. This keeps the slice taken for the key below within the input.
    if (r.inputLength != sizeof(DrvUserRecord) + user.keyLength) return STATUS_BUFFER_TOO_SMALL;
    if (user.keyLength > kMaxKeyLength) return STATUS_INVALID_PARAMETER;
    if (!ValidSid(user.sid)) return STATUS_INVALID_SID;
    Bytes key(r.block.begin() + sizeof(DrvUserRecord), r.block.begin() + r.inputLength);
    for (SUser& e : users) {
      // Server and user ID together name an entry. If session and SID agree as well, the request
      // only replaces the key and its length, and the stored process ID stays; otherwise the ID
      // belongs to somebody else and the request is a collision.
      if (e.record.serverAddress != user.serverAddress || e.record.userId != user.userId) continue;
      if (e.record.terminalSessionId != user.terminalSessionId || !SameSid(e.record, user)) {
        return STATUS_OBJECT_NAME_COLLISION;
      }
      e.key = key;
      e.record.keyLength = user.keyLength;
      return STATUS_SUCCESS;
    }
    // A user not bound to a process must be the only one for its session, SID and server, so any
    // entry with these three blocks it, even one bound to a process. A request with a process ID
    // skips this check and may share them.
    if (user.processId == kNoProcess) {
      for (const SUser& e : users) {
        if (e.record.terminalSessionId == user.terminalSessionId && SameSid(e.record, user) &&
            e.record.serverAddress == user.serverAddress) {
          return STATUS_OBJECT_NAME_COLLISION;
        }
      }
    }
    // Checked only now, so that a new key for a stored user is still accepted when the table is
    // full.
    if (users.size() >= kMaxEntries) return STATUS_INSUFFICIENT_RESOURCES;
    users.push_back(SUser{user, key});
    return STATUS_SUCCESS;
  }

  NTSTATUS DelUser(platform::device::SRequest& r) {
    if (r.inputLength < sizeof(DrvUserRecord)) return STATUS_BUFFER_TOO_SMALL;
    const auto user = Read<DrvUserRecord>(r.block);
    if (!ValidSid(user.sid)) return STATUS_INVALID_SID;
    // The user ID in the request plays no part in the search. Where several entries share session,
    // SID and server, the one added first is removed.
    const auto it = std::find_if(users.begin(), users.end(), [&](const SUser& e) {
      return e.record.terminalSessionId == user.terminalSessionId && SameSid(e.record, user) &&
             e.record.serverAddress == user.serverAddress;
    });
    if (it == users.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The answer is the caller's own block with the removed entry's ID written over its first
    // bytes. It has to be written before the erase, which invalidates the iterator.
    Write(r.block, it->record.userId);
    users.erase(it);
    r.bytes = std::min<DWORD>(r.outputLength, sizeof(DrvUserRecord));
    return STATUS_SUCCESS;
  }

  NTSTATUS GenerateEvent(platform::device::SRequest& r) {
    if (r.inputLength < sizeof(DrvEventRecord)) return STATUS_BUFFER_TOO_SMALL;
    auto event = Read<DrvEventRecord>(r.block);
    // Compared by subtraction, which cannot wrap as the input is known to hold the header. Adding
    // a huge text length to the header size could overflow and pass.
    if (event.textLength > r.inputLength - sizeof(DrvEventRecord)) return STATUS_INVALID_PARAMETER;
    if (events.size() >= kMaxEvents) return STATUS_SUCCESS;  // dropped, as a full queue drops
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // A FILETIME is two 32-bit halves; they are joined into the 64-bit count, and the time sent by
    // the caller is overwritten.
    event.time = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Swaps the two bytes of each port, so 80 (0x0050) is stored as 0x5000.
    event.sourcePort = static_cast<std::uint16_t>((event.sourcePort >> 8) | (event.sourcePort << 8));
    event.destinationPort = static_cast<std::uint16_t>((event.destinationPort >> 8) | (event.destinationPort << 8));
    Bytes entry(sizeof event + event.textLength);
    std::memcpy(entry.data(), &event, sizeof event);
    std::memcpy(entry.data() + sizeof event, r.block.data() + sizeof event, event.textLength);
    events.push_back(std::move(entry));
    SetEvent(bufferReady);
    return STATUS_SUCCESS;
  }

  NTSTATUS ReadEvents(platform::device::SRequest& r) {
    // Table makes the same check, but the count is read back from the block afterwards and would
    // be the caller's own bytes if Table had refused.
    if (r.outputLength < 8) return STATUS_BUFFER_TOO_SMALL;
    const std::vector<Bytes> all(events.begin(), events.end());
    const NTSTATUS status = Table(r, all);
    const std::uint32_t delivered = Read<DrvQueryAnswer>(r.block).count;
    // Only the entries delivered leave the queue. A probe with 8 bytes delivers none and so
    // removes none, and events that did not fit wait for the next read.
    events.erase(events.begin(), events.begin() + delivered);
    return status;
  }

  // Replaces the rules that came from the registry with those of the stored value. The value is
  // checked as a whole before the table is touched, so a missing or malformed value, or one with
  // count 0, leaves the rules as they were.
  void ReloadPersistentRules() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) return;
    DWORD type = 0, size = 0;
    Bytes value;
    if (RegQueryValueExW(key, L"PersistentRules", nullptr, &type, nullptr, &size) == 0 && type == REG_BINARY) {
      value.resize(size);
      if (RegQueryValueExW(key, L"PersistentRules", nullptr, &type, value.data(), &size) != 0) value.clear();
    }
    RegCloseKey(key);
    if (value.size() < 8) return;
    const auto head = Read<DrvQueryAnswer>(value);
    if (head.totalSize != value.size() || head.count == 0) return;
    // The entry size is not stored but derived from the total: a value of 98 bytes with count 2
    // gives (98 - 8) / 2 = 45. Only the three known sizes without a remainder are accepted, and
    // the count was tested for zero above, before this division.
    const std::size_t entry = (value.size() - 8) / head.count;
    if ((value.size() - 8) % head.count != 0 || (entry != 57 && entry != 49 && entry != 45)) return;
    std::erase_if(rules, [](const DrvRuleRecord& rule) { return rule.owner == kOwnerRegistry; });
    for (std::uint32_t i = 0; i < head.count && rules.size() < kMaxEntries; ++i) {
      DrvRuleRecord rule{};
      const std::uint8_t* p = value.data() + 8 + i * entry;
      // The first 41 bytes are laid out alike in all sizes. A 45-byte entry has its last 4 bytes
      // moved to offset 45 of the record, leaving offsets 41 to 44 zero; the longer entries are
      // copied straight from the start, and what a 49-byte one lacks stays zero.
      std::memcpy(&rule, p, std::min<std::size_t>(entry, 41));
      if (entry == 45) std::memcpy(reinterpret_cast<std::uint8_t*>(&rule) + 45, p + 41, 4);
      if (entry >= 49) std::memcpy(&rule, p, entry);
      // The two flags call for different user IDs below, so an entry with both is left out.
      if ((rule.flags & kRuleUnsigned) != 0 && (rule.flags & kRuleDenyFromProtected) != 0) continue;
      // The ID follows from the flags alone; whatever ID the stored entry carried is replaced.
      rule.userId = (rule.flags & kRuleUnsigned) != 0           ? kUserNonSignedTraffic
                    : (rule.flags & kRuleDenyFromProtected) != 0 ? kUserFromProtected
                                                                  : 0;
      // An owner with bit 0x01 or 0x04 is kept. Any other becomes the registry owner, which is
      // what marks the rule for removal at the next reload.
      if ((rule.owner & 0x05) == 0) rule.owner = kOwnerRegistry;
      rules.push_back(rule);
    }
  }

  // Runs with the lock held and with r.bytes set to 0 by Handle, so a case that returns data must
  // set r.bytes itself.
  NTSTATUS Dispatch(platform::device::SRequest& r) {
    if (Client() && !ClientCode(r.code)) return STATUS_UNSUCCESSFUL;
    const auto exactly = [&](DWORD n) { return r.inputLength == n; };
    switch (r.code) {
      case kAddUser:
        return AddUser(r);
      case kDelUser:
        return DelUser(r);
      case kSetLogLevel:
        if (!exactly(4)) return STATUS_BUFFER_TOO_SMALL;
        state.logMask = Read<std::uint32_t>(r.block);
        return STATUS_SUCCESS;
      case kQueryState:
        // The block serves as input and output, so the caller has to send a block of the record's
        // full size even though its contents are not read.
        if (!exactly(sizeof(DrvStateRecord))) return STATUS_BUFFER_TOO_SMALL;
        Write(r.block, state);
        r.bytes = sizeof(DrvStateRecord);
        return STATUS_SUCCESS;
      case kQueryTable:
        // The same code reads different tables: users for the client kind, rules for the others.
        // The users go out as copies with the fingerprint computed at this moment, so it matches
        // the present key, and the key itself is not part of the answer.
        if (Client()) {
          std::vector<DrvUserRecord> records;
          for (const SUser& u : users) {
            records.push_back(u.record);
            records.back().keyFingerprint = KeyFingerprint(u.key);
          }
          return Table(r, AsEntries(records));
        }
        return Table(r, AsEntries(rules));
      case kFlushLog:
      case kReadRegistry:
        return STATUS_SUCCESS;
      case kReadEvents:
        return ReadEvents(r);
      case kClearUserTable:
        users.clear();
        proxyUsers.clear();
        return STATUS_SUCCESS;
      case kSetOptions:
        if (!exactly(4)) return STATUS_BUFFER_TOO_SMALL;
        // Bits 0x00000001, 0x10000000 and 0x20000000 keep their present value and the rest come
        // from the caller. With options 0, writing 0xFFFFFFFF gives 0xCFFFFFFE.
        state.options = (state.options & 0x30000001u) | (Read<std::uint32_t>(r.block) & 0xCFFFFFFEu);
        return STATUS_SUCCESS;
      case kQuerySessions:
        return Table(r, AsEntries(sessions));
      case kClearUsersOfServer: {
        if (!exactly(4)) return STATUS_BUFFER_TOO_SMALL;
        const auto server = Read<std::uint32_t>(r.block);
        std::erase_if(users, [&](const SUser& u) { return u.record.serverAddress == server; });
        return STATUS_SUCCESS;
      }
      case kSetProxyMac: {
        if (!exactly(sizeof(DrvProxyMacRecord))) return STATUS_BUFFER_TOO_SMALL;
        const auto mac = Read<DrvProxyMacRecord>(r.block);
        // Creates the entry for a new server address and overwrites that of a known one.
        SProxyMac& m = macs[mac.serverAddress];
        m.gateway = mac.gatewayAddress;
        std::copy(std::begin(mac.mac), std::end(mac.mac), m.mac.begin());
        return STATUS_SUCCESS;
      }
      case kGetProxyMac: {
        if (!exactly(sizeof(DrvProxyMacRecord))) return STATUS_BUFFER_TOO_SMALL;
        auto mac = Read<DrvProxyMacRecord>(r.block);
        // Only the server address of the request is used; gateway and MAC are filled in from the
        // stored entry.
        const auto it = macs.find(mac.serverAddress);
        if (it == macs.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        mac.gatewayAddress = it->second.gateway;
        std::copy(it->second.mac.begin(), it->second.mac.end(), mac.mac);
        Write(r.block, mac);
        r.bytes = sizeof mac;
        return STATUS_SUCCESS;
      }
      case kClearSessionTable:
        sessions.clear();
        return STATUS_SUCCESS;
      case kFirewallControl:
        if (!exactly(4)) return STATUS_BUFFER_TOO_SMALL;
        firewall = Read<std::uint32_t>(r.block);
        return STATUS_SUCCESS;
      case kGenerateEvent:
        return GenerateEvent(r);
      case kAddRule:
      case kDelRule: {
        if (!exactly(sizeof(DrvRuleRecord))) return STATUS_BUFFER_TOO_SMALL;
        const auto rule = Read<DrvRuleRecord>(r.block);
        if (r.code == kAddRule) {
          if (rules.size() >= kMaxEntries) return STATUS_INSUFFICIENT_RESOURCES;
          // Equal rules are not merged. A rule added twice is stored twice, and each delete
          // removes only the first match.
          rules.push_back(rule);
          return STATUS_SUCCESS;
        }
        const auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& x) { return EqualRules(x, rule); });
        if (it == rules.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        rules.erase(it);
        return STATUS_SUCCESS;
      }
      case kClearRuleTable:
        // Rules flagged kRuleKeepOnClear survive this code, though they can still be deleted
        // singly, by owner or by a reload.
        std::erase_if(rules, [](const DrvRuleRecord& x) { return (x.flags & kRuleKeepOnClear) == 0; });
        return STATUS_SUCCESS;
      case kDelProxyUser: {
        if (!exactly(4)) return STATUS_BUFFER_TOO_SMALL;
        const auto id = Read<std::uint32_t>(r.block);
        std::erase_if(proxyUsers, [&](const SProxyUser& u) { return u.userId == id; });
        return STATUS_SUCCESS;
      }
      case kRealData:
        if (!exactly(sizeof(DrvRealDataRecord))) return STATUS_BUFFER_TOO_SMALL;
        Write(r.block, realData);
        r.bytes = sizeof realData;
        return STATUS_SUCCESS;
      case kAddProxyUser: {
        if (r.inputLength < sizeof(DrvProxyUserRecord)) return STATUS_BUFFER_TOO_SMALL;
        const auto head = Read<DrvProxyUserRecord>(r.block);
        if (r.inputLength != sizeof head + head.keyLength) return STATUS_BUFFER_TOO_SMALL;
        if (head.userId == 0) return STATUS_INVALID_PARAMETER;
        Bytes key(r.block.begin() + sizeof head, r.block.begin() + r.inputLength);
        // An entry with the same ID is removed before the limit is tested, so a key can be
        // replaced in a full table. The replaced user moves to the end.
        std::erase_if(proxyUsers, [&](const SProxyUser& u) { return u.userId == head.userId; });
        if (proxyUsers.size() >= kMaxEntries) return STATUS_INSUFFICIENT_RESOURCES;
        proxyUsers.push_back({head.userId, key});
        return STATUS_SUCCESS;
      }
      case kQueryProxyUsers: {
        std::vector<DrvProxyUserEntry> entries;
        for (const SProxyUser& u : proxyUsers) {
          entries.push_back({u.userId, KeyFingerprint(u.key), static_cast<std::uint16_t>(u.key.size())});
        }
        return Table(r, AsEntries(entries));
      }
      case kAddHash:
      case kRemoveHash: {
        if (!exactly(sizeof(DrvHashRecord))) return STATUS_BUFFER_TOO_SMALL;
        const auto hash = Read<DrvHashRecord>(r.block);
        // A match needs every byte of the record to be equal. Adding does not look for duplicates,
        // whereas removing takes out all equal records at once.
        const auto same = [&](const DrvHashRecord& x) { return std::memcmp(&x, &hash, sizeof x) == 0; };
        if (r.code == kRemoveHash) {
          return std::erase_if(hashes, same) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (hashes.size() >= kMaxEntries) return STATUS_INSUFFICIENT_RESOURCES;
        hashes.push_back(hash);
        return STATUS_SUCCESS;
      }
      case kClearHashTable:
        hashes.clear();
        return STATUS_SUCCESS;
      case kAddAccelerator:
      case kRemoveAccelerator: {
        if (!exactly(sizeof(DrvAcceleratorRecord))) return STATUS_BUFFER_TOO_SMALL;
        const auto acc = Read<DrvAcceleratorRecord>(r.block);
        const auto same = [&](const DrvAcceleratorRecord& x) { return std::memcmp(&x, &acc, sizeof x) == 0; };
        if (r.code == kRemoveAccelerator) {
          return std::erase_if(accelerators, same) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (accelerators.size() >= kMaxEntries) return STATUS_INSUFFICIENT_RESOURCES;
        accelerators.push_back(acc);
        return STATUS_SUCCESS;
      }
      case kClearAcceleratorTable:
        accelerators.clear();
        return STATUS_SUCCESS;
      case kReadPersistentRules:
        ReloadPersistentRules();
        return STATUS_SUCCESS;
      case kDelRuleByOwner: {
        if (!exactly(1)) return STATUS_BUFFER_TOO_SMALL;
        const std::uint8_t owner = r.block[0];
        // Compares the whole owner byte, unlike EqualRules, which looks at two of its bits.
        std::erase_if(rules, [&](const DrvRuleRecord& x) { return x.owner == owner; });
        return STATUS_SUCCESS;
      }
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

  // The entry point for every request. Chosen failures are looked up before the kind or the block
  // is checked, so they also work for codes that Dispatch would refuse.
  NTSTATUS Handle(platform::device::SRequest& r) {
    std::function<void()> probeAction;
    NTSTATUS status = STATUS_SUCCESS;
    {
      std::lock_guard guard(lock);
      // The input is copied before Dispatch runs, because the answer is written over the same
      // block.
      SCall call{r.code, Bytes(r.block.begin(), r.block.begin() + r.inputLength), r.outputLength, 0, {}};
      bool failed = false;
      for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->code != 0 && it->code != r.code) continue;
        status = it->status;
        r.bytes = 0;
        failed = true;
        // The first matching failure wins. With times 2 the first call leaves 1 and the second
        // reaches 0 and erases the entry; the loop must end right there, since the iterator is
        // then invalid.
        if (it->times > 0 && --it->times == 0) failures.erase(it);
        break;
      }
      if (!failed) {
        r.bytes = 0;
        status = Dispatch(r);
      }
      call.status = status;
      // Fixed-size answers set r.bytes to the record's size without looking at the output length,
      // so the recorded copy is cut to what the caller asked for.
      call.output.assign(r.block.begin(), r.block.begin() + std::min(r.bytes, r.outputLength));
      calls.push_back(std::move(call));
      const bool tableCode = r.code == kQueryTable || r.code == kReadEvents || r.code == kQuerySessions ||
                             r.code == kQueryProxyUsers;
      if (tableCode && r.outputLength == 8) probeAction = std::exchange(afterProbe, nullptr);
    }
    // Run after the lock is released, because the action is meant to change tables through the
    // public methods, which take the lock and would otherwise deadlock. The probe's answer is
    // already in the block and keeps the old size.
    if (probeAction) probeAction();
    return status;
  }
};

CDeviceStandin::CDeviceStandin(std::uint8_t kind, platform::device::SLimits limits)
    : m_impl(std::make_shared<Impl>()) {
  m_impl->kind = kind;
  m_impl->state.kind = kind;
  m_impl->state.version[0] = 3;
  m_impl->state.version[1] = 2;
  m_impl->state.logMask = 0x27FF;
  // Auto-reset and initially unsignalled: one SetEvent releases one waiter, who then has to read
  // the queue until it is empty.
  m_impl->bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverBufferReady");
  // Impl owns the server and the server holds the handler, so a strong pointer in the handler
  // would form a cycle that keeps both alive. The server is created last, when the state it serves
  // is complete.
  std::weak_ptr<Impl> weak = m_impl;
  m_impl->server = std::make_unique<platform::device::CDeviceServer>(
      L"KelvoNdisDriver",
      [weak](platform::device::SRequest& r) {
        const auto impl = weak.lock();
        return impl ? impl->Handle(r) : STATUS_UNSUCCESSFUL;
      },
      limits);
}

CDeviceStandin::~CDeviceStandin() {
  // The server goes first, since its handler signals the event that is closed next.
  m_impl->server.reset();
  if (m_impl->bufferReady != nullptr) CloseHandle(m_impl->bufferReady);
}

// Declares a guard that lives to the end of the enclosing scope. A returned copy is made before
// the guard is released, so it is a consistent snapshot.
#define OB_LOCKED std::lock_guard guard(m_impl->lock)

void CDeviceStandin::Fail(DWORD code, NTSTATUS status, int times) {
  OB_LOCKED;
  m_impl->failures.push_back({code, status, times});
}
void CDeviceStandin::ClearFailures() {
  OB_LOCKED;
  m_impl->failures.clear();
}
std::vector<SCall> CDeviceStandin::Calls() const {
  OB_LOCKED;
  return m_impl->calls;
}
int CDeviceStandin::CallCount(DWORD code) const {
  OB_LOCKED;
  return static_cast<int>(std::count_if(m_impl->calls.begin(), m_impl->calls.end(),
                                        [&](const SCall& c) { return c.code == code; }));
}
void CDeviceStandin::ClearCalls() {
  OB_LOCKED;
  m_impl->calls.clear();
}
void CDeviceStandin::AfterNextProbe(std::function<void()> action) {
  OB_LOCKED;
  m_impl->afterProbe = std::move(action);
}
DrvStateRecord CDeviceStandin::State() const {
  OB_LOCKED;
  return m_impl->state;
}
void CDeviceStandin::SetState(const DrvStateRecord& state) {
  OB_LOCKED;
  m_impl->state = state;
}
std::vector<SUser> CDeviceStandin::Users() const {
  OB_LOCKED;
  return m_impl->users;
}
// Replaces the table without the checks of AddUser, so a test can set up states that requests
// could not reach.
void CDeviceStandin::SetUsers(std::vector<SUser> users) {
  OB_LOCKED;
  m_impl->users = std::move(users);
}
std::vector<DrvSessionRecord> CDeviceStandin::Sessions() const {
  OB_LOCKED;
  return m_impl->sessions;
}
void CDeviceStandin::SetSessions(std::vector<DrvSessionRecord> sessions) {
  OB_LOCKED;
  m_impl->sessions = std::move(sessions);
}
void CDeviceStandin::QueueEvent(const DrvEventRecord& header, const std::vector<std::uint8_t>& text) {
  OB_LOCKED;
  DrvEventRecord stored = header;
  // Set from the text given, so that header and text agree in the stored entry. Time and ports
  // stay as the caller gave them, unlike in GenerateEvent.
  stored.textLength = static_cast<std::uint32_t>(text.size());
  Bytes entry(sizeof stored);
  std::memcpy(entry.data(), &stored, sizeof stored);
  entry.insert(entry.end(), text.begin(), text.end());
  m_impl->events.push_back(std::move(entry));
  SetEvent(m_impl->bufferReady);
}
std::vector<std::vector<std::uint8_t>> CDeviceStandin::Events() const {
  OB_LOCKED;
  return {m_impl->events.begin(), m_impl->events.end()};
}
std::optional<SProxyMac> CDeviceStandin::ProxyMac(std::uint32_t server) const {
  OB_LOCKED;
  const auto it = m_impl->macs.find(server);
  if (it == m_impl->macs.end()) return std::nullopt;
  return it->second;
}
std::optional<DWORD> CDeviceStandin::LastFirewallCommand() const {
  OB_LOCKED;
  return m_impl->firewall;
}
std::vector<DrvRuleRecord> CDeviceStandin::Rules() const {
  OB_LOCKED;
  return m_impl->rules;
}
void CDeviceStandin::SetRules(std::vector<DrvRuleRecord> rules) {
  OB_LOCKED;
  m_impl->rules = std::move(rules);
}
std::vector<SProxyUser> CDeviceStandin::ProxyUsers() const {
  OB_LOCKED;
  return m_impl->proxyUsers;
}
std::vector<DrvHashRecord> CDeviceStandin::Hashes() const {
  OB_LOCKED;
  return m_impl->hashes;
}
std::vector<DrvAcceleratorRecord> CDeviceStandin::Accelerators() const {
  OB_LOCKED;
  return m_impl->accelerators;
}
void CDeviceStandin::SetRealData(const DrvRealDataRecord& data) {
  OB_LOCKED;
  m_impl->realData = data;
}

}  // namespace pktlink_standin
