// The session table: every IPv4 packet the classifier looks at is matched
// against it; a session keeps its owner, its sequence counters, its NAT port
// and its state, and closes when idle, reset, finished or its process ended.
//
// Lock order: the user table before the session table before the NAT port
// table (taken inside for released ports).
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include "drivers/KelvoNdisDriver/engine/describe.h"

namespace kndis {

using namespace parts;
using namespace wire;

namespace {

// An address kept as read from the wire, in dotted form.
std::string StoredAddress(std::uint32_t stored) {
  std::uint8_t b[4];
  std::memcpy(b, &stored, sizeof b);
  return Format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

}  // namespace

// The trace of a session: number, owner, protocol, the two ends and the NAT
// port with the address the session was masqueraded from, and its flags.
std::string CEngine::DescribeSession(const SSession& s) {
  return Format("%u User:%s PID:%s %s %s:%s(our NAT port:%u; from NAT addr:%s) -> %s:%s Flags:%s; ", s.number,
                UserName(s.userId).c_str(), PidText(s.pid).c_str(), ProtocolName(s.protocol).c_str(),
                StoredAddress(s.src).c_str(), PortText(s.sport).c_str(), static_cast<unsigned>(Swap16(s.natPort)),
                StoredAddress(s.dstBeforeNat).c_str(), StoredAddress(s.dst).c_str(), PortText(s.dport).c_str(),
                FlagsText(s.flags).c_str());
}

// Why an idle session closes: the row of its idle limit.
const char* CEngine::IdleReason(const SSession& s) {
  switch (s.protocol) {
    case 1: return (s.flags & kSesEst) ? "ICMP (with reply)" : "ICMP";
    case 6:
      if (s.flags & kSesRst) return "TCP (RST)";
      if (s.flags & kSesExited) return "TCP (process exited)";
      if (s.flags & kSesFin) return "TCP (FIN)";
      if (s.flags & kSesEst) return "TCP (timeout)";
      return "TCP (SYN sent)";
    case 17:
      if (s.flags & kSesExited) return "UDP (process exited)";
      return (s.flags & kSesEst) ? "UDP (with reply)" : "UDP (no reply)";
    default: return "IP";
  }
}


std::uint64_t CEngine::IdleLimit(const SSession& s, const SSettings& st) {
  switch (s.protocol) {
    case 1: return std::uint64_t{st.icmpTimeout} * kTicks;
    case 6:
      if (s.flags & kSesRst) return 2 * kTicks;
      if (s.flags & kSesExited) return 3 * kTicks;
      if (s.flags & kSesFin) return 10 * kTicks;
      if (s.flags & kSesEst) return std::uint64_t{st.tcpTimeout} * kTicks;
      return std::uint64_t{st.synSeconds} * kTicks;
    case 17:
      if (s.flags & kSesExited) return 3 * kTicks;
      if (s.flags & kSesEst) return std::uint64_t{st.udpTimeout} * kTicks;
      return std::uint64_t{st.udpTryTimeout} * kTicks;
    default: return std::uint64_t{st.ipTimeout} * kTicks;
  }
}

std::uint32_t CEngine::SessionLookup(std::span<std::uint8_t> packet, SPacketContext& ctx) {
  ctx.session = {};
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return ctx.state = kNotFound;
  const SIp ip = *parsed;
  SChain chain;
  ctx.fragment = FragmentTrack(packet, chain);
  ctx.fragmentFlags = chain.flags;
  ctx.fragmentSport = chain.sport;
  ctx.fragmentDport = chain.dport;
  if (ctx.fragment == kNotFound) {
    m_log.Line(logcat::kSessions, "Session: fragment NOT found: ");
    return ctx.state = kNotFound;
  }
  if ((ctx.fragment == kAdded || ctx.fragment == kFound) && !(chain.flags & kChainPorts)) {
    m_log.Line(logcat::kSessions, ctx.fragment == kAdded ? "Session: incomplete fragment added: "
                                                : "Session: incomplete fragment found: ");
    return ctx.state = kNotFound;
  }
  std::uint16_t sport, dport;
  if (ctx.fragment == kFound) {
    sport = chain.sport;
    dport = chain.dport;
  } else {
    Ports(ip, sport, dport);
  }
  const std::uint32_t src = ip.srcStored(), dst = ip.dstStored();
  const std::uint8_t proto = ip.protocol();
  const std::uint8_t tcp = TcpFlags(ip);
  const std::uint8_t icmpType =
      proto == SIpv4::kIcmp && !ip.laterFragment() && ip.l4Length() >= SIcmp::Type::end ? SIcmp::Type::Get(ip.l4()) : 0xFF;
  const std::uint64_t now = m_clock();
  const auto stHold = Current();
  const SSettings& st = *stHold;

  std::lock_guard guard(m_sessionLock);
  SSession* found = nullptr;
  bool reply = false;
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (Elapsed(now, it->lastActivity) > IdleLimit(*it, st)) {
      if (m_log.On(logcat::kSessions))
        m_log.Line(logcat::kSessions, Format("%s session closed ", IdleReason(*it)) + DescribeSession(*it));
      ReleaseSessionPorts(*it);
      it = m_sessions.erase(it);
      continue;
    }
    const bool toProxy = st.proxyIp && ip.dst() == st.proxyIp;
    if ((it->flags & kSesNat) && it->natPort && it->protocol == proto && toProxy && src == it->dst &&
        dport == it->natPort && sport == it->dport) {
      m_log.Line(logcat::kNatRewrite, "NAT session found (masq:yes): ", true);
      NatUnmasquerade(packet, it->sport, it->src);
      m_log.Line(logcat::kNatRewrite, "NAT session done (masq:yes): ", true);
      found = &*it;
      reply = true;
      break;
    }
    if (it->protocol == proto && it->src == src && it->dst == dst && it->sport == sport && it->dport == dport) {
      found = &*it;
      break;
    }
    if (it->protocol == proto && it->src == dst && it->dst == src && it->sport == dport && it->dport == sport &&
        !((it->flags & kSesNat) && toProxy)) {
      found = &*it;
      reply = true;
      break;
    }
    ++it;
  }
  if (found) {
    if (!(found->flags & (kSesRst | kSesFin | kSesExited))) found->lastActivity = now;
    bool reopen = false;
    const bool whole = ctx.fragment == kNotApplicable || ctx.fragment == kAdded;
    switch (whole ? proto : 0xFF) {
      case 0xFF: break;
      case 1:
        if (reply && (icmpType == 0 || icmpType == 14 || icmpType == 16 || icmpType == 18 || icmpType == 36 ||
                      icmpType == 38))
          found->flags |= kSesEst;
        break;
      case 6:
        if ((tcp & (STcp::kSyn | STcp::kAck)) == STcp::kSyn && (found->flags & kSesEst)) {
          reopen = true;
        } else {
          found->flags |= kSesEst;
          if (tcp & STcp::kRst) found->flags |= kSesRst;
          if (tcp & STcp::kFin) found->flags |= kSesFin;
        }
        break;
      case 17: found->flags |= kSesEst; break;
      default:
        if (reply) found->flags |= kSesEst;
    }
    if (reopen) {
      if (m_log.On(logcat::kSessions)) m_log.Line(logcat::kSessions, "Session closed (Reopen) " + DescribeSession(*found));
      ReleaseSessionPorts(*found);
      m_sessions.remove_if([&](const SSession& s) { return &s == found; });
      found = nullptr;
    }
  }
  std::uint32_t state = kFound;
  if (!found) {
    bool open = false;
    if (proto == 1) {
      open = icmpType == 8 || icmpType == 13 || icmpType == 15 || icmpType == 17 || icmpType == 35 || icmpType == 37;
      if (icmpType == 3) return ctx.state = kNotApplicable;
    } else if (proto == 6) {
      open = (tcp & (STcp::kSyn | STcp::kAck)) == STcp::kSyn;
    } else {
      open = true;
    }
    if (!open) return ctx.state = kNotFound;
    SSession s;
    s.lastActivity = now;
    s.protocol = proto;
    s.src = src;
    s.dst = dst;
    s.sport = sport;
    s.dport = dport;
    s.number = m_sessionCounter++;
    if (proto == SIpv4::kTcp && st.proxyIp && ip.dst() == st.proxyIp && Swap16(dport) == st.kerberos[0])
      s.flags |= kSesPersistent;
    if (const std::uint16_t nat = NatTakePort(packet)) {
      s.natPort = nat;
      s.flags |= kSesNat;
      s.dstBeforeNat = dst;
    }
    m_sessions.push_front(s);
    found = &m_sessions.front();
    m_log.Printf(logcat::kSessions, "Session opened (number %u)", s.number);
    state = kAdded;
  }
  ctx.session.flags = found->flags;
  ctx.session.number = found->number;
  ctx.session.userId = found->userId;
  ctx.session.pid = found->pid;
  ctx.session.proxy = found->proxy;
  ctx.session.proxyMac = found->proxyMac;
  ctx.session.sequence = found->sequence;
  ctx.session.owner = found->owner;
  ctx.session.foundUid = found->foundUid;
  ctx.session.foundPid = found->foundPid;
  return ctx.state = state;
}

void CEngine::SessionSetOwner(std::uint32_t number, std::uint32_t userId, std::uint32_t proxy, std::uint32_t pid) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    s.userId = userId;
    s.proxy = proxy;
    s.pid = pid;
  }
}

void CEngine::SessionKeepOwner(std::uint32_t number, std::shared_ptr<const SSessionOwner> owner) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number && !s.owner) s.owner = owner;
}

void CEngine::SessionKeepFound(std::uint32_t number, std::uint32_t uid, std::uint32_t pid) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    s.foundUid = uid;
    s.foundPid = pid;
  }
}

// The sequence number of a signed packet is taken from the table when the packet
// is signed, so two packets of a session never share one.
std::optional<std::uint32_t> CEngine::TakeSequence(std::uint32_t number) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number) return s.sequence++;
  return std::nullopt;
}

// A sliding window over the sequence numbers of a session's checked replies.
bool CEngine::ReplayAccept(std::uint32_t number, std::uint32_t sequence, std::uint32_t window) {
  if (sequence == 0) return false;
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    if (sequence > s.replayTop) {
      const std::uint32_t shift = sequence - s.replayTop;
      s.replaySeen = shift >= 64 ? 0 : s.replaySeen << shift;
      s.replaySeen |= 1;
      s.replayTop = sequence;
      return true;
    }
    const std::uint32_t back = s.replayTop - sequence;
    if (back >= window || (s.replaySeen >> back) & 1) return false;
    s.replaySeen |= std::uint64_t{1} << back;
    return true;
  }
  return false;
}

void CEngine::ProcessExited(std::uint32_t pid) {
  if (pid == 0 || pid == kPidDrop || pid == kPidPass) return;
  std::lock_guard guard(m_sessionLock);
  unsigned marked = 0;
  for (SSession& s : m_sessions) {
    if (s.pid != pid) continue;
    s.flags |= kSesExited;
    ++marked;
  }
  if (marked) m_log.Printf(logcat::kSessions, "%u sessions for pid %u marked to close", marked, pid);
}

void CEngine::SessionSetFlags(std::uint32_t number, std::uint32_t flags) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number) s.flags |= flags;
}

void CEngine::CloseSessionsForUser(std::uint32_t userId, std::uint32_t proxy) {
  std::lock_guard guard(m_sessionLock);
  const auto removed = m_sessions.remove_if([&](const SSession& s) {
    if (s.userId != userId || (proxy != 0 && s.proxy != proxy)) return false;
    if (m_log.On(logcat::kSessions)) m_log.Line(logcat::kSessions, "Session closed (USER logoff) " + DescribeSession(s));
    ReleaseSessionPorts(s);
    return true;
  });
  if (removed)
    m_log.Printf(logcat::kSessions, "%zu TCP sessions for user %u (proxy:%s) removed", removed, userId, Dotted(proxy).c_str());
}

NTSTATUS CEngine::QuerySessions(Bytes& block, DWORD& bytes) {
  constexpr std::size_t head = sizeof(DrvQueryAnswer), size = sizeof(DrvSessionRecord);
  if (block.size() < head) return STATUS_BUFFER_TOO_SMALL;
  const std::uint64_t now = m_clock();
  const auto stHold = Current();
  std::lock_guard guard(m_sessionLock);
  std::uint32_t count = 0, total = head;
  for (const SSession& s : m_sessions) {
    const std::size_t at = head + size * count;
    total += size;
    if (at + size > block.size() || at != total - size) continue;
    const std::uint64_t age = Elapsed(now, s.lastActivity), limit = IdleLimit(s, *stHold);
    DrvSessionRecord r{};
    r.natPort = Swap16(s.natPort);
    r.sourceAddress = s.src;
    r.idleSeconds = static_cast<std::uint32_t>(age / kTicks);
    r.destinationAddress = s.dst;
    r.secondsLeft = age > limit ? 0 : static_cast<std::uint32_t>((limit - age) / kTicks);
    r.protocol = s.protocol;
    r.sourcePort = Swap16(s.sport);
    r.destinationPort = Swap16(s.dport);
    r.userId = s.userId;
    r.flags = s.flags;
    r.processId = s.pid;
    Store(block, r, at);
    ++count;
  }
  Store(block, DrvQueryAnswer{count, total});
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

}  // namespace kndis
