// The one description of every header and record the engine reads or writes
// in a byte buffer: each field is named once with its offset and byte order,
// and the code reads and writes through these names only, so no layout is kept
// twice. The control blocks are the records of pktlink-records.h, read and
// written whole through Load/Store.
//
// Byte orders: kBig (network order, as the headers carry it on the wire) and
// kStored (the bytes as they stand: the records' little-endian words, and the
// addresses and ports the tables keep in network order as read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "pktlink/pktlink-records.h"

namespace kndis::wire {

enum class EOrder { kStored, kBig };

// A word of type T at a fixed offset of its record.
template <typename T, std::size_t At, EOrder Order = EOrder::kStored>
struct SField {
  static_assert(std::is_unsigned_v<T>);
  using Type = T;
  static constexpr std::size_t offset = At, end = At + sizeof(T);
  static T Get(const std::uint8_t* record) {
    if constexpr (Order == EOrder::kBig) {
      T v = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8 | record[At + i]);
      return v;
    } else {
      T v;
      std::memcpy(&v, record + At, sizeof v);
      return v;
    }
  }
  static void Put(std::uint8_t* record, T value) {
    if constexpr (Order == EOrder::kBig) {
      for (std::size_t i = sizeof(T); i-- > 0;) {
        record[At + i] = static_cast<std::uint8_t>(value);
        value = static_cast<T>(sizeof(T) > 1 ? value >> 8 : 0);
      }
    } else {
      std::memcpy(record + At, &value, sizeof value);
    }
  }
};

// A run of bytes at a fixed offset of its record.
template <std::size_t At, std::size_t Size>
struct SBytes {
  static constexpr std::size_t offset = At, size = Size, end = At + Size;
  static std::span<const std::uint8_t, Size> Of(const std::uint8_t* record) {
    return std::span<const std::uint8_t, Size>(record + At, Size);
  }
  static std::span<std::uint8_t, Size> Of(std::uint8_t* record) { return std::span<std::uint8_t, Size>(record + At, Size); }
  static void Copy(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to + At, from + At, Size); }
  static void Put(std::uint8_t* record, const std::uint8_t* bytes) { std::memcpy(record + At, bytes, Size); }
  static void Get(const std::uint8_t* record, std::uint8_t* bytes) { std::memcpy(bytes, record + At, Size); }
};

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
constexpr EOrder kBig = EOrder::kBig;

// ---------------------------------------------------------------- frames

struct SEthernet {
  using Destination = SBytes<0, 6>;
  using Source = SBytes<6, 6>;
  using Type = SField<U16, 12, kBig>;
  static constexpr std::size_t size = 14;
  static constexpr U16 kIpv4 = 0x0800, kArp = 0x0806;
};

// An ARP packet of IPv4 over Ethernet.
struct SArp {
  using HardwareType = SField<U16, 0, kBig>;
  using ProtocolType = SField<U16, 2, kBig>;
  using HardwareLength = SField<U8, 4>;
  using ProtocolLength = SField<U8, 5>;
  using SenderMac = SBytes<8, 6>;
  using SenderAddress = SField<U32, 14, kBig>;
  static constexpr std::size_t size = 28;
};

struct SIpv4 {
  using VersionLength = SField<U8, 0>;  // version 4 high, header length in words low
  using Tos = SField<U8, 1>;
  using TotalLength = SField<U16, 2, kBig>;
  using Identification = SBytes<4, 2>;
  using IdentificationWord = SField<U16, 4>;  // as stored
  using Fragment = SField<U16, 6, kBig>;      // flags and offset in 8-byte units
  using FragmentBytes = SBytes<6, 2>;
  using Ttl = SField<U8, 8>;
  using Protocol = SField<U8, 9>;
  using Checksum = SField<U16, 10>;  // as stored
  using ChecksumBytes = SBytes<10, 2>;
  using Source = SField<U32, 12, kBig>;
  using SourceStored = SField<U32, 12>;
  using SourceBytes = SBytes<12, 4>;
  using Destination = SField<U32, 16, kBig>;
  using DestinationStored = SField<U32, 16>;
  using DestinationBytes = SBytes<16, 4>;
  static constexpr std::size_t size = 20;
  static constexpr U8 kVersionLength = 0x45;
  static constexpr U16 kOffsetMask = 0x1FFF, kMoreAndOffset = 0x3FFF;
  static constexpr U8 kIcmp = 1, kTcp = 6, kUdp = 17, kAh = 51;
};

// The ports of TCP and UDP, and the words of their headers the engine touches.
struct STransport {
  using SourcePort = SField<U16, 0>;  // as stored (network order as read)
  using DestinationPort = SField<U16, 2>;
  using SourcePortBig = SField<U16, 0, kBig>;
  using DestinationPortBig = SField<U16, 2, kBig>;
  static constexpr std::size_t portsSize = 4;
};

struct STcp : STransport {
  using DataOffset = SField<U8, 12>;  // header length in words, high nibble
  using Flags = SField<U8, 13>;
  using Checksum = SField<U16, 16>;
  static constexpr std::size_t size = 20, flagsEnd = Flags::end;
  static constexpr U8 kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
};

struct SUdp : STransport {
  using Checksum = SField<U16, 6>;
  static constexpr std::size_t size = 8;
};

struct SIcmp {
  using Type = SField<U8, 0>;
  using Checksum = SField<U16, 2>;
  using Identifier = SField<U16, 4>;  // as stored
  static constexpr std::size_t size = 8;
};

// ---------------------------------------------------------------- signing

// The authentication header between the outer and the inner packet.
struct SAhHeader {
  using NextHeader = SField<U8, 0>;
  using PayloadLength = SField<U8, 1>;
  using Spi = SField<U32, 4, kBig>;
  using Sequence = SField<U32, 8, kBig>;
  using Version = SField<U8, 13>;
  using Flags = SField<U8, 14>;
  using Icv = SBytes<16, 32>;
  static constexpr std::size_t size = 48;
  static constexpr U8 kNextHeader = 4, kPayloadLength = 10, kVersion = 4;
  // Flags: the ICV over the short input, the outer source left out (NAT), the
  // session switched to CRC-32.
  static constexpr U8 kShortInput = 0x01, kNat = 0x02, kCrc32 = 0x10;
};

// The user digest after the inner packet: the owner of the packet, its user and
// (never on the wire) the session key the ICV is keyed with.
struct SUserDigest {
  using Version = SField<U8, 0>;
  using Pid = SField<U32, 1>;
  using Parent = SField<U32, 5>;
  using TerminalSession = SField<U32, 9>;
  using TokenSource = SBytes<13, 16>;
  using Image = SBytes<29, 16>;
  using Sid = SBytes<45, 68>;
  using UserId = SField<U32, 113>;
  using Key = SBytes<117, 32>;
  static constexpr std::size_t size = 149, wire = 117;
  static constexpr U8 kVersion = 4;
};

// The trailer of a signed reply: the proxy puts the user id where a
// workstation's digest has the process id; version 1 trailers are shorter.
struct SReplyTrailer {
  using UserId = SField<U32, 1>;
  static constexpr std::size_t size = SUserDigest::wire, sizeVersion1 = 113;
};

// The message a proxy's marked reset carries after the TCP header.
struct SResetMessage {
  using Marker = SBytes<0, 16>;
  using Time = SField<U64, 16>;
  using Result = SField<U32, 24>;
  using UserId = SField<U32, 28>;
  using Pid = SField<U32, 32>;
  using IsSigned = SField<U8, 40>;
  using Peer = SField<U32, 41>;  // the address the connection went to, as stored
  static constexpr std::size_t size = 45;
  static constexpr U32 kDeny = 8;  // the result that drops the reset
};

// The fixed part of a SID; its sub-authorities (4 bytes each) follow.
struct SSid {
  using Revision = SField<U8, 0>;
  using SubAuthorityCount = SField<U8, 1>;
  using Authority = SBytes<2, 6>;
  static constexpr std::size_t size = 8, subAuthority = 4, field = 68;
  static constexpr U8 kRevision = 1, kMaxSubAuthorities = 15;
  template <std::size_t N>
  using SubAuthority = SField<U32, size + subAuthority * N>;
};

// ---------------------------------------------------------------- settings

// One entry of "ProtectedNetworks": 16 bytes, or the first 8 when ProxyIP names
// the proxy of all.
struct SNetworkEntry {
  using Address = SField<U32, 0>;
  using Mask = SField<U32, 4>;
  using Proxy = SField<U32, 8>;
  using Protocol = SField<U8, 12>;
  using Port = SField<U16, 13>;
  using Exclude = SField<U8, 15>;
  static constexpr std::size_t size = 16, shortSize = 8;
};

// ---------------------------------------------------------------- control blocks

// A record of pktlink-records.h at an offset of a block (the caller checked
// the length).
template <typename R>
R Load(std::span<const std::uint8_t> block, std::size_t at = 0) {
  static_assert(std::is_trivially_copyable_v<R>);
  R record;
  std::memcpy(&record, block.data() + at, sizeof record);
  return record;
}

template <typename R>
void Store(std::span<std::uint8_t> block, const R& record, std::size_t at = 0) {
  static_assert(std::is_trivially_copyable_v<R>);
  std::memcpy(block.data() + at, &record, sizeof record);
}

// The blocks of one DWORD (log level, options, firewall command, server address).
using SDwordBlock = SField<U32, 0>;
inline constexpr std::size_t kDwordBlock = 4;

static_assert(sizeof(DrvUserRecord) == 90 && sizeof(DrvSessionRecord) == 57 && sizeof(DrvEventRecord) == 52 &&
              sizeof(DrvProxyMacRecord) == 14 && sizeof(DrvQueryAnswer) == 8);

}  // namespace kndis::wire
