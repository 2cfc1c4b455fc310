/*
 * Checks the message kinds, their delivery through a publisher, the level request's completion and
 * the provisional ids. A recorder that notes the number of each visited slot plays the client: one
 * test hands it to messages directly, another subscribes two of them under different addresses to
 * see who is reached. The completion tests run the completing side on a second thread or finish it
 * twice on one, and the id test walks the shared counter past its wrap.
 */
#include "authsvc/auth-events.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rpccs/publisher.h"

namespace authsvc {
namespace {

// Records the slot of every visit.
class CSlotRecorder : public TVisitingSubscriber<> {
 public:
  explicit CSlotRecorder(NumericIdPtr id = nullptr) : m_id(std::move(id)) {}
  const CNumericId* Id() const override { return m_id.get(); }
  std::vector<int> slots;
  void VisitSlot0(const IMessage&) override { slots.push_back(0); }
  void VisitSlot1(const IMessage& m) override {
    slots.push_back(1);
    // The cast is unchecked; it holds because SessionQuery is the one kind these tests send to
    // slot 1.
    const auto& query = static_cast<const SessionQuery&>(m);
    // Only session 3 is answered; the query is const here, and its answer fields can be written
    // because they are declared mutable.
    if (query.terminalSessionId == 3) {
      query.found = true;
      query.flags = 0x21;
    }
  }
  void VisitSlot2(const IMessage&) override { slots.push_back(2); }
  void VisitSlot3(const IMessage&) override { slots.push_back(3); }
  void VisitSlot4(const IMessage&) override { slots.push_back(4); }
  void VisitSlot5(const IMessage&) override { slots.push_back(5); }
  void VisitSlot6(const IMessage&) override { slots.push_back(6); }
  void VisitSlot7(const IMessage&) override { slots.push_back(7); }
  void VisitSlot8(const IMessage&) override { slots.push_back(8); }
  void VisitSlot9(const IMessage&) override { slots.push_back(9); }
  void OnPeerConnected(const IMessage&) override { slots.push_back(10); }
  void OnPeerError(const IMessage&) override { slots.push_back(11); }
  void VisitSlot12(const IMessage&) override { slots.push_back(12); }
  void OnData(const IMessage&) override { slots.push_back(13); }
  void VisitSlot14(const IMessage&) override { slots.push_back(14); }
  void OnServerState(const IMessage&) override { slots.push_back(15); }
  void VisitSlot16(const IMessage&) override { slots.push_back(16); }
  void VisitSlot17(const IMessage&) override { slots.push_back(17); }
  void VisitSlot18(const IMessage&) override { slots.push_back(18); }
  void OnStop(const IMessage&) override { slots.push_back(19); }

 private:
  NumericIdPtr m_id;
};

TEST(AuthEvents, EachKindCallsItsSlotAndAddress) {
  struct Case {
    MessagePtr message;
    int slot;
    std::optional<std::uint64_t> destination;
  };
  // The first id word is the low half of Value(), so address (7, 0) reads as 7 while (7, 1) would
  // not.
  const std::uint64_t kUser7 = 7;
  const auto cases = std::to_array<Case>({
      {std::make_shared<SessionQuery>(3), 1, std::nullopt},
      {std::make_shared<PrincipalQuery>(7), 2, std::nullopt},
      {std::make_shared<DisconnectEvent>(), 3, std::nullopt},
      {std::make_shared<StartTimeChangedEvent>(5), 4, std::nullopt},
      {UserNotification::FromServer(9, 7, {}), 5, kUser7},
      {std::make_shared<LevelRequest>(std::make_shared<CNumericId>(7u, 0u), 2, LevelCompletion::Make().first), 6,
       kUser7},
      {UserNotification::FromServer(10, 7, {}), 7, kUser7},
      {UserNotification::FromServer(11, 7, {}), 8, kUser7},
      {std::make_shared<ServerStateMessage>(true, std::string()), 15, std::nullopt},
      {std::make_shared<LastHolderMessage>(), 19, 0xFFFFFFFFFFFFFFFFull},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CSlotRecorder recorder;
    // Stops the test on null, which FromServer can return, because the next line dereferences the
    // message.
    ASSERT_TRUE(cases[i].message) << "row " << i;
    cases[i].message->Accept(recorder);
    // Comparing the whole vector also catches a message that visits a second slot.
    EXPECT_EQ(recorder.slots, std::vector<int>{cases[i].slot}) << "row " << i;
    const CNumericId* id = cases[i].message->DestinationId();
    EXPECT_EQ(id != nullptr, cases[i].destination.has_value()) << "row " << i;
    if (id != nullptr && cases[i].destination) {
      EXPECT_EQ(id->Value(), *cases[i].destination) << "row " << i;
    }
  }
  // The server's whole-service methods are not per-user notifications.
  for (std::uint32_t method : {7u, 8u, 12u, 13u}) EXPECT_EQ(UserNotification::FromServer(method, 7, {}), nullptr);
}

TEST(AuthEvents, NotificationsReachOnlyTheClientFiledUnderTheirUser) {
  CPublisher publisher;
  CSlotRecorder seven(std::make_shared<CNumericId>(7u, 0u));
  // Same low word as the first recorder but a high word of 1, so it shows that both words of an
  // address must match.
  CSlotRecorder provisional(std::make_shared<CNumericId>(7u, 1u));
  publisher.Subscribe(&seven);
  publisher.Subscribe(&provisional);
  publisher.Publish(UserNotification::FromServer(10, 7, {1, 2}));
  publisher.Publish(UserNotification::FromServer(10, 8, {}));
  const auto query = std::make_shared<SessionQuery>(3);
  // With no destination the query goes to both recorders, which is why slot 1 ends up in each
  // list.
  publisher.Publish(query);
  EXPECT_EQ(seven.slots, (std::vector<int>{7, 1}));
  EXPECT_EQ(provisional.slots, (std::vector<int>{1}));
  EXPECT_TRUE(query->found);
  EXPECT_EQ(query->flags, 0x21u);
  // Both recorders are locals whose addresses the publisher was given, so they are taken out
  // before they go out of scope.
  publisher.Unsubscribe(&seven);
  publisher.Unsubscribe(&provisional);
}

TEST(LevelCompletion, WaiterAlwaysLearnsAnOutcome) {
  struct Case {
    std::function<void(std::shared_ptr<LevelCompletion>&)> act;
    std::int32_t code;
  };
  const auto cases = std::to_array<Case>({
      {[](auto& c) { c->Succeed(); }, 0},
      {[](auto& c) { c->Fail(258, "The wait operation timed out"); }, 258},
      // The request step let go of it without a result.
      {[](auto& c) { c.reset(); }, static_cast<std::int32_t>(ERROR_OPERATION_ABORTED)},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto [completion, waiter] = LevelCompletion::Make();
    // Moving the completion into the thread leaves it the only owner, so the reset in the last row
    // really destroys the object and runs its destructor.
    std::thread worker([&, c = std::move(completion)]() mutable { cases[i].act(c); });
    const auto result = waiter->Wait(std::chrono::seconds(60));
    worker.join();
    EXPECT_EQ(result.code, cases[i].code) << "row " << i;
    // The result stays; a late release changes nothing.
    EXPECT_EQ(waiter->Wait(std::chrono::milliseconds(0)).code, cases[i].code) << "row " << i;
  }
}

TEST(LevelCompletion, SecondCompletionIsRefusedAndUnansweredWaitIsBounded) {
  auto [completion, waiter] = LevelCompletion::Make();
  EXPECT_EQ(waiter->Wait(std::chrono::milliseconds(1)).code, static_cast<std::int32_t>(WAIT_TIMEOUT));
  completion->Fail(5, "denied");
  try {
    completion->Succeed();
    ADD_FAILURE() << "completed twice";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_STATE));
  }
  // The refused Succeed must not have overwritten the first outcome, 5 with its text.
  const auto result = waiter->Wait(std::chrono::milliseconds(0));
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.text, "denied");
}

TEST(ProvisionalId, CyclesFromTwoTo4096WithHighWordOne) {
  // The counter is shared by the whole process, so the test starts from whatever value comes first
  // rather than expecting 2.
  const auto first = NextProvisionalId();
  EXPECT_EQ(first->High(), 1u);
  std::uint32_t previous = first->Low();
  // One cycle has 4095 values (2 to 4096), so 5000 steps pass the wrap at least once from any
  // start.
  for (int i = 0; i < 5000; ++i) {
    const auto id = NextProvisionalId();
    EXPECT_EQ(id->High(), 1u);
    ASSERT_GE(id->Low(), 2u);
    ASSERT_LE(id->Low(), 4096u);
    ASSERT_EQ(id->Low(), previous == 4096 ? 2u : previous + 1) << "after " << previous;
    previous = id->Low();
  }
}

}  // namespace
}  // namespace authsvc
