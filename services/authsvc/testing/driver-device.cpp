#include "authsvc/testing/driver-device.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "tools/pktlink-device-standin/device-standin.h"

namespace driver_device {
namespace {

// A null device stands for a driver that is gone. root is the machine root Reset last built a
// device for, and lock guards both.
struct State {
  std::mutex lock;
  std::unique_ptr<pktlink_standin::CDeviceStandin> device;
  std::filesystem::path root;
};

State& The() {
  static platform::TNeverDestroyed<State> state;
  return *state;
}

std::filesystem::path g_ownRoot;

void RemoveOwnRoot() {
  // The error_code form keeps a failed removal from throwing out of an exit handler, which would
  // end the process through std::terminate.
  std::error_code ec;
  std::filesystem::remove_all(g_ownRoot, ec);
}

// Never the machine's own root: a test without one gets a temporary root.
void EnsureMachineRoot() {
  const char* root = std::getenv("KELVO_MACHINE_ROOT");
  if (root != nullptr && *root != '\0') return;
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-driver-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary machine root");
  ::chmod(pattern.c_str(), 0755);
  g_ownRoot = pattern;
  std::atexit(RemoveOwnRoot);
  ::setenv("KELVO_MACHINE_ROOT", pattern.c_str(), 1);
}

// An NTSTATUS that reaches the caller as `error`.
NTSTATUS StatusFor(DWORD error) {
  const NTSTATUS candidates[] = {STATUS_ACCESS_DENIED,        STATUS_OBJECT_NAME_NOT_FOUND, STATUS_BUFFER_TOO_SMALL,
                                 STATUS_INVALID_SID,          STATUS_OBJECT_NAME_COLLISION, STATUS_INSUFFICIENT_RESOURCES,
                                 STATUS_DEVICE_NOT_CONNECTED, STATUS_INVALID_PARAMETER,     STATUS_UNSUCCESSFUL};
  // The first match wins, so error 5 gives STATUS_ACCESS_DENIED; an error that no candidate maps
  // to throws.
  for (NTSTATUS s : candidates) {
    if (RtlNtStatusToDosError(s) == error) return s;
  }
  throw std::invalid_argument("no driver status gives that error");
}

}  // namespace

void Reset() {
  std::lock_guard guard(The().lock);
  EnsureMachineRoot();
  const auto root = platform::MachineRoot();
  if (!The().device || The().root != root) {
    The().device.reset();
    The().device = std::make_unique<pktlink_standin::CDeviceStandin>();
    The().root = root;
  }
  The().device->SetUsers({});
  The().device->ClearFailures();
  The().device->ClearCalls();
}

void SetFailures(const Failures& failures) {
  std::lock_guard guard(The().lock);
  // An open error takes precedence: controlError is then ignored, and the user table and call
  // counts go with the device.
  if (failures.openError != 0) {
    if (failures.openError != 2) throw std::invalid_argument("a device that is gone answers 2");
    The().device.reset();
    return;
  }
  if (!The().device) The().device = std::make_unique<pktlink_standin::CDeviceStandin>();
  The().device->ClearFailures();
  if (failures.controlError != 0) The().device->Fail(0, StatusFor(failures.controlError));
}

std::map<std::uint32_t, Entry> Users() {
  std::lock_guard guard(The().lock);
  std::map<std::uint32_t, Entry> users;
  if (!The().device) return users;
  for (const auto& u : The().device->Users()) users[u.record.userId] = Entry{u.record, u.key};
  return users;
}

int AddCalls() {
  std::lock_guard guard(The().lock);
  return The().device ? The().device->CallCount(pktlink::kAddUser) : 0;
}

int DelCalls() {
  std::lock_guard guard(The().lock);
  return The().device ? The().device->CallCount(pktlink::kDelUser) : 0;
}

}  // namespace driver_device
