/*
 * Drives a real CPublisher with Recorder subscribers, which count their deliveries, can note their
 * identifier in a shared list and can run an action in the middle of a delivery. The action is how
 * the tests re-enter the publisher, hold a delivery open or throw out of it. Where threads are
 * involved, promises and futures fix the order of events instead of sleeps.
 */
#include "rpccs/publisher.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "rpccs/testing/capture-log.h"

namespace {

// A subscriber that records what reaches it and runs an optional action inside
// its delivery.
class Recorder : public TVisitingSubscriber<> {
 public:
  explicit Recorder(std::uint64_t id, std::vector<std::uint64_t>* order = nullptr)
      : m_id(std::make_shared<CNumericId>(id)), m_order(order) {}
  const CNumericId* Id() const override { return m_id.get(); }
  void OnServerState(const IMessage&) override { Hit(); }
  void OnStop(const IMessage&) override { Hit(); }

  std::atomic<int> hits{0};
  std::function<void()> during;

 private:
  // The hit is counted before the action runs, so a delivery whose action throws or unsubscribes
  // still counts.
  void Hit() {
    ++hits;
    if (m_order) m_order->push_back(m_id->Value());
    if (during) during();
  }
  NumericIdPtr m_id;
  std::vector<std::uint64_t>* m_order;
};

// Each message carries a newly made identifier object, so it reaches a Recorder only if routing
// goes by value and not by pointer.
MessagePtr To(std::uint64_t id) { return std::make_shared<StopMessage>(std::make_shared<CNumericId>(id)); }
MessagePtr Broadcast() { return std::make_shared<ServerStateMessage>(false, ""); }

}  // namespace

TEST(Publisher, RoutesByIdValueAndKeepsTheFirstOfEqualIds) {
  auto log = ob_test::CCaptureLog::Install();
  CPublisher publisher;
  Recorder first(7), second(7), other(8);
  publisher.Subscribe(&first);
  publisher.Subscribe(&second);
  publisher.Subscribe(&other);
  publisher.Publish(To(7));
  EXPECT_EQ(first.hits, 1);
  EXPECT_EQ(second.hits, 0);
  EXPECT_EQ(other.hits, 0);
  // The ignored second registration logs its line too, hence two.
  EXPECT_EQ(log->Count("** [PUBLISHER] [ADD: 7]"), 2);

  // Removed a moment before: dropped without error.
  publisher.Unsubscribe(&first);
  publisher.Publish(To(7));
  EXPECT_EQ(first.hits, 1);
  EXPECT_EQ(second.hits, 0);

  Recorder never(9);
  // Removing an identifier that was not registered changes nothing and does not wait, but is still
  // logged.
  publisher.Unsubscribe(&never);
  EXPECT_EQ(log->Count("** [PUBLISHER] [REMOVE: 9]"), 1);
  publisher.Unsubscribe(&other);
}

TEST(Publisher, BroadcastRunsFromHighestIdAndLogsLargeIdsInHex) {
  auto log = ob_test::CCaptureLog::Install();
  CPublisher publisher;
  std::vector<std::uint64_t> order;
  // 0x100000000 is the first value that does not fit in 32 bits; cut to 32 bits it would be 0 and
  // come last instead of first. The recorders are subscribed out of order, so the expected
  // sequence cannot come from the order of registration.
  Recorder one(1, &order), two(2, &order), three(3, &order), big(0x100000000ull, &order);
  for (Recorder* r : {&two, &one, &big, &three}) publisher.Subscribe(r);
  publisher.Publish(Broadcast());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0x100000000ull, 3, 2, 1}));
  EXPECT_EQ(log->Count("[ADD: 0x100000000]"), 1);
  for (Recorder* r : {&two, &one, &big, &three}) publisher.Unsubscribe(r);
}

// A subscriber that publishes, subscribes and unsubscribes from inside its
// delivery must not block the bus.
TEST(Publisher, SubscriberMayUseThePublisherInsideItsDelivery) {
  ob_test::CCaptureLog::Install();
  CPublisher publisher;
  Recorder a(1), b(2), late(3);
  // All three calls run on the thread that is delivering to a, inside the outer Publish. They
  // would deadlock if that Publish still held the lock, and the last one would if a thread waited
  // for its own mark.
  a.during = [&] {
    publisher.Publish(To(2));
    publisher.Subscribe(&late);
    publisher.Unsubscribe(&a);  // its own delivery: must not wait for itself
  };
  publisher.Subscribe(&a);
  publisher.Subscribe(&b);
  // Publishing from another thread lets this one put a time limit on it.
  auto done = std::async(std::launch::async, [&] { publisher.Publish(To(1)); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(a.hits, 1);
  EXPECT_EQ(b.hits, 1);
  publisher.Publish(To(3));
  EXPECT_EQ(late.hits, 1);
  publisher.Unsubscribe(&b);
  publisher.Unsubscribe(&late);
}

// Unsubscribe from another thread returns only after a running delivery to that
// subscriber has finished, so the subscriber may then be destroyed.
TEST(Publisher, UnsubscribeWaitsForADeliveryOnAnotherThread) {
  ob_test::CCaptureLog::Install();
  CPublisher publisher;
  // The first promise reports that the delivery is inside Deliver; the second keeps it there until
  // the test lets go.
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> finished{false};
  Recorder slow(5);
  slow.during = [&] {
    entered.set_value();
    releaseFuture.wait();
    finished = true;
  };
  publisher.Subscribe(&slow);
  auto delivery = std::async(std::launch::async, [&] { publisher.Publish(To(5)); });
  entered.get_future().wait();

  std::atomic<bool> unsubscribed{false};
  auto remover = std::async(std::launch::async, [&] {
    publisher.Unsubscribe(&slow);
    unsubscribed = true;
    // The delivery has entered before the remover starts, and finished is the last thing its
    // action sets, so this holds only if Unsubscribe really waited, whatever the timing of the
    // threads.
    EXPECT_TRUE(finished) << "Unsubscribe returned while the delivery was running";
  });
  // The remover is blocked until the delivery ends; other operations are not.
  Recorder other(6);
  publisher.Subscribe(&other);
  publisher.Publish(To(6));
  EXPECT_EQ(other.hits, 1);
  EXPECT_FALSE(unsubscribed);
  release.set_value();
  ASSERT_EQ(remover.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  delivery.get();
  // The removed subscriber must not be reached again; a second run of its action would also throw,
  // since a promise can be set only once.
  publisher.Publish(To(5));
  EXPECT_EQ(slow.hits, 1);
  publisher.Unsubscribe(&other);
}

TEST(Publisher, AnExceptionFromDeliverStopsTheBroadcastAndFreesTheBus) {
  ob_test::CCaptureLog::Install();
  CPublisher publisher;
  Recorder high(2), low(1);
  // Identifier 2 comes before 1 in a broadcast, so the exception leaves Publish before low gets
  // its turn.
  high.during = [] { throw std::runtime_error("boom"); };
  publisher.Subscribe(&high);
  publisher.Subscribe(&low);
  EXPECT_THROW(publisher.Publish(Broadcast()), std::runtime_error);
  EXPECT_EQ(low.hits, 0);
  // Nothing is left marked as delivering: unsubscribing does not wait.
  auto done = std::async(std::launch::async, [&] { publisher.Unsubscribe(&high); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  publisher.Unsubscribe(&low);
}
