// The outgoing side: the classifier's decision for a frame leaving the
// computer, the owner's digest (the process, its account and its user's key),
// and the signing: an outer header to the proxy, the authentication header with
// its ICV, the inner packet and the digest.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include <algorithm>
#include <cstring>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/describe.h"

namespace kndis {

using namespace parts;
using namespace wire;

// ---------------------------------------------------------------- classifier, outgoing

SVerdict CEngine::Send(std::span<const std::uint8_t> frame, const SOwner& owner) {
  Count(m_stats.classified);
  if (frame.size() < SEthernet::size + SIpv4::size) return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES, {}};
  if (SEthernet::Type::Get(frame.data()) != SEthernet::kIpv4) return {};
  Bytes packet(frame.begin() + SEthernet::size, frame.end());
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return {};
  SPacketContext ctx;
  try {
    SessionLookup(packet, ctx);
    if ((m_firewall & kFirewallBoth) == 0) return {};
    const SIp ip = *parsed;
    Mac dstMac;
    SEthernet::Destination::Get(frame.data(), dstMac.data());
    LearnMac(ip.dst(), dstMac);
    const auto own = m_os.LocalAddresses();
    if (std::find(own.begin(), own.end(), ip.src()) == own.end()) return {};
    std::uint16_t sport = 0, dport = 0;
    if (ctx.fragment == kFound) {
      if (ctx.fragmentFlags & kChainPorts) dport = ctx.fragmentDport;
    } else if ((ctx.state == kFound || ctx.state == kAdded) && (ip.protocol() == SIpv4::kTcp || ip.protocol() == SIpv4::kUdp)) {
      Ports(ip, sport, dport);
    }
    SNetwork net;
    const std::uint32_t index = NetworkLookup(ip.dst(), ip.protocol(), dport, &net);
    if (!index) {
      if (ctx.state == kAdded) SessionSetFlags(ctx.session.number, kSesUnprotected);
      return {};
    }
    if (ctx.session.flags & kSesUnprotected) return {};
    const auto stHold = Current();
    const SSettings& st = *stHold;
    if (net.mask != 0xFFFFFFFFu) {
      if ((ip.dst() & ~net.mask) == 0 && !st.transmitNetworkId) {
        if (m_log.On(logcat::kDrops)) m_log.Line(logcat::kDrops, "DROP Network ID: " + DescribePacket(ip.p, ip.totalLength));
        return {};
      }
      if ((ip.dst() & ~net.mask) == ~net.mask && !st.transmitBroadcast) {
        if (m_log.On(logcat::kDrops)) m_log.Line(logcat::kDrops, "DROP Broadcast: " + DescribePacket(ip.p, ip.totalLength));
        return {};
      }
    }
    std::uint16_t packetSport = 0, packetDport = ctx.fragment == kFound ? ctx.fragmentDport : 0;
    if (!ip.laterFragment()) Ports(ip, packetSport, packetDport);
    const std::uint16_t port = Swap16(packetDport);
    if (ip.dst() == ProxyLookup(ip.dst(), nullptr)) {
      const auto& k = st.kerberos;
      const bool tcpKerberos = ip.protocol() == SIpv4::kTcp && (port == k[0] || port == k[2] || port == k[4]);
      const bool udpKerberos = ip.protocol() == SIpv4::kUdp && (port == k[1] || port == k[3] || port == k[5] || port == k[6]);
      if (tcpKerberos || udpKerberos) return {};
    }
    Bytes out;
    const NTSTATUS status = Sign(frame, owner, ctx, out);
    if (status != STATUS_SUCCESS) return {SVerdict::kDrop, {}, status, std::move(ctx.answer)};
    if (out.empty()) return {};
    return {SVerdict::kReplace, std::move(out), STATUS_SUCCESS, {}};
  } catch (const std::bad_alloc&) {
    // Short of memory a protected frame is dropped, never sent unsigned.
    m_log.Printf(logcat::kFailure, "Memory allocation failed (%zu bytes)", frame.size());
    return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES, {}};
  }
}

// ---------------------------------------------------------------- the owner's digest

std::optional<std::array<std::uint8_t, kDigestSize>> CEngine::BuildDigest(const SOwner& owner, std::uint32_t proxy,
                                                                          std::uint32_t sessionNumber) {
  SProcess info;
  if (owner.pid != kPidDrop && owner.pid != kPidPass) info = m_os.Process(owner.pid).value_or(SProcess{});
  return DigestFor(owner, info, proxy, sessionNumber);
}

std::optional<std::array<std::uint8_t, kDigestSize>> CEngine::DigestFor(const SOwner& owner, const SProcess& info,
                                                                        std::uint32_t proxy,
                                                                        std::uint32_t sessionNumber) {
  using U = SUserDigest;
  std::array<std::uint8_t, kDigestSize> d{};
  U::Version::Put(d.data(), U::kVersion);
  U::Pid::Put(d.data(), owner.pid);
  if (owner.pid == kPidDrop || owner.pid == kPidPass) return d;
  U::Parent::Put(d.data(), info.parent);
  U::TerminalSession::Put(d.data(), info.terminalSession);
  U::TokenSource::Put(d.data(), info.tokenSource.data());
  std::memcpy(U::Image::Of(d.data()).data(), info.image.data(), std::min<std::size_t>(info.image.size(), U::Image::size));
  const Bytes sid = UidSid(owner.uid);
  std::memcpy(U::Sid::Of(d.data()).data(), sid.data(), sid.size());
  const std::uint8_t* digestSid = U::Sid::Of(d.data()).data();
  std::lock_guard guard(m_userLock);
  const SUser* user = nullptr;
  for (const SUser& u : m_users) {
    if (u.pid == owner.pid && u.proxy == proxy && std::memcmp(u.sid.data(), digestSid, SSid::field) == 0) {
      user = &u;
      break;
    }
  }
  if (!user) {
    for (const SUser& u : m_users) {
      if (u.terminalSession == info.terminalSession && u.proxy == proxy &&
          std::memcmp(u.sid.data(), digestSid, SSid::field) == 0) {
        user = &u;
        break;
      }
    }
  }
  if (!user) {
    m_log.Line(logcat::kOwner, Format("PID %u; session %u; proxy %s; SID not authorized:", owner.pid, info.terminalSession,
                               Dotted(proxy).c_str()) + SidBytes(digestSid));
    return std::nullopt;
  }
  U::UserId::Put(d.data(), user->userId);
  SessionSetOwner(sessionNumber, user->userId, proxy, owner.pid);
  if (user->keyLength == 0) {
    m_log.Printf(logcat::kError, "PID %d - no session key", owner.pid);
    return std::nullopt;
  }
  std::memcpy(U::Key::Of(d.data()).data(), user->key.data(), std::min<std::size_t>(user->keyLength, U::Key::size));
  return d;
}


// ---------------------------------------------------------------- signing

namespace {

// ICMP "fragmentation needed" (type 3, code 4) from the packet's destination to
// its sender, with the size that fits and the packet's header and first 8 bytes
// of data; none for a packet that may be fragmented (no DF) or is no first
// fragment, as a router answers.
Bytes FragmentationNeeded(const SIp& ip, std::size_t fits) {
  using H = SIpv4;
  constexpr std::uint16_t kDontFragment = 0x4000;
  if (!(H::Fragment::Get(ip.p) & kDontFragment) || ip.laterFragment() || ip.protocol() == H::kIcmp || fits > 0xFFFF) {
    return {};
  }
  const std::size_t quoted = std::min(ip.totalLength, ip.headerLength + 8);
  Bytes answer(H::size + 8 + quoted, 0);
  std::uint8_t* o = answer.data();
  H::VersionLength::Put(o, H::kVersionLength);
  H::TotalLength::Put(o, static_cast<std::uint16_t>(answer.size()));
  H::Ttl::Put(o, 64);
  H::Protocol::Put(o, H::kIcmp);
  std::memcpy(o + 12, ip.p + 16, 4);  // from the destination
  std::memcpy(o + 16, ip.p + 12, 4);  // to the sender
  SetIpHeaderChecksum(o);
  std::uint8_t* icmp = o + H::size;
  icmp[0] = 3;
  icmp[1] = 4;
  icmp[6] = static_cast<std::uint8_t>(fits >> 8);
  icmp[7] = static_cast<std::uint8_t>(fits);
  std::memcpy(icmp + 8, ip.p, quoted);
  // The sum is of stored words and is stored as it comes (checksum.h).
  const std::uint16_t sum = FoldComplement(OnesSum(icmp, 8 + quoted));
  std::memcpy(icmp + 2, &sum, 2);
  return answer;
}

}  // namespace

NTSTATUS CEngine::Sign(std::span<const std::uint8_t> frame, const SOwner& owner, SPacketContext& ctx, Bytes& out) {
  out.clear();
  const auto stHold = Current();
  const SSettings& st = *stHold;
  const std::uint32_t options = m_options;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  bool produced = false;
  std::optional<std::array<std::uint8_t, kDigestSize>> digest;
  auto finish = [&]() {
    if (digest) Wipe(digest->data(), digest->size());
    auto packetText = [&] { return DescribePacket(frame.data() + SEthernet::size, frame.size() - SEthernet::size); };
    if ((options & kOptDropUnsigned) && !produced && status == STATUS_SUCCESS) {
      if (m_log.On(logcat::kDrops)) m_log.Line(logcat::kDrops, "DROP if sign failed: " + packetText());
      status = STATUS_UNSUCCESSFUL;
    }
    if (status == STATUS_SUCCESS && !produced && m_log.On(logcat::kPassed))
      m_log.Line(logcat::kPassed, "Send (unsigned): " + packetText());
    if (status != STATUS_SUCCESS) Count(m_stats.signFailures);
    return status;
  };
  auto parsed = frame.size() >= SEthernet::size + SIpv4::size
                    ? ParseIp(frame.data() + SEthernet::size, frame.size() - SEthernet::size)
                    : std::nullopt;
  if (!parsed) return finish();
  const SIp ip = *parsed;
  if (SIpv4::Ttl::Get(ip.p) == 0) {
    m_log.Line(logcat::kFailure, "AhSignPacket - TTL=0");
    return finish();
  }
  // The owner: the one the session keeps once a packet of it was signed (the
  // closing segments of a closed socket carry no account and its socket is no
  // longer found), else the account the packet source names for the socket,
  // nothing guessed from the sending context. An account other than the kept
  // one is never signed for the kept owner.
  SOwner who = owner;
  std::shared_ptr<const SSessionOwner> kept;
  const bool session = ctx.state == kFound || ctx.state == kAdded;
  std::uint32_t proxy = 0;
  Mac proxyMac{};
  if (session) proxy = ProxyLookup(ip.dst(), &proxyMac);
  if (ctx.fragment == kNotFound || (ctx.session.flags & kSesUnprotected)) {
    who = SOwner{};
  } else if (session && ctx.session.owner && (!owner.known || owner.uid == ctx.session.owner->uid)) {
    kept = ctx.session.owner;
    who = SOwner{true, kept->uid, kept->pid};
  } else if (!owner.known) {
    const std::uint8_t tcp = TcpFlags(ip);
    if (ip.protocol() == SIpv4::kTcp && (tcp & (STcp::kSyn | STcp::kAck)) == STcp::kSyn) who = SOwner{true, 0, kPidDrop};
    else if (ip.protocol() == SIpv4::kTcp && (tcp & STcp::kRst)) who = SOwner{true, 0, kPidPass};
  } else if (owner.pid == 0 && proxy && !ip.laterFragment() && (ip.protocol() == SIpv4::kTcp || ip.protocol() == SIpv4::kUdp)) {
    // The socket's process, looked up once per session and account.
    if (ctx.session.foundPid && ctx.session.foundUid == owner.uid) {
      who.pid = ctx.session.foundPid;
    } else if (ip.l4Length() >= STransport::SourcePortBig::end) {
      who.pid = m_os.SocketProcess(ip.protocol(), STransport::SourcePortBig::Get(ip.l4()), owner.uid);
      if (who.pid) {
        SessionKeepFound(ctx.session.number, owner.uid, who.pid);
        ctx.session.foundUid = owner.uid;
        ctx.session.foundPid = who.pid;
      }
    }
  }
  SProcess process;
  if (who.known && proxy) {
    if (kept) {
      process = kept->process;
    } else if (who.pid != kPidDrop && who.pid != kPidPass) {
      process = m_os.Process(who.pid).value_or(SProcess{});
    }
    digest = DigestFor(who, process, proxy, ctx.session.number);
  }
  if (!digest) {
    if (m_log.On(logcat::kSigned))
      m_log.Line(logcat::kSigned, Format("AhSignPacket - digest NULL (in CONTEXT %x); ", who.pid) +
                                DescribePacket(ip.p, ip.totalLength));
    status = STATUS_SUCCESS;
    return finish();
  }
  const std::size_t length = SEthernet::size + SIpv4::size + SAhHeader::size + ip.totalLength + kDigestWire;
  if (length > m_maxFrame) {
    if (m_log.On(logcat::kError))
      m_log.Line(logcat::kError, Format("Packet too big (%zu/%u/%zu bytes); ", length, m_maxFrame.load(), frame.size()) +
                          DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
    // The sender is told as a router tells it, so path MTU discovery lowers the
    // size to what fits once signed.
    const std::size_t added = length - ip.totalLength - SEthernet::size;
    if (m_maxFrame > SEthernet::size + added) ctx.answer = FragmentationNeeded(ip, m_maxFrame - SEthernet::size - added);
    return finish();
  }
  if (ctx.state == kFound && ctx.session.proxy && !AllZero(ctx.session.proxyMac)) {
    proxy = ctx.session.proxy;
    proxyMac = ctx.session.proxyMac;
  } else if (ctx.state != kFound && ctx.state != kAdded) {
    return finish();
  }
  if (!proxy) {
    if (m_log.On(logcat::kError))
      m_log.Line(logcat::kError, "Proxy IP unknown; " + DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
    return finish();
  }
  ctx.session.proxy = proxy;
  ctx.session.proxyMac = proxyMac;
  Bytes f(length, 0);
  status = STATUS_SUCCESS;
  const std::uint32_t userId = SUserDigest::UserId::Get(digest->data());
  SessionSetOwner(ctx.session.number, userId, proxy, who.pid);
  std::memcpy(f.data(), frame.data(), SEthernet::size);
  if (!AllZero(proxyMac)) SEthernet::Destination::Put(f.data(), proxyMac.data());
  // The outer header, the authentication header, the inner packet, the digest.
  std::uint8_t* o = f.data() + SEthernet::size;
  std::uint8_t* ah = o + SIpv4::size;
  SIpv4::VersionLength::Put(o, SIpv4::kVersionLength);
  SIpv4::TotalLength::Put(o, static_cast<std::uint16_t>(length - SEthernet::size));
  SIpv4::Protocol::Put(o, SIpv4::kAh);
  SIpv4::Destination::Put(o, proxy);
  std::uint8_t ahFlags = 0;
  if (!(options & kOptNatMode)) SIpv4::SourceBytes::Copy(o, ip.p);
  else ahFlags |= SAhHeader::kNat;
  const bool crcSession = (ctx.session.flags & kSesCrc) != 0;
  if (crcSession) ahFlags |= SAhHeader::kCrc32;
  const std::uint32_t sequence = TakeSequence(ctx.session.number).value_or(ctx.session.sequence);
  ctx.session.sequence = sequence + 1;
  SIpv4::Identification::Copy(o, ip.p);
  SAhHeader::NextHeader::Put(ah, SAhHeader::kNextHeader);
  SAhHeader::PayloadLength::Put(ah, SAhHeader::kPayloadLength);
  const std::uint32_t spi = ctx.session.number < 256 ? ctx.session.number + 256 : ctx.session.number;
  SAhHeader::Spi::Put(ah, spi);
  SAhHeader::Sequence::Put(ah, sequence);
  SAhHeader::Version::Put(ah, SAhHeader::kVersion);
  std::memcpy(ah + SAhHeader::size, ip.p, ip.totalLength);
  std::memcpy(ah + SAhHeader::size + ip.totalLength, digest->data(), kDigestWire);
  std::uint8_t* icv = SAhHeader::Icv::Of(ah).data();
  const std::uint32_t pid = SUserDigest::Pid::Get(digest->data());
  if (pid != kPidDrop && pid != kPidPass && (options & kOptIcv)) {
    const std::uint32_t algo = crcSession ? kAlgoCrc32 : st.algo;
    std::string error;
    bool ok = true;
    if (options & kOptShortInput) {
      ahFlags |= SAhHeader::kShortInput;
      SAhHeader::Flags::Put(ah, ahFlags);
      const std::span<const std::uint8_t> parts[] = {{ip.p, ip.headerLength}, {digest->data(), kDigestSize}};
      ok = ComputeIcv(algo, parts, icv, &error);
    } else {
      SAhHeader::Flags::Put(ah, ahFlags);
      SUserDigest::Key::Get(digest->data(), icv);  // the key stands in the ICV's place while the ICV is computed
      std::uint8_t result[SAhHeader::Icv::size];
      const std::span<const std::uint8_t> parts[] = {{o, length - SEthernet::size}};
      ok = ComputeIcv(algo, parts, result, &error);
      std::memcpy(icv, result, SAhHeader::Icv::size);
      Wipe(result, sizeof result);
    }
    std::memset(icv + IcvLength(algo), 0, SAhHeader::Icv::size - IcvLength(algo));
    if (!ok) {
      m_log.Line(logcat::kError, error);
      status = STATUS_UNSUCCESSFUL;
    }
  }
  SAhHeader::Flags::Put(ah, ahFlags);
  if (options & kOptNatMode) SIpv4::SourceBytes::Copy(o, ip.p);
  SIpv4::Tos::Put(o, SIpv4::Tos::Get(ip.p));
  SIpv4::Ttl::Put(o, static_cast<std::uint8_t>(st.defaultTtl));
  SetIpHeaderChecksum(o);
  if (status == STATUS_SUCCESS) {
    out = std::move(f);
    produced = true;
    {
      const std::uint8_t tcp = TcpFlags(ip);
      Count(m_stats.sig);
      if (tcp & STcp::kFin) Count(m_stats.tcpFin);
      if (tcp & STcp::kSyn) Count(m_stats.tcpSyn);
    }
    SessionSetFlags(ctx.session.number, kSesSigned);
    if (!kept && who.pid != 0 && who.pid != kPidDrop && who.pid != kPidPass) {
      auto keep = std::make_shared<const SSessionOwner>(SSessionOwner{who.uid, who.pid, process});
      SessionKeepOwner(ctx.session.number, keep);
      ctx.session.owner = std::move(keep);
    }
    if (m_log.On(logcat::kSigned))
      m_log.Line(logcat::kSigned, Format("Packet signed (Seq:0x%x SPI:0x%x):", sequence, spi) +
                                DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
  }
  return finish();
}

}  // namespace kndis
