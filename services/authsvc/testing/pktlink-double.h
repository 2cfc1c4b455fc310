// Test double of the driver control library: the same exports, checking their
// arguments as the library does, with a user table in memory in place of the
// driver. A test chooses the device's failures. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "authsvc/pktlink-api.h"

namespace pktlink_double {

struct Entry {
  DrvUserRecord record;
  std::vector<std::uint8_t> key;
};

struct Failures {
  DWORD openError = 0;     // the device cannot be opened: returned unmarked
  DWORD controlError = 0;  // the device control fails: returned marked
  std::optional<DWORD> result;  // returned as it is, after the argument checks
};

// Empties the table and clears the failures.
void Reset();
void SetFailures(const Failures& failures);
// The users the driver knows, by user ID.
std::map<std::uint32_t, Entry> Users();
int AddCalls();
int DelCalls();

// The service host's calls (state query, options, firewall, table clearing,
// registry reading), each written down as "<export> 0x<argument>" in order.
std::vector<std::string> HostCalls();
// The option word the state query reports and the options call sets.
DWORD OptionWord();
void SetOptionWord(DWORD options);
// Queues driver event records (whole records, head and extra data) for the
// next ProxyQueryBuffer.
void QueueEvents(const std::vector<std::uint8_t>& records, std::uint32_t count);

}  // namespace pktlink_double
