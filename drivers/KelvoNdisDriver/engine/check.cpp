// The incoming side: the classifier's decision for a frame arriving (ARP teaches
// MACs, signed packets are checked, the proxy's marked resets become events),
// and the checking of a signed reply: its ICV under the user's key, its session,
// the hardening values, and the inner packet restored.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include <cstring>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/describe.h"

namespace kndis {

using namespace parts;
using namespace wire;

// ---------------------------------------------------------------- classifier, incoming
SVerdict CEngine::Receive(std::span<const std::uint8_t> frame) {
  Count(m_stats.classified);
  if (frame.size() < SEthernet::size + SIpv4::size) return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES, {}};
  const std::uint16_t type = SEthernet::Type::Get(frame.data());
  if (type == SEthernet::kArp) {
    // An ARP packet of IPv4 over Ethernet teaches the sender's MAC.
    const std::uint8_t* a = frame.data() + SEthernet::size;
    if (frame.size() >= SEthernet::size + SArp::size && SArp::HardwareType::Get(a) == 1 &&
        SArp::ProtocolType::Get(a) == SEthernet::kIpv4 && SArp::HardwareLength::Get(a) == 6 &&
        SArp::ProtocolLength::Get(a) == 4) {
      Mac mac;
      SArp::SenderMac::Get(a, mac.data());
      LearnMac(SArp::SenderAddress::Get(a), mac);
    }
    return {};
  }
  if (type != SEthernet::kIpv4) return {};
  Bytes packet(frame.begin() + SEthernet::size, frame.end());
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return {};
  try {
    SPacketContext ctx;
    SessionLookup(packet, ctx);
    if ((m_firewall & kFirewallBoth) == 0) return {};
    const SIp ip = *parsed;
    Mac srcMac;
    SEthernet::Source::Get(frame.data(), srcMac.data());
    LearnMac(ip.src(), srcMac);
    if (ctx.state == kAdded) {
      SessionSetFlags(ctx.session.number, kSesUnprotected);
      ctx.session.flags |= kSesUnprotected;
    }
    const auto own = m_os.LocalAddresses();
    const auto isOwn = [&](std::uint32_t a) { return std::find(own.begin(), own.end(), a) != own.end(); };
    if (isOwn(ip.src()) || !isOwn(ip.dst())) return {};
    if (ip.protocol() == SIpv4::kAh) {
      Bytes out;
      SPacketContext checkCtx;
      const NTSTATUS status = Check(frame, checkCtx, out);
      if (status != STATUS_SUCCESS) return {SVerdict::kDrop, {}, status, {}};
      if (out.empty()) return {};
      return {SVerdict::kReplace, std::move(out), STATUS_SUCCESS, {}};
    }
    if (!(ctx.session.flags & kSesUnprotected)) {
      bool drop = false;
      ProxyReset({ip.p, ip.totalLength}, ctx.session.pid, false, drop);
      if (drop) return {SVerdict::kDrop, {}, STATUS_UNSUCCESSFUL, {}};
    }
    return {};
  } catch (const std::bad_alloc&) {
    m_log.Printf(logcat::kFailure, "Memory allocation failed (%zu bytes)", frame.size());
    return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES, {}};
  }
}

// A reset of the proxy that carries an event message: only from an address that
// is a proxy of the table, and only with the configured marker.
bool CEngine::ProxyReset(std::span<const std::uint8_t> packet, std::uint32_t sessionPid, bool checked, bool& drop) {
  drop = false;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed || parsed->protocol() != SIpv4::kTcp || parsed->laterFragment() || parsed->l4Length() < STcp::size)
    return false;
  const SIp ip = *parsed;
  const std::uint8_t* tcp = ip.l4();
  const std::size_t tcpHeader = (STcp::DataOffset::Get(tcp) >> 4) * 4u;
  if (!(STcp::Flags::Get(tcp) & STcp::kRst) || tcpHeader < STcp::size || ip.l4Length() != tcpHeader + SResetMessage::size)
    return false;
  const std::uint8_t* msg = tcp + tcpHeader;
  const auto stHold = Current();
  const SSettings& st = *stHold;
  if (AllZero(st.resetMarker) ||
      std::memcmp(SResetMessage::Marker::Of(msg).data(), st.resetMarker.data(), SResetMessage::Marker::size) != 0)
    return false;
  bool knownProxy = st.proxyIp != 0 && ip.src() == st.proxyIp;
  for (const SNetwork& n : Networks()) knownProxy = knownProxy || n.proxy == ip.src();
  if (!knownProxy) return false;
  const std::uint32_t result = SResetMessage::Result::Get(msg);
  if (m_log.On(logcat::kState)) m_log.Line(logcat::kState, Format("Received RST(%d) \"%s\"; ", checked ? 1 : 2, ResultName(result).c_str()) + DescribePacket(ip.p, ip.totalLength));
  DrvEventRecord event{};
  event.sourceAddress = ip.dstStored();
  event.destinationAddress = SResetMessage::Peer::Get(msg);
  event.protocol = SIpv4::kTcp;
  event.sourcePort = STcp::DestinationPortBig::Get(tcp);
  event.destinationPort = STcp::SourcePortBig::Get(tcp);
  event.userId = SResetMessage::UserId::Get(msg);
  const std::uint32_t pid = SResetMessage::Pid::Get(msg);
  event.processId = pid ? pid : sessionPid;
  event.verdict = result;
  event.isSigned = SResetMessage::IsSigned::Get(msg);
  event.time = SResetMessage::Time::Get(msg);
  Bytes record(sizeof event, 0);
  Store(record, event);
  QueueEvent(std::move(record));
  drop = result == SResetMessage::kDeny;
  return true;
}

// ---------------------------------------------------------------- checking

NTSTATUS CEngine::Check(std::span<const std::uint8_t> frame, SPacketContext& ctx, Bytes& out) {
  out.clear();
  auto outer = frame.size() >= SEthernet::size + SIpv4::size
                   ? ParseIp(frame.data() + SEthernet::size, frame.size() - SEthernet::size)
                   : std::nullopt;
  if (!outer || outer->totalLength < outer->headerLength + SAhHeader::size) return STATUS_UNSUCCESSFUL;
  const std::uint8_t* ah = outer->p + outer->headerLength;
  const std::uint8_t version = SAhHeader::Version::Get(ah);
  if (version < 1 || version > 4) {
    if (m_log.On(logcat::kOwner))
      m_log.Line(logcat::kOwner, Format("Unsupported AH version %u; ", version) + DescribePacket(outer->p, outer->totalLength));
    Count(m_stats.badAhVersion);
    return STATUS_SUCCESS;
  }
  const std::size_t trailer = version == 1 ? SReplyTrailer::sizeVersion1 : SReplyTrailer::size;
  const std::size_t innerAt = outer->headerLength + SAhHeader::size;
  if (outer->totalLength < innerAt + trailer) return STATUS_UNSUCCESSFUL;
  auto inner = ParseIp(outer->p + innerAt, outer->totalLength - innerAt - trailer);
  if (!inner) return STATUS_UNSUCCESSFUL;
  const std::uint8_t* tail = outer->p + outer->totalLength - trailer;
  const std::uint8_t flags = SAhHeader::Flags::Get(ah);
  const std::uint32_t options = m_options;
  if (options & kOptCheck) {
    // A private copy of the outer packet: its ICV field holds the key while the
    // digest is computed, and the copy is wiped afterwards.
    Bytes work(outer->p, outer->p + outer->totalLength);
    std::uint8_t* w = work.data();
    // The outer words that change on the way are left out.
    SIpv4::Tos::Put(w, 0);
    SIpv4::Fragment::Put(w, 0);
    SIpv4::Ttl::Put(w, 0);
    SIpv4::Checksum::Put(w, 0);
    std::uint8_t* icv = SAhHeader::Icv::Of(w + outer->headerLength).data();
    std::uint8_t received[SAhHeader::Icv::size];
    std::memcpy(received, icv, sizeof received);
    std::memset(icv, 0, SAhHeader::Icv::size);
    const std::uint32_t userId = SReplyTrailer::UserId::Get(tail);
    std::uint8_t key[pktlink::kMaxKeyLength] = {};
    const std::uint32_t keyLength = GetKey(userId, outer->src(), key);
    bool ok = keyLength != 0;
    std::uint32_t algo = (flags & SAhHeader::kCrc32) ? kAlgoCrc32 : Current()->algo;
    std::size_t inputLength = 0;
    std::uint8_t computed[SAhHeader::Icv::size] = {};
    if (ok && algo != kAlgoGost && algo != kAlgoMd5 && algo != kAlgoCrc32) {
      m_log.Printf(logcat::kError, "Unsupported algo version %u; ", algo);
      ok = false;
    }
    if (ok) {
      std::memcpy(icv, key, sizeof key);
      if (flags & SAhHeader::kNat) SIpv4::DestinationStored::Put(w, 0);
      std::string error;
      if (flags & SAhHeader::kShortInput) {
        const std::span<const std::uint8_t> parts[] = {
            {inner->p, inner->headerLength}, {tail, trailer}, {key, sizeof key}};
        inputLength = inner->headerLength + trailer + sizeof key;
        ok = ComputeIcv(algo, parts, computed, &error);
      } else {
        const std::span<const std::uint8_t> parts[] = {{w, work.size()}};
        inputLength = work.size();
        ok = ComputeIcv(algo, parts, computed, &error);
      }
      if (!ok) m_log.Line(logcat::kError, error);
    }
    if (ok) {
      const std::size_t n = IcvLength(algo);
      if (std::memcmp(received, computed, n) != 0) {
        // Only that the check failed: the value expected for this packet would
        // hand out a valid ICV for a packet of the sender's choosing.
        if (m_log.On(logcat::kMismatch))
          m_log.Line(logcat::kMismatch, Format("HASH (=%08x; crc length %zu bytes) mismatch: ", KeyCheck({key, keyLength}),
                                  inputLength) + DescribePacket(outer->p, outer->totalLength));
        ok = false;
      }
    }
    Wipe(key, sizeof key);
    Wipe(computed, sizeof computed);
    Wipe(work.data(), work.size());
    if (!ok) return STATUS_UNSUCCESSFUL;
  }
  Bytes innerCopy(inner->p, inner->p + inner->totalLength);
  SessionLookup(innerCopy, ctx);
  if (ctx.fragment == kNotFound) {
    m_log.Line(logcat::kDrops, "DROP signed fragment: ");
    return STATUS_UNSUCCESSFUL;
  }
  if ((ctx.fragment == kFound || ctx.fragment == kAdded) && !(ctx.fragmentFlags & kChainPorts)) {
    m_log.Line(logcat::kPassed, "ACCEPT fragment part: ");
  } else if (ctx.state == kNotFound) {
    if (m_log.On(logcat::kError)) m_log.Line(logcat::kError, "Backward packet - session not found: " + DescribePacket(inner->p, inner->totalLength));
    return STATUS_UNSUCCESSFUL;
  }
  const auto checkSettingsHold = Current();
  const SSettings& checkSettings = *checkSettingsHold;
  if ((flags & SAhHeader::kCrc32) && checkSettings.refuseCrc32) {
    m_log.Line(logcat::kError, "CRC-32 session refused: ");
    Count(m_stats.crcRefused);
    return STATUS_UNSUCCESSFUL;
  }
  if (checkSettings.replayWindow && ctx.state != kNotFound &&
      !ReplayAccept(ctx.session.number, SAhHeader::Sequence::Get(ah), checkSettings.replayWindow)) {
    m_log.Printf(logcat::kError, "Replayed reply dropped (Seq:0x%x): ", SAhHeader::Sequence::Get(ah));
    Count(m_stats.replayDropped);
    return STATUS_UNSUCCESSFUL;
  }
  Bytes restored(SEthernet::size + inner->totalLength);
  std::memcpy(restored.data(), frame.data(), SEthernet::size);
  std::memcpy(restored.data() + SEthernet::size, innerCopy.data(), innerCopy.size());
  if (m_log.On(logcat::kPassed)) m_log.Line(logcat::kPassed, "Packet restored: " + DescribePacket(inner->p, inner->totalLength));
  if (flags & SAhHeader::kCrc32) SessionSetFlags(ctx.session.number, kSesCrc);
  std::uint8_t* ip = restored.data() + SEthernet::size;
  if (const std::uint8_t ttl = SIpv4::Ttl::Get(ip); ttl > 0) SIpv4::Ttl::Put(ip, static_cast<std::uint8_t>(ttl - 1));
  SetIpHeaderChecksum(ip);
  bool drop = false;
  ProxyReset({ip, inner->totalLength}, ctx.session.pid, true, drop);
  if (drop) return STATUS_UNSUCCESSFUL;
  out = std::move(restored);
  Count(m_stats.replies);
  return STATUS_SUCCESS;
}

}  // namespace kndis
