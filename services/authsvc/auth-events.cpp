/*
 * Turns a message's slot number into a call on a visitor, builds per-user notifications from
 * server methods, and carries the outcome of one level request between two threads.
 * LevelCompletion and its Waiter share one State: the completing side stores a result under the
 * state's lock and signals, and the waiter sleeps until the result is there or its time runs out.
 * The first stored result is final. Provisional ids come from one locked counter for the whole
 * process.
 */
#include "authsvc/auth-events.h"

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace authsvc {

void VisitSlot(IMessageVisitor& visitor, int slot, const IMessage& message) {
  using Visit = void (IMessageVisitor::*)(const IMessage&);
  static constexpr Visit kSlots[20] = {
      &IMessageVisitor::VisitSlot0,  &IMessageVisitor::VisitSlot1,      &IMessageVisitor::VisitSlot2,
      &IMessageVisitor::VisitSlot3,  &IMessageVisitor::VisitSlot4,      &IMessageVisitor::VisitSlot5,
      &IMessageVisitor::VisitSlot6,  &IMessageVisitor::VisitSlot7,      &IMessageVisitor::VisitSlot8,
      &IMessageVisitor::VisitSlot9,  &IMessageVisitor::OnPeerConnected, &IMessageVisitor::OnPeerError,
      &IMessageVisitor::VisitSlot12, &IMessageVisitor::OnData,          &IMessageVisitor::VisitSlot14,
      &IMessageVisitor::OnServerState, &IMessageVisitor::VisitSlot16,   &IMessageVisitor::VisitSlot17,
      &IMessageVisitor::VisitSlot18, &IMessageVisitor::OnStop,
  };
  // The table holds 20 entries, so 19 is the last usable slot; -1 or 20 is dropped silently
  // instead of indexing outside it.
  if (slot < 0 || slot >= 20) return;
  (visitor.*kSlots[slot])(message);
}

std::shared_ptr<UserNotification> UserNotification::FromServer(std::uint32_t method, std::uint32_t userId,
                                                               Bytes data) {
  int slot = 0;
  switch (method) {
    case 9: slot = kLevelChangedSlot; break;
    case 10: slot = kServerMessageSlot; break;
    case 11: slot = kUserMethod11Slot; break;
    default: return nullptr;
  }
  return std::make_shared<UserNotification>(slot, userId, std::move(data));
}

UserNotification::UserNotification(int slot, std::uint32_t userId, Bytes data)
    : CSlotMessage(slot, std::make_shared<CNumericId>(userId, 0u)), userId(userId), data(std::move(data)) {}

LastHolderMessage::LastHolderMessage()
    : CSlotMessage(kLastHolderSlot, std::make_shared<CNumericId>(0xFFFFFFFFu, 0xFFFFFFFFu)) {}

struct LevelCompletion::State {
  std::mutex lock;
  std::condition_variable done;
  std::optional<Result> result;
};

// Both halves hold the same State, so the waiter can still read the result after the completion is
// destroyed.
std::pair<std::shared_ptr<LevelCompletion>, std::shared_ptr<LevelCompletion::Waiter>> LevelCompletion::Make() {
  auto state = std::make_shared<State>();
  return {std::shared_ptr<LevelCompletion>(new LevelCompletion(state)), std::shared_ptr<Waiter>(new Waiter(state))};
}

namespace {

void Complete(std::mutex& lock, std::condition_variable& done, std::optional<LevelCompletion::Result>& slot,
              LevelCompletion::Result result, bool throwIfDone) {
  {
    std::lock_guard guard(lock);
    if (slot) {
      // Only the destructor passes false: releasing a completion that already has its result must
      // leave that result alone.
      if (!throwIfDone) return;
      ob::ThrowError(ERROR_INVALID_STATE, "the level request is already complete", OB_WHERE);
    }
    slot = std::move(result);
  }
  done.notify_all();
}

}  // namespace

LevelCompletion::~LevelCompletion() {
  try {
    Complete(m_state->lock, m_state->done, m_state->result,
             {static_cast<std::int32_t>(ERROR_OPERATION_ABORTED), "the level request ended without a result"}, false);
  } catch (...) {
  }
}

void LevelCompletion::Succeed() { Complete(m_state->lock, m_state->done, m_state->result, {}, true); }

void LevelCompletion::Fail(std::int32_t code, const std::string& text) {
  Complete(m_state->lock, m_state->done, m_state->result, {code, text}, true);
}

LevelCompletion::Result LevelCompletion::Waiter::Wait(std::chrono::milliseconds bound) {
  std::unique_lock guard(m_state->lock);
  // The predicate is tested before sleeping, so a result stored earlier returns at once, and a
  // spurious wake-up goes back to waiting. A timeout is not stored, so a later Wait can still
  // fetch the real result.
  if (!m_state->done.wait_for(guard, bound, [&] { return m_state->result.has_value(); })) {
    return {static_cast<std::int32_t>(WAIT_TIMEOUT), "the level request was not answered in time"};
  }
  return *m_state->result;
}

NumericIdPtr NextProvisionalId() {
  static std::mutex lock;
  static std::uint32_t low = 1;
  std::lock_guard guard(lock);
  // From 4096 the counter restarts at 1 and the increment below makes it 2, so a low word of 1 is
  // never given out.
  if (low == 4096) low = 1;
  ++low;
  return std::make_shared<CNumericId>(low, 1u);
}

}  // namespace authsvc
