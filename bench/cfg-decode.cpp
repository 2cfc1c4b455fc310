// The authentication service's reading of a Kerberos configuration answer (the
// server's notification 12 and configuration answers, sent in clear): 1 MB and
// 16 MB (the frame limit) answers of many small realm sections decoded by the
// project's reader, beside a raw walk that copies the same fields out of the
// same bytes. Prints the median (min, max) of each and how the time grows from
// 1 MB to 16 MB: linear decoding stays near 16x.
//   bench-cfg-decode [repetitions (5)]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench-run.h"
#include "authproto/cfg-records.h"
#include "bench-stats.h"

namespace {

using Clock = std::chrono::steady_clock;
using authproto::Bytes;

// An answer of about `size` bytes: status 0, no keyed values, the realm, then
// realm sections of eight KDCs each.
Bytes Answer(std::size_t size) {
  authproto::CKrb5Ini record;
  record.realm = "EXAMPLE.TEST";
  for (std::size_t n = 0, bytes = 0; bytes < size; ++n) {
    authproto::RealmSection section;
    for (int k = 0; k < 8; ++k) section.emplace_back("kdc" + std::to_string(k) + ".example.test", "88");
    const std::string name = "R" + std::to_string(n) + ".EXAMPLE.TEST";
    bytes += 8 + name.size() + 8 * (8 + 17 + 2);
    record.realms.emplace(name, std::move(section));
  }
  return authproto::MakeAnswer(record);
}

std::uint32_t U32(const std::uint8_t*& p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  p += 4;
  return ntohl(v);
}
std::string Text(const std::uint8_t*& p) {
  const std::uint32_t n = U32(p);
  std::string s(reinterpret_cast<const char*>(p), n);
  p += n;
  return s;
}

// The anchor: the same fields copied out in one pass, no checks.
std::size_t RawWalk(const Bytes& answer) {
  const std::uint8_t* p = answer.data();
  std::size_t fields = 0;
  U32(p);                             // status
  for (std::uint32_t i = U32(p); i; --i) fields += Text(p).size() + Text(p).size();
  fields += Text(p).size();           // realm
  for (std::uint32_t r = U32(p); r; --r) {
    fields += Text(p).size();
    for (std::uint32_t k = U32(p); k; --k) fields += Text(p).size() + Text(p).size();
  }
  return fields;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The authentication service's reading of a Kerberos configuration answer (the server's notification 12 and configuration answers, sent in clear): 1 MB and 16 MB (the frame limit) answers of many small realm sections decoded by the project's reader, beside a raw walk that copies the same fields out of the same bytes. Prints the median (min, max) of each and how the time grows from 1 MB to 16 MB: linear decoding stays near 16x. bench-cfg-decode [repetitions (5)]", {{"repetitions", 5}}, {.pinAllocator = true});
  const int repetitions = benchRun.Int(0);
  double medians[2] = {};
  const std::size_t sizes[2] = {1u << 20, 16u << 20};
  for (int s = 0; s < 2; ++s) {
    const Bytes answer = Answer(sizes[s]);
    std::vector<double> project, anchor;
    std::size_t realms = 0, sink = 0;
    for (int r = 0; r < repetitions; ++r) {
      Bytes copy = answer;
      auto start = Clock::now();
      realms = authproto::ReadAnswer<authproto::CKrb5Ini>(copy)->realms.size();
      project.push_back(Seconds(start));
      start = Clock::now();
      sink += RawWalk(answer);
      anchor.push_back(Seconds(start));
    }
    const bench::Stats p = bench::Of(project), a = bench::Of(anchor);
    medians[s] = p.median;
    std::printf("%5.1f MB answer (%zu realms)  project %8.4f s (min %.4f, max %.4f)  anchor %8.4f s (min %.4f, max %.4f)"
                "  slower by %.2fx\n",
                static_cast<double>(answer.size()) / (1 << 20), realms, p.median, p.min, p.max, a.median, a.min, a.max,
                p.median / a.median);
    if (sink == 0) std::printf("(empty)\n");
  }
  std::printf("16 MB against 1 MB: %.1fx the time (linear: about 16x)\n", medians[1] / medians[0]);
  return 0;
}
