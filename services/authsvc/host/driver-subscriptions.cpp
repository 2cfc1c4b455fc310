/*
 * Keeps a local program's call open and feeds it driver events. Subscribe builds a subscription on
 * its own stack and runs its loop on the calling thread; the publisher's thread only leaves a
 * message in a one-place slot and wakes the loop. The loop lets the message visit the
 * subscription, which either calls the program back or sets the stop flag. Unsubscribe reaches the
 * loop as a message too, through the same publisher.
 */
#include "authsvc/host/driver-subscriptions.h"

#include <condition_variable>
#include <mutex>

#include "authsvc/host/driver-notification.h"
#include "authsvc/rpc-stuff.h"
#include "commonlib/log/logger.h"

namespace authsvc_host {

namespace {

class CDriverSubscription final : public TVisitingSubscriber<> {
 public:
  CDriverSubscription(std::int32_t subscriber, std::optional<std::uint32_t> owner,
                      const authsvc::IDriverMessageSource::Deliver& deliver, IPublisher& publisher)
      : m_id(static_cast<std::uint32_t>(subscriber), 0u), m_owner(owner), m_deliver(deliver), m_publisher(publisher) {
    // Done in the body, once all members are built, because Deliver may be called from another
    // thread right away.
    m_publisher.Subscribe(this);
  }
  // Runs before the members are destroyed, also when a callback's exception leaves Run.
  ~CDriverSubscription() override { m_publisher.Unsubscribe(this); }

  const CNumericId* Id() const override { return &m_id; }
  void Deliver(const MessagePtr& message) override {
    std::lock_guard lock(m_lock);
    m_slot = message;  // one waiting message; a newer one takes its place
    m_changed.notify_all();
  }

  void Run() {
    // m_stop needs no lock: the visit methods that set it are reached through Accept below, on
    // this same thread.
    while (!m_stop) {
      MessagePtr message;
      {
        std::unique_lock lock(m_lock);
        // The condition covers a message that came before the wait began, as well as spurious
        // wake-ups.
        m_changed.wait(lock, [this] { return m_slot != nullptr; });
        // Empties the slot under the lock; the message is then handled outside it, so a slow
        // callback does not hold up the publisher.
        message.swap(m_slot);
      }
      message->Accept(*this);
    }
  }

  void VisitSlot9(const IMessage& m) override {
    const auto& batch = static_cast<const DriverMessageBatch&>(m);
    std::vector<authsvc_rpc::SDriverEvent> events;
    for (const auto& e : batch.events) {
      // A program that is no administrator sees only its own user's events.
      if (!m_owner || authsvc::ProcessBelongsTo(e.processId, *m_owner)) events.push_back(e);
    }
    // The callback gets the count and the first element of a contiguous array, valid only during
    // the call. If the filter leaves nothing, the program is not called.
    if (!events.empty()) m_deliver(static_cast<std::int32_t>(events.size()), events.front());
  }
  void VisitSlot17(const IMessage&) override {
    ob_log::Print(ob_log::INFO_LEVEL, "** [DRIVER_SUBSCRIPTION] [UNSUBSCRIBE_EVENT]");
    m_stop = true;
  }
  void OnStop(const IMessage&) override {
    ob_log::Print(ob_log::INFO_LEVEL, "** [DRIVER_SUBSCRIPTION] [STOP_EVENT]");
    m_stop = true;
  }

 private:
  CNumericId m_id;
  std::optional<std::uint32_t> m_owner;
  // A reference to the caller's function, which is enough because Subscribe does not return while
  // the subscription exists.
  const authsvc::IDriverMessageSource::Deliver& m_deliver;
  IPublisher& m_publisher;
  std::mutex m_lock;
  std::condition_variable m_changed;
  MessagePtr m_slot;
  bool m_stop = false;
};

}  // namespace

void CDriverSubscriptions::Subscribe(std::int32_t subscriber, std::optional<std::uint32_t> owner,
                                     const Deliver& deliver) {
  if (m_stopped()) return;
  CDriverSubscription subscription(subscriber, owner, deliver, m_publisher);
  subscription.Run();
}

void CDriverSubscriptions::Unsubscribe(std::int32_t subscriber) {
  m_publisher.Publish(std::make_shared<UnsubscribeEvent>(subscriber));
}

}  // namespace authsvc_host
