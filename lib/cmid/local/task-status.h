// The task-status channel: statuses of the management daemon's long tasks arrive
// on its ZeroMQ publisher (one frame each: version 1, task type, task id, target,
// state, progress, message; integers big-endian 32-bit, strings a byte count and
// UTF-8) and are handed to the recipients that subscribed to the task's type.
//
// Threads: each running CTaskStatusSubscriberImpl owns one listener thread, and
// every OnTaskStatus runs on it, one status at a time. Recipients may subscribe
// from any thread, also from inside OnTaskStatus. The registry's lock is held
// while recipients are called, so a recipient being destroyed on another thread
// waits until the status in hand has been delivered and is never called after its
// base destructor has unsubscribed it; a derived class whose OnTaskStatus uses its
// own members unsubscribes in its own destructor (Unsubscribe). A recipient must
// not wait, inside OnTaskStatus, for a thread that is destroying a recipient.
// Start/Stop of one subscriber are not called concurrently. Errors in the
// listener thread are logged; they never end the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rarod {

// The status of one server task.
struct task_status_t {
  std::uint32_t task_type = 0;  // id of the management call that created the task
  std::uint32_t task_id = 0;
  std::wstring target;
  std::int32_t state = 0;     // 0 running, 1 failed
  std::int32_t progress = 0;  // percent; with state 1 the error code
  std::wstring message;
  bool operator==(const task_status_t&) const = default;
  // The fields after the message's version word, in wire order.
  template <typename TIo>
  void Fields(TIo& io) {
    io(task_type, task_id, target, state, progress, message);
  }
};

}  // namespace rarod

class CTaskStatusRecipient {
 public:
  CTaskStatusRecipient() = default;
  virtual ~CTaskStatusRecipient();
  CTaskStatusRecipient(const CTaskStatusRecipient&) = delete;
  CTaskStatusRecipient& operator=(const CTaskStatusRecipient&) = delete;

  // 0: every type (each call adds one more delivery per status); any other type:
  // that type's statuses, once however often subscribed.
  void SubscribeToTask(unsigned int task_type);
  // No status is delivered after this returns (unless subscribed again).
  void Unsubscribe();

  virtual void OnTaskStatus(const rarod::task_status_t& status) = 0;
};

class CTaskStatusSubscriberImpl {
 public:
  CTaskStatusSubscriberImpl();
  ~CTaskStatusSubscriberImpl();
  CTaskStatusSubscriberImpl(const CTaskStatusSubscriberImpl&) = delete;
  CTaskStatusSubscriberImpl& operator=(const CTaskStatusSubscriberImpl&) = delete;

  // endpoint: "host:port". A running listener is replaced (the new one starts
  // first). Throws zmq::error_t or std::system_error when the listener cannot
  // start; the subscriber keeps what it had.
  void Start(const std::string& endpoint);
  void Stop();

  // Where the listener hands each status; by default the process's registry.
  using Sink = std::function<void(const rarod::task_status_t&)>;
  struct impl_t;

  // The listener's own form for one sink (used by the task wait).
  void Start(const std::string& endpoint, Sink sink);

 private:
  std::unique_ptr<impl_t> m_impl;
};

namespace cmid_local {

// The body of cmidWaitTask: waits until the task reaches its final status
// (state 1 or progress 100), passing every status of the task to progress (when
// not empty) first. A failed task throws CObError(progress, message). Each wait
// has its own listener, so concurrent waits do not disturb each other. A final
// status may have been published before the subscription took effect; so the
// wait also ends, with CObError ERROR_TIMEOUT (1460), when no status of the task
// has arrived for idle_limit.
inline constexpr std::chrono::minutes kWaitTaskIdleLimit{10};
void WaitTask(const std::string& endpoint, unsigned int task_id,
              const std::function<void(const rarod::task_status_t&)>& progress,
              std::chrono::milliseconds idle_limit = kWaitTaskIdleLimit);

// Decodes one task-status message; throws CObError E_FAIL for a version other
// than 1 and CObError 38 when the message ends inside a field.
rarod::task_status_t DecodeTaskStatus(const void* data, std::size_t size);

}  // namespace cmid_local
