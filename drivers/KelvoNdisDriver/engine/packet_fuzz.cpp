// libFuzzer entry for the packet path any host on the network reaches: frames
// handed to the engine's receive path (classifier, session and fragment lookup,
// the authentication header's check with the signature check on and off, the
// proxy's marked resets), straight to the check, to the send path's lookups, and
// to the packet description the trace lines carry.
//
// Input: a control byte, then either a whole frame (template 7) or edits of one
// of the built-in frames the engine itself signs or receives:
//   control bits 0-2  frame: 0-2 a reply signed with GOST, MD5, CRC-32 (UDP),
//                     3 a signed TCP SYN, 4 a proxy reset with the marker,
//                     5 a first UDP fragment, 6 a later fragment, 7 the input
//           bit 3     the checking engine has the signature check off
//           bits 4-5  the checker's algorithm (GOST, MD5, CRC-32, GOST)
//           bit 6     the frame also goes through the send path
//           bit 7     the clock jumps ahead (sessions and chains expire)
//   edits: a length byte (odd: shorten by n/2, even: lengthen by n/2 with
//   zeros), then (offset 16-bit little-endian, value) triples.
// A crash, a sanitizer report, a leak or an exception out of the engine is a
// fault; the engine's verdicts are not judged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/describe.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/engine/testing/frames.h"
#include "pktlink/pktlink-records.h"
#include "platform/base/system.h"

namespace kndis {
namespace {

using testing::AsFragment;
using testing::CStore;
using testing::Frame;
using testing::Ip;
using testing::kLocal;
using testing::kPid;
using testing::kProxy;
using testing::kServer;
using testing::kSession;
using testing::kUid;

const std::uint8_t kMarker[16] = {'k', 'e', 'l', 'v', 'o', '-', 'r', 'e', 's', 'e', 't', '-', 'm', 'a', 'r', 'k'};

class COs : public IOsQueries {
 public:
  explicit COs(std::uint32_t own) : m_own(own) {}
  std::optional<SProcess> Process(std::uint32_t pid) override {
    if (pid != kPid) return std::nullopt;
    SProcess p;
    p.parent = 1;
    p.terminalSession = kSession;
    p.image = "curl";
    return p;
  }
  std::vector<std::uint32_t> LocalAddresses() override { return {m_own}; }

 private:
  std::uint32_t m_own;
};

Bytes Net16(std::uint32_t address, std::uint32_t mask, std::uint32_t proxy) {
  Bytes b(16);
  std::memcpy(b.data(), &address, 4);
  std::memcpy(b.data() + 4, &mask, 4);
  std::memcpy(b.data() + 8, &proxy, 4);
  return b;
}

Bytes UserRecord(std::uint32_t userId, std::uint32_t proxy, const Bytes& key) {
  Bytes b(90 + key.size(), 0);
  std::memcpy(b.data(), &userId, 4);
  std::memcpy(b.data() + 4, &kSession, 4);
  const Bytes sid = UidSid(kUid);
  std::memcpy(b.data() + 8, sid.data(), sid.size());
  const std::uint16_t n = static_cast<std::uint16_t>(key.size());
  std::memcpy(b.data() + 76, &n, 2);
  const std::uint32_t pid = 0xFFFFFFFFu;
  std::memcpy(b.data() + 82, &pid, 4);
  std::memcpy(b.data() + 86, &proxy, 4);
  std::memcpy(b.data() + 90, key.data(), key.size());
  return b;
}



std::uint64_t g_now = 133000000000000000ull;

struct CHarness {
  CHarness() {
    const Bytes key(20, 0x3C);
    // The frames the workstation signs, one per digest, and a TCP SYN.
    for (DWORD algo : {1u, 2u, 3u}) {
      CStore store;
      store.Binary("ProtectedNetworks", Net16(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kProxy));
      store.Dword("ProtectedNetworksCount", 1);
      store.Dword("Algo", algo);
      COs os(kLocal);
      CEngine signer(store, os, [] { return g_now; }, platform::MachineRoot());
      Bytes user = UserRecord(77, kProxy, key);
      DWORD bytes = 0;
      signer.Control(pktlink::kAddUser, user, bytes);
      templates.push_back(signer.Send(Frame(kLocal, kServer, 17, 40000, 5000, 64), SOwner{true, kUid, kPid}).frame);
      if (algo == 1)
        tcp = signer.Send(Frame(kLocal, kServer, 6, 40001, 443, 0), SOwner{true, kUid, kPid}).frame;
    }
    templates.push_back(tcp);
    // A reset of the proxy that carries an event message.
    Bytes reset = Frame(kLocal, kProxy, 6, 443, 40000, 45, 0x14);
    std::uint8_t* msg = reset.data() + 14 + 40;
    std::memcpy(msg, kMarker, 16);
    msg[24] = 2, msg[28] = 77, msg[40] = 1, msg[41] = 10, msg[42] = 2, msg[43] = 3, msg[44] = 4;
    templates.push_back(reset);
    const Bytes whole = Frame(kServer, kProxy, 17, 5000, 40000, 64);
    templates.push_back(AsFragment(whole, 0, true));
    templates.push_back(AsFragment(whole, 4, false));
    Renew();
  }

  // The checkers: signature check on and off, per digest; made again now and
  // then so that their tables stay small over a long run.
  void Renew() {
    checkers.clear();
    stores.clear();
    for (int off = 0; off < 2; ++off) {
      for (DWORD algo : {1u, 2u, 3u}) {
        auto store = std::make_unique<CStore>();
        store->Binary("ProtectedNetworks", Net16(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kLocal));
        store->Dword("ProtectedNetworksCount", 1);
        store->Dword("Algo", algo);
        store->Dword("Options", off ? (kOptDefault & ~kOptCheck) : kOptDefault);
        store->Binary("ResetMarker", Bytes(kMarker, kMarker + 16));
        auto engine = std::make_unique<CEngine>(*store, os, [] { return g_now; }, platform::MachineRoot());
        // The checker takes the user id from the trailer, where the workstation's
        // own frames carry the process id.
        Bytes user = UserRecord(kPid, kLocal, Bytes(20, 0x3C));
        DWORD bytes = 0;
        engine->Control(pktlink::kAddUser, user, bytes);
        stores.push_back(std::move(store));
        checkers.push_back(std::move(engine));
      }
    }
    runs = 0;
  }

  std::vector<Bytes> templates;
  Bytes tcp;
  COs os{kProxy};
  std::vector<std::unique_ptr<CStore>> stores;
  std::vector<std::unique_ptr<CEngine>> checkers;
  unsigned runs = 0;
};

Bytes Edited(const Bytes& base, const std::uint8_t* data, std::size_t size) {
  Bytes f = base;
  if (size == 0) return f;
  const std::size_t delta = data[0] / 2u;
  if (data[0] & 1)
    f.resize(f.size() > delta ? f.size() - delta : 0);
  else
    f.resize(f.size() + delta, 0);
  for (std::size_t i = 1; i + 3 <= size && !f.empty(); i += 3) {
    const std::size_t at = (data[i] | data[i + 1] << 8) % f.size();
    f[at] = data[i + 2];
  }
  return f;
}

}  // namespace
}  // namespace kndis

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kndis;
  static CHarness& harness = *new CHarness;
  if (size == 0) return 0;
  if (++harness.runs > 20000) harness.Renew();
  const std::uint8_t control = data[0];
  const unsigned which = control & 7u;
  const Bytes frame = which == 7 ? Bytes(data + 1, data + size) : Edited(harness.templates[which], data + 1, size - 1);
  g_now += (control & 0x80) ? 3600ull * 10000000ull : 10000ull;

  CEngine& checker = *harness.checkers[((control >> 3) & 1u) * 3 + (((control >> 4) & 3u) % 3)];
  (void)checker.Receive(frame);
  SPacketContext ctx;
  Bytes out;
  (void)checker.Check(frame, ctx, out);
  if (frame.size() > 14) (void)DescribePacket(frame.data() + 14, frame.size() - 14);
  if (control & 0x40) (void)checker.Send(frame, SOwner{true, kUid, kPid});
  return 0;
}
