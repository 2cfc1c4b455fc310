// The network adapter list the network checks read: a seam of the library, so the
// platform's adapter list can be wired in and tests can hand in canned lists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace pktlink {

struct SAdapter {
  std::string name;                  // as the adapter list names it (ANSI)
  std::string description;
  std::vector<std::string> addresses;  // IPv4 address strings
};

// Fills the list; 0 or the Windows error of the failed listing.
using AdapterSource = std::function<DWORD(std::vector<SAdapter>&)>;

// The source in use: the platform's adapter list (GetAdaptersInfo) unless replaced.
AdapterSource& Adapters();

// The root below which the machine-identifier readers find their sources
// ("sys/block", "dev", "proc/self/mountinfo", "sys/firmware/dmi/tables/DMI"):
// the environment variable KELVO_MACHINE_SOURCES, or "/".
std::string SourcesRoot();

}  // namespace pktlink
