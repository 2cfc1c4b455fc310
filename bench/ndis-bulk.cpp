// Bulk TCP through the packet-signing host: iperf3 from a workstation namespace
// to a protected host behind a proxy namespace, with one stream and with four,
// for seconds at a time: plainly forwarded by the proxy (no queue), through the
// floor (bench-nfq-floor accepting every packet on the workstation, the proxy
// forwarding), and signed by the driver's host and checked by the proxy
// stand-in per digest (MD5, CRC-32, GOST). The configurations run interleaved,
// several rounds; each row prints the throughput's median (min, max), the
// retransmitted segments, the packets the queues' kernel side dropped
// (`queue_dropped`, `user_dropped`), and the processor time per GB moved of the
// queue's program (the floor's process, the host's queue threads) and of the
// proxy stand-in's threads. The host serves on several threads (4 by default,
// 8 queues a thread), the flows spread over the queues by port and a queue
// with packets handed to the thread serving the fewest; the stand-in checks
// and wraps on as many threads, each way of a flow placed on its own;
// the floor serves one queue. Each run of several streams says how many of
// the host's queues and threads they took. Root and iperf3 only.
//   bench-ndis-bulk [seconds a run (10)] [rounds (5)] [host threads (4)]
//
// The namespaces and the machine root it made are removed on every exit, a
// stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT included; iperf3 and the floor
// are stopped by pid (their process groups), on such a stop too.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench-ndis.h"
#include "bench-run.h"
#include "bench-stats.h"
#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "platform/process/process.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"

namespace {

using ah_proxy::CLabNet;
namespace nd = bench::ndis;

struct SRun {
  double mbits = 0;
  double retransmits = 0;
  double queueCpuPerGb = 0, standCpuPerGb = 0;  // seconds of processor a GB moved
  nd::SQueueDrops drops;
  int busyQueues = 0;  // of the host's, that took a tenth of the packets or more
  int busyThreads = 0;  // of the host's, that took a tenth of its queue threads' processor time or more
  int busyWorkers = 0;  // of the stand-in's, that took a tenth of its workers' processor time or more
  // The share of a processor the busiest host queue thread and the busiest
  // stand-in worker took over the run (reading on between packets included).
  double busiestHost = 0, busiestWorker = 0;
  // The share of the machine's processor time its host took back during the run.
  double steal = 0;
  // The first stream's mean round trip as its sender's TCP measured it (us):
  // a stream moves at most its window a round trip.
  double rttUs = 0;
  std::string failed;
};

// The number after `"key":` following `after` in iperf3's JSON answer.
double JsonNumber(const std::string& text, const std::string& after, const std::string& key) {
  const auto at = text.find("\"" + after + "\"");
  if (at == std::string::npos) return -1;
  const auto k = text.find("\"" + key + "\"", at);
  if (k == std::string::npos) return -1;
  return std::strtod(text.c_str() + text.find(':', k) + 1, nullptr);
}

// One iperf3 client run from the calling thread's namespace (the workstation).
SRun Iperf(int seconds, int streams) {
  SRun r;
  const std::string program = platform::FindProgramOnPath("iperf3");
  for (int attempt = 0; attempt < 20; ++attempt) {
    platform::CProcess client;
    if (client.Start({.program = program,
                      .arguments = {"-c", "10.77.2.2", "-t", std::to_string(seconds), "-P", std::to_string(streams),
                                    "-J"},
                      .output = platform::ProcessOutput::kCapture}) != 0) {
      r.failed = "iperf3 cannot be started";
      return r;
    }
    nd::Made().Child(client.Pid());
    std::string out;
    char buffer[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 30);
    while (auto got = client.ReadOutput(buffer, sizeof buffer, deadline)) {
      if (*got == 0) break;
      out.append(buffer, *got);
    }
    nd::Made().Left(client.Pid());
    if (!client.Wait(std::chrono::seconds(5))) client.Stop();
    const double bits = JsonNumber(out, "sum_received", "bits_per_second");
    if (bits > 0) {
      r.mbits = bits / 1e6;
      r.retransmits = std::max(0.0, JsonNumber(out, "sum_sent", "retransmits"));
      r.rttUs = std::max(0.0, JsonNumber(out, "end", "mean_rtt"));
      r.failed.clear();
      return r;
    }
    // The server may not listen yet, or still be ending the run before.
    r.failed = "iperf3 gave no figure: " + out.substr(0, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return r;
}

struct SRow {
  std::string name;
  std::vector<SRun> runs;
};

void PrintRow(const SRow& row, int seconds) {
  std::vector<double> mbits, retrans, queueCpu, standCpu, busiestHost, busiestWorker, steal;
  unsigned long long queueDropped = 0, userDropped = 0;
  std::string failed;
  for (const SRun& r : row.runs) {
    if (!r.failed.empty()) {
      failed = r.failed;
      continue;
    }
    mbits.push_back(r.mbits);
    retrans.push_back(r.retransmits);
    queueCpu.push_back(r.queueCpuPerGb);
    standCpu.push_back(r.standCpuPerGb);
    busiestHost.push_back(r.busiestHost);
    busiestWorker.push_back(r.busiestWorker);
    steal.push_back(r.steal);
    queueDropped += r.drops.queueDropped;
    userDropped += r.drops.userDropped;
  }
  if (mbits.empty()) {
    std::printf("%-26s FAILED: %s\n", row.name.c_str(), failed.c_str());
    return;
  }
  std::printf("%-26s %8.0f Mbit/s (%6.0f, %6.0f)  retransmits %7.0f  queue cpu %6.2f s/GB  stand-in %6.2f s/GB  "
              "dropped %llu/%llu in %zu x %d s  steal %.0f %% (%.0f, %.0f)%s\n",
              row.name.c_str(), bench::Median(mbits), *std::min_element(mbits.begin(), mbits.end()),
              *std::max_element(mbits.begin(), mbits.end()), bench::Median(retrans), bench::Median(queueCpu),
              bench::Median(standCpu), queueDropped, userDropped, mbits.size(), seconds, 100 * bench::Median(steal),
              100 * *std::min_element(steal.begin(), steal.end()), 100 * *std::max_element(steal.begin(), steal.end()),
              failed.empty() ? "" : ("  (a run failed: " + failed + ")").c_str());
  if (bench::Median(busiestHost) > 0 || bench::Median(busiestWorker) > 0)
    std::printf("%-26s busiest host queue thread %3.0f %% of a processor, busiest stand-in worker %3.0f %%\n", "",
                100 * bench::Median(busiestHost), 100 * bench::Median(busiestWorker));
  std::fflush(stdout);
}

double Median(const SRow& row) {
  std::vector<double> v;
  for (const SRun& r : row.runs)
    if (r.failed.empty()) v.push_back(r.mbits);
  return v.empty() ? 0 : bench::Median(v);
}

int Run(int seconds, int rounds, int queues) {
  const std::string tag = "bulk" + std::to_string(::getpid());
  nd::MakeRoot("bench-ndis-bulk", tag);
  CLabNet net(tag);
  CLabNet::Enter(net.Workstation());
  platform::CProcess server;
  if (server.Start({.program = platform::FindProgramOnPath("ip"),
                    .arguments = {"netns", "exec", net.Host(), "iperf3", "-s"},
                    .output = platform::ProcessOutput::kDiscard}) != 0)
    throw std::runtime_error("iperf3 cannot be started in the protected host's namespace");
  nd::Made().Child(server.Pid());

  nd::ProtectTheLabNetwork();
  kndis::CRegistryStore store;
  kndis::CLinuxOs os;
  kndis::CDriverHost host(store, os);
  const std::vector<std::uint8_t> key(32, 0x42);
  constexpr std::uint32_t kUserId = 31;
  nd::AddTheUser(host, os, kUserId, key);

  // kind 0 plain, 1 the floor, 2-4 signed with the digest kind - 1 ... as named.
  struct SConfig {
    const char* name;
    DWORD algo;  // 0: no host
    bool floor;
    // The stand-in checks and signs GOST with the host's own hash rather than
    // the provider's: a peer as quick at GOST as the host, so that what the
    // streams show is the host's side.
    bool hostsHash = false;
  };
  const SConfig configs[] = {{"forwarded plainly", 0, false},
                             {"accept-all queue (floor)", 0, true},
                             {"signed, MD5", 2, false},
                             {"signed, CRC-32", 3, false},
                             {"signed, GOST", 1, false},
                             {"signed, GOST, stand-in as quick", 1, false, true}};
  std::map<std::pair<int, int>, SRow> rows;  // (config, streams)
  std::printf("iperf3 TCP from the workstation to the protected host, %d s a run, %d rounds interleaved; the host on "
              "%d thread(s) serving %zu queue(s), the floor on one queue\n",
              seconds, rounds, queues, kndis::CPacketQueue::QueuesFor(static_cast<std::size_t>(queues)));
  std::fflush(stdout);
  for (int round = 0; round < rounds; ++round) {
    for (int c = 0; c < static_cast<int>(std::size(configs)); ++c) {
      const SConfig& config = configs[c];
      for (int streams : {1, 4}) {
        SRow& row = rows[{c, streams}];
        row.name = std::string(config.name) + (streams == 1 ? ", 1 stream" : ", 4 streams");
        SRun r;
        const nd::SMachineTicks ticksBefore = nd::MachineTicks();
        if (config.algo == 0) {
          nd::ProxyForwards(net, true);
          std::unique_ptr<nd::CFloor> floor;
          if (config.floor) floor = std::make_unique<nd::CFloor>(4712);
          const nd::SQueueDrops before = nd::QueueDrops();
          const double cpu = floor ? nd::ProcessCpuSeconds(floor->Pid()) : 0;
          r = Iperf(seconds, streams);
          const nd::SQueueDrops after = nd::QueueDrops();
          r.drops = {after.queueDropped - before.queueDropped, after.userDropped - before.userDropped, {}};
          const double gb = r.mbits * seconds / 8 / 1000;
          if (floor && gb > 0) r.queueCpuPerGb = (nd::ProcessCpuSeconds(floor->Pid()) - cpu) / gb;
        } else {
          nd::ProxyForwards(net, false);
          nd::UseDigest(host, config.algo);
          ah_proxy::AhProxyOptions options;
          options.address = ah_proxy::kProxy;
          options.hostsInterface = "px1";
          options.algo = config.algo;
          options.keyOf = [&](std::uint32_t id) { return id == kUserId ? key : std::vector<std::uint8_t>{}; };
          // As many of the stand-in's workers as the host has queues: the
          // proxy's side is not to bound what the host's side can do.
          options.workers = static_cast<unsigned>(queues);
          if (config.hostsHash) options.gost = nd::HostsGost();
          std::unique_ptr<ah_proxy::CAhProxy> stand;
          const std::set<int> standThreads = nd::NewThreads(
              [&] { CLabNet::RunIn(net.Proxy(), [&] { stand = std::make_unique<ah_proxy::CAhProxy>(options); }); });
          kndis::CPacketQueue queue(host.Engine(), os, 4711, static_cast<std::size_t>(queues));
          const nd::SQueueDrops before = nd::QueueDrops();
          const double hostCpu = nd::HostQueueSeconds(), standCpu = nd::ThreadsSeconds(standThreads);
          const auto threadsBefore = nd::HostQueueThreadSeconds();
          const auto workersBefore = nd::NamedThreadSeconds("ahpx-worker", standThreads);
          const auto startedAt = std::chrono::steady_clock::now();
          r = Iperf(seconds, streams);
          const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
          const auto threadsAfter = nd::HostQueueThreadSeconds();
          const auto workersAfter = nd::NamedThreadSeconds("ahpx-worker", standThreads);
          r.busyWorkers = nd::BusyThreads(workersBefore, workersAfter);
          r.busiestHost = nd::BusiestThreadSeconds(threadsBefore, threadsAfter) / took;
          r.busiestWorker = nd::BusiestThreadSeconds(workersBefore, workersAfter) / took;
          const nd::SQueueDrops after = nd::QueueDrops();
          r.drops = {after.queueDropped - before.queueDropped, after.userDropped - before.userDropped, {}};
          r.busyQueues = nd::BusyQueues(before, after);
          r.busyThreads = nd::BusyThreads(threadsBefore, threadsAfter);
          const double gb = r.mbits * seconds / 8 / 1000;
          if (gb > 0) {
            r.queueCpuPerGb = (nd::HostQueueSeconds() - hostCpu) / gb;
            r.standCpuPerGb = (nd::ThreadsSeconds(standThreads) - standCpu) / gb;
          }
        }
        r.steal = nd::StealShare(ticksBefore, nd::MachineTicks());
        row.runs.push_back(r);
        // A flow's queue is picked by its port, and a queue with packets goes to
        // the thread that serves the fewest: the queues and threads the streams
        // took, and the stand-in's workers (each way of a flow on one); and how
        // much of a processor the busiest of each took, which tells the side
        // that bounds the run.
        std::string spread;
        if (config.algo != 0) {
          char busiest[128];
          std::snprintf(busiest, sizeof busiest, " (busiest %.0f %%)", 100 * r.busiestHost);
          spread = streams > 1 ? " on " + std::to_string(r.busyQueues) + " queue(s), " +
                                     std::to_string(r.busyThreads) + " thread(s)" + busiest
                               : std::string(" host thread") + busiest;
          std::snprintf(busiest, sizeof busiest, " (busiest %.0f %%)", 100 * r.busiestWorker);
          spread += streams > 1 ? ", stand-in " + std::to_string(r.busyWorkers) + " worker(s)" + busiest
                                : std::string(", stand-in worker") + busiest;
        }
        std::printf("  round %d: %-26s %8.0f Mbit/s, TCP round trip %.0f us%s; steal %.0f %%%s\n", round + 1,
                    row.name.c_str(), r.mbits, r.rttUs, spread.c_str(), 100 * r.steal,
                    r.failed.empty() ? "" : (" FAILED: " + r.failed).c_str());
        std::fflush(stdout);
      }
    }
  }
  std::printf("\n");
  for (const auto& [key_, row] : rows) PrintRow(row, seconds);
  const double floor1 = Median(rows[{1, 1}]);
  std::printf("\none stream beside the floor: MD5 %.0f %%, CRC-32 %.0f %%, GOST %.0f %% (goal for MD5 and CRC-32: >= "
              "80 %%)\nfour GOST streams beside one: %.2fx (goal: >= 3x); with the stand-in as quick at GOST as the host: "
              "%.2fx\n",
              floor1 > 0 ? 100 * Median(rows[{2, 1}]) / floor1 : 0, floor1 > 0 ? 100 * Median(rows[{3, 1}]) / floor1 : 0,
              floor1 > 0 ? 100 * Median(rows[{4, 1}]) / floor1 : 0,
              Median(rows[{4, 1}]) > 0 ? Median(rows[{4, 4}]) / Median(rows[{4, 1}]) : 0,
              Median(rows[{5, 1}]) > 0 ? Median(rows[{5, 4}]) / Median(rows[{5, 1}]) : 0);
  nd::Made().Left(server.Pid());
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(
      argc, argv,
      "Bulk TCP through the packet-signing host: iperf3 from a workstation namespace to a protected host behind a "
      "proxy namespace, one stream and four, plainly forwarded, through an accept-all netfilter queue (the floor) and "
      "signed by the host and checked by the proxy stand-in per digest, interleaved over several rounds; throughput "
      "median (min, max), retransmissions, the queues' dropped packets, processor time per GB of the queue's program "
      "and of the stand-in. Root and iperf3 only.",
      {{"seconds a run", 10, 1, 600}, {"rounds", 5, 1, 100}, {"host threads, a power of two", 4, 1, 64}},
      {.makeRoot = false});
  if ((benchRun[2] & (benchRun[2] - 1)) != 0) {
    std::fprintf(stderr, "bench-ndis-bulk: host threads must be a power of two, not %lld\n", benchRun[2]);
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench-ndis-bulk: network namespaces and the packet queue need root\n");
    return 2;
  }
  if (platform::FindProgramOnPath("iperf3").empty()) {
    std::fprintf(stderr, "bench-ndis-bulk: iperf3 is not installed (scripts/install-deps.sh installs it)\n");
    return 2;
  }
  nd::WatchSignals("bench-ndis-bulk");
  int result = 1;
  try {
    result = Run(benchRun.Int(0), benchRun.Int(1), benchRun.Int(2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-ndis-bulk: %s\n", e.what());
  }
  nd::Made().Remove();
  return result;
}
