// The packet-signing engine: every Ethernet frame the host sees goes through the
// classifier; outgoing frames of an authenticated user bound for a protected
// network are wrapped in an authentication header keyed with the user's session
// key and addressed to the network's authentication server (the proxy); the
// proxy's signed replies are checked and unwrapped; its marked resets become
// events. The tables (protected networks, users, sessions, events), the settings
// reader and the control dispatcher belong to it too, each part in a file of its
// own (settings, tables, sessions, nat-fragments, sign, check, control); every
// header and record they touch is described once in wire.h, the log classes are
// named in log-categories.h. The operating system's queries and the clock are
// injected, so the engine runs on byte buffers alone.
//
// Locks, taken only in this order: users, sessions, NAT ports; networks,
// fragments, events, statistics, settings and the log's own stand alone.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/log.h"
#include "platform/base/types.h"
#include "platform/device/device.h"

namespace kndis {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

inline constexpr std::uint32_t kPidDrop = 0xFFFFFFFFu;  // "F-drop": owner still being looked up
inline constexpr std::uint32_t kPidPass = 0xFFFFFFFEu;  // "F-pass": no owner needed
inline constexpr std::size_t kDigestSize = 149;
inline constexpr std::size_t kDigestWire = 117;
inline constexpr std::size_t kOverhead = 14 + 20 + 48 + kDigestWire - 14;  // 185 bytes more per frame

// Option bits.
inline constexpr std::uint32_t kOptCheck = 0x2;
inline constexpr std::uint32_t kOptIcv = 0x4;
inline constexpr std::uint32_t kOptShortInput = 0x100;
inline constexpr std::uint32_t kOptNatMode = 0x200;
inline constexpr std::uint32_t kOptDropUnsigned = 0x10000;
inline constexpr std::uint32_t kOptDefault = 0x0E06E03Eu;

// Session states and flags.
enum ESessionState : std::uint32_t { kFound = 1, kNotFound = 2, kNotApplicable = 3, kAdded = 4 };
inline constexpr std::uint32_t kSesRst = 0x80, kSesFin = 0x100, kSesExited = 0x200, kSesSigned = 0x1000,
                               kSesUnprotected = 0x4000, kSesEst = 0x8000, kSesNat = 0x10000,
                               kSesCrc = 0x20000, kSesPersistent = 0x40000;

// A value of the settings store: its type (REG_DWORD 4, REG_BINARY 3, REG_SZ 1)
// and bytes.
struct SValue {
  DWORD type = 0;
  Bytes data;
};

// Where the settings live: the driver's service key and the TCP/IP parameters.
class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  virtual std::optional<SValue> Read(bool tcpip, const std::string& name) = 0;
  virtual void WriteDword(const std::string& name, DWORD value) = 0;
};

// What the operating system tells about a process.
struct SProcess {
  std::uint32_t parent = 0;
  std::uint32_t terminalSession = 0;
  std::string image;                      // up to 16 bytes are used
  std::array<std::uint8_t, 16> tokenSource{};
};

class IOsQueries {
 public:
  virtual ~IOsQueries() = default;
  virtual std::optional<SProcess> Process(std::uint32_t pid) = 0;
  // The computer's own IPv4 addresses, host order.
  virtual std::vector<std::uint32_t> LocalAddresses() = 0;
  // The process holding the TCP or UDP socket bound to a local port (host
  // order) whose account is `uid`; 0 when none is found. Asked once per session
  // whose owner the packet source did not name.
  virtual std::uint32_t SocketProcess(std::uint8_t /*protocol*/, std::uint16_t /*localPort*/, std::uint32_t /*uid*/) {
    return 0;
  }
};

// The owner of an outgoing frame as the packet source reports it: the socket's
// account (uid) and the process found for the socket (0: not looked up; the
// engine asks IOsQueries::SocketProcess when the session has no owner yet).
struct SOwner {
  bool known = false;
  std::uint32_t uid = 0;
  std::uint32_t pid = 0;
};

// The owner a session keeps once one of its packets was signed for it: later
// packets of the session (the closing ones of a closed socket included, which
// carry no account and whose socket the scan no longer finds) are signed for
// the same owner, and neither /proc nor the socket scan is read again.
struct SSessionOwner {
  std::uint32_t uid = 0, pid = 0;
  SProcess process;
};

// The SID an account's uid stands for: S-1-22-1-<uid>.
Bytes UidSid(std::uint32_t uid);
// The key check value shown instead of a key.
std::uint32_t KeyCheck(std::span<const std::uint8_t> key);

struct SNetwork {
  std::uint32_t address = 0, mask = 0, proxy = 0, gateway = 0;
  std::uint8_t protocol = 0;
  std::uint16_t port = 0;  // as stored (network order)
  std::uint8_t exclude = 0;
  Mac mac{};
};

struct SSettings {
  std::string logFileName = "\\??\\C:\\KelvoNdisDriver.log";
  DWORD logBufferSize = 0, maxLogSize = 52428800, logRotateCount = 1, logQueueDepth = 1000, logBlockTime = 300;
  DWORD proxyIp = 0;
  Mac proxyMac{};
  std::vector<std::uint16_t> port443Array;
  DWORD enableLogging = 15, enableLogging2 = 0, transmitNetworkId = 0, algo = 0, maxEvents = 256;
  DWORD tcpTimeout = 7200, icmpTimeout = 30, ipTimeout = 120, udpTimeout = 120, udpTryTimeout = 30, fragmentTtl = 30;
  DWORD transmitBroadcast = 1;
  std::array<std::uint16_t, 6> portMap{22, 443, 8443, 902, 903, 10443};
  // TCP 3800, UDP 3800, TCP 3801, UDP 3801, TCP 3808, UDP 750, UDP 88.
  std::array<std::uint16_t, 7> kerberos{3800, 3800, 3801, 3801, 3808, 750, 88};
  DWORD logFilterAddress = 0, logFilterProtocol = 0;
  std::uint16_t logFilterPort = 0;
  std::array<DWORD, 5> emulator{};
  DWORD defaultTtl = 128, synSeconds = 31;
  // The 16-byte marker of the proxy's reset messages; all zero: none recognised.
  std::array<std::uint8_t, 16> resetMarker{};
  // Hardening beyond what the proxy needs (0: off, as the proxy speaks today):
  // refuse replies that would turn a session to CRC-32, and drop replies whose
  // sequence number repeats or lies more than this many numbers back (1-64).
  DWORD refuseCrc32 = 0, replayWindow = 0;
};

struct SPacketContext {
  std::uint32_t state = kNotApplicable;
  std::uint32_t fragment = kNotApplicable;
  std::uint32_t fragmentFlags = 0;       // 0x8: the chain knows the ports
  std::uint16_t fragmentSport = 0, fragmentDport = 0;  // network order
  struct {
    std::uint32_t flags = 0, number = 0, userId = 0, pid = 0, proxy = 0, sequence = 0;
    Mac proxyMac{};
    std::shared_ptr<const SSessionOwner> owner;  // none: not known yet
    std::uint32_t foundUid = 0, foundPid = 0;    // the socket scan's answer, kept
  } session;
  // Signing: the answer to the local sender of a packet dropped (SVerdict::answer).
  Bytes answer;
};

struct SVerdict {
  enum EKind { kPass, kDrop, kReplace } kind = kPass;
  Bytes frame;  // kReplace: the frame that goes instead
  NTSTATUS status = STATUS_SUCCESS;
  // kDrop: an IPv4 packet for this computer's own stack that answers the dropped
  // one (an ICMP error), or empty.
  Bytes answer;
};

struct SStats {
  std::uint64_t classified = 0, sig = 0, signFailures = 0, badAhVersion = 0;
  // Signed replies checked and restored; signed TCP segments carrying FIN, SYN.
  std::uint64_t replies = 0, tcpFin = 0, tcpSyn = 0;
  // Replies the hardening settings dropped: flagged for CRC-32, replayed.
  std::uint64_t crcRefused = 0, replayDropped = 0;
};

// The lock of a table every packet looks into, held for well under a
// microsecond at a time: a thread that finds it taken spins a while before it
// sleeps (glibc's adaptive mutex), so that the queue threads do not put each
// other to sleep, and wake each other through the kernel, packet after packet.
class CTableLock {
 public:
  CTableLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~CTableLock() { pthread_mutex_destroy(&m_mutex); }
  CTableLock(const CTableLock&) = delete;
  CTableLock& operator=(const CTableLock&) = delete;
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

 private:
  pthread_mutex_t m_mutex;
};

class CEngine {
 public:
  // `errorLog` receives the log-file failures (error-log entries) from the start.
  CEngine(ISettingsStore& store, IOsQueries& os, Clock clock, std::filesystem::path machineRoot,
          std::function<void(std::uint32_t, const std::string&)> errorLog = {});
  ~CEngine();
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  // The settings reader: at start and on ReadRegistry.
  void ReadSettings();

  // An outgoing frame (with its owner) and an incoming one.
  SVerdict Send(std::span<const std::uint8_t> frame, const SOwner& owner);
  SVerdict Receive(std::span<const std::uint8_t> frame);

  // Signing and checking of one frame the classifier took, with its context.
  NTSTATUS Sign(std::span<const std::uint8_t> frame, const SOwner& owner, SPacketContext& ctx, Bytes& out);
  NTSTATUS Check(std::span<const std::uint8_t> frame, SPacketContext& ctx, Bytes& out);

  // The control dispatcher: the block is both input and output; `bytes` is what
  // goes back.
  NTSTATUS Control(DWORD code, Bytes& block, DWORD& bytes);

  // Lookups of the protected-network table.
  std::uint32_t NetworkLookup(std::uint32_t destination, std::uint8_t protocol, std::uint16_t port,
                              SNetwork* found = nullptr);
  std::uint32_t ProxyLookup(std::uint32_t destination, Mac* mac);
  void LearnMac(std::uint32_t address, const Mac& mac);
  void SetGateway(std::uint32_t proxy, std::uint32_t gateway);

  // Fragment chains: the ports of a fragmented datagram for all its fragments.
  struct SChain {
    std::uint8_t protocol = 0;
    std::uint16_t id = 0;
    std::uint32_t src = 0, dst = 0;  // network order as read
    std::uint16_t sport = 0, dport = 0;
    std::uint32_t flags = 0;
    std::uint64_t created = 0;
  };
  std::uint32_t FragmentTrack(std::span<const std::uint8_t> ip, SChain& chain);

  // NAT masquerading towards ProxyIP (option 0x80): the port table and the
  // rewriting of a packet's source or destination (address and port, network
  // order; 0 keeps it) with its checksums updated incrementally.
  std::uint16_t NatTakePort(std::span<const std::uint8_t> ip);
  void NatReleasePort(std::uint8_t protocol, std::uint16_t port);
  void NatMasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address);
  void NatUnmasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address);
  std::size_t NatEntries();

  // A process ended: its sessions close soon (3 s for TCP and UDP).
  void ProcessExited(std::uint32_t pid);

  // Session table.
  std::uint32_t SessionLookup(std::span<std::uint8_t> ip, SPacketContext& ctx);

  std::uint32_t Options() const { return m_options.load(); }
  std::uint32_t MaxFrame() const { return m_maxFrame.load(); }
  void SetMaxFrame(std::uint32_t size) { m_maxFrame = size; }
  SSettings Settings() const;
  std::vector<SNetwork> Networks() const;
  SStats Stats() const;
  CDriverLog& Log() { return m_log; }
  // The owner resolver's digest for a known owner and a proxy (none: no user).
  std::optional<std::array<std::uint8_t, kDigestSize>> BuildDigest(const SOwner& owner, std::uint32_t proxy,
                                                                   std::uint32_t sessionNumber);
  // Set whenever an event is queued (the buffer-ready event).
  std::function<void()> bufferReady;
  // Called after a settings read replaced the protected networks.
  std::function<void(const std::vector<SNetwork>&)> networksChanged;

 private:
  struct SUser;
  struct SSession;
  NTSTATUS AddUser(Bytes& block);
  NTSTATUS DelUser(Bytes& block, DWORD& bytes);
  void RemoveUsersIf(const std::function<bool(const SUser&)>& which);
  NTSTATUS QueryUsers(Bytes& block, DWORD& bytes);
  NTSTATUS QuerySessions(Bytes& block, DWORD& bytes);
  NTSTATUS ReadEvents(Bytes& block, DWORD& bytes);
  NTSTATUS GenerateEvent(const Bytes& block);
  void QueueEvent(Bytes record);
  void CloseSessionsForUser(std::uint32_t userId, std::uint32_t proxy);
  void SessionSetOwner(std::uint32_t number, std::uint32_t userId, std::uint32_t proxy, std::uint32_t pid);
  void SessionKeepOwner(std::uint32_t number, std::shared_ptr<const SSessionOwner> owner);
  void SessionKeepFound(std::uint32_t number, std::uint32_t uid, std::uint32_t pid);
  std::optional<std::array<std::uint8_t, kDigestSize>> DigestFor(const SOwner& owner, const SProcess& process,
                                                                 std::uint32_t proxy, std::uint32_t sessionNumber);
  std::optional<std::uint32_t> TakeSequence(std::uint32_t number);
  bool ReplayAccept(std::uint32_t number, std::uint32_t sequence, std::uint32_t window);
  void SessionSetFlags(std::uint32_t number, std::uint32_t flags);
  std::uint32_t GetKey(std::uint32_t userId, std::uint32_t proxy, std::uint8_t key[32]);
  bool ProxyReset(std::span<const std::uint8_t> ip, std::uint32_t sessionPid, bool checked, bool& drop);
  std::string Summary();
  // A session's idle limit under the settings the caller holds.
  static std::uint64_t IdleLimit(const SSession& s, const SSettings& st);
  static const char* IdleReason(const SSession& s);
  static std::string DescribeSession(const SSession& s);

  ISettingsStore& m_store;
  IOsQueries& m_os;
  Clock m_clock;
  std::filesystem::path m_root;
  CDriverLog m_log;

  std::shared_ptr<const SSettings> Current() const;
  mutable CTableLock m_settingsLock;
  std::shared_ptr<const SSettings> m_settings = std::make_shared<const SSettings>();
  std::atomic<std::uint32_t> m_options{kOptDefault};
  std::atomic<std::uint32_t> m_firewall{3};
  std::atomic<std::uint32_t> m_maxFrame{1514};
  std::uint64_t m_startTime = 0;

  mutable CTableLock m_networkLock;
  std::shared_ptr<const std::vector<SNetwork>> m_networks;
  Mac m_proxyMac{};

  mutable CTableLock m_userLock;
  std::list<SUser> m_users;  // newest first

  struct SNatPort {
    std::uint8_t protocol = 0;
    std::uint16_t port = 0, dport = 0, counter = 0;
    std::uint32_t daddr = 0;
  };
  void ReleaseSessionPorts(const SSession& s);
  void Rewrite(std::span<std::uint8_t> ip, bool destination, std::uint16_t port, std::uint32_t address);
  std::mutex m_addressLock;
  std::list<SNatPort> m_natPorts;
  std::vector<std::uint8_t> m_portMap = std::vector<std::uint8_t>(65536, 0);

  std::mutex m_fragmentLock;
  std::list<SChain> m_chains;  // newest first
  std::uint64_t m_lastSweep = 0;

  mutable CTableLock m_sessionLock;
  std::list<SSession> m_sessions;  // newest first
  std::uint32_t m_sessionCounter = 0;

  std::mutex m_eventLock;
  std::deque<Bytes> m_events;  // newest first
  std::uint32_t m_lostEvents = 0;
  std::uint64_t m_lastFullMessage = 0;
  bool m_fullMessageLogged = false;

  // The counters every packet moves, each counted on its own: every queue
  // thread counts without waiting for another, and a snapshot reads each.
  struct SCounters {
    std::atomic<std::uint64_t> classified{0}, sig{0}, signFailures{0}, badAhVersion{0};
    std::atomic<std::uint64_t> replies{0}, tcpFin{0}, tcpSyn{0};
    std::atomic<std::uint64_t> crcRefused{0}, replayDropped{0};
  };
  static_assert(sizeof(SCounters) == sizeof(SStats), "a counter for every field of SStats, read by Stats()");
  static void Count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  SCounters m_stats;
};

}  // namespace kndis
