/*
 * Keeps a map from identifier value to registration and calls subscribers without holding the
 * map's lock. Publish copies the matching entries under the lock and hands each to DeliverTo,
 * which marks the entry with the current thread while Deliver runs. Remove takes the entry out of
 * the map and then waits on the shared condition variable until no other thread's mark is left.
 * The shared pointer keeps an entry valid for a publisher that copied it before the removal.
 */
#include "rpccs/publisher.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "commonlib/log/logger.h"

namespace {

// One registration. Deliveries in progress are counted per thread so that an
// unsubscribe can wait for the others while not waiting for itself.
struct Entry {
  ISubscriber* subscriber;
  bool removed = false;
  std::vector<std::thread::id> delivering;
};

// Compares the values behind the pointers, so a lookup with another object of equal value finds
// the entry.
struct GreaterId {
  bool operator()(const CNumericId* a, const CNumericId* b) const { return a->Greater(*b); }
};

}  // namespace

struct CPublisher::Impl {
  std::mutex lock;
  std::condition_variable idle;
  std::map<const CNumericId*, std::shared_ptr<Entry>, GreaterId> subscribers;

  void Remove(const CNumericId* id) {
    std::unique_lock guard(lock);
    const auto it = subscribers.find(id);
    if (it != subscribers.end()) {
      const std::shared_ptr<Entry> entry = it->second;
      entry->removed = true;
      subscribers.erase(it);
      const auto self = std::this_thread::get_id();
      // Waiting releases the lock, which running deliveries need to take their marks off. Marks of
      // this thread are ignored, because they belong to deliveries further up its own stack that
      // cannot end before this call returns.
      idle.wait(guard, [&] {
        for (const auto& t : entry->delivering) {
          if (t != self) return false;
        }
        return true;
      });
    }
    ob_log::DebugFormat("** [PUBLISHER] [REMOVE: %s]", id->Text());
  }

  // Delivers unless the entry was removed meanwhile; the delivery is registered
  // under the lock so that a remover sees it.
  void DeliverTo(const std::shared_ptr<Entry>& entry, const MessagePtr& message) {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard guard(lock);
      if (entry->removed) return;
      entry->delivering.push_back(self);
    }
    // A destructor takes the mark off, so it also goes when Deliver throws; a mark left behind
    // would block a later Remove forever.
    struct Done {
      Impl& impl;
      Entry& entry;
      std::thread::id self;
      ~Done() {
        std::lock_guard guard(impl.lock);
        auto& d = entry.delivering;
        for (auto it = d.begin(); it != d.end(); ++it) {
          if (*it == self) {
            // Only one mark is erased: a subscriber that publishes to itself inside Deliver has
            // two marks of the same thread, and the outer delivery still needs its own.
            d.erase(it);
            break;
          }
        }
        impl.idle.notify_all();
      }
    } done{*this, *entry, self};
    entry->subscriber->Deliver(message);
  }
};

CPublisher::CPublisher() : m_impl(std::make_unique<Impl>()) {}
CPublisher::~CPublisher() = default;

void CPublisher::Subscribe(ISubscriber* subscriber) {
  std::lock_guard guard(m_impl->lock);
  const CNumericId* id = subscriber->Id();
  // emplace leaves an existing entry of equal value in place, yet the line below is logged either
  // way.
  m_impl->subscribers.emplace(id, std::make_shared<Entry>(Entry{subscriber, false, {}}));
  ob_log::DebugFormat("** [PUBLISHER] [ADD: %s]", id->Text());
}

void CPublisher::UnsubscribeId(const CNumericId* id) { m_impl->Remove(id); }

void CPublisher::Unsubscribe(ISubscriber* subscriber) { m_impl->Remove(subscriber->Id()); }

void CPublisher::Publish(const MessagePtr& message) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard guard(m_impl->lock);
    if (const CNumericId* d = message->DestinationId()) {
      const auto it = m_impl->subscribers.find(d);
      if (it == m_impl->subscribers.end()) return;
      targets.push_back(it->second);
    } else {
      targets.reserve(m_impl->subscribers.size());
      for (const auto& [id, entry] : m_impl->subscribers) targets.push_back(entry);
    }
  }
  for (const auto& entry : targets) m_impl->DeliverTo(entry, message);
}
