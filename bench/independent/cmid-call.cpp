// Independent check of a cheap management call: cmidGetDbSize through libcmid
// against the management daemon stand-in on loopback, the time a call; beside it
// a raw client sending the same call's bytes to the same stand-in (the header:
// big-endian int32 4 and the call id; the answer: status and a 64-bit number),
// so the two differ by the client alone, and a raw TCP ping-pong of the same
// sizes (8 bytes out, 12 back) against a plain server thread, the floor of the
// loopback. Interleaved, glibc's defaults.
//
//   indep-cmid-call [calls (20000)] [repetitions (7)]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "indep.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using indep::Full;

// A server that answers every 8 bytes with 12, on one connection.
class CPingServer {
 public:
  CPingServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen, 1);
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char request[8], answer[12] = {};
      while (Full(fd, request, 8, false) && Full(fd, answer, 12, true)) {
      }
      ::close(fd);
    });
  }
  ~CPingServer() {
    m_thread.join();
    ::close(m_listen);
  }
  std::uint16_t Port() const { return m_port; }

 private:
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, "indep-cmid-call [calls (20000)] [repetitions (7)]");
  const long calls = indep::Arg(argc, argv, 1, 20000);
  const long repetitions = indep::Arg(argc, argv, 2, 7);
  std::printf("allocator: glibc's defaults\n");
  indep::CMachineRoot root;

  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  model.SetResult<rarod::CallId::GetDbSize>({std::uint64_t{123456789}});
  rarod_standin::CRarodStandin standin(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
  cmidConnectToRarod(host, port, 30);

  CPingServer ping;
  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(ping.Port());
  if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  char request[8] = {1, 2, 3, 4, 5, 6, 7, 8}, answer[12];

  // A raw client of the stand-in: the plain opening (the introduce call with an
  // empty principal, the unauthenticated authentication call with 0), then the
  // call's header alone, as the size call has no request fields.
  const int rawStandin = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(rawStandin, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  address.sin_port = htons(standin.Port());
  if (::connect(rawStandin, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  {
    char introduce[12] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    char unauthenticated[12] = {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0};
    char status[4];
    if (!Full(rawStandin, introduce, 12, true) || !Full(rawStandin, status, 4, false) ||
        !Full(rawStandin, unauthenticated, 12, true) || !Full(rawStandin, status, 4, false)) {
      std::fprintf(stderr, "the stand-in refused the raw opening\n");
      return 1;
    }
  }
  char sizeCall[8] = {0, 0, 0, 4, 0, 0, 0, static_cast<char>(144)};
  auto rawCall = [&] {
    if (!Full(rawStandin, sizeCall, 8, true) || !Full(rawStandin, answer, 12, false)) std::exit(1);
  };

  // Warm-up.
  for (int i = 0; i < 1000; ++i) {
    if (cmidGetDbSize() != 123456789) return 1;
    Full(raw, request, 8, true);
    Full(raw, answer, 12, false);
    rawCall();
  }
  if (answer[0] != 0 || answer[1] != 0 || answer[2] != 0 || answer[3] != 0) {
    std::fprintf(stderr, "the stand-in refused the raw call\n");
    return 1;
  }
  std::vector<double> path, anchor, standinRaw;
  for (long r = 0; r < repetitions; ++r) {
    double start = indep::Seconds();
    for (long i = 0; i < calls; ++i) (void)cmidGetDbSize();
    path.push_back((indep::Seconds() - start) / calls);
    start = indep::Seconds();
    for (long i = 0; i < calls; ++i) {
      if (!Full(raw, request, 8, true) || !Full(raw, answer, 12, false)) return 1;
    }
    anchor.push_back((indep::Seconds() - start) / calls);
    start = indep::Seconds();
    for (long i = 0; i < calls; ++i) rawCall();
    standinRaw.push_back((indep::Seconds() - start) / calls);
  }
  ::shutdown(raw, SHUT_RDWR);
  ::close(raw);
  indep::Print("cmidGetDbSize against the stand-in", path, "us", 1e6);
  indep::Print("raw client, the same call, the same stand-in", standinRaw, "us", 1e6);
  indep::Print("raw TCP 8 out, 12 back, plain server", anchor, "us", 1e6);
  std::printf("ratio to the raw client of the stand-in %.2fx, to the plain ping-pong %.2fx\n",
              indep::Of(path).median / indep::Of(standinRaw).median,
              indep::Of(path).median / indep::Of(anchor).median);
  ::close(rawStandin);
  return 0;
}
