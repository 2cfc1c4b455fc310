// Signing throughput of the packet-signing engine per digest and packet size
// (64, 512 and 1500 bytes of IP packet) against the bare digest of the same
// input through the same method (the engine's own GOST hash, OpenSSL's MD5,
// zlib's CRC-32), with one thread and with several (the digest needs no lock). Runs the pairs interleaved,
// several times, and prints the median (min, max) of each and the ratio. The
// GOST rows also run, interleaved with them, the same input through OpenSSL's
// "gostprov" provider in one `EVP_Digest` call each (the plain way to the same
// digest, which the engine used before it had its own), and `openssl speed` of
// the same input sizes through that provider runs afterwards.
//   bench-ndis-sign [packets per thread (20000)] [repetitions (5)] [threads (4)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/digest.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/engine/testing/provider-gost.h"
#include "pktlink/pktlink-records.h"

namespace {

using Clock = std::chrono::steady_clock;
using kndis::Bytes;

class CStore : public kndis::ISettingsStore {
 public:
  explicit CStore(DWORD algo) {
    Dword("Algo", algo);
    Dword("ProtectedNetworksCount", 1);
    Bytes n(16, 0);
    const std::uint32_t address = 0x0A000000, mask = 0xFF000000, proxy = 0xC0A80101;
    std::memcpy(n.data(), &address, 4);
    std::memcpy(n.data() + 4, &mask, 4);
    std::memcpy(n.data() + 8, &proxy, 4);
    values["ProtectedNetworks"] = {3, n};
  }
  std::optional<kndis::SValue> Read(bool tcpip, const std::string& name) override {
    if (tcpip) return std::nullopt;
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void WriteDword(const std::string&, DWORD) override {}
  void Dword(const std::string& name, DWORD v) {
    values[name] = {4, Bytes(reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4)};
  }
  std::map<std::string, kndis::SValue> values;
};

class COs : public kndis::IOsQueries {
 public:
  std::optional<kndis::SProcess> Process(std::uint32_t) override { return kndis::SProcess{1, 7, "bench", {}}; }
  std::vector<std::uint32_t> LocalAddresses() override { return {0xC0A8010A}; }
};

Bytes Frame(std::size_t ipLength, std::uint16_t port) {
  Bytes f(14 + ipLength, 0);
  f[12] = 0x08;
  std::uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  ip[2] = static_cast<std::uint8_t>(ipLength >> 8);
  ip[3] = static_cast<std::uint8_t>(ipLength);
  ip[8] = 64;
  ip[9] = 17;
  const std::uint8_t addresses[] = {192, 168, 1, 10, 10, 2, 3, 4};
  std::memcpy(ip + 12, addresses, 8);
  ip[20] = static_cast<std::uint8_t>(port >> 8);
  ip[21] = static_cast<std::uint8_t>(port);
  ip[23] = 53;
  kndis::SetIpHeaderChecksum(ip);
  return f;
}

using bench::Median;

template <typename F>
double PerSecond(unsigned threads, unsigned count, F&& work) {
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { work(t, count); });
  for (auto& th : pool) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return threads * count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Signing throughput of the packet-signing engine per digest and packet size (64, 512 and 1500 bytes of IP packet) against the bare digest of the same input through the same method, with one thread and with several (the digest needs no lock: a context per call). Runs the pairs interleaved, several times, and prints the median (min, max) of each and the ratio. The GOST rows also run the same input through OpenSSL's gostprov provider (one EVP_Digest a digest) beside them, and `openssl speed` of the same sizes through it afterwards. bench-ndis-sign [packets per thread (20000)] [repetitions (5)] [threads (4)]", {{"count", 20000}, {"repetitions", 5}, {"threads", 4}});
  const unsigned count = static_cast<unsigned>(benchRun[0]);
  const int repetitions = benchRun.Int(1);
  const unsigned threads = static_cast<unsigned>(benchRun[2]);
  std::printf("%-6s %5s %7s %26s %26s %7s %26s %9s\n", "digest", "bytes", "threads", "signed frames/s",
              "bare digests/s", "ratio", "provider digests/s", "bare/prov");
  for (DWORD algo : {1u, 2u, 3u}) {
    CStore store(algo);
    COs os;
    kndis::CEngine engine(store, os, [] { return 133000000000000000ull; }, std::filesystem::path("/nonexistent"));
    Bytes user(90 + 32, 0);
    const std::uint32_t id = 1, session = 7, proxy = 0xC0A80101;
    std::memcpy(user.data(), &id, 4);
    std::memcpy(user.data() + 4, &session, 4);
    const Bytes sid = kndis::UidSid(1000);
    std::memcpy(user.data() + 8, sid.data(), sid.size());
    user[76] = 32;
    std::memcpy(user.data() + 82, &pktlink::kNoProcess, 4);
    std::memcpy(user.data() + 86, &proxy, 4);
    DWORD bytes = 0;
    engine.Control(pktlink::kAddUser, user, bytes);
    for (std::size_t size : {64u, 512u, 1500u - 185u}) {
      const std::size_t input = 20 + 48 + size + 117;
      for (unsigned n : {1u, threads}) {
        std::vector<double> sign, bare, provider;
        for (int r = 0; r < repetitions; ++r) {
          sign.push_back(PerSecond(n, count, [&](unsigned t, unsigned c) {
            const Bytes f = Frame(size, static_cast<std::uint16_t>(1000 + t));
            for (unsigned i = 0; i < c; ++i) engine.Send(f, kndis::SOwner{true, 1000, 4242});
          }));
          bare.push_back(PerSecond(n, count, [&](unsigned, unsigned c) {
            Bytes in(input, 0x5A);
            std::uint8_t out[32];
            const std::span<const std::uint8_t> parts[] = {{in.data(), in.size()}};
            for (unsigned i = 0; i < c; ++i) kndis::ComputeIcv(algo, parts, out);
          }));
          if (algo == kndis::kAlgoGost)
            provider.push_back(PerSecond(n, count, [&](unsigned, unsigned c) {
              Bytes in(input, 0x5A);
              std::uint8_t out[32];
              for (unsigned i = 0; i < c; ++i) kndis::testing::ProviderGostDigest(in, out);
            }));
        }
        auto range = [](const std::vector<double>& v) {
          char text[64];
          std::snprintf(text, sizeof text, "%.0f (%.0f, %.0f)", Median(v), *std::min_element(v.begin(), v.end()),
                        *std::max_element(v.begin(), v.end()));
          return std::string(text);
        };
        std::printf("%-6u %5zu %7u %26s %26s %7.2f", algo, size, n, range(sign).c_str(), range(bare).c_str(),
                    Median(sign) / Median(bare));
        if (provider.empty())
          std::printf(" %26s %9s\n", "-", "-");
        else
          std::printf(" %26s %9.2f\n", range(provider).c_str(), Median(bare) / Median(provider));
      }
    }
  }
  std::printf("\nopenssl speed, same provider (input bytes of the three sizes):\n");
  std::fflush(stdout);
  for (std::size_t size : {64u, 512u, 1500u - 185u}) {
    const std::string command = "openssl speed -provider gostprov -provider default -seconds 1 -bytes " +
                                std::to_string(20 + 48 + size + 117) + " -evp md_gost94 2>/dev/null | tail -1";
    if (std::system(command.c_str()) != 0) std::printf("(openssl speed not available)\n");
  }
  return 0;
}
