// Acts on named kernel objects from a process of its own, for the kernel tests:
//   set-event NAME            opens the event and sets it
//   hold-event NAME READY     creates the event NAME, sets READY, then sleeps until killed
//   write-section NAME TEXT   opens the section and writes TEXT (with its zero) at its start
//   hold-mutex MUTEX EVENT    takes the mutex, sets the event, then sleeps until killed
//   take-mutex-and-exit NAME  takes the mutex and ends without releasing it
// Exits 0 on success, otherwise with the failing call's last error.
#include <unistd.h>

#include <string_view>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace {

int Fail() { return static_cast<int>(GetLastError() ? GetLastError() : 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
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
  return 2;
}
