// One line describing the running operating system for the log. The text is
// made by a pure function from a version record, so every branch can be tested
// with the record a given system reports; GetOSVersion fills the record from the
// running system (on Linux the kernel's own name and release, never a Windows
// name) and never throws: whatever fails gives "Unavailable".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ob {

struct COsVersionRecord {
  // Set on a system that is not Windows: its name, release and machine as the
  // kernel gives them; the Windows fields below are then not looked at.
  std::string systemName;
  std::string release;
  std::string machine;

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::wstring servicePack;
  std::uint16_t suiteMask = 0;
  std::uint8_t productType = 1;  // 1: workstation
  std::uint16_t architecture = 0;  // 9: AMD64, 6: Itanium
  // The product type of the edition, when the system tells it.
  std::optional<std::uint32_t> edition;
  bool serverR2 = false;
};

// The text for a record (see the version text rules of the host's log line).
std::string FormatOsVersion(const COsVersionRecord& record);
// The running system's text; "Unavailable" when it cannot be read.
std::string GetOSVersion();

}  // namespace ob
