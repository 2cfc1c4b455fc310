// The driver's events made visible: each time the driver signals its
// buffer-ready event, the queued events are read out, each is written to the
// event log under the source "Client Authentication Service" and to the
// service log, and one batch per read goes to the driver-message subscribers.
// The reading runs on the working thread; a waiting thread only waits and
// posts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authsvc-contract/rpc-contract.h"
#include "authsvc/auth-events.h"
#include "libpeer/host.h"
#include "rpccs/publisher.h"


namespace authsvc_host {

inline constexpr int kDriverMessageBatchSlot = 9;
inline constexpr int kUnsubscribeSlot = 17;
inline constexpr std::uint32_t kDriverEventId = 0x80000064;
inline constexpr wchar_t kDriverEventSource[] = L"Client Authentication Service";

// One event record as the driver returns it (52-byte head, extra data skipped).
struct CDrvEvent {
  std::uint32_t sourceAddress = 0;       // network order
  std::uint32_t destinationAddress = 0;  // network order
  std::uint8_t protocol = 0;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::int32_t user = 0;
  std::uint32_t processId = 0;
  std::uint32_t result = 0;
  std::uint8_t isSigned = 0;
  std::uint64_t timeStamp = 0;
  std::uint8_t reserved = 0;
  std::uint32_t session = 0;
};

// Reads `count` records from the block; a record that would run past its end
// throws CObError ERROR_INVALID_DATA.
std::vector<CDrvEvent> ParseDriverEvents(const std::uint8_t* data, std::size_t size, std::uint32_t count);

// The eleven insertion strings of the event-log entry of one event.
std::vector<std::wstring> DriverEventStrings(const CDrvEvent& event, const std::string& userName,
                                             const std::string& processName);
// The result's name ("<unknown>" without one).
std::string DriverResultName(std::uint32_t result);

// The records of one read, in buffer order, with the user names found.
class DriverMessageBatch : public authsvc::CSlotMessage {
 public:
  DriverMessageBatch() : CSlotMessage(kDriverMessageBatchSlot, nullptr) {}
  std::vector<authsvc_rpc::SDriverEvent> events;
};

class UnsubscribeEvent : public authsvc::CSlotMessage {
 public:
  explicit UnsubscribeEvent(std::int32_t subscriber)
      : CSlotMessage(kUnsubscribeSlot, std::make_shared<CNumericId>(static_cast<std::uint32_t>(subscriber), 0u)) {}
};

class DriverNotification {
 public:
  DriverNotification(IoServiceProvider& io, IPublisher& driverPublisher, IPublisher& networkPublisher);
  ~DriverNotification();
  DriverNotification(const DriverNotification&) = delete;
  DriverNotification& operator=(const DriverNotification&) = delete;

  // Ends the wait: no further read.
  void Cancel();
  // One read of the driver's queue (the completion of a signal); public for tests.
  void ReadEvents();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace authsvc_host
