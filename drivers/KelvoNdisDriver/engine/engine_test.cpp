#include "drivers/KelvoNdisDriver/engine/engine.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "commonlib/testing/test-machine.h"
#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/digest.h"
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

ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("ndis_engine_tests");

class COs : public IOsQueries {
 public:
  std::optional<SProcess> Process(std::uint32_t pid) override {
    if (throwOnQuery) throw std::bad_alloc();
    ++processQueries;
    if (pid != kPid || ended) return std::nullopt;
    SProcess p;
    p.parent = 1;
    p.terminalSession = kSession;
    p.image = "curl";
    return p;
  }
  std::vector<std::uint32_t> LocalAddresses() override { return {kLocal}; }
  std::uint32_t SocketProcess(std::uint8_t, std::uint16_t, std::uint32_t uid) override {
    ++socketScans;
    return uid == kUid && !ended ? kPid : 0;
  }
  bool throwOnQuery = false;
  bool ended = false;  // the program is gone: no process, no socket
  int processQueries = 0, socketScans = 0;
};

Bytes Net16(std::uint32_t address, std::uint32_t mask, std::uint32_t proxy, std::uint8_t protocol = 0,
            std::uint16_t port = 0, std::uint8_t exclude = 0) {
  Bytes b(16);
  std::memcpy(b.data(), &address, 4);
  std::memcpy(b.data() + 4, &mask, 4);
  std::memcpy(b.data() + 8, &proxy, 4);
  b[12] = protocol;
  std::memcpy(b.data() + 13, &port, 2);
  b[15] = exclude;
  return b;
}

Bytes UserRecord(std::uint32_t userId, std::uint32_t session, std::uint32_t uid, std::uint32_t proxy,
                 const Bytes& key, std::uint32_t pid = 0xFFFFFFFFu) {
  Bytes b(90 + key.size(), 0);
  std::memcpy(b.data(), &userId, 4);
  std::memcpy(b.data() + 4, &session, 4);
  const Bytes sid = UidSid(uid);
  std::memcpy(b.data() + 8, sid.data(), sid.size());
  const std::uint16_t n = static_cast<std::uint16_t>(key.size());
  std::memcpy(b.data() + 76, &n, 2);
  std::memcpy(b.data() + 82, &pid, 4);
  std::memcpy(b.data() + 86, &proxy, 4);
  if (!key.empty()) std::memcpy(b.data() + 90, key.data(), key.size());  // an empty key has no data()
  return b;
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.Binary("ProtectedNetworks", Net16(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kProxy));
    store.Dword("ProtectedNetworksCount", 1);
  }
  CEngine& Make() {
    engine = std::make_unique<CEngine>(store, os, [this] { return now; }, platform::MachineRoot());
    return *engine;
  }
  // Every class of trace to C:\<folder>\drv.log, before Make; LogText reads it back.
  void LogEverything(const std::string& folder) {
    m_logFolder = platform::MachineRoot() / "drive" / "C" / folder;
    std::filesystem::create_directories(m_logFolder);
    ::chmod(m_logFolder.c_str(), 0700);
    const std::string name = "\\??\\C:\\" + folder + "\\drv.log";
    store.values["LogFileName"] = SValue{1, Bytes(name.begin(), name.end())};
    store.Dword("EnableLogging", 0xFFFFFFFFu);
  }
  std::string LogText() {
    engine->Log().Flush();
    std::ifstream in(m_logFolder / "drv.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path m_logFolder;
  NTSTATUS Call(DWORD code, Bytes& block) {
    DWORD bytes = 0;
    return engine->Control(code, block, bytes);
  }
  void AddUser(std::uint32_t userId = 77, const Bytes& key = Bytes(32, 0xA5), std::uint32_t proxy = kProxy) {
    Bytes r = UserRecord(userId, kSession, kUid, proxy, key);
    ASSERT_EQ(Call(pktlink::kAddUser, r), STATUS_SUCCESS);
  }
  SVerdict SendUdp(std::size_t payload = 8) {
    return engine->Send(Frame(kLocal, kServer, 17, 40000, 5000, payload), SOwner{true, kUid, kPid});
  }
  // The engine's check of a reply, what it gives back dropped.
  NTSTATUS Check(const Bytes& frame) {
    SPacketContext ctx;
    Bytes out;
    return engine->Check(frame, ctx, out);
  }
  // A signed frame flagged as CRC-32 (flag 0x10) instead, its ICV made again
  // with CRC-32 over the input the checker takes (the mutable fields zeroed,
  // the ICV field the session key 0x11 * 16).
  static void FlagAsCrc32(Bytes& frame) {
    std::uint8_t* o = frame.data() + 14;
    o[20 + 14] |= 0x10;
    Bytes input(o, o + frame.size() - 14);
    input[1] = input[8] = input[10] = input[11] = 0;
    std::memset(input.data() + 36, 0, 32);
    std::memset(input.data() + 36, 0x11, 16);
    std::uint8_t icv[32];
    const std::span<const std::uint8_t> parts[] = {{input.data(), input.size()}};
    ASSERT_TRUE(ComputeIcv(kAlgoCrc32, parts, icv));
    std::memcpy(o + 36, icv, 32);
  }

  CStore store;
  COs os;
  std::uint64_t now = 133000000000000000ull;
  std::unique_ptr<CEngine> engine;
};

// An empty service key: the defaults, and the option word written back.
TEST_F(EngineTest, SettingsDefaultsAndLimits) {
  store.values.clear();
  Make();
  const SSettings s = engine->Settings();
  EXPECT_EQ(s.logBufferSize, 0u);
  EXPECT_EQ(s.maxLogSize, 52428800u);
  EXPECT_EQ(s.logRotateCount, 1u);
  EXPECT_EQ(s.tcpTimeout, 7200u);
  EXPECT_EQ(s.udpTimeout, 120u);
  EXPECT_EQ(s.udpTryTimeout, 30u);
  EXPECT_EQ(s.icmpTimeout, 30u);
  EXPECT_EQ(s.ipTimeout, 120u);
  EXPECT_EQ(s.fragmentTtl, 30u);
  EXPECT_EQ(s.enableLogging, 15u);
  EXPECT_EQ(s.maxEvents, 256u);
  EXPECT_EQ(s.synSeconds, 31u);
  EXPECT_EQ(s.transmitBroadcast, 1u);
  EXPECT_EQ(engine->Options(), 0x0E06E03Eu);
  ASSERT_FALSE(store.written.empty());
  EXPECT_EQ(store.written.back(), (std::pair<std::string, DWORD>{"Options", 0x0E06E03Eu}));

  store.Dword("LogBufferSize", 1);
  store.Dword("LogRotateCount", 5000);
  store.Dword("Options", 0x30000001u);
  engine->ReadSettings();
  EXPECT_EQ(engine->Settings().logBufferSize, 4100u);
  EXPECT_EQ(engine->Settings().logRotateCount, 999u);
  EXPECT_EQ(engine->Options(), 0u);
  EXPECT_EQ(store.written.back().second, 0u);
  store.Dword("Options", 0);
  engine->ReadSettings();
  EXPECT_EQ(engine->Options(), 0x0E06E03Eu);
}

// A protected-network value of the wrong length is refused: the table in force
// stays (a zeroed entry would match every address); a count of 0 empties it.
TEST_F(EngineTest, ProtectedNetworksReplacedOnlyWhole) {
  Make();
  ASSERT_EQ(engine->Networks().size(), 1u);
  store.Dword("ProtectedNetworksCount", 2);
  Bytes longer = Net16(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kProxy);
  longer.resize(48);
  store.Binary("ProtectedNetworks", longer);
  engine->ReadSettings();
  ASSERT_EQ(engine->Networks().size(), 1u);
  EXPECT_EQ(engine->NetworkLookup(Ip(172, 16, 0, 1), 17, 0), 0u);
  EXPECT_EQ(engine->NetworkLookup(Ip(10, 9, 9, 9), 17, 0), 1u);
  store.Dword("ProtectedNetworksCount", 0);
  engine->ReadSettings();
  EXPECT_TRUE(engine->Networks().empty());
}

TEST_F(EngineTest, NetworkAndProxyLookup) {
  Bytes table = Net16(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), kProxy);
  const Bytes exclude = Net16(Ip(10, 1, 0, 0), Ip(255, 255, 0, 0), kProxy, 0, 0, 1);
  const std::uint16_t port443 = 0xBB01;  // 443 as stored, network order
  const Bytes https = Net16(Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), Ip(172, 16, 0, 1), 6, port443);
  table.insert(table.end(), exclude.begin(), exclude.end());
  table.insert(table.end(), https.begin(), https.end());
  store.Binary("ProtectedNetworks", table);
  store.Dword("ProtectedNetworksCount", 3);
  Make();
  EXPECT_EQ(engine->NetworkLookup(Ip(10, 2, 3, 4), 6, 0), 1u);
  EXPECT_EQ(engine->NetworkLookup(Ip(10, 1, 2, 3), 6, 0), 0u);
  EXPECT_EQ(engine->NetworkLookup(Ip(172, 16, 5, 5), 6, port443), 3u);
  EXPECT_EQ(engine->NetworkLookup(Ip(172, 16, 5, 5), 17, port443), 0u);
  EXPECT_EQ(engine->ProxyLookup(Ip(172, 16, 5, 5), nullptr), Ip(172, 16, 0, 1));

  // A learned MAC survives a re-read that keeps the networks.
  const Mac mac{2, 1, 1, 1, 1, 1};
  engine->LearnMac(kProxy, mac);
  engine->ReadSettings();
  Mac got{};
  EXPECT_EQ(engine->ProxyLookup(Ip(10, 2, 3, 4), &got), kProxy);
  EXPECT_EQ(got, mac);

  store.Dword("ProxyIP", Ip(192, 168, 9, 9));
  store.Binary("ProtectedNetworks", Bytes(24, 0));
  engine->ReadSettings();
  EXPECT_EQ(engine->ProxyLookup(Ip(10, 2, 3, 4), nullptr), Ip(192, 168, 9, 9));
}

// The dispatcher's length rules and the answers the control library relies on.
TEST_F(EngineTest, DispatcherRules) {
  Make();
  Bytes b(88);
  EXPECT_EQ(Call(pktlink::kQueryState, b), STATUS_BUFFER_TOO_SMALL);
  b.assign(90, 0);
  EXPECT_EQ(Call(pktlink::kQueryState, b), STATUS_BUFFER_TOO_SMALL);
  b.assign(89, 0);
  EXPECT_EQ(Call(pktlink::kQueryState, b), STATUS_SUCCESS);
  EXPECT_EQ(b[0], 0x43);
  EXPECT_EQ(U32(b, 13), 0x0E06E03Eu);

  // Bit 28 of the request does not reach the word in force; the registry gets the
  // masked word.
  b.assign(4, 0);
  const std::uint32_t wanted = 0x10000006u;
  std::memcpy(b.data(), &wanted, 4);
  store.written.clear();
  EXPECT_EQ(Call(pktlink::kSetOptions, b), STATUS_SUCCESS);
  EXPECT_EQ(engine->Options(), 0x6u);
  ASSERT_EQ(store.written.size(), 1u);
  EXPECT_EQ(store.written[0].second, 0x6u);

  // The mask in force writes nothing.
  const std::uint32_t mask = 15;
  std::memcpy(b.data(), &mask, 4);
  store.written.clear();
  EXPECT_EQ(Call(pktlink::kSetLogLevel, b), STATUS_SUCCESS);
  EXPECT_TRUE(store.written.empty());

  // Three users, an 8-byte block: count 0, total 278.
  for (std::uint32_t id : {1u, 2u, 3u}) AddUser(id, Bytes(16, static_cast<std::uint8_t>(id)), kProxy + id);
  b.assign(8, 0);
  EXPECT_EQ(Call(pktlink::kQueryTable, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 0), 0u);
  EXPECT_EQ(U32(b, 4), 278u);
  b.assign(278, 0);
  EXPECT_EQ(Call(pktlink::kQueryTable, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 0), 3u);
  EXPECT_EQ(U32(b, 8), 3u);  // newest first
  EXPECT_EQ(U32(b, 8 + 78), KeyCheck(Bytes(16, 3)));

  // An address that is no entry's proxy: the block as sent.
  Bytes mac(14, 0x77);
  const Bytes sent = mac;
  EXPECT_EQ(Call(pktlink::kGetProxyMac, mac), STATUS_SUCCESS);
  EXPECT_EQ(mac, sent);

  b.assign(4, 0);
  const std::uint32_t unknown = 0x168;
  std::memcpy(b.data(), &unknown, 4);
  EXPECT_EQ(Call(pktlink::kFirewallControl, b), STATUS_SUCCESS);
  EXPECT_EQ(Call(pktlink::kAddRule, b), STATUS_UNSUCCESSFUL);
}

TEST_F(EngineTest, UserTableCollisionsAndRemoval) {
  Make();
  AddUser(5, Bytes(8, 1));
  // Same user, new key: only the key changes.
  AddUser(5, Bytes(8, 2));
  // Same id, another SID: id collision.
  Bytes other = UserRecord(5, kSession, kUid + 1, kProxy, Bytes(8, 3));
  EXPECT_EQ(Call(pktlink::kAddUser, other), STATUS_OBJECT_NAME_COLLISION);
  // Another id for the same SID, session and proxy: refused for "any process",
  // taken for a process in particular.
  Bytes any = UserRecord(6, kSession, kUid, kProxy, Bytes(8, 3));
  EXPECT_EQ(Call(pktlink::kAddUser, any), STATUS_OBJECT_NAME_COLLISION);
  Bytes one = UserRecord(6, kSession, kUid, kProxy, Bytes(8, 3), kPid);
  EXPECT_EQ(Call(pktlink::kAddUser, one), STATUS_SUCCESS);
  // Length rules and a bad SID.
  Bytes shortKey = UserRecord(9, kSession, kUid, kProxy, Bytes(8, 3));
  shortKey.pop_back();
  EXPECT_EQ(Call(pktlink::kAddUser, shortKey), STATUS_BUFFER_TOO_SMALL);
  Bytes badSid = UserRecord(9, kSession, kUid, kProxy, {});
  badSid[8] = 2;
  EXPECT_EQ(Call(pktlink::kAddUser, badSid), STATUS_INVALID_SID);

  // Removal by SID for another proxy: not found; for its proxy: the id comes back.
  Bytes del = UserRecord(0, kSession, kUid, kProxy + 1, {});
  EXPECT_EQ(Call(pktlink::kDelUser, del), STATUS_OBJECT_NAME_NOT_FOUND);
  del = UserRecord(0, kSession, kUid, kProxy, {});
  EXPECT_EQ(Call(pktlink::kDelUser, del), STATUS_SUCCESS);
  EXPECT_EQ(U32(del, 0), 6u);
  EXPECT_EQ(KeyCheck({}), 0u);
  EXPECT_EQ(KeyCheck(Bytes{0x21}), 0x42u);
}

// The queue: newest first, the total grows past what fits, the rest stays.
TEST_F(EngineTest, EventQueue) {
  Make();
  int ready = 0;
  engine->bufferReady = [&] { ++ready; };
  for (std::uint32_t extra : {10u, 0u, 0u}) {
    Bytes e(52 + extra, 0);
    std::memcpy(e.data() + 40, &extra, 4);
    e[12] = 0x00;
    e[13] = 0x50;
    EXPECT_EQ(Call(pktlink::kGenerateEvent, e), STATUS_SUCCESS);
  }
  EXPECT_EQ(ready, 3);
  Bytes b(60, 0);
  EXPECT_EQ(Call(pktlink::kReadEvents, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 0), 1u);
  EXPECT_EQ(U32(b, 4), 174u);
  std::uint16_t port;
  std::memcpy(&port, b.data() + 8 + 12, 2);
  EXPECT_EQ(port, 80);
  std::uint64_t time;
  std::memcpy(&time, b.data() + 8 + 27, 8);
  EXPECT_EQ(time, now);
  b.assign(200, 0);
  EXPECT_EQ(Call(pktlink::kReadEvents, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 0), 2u);
  EXPECT_EQ(U32(b, 4), 8u + 52 + 62);
  b.assign(8, 0);
  EXPECT_EQ(Call(pktlink::kReadEvents, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 4), 8u);

  Bytes tooShort(52 + 3, 0);
  const std::uint32_t extra = 4;
  std::memcpy(tooShort.data() + 40, &extra, 4);
  EXPECT_EQ(Call(pktlink::kGenerateEvent, tooShort), STATUS_BUFFER_TOO_SMALL);
}

// The signed frame field by field, and its ICV recomputed from the wire bytes
// with the key in the ICV field and TOS, TTL and checksum zero.
TEST_F(EngineTest, SignedFrameLayoutPerAlgorithm) {
  struct SCase {
    DWORD algo;
    std::size_t icvBytes;
  };
  for (const SCase c : {SCase{0, 0}, SCase{1, 32}, SCase{2, 16}, SCase{3, 4}}) {
    SCOPED_TRACE(c.algo);
    store.Dword("Algo", c.algo);
    Make();
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
    AddUser(77, key);
    const Bytes in = Frame(kLocal, kServer, 17, 40000, 5000, 100);
    const SVerdict v = engine->Send(in, SOwner{true, kUid, kPid});
    ASSERT_EQ(v.kind, SVerdict::kReplace);
    const Bytes& f = v.frame;
    const std::size_t inner = in.size() - 14;
    ASSERT_EQ(f.size(), in.size() + 185);
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 14), Bytes(in.begin() + 6, in.begin() + 14));
    const std::uint8_t* o = f.data() + 14;
    EXPECT_EQ(o[0], 0x45);
    EXPECT_EQ(o[1], 0x10);
    EXPECT_EQ(o[2] << 8 | o[3], static_cast<int>(f.size() - 14));
    EXPECT_EQ(o[4] << 8 | o[5], 0x1234);
    EXPECT_EQ(o[6] | o[7], 0);
    EXPECT_EQ(o[8], 128);
    EXPECT_EQ(o[9], 51);
    EXPECT_EQ(FoldComplement(OnesSum(o, 20)), 0);
    EXPECT_EQ(Bytes(o + 12, o + 16), Bytes(in.begin() + 26, in.begin() + 30));
    EXPECT_EQ(Bytes(o + 16, o + 20), (Bytes{192, 168, 1, 1}));
    const std::uint8_t* ah = o + 20;
    EXPECT_EQ(Bytes(ah, ah + 4), (Bytes{4, 10, 0, 0}));
    EXPECT_EQ(Bytes(ah + 4, ah + 8), (Bytes{0, 0, 1, 0}));  // session 0 goes as SPI 256
    EXPECT_EQ(Bytes(ah + 8, ah + 12), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(ah[12], 0);
    EXPECT_EQ(ah[13], 4);
    EXPECT_EQ(ah[14], 0);
    EXPECT_EQ(Bytes(ah + 48, ah + 48 + inner), Bytes(in.begin() + 14, in.end()));
    const std::uint8_t* digest = ah + 48 + inner;
    EXPECT_EQ(digest[0], 4);
    EXPECT_EQ(U32(Bytes(digest, digest + 117), 1), kPid);
    EXPECT_EQ(U32(Bytes(digest, digest + 117), 9), kSession);
    EXPECT_EQ(U32(Bytes(digest, digest + 117), 113), 77u);
    EXPECT_EQ(Bytes(digest + 45, digest + 61), UidSid(kUid));
    // No key byte anywhere in the frame beyond the digest.
    const Bytes icv(ah + 16, ah + 48);
    EXPECT_EQ(Bytes(icv.begin() + c.icvBytes, icv.end()), Bytes(32 - c.icvBytes, 0));
    if (c.icvBytes) {
      Bytes input(o, o + f.size() - 14);
      input[1] = input[8] = input[10] = input[11] = 0;
      std::memcpy(input.data() + 36, key.data(), 32);
      std::uint8_t expected[32];
      const std::span<const std::uint8_t> parts[] = {{input.data(), input.size()}};
      ASSERT_TRUE(ComputeIcv(c.algo, parts, expected));
      EXPECT_EQ(icv, Bytes(expected, expected + 32));
    } else {
      EXPECT_EQ(icv, Bytes(32, 0));
    }
    EXPECT_EQ(engine->Stats().sig, 1u);
  }
}

// A second engine, holding the same key for the first one's address as its
// proxy, checks and unwraps what the first signed; any changed byte is dropped.
TEST_F(EngineTest, SignThenCheckPerDigest) {
  for (DWORD algo : {1u, 2u, 3u}) {
    for (DWORD options : {kOptDefault, kOptDefault | kOptShortInput}) {
      SCOPED_TRACE(::testing::Message() << algo << " " << std::hex << options);
      store.Dword("Algo", algo);
      store.Dword("Options", options);
      Make();
      AddUser(77, Bytes(20, 0x3C));
      const Bytes in = Frame(kLocal, kServer, 17, 40000, 5000, 300);
      const SVerdict v = SendUdp(300);
      ASSERT_EQ(v.kind, SVerdict::kReplace);
      CStore peerStore = store;
      COs peerOs;
      CEngine peer(peerStore, peerOs, [this] { return now; }, platform::MachineRoot());
      // The checker takes the user id from trailer bytes 1-4, where the proxy's
      // replies carry it; in the computer's own frame those bytes hold the pid.
      Bytes rec = UserRecord(kPid, kSession, kUid, kLocal, Bytes(20, 0x3C));
      DWORD bytes = 0;
      ASSERT_EQ(peer.Control(pktlink::kAddUser, rec, bytes), STATUS_SUCCESS);
      SPacketContext ctx;
      Bytes out;
      ASSERT_EQ(peer.Check(v.frame, ctx, out), STATUS_SUCCESS);
      ASSERT_EQ(out.size(), in.size());
      EXPECT_EQ(Bytes(out.begin() + 14 + 20, out.end()), Bytes(in.begin() + 14 + 20, in.end()));
      EXPECT_EQ(out[14 + 8], 63);  // one hop less
      EXPECT_EQ(FoldComplement(OnesSum(out.data() + 14, 20)), 0);
      // The inner header and the trailer are covered by both inputs; the inner
      // payload only by the full one.
      struct STamper {
        std::size_t at;
        bool covered;
      };
      const bool full = !(options & kOptShortInput);
      for (const STamper t : {STamper{14 + 20 + 48 + 12, true}, STamper{v.frame.size() - 117 + 50, true},
                              STamper{14 + 20 + 48 + 30, full}}) {
        Bytes tampered = v.frame;
        tampered[t.at] ^= 0x01;
        SPacketContext c2;
        Bytes o2;
        EXPECT_EQ(peer.Check(tampered, c2, o2) == STATUS_SUCCESS, !t.covered) << t.at;
      }
    }
  }
}

// Two frames of one session classified before either is signed get different
// sequence numbers; SPI is the session number plus 256 below 256.
TEST_F(EngineTest, SequenceTakenWhenSigning) {
  Make();
  AddUser();
  Bytes a = Frame(kLocal, kServer, 17, 40000, 5000);
  Bytes b = a;
  SPacketContext ca, cb;
  std::span<std::uint8_t> pa(a.data() + 14, a.size() - 14), pb(b.data() + 14, b.size() - 14);
  ASSERT_EQ(engine->SessionLookup(pa, ca), static_cast<std::uint32_t>(kAdded));
  ASSERT_EQ(engine->SessionLookup(pb, cb), static_cast<std::uint32_t>(kFound));
  Bytes oa, ob;
  ASSERT_EQ(engine->Sign(a, SOwner{true, kUid, kPid}, ca, oa), STATUS_SUCCESS);
  ASSERT_EQ(engine->Sign(b, SOwner{true, kUid, kPid}, cb, ob), STATUS_SUCCESS);
  EXPECT_EQ(oa[14 + 20 + 11], 1);
  EXPECT_EQ(ob[14 + 20 + 11], 2);
  // Sessions 1..5 on other ports: session 5 goes as SPI 261.
  for (std::uint16_t port = 1; port <= 5; ++port) SendUdp(), engine->Send(Frame(kLocal, kServer, 17, 41000 + port, 5000), SOwner{true, kUid, kPid});
  const SVerdict v = engine->Send(Frame(kLocal, kServer, 17, 41005, 5000), SOwner{true, kUid, kPid});
  ASSERT_EQ(v.kind, SVerdict::kReplace);
  EXPECT_EQ(v.frame[14 + 20 + 6] << 8 | v.frame[14 + 20 + 7], 261);
}

// Queue threads sign at once, as the host's do: four threads on sessions of
// their own and four on one shared session. No count is lost, each thread's
// session numbers its packets 1, 2, 3... in order, and the shared session
// gives every packet a number of its own.
TEST_F(EngineTest, ThreadsSigningAtOnceLoseNoCountAndShareNoSequence) {
  Make();
  AddUser();
  constexpr int kThreads = 4, kFrames = 1500;
  auto sequenceOf = [](const Bytes& f) {
    const std::uint8_t* s = f.data() + 14 + 20 + 8;
    return std::uint32_t{s[0]} << 24 | std::uint32_t{s[1]} << 16 | std::uint32_t{s[2]} << 8 | s[3];
  };
  std::vector<std::vector<std::uint32_t>> own(kThreads), shared(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const Bytes mine = Frame(kLocal, kServer, 17, static_cast<std::uint16_t>(42000 + t), 5000);
      const Bytes common = Frame(kLocal, kServer, 17, 43000, 5000);
      for (int i = 0; i < kFrames; ++i) {
        const SVerdict a = engine->Send(mine, SOwner{true, kUid, kPid});
        const SVerdict b = engine->Send(common, SOwner{true, kUid, kPid});
        if (a.kind == SVerdict::kReplace) own[t].push_back(sequenceOf(a.frame));
        if (b.kind == SVerdict::kReplace) shared[t].push_back(sequenceOf(b.frame));
      }
    });
  for (auto& th : threads) th.join();
  std::vector<std::uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(own[t].size(), static_cast<std::size_t>(kFrames)) << t;
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(own[t][i], static_cast<std::uint32_t>(i + 1)) << t;
    ASSERT_EQ(shared[t].size(), static_cast<std::size_t>(kFrames)) << t;
    ASSERT_TRUE(std::is_sorted(shared[t].begin(), shared[t].end())) << t;
    all.insert(all.end(), shared[t].begin(), shared[t].end());
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
  const SStats stats = engine->Stats();
  EXPECT_EQ(stats.classified, 2u * kThreads * kFrames);
  EXPECT_EQ(stats.sig, 2u * kThreads * kFrames);
  EXPECT_EQ(stats.signFailures, 0u);
}

// Frames that cannot be signed: too big, an unknown owner, a TCP SYN whose owner
// is not known, and memory pressure, which drops rather than sends unsigned.
TEST_F(EngineTest, UnsignableFrames) {
  Make();
  AddUser();
  // 1329-byte inner packet in a 1343-byte frame: 1528 > 1514.
  const SVerdict big = engine->Send(Frame(kLocal, kServer, 17, 40000, 5000, 1329 - 28), SOwner{true, kUid, kPid});
  EXPECT_EQ(big.kind, SVerdict::kDrop);
  EXPECT_EQ(engine->Stats().signFailures, 1u);
  // Another account: the default options drop what cannot be signed (0x10000 is
  // clear by default: it leaves unsigned).
  EXPECT_EQ(engine->Send(Frame(kLocal, kServer, 17, 40001, 5000), SOwner{true, kUid + 1, kPid}).kind, SVerdict::kPass);
  Bytes opt(4);
  const std::uint32_t drop = kOptDefault | kOptDropUnsigned;
  std::memcpy(opt.data(), &drop, 4);
  ASSERT_EQ(Call(pktlink::kSetOptions, opt), STATUS_SUCCESS);
  EXPECT_EQ(engine->Send(Frame(kLocal, kServer, 17, 40002, 5000), SOwner{true, kUid + 1, kPid}).kind, SVerdict::kDrop);
  // A SYN without a known owner leaves as "F-drop" with an all-zero ICV.
  const SVerdict syn = engine->Send(Frame(kLocal, kServer, 6, 40003, 443, 0, 0x02), SOwner{});
  ASSERT_EQ(syn.kind, SVerdict::kReplace);
  EXPECT_EQ(Bytes(syn.frame.begin() + 14 + 20 + 16, syn.frame.begin() + 14 + 20 + 48), Bytes(32, 0));
  EXPECT_EQ(U32(syn.frame, syn.frame.size() - 117 + 1), kPidDrop);
  // Memory pressure while the owner is resolved.
  os.throwOnQuery = true;
  std::memcpy(opt.data(), &kOptDefault, 4);
  ASSERT_EQ(Call(pktlink::kSetOptions, opt), STATUS_SUCCESS);
  EXPECT_EQ(SendUdp().kind, SVerdict::kDrop);
  // Kerberos to the proxy passes unsigned; not on TCP 88.
  os.throwOnQuery = false;
  store.Binary("ProtectedNetworks", Net16(Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), kProxy));
  engine->ReadSettings();
  EXPECT_EQ(engine->Send(Frame(kLocal, kProxy, 17, 40010, 88), SOwner{true, kUid, kPid}).kind, SVerdict::kPass);
  EXPECT_EQ(engine->Send(Frame(kLocal, kProxy, 6, 40011, 88, 0, 0x02), SOwner{true, kUid, kPid}).kind,
            SVerdict::kReplace);
}

TEST_F(EngineTest, SessionTableOnClock) {
  LogEverything("sessionlog");
  Make();
  auto lookup = [&](Bytes f) {
    SPacketContext c;
    return engine->SessionLookup({f.data() + 14, f.size() - 14}, c);
  };
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 17, 1, 2)), static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 17, 1, 2)), static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 6, 3, 4, 0, 0x10)), static_cast<std::uint32_t>(kNotFound));
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 6, 3, 4, 0, 0x02)), static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(lookup(Frame(kServer, kLocal, 6, 4, 3, 0, 0x12)), static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 6, 3, 4, 0, 0x11)), static_cast<std::uint32_t>(kFound));  // FIN
  now += 11 * 10000000ull;
  // The FIN session expired after 10 s; the UDP one (Est, 120 s) is still there.
  EXPECT_EQ(lookup(Frame(kLocal, kServer, 6, 3, 4, 0, 0x10)), static_cast<std::uint32_t>(kNotFound));
  EXPECT_EQ(lookup(Frame(kServer, kLocal, 17, 2, 1)), static_cast<std::uint32_t>(kFound));
  Bytes dump(8 + 57 * 4, 0);
  DWORD bytes = 0;
  ASSERT_EQ(engine->Control(pktlink::kQuerySessions, dump, bytes), STATUS_SUCCESS);
  EXPECT_EQ(U32(dump, 0), 1u);
  EXPECT_EQ(dump[8 + 28], 17);
  EXPECT_EQ(dump[8 + 29], 1);  // source port, host order
  ASSERT_EQ(engine->Control(pktlink::kClearSessionTable, dump, bytes), STATUS_SUCCESS);
  dump.assign(8, 0);
  ASSERT_EQ(engine->Control(pktlink::kQuerySessions, dump, bytes), STATUS_SUCCESS);
  EXPECT_EQ(U32(dump, 4), 8u);
  // Each closed session is traced with why it closed and what it was.
  const std::string text = LogText();
  for (const char* line :
       {"|drv TCP (FIN) session closed 1 User:ANY_USER PID:0 TCP 192.168.1.10:3(our NAT port:0; from NAT addr:0.0.0.0) "
        "-> 10.2.3.4:4 Flags:[Est FIN NotSigned ]; \r\n",
        "|drv Session closed (IOCTL) 0 User:ANY_USER PID:0 UDP 192.168.1.10:1(our NAT port:0; from NAT addr:0.0.0.0) "
        "-> 10.2.3.4:2 Flags:[Est NotSigned ]; \r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A packet whose thread read the clock before another's packet of the same
// session or datagram was recorded (or a clock set back) finds the session and
// the fragment chain as they are: no time passed, nothing closed or retired.
TEST_F(EngineTest, AnEarlierClockIsNoTimePassed) {
  const std::uint64_t backs[] = {1, 10000000ull, 3600 * 10000000ull};
  for (std::size_t row = 0; row < std::size(backs); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    Make();
    AddUser();
    const Bytes udp = Frame(kLocal, kServer, 17, 1, 2);
    SPacketContext a, b;
    Bytes first(udp.begin() + 14, udp.end()), again = first;
    ASSERT_EQ(engine->SessionLookup(first, a), static_cast<std::uint32_t>(kAdded));
    const Bytes whole = Frame(kLocal, kServer, 17, 40000, 5000, 64);
    const Bytes lastFrame = AsFragment(whole, 4, false), headFrame = AsFragment(whole, 0, true),
                middleFrame = AsFragment(whole, 2, true);
    Bytes last(lastFrame.begin() + 14, lastFrame.end()), head(headFrame.begin() + 14, headFrame.end()),
        middle(middleFrame.begin() + 14, middleFrame.end());
    SPacketContext c1, c2, c3;
    engine->SessionLookup(last, c1);
    ASSERT_EQ(c1.fragment, static_cast<std::uint32_t>(kAdded));
    now -= backs[row];
    EXPECT_EQ(engine->SessionLookup(again, b), static_cast<std::uint32_t>(kFound));
    EXPECT_EQ(b.session.number, a.session.number);
    engine->SessionLookup(head, c2);
    EXPECT_EQ(c2.fragment, static_cast<std::uint32_t>(kFound));
    engine->SessionLookup(middle, c3);  // after the look at the chains' age
    EXPECT_EQ(c3.fragment, static_cast<std::uint32_t>(kFound));
    now += backs[row];
  }
}

// The log: 0600 in a folder only its owner writes, no link followed, rotation.
TEST_F(EngineTest, LogFileIsPrivate) {
  const auto folder = platform::MachineRoot() / "drive" / "C" / "ndislog";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  store.values["LogFileName"] = SValue{1, Bytes{}};
  const std::string name = "\\??\\C:\\ndislog\\drv.log";
  store.values["LogFileName"].data.assign(name.begin(), name.end());
  store.Dword("MaxLogSize", 2000);
  store.Dword("LogRotateCount", 3);
  Make();
  struct stat st{};
  ASSERT_EQ(::stat((folder / "drv.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int i = 0; i < 200; ++i) engine->Log().Printf(0x8, "line %d", i);
  EXPECT_TRUE(std::filesystem::exists(folder / "drv.log.001"));
  EXPECT_TRUE(std::filesystem::exists(folder / "drv.log.003"));
  EXPECT_FALSE(std::filesystem::exists(folder / "drv.log.004"));

  // A link in place of the file is not followed.
  const auto target = folder / "target";
  std::filesystem::remove(folder / "drv.log");
  { std::ofstream(target) << ""; }
  std::filesystem::create_symlink(target, folder / "drv.log");
  engine->Log().Printf(0x8, "through a link");
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  EXPECT_TRUE(engine->Log().Suspended());

  // A folder others may write to is refused.
  const auto open = platform::MachineRoot() / "drive" / "C" / "openlog";
  std::filesystem::create_directories(open);
  ::chmod(open.c_str(), 0777);
  const std::string openName = "\\??\\C:\\openlog\\drv.log";
  store.values["LogFileName"].data.assign(openName.begin(), openName.end());
  now += 400 * 10000000ull;
  engine->ReadSettings();
  engine->Log().Printf(0x8, "refused");
  EXPECT_FALSE(std::filesystem::exists(open / "drv.log"));
  EXPECT_EQ(MapDrivePath("C:\\KelvoNdisDriver.log", "/m"), std::filesystem::path("/m/drive/C/KelvoNdisDriver.log"));
  EXPECT_TRUE(MapDrivePath("\\??\\C:\\..\\x.log", "/m").empty());
}


// The proxy's reset messages become events only from a proxy of the table and
// with the configured marker; result 8 keeps the reset from the stack.
TEST_F(EngineTest, ProxyResetsBecomeEvents) {
  const Bytes marker{'k', 'e', 'l', 'v', 'o', '-', 'r', 'e', 's', 'e', 't', '-', 'm', 'a', 'r', 'k'};
  auto reset = [&](std::uint32_t from, std::uint32_t result, const Bytes& mark) {
    Bytes f = Frame(from, kLocal, 6, 443, 40000, 45, 0x14);
    std::uint8_t* msg = f.data() + 14 + 40;
    std::memcpy(msg, mark.data(), 16);
    for (int i = 0; i < 8; ++i) msg[16 + i] = static_cast<std::uint8_t>(0x10 + i);
    std::memcpy(msg + 24, &result, 4);
    const std::uint32_t user = 77, pid = 555;
    std::memcpy(msg + 28, &user, 4);
    std::memcpy(msg + 32, &pid, 4);
    msg[40] = 1;
    msg[41] = 10, msg[42] = 2, msg[43] = 3, msg[44] = 4;
    return engine->Receive(f);
  };
  auto events = [&] {
    Bytes b(1024, 0);
    DWORD bytes = 0;
    EXPECT_EQ(engine->Control(pktlink::kReadEvents, b, bytes), STATUS_SUCCESS);
    return b;
  };
  Make();
  // No marker configured: nothing is recognised.
  EXPECT_EQ(reset(kProxy, 2, marker).kind, SVerdict::kPass);
  EXPECT_EQ(U32(events(), 0), 0u);
  store.Binary("ResetMarker", marker);
  engine->ReadSettings();
  // From an address that is no proxy: a plain reset.
  EXPECT_EQ(reset(Ip(192, 168, 1, 66), 8, marker).kind, SVerdict::kPass);
  EXPECT_EQ(U32(events(), 0), 0u);
  // Another marker: a plain reset.
  Bytes other = marker;
  other[0] ^= 1;
  EXPECT_EQ(reset(kProxy, 8, other).kind, SVerdict::kPass);
  EXPECT_EQ(U32(events(), 0), 0u);
  // From the proxy: an event; DROP_AH (8) is not passed on.
  EXPECT_EQ(reset(kProxy, 2, marker).kind, SVerdict::kPass);
  EXPECT_EQ(reset(kProxy, 8, marker).kind, SVerdict::kDrop);
  const Bytes b = events();
  ASSERT_EQ(U32(b, 0), 2u);
  const std::uint8_t* e = b.data() + 8 + 52;  // the older one: result 2
  EXPECT_EQ(Bytes(e, e + 4), (Bytes{192, 168, 1, 10}));
  EXPECT_EQ(Bytes(e + 4, e + 8), (Bytes{10, 2, 3, 4}));
  EXPECT_EQ(e[8], 6);
  EXPECT_EQ(U32(Bytes(e, e + 52), 14), 77u);
  EXPECT_EQ(U32(Bytes(e, e + 52), 18), 555u);
  EXPECT_EQ(U32(Bytes(e, e + 52), 22), 2u);
  EXPECT_EQ(e[26], 1);
  EXPECT_EQ(e[27], 0x10);
}

// A failed check is logged with the key's check value; the value the packet
// should have carried never reaches the log.
TEST_F(EngineTest, MismatchLogsNoExpectedValue) {
  const auto folder = platform::MachineRoot() / "drive" / "C" / "mismatch";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string name = "\\??\\C:\\mismatch\\drv.log";
  store.values["LogFileName"] = SValue{1, Bytes(name.begin(), name.end())};
  store.Dword("EnableLogging", 0xFFFFFFFFu);
  store.Dword("EnableLogging2", 0xFFFFFFFFu);
  store.Dword("Algo", 2);
  Make();
  AddUser(kPid, Bytes(16, 0x11), kLocal);
  AddUser(77, Bytes(16, 0x11));
  SVerdict v = SendUdp();
  ASSERT_EQ(v.kind, SVerdict::kReplace);
  const Bytes good(v.frame.begin() + 14 + 20 + 16, v.frame.begin() + 14 + 20 + 32);
  v.frame[14 + 20 + 16] ^= 0xFF;  // a wrong ICV
  SPacketContext ctx;
  Bytes out;
  EXPECT_EQ(engine->Check(v.frame, ctx, out), STATUS_UNSUCCESSFUL);
  engine->Log().Flush();
  std::ifstream in(folder / "drv.log", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("mismatch"), std::string::npos);
  std::string hex, spaced;
  for (std::uint8_t b : good) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", b);
    hex += t;
    spaced += std::string(t) + " ";
  }
  EXPECT_EQ(text.find(hex), std::string::npos);
  EXPECT_EQ(text.find(spaced.substr(0, 12)), std::string::npos);
}

// In NAT mode the source address is not covered: the ICV is computed with it 0.
TEST_F(EngineTest, NatModeLeavesTheSourceOut) {
  store.Dword("Algo", 2);
  store.Dword("Options", kOptDefault | kOptNatMode);
  Make();
  AddUser(77, Bytes(32, 0x22));
  const SVerdict v = SendUdp();
  ASSERT_EQ(v.kind, SVerdict::kReplace);
  const std::uint8_t* o = v.frame.data() + 14;
  EXPECT_EQ(o[20 + 14], 0x02);
  EXPECT_EQ(Bytes(o + 12, o + 16), (Bytes{192, 168, 1, 10}));
  Bytes input(o, o + v.frame.size() - 14);
  input[1] = input[8] = input[10] = input[11] = 0;
  std::memset(input.data() + 12, 0, 4);
  std::memset(input.data() + 36, 0x22, 32);
  std::uint8_t expected[32];
  const std::span<const std::uint8_t> parts[] = {{input.data(), input.size()}};
  ASSERT_TRUE(ComputeIcv(kAlgoMd5, parts, expected));
  EXPECT_EQ(Bytes(o + 36, o + 68), Bytes(expected, expected + 32));
}



// Fragments last-first: the later one makes an incomplete chain (no session);
// the first completes it and opens the session; later ones borrow its ports and
// are signed in that session. A second datagram with the same identification
// and other ports collides. Chains go after their lifetime.
TEST_F(EngineTest, FragmentChains) {
  LogEverything("fragmentlog");
  Make();
  AddUser();
  auto lookup = [&](const Bytes& f, SPacketContext& c) {
    Bytes copy(f.begin() + 14, f.end());
    return engine->SessionLookup(copy, c);
  };
  const Bytes whole = Frame(kLocal, kServer, 17, 40000, 5000, 64);
  const Bytes last = AsFragment(whole, 4, false), first = AsFragment(whole, 0, true), middle = AsFragment(whole, 2, true);
  SPacketContext c1, c2, c3;
  EXPECT_EQ(lookup(last, c1), static_cast<std::uint32_t>(kNotFound));
  EXPECT_EQ(c1.fragment, static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(lookup(first, c2), static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(c2.fragment, static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(lookup(middle, c3), static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(c3.fragment, static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(c3.session.number, c2.session.number);
  const SVerdict v = engine->Send(middle, SOwner{true, kUid, kPid});
  ASSERT_EQ(v.kind, SVerdict::kReplace);

  Bytes otherPorts = AsFragment(Frame(kLocal, kServer, 17, 40001, 5000, 64), 0, true);
  SPacketContext c4;
  EXPECT_EQ(lookup(otherPorts, c4), static_cast<std::uint32_t>(kNotFound));
  EXPECT_EQ(c4.fragment, static_cast<std::uint32_t>(kNotFound));

  now += 31 * 10000000ull;
  SPacketContext c5;
  lookup(AsFragment(Frame(kLocal, kServer, 6, 1, 2, 64), 0, true), c5);  // sweeps
  SPacketContext c6;
  EXPECT_EQ(lookup(otherPorts, c6), static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(c6.fragment, static_cast<std::uint32_t>(kAdded));
  // Each line of the tracker carries the packet, the chain, or both.
  const std::string text = LogText();
  for (const char* line : {
           "|drv Fragment chain added (incomplete) 92 bytes proto:UDP Last fragment at 32 ID:4660 192.168.1.10 -> "
           "10.2.3.4 ID:4660 0 -> 0 Flags:0x0; \r\n",
           "|drv Fragment chain found 92 bytes proto:UDP Fragment at 16 ID:4660 192.168.1.10 -> 10.2.3.4 ID:4660 40000 "
           "-> 5000 Flags:0x8; \r\n",
           "|drv Fragment record retired (Timeout) ID:4660 40000 -> 5000 Flags:0x8; \r\n",
           "|drv Fragment chain NOT found 92 bytes proto:UDP First fragment ID:4660 192.168.1.10 -> 10.2.3.4 "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}


// Valid transport checksum of a packet (full recomputation verifies to zero).
bool TransportValid(const Bytes& f) {
  const std::uint8_t* ip = f.data() + 14;
  const std::size_t length = (ip[2] << 8 | ip[3]) - 20;
  if (ip[9] == 1) return FoldComplement(OnesSum(ip + 20, length)) == 0;
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, ip + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = ip[9];
  pseudo[10] = static_cast<std::uint8_t>(length >> 8);
  pseudo[11] = static_cast<std::uint8_t>(length);
  return FoldComplement(OnesSum(ip + 20, length, OnesSum(pseudo, 12))) == 0;
}

Bytes WithChecksums(Bytes f) {
  std::uint8_t* ip = f.data() + 14;
  std::uint8_t* l4 = ip + 20;
  const std::size_t length = (ip[2] << 8 | ip[3]) - 20;
  const std::size_t at = ip[9] == 6 ? 16 : ip[9] == 17 ? 6 : 2;
  l4[at] = l4[at + 1] = 0;
  const std::uint16_t sum = ip[9] == 1 ? FoldComplement(OnesSum(l4, length)) : TransportChecksum(ip, l4, length);
  std::memcpy(l4 + at, &sum, 2);
  return f;
}

// Masquerading rewrites addresses and ports with RFC 1624 updates that equal a
// full recomputation; the port table hands a second user of a local port the
// highest free port and releases it with its session.
TEST_F(EngineTest, NatPortsAndRewriting) {
  store.Dword("Options", kOptDefault | 0x80);
  store.Dword("ProxyIP", kProxy);
  Make();
  const Bytes first = Frame(kLocal, kServer, 6, 40000, 443, 10, 0x02);
  const Bytes second = Frame(kLocal, Ip(10, 2, 3, 5), 6, 40000, 443, 10, 0x02);
  EXPECT_EQ(engine->NatTakePort({first.data() + 14, first.size() - 14}), 0);
  EXPECT_EQ(engine->NatTakePort({second.data() + 14, second.size() - 14}), htons(65530));
  EXPECT_EQ(engine->NatEntries(), 2u);
  engine->NatReleasePort(6, htons(40000));  // the shared entry: retired, kept
  EXPECT_EQ(engine->NatEntries(), 2u);
  engine->NatReleasePort(6, htons(65530));
  engine->NatReleasePort(6, htons(40000));
  EXPECT_EQ(engine->NatEntries(), 0u);
  const Bytes noPort = Frame(kLocal, kServer, 17, 0, 53);
  EXPECT_EQ(engine->NatTakePort({noPort.data() + 14, noPort.size() - 14}), 0);
  Bytes echoReply = Frame(kLocal, kServer, 1, 0, 0x1234);
  echoReply[14 + 20] = 0;
  EXPECT_EQ(engine->NatTakePort({echoReply.data() + 14, echoReply.size() - 14}), 0);
  EXPECT_EQ(engine->NatEntries(), 0u);

  struct SCase {
    std::uint8_t protocol;
    bool destination;
    std::uint16_t port;
    std::uint32_t address;
  };
  const std::uint32_t proxyWire = htonl(kProxy);
  for (const SCase c : {SCase{6, false, htons(65530), proxyWire}, SCase{17, false, htons(1111), proxyWire},
                        SCase{6, true, htons(40000), htonl(kLocal)}, SCase{17, true, 0, htonl(Ip(1, 2, 3, 4))},
                        SCase{1, false, htons(7), proxyWire}, SCase{6, false, htons(2222), 0}}) {
    SCOPED_TRACE(::testing::Message() << int(c.protocol) << " " << c.destination);
    Bytes f = WithChecksums(Frame(kLocal, kServer, c.protocol, 40000, 443, 33));
    if (c.protocol == 1) {
      f[14 + 20] = c.destination ? 0 : 8;  // echo reply or request
      f[14 + 21] = 0;
    }
    f = WithChecksums(f);
    ASSERT_TRUE(TransportValid(f));
    std::span<std::uint8_t> ip(f.data() + 14, f.size() - 14);
    if (c.destination) engine->NatUnmasquerade(ip, c.port, c.address);
    else engine->NatMasquerade(ip, c.port, c.address);
    EXPECT_EQ(FoldComplement(OnesSum(f.data() + 14, 20)), 0);
    EXPECT_TRUE(TransportValid(f));
    EXPECT_EQ(f, WithChecksums(f));  // the updated checksum is the recomputed one
    Bytes header = f;
    SetIpHeaderChecksum(header.data() + 14);
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 26), Bytes(header.begin() + 24, header.begin() + 26));
    if (c.port) {
      const std::size_t at = c.protocol == 1 ? 4 : c.destination ? 2 : 0;
      EXPECT_EQ(f[14 + 20 + at] << 8 | f[14 + 20 + at + 1], ntohs(c.port));
    }
  }
  // To the address it has: nothing changes.
  Bytes same = WithChecksums(Frame(kLocal, kServer, 17, 40000, 443));
  const Bytes before = same;
  engine->NatMasquerade({same.data() + 14, same.size() - 14}, 0, htonl(kLocal));
  EXPECT_EQ(same, before);
}

// With masquerading on, a second connection from the same local port to the
// proxy gets a NAT port; the proxy's reply to that port finds the session and
// is turned back to the local port.
TEST_F(EngineTest, NatRepliesFindTheirSession) {
  store.Dword("Options", kOptDefault | 0x80);
  store.Dword("ProxyIP", kProxy);
  Make();
  auto lookup = [&](Bytes& f, SPacketContext& c) { return engine->SessionLookup({f.data() + 14, f.size() - 14}, c); };
  Bytes a = Frame(kLocal, kServer, 17, 40000, 53), b = Frame(kLocal, Ip(10, 9, 9, 9), 17, 40000, 53);
  SPacketContext ca, cb;
  ASSERT_EQ(lookup(a, ca), static_cast<std::uint32_t>(kAdded));
  ASSERT_EQ(lookup(b, cb), static_cast<std::uint32_t>(kAdded));
  EXPECT_EQ(cb.session.flags & kSesNat, kSesNat);
  Bytes reply = WithChecksums(Frame(Ip(10, 9, 9, 9), kProxy, 17, 53, 65530));
  SPacketContext cr;
  ASSERT_EQ(lookup(reply, cr), static_cast<std::uint32_t>(kFound));
  EXPECT_EQ(cr.session.number, cb.session.number);
  EXPECT_EQ(Bytes(reply.begin() + 30, reply.begin() + 34), (Bytes{192, 168, 1, 10}));
  EXPECT_EQ(reply[14 + 22] << 8 | reply[14 + 23], 40000);
  EXPECT_TRUE(TransportValid(reply));
  Bytes clear(0);
  DWORD bytes = 0;
  ASSERT_EQ(engine->Control(pktlink::kClearSessionTable, clear, bytes), STATUS_SUCCESS);
  EXPECT_EQ(engine->NatEntries(), 0u);
}


// The hardening values: a reply of a CRC-32 session is refused; a repeated or
// too old sequence number is dropped. Off by default, as the proxy speaks.
TEST_F(EngineTest, CrcRefusalAndReplayWindow) {
  store.Dword("Algo", 2);
  Make();
  AddUser(kPid, Bytes(16, 0x11), kLocal);
  AddUser(77, Bytes(16, 0x11));
  auto signedFrame = [&](std::uint16_t sport) {
    return engine->Send(Frame(kLocal, kServer, 17, sport, 5000), SOwner{true, kUid, kPid}).frame;
  };
  const Bytes one = signedFrame(40000), two = signedFrame(40000), three = signedFrame(40000);
  // Default: a replay passes.
  EXPECT_EQ(Check(two), STATUS_SUCCESS);
  EXPECT_EQ(Check(two), STATUS_SUCCESS);
  store.Dword("ReplayWindow", 2);
  engine->ReadSettings();
  const Bytes four = signedFrame(40000), five = signedFrame(40000), six = signedFrame(40000);
  EXPECT_EQ(Check(five), STATUS_SUCCESS);
  EXPECT_EQ(Check(five), STATUS_UNSUCCESSFUL);  // repeated
  EXPECT_EQ(Check(four), STATUS_SUCCESS);       // one back, within the window
  EXPECT_EQ(Check(six), STATUS_SUCCESS);
  EXPECT_EQ(Check(four), STATUS_UNSUCCESSFUL);  // two back: outside
  EXPECT_EQ(Check(three), STATUS_UNSUCCESSFUL);

  // A frame flagged as CRC-32 (flag 0x10), checked with CRC-32.
  Bytes crc = signedFrame(40100);
  ASSERT_NO_FATAL_FAILURE(FlagAsCrc32(crc));
  store.Dword("ReplayWindow", 0);
  engine->ReadSettings();
  EXPECT_EQ(Check(crc), STATUS_SUCCESS);
  store.Dword("RefuseCrc32", 1);
  engine->ReadSettings();
  EXPECT_EQ(Check(crc), STATUS_UNSUCCESSFUL);
}


// The sessions of an ended process close 3 seconds after their last packet.
TEST_F(EngineTest, ProcessExitClosesSessions) {
  Make();
  AddUser();
  ASSERT_EQ(SendUdp().kind, SVerdict::kReplace);  // the session records the pid
  engine->ProcessExited(kPid + 1);
  engine->ProcessExited(kPid);
  now += 4 * 10000000ull;
  Bytes dump(8 + 57, 0);
  DWORD bytes = 0;
  ASSERT_EQ(engine->Control(pktlink::kQuerySessions, dump, bytes), STATUS_SUCCESS);
  ASSERT_EQ(U32(dump, 0), 1u);
  EXPECT_EQ(U32(dump, 8 + 41), kPid);
  EXPECT_EQ(U32(dump, 8 + 37) & kSesExited, kSesExited);
  EXPECT_EQ(U32(dump, 8 + 24), 0u);  // no time left
  Bytes f = Frame(kServer, kLocal, 17, 5000, 40000);
  SPacketContext c;
  EXPECT_EQ(engine->SessionLookup({f.data() + 14, f.size() - 14}, c), static_cast<std::uint32_t>(kAdded));
}

// A program closed its socket and ended: the segments after the close carry no
// account (or the socket scan finds nothing), and /proc knows the program no
// more. They are signed for the session's owner all the same, the FIN and the
// last ACK included; another account on the session's ports is not.
TEST_F(EngineTest, ClosingSegmentsAreSignedForTheSessionsOwner) {
  Make();
  AddUser();
  auto send = [&](std::uint8_t flags, const SOwner& owner) {
    return engine->Send(Frame(kLocal, kServer, 6, 40100, 443, 0, flags), owner);
  };
  ASSERT_EQ(send(0x02, SOwner{true, kUid, kPid}).kind, SVerdict::kReplace);
  ASSERT_EQ(send(0x10, SOwner{true, kUid, kPid}).kind, SVerdict::kReplace);
  os.ended = true;
  struct SCase {
    const char* what;
    std::uint8_t flags;
    SOwner owner;
  };
  for (const SCase& c : {SCase{"FIN, no account", 0x11, SOwner{}}, SCase{"ACK, socket not found", 0x10, SOwner{true, kUid, 0}},
                         SCase{"last ACK, no account", 0x10, SOwner{}}}) {
    SCOPED_TRACE(c.what);
    const SVerdict v = send(c.flags, c.owner);
    ASSERT_EQ(v.kind, SVerdict::kReplace);
    const Bytes digest(v.frame.end() - 117, v.frame.end());
    EXPECT_EQ(U32(digest, 1), kPid);
    EXPECT_EQ(U32(digest, 9), kSession);
    EXPECT_EQ(U32(digest, 113), 77u);
    EXPECT_EQ(v.frame[14 + 20 + 48 + 20 + 13], c.flags);
  }
  EXPECT_EQ(send(0x10, SOwner{true, kUid + 1, 999}).kind, SVerdict::kPass);
}

// The owner of a session is found once: the packet source names the account
// only, the socket scan and /proc are asked for the first packet and never for
// the later ones of the session; a new session asks again.
TEST_F(EngineTest, OwnerFoundOncePerSession) {
  Make();
  AddUser();
  for (int i = 0; i < 5; ++i) {
    const SVerdict v = engine->Send(Frame(kLocal, kServer, 17, 40200, 5000), SOwner{true, kUid, 0});
    ASSERT_EQ(v.kind, SVerdict::kReplace);
    EXPECT_EQ(U32(v.frame, v.frame.size() - 117 + 1), kPid);
  }
  EXPECT_EQ(os.socketScans, 1);
  EXPECT_EQ(os.processQueries, 1);
  ASSERT_EQ(engine->Send(Frame(kLocal, kServer, 17, 40201, 5000), SOwner{true, kUid, 0}).kind, SVerdict::kReplace);
  EXPECT_EQ(os.socketScans, 2);
  EXPECT_EQ(os.processQueries, 2);
}

// With the hardening values on, each reply they drop is counted: a replayed one
// and one flagged for CRC-32.
TEST_F(EngineTest, HardeningDropsAreCounted) {
  store.Dword("Algo", 2);
  store.Dword("ReplayWindow", 4);
  store.Dword("RefuseCrc32", 1);
  Make();
  AddUser(kPid, Bytes(16, 0x11), kLocal);
  AddUser(77, Bytes(16, 0x11));
  const Bytes once = engine->Send(Frame(kLocal, kServer, 17, 40000, 5000), SOwner{true, kUid, kPid}).frame;
  EXPECT_EQ(Check(once), STATUS_SUCCESS);
  EXPECT_EQ(Check(once), STATUS_UNSUCCESSFUL);
  Bytes crc = engine->Send(Frame(kLocal, kServer, 17, 40100, 5000), SOwner{true, kUid, kPid}).frame;
  ASSERT_NO_FATAL_FAILURE(FlagAsCrc32(crc));
  EXPECT_EQ(Check(crc), STATUS_UNSUCCESSFUL);
  const SStats stats = engine->Stats();
  EXPECT_EQ(stats.replayDropped, 1u);
  EXPECT_EQ(stats.crcRefused, 1u);
  EXPECT_EQ(stats.replies, 1u);
  // The state record carries them: replies the fourth counter, the drops the eighth.
  Bytes b(89, 0);
  ASSERT_EQ(Call(pktlink::kQueryState, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 25 + 3 * 8), 1u);
  EXPECT_EQ(U32(b, 25 + 7 * 8), 2u);
}

// Signed TCP segments with SYN and with FIN are counted apart, beside the
// signed packets; unsigned ones are not.
TEST_F(EngineTest, SignedSynAndFinAreCounted) {
  Make();
  AddUser();
  struct Case {
    std::uint8_t flags;
    std::uint64_t syn, fin;
  };
  std::uint16_t port = 41000;
  std::uint64_t syn = 0, fin = 0;
  for (const Case c : {Case{0x02, 1, 0}, Case{0x10, 0, 0}, Case{0x11, 0, 1}, Case{0x03, 1, 1}}) {
    // Each segment opens its own session with a SYN first.
    ASSERT_EQ(engine->Send(Frame(kLocal, kServer, 6, port, 443, 0, 0x02), SOwner{true, kUid, kPid}).kind, SVerdict::kReplace);
    ++syn;
    if (c.flags != 0x02) {
      ASSERT_EQ(engine->Send(Frame(kLocal, kServer, 6, port, 443, 0, c.flags), SOwner{true, kUid, kPid}).kind,
                SVerdict::kReplace);
      syn += c.syn;
      fin += c.fin;
    }
    ++port;
    const SStats stats = engine->Stats();
    EXPECT_EQ(stats.tcpSyn, syn) << int(c.flags);
    EXPECT_EQ(stats.tcpFin, fin) << int(c.flags);
  }
  Bytes b(89, 0);
  ASSERT_EQ(Call(pktlink::kQueryState, b), STATUS_SUCCESS);
  EXPECT_EQ(U32(b, 25 + 4 * 8), fin);
  EXPECT_EQ(U32(b, 25 + 5 * 8), syn);
}

}  // namespace
}  // namespace kndis
