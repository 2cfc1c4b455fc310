// Latency the packet-signing host adds to a round trip: UDP echoes from a
// workstation namespace to a protected host behind a proxy namespace, first
// plainly forwarded by the proxy (no host), then signed by the host and checked
// by the proxy stand-in both ways, per digest (the signed figures hold the
// stand-in's own checking and wrapping too), beside the floor: bench-nfq-floor
// accepting every packet of the round trip on the workstation, the proxy
// forwarding; that floor's program again with each packet's bytes carried in
// its verdict, and with each outgoing datagram grown by the signing's 185
// bytes (the kernel's part of a changed packet); and a trivial relay on the
// proxy (a packet socket in, a raw socket out, a thread each way) in place of
// its forwarding, alone and behind the floor (the least a user-space hop
// costs, and the floor of a path of the signed path's shape). Prints the
// median and the 99th percentile of each beside the
// plain ones, and for the signed ones the processor time a round trip of the
// host's queue threads and of the proxy stand-in's threads (the rest of the
// difference to the floor is waiting), and the stand-in's share of the time:
// how long it held the signed packet and the reply (median, p99), the host's
// share over the floor being what is left. The figures' paths (plain
// forwarding, the floor, each digest with the stand-in reading on while its
// packets come close together, as it runs) are measured in rounds, one pass
// of each a round in an order that turns by one each round, each signed pass
// beside its own round's floor: a pass lands on one of the machine's two
// levels from one minute to the next, and one long pass a path made one run
// three times another. A path's figure is the median of its rounds' medians.
// Then each digest once more with the stand-in's threads sleeping until every
// packet comes (a wake-up a packet), beside a floor pass just before it, so
// that the stand-in's wake-ups are told apart. Root only.
//   bench-ndis-latency [round trips (10000)] [payload bytes (64, at most 1287)] [rounds (3)]
//
// Every wait is bounded (an echo 500 ms, 20 lost in a row or 120 s a pass end
// it), and the namespaces and the machine root it made are removed on every
// exit, a stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench-ndis.h"
#include "bench-run.h"
#include "bench-stats.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "pktlink/pktlink-records.h"
#include "platform/registry/registry.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"

namespace {

using Clock = std::chrono::steady_clock;
using ah_proxy::CLabNet;
constexpr std::uint16_t kPort = 7777;

struct SFigures {
  double median = 0, p99 = 0;
  int lost = 0;
  std::string stopped;  // why the pass ended early; empty: it ran through
  double steal = 0;     // the share of the machine's processor time its host took back during the pass
};

constexpr int kEchoWaitMs = 500, kLostInARow = 20, kWarmUp = 50;

std::pair<double, double> MedianAndP99(std::vector<double> values) {
  if (values.empty()) return {0, 0};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}
constexpr auto kPassLimit = std::chrono::seconds(120);

// The largest payload whose signed datagram fits a 1500-byte link: 20 bytes of
// IP and 8 of UDP, and the signing's own.
constexpr std::size_t kMaxPayload = 1500 - 28 - kndis::kOverhead;

// `each`, when given, gets every datagram's round trip in the order sent, the
// warm-up's included (us; negative for a lost one), for matching each with
// what another hop of the path timed of it.
SFigures RoundTrips(int count, std::size_t bytes, std::vector<double>* each = nullptr) {
  SFigures f;
  if (each) each->clear();
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  if (udp < 0 || ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    f.stopped = "no socket to the protected host";
    if (udp >= 0) ::close(udp);
    return f;
  }
  // Each datagram carries its number: a late echo of a lost one is not taken
  // for the answer of the next.
  std::string payload(std::max<std::size_t>(bytes, sizeof(std::uint32_t)), 'p');
  payload.resize(bytes);
  std::vector<char> back(bytes + 64);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const bench::ndis::SMachineTicks ticksBefore = bench::ndis::MachineTicks();
  const auto passEnd = Clock::now() + kPassLimit;
  int inARow = 0;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count) + kWarmUp; ++i) {  // the first ones warm the path up
    if (Clock::now() > passEnd) {
      f.stopped = "the pass took more than " + std::to_string(kPassLimit.count()) + " s";
      break;
    }
    if (bytes >= sizeof i) std::memcpy(payload.data(), &i, sizeof i);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(kEchoWaitMs);
    if (::send(udp, payload.data(), payload.size(), 0) != static_cast<ssize_t>(payload.size())) {
      f.stopped = std::string("send: ") + std::strerror(errno);
      break;
    }
    bool answered = false;
    while (!answered) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{udp, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      const ssize_t n = ::recv(udp, back.data(), back.size(), 0);
      if (n < 0) break;
      std::uint32_t number = i;
      if (bytes >= sizeof number && static_cast<std::size_t>(n) >= sizeof number) std::memcpy(&number, back.data(), sizeof number);
      answered = number == i;
    }
    if (!answered) {
      if (each) each->push_back(-1);
      ++f.lost;
      if (++inARow >= kLostInARow) {
        f.stopped = std::to_string(kLostInARow) + " echoes lost in a row";
        break;
      }
      continue;
    }
    inARow = 0;
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (each) each->push_back(took);
    if (i >= kWarmUp) micros.push_back(took);
  }
  ::close(udp);
  f.steal = bench::ndis::StealShare(ticksBefore, bench::ndis::MachineTicks());
  if (micros.empty()) return f;
  std::tie(f.median, f.p99) = MedianAndP99(std::move(micros));
  return f;
}

void Print(const char* what, const SFigures& f, const SFigures* plain) {
  std::printf("%-40s median %8.1f us  p99 %8.1f us", what, f.median, f.p99);
  if (plain) std::printf("  (plain %6.1f / %6.1f us: +%.1f us, +%.1f us)", plain->median, plain->p99,
                         f.median - plain->median, f.p99 - plain->p99);
  std::printf("  steal %.0f %%", 100 * f.steal);
  if (f.lost) std::printf("  lost %d", f.lost);
  if (!f.stopped.empty()) std::printf("  STOPPED: %s", f.stopped.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int Run(int count, std::size_t bytes, int rounds);

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Latency the packet-signing host adds to a round trip: UDP echoes from a workstation namespace to a protected host behind a proxy namespace, first plainly forwarded by the proxy (no host), then signed by the host and checked by the proxy stand-in both ways, per digest (the signed figures hold the stand-in's own checking and wrapping too), each digest with the stand-in's threads asleep until each packet comes and reading on while its packets come close together. Prints the median and the 99th percentile of each beside the plain ones. Root only. bench-ndis-latency [round trips (10000)] [payload bytes (64, at most 1287)] [rounds (3)]  Every wait is bounded (an echo 500 ms, 20 lost in a row or 120 s a pass end it), and the ...", {{"round trips", 10000, 1, 1000000}, {"payload bytes", 64, 0, 1287}, {"rounds", 3, 1, 50}}, {.makeRoot = false});
  const int count = benchRun.Int(0);
  const long long bytes = static_cast<long long>(benchRun[1]);
  if (count <= 0 || count > 1000000) {
    std::fprintf(stderr, "bench-ndis-latency: round trips must be 1 to 1000000, not \"%s\"\n", argv[1]);
    return 1;
  }
  if (bytes <= 0 || static_cast<unsigned long long>(bytes) > kMaxPayload) {
    std::fprintf(stderr,
                 "bench-ndis-latency: a %lld-byte payload cannot be carried signed: a UDP datagram of it is %lld "
                 "bytes, and with the %zu bytes of signing more than the 1500 bytes the link carries; at most %zu "
                 "bytes of payload\n",
                 bytes, bytes + 28, kndis::kOverhead, kMaxPayload);
    return 1;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench-ndis-latency: network namespaces and the packet queue need root\n");
    return 2;
  }
  bench::ndis::WatchSignals("bench-ndis-latency");
  int result = 1;
  try {
    result = Run(count, static_cast<std::size_t>(bytes), benchRun.Int(2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-ndis-latency: %s\n", e.what());
  }
  bench::ndis::Made().Remove();
  return result;
}

int Run(int count, std::size_t bytes, int rounds) {
  namespace nd = bench::ndis;
  const std::string tag = "bench" + std::to_string(::getpid());
  nd::MakeRoot("bench-ndis-latency", tag);
  CLabNet net(tag);
  CLabNet::Enter(net.Workstation());
  std::unique_ptr<ah_proxy::CEchoHost> echo;
  CLabNet::RunIn(net.Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(kPort); });
  std::printf("UDP round trips of %zu bytes, %d each\n", bytes, count);

  // The proxy as a plain router.
  nd::ProxyForwards(net, true);
  const SFigures plain = RoundTrips(count, bytes);
  Print("no host (forwarded)", plain, nullptr);
  bool complete = plain.stopped.empty();
  SFigures floorFigures;
  // The floor, then the same program carrying each packet's bytes in its
  // verdict, then growing each outgoing datagram as much as signing does:
  // what the kernel spends on a changed packet beyond a queue's own.
  for (const char* verdict : {"accept", "same", "grown"}) {
    nd::CFloor floor(4712, verdict);
    const double cpu = nd::ProcessCpuSeconds(floor.Pid());
    const SFigures figures = RoundTrips(count, bytes);
    const std::string name = std::string("accept-all queue (the floor)") +
                             (verdict == std::string("same")    ? ", the bytes in the verdict"
                              : verdict == std::string("grown") ? ", 185 bytes grown"
                                                                : "");
    Print(name.c_str(), figures, &plain);
    std::printf("%-40s the floor's program %.1f us of processor a round trip; %+.1f us over the floor\n", "",
                (nd::ProcessCpuSeconds(floor.Pid()) - cpu) * 1e6 / count,
                verdict == std::string("accept") ? 0.0 : figures.median - floorFigures.median);
    if (verdict == std::string("accept")) floorFigures = figures;
    complete = complete && figures.stopped.empty();
  }
  nd::ProxyForwards(net, false);
  // A trivial user-space hop on the proxy in place of its forwarding, without
  // and with the floor's queue on the workstation: the least a stand-in's hop
  // costs, and the floor of a path of the signed path's shape.
  // Last, the floor growing each outgoing datagram with the relay reading on:
  // a path of the signed path's shape, the kernel's part of a changed packet
  // in it, without the host's and the stand-in's own work.
  struct SHop {
    const char* floor;  // the floor's verdict; null: no queue
    bool readOn;
  };
  for (const SHop hop : {SHop{nullptr, false}, SHop{nullptr, true}, SHop{"accept", false}, SHop{"accept", true},
                         SHop{"grown", true}}) {
    std::unique_ptr<nd::CRelay> relay;
    const std::set<int> relayThreads =
        nd::NewThreads([&] { CLabNet::RunIn(net.Proxy(), [&] { relay = std::make_unique<nd::CRelay>(hop.readOn); }); });
    std::unique_ptr<nd::CFloor> floor;
    if (hop.floor) floor = std::make_unique<nd::CFloor>(4712, hop.floor);
    const double cpu = nd::ThreadsSeconds(relayThreads);
    const SFigures figures = RoundTrips(count, bytes);
    const std::string name =
        std::string(!hop.floor                          ? "a trivial relay on the proxy"
                    : hop.floor == std::string("grown") ? "the floor, 185 bytes grown, a relay"
                                                        : "the floor, a trivial relay") +
        (hop.readOn ? ", reading on" : "");
    Print(name.c_str(), figures, &plain);
    std::printf("%-40s the relay %.1f us of processor a round trip, held its two packets %.1f us; %+.1f us over %s\n",
                "", (nd::ThreadsSeconds(relayThreads) - cpu) * 1e6 / count, 2 * relay->HeldMedian(),
                figures.median - (hop.floor ? floorFigures.median : plain.median),
                hop.floor ? "the floor" : "forwarded plainly");
    complete = complete && figures.stopped.empty();
  }

  nd::ProtectTheLabNetwork();
  // The paths of the figures, in rounds: plain forwarding, the floor and each
  // digest (the stand-in reading on, as it runs), one pass of each a round, in
  // an order that turns by one each round, so that each signed pass has a
  // floor pass of its own round beside it and no path sits all its passes on
  // one of the machine's two levels, which change from minute to minute. A
  // path's figure is the median of its rounds' medians; a digest over the
  // floor is given both as the difference of those and as the median of each
  // round's own difference. The host and its queue are made for each signed
  // pass, so that no chain of theirs is in another pass's way.
  const auto floorPass = [&] {
    nd::ProxyForwards(net, true);
    nd::CFloor floor(4712, "accept");
    SFigures figures = RoundTrips(count, bytes);
    nd::ProxyForwards(net, false);
    return figures;
  };
  const auto plainPass = [&] {
    nd::ProxyForwards(net, true);
    SFigures figures = RoundTrips(count, bytes);
    nd::ProxyForwards(net, false);
    return figures;
  };
  static const char* const kNames[] = {"", "signed, GOST R 34.11-94", "signed, MD5", "signed, CRC-32"};
  // One signed pass and where its time went: the processor time a round trip
  // of the host's queue threads and of the proxy stand-in's threads (each
  // signs or checks two packets of it; the rest of the difference to the
  // floor is waiting: wake-ups, the kernel's own path), and the stand-in's
  // share: how long it held the signed packet and the reply (each from its
  // arrival at the stand-in's socket to the end of the send of what it passed
  // on), and of that its sends (the kernel carrying each packet on into the
  // next namespace up to its receiver's wake-up, which the floor's path does
  // too, in its proxy's forwarding).
  struct SSigned {
    SFigures figures;
    double hostUs = 0, standUs = 0;
    double heldSigned = 0, heldReply = 0, heldSigned99 = 0, heldReply99 = 0;
    double sendSigned = 0, sendReply = 0, sendSigned99 = 0, sendReply99 = 0;
    // Each round trip less the stand-in's own time in it (what it held its two
    // packets beyond their sends), matched datagram by datagram: the median
    // and the 99th percentile of what the path takes but for the stand-in.
    // Not matched (both zero) when an echo was lost or the stand-in timed
    // other packets than the pass's.
    double lessStandIn = 0, lessStandIn99 = 0;
  };
  // `hostsHash`: the stand-in checks and signs GOST with the host's own hash
  // rather than the provider's, its slower digest taken out of the figure.
  const auto signedPass = [&](DWORD algo, bool sleeping, bool hostsHash = false) {
    SSigned result;
    kndis::CRegistryStore store;
    kndis::CLinuxOs os;
    kndis::CDriverHost host(store, os);
    kndis::CPacketQueue queue(host.Engine(), os, 4711, 4);  // as the host runs; one flow takes one
    const std::vector<std::uint8_t> key(32, 0x42);
    constexpr std::uint32_t kUserId = 31;
    nd::AddTheUser(host, os, kUserId, key);
    nd::UseDigest(host, algo);
    ah_proxy::AhProxyOptions options;
    options.address = ah_proxy::kProxy;
    options.hostsInterface = "px1";
    options.algo = algo;
    if (sleeping) options.readOnNanoseconds = 0;
    if (hostsHash) options.gost = nd::HostsGost();
    options.keyOf = [&](std::uint32_t id) { return id == kUserId ? key : std::vector<std::uint8_t>{}; };
    std::unique_ptr<ah_proxy::CAhProxy> stand;
    const std::set<int> standThreads =
        nd::NewThreads([&] { CLabNet::RunIn(net.Proxy(), [&] { stand = std::make_unique<ah_proxy::CAhProxy>(options); }); });
    const double hostBefore = nd::HostQueueSeconds(), standBefore = nd::ThreadsSeconds(standThreads);
    const ah_proxy::SHeld heldBefore = stand->Held();
    std::vector<double> each;
    result.figures = RoundTrips(count, bytes, &each);
    // The stand-in times a packet once its send has returned, so the last echo
    // can be here before its time is: a moment for it to come.
    ah_proxy::SHeld held = stand->Held();
    for (int i = 0; i < 20 && (held.signedPackets - heldBefore.signedPackets < each.size() ||
                               held.replies - heldBefore.replies < each.size());
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      held = stand->Held();
    }
    result.hostUs = (nd::HostQueueSeconds() - hostBefore) * 1e6 / count;
    result.standUs = (nd::ThreadsSeconds(standThreads) - standBefore) * 1e6 / count;
    // The median and the 99th percentile (us) of the times of the pass's packets.
    const auto percentiles = [](const std::vector<std::uint32_t>& last, std::uint64_t packets) {
      std::vector<double> pass;
      for (auto at = last.end() - static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(packets, last.size()));
           at != last.end(); ++at)
        pass.push_back(*at / 1e3);
      return MedianAndP99(std::move(pass));
    };
    const std::uint64_t signedCount = held.signedPackets - heldBefore.signedPackets;
    const std::uint64_t replyCount = held.replies - heldBefore.replies;
    std::tie(result.heldSigned, result.heldSigned99) = percentiles(held.lastSigned, signedCount);
    std::tie(result.heldReply, result.heldReply99) = percentiles(held.lastReplies, replyCount);
    std::tie(result.sendSigned, result.sendSigned99) = percentiles(held.lastSignedSends, signedCount);
    std::tie(result.sendReply, result.sendReply99) = percentiles(held.lastReplySends, replyCount);
    const std::size_t sent = each.size();
    const bool matched = result.figures.lost == 0 && result.figures.stopped.empty() && signedCount == sent &&
                         replyCount == sent && held.lastSigned.size() >= sent && held.lastReplies.size() >= sent &&
                         held.lastSignedSends.size() >= sent && held.lastReplySends.size() >= sent;
    if (matched) {
      // The pass's packets are the last `sent` the stand-in timed, in the order sent.
      const auto at = [sent](const std::vector<std::uint32_t>& last, std::size_t i) {
        return last[last.size() - sent + i] / 1e3;
      };
      std::vector<double> less;
      less.reserve(sent);
      for (std::size_t i = kWarmUp; i < sent; ++i)
        less.push_back(each[i] - (at(held.lastSigned, i) - at(held.lastSignedSends, i)) -
                       (at(held.lastReplies, i) - at(held.lastReplySends, i)));
      std::tie(result.lessStandIn, result.lessStandIn99) = MedianAndP99(std::move(less));
    }
    return result;
  };
  // A signed pass set beside the floor pass `floorNow` and the plain one `plainNow`.
  const auto printSigned = [&](const std::string& name, const SSigned& r, const SFigures& floorNow,
                               const SFigures& plainNow) {
    Print(name.c_str(), r.figures, &plainNow);
    std::printf("%-40s over the floor +%.1f us: the host's queue %.1f us of processor a round trip, the proxy "
                "stand-in %.1f us\n",
                "", r.figures.median - floorNow.median, r.hostUs, r.standUs);
    std::printf("%-40s the stand-in held the signed packet %.1f us and the reply %.1f us (medians; p99 %.1f and "
                "%.1f us): %.1f us; the host's share over the floor %+.1f us\n",
                "", r.heldSigned, r.heldReply, r.heldSigned99, r.heldReply99, r.heldSigned + r.heldReply,
                r.figures.median - floorNow.median - r.heldSigned - r.heldReply);
    const double own = r.heldSigned + r.heldReply - r.sendSigned - r.sendReply;
    std::printf("%-40s of it, its sends %.1f and %.1f us (medians; p99 %.1f and %.1f us); the stand-in's own %.1f "
                "us; the host's share over the floor with the sends counted as the floor's forwarding %+.1f us\n",
                "", r.sendSigned, r.sendReply, r.sendSigned99, r.sendReply99, own,
                r.figures.median - floorNow.median - own);
    if (r.lessStandIn > 0)
      std::printf("%-40s each round trip less the stand-in's own time in it: median %.1f us, p99 %.1f us; over the "
                  "floor %+.1f us, p99 %+.1f us\n",
                  "", r.lessStandIn, r.lessStandIn99, r.lessStandIn - floorNow.median, r.lessStandIn99 - floorNow.p99);
    else
      std::printf("%-40s each round trip less the stand-in's own time in it: not matched (an echo lost, or the "
                  "stand-in timed other packets)\n",
                  "");
  };

  // The last: GOST with the stand-in hashing as the host does (a peer as
  // quick at GOST as the host), to tell what the host adds to a GOST round
  // trip from what the stand-in's provider digest takes.
  enum EPath { kPlain, kFloor, kGost, kMd5, kCrc, kGostHostsHash, kPaths };
  static const char* const kPathNames[] = {"no host (forwarded)", "accept-all queue (the floor)", kNames[1], kNames[2],
                                           kNames[3], "signed, GOST, the stand-in as quick"};
  std::vector<SFigures> byPath[kPaths];
  std::vector<SSigned> signedByPath[kPaths];
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d of %d\n", round + 1, rounds);
    SFigures figures[kPaths];
    SSigned signedOf[kPaths];
    for (int i = 0; i < kPaths; ++i) {
      const int path = (i + round) % kPaths;
      if (path == kPlain) figures[path] = plainPass();
      else if (path == kFloor) figures[path] = floorPass();
      else {
        signedOf[path] = path == kGostHostsHash ? signedPass(1, false, true)
                                                : signedPass(static_cast<DWORD>(path - kGost + 1), false);
        figures[path] = signedOf[path].figures;
        signedByPath[path].push_back(signedOf[path]);
      }
      complete = complete && figures[path].stopped.empty();
      byPath[path].push_back(figures[path]);
    }
    Print(kPathNames[kPlain], figures[kPlain], nullptr);
    Print(kPathNames[kFloor], figures[kFloor], &figures[kPlain]);
    for (int path = kGost; path < kPaths; ++path) printSigned(kPathNames[path], signedOf[path], figures[kFloor], figures[kPlain]);
  }
  // The stand-in asleep until each packet comes (a wake-up a packet), once a
  // digest beside a floor pass just before it: its wake-ups told apart.
  for (DWORD algo : {1u, 2u, 3u}) {
    const SFigures floorNow = floorPass();
    Print("accept-all queue (the floor), again", floorNow, &plain);
    const SSigned asleep = signedPass(algo, true);
    printSigned(std::string(kNames[algo]) + ", stand-in asleep", asleep, floorNow, plain);
    complete = complete && floorNow.stopped.empty() && asleep.figures.stopped.empty();
  }

  const auto medianOf = [](const std::vector<SFigures>& passes, double SFigures::*what) {
    std::vector<double> values;
    for (const SFigures& f : passes) values.push_back(f.*what);
    return bench::Median(values);
  };
  std::printf("over the %d rounds (the medians of the rounds' medians and p99s, min to max):\n", rounds);
  for (int path = 0; path < kPaths; ++path) {
    std::vector<double> medians;
    for (const SFigures& f : byPath[path]) medians.push_back(f.median);
    const auto [lowest, highest] = std::minmax_element(medians.begin(), medians.end());
    std::printf("%-40s median %8.1f us (%.1f to %.1f)  p99 %8.1f us\n", kPathNames[path],
                medianOf(byPath[path], &SFigures::median), *lowest, *highest, medianOf(byPath[path], &SFigures::p99));
  }
  for (int path = kGost; path < kPaths; ++path) {
    std::vector<double> overs, overs99;
    for (int round = 0; round < rounds; ++round) {
      overs.push_back(byPath[path][round].median - byPath[kFloor][round].median);
      overs99.push_back(byPath[path][round].p99 - byPath[kFloor][round].p99);
    }
    const auto [lowest, highest] = std::minmax_element(overs.begin(), overs.end());
    const double over = medianOf(byPath[path], &SFigures::median) - medianOf(byPath[kFloor], &SFigures::median);
    const double over99 = medianOf(byPath[path], &SFigures::p99) - medianOf(byPath[kFloor], &SFigures::p99);
    std::printf("%-40s over the floor: median %+.1f us (round by round %+.1f: %+.1f to %+.1f) %s (<= +30 us); p99 "
                "%+.1f us (round by round %+.1f) %s (<= +200 us)\n",
                kPathNames[path], over, bench::Median(overs), *lowest, *highest, over <= 30 ? "met" : "missed",
                over99, bench::Median(overs99), over99 <= 200 ? "met" : "missed");
  }
  // The same, but for the stand-in: each round's round trips less the
  // stand-in's own time in each, over that round's floor. The stand-in is the
  // proxy's stand-in, not the host; this is the host's share of the figures.
  for (int path = kGost; path < kPaths; ++path) {
    std::vector<double> overs, overs99;
    for (int round = 0; round < rounds; ++round) {
      const SSigned& r = signedByPath[path][static_cast<std::size_t>(round)];
      if (r.lessStandIn <= 0) continue;
      overs.push_back(r.lessStandIn - byPath[kFloor][static_cast<std::size_t>(round)].median);
      overs99.push_back(r.lessStandIn99 - byPath[kFloor][static_cast<std::size_t>(round)].p99);
    }
    if (overs.empty()) {
      std::printf("%-40s less the stand-in's own time: no round matched\n", kPathNames[path]);
      continue;
    }
    const auto [lowest, highest] = std::minmax_element(overs.begin(), overs.end());
    const double over = bench::Median(overs), over99 = bench::Median(overs99);
    std::printf("%-40s less the stand-in's own time, over the floor round by round (%zu of %d rounds): median %+.1f us "
                "(%+.1f to %+.1f) %s (<= +30 us); p99 %+.1f us %s (<= +200 us)\n",
                kPathNames[path], overs.size(), rounds, over, *lowest, *highest, over <= 30 ? "met" : "missed", over99,
                over99 <= 200 ? "met" : "missed");
  }
  return complete ? 0 : 1;
}
