// The control dispatcher: every request of the control device, its block
// decoded and answered through the records of pktlink-records.h; and the event
// queue the proxy's resets and the service's requests fill.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include <cstring>

namespace kndis {

using namespace parts;
using namespace wire;

// ---------------------------------------------------------------- events

void CEngine::QueueEvent(Bytes record) {
  const DWORD limit = Current()->maxEvents;
  const DWORD blockTime = Current()->logBlockTime;
  {
    std::lock_guard guard(m_eventLock);
    if (m_events.size() >= limit) {
      ++m_lostEvents;
      const std::uint64_t now = m_clock();
      if (!m_fullMessageLogged || now - m_lastFullMessage > std::uint64_t{blockTime} * kTicks) {
        m_fullMessageLogged = true;
        m_lastFullMessage = now;
        m_log.Printf(logcat::kError, "Log buffer full (%zu events in queue; total %u events lost)", m_events.size(), m_lostEvents);
      }
      return;
    }
    m_events.push_front(std::move(record));
  }
  m_log.Line(logcat::kEvents, "EVENT: set");
  if (bufferReady) bufferReady();
}

NTSTATUS CEngine::GenerateEvent(const Bytes& block) {
  // The caller's record and its text; the ports come in network order, the
  // time is the driver's, and the process id is not taken from the caller.
  constexpr std::size_t size = sizeof(DrvEventRecord);
  if (block.size() < size) return STATUS_BUFFER_TOO_SMALL;
  const DrvEventRecord in = Load<DrvEventRecord>(block);
  const std::uint32_t extra = in.textLength;
  if (extra > block.size() - size) return STATUS_BUFFER_TOO_SMALL;
  DrvEventRecord event{};
  event.sourceAddress = in.sourceAddress;
  event.destinationAddress = in.destinationAddress;
  event.protocol = in.protocol;
  event.owner = in.owner;
  event.sourcePort = Swap16(in.sourcePort);
  event.destinationPort = Swap16(in.destinationPort);
  event.userId = in.userId;
  event.verdict = in.verdict;
  event.isSigned = in.isSigned;
  event.time = m_clock();
  event.sessionId = in.sessionId;
  event.textLength = in.textLength;
  Bytes record(size + extra, 0);
  Store(record, event);
  std::memcpy(record.data() + size, block.data() + size, extra);
  QueueEvent(std::move(record));
  return STATUS_SUCCESS;
}

NTSTATUS CEngine::ReadEvents(Bytes& block, DWORD& bytes) {
  constexpr std::size_t head = sizeof(DrvQueryAnswer);
  if (block.size() < head) return STATUS_BUFFER_TOO_SMALL;
  std::uint32_t count = 0, total = head;
  bool fitting = true;
  std::size_t left;
  {
    std::lock_guard guard(m_eventLock);
    auto it = m_events.begin();
    while (it != m_events.end()) {
      const std::size_t size = it->size();
      if (fitting && total + size <= block.size()) {
        std::memcpy(block.data() + total, it->data(), size);
        total += static_cast<std::uint32_t>(size);
        ++count;
        it = m_events.erase(it);
        continue;
      }
      fitting = false;
      total += static_cast<std::uint32_t>(size);
      ++it;
    }
    left = m_events.size();
  }
  Store(block, DrvQueryAnswer{count, total});
  if (count) m_log.Printf(logcat::kEvents, "EVENT: reported %u events (all: %s; rest: %zu)", count, left ? "no" : "yes", left);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- dispatcher

NTSTATUS CEngine::Control(DWORD code, Bytes& block, DWORD& bytes) {
  using namespace pktlink;
  bytes = 0;
  try {
    switch (code) {
      case kAddUser: return AddUser(block);
      case kSetLogLevel: {
        if (block.size() != kDwordBlock) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t mask = SDwordBlock::Get(block.data()), old = m_log.mask;
        if (mask == old) return STATUS_SUCCESS;
        if (m_log.On(logcat::kState)) {
          m_log.Printf(logcat::kState, "Log level changed from 0x%X to 0x%X", old, mask);
          m_log.mask = mask;
        } else {
          m_log.mask = mask;
          m_log.Printf(logcat::kState, "Log level changed from 0x%X to 0x%X", old, mask);
        }
        {
          std::lock_guard guard(m_settingsLock);
          auto fresh = std::make_shared<SSettings>(*m_settings);
          fresh->enableLogging = mask;
          m_settings = std::move(fresh);
        }
        m_store.WriteDword("EnableLogging", mask);
        return STATUS_SUCCESS;
      }
      case kDelUser: return DelUser(block, bytes);
      case kQueryState: {
        if (block.size() != sizeof(DrvStateRecord)) return STATUS_BUFFER_TOO_SMALL;
        DrvStateRecord s{};
        s.kind = kKindClient;
        s.version[0] = 4;
        s.version[1] = 0;
        s.version[2] = 1607;
        s.version[3] = 0;
        s.logMask = m_log.mask;
        s.options = m_options;
        s.startTime = m_startTime;
        const SStats stats = Stats();
        s.counters[0] = stats.classified;
        s.counters[1] = stats.sig;
        s.counters[2] = stats.signFailures;
        // The manager's fourth to sixth counters: replies, signed FIN and SYN
        // segments; the eighth ("Special"): the replies the hardening dropped.
        s.counters[3] = stats.replies;
        s.counters[4] = stats.tcpFin;
        s.counters[5] = stats.tcpSyn;
        s.counters[6] = stats.badAhVersion;
        s.counters[7] = stats.crcRefused + stats.replayDropped;
        Store(block, s);
        bytes = sizeof s;
        return STATUS_SUCCESS;
      }
      case kQueryTable: return QueryUsers(block, bytes);
      case kFlushLog: m_log.Flush(); return STATUS_SUCCESS;
      case kReadRegistry: ReadSettings(); return STATUS_SUCCESS;
      case kReadEvents: return ReadEvents(block, bytes);
      case kClearUserTable: RemoveUsersIf([](const SUser&) { return true; }); return STATUS_SUCCESS;
      case kSetOptions: {
        if (block.size() != kDwordBlock) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t wanted = SDwordBlock::Get(block.data()) & kOptSettable;
        const std::uint32_t current = m_options;
        if (wanted == (current & kOptSettable)) return STATUS_SUCCESS;
        m_log.Printf(logcat::kState, "Options changed from 0x%X to 0x%X", current & kOptSettable, wanted);
        m_options = (current & kOptKept) | wanted;
        m_store.WriteDword("Options", wanted);
        return STATUS_SUCCESS;
      }
      case kQuerySessions: return QuerySessions(block, bytes);
      case kClearUsersOfServer: {
        if (block.size() != kDwordBlock) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t proxy = SDwordBlock::Get(block.data());
        RemoveUsersIf([&](const SUser& u) { return u.proxy == proxy; });
        return STATUS_SUCCESS;
      }
      case kSetProxyMac: {
        if (block.size() != sizeof(DrvProxyMacRecord)) return STATUS_BUFFER_TOO_SMALL;
        const DrvProxyMacRecord record = Load<DrvProxyMacRecord>(block);
        Mac mac;
        std::copy(std::begin(record.mac), std::end(record.mac), mac.begin());
        LearnMac(record.serverAddress, mac);
        SetGateway(record.serverAddress, record.gatewayAddress);
        return STATUS_SUCCESS;
      }
      case kGetProxyMac: {
        if (block.size() != sizeof(DrvProxyMacRecord)) return STATUS_BUFFER_TOO_SMALL;
        DrvProxyMacRecord record = Load<DrvProxyMacRecord>(block);
        for (const SNetwork& n : Networks()) {
          if (n.proxy != record.serverAddress) continue;
          record.gatewayAddress = n.gateway;
          std::copy(n.mac.begin(), n.mac.end(), std::begin(record.mac));
          Store(block, record);
          break;
        }
        bytes = sizeof(DrvProxyMacRecord);
        return STATUS_SUCCESS;
      }
      case kClearSessionTable: {
        std::lock_guard guard(m_sessionLock);
        const auto n = m_sessions.remove_if([this](const SSession& s) {
          if (s.flags & kSesPersistent) return false;
          if (m_log.On(logcat::kSessions)) m_log.Line(logcat::kSessions, "Session closed (IOCTL) " + DescribeSession(s));
          ReleaseSessionPorts(s);
          return true;
        });
        m_log.Printf(logcat::kSessions, "%zu sessions closed (IOCTL)", n);
        return STATUS_SUCCESS;
      }
      case kFirewallControl: {
        if (block.size() != kDwordBlock) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t cmd = SDwordBlock::Get(block.data());
        if (cmd == kFirewallDisable) {
          m_firewall = 0;
          m_log.Line(logcat::kState, "All firewall disabled");
        } else if (cmd == kFirewallEnable) {
          m_firewall = kFirewallBoth;
          m_log.Line(logcat::kState, "All firewall enabled");
        } else {
          m_log.Printf(logcat::kError, "Unknown firewall cmd 0x%x", cmd);
        }
        return STATUS_SUCCESS;
      }
      case kGenerateEvent: return GenerateEvent(block);
      default:
        m_log.Printf(logcat::kError, "Unsupported IOCTL 0x%x", code);
        return STATUS_UNSUCCESSFUL;
    }
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
}

}  // namespace kndis
