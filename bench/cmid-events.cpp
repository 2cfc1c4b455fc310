// A large answer through libcmid: cmidGetEvents2 returning 1k, 10k, 100k and 1M
// event records of about 97 bytes each, against a raw client that sends the same
// request bytes and only receives the answer's bytes. Both talk to one loopback
// server that answers every events call with as many records as the call asks
// for. A third figure decodes the same answer from bytes in memory (the
// byte-vector stream). Prints records per second, median (min, max), the time per
// record (linear in the count when it stays flat), and the peak memory one
// libcmid call adds to the process against the size of the records it decoded.
// Each size runs in a process of its own (the benchmark starts itself again for
// each), so the heap one size leaves does not move the next one's figure.
//   bench-cmid-events [repetitions (5)] [records (0: each size in turn)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-net.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "rarod/call-channel.h"
#include "rarod/calls.h"
#include "rarod/wire.h"
#include "commonlib/error.h"

namespace {

using Clock = std::chrono::steady_clock;
using rarod::Bytes;

using bench::NoDelay;
using bench::ReadAll;
using bench::WriteAll;

rarod::filter_t Filter(std::uint32_t count) {
  rarod::filter_t f;
  f.count = static_cast<std::int32_t>(count);
  return f;
}

// The bytes of an events call asking for count records, as the client sends them.
Bytes Request(std::uint32_t count) {
  Bytes bytes;
  rarod::CBytesStream stream(bytes);
  rarod::CWireWriter writer(stream);
  rarod::WriteCallHeader(writer, static_cast<std::int32_t>(rarod::CallId::GetEvents));
  writer.Put(Filter(count));
  return bytes;
}

// Where the record count sits in the request: the one word that differs between
// the requests for two counts.
std::size_t CountOffset() {
  const Bytes a = Request(0x01020304), b = Request(0x04030201);
  for (std::size_t i = 0; i + 4 <= a.size(); ++i)
    if (a[i] != b[i]) return i;
  std::abort();
}

// Status 0, the records, then the matching count.
Bytes Answer(std::uint32_t count) {
  std::vector<rarod::record_t> records(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    records[i] = {static_cast<std::int32_t>(i), 0x40000000u + i % 97, 3, 1700000000LL + i,
                  L"Host esx-" + std::to_wstring(i % 1000) + L" entered maintenance mode; the policy check passed for all.  "};
  }
  Bytes bytes;
  rarod::CBytesStream stream(bytes);
  rarod::CWireWriter writer(stream);
  writer(std::int32_t{0});
  writer.Put(records);
  writer(count);
  return bytes;
}

struct CServer {
  std::size_t requestSize, countAt;
  std::vector<std::pair<std::uint32_t, Bytes>> answers;
  const Bytes* For(std::uint32_t n) const {
    for (const auto& [count, bytes] : answers)
      if (count == n) return &bytes;
    return nullptr;
  }
  void Serve(int listener) const {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::thread([this, fd] {
        NoDelay(fd);
        char opening[12];
        const char ok[4] = {0, 0, 0, 0};
        for (int i = 0; i < 2; ++i)
          if (!ReadAll(fd, opening, 12) || !WriteAll(fd, ok, 4)) return (void)::close(fd);
        std::vector<char> request(requestSize);
        while (ReadAll(fd, request.data(), request.size())) {
          std::uint32_t wire = 0;
          std::memcpy(&wire, request.data() + countAt, 4);
          const Bytes* answer = For(ntohl(wire));
          if (!answer || !WriteAll(fd, answer->data(), answer->size())) break;
        }
        ::close(fd);
      }).detach();
    }
  }
};

double RecordsPerSecond(std::uint32_t records, const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return records / std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's resident peak and size now (KiB); the peak can be reset to the
// size now, so a call's own peak is measured.
long StatusKiB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long value = 0;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
  }
  std::fclose(f);
  return value;
}
void ResetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// What the decoded records hold: the vector and each text's storage.
std::size_t DecodedBytes(const std::vector<rarod::record_t>& records) {
  std::size_t bytes = records.capacity() * sizeof(rarod::record_t);
  for (const auto& r : records) {
    if (r.text.capacity() * sizeof(wchar_t) >= sizeof(rarod::record_t::text))  // not inside the string object
      bytes += (r.text.capacity() + 1) * sizeof(wchar_t);
  }
  return bytes;
}

}  // namespace

int Run(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A large answer through libcmid: cmidGetEvents2 returning 1k, 10k, 100k and 1M event records of about 97 bytes each, each size in a process of its own, against a raw client that sends the same request bytes and only receives the answer's bytes. Both talk to one loopback server that answers every events call with as many records as the call asks for. A third figure decodes the same answer from bytes in memory (the byte-vector stream). Prints records per second, median (min, max), the time per record (linear in the count when it stays flat), and the peak memory one libcmid call adds to the process against the size of the records ...", {{"repetitions", 5}, {"records (0: 1k, 10k, 100k and 1M, each in a process of its own)", 0, 0, 1000000}}, {.pinAllocator = true});
  const int repetitions = benchRun.Int(0);
  const std::uint32_t all[] = {1000, 10000, 100000, 1000000};
  if (benchRun[1] == 0) {
    // Each size in a fresh process: the program again with that size.
    for (const std::uint32_t n : all) {
      std::string reps = std::to_string(repetitions), count = std::to_string(n);
      char* const args[] = {argv[0], reps.data(), count.data(), nullptr};
      std::fflush(stdout);
      const pid_t child = ::fork();
      if (child < 0) return 1;
      if (child == 0) {
        ::execv("/proc/self/exe", args);
        ::_exit(127);
      }
      int status = 0;
      if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench-cmid-events: the run of %u records failed\n", n);
        return 1;
      }
    }
    return 0;
  }
  const std::vector<std::uint32_t> sizes{static_cast<std::uint32_t>(benchRun[1])};
  CServer server{Request(0).size(), CountOffset(), {}};
  for (std::uint32_t n : sizes) server.answers.emplace_back(n, Answer(n));

  sockaddr_in address{};
  const int listener = bench::ListenLoopback(address);
  if (listener < 0) return 1;
  std::thread([&server, listener] { server.Serve(listener); }).detach();

  std::wstring host = L"127.0.0.1", port = std::to_wstring(ntohs(address.sin_port));
  cmidConnectToRarod(host, port, 60);
  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  NoDelay(raw);
  const char opening[12] = {0, 0, 0, 4};
  char status[4];
  for (int i = 0; i < 2; ++i)
    if (!WriteAll(raw, opening, 12) || !ReadAll(raw, status, 4)) return 1;

  for (std::uint32_t n : sizes) {
    const Bytes request = Request(n);
    const Bytes& answer = *server.For(n);
    std::vector<char> received(answer.size());
    std::vector<double> project, anchor, memory;
    long peakKiB = 0;
    std::size_t decoded = 0;
    for (int r = 0; r < repetitions; ++r) {
      if (r == 0) {
        // One call alone for its peak memory: what it adds above the process as it was.
        ResetPeak();
        const long base = StatusKiB("VmRSS:");
        std::vector<rarod::record_t> records;
        cmidGetEvents2(Filter(n), n, &records);
        peakKiB = StatusKiB("VmHWM:") - base;
        decoded = DecodedBytes(records);
      }
      project.push_back(RecordsPerSecond(n, [&] {
        std::vector<rarod::record_t> records;
        const unsigned matching = cmidGetEvents2(Filter(n), n, &records);
        if (records.size() != n || matching != n) std::abort();
      }));
      anchor.push_back(RecordsPerSecond(n, [&] {
        if (!WriteAll(raw, request.data(), request.size()) || !ReadAll(raw, received.data(), received.size()))
          std::abort();
      }));
      memory.push_back(RecordsPerSecond(n, [&] {
        Bytes bytes(answer.begin() + 4, answer.end() - 4);
        const auto records = ob_wire::Decode<std::vector<rarod::record_t>>(std::move(bytes));
        if (records.size() != n) std::abort();
      }));
    }
    const bench::Stats p = bench::Of(project), a = bench::Of(anchor), m = bench::Of(memory);
    std::printf("%7u records (%5.1f bytes each): project %9.0f records/s (min %.0f, max %.0f, %.3f us a record)  "
                "raw receive %9.0f (min %.0f, max %.0f)  ratio %.2fx  in-memory decode %9.0f records/s  "
                "peak %ld KiB for %zu KiB decoded (%.2fx)\n",
                n, static_cast<double>(answer.size()) / n, p.median, p.min, p.max, 1e6 / p.median, a.median, a.min,
                a.max, a.median / p.median, m.median, peakKiB, decoded / 1024,
                static_cast<double>(peakKiB) * 1024 / static_cast<double>(decoded));
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const CObError& e) {
    std::fprintf(stderr, "bench-cmid-events: %s\n", e.What().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-cmid-events: %s\n", e.what());
  }
  return 1;
}
