// The packet-signing driver for the engine's tests: the real control library
// talks to the driver's device stand-in, which this helper runs in the test's
// process under the test's machine root (a temporary one made for the process
// when the test has none). It gives the tests the user table the driver holds,
// the failures they choose and the calls the driver saw.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pktlink/pktlink.h"

namespace driver_device {

struct Entry {
  DrvUserRecord record;
  std::vector<std::uint8_t> key;
};

struct Failures {
  DWORD openError = 0;     // 2: the driver is not loaded (the device is gone)
  DWORD controlError = 0;  // every control call fails with this Windows code
};

// Starts the device when needed (again when the machine root changed), empties
// its table, its record of calls and the failures.
void Reset();
void SetFailures(const Failures& failures);
// The users the driver knows, by user ID.
std::map<std::uint32_t, Entry> Users();
// The add and delete requests that reached the driver.
int AddCalls();
int DelCalls();

}  // namespace driver_device
