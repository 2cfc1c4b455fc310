// Acts on named kernel objects from a process of its own, for the kernel tests:
//   set-event NAME            opens the event and sets it
//   hold-event NAME READY     creates the event NAME, sets READY, then sleeps until killed
//   write-section NAME TEXT   opens the section and writes TEXT (with its zero) at its start
//   hold-mutex MUTEX EVENT    takes the mutex, sets the event, then sleeps until killed
//   take-mutex-and-exit NAME  takes the mutex and ends without releasing it
//   plant NAME                creates the event NAME, prints the last error, then waits
//                             until its standard input ends
//   lock-files FOLDER...      takes an exclusive lock on every file of the folders it
//                             can open, prints "locked N", then waits until its
//                             standard input ends
//   --uid N COMMAND ...       runs the command as user N (the caller must be root)
// Exits 0 on success, otherwise with the failing call's last error (100: bad arguments).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/testing/run_as.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace {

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
  if (command == "plant") {
    [[maybe_unused]] const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, argv[2]);
    std::cout << GetLastError() << std::endl;  // 0, ERROR_ALREADY_EXISTS or the failure
    WaitForInputEnd();
    return 0;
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
