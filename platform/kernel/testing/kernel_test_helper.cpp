// Acts on named kernel objects from a process of its own, for the kernel tests:
//   set-event NAME            opens the event and sets it
//   hold-event NAME READY     creates the event NAME, sets READY, then sleeps until killed
//   write-section NAME TEXT   opens the section and writes TEXT (with its zero) at its start
//   hold-mutex MUTEX EVENT    takes the mutex, sets the event, then sleeps until killed
//   take-mutex-and-exit NAME  takes the mutex and ends without releasing it
//   --uid N COMMAND ...       runs the command as user N (the caller must be root)
// Exits 0 on success, otherwise with the failing call's last error (100: bad arguments).
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/testing/run_as.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace {

int Fail() { return static_cast<int>(GetLastError() ? GetLastError() : 1); }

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
  return 100;
}
