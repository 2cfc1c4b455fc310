/*
 * Receives task statuses from a ZeroMQ publisher on a thread of its own and hands each one to a
 * sink. By default the sink is the registry, which calls the recipients subscribed to the status's
 * type and then those subscribed to every type. WaitTask instead starts a private listener whose
 * sink filters by task id and wakes the waiting thread. A listener ends through a request on an
 * in-process socket, after which its thread is joined, so no sink call is running once Stop has
 * returned.
 */
#include "cmid/local/task-status.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/sys/crash-dump.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rpccs/wire.h"

namespace {

constexpr const char* kStopChannel = "inproc://01";

// Recipients by task type, and the recipients of every type in order of
// registration. One per module; statuses are delivered under its lock.
class CTaskStatusRegistry {
 public:
  static CTaskStatusRegistry& Instance() {
    return ob::TSingleton<CTaskStatusRegistry, ob::AfterExit::kThrow>::Instance();
  }

  // Type 0 goes into a vector, which keeps duplicates; other types go into a set, which drops
  // them. Two calls with 0 therefore mean two deliveries per status, and two calls with 155 mean
  // one.
  void Subscribe(CTaskStatusRecipient* r, unsigned int type) {
    std::lock_guard guard(m_lock);
    if (type == 0)
      m_every.push_back(r);
    else
      m_byType[type].insert(r);
  }

  // All types are searched because the caller names none, and std::erase removes every duplicate.
  // On another thread this blocks until a running Dispatch has finished.
  void Unsubscribe(CTaskStatusRecipient* r) {
    std::lock_guard guard(m_lock);
    for (auto& [type, set] : m_byType) set.erase(r);
    std::erase(m_every, r);
  }

  void Dispatch(const rarod::task_status_t& status) {
    std::lock_guard guard(m_lock);
    // A recipient may subscribe or unsubscribe (itself or others) from inside
    // OnTaskStatus on this thread: walk a copy, and call only who is still in.
    std::vector<CTaskStatusRecipient*> typed;
    if (auto it = m_byType.find(status.task_type); it != m_byType.end()) typed.assign(it->second.begin(), it->second.end());
    for (auto* r : typed) {
      // The lookup is repeated before each call because the previous recipient may have changed
      // the map. Only the pointer is compared, so a recipient destroyed in the meantime is skipped
      // without being touched.
      auto it = m_byType.find(status.task_type);
      if (it != m_byType.end() && it->second.count(r)) r->OnTaskStatus(status);
    }
    // This copy is taken after the typed calls, so a recipient that subscribes to 0 during them
    // still gets this status. One added during the loop below waits for the next.
    const std::vector<CTaskStatusRecipient*> every = m_every;
    for (auto* r : every)
      if (std::find(m_every.begin(), m_every.end(), r) != m_every.end()) r->OnTaskStatus(status);
  }

 private:
  friend class ob::TSingleton<CTaskStatusRegistry, ob::AfterExit::kThrow>;
  CTaskStatusRegistry() = default;

  // Recursive because Dispatch holds it while OnTaskStatus may call Subscribe or Unsubscribe on
  // the same thread.
  std::recursive_mutex m_lock;
  // The pointers are not owned; recipients remove themselves when destroyed. Within one type, the
  // delivery order follows the addresses, not the order of subscription.
  std::map<unsigned int, std::set<CTaskStatusRecipient*>> m_byType;
  std::vector<CTaskStatusRecipient*> m_every;
};

}  // namespace

namespace cmid_local {

rarod::task_status_t DecodeTaskStatus(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  ob_wire::Bytes message(bytes, bytes + size);
  std::uint32_t version = 0;
  ob_wire::Take(message, version);
  // The version is checked before any other field is read, since the layout below is known for
  // version 1 only. Bytes left over after the last field are ignored.
  if (version != 1)
    ob::ThrowError(E_FAIL, "Client and server differ in protocol versions.",
                   ob::FormatWhere("task-subscriber", "86", "CTaskStatusSubscriberImpl::impl_t::Listen"));
  rarod::task_status_t status;
  ob_wire::Take(message, status);
  return status;
}

}  // namespace cmid_local

CTaskStatusRecipient::~CTaskStatusRecipient() {
  // An exception that left this destructor would end the process.
  try {
    Unsubscribe();
  } catch (...) {
    // The registry is gone at process exit: nothing is left to deliver.
  }
}

void CTaskStatusRecipient::SubscribeToTask(unsigned int task_type) {
  CTaskStatusRegistry::Instance().Subscribe(this, task_type);
}

void CTaskStatusRecipient::Unsubscribe() { CTaskStatusRegistry::Instance().Unsubscribe(this); }

// The listener: a ZeroMQ context of its own (so "inproc://01" is private to it)
// and one thread. The stop channel is bound before the thread starts and stays
// open until a stop request arrives, so Stop's request is always taken even when
// the publisher's endpoint could not be used.
struct CTaskStatusSubscriberImpl::impl_t {
  // If creating or binding the stop socket throws, no thread has been started yet and nothing
  // needs joining.
  impl_t(const std::string& endpoint, Sink sink) : m_context(1, 1023), m_stop(m_context, zmq::socket_type::rep) {
    m_stop.set(zmq::sockopt::linger, 0);
    m_stop.bind(kStopChannel);
    m_thread = std::thread([this, endpoint, sink = std::move(sink)] { Listen(endpoint, sink); });
  }

  // Must not run on the listener thread, for instance from inside a sink, because the thread would
  // then join itself. The content of the request does not matter: its arrival is the signal, and
  // no reply is awaited. The join also waits for a sink call in progress, and it precedes the
  // destruction of the context that the thread's sockets belong to.
  ~impl_t() {
    try {
      zmq::socket_t request(m_context, zmq::socket_type::req);
      request.set(zmq::sockopt::linger, 0);
      request.connect(kStopChannel);
      request.send(zmq::message_t(), zmq::send_flags::none);
      request.close();
    } catch (const std::exception& e) {
      ob_log::LogException(ob_log::ERROR_LEVEL, e, "CTaskStatusSubscriberImpl::impl_t::~impl_t");
    }
    if (m_thread.joinable()) m_thread.join();
  }

  void Listen(const std::string& endpoint, const Sink& sink) {
    ob::InstallSeTranslator();
    std::optional<zmq::socket_t> sub;
    try {
      sub.emplace(m_context, zmq::socket_type::sub);
      sub->set(zmq::sockopt::linger, 0);
      // ZeroMQ connects in the background, so a server that is down raises nothing here; only an
      // endpoint that it cannot use does.
      sub->connect("tcp://" + endpoint);
      sub->set(zmq::sockopt::subscribe, "");
    } catch (const std::exception& e) {
      // An endpoint ZeroMQ refuses: nothing will arrive; wait for Stop only.
      ob_log::LogException(ob_log::ERROR_LEVEL, e, "CTaskStatusSubscriberImpl::impl_t::Listen");
      sub.reset();
    }
    for (;;) {
      try {
        std::vector<zmq::pollitem_t> items;
        if (sub) items.push_back({sub->handle(), 0, ZMQ_POLLIN, 0});
        // The stop socket is added last, so back() is the stop socket with or without a
        // subscription, while front() is the subscription only if sub is set.
        items.push_back({m_stop.handle(), 0, ZMQ_POLLIN, 0});
        zmq::poll(items, std::chrono::milliseconds(-1));
        // Stop is looked at before the subscription: statuses still queued at that moment are
        // dropped.
        if (items.back().revents & ZMQ_POLLIN) {
          ob_log::Info("TaskStatusSubscriber stopped");
          sub.reset();
          m_stop.close();
          return;
        }
        if (!sub || !(items.front().revents & ZMQ_POLLIN)) continue;
        zmq::message_t message;
        if (!sub->recv(message, zmq::recv_flags::none)) continue;
        // A message that cannot be decoded throws, is logged below and is lost, and the loop goes
        // on with the next one. The same holds for an exception from the sink.
        const rarod::task_status_t status = cmid_local::DecodeTaskStatus(message.data(), message.size());
        ob_log::Print(ob_log::INFO_LEVEL, "TASK %d, %d, %s, %d, %d, %s", static_cast<int>(status.task_type),
                      static_cast<int>(status.task_id), ToUtf8(status.target).c_str(), status.state, status.progress,
                      ToUtf8(status.message).c_str());
        sink(status);
      } catch (const zmq::error_t& e) {
        if (e.num() == ETERM) return;  // the context is going away
        ob_log::LogException(ob_log::ERROR_LEVEL, e, "CTaskStatusSubscriberImpl::impl_t::Listen");
      } catch (const std::exception& e) {
        ob_log::LogException(ob_log::ERROR_LEVEL, e, "CTaskStatusSubscriberImpl::impl_t::Listen");
      } catch (...) {
        ob_log::Error("CTaskStatusSubscriberImpl::impl_t::Listen: unknown exception");
      }
    }
  }

  zmq::context_t m_context;
  zmq::socket_t m_stop;
  std::thread m_thread;
};

CTaskStatusSubscriberImpl::CTaskStatusSubscriberImpl() = default;

CTaskStatusSubscriberImpl::~CTaskStatusSubscriberImpl() { Stop(); }

void CTaskStatusSubscriberImpl::Start(const std::string& endpoint) {
  Start(endpoint, [](const rarod::task_status_t& status) { CTaskStatusRegistry::Instance().Dispatch(status); });
}

void CTaskStatusSubscriberImpl::Start(const std::string& endpoint, Sink sink) {
  // If this throws, m_impl has not been touched and the old listener keeps running. Between here
  // and the reset both listeners are alive, so one status can reach the sinks twice.
  auto fresh = std::make_unique<impl_t>(endpoint, std::move(sink));
  std::swap(m_impl, fresh);
  fresh.reset();  // the old listener, stopped after the new one runs
}

void CTaskStatusSubscriberImpl::Stop() {
  // The move leaves m_impl null, so a second Stop does nothing.
  std::unique_ptr<impl_t> old = std::move(m_impl);
  old.reset();
}

namespace cmid_local {

void WaitTask(const std::string& endpoint, unsigned int task_id,
              const std::function<void(const rarod::task_status_t&)>& progress, std::chrono::milliseconds idle_limit) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  rarod::task_status_t last;
  auto activity = std::chrono::steady_clock::now();

  // Declared after the variables that its sink refers to, so on every way out, exceptions
  // included, the thread is joined before they are destroyed.
  CTaskStatusSubscriberImpl listener;
  listener.Start(endpoint, [&, progress](const rarod::task_status_t& status) {
    if (status.task_id != task_id) return;
    // Called before done is set, so the wait cannot return before the final status has been
    // reported, and called without the lock.
    if (progress) progress(status);
    std::lock_guard guard(lock);
    last = status;
    activity = std::chrono::steady_clock::now();
    if (status.state == 1 || status.progress == 100) done = true;
    changed.notify_all();
  });
  {
    std::unique_lock guard(lock);
    while (!done) {
      // The deadline moves with each status: with a limit of 300 ms and a status at 200 ms, the
      // wait runs until 500 ms. A timeout alone is not enough, because a status may have arrived
      // just as it expired; hence the second look at done and the clock.
      if (changed.wait_until(guard, activity + idle_limit) == std::cv_status::timeout && !done &&
          std::chrono::steady_clock::now() - activity >= idle_limit) {
        // Stop joins the listener thread, which may be waiting for this lock in the sink; keeping
        // it would deadlock.
        guard.unlock();
        listener.Stop();
        ob::ThrowCode(ERROR_TIMEOUT, OB_WHERE);
      }
    }
  }
  listener.Stop();
  // The thread has been joined, so last can be read without the lock. With state 1, progress holds
  // the error code: state 1 and progress 1326 throw error 1326.
  if (last.state == 1)
    ob::ThrowError(last.progress, ToUtf8(last.message), ob::FormatWhere("wait-task", "80", "cmidWaitTask"));
}

}  // namespace cmid_local
