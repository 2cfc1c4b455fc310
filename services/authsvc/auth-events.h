// The events and requests that reach an authentication client over the
// service's bus, and the completion of a level request.
//
// Each message kind takes one visitor slot (counted from 0): 1 session query,
// 2 principal query, 3 disconnect, 4 start time changed, 5 level changed (the
// server's per-user method 9), 6 level request, 7 server message (method 10),
// 8 the server's per-user method 11, 15 network state (the server link's ServerStateMessage), 19 the message of the
// last client to let go of the I/O service. A client overrides the slots it
// serves; a query's answer fields are written by the receiving clients, one at
// a time on the publishing thread, and read by the publisher's caller after
// Publish returns.
//
// LevelCompletion is shared between the working thread, which completes it,
// and the waiting RPC thread; it takes its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rpccs/messages.h"

namespace authsvc {

inline constexpr int kQuerySessionSlot = 1;
inline constexpr int kQueryPrincipalSlot = 2;
inline constexpr int kDisconnectSlot = 3;
inline constexpr int kStartTimeChangedSlot = 4;
inline constexpr int kLevelChangedSlot = 5;
inline constexpr int kRequestLevelSlot = 6;
inline constexpr int kServerMessageSlot = 7;
inline constexpr int kUserMethod11Slot = 8;
inline constexpr int kNetworkStateSlot = 15;
inline constexpr int kLastHolderSlot = 19;

// Calls the visitor's operation of the given slot.
void VisitSlot(IMessageVisitor& visitor, int slot, const IMessage& message);

// A message with an optional destination that calls one slot.
class CSlotMessage : public IMessage {
 public:
  CSlotMessage(int slot, NumericIdPtr destination) : m_slot(slot), m_destination(std::move(destination)) {}
  const CNumericId* DestinationId() const override { return m_destination.get(); }
  void Accept(IMessageVisitor& visitor) const override { VisitSlot(visitor, m_slot, *this); }
  int Slot() const { return m_slot; }

 private:
  int m_slot;
  NumericIdPtr m_destination;
};

// To every client: the client showing this terminal session fills the answer.
class SessionQuery : public CSlotMessage {
 public:
  explicit SessionQuery(std::uint32_t terminalSessionId)
      : CSlotMessage(kQuerySessionSlot, nullptr), terminalSessionId(terminalSessionId) {}
  const std::uint32_t terminalSessionId;
  mutable bool found = false;
  mutable std::uint32_t flags = 0;
};

// To every client: the client holding this (non-zero) user ID fills the text.
class PrincipalQuery : public CSlotMessage {
 public:
  explicit PrincipalQuery(std::uint32_t userId) : CSlotMessage(kQueryPrincipalSlot, nullptr), userId(userId) {}
  const std::uint32_t userId;
  mutable std::string principal;
};

class DisconnectEvent : public CSlotMessage {
 public:
  explicit DisconnectEvent(NumericIdPtr destination = nullptr) : CSlotMessage(kDisconnectSlot, std::move(destination)) {}
};

class StartTimeChangedEvent : public CSlotMessage {
 public:
  explicit StartTimeChangedEvent(std::int64_t startTime)
      : CSlotMessage(kStartTimeChangedSlot, nullptr), startTime(startTime) {}
  const std::int64_t startTime;
};

// A per-user notification of the server (methods 9, 10, 11), addressed to the
// client filed under (user ID, 0). Null for any other method.
class UserNotification : public CSlotMessage {
 public:
  static std::shared_ptr<UserNotification> FromServer(std::uint32_t method, std::uint32_t userId, Bytes data);
  UserNotification(int slot, std::uint32_t userId, Bytes data);
  const std::uint32_t userId;
  const Bytes data;
};


// Published by the last client holding the I/O service, to (-1, -1).
class LastHolderMessage : public CSlotMessage {
 public:
  LastHolderMessage();
};

// The result of a level request, shared by the request step and its waiter.
// Completed at most once; a second completion throws CObError
// ERROR_INVALID_STATE. When the request step lets go of its last reference
// without completing (the step failed before or while sending), the waiter is
// woken with ERROR_OPERATION_ABORTED instead of waiting for ever.
class LevelCompletion {
 public:
  struct Result {
    std::int32_t code = 0;  // 0: success
    std::string text;
  };

  // The pair: the completion the step holds and the waiter's view of it.
  class Waiter;
  static std::pair<std::shared_ptr<LevelCompletion>, std::shared_ptr<Waiter>> Make();
  ~LevelCompletion();

  void Succeed();
  void Fail(std::int32_t code, const std::string& text);

 private:
  struct State;
  explicit LevelCompletion(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

class LevelCompletion::Waiter {
 public:
  // The result, or WAIT_TIMEOUT when none came within `bound`.
  Result Wait(std::chrono::milliseconds bound);

 private:
  friend class LevelCompletion;
  explicit Waiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

class LevelRequest : public CSlotMessage {
 public:
  LevelRequest(NumericIdPtr destination, std::int32_t level, std::shared_ptr<LevelCompletion> completion)
      : CSlotMessage(kRequestLevelSlot, std::move(destination)), level(level), completion(std::move(completion)) {}
  const std::int32_t level;
  const std::shared_ptr<LevelCompletion> completion;
};

// The next provisional address of a new client: (2, 1), (3, 1) ... (4096, 1),
// then (2, 1) again. Any thread.
NumericIdPtr NextProvisionalId();

}  // namespace authsvc
