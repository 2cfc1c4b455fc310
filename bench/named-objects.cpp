// Named objects and the service supervisor's open, per second: CreateMutexW of a
// fresh name with CloseHandle, OpenMutexW of an existing mutex with CloseHandle
// (unprefixed and "Global\"), and OpenSCManagerW with CloseServiceHandle, against
// raw anchors doing the same kind of work: a file in /dev/shm made, locked, mapped
// and removed; a Unix socket connected to a local server with one round trip.
// Runs each pair interleaved, several times; prints the median (min, max) of each
// and the ratio.
//   bench-named-objects [calls per run (2000)] [repetitions (5)]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/service/service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::PerSecond;

void Report(const char* what, const std::vector<double>& project, const std::vector<double>& anchor) {
  const bench::Stats p = bench::Of(project), a = bench::Of(anchor);
  std::printf("%-22s project %9.0f/s (min %.0f, max %.0f)  raw %9.0f/s (min %.0f, max %.0f)  slower by %.2fx\n", what,
              p.median, p.min, p.max, a.median, a.min, a.max, a.median / p.median);
}

// The raw anchor of a named object: what one costs the kernel at least.
void RawObject(int i) {
  const std::string path = "/dev/shm/kelvo-bench-raw-" + std::to_string(::getpid()) + "-" + std::to_string(i);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::ftruncate(fd, 4096);
  ::flock(fd, LOCK_SH);
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::munmap(page, 4096);
  ::unlink(path.c_str());
  ::close(fd);
}

// A server answering each 8-byte message with the same bytes, one thread per
// connection, as a supervisor does.
void EchoServer(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::thread([fd] {
      char buffer[8];
      while (::recv(fd, buffer, sizeof buffer, MSG_WAITALL) == sizeof buffer) ::send(fd, buffer, sizeof buffer, 0);
      ::close(fd);
    }).detach();
  }
}

void RawConnect(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  char buffer[8] = {};
  ::send(fd, buffer, sizeof buffer, 0);
  ::recv(fd, buffer, sizeof buffer, MSG_WAITALL);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Named objects and the service supervisor's open, per second: CreateMutexW of a fresh name with CloseHandle, OpenMutexW of an existing mutex with CloseHandle (unprefixed and \"Global\\\"), and OpenSCManagerW with CloseServiceHandle, against raw anchors doing the same kind of work: a file in /dev/shm made, locked, mapped and removed; a Unix socket connected to a local server with one round trip. Runs each pair interleaved, several times; prints the median (min, max) of each and the ratio. bench-named-objects [calls per run (2000)] [repetitions (5)]", {{"calls", 2000}, {"repetitions", 5}});
  const int calls = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  // The run's folder; its machine root is "machine" inside it, and both go at the end.
  const fs::path folder = benchRun.Folder();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (folder / "echo.sock").native();
  std::strcpy(address.sun_path, socketPath.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    return 1;
  }
  std::thread(EchoServer, listener).detach();

  HANDLE held = CreateMutexW(nullptr, FALSE, L"bench-held");
  HANDLE heldGlobal = CreateMutexW(nullptr, FALSE, L"Global\\bench-held");
  SC_HANDLE warm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);  // starts the supervisor
  if (!held || !heldGlobal || !warm) return 1;

  std::vector<double> create, createGlobal, open, openGlobal, manager, rawObject, rawObject2, rawObject3, rawObject4,
      rawConnect;
  for (int r = 0; r < repetitions; ++r) {
    create.push_back(PerSecond(calls, [&](int i) {
      const std::wstring name = L"bench-" + std::to_wstring(r) + L"-" + std::to_wstring(i);
      CloseHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
    }));
    rawObject.push_back(PerSecond(calls, RawObject));
    createGlobal.push_back(PerSecond(calls, [&](int i) {
      const std::wstring name = L"Global\\bench-" + std::to_wstring(r) + L"-" + std::to_wstring(i);
      CloseHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
    }));
    rawObject2.push_back(PerSecond(calls, RawObject));
    open.push_back(PerSecond(calls, [&](int) { CloseHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"bench-held")); }));
    rawObject3.push_back(PerSecond(calls, RawObject));
    openGlobal.push_back(
        PerSecond(calls, [&](int) { CloseHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\bench-held")); }));
    rawObject4.push_back(PerSecond(calls, RawObject));
    manager.push_back(PerSecond(calls / 4, [&](int) { CloseServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)); }));
    rawConnect.push_back(PerSecond(calls / 4, [&](int) { RawConnect(address); }));
  }
  Report("CreateMutexW", create, rawObject);
  Report("CreateMutexW Global", createGlobal, rawObject2);
  Report("OpenMutexW", open, rawObject3);
  Report("OpenMutexW Global", openGlobal, rawObject4);
  Report("OpenSCManagerW", manager, rawConnect);
  CloseServiceHandle(warm);
  CloseHandle(held);
  CloseHandle(heldGlobal);
  return 0;
}
