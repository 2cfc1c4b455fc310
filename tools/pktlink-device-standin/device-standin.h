// A stand-in of the packet-signing driver's control device, for tests: it serves
// "\\.\KelvoNdisDriver" under the current machine root with the blocks of the
// driver's control codes. The client build ('C') serves the 17 client codes over
// a user table in memory and fails the others with STATUS_UNSUCCESSFUL; the
// server builds ('P' proxy, 'V' vCenter) serve every code, with rule, user, hash
// and accelerator tables and the reload of "PersistentRules".
//
// A test chooses failures (a status for a code, for some or every call), sees
// every block that was sent with its answer, and reads or sets the tables.
// Bounded as the platform's device server is (connections, block size, idle
// time-out), plus at most 1024 queued events and 4096 entries per table.
// All members may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pktlink/pktlink-records.h"
#include "platform/device/device.h"

namespace pktlink_standin {

struct SUser {
  DrvUserRecord record;  // as the add request carried it
  std::vector<std::uint8_t> key;
};

struct SProxyUser {
  std::uint32_t userId;
  std::vector<std::uint8_t> key;
};

struct SCall {
  DWORD code;
  std::vector<std::uint8_t> input;   // the bytes sent
  DWORD outputLength;
  NTSTATUS status;
  std::vector<std::uint8_t> output;  // the bytes answered
};

struct SProxyMac {
  std::uint32_t gateway;
  std::array<std::uint8_t, 6> mac;
};

// The fingerprint the driver reports for a stored key.
std::uint32_t KeyFingerprint(const std::vector<std::uint8_t>& key);

class CDeviceStandin {
 public:
  // Starts serving; throws std::system_error when the device is served already.
  explicit CDeviceStandin(std::uint8_t kind = pktlink::kKindClient, platform::device::SLimits limits = {});
  ~CDeviceStandin();
  CDeviceStandin(const CDeviceStandin&) = delete;
  CDeviceStandin& operator=(const CDeviceStandin&) = delete;

  // Failures: the next `times` calls of `code` (every code when 0; every call when
  // times is -1) answer `status` without being carried out.
  void Fail(DWORD code, NTSTATUS status, int times = -1);
  void ClearFailures();

  // Every call so far, oldest first.
  std::vector<SCall> Calls() const;
  int CallCount(DWORD code) const;
  void ClearCalls();
  // Run once after the next table probe was answered and before the read: a test
  // changes the table there.
  void AfterNextProbe(std::function<void()> action);

  DrvStateRecord State() const;
  void SetState(const DrvStateRecord& state);
  std::vector<SUser> Users() const;
  void SetUsers(std::vector<SUser> users);
  std::vector<DrvSessionRecord> Sessions() const;
  void SetSessions(std::vector<DrvSessionRecord> sessions);
  // Events as the driver queues them: the header (its text length set from the
  // text) and the text.
  void QueueEvent(const DrvEventRecord& header, const std::vector<std::uint8_t>& text);
  std::vector<std::vector<std::uint8_t>> Events() const;
  std::optional<SProxyMac> ProxyMac(std::uint32_t server) const;
  std::optional<DWORD> LastFirewallCommand() const;

  std::vector<DrvRuleRecord> Rules() const;
  void SetRules(std::vector<DrvRuleRecord> rules);
  std::vector<SProxyUser> ProxyUsers() const;
  std::vector<DrvHashRecord> Hashes() const;
  std::vector<DrvAcceleratorRecord> Accelerators() const;
  // What code 0x0C writes into the caller's record.
  void SetRealData(const DrvRealDataRecord& data);

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace pktlink_standin
