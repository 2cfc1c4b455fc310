// A cheap management call through libcmid (an 8-byte request, a 12-byte answer:
// cmidGetDbSize) against a raw TCP ping-pong of the same bytes with TCP_NODELAY.
// Both talk to one raw loopback server that answers the opening and every call
// with fixed bytes, so the figures differ only by the client side. Runs the pair
// interleaved, several times; prints the median (min, max) of each and the ratio.
//   bench-cmid-call [calls per run (20000)] [repetitions (5)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-net.h"
#include "bench-stats.h"
#include "cmid/cmid.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::NoDelay;
using bench::ReadAll;
using bench::WriteAll;

// The server: the two opening calls (12 bytes each, answered with status 0),
// then 8-byte calls answered with status 0 and an 8-byte number.
void Serve(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      NoDelay(fd);
      char request[12];
      const char ok[4] = {0, 0, 0, 0};
      for (int i = 0; i < 2; ++i)
        if (!ReadAll(fd, request, 12) || !WriteAll(fd, ok, 4)) return (void)::close(fd);
      const char answer[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
      while (ReadAll(fd, request, 8) && WriteAll(fd, answer, 12)) {
      }
      ::close(fd);
    }).detach();
  }
}

double CallsPerSecond(int calls, const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::Of;
using bench::Stats;

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A cheap management call through libcmid (an 8-byte request, a 12-byte answer: cmidGetDbSize) against a raw TCP ping-pong of the same bytes with TCP_NODELAY. Both talk to one raw loopback server that answers the opening and every call with fixed bytes, so the figures differ only by the client side. Runs the pair interleaved, several times; prints the median (min, max) of each and the ratio. bench-cmid-call [calls per run (20000)] [repetitions (5)]", {{"calls", 20000}, {"repetitions", 5}});
  const int calls = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  sockaddr_in address{};
  const int listener = bench::ListenLoopback(address);
  if (listener < 0) return 1;
  std::thread(Serve, listener).detach();
  const unsigned short port = ntohs(address.sin_port);

  std::wstring host = L"127.0.0.1", portText = std::to_wstring(port);
  cmidConnectToRarod(host, portText, 60);

  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  NoDelay(raw);
  const char opening[12] = {0, 0, 0, 4};
  char status[4];
  for (int i = 0; i < 2; ++i)
    if (!WriteAll(raw, opening, 12) || !ReadAll(raw, status, 4)) return 1;
  const char request[8] = {0, 0, 0, 4, 0, 0, 0, (char)144};
  char answer[12];

  std::vector<double> project, anchor;
  for (int r = 0; r < repetitions; ++r) {
    project.push_back(CallsPerSecond(calls, [] { (void)cmidGetDbSize(); }));
    anchor.push_back(CallsPerSecond(calls, [&] {
      WriteAll(raw, request, 8);
      ReadAll(raw, answer, 12);
    }));
  }
  const Stats p = Of(project), a = Of(anchor);
  std::printf("cheap call: project %.1f us (min %.1f, max %.1f)  raw ping-pong %.1f us (min %.1f, max %.1f)  ratio %.2fx\n",
              1e6 / p.median, 1e6 / p.max, 1e6 / p.min, 1e6 / a.median, 1e6 / a.max, 1e6 / a.min, a.median / p.median);
  return 0;
}
