// Acts on named kernel objects from a process of its own, for the kernel tests:
//   set-event NAME            opens the event and sets it
//   hold-event NAME READY     creates the event NAME, sets READY, then sleeps until killed
//   write-section NAME TEXT   opens the section and writes TEXT (with its zero) at its start
//   hold-mutex MUTEX EVENT    takes the mutex, sets the event, then sleeps until killed
//   take-mutex-and-exit NAME  takes the mutex and ends without releasing it
//   create-event-and-leave NAME  creates the event NAME and ends through LeaveProcess,
//                             its handle left open
//   plant NAME                creates the event NAME, prints the last error, then waits
//                             until its standard input ends
//   lock-files FOLDER...      takes an exclusive lock on every file of the folders it
//                             can open, prints "locked N", then waits until its
//                             standard input ends
//   squat ROOT NAME...        plants what another user can under the names of the
//                             machine root ROOT: files where an earlier release kept
//                             them (a hash of the root and the name in /dev/shm), the
//                             names in every machine folder it finds, the machine
//                             root's link; prints "planted N" (N: what it could put
//                             inside a machine folder or the machine root), then
//                             waits until its standard input ends
//   hold-event-quietly NAME   creates the event NAME, prints "held", then sleeps
//   hold-connections SOCKET N connects N times to the Unix socket SOCKET and sends
//                             nothing, prints "connected K" (K: the connects that
//                             succeeded), then waits until its standard input ends
//   --uid N COMMAND ...       runs the command as user N (the caller must be root)
// Exits 0 on success, otherwise with the failing call's last error (100: bad arguments).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/testing/run_as.h"
#include "platform/base/errors.h"
#include "platform/fault/fault.h"
#include "platform/kernel/kernel.h"

namespace {

std::string Hash64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

int Fail() { return static_cast<int>(GetLastError() ? GetLastError() : 1); }

void WaitForInputEnd() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv)) return 101;
  if (argc < 3) return 100;
  const std::string_view command = argv[1];
  if (command == "set-event") {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!event || !SetEvent(event)) return Fail();
    CloseHandle(event);
    return 0;
  }
  if (command == "hold-event" && argc == 4) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!event || !ready || !SetEvent(ready)) return Fail();
    for (;;) ::pause();
  }
  if (command == "write-section" && argc == 4) {
    HANDLE section = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[2]);
    if (!section) return Fail();
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) return Fail();
    std::memcpy(view, argv[3], std::strlen(argv[3]) + 1);
    UnmapViewOfFile(view);
    CloseHandle(section);
    return 0;
  }
  if (command == "hold-mutex" && argc == 4) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!mutex || !ready || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0 || !SetEvent(ready)) return Fail();
    for (;;) ::pause();
  }
  if (command == "take-mutex-and-exit") {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return Fail();
    ::_exit(0);
  }
  if (command == "create-event-and-leave") {
    if (!CreateEventA(nullptr, TRUE, FALSE, argv[2])) return Fail();
    platform::LeaveProcess(0);
  }
  if (command == "plant") {
    [[maybe_unused]] const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    std::cout << GetLastError() << std::endl;  // 0, ERROR_ALREADY_EXISTS or the failure
    WaitForInputEnd();
    return 0;
  }
  if (command == "squat") {
    const std::filesystem::path root = argv[2];
    int planted = 0;
    for (int i = 3; i < argc; ++i) {
      const std::string name = argv[i];
      const int old = ::open(("/dev/shm/kelvo-" + Hash64(root.native()) + "-" + Hash64(name)).c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (old >= 0) {
        ::ftruncate(old, 8192);
        ::close(old);
      }
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        if (entry.path().filename().native().rfind("kelvo-m-", 0) != 0) continue;
        for (const std::string& file : {"g-" + Hash64(name), Hash64(name), name}) {
          const int fd = ::open((entry.path() / file).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd >= 0) {
            ++planted;
            ::close(fd);
          }
        }
      }
    }
    if (::symlink("/dev/shm", (root / "objects.shm").c_str()) == 0) ++planted;
    std::cout << "planted " << planted << std::endl;
    WaitForInputEnd();
    return 0;
  }
  if (command == "hold-connections" && argc == 4) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    const int count = std::atoi(argv[3]);
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      held.push_back(fd);
    }
    std::cout << "connected " << held.size() << std::endl;
    WaitForInputEnd();
    return 0;
  }
  if (command == "hold-event-quietly") {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    if (!event) return Fail();
    std::cout << "held" << std::endl;
    for (;;) ::pause();
  }
  if (command == "lock-files") {
    int locked = 0;
    std::vector<int> held;
    for (int i = 2; i < argc; ++i) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ++locked;
        held.push_back(fd);
      }
    }
    std::cout << "locked " << locked << std::endl;
    WaitForInputEnd();
    return 0;
  }
  return 100;
}
