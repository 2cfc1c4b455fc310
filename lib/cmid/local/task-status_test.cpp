/*
 * Checks the decoding of task statuses, their delivery to recipients and the waiting for one task.
 * The decoder gets hand-made byte sequences, while subscribers and waits connect to a publisher
 * inside the test process. Recorders write what they receive into a shared journal, on which the
 * test thread waits. Tests that need a message to arrive first wait until the publisher has its
 * subscribers, since a message sent earlier would be lost.
 */
#include "cmid/local/task-status.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <vector>

#include <zmq.hpp>

#include "commonlib/error.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"
#include "cmid/local/testing/wait-task-scenario.h"
#include "tools/rarod-standin/task-status-publisher.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Message(std::uint32_t version, std::uint32_t type, std::uint32_t id, const std::string& target, std::int32_t state,
              std::int32_t progress, const std::string& text) {
  return rarod_standin::TaskStatusMessage(version, type, id, target, state, progress, text);
}

using CPublisher = rarod_standin::CTaskStatusPublisher;

// Keeps what it receives, in order, with a name, in a shared journal.
struct CJournal {
  // Guards seen, which the listener thread fills while the test thread reads it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, rarod::task_status_t>> seen;
  // Waits until the status with this id has reached `deliveries` recipients.
  bool WaitForId(std::uint32_t id, std::size_t deliveries) {
    std::unique_lock guard(lock);
    // The predicate is tested before waiting, so deliveries that came earlier count at once. The
    // 60 seconds matter only when a test fails, and then the result is false.
    return changed.wait_for(guard, std::chrono::seconds(60), [&] {
      return static_cast<std::size_t>(
                 std::count_if(seen.begin(), seen.end(), [&](const auto& s) { return s.second.task_id == id; })) >=
             deliveries;
    });
  }
  std::vector<std::string> NamesFor(std::uint32_t id) {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& s : seen)
      if (s.second.task_id == id) out.push_back(s.first);
    return out;
  }
};

class CRecorder : public CTaskStatusRecipient {
 public:
  CRecorder(CJournal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  // Unsubscribes here and not only in the base class, because OnTaskStatus uses m_journal and
  // m_name, which are gone by the time the base destructor runs.
  ~CRecorder() override { Unsubscribe(); }
  void OnTaskStatus(const rarod::task_status_t& status) override {
    std::lock_guard guard(m_journal.lock);
    m_journal.seen.emplace_back(m_name, status);
    m_journal.changed.notify_all();
  }

 private:
  // A reference, so the journal must be declared before its recorders and outlive them.
  CJournal& m_journal;
  std::string m_name;
};

TEST(TaskStatusDecode, FieldsAndDamagedMessages) {
  // The bytes D0 B6 are the UTF-8 form of U+0436: two in the message, one character in the decoded
  // target.
  const Bytes good = Message(1, 155, 7, "host\xD0\xB6", 1, 5, "failed");
  const rarod::task_status_t status = cmid_local::DecodeTaskStatus(good.data(), good.size());
  EXPECT_EQ(status, (rarod::task_status_t{155, 7, L"host\u0436", 1, 5, L"failed"}));

  // A byte after the last field does not make the message invalid.
  Bytes trailing = Message(1, 1, 2, "", 0, 100, "");
  trailing.push_back(0xFF);
  EXPECT_EQ(cmid_local::DecodeTaskStatus(trailing.data(), trailing.size()),
            (rarod::task_status_t{1, 2, L"", 0, 100, L""}));

  struct Case {
    Bytes bytes;
    int code;
    const char* text;
  };
  Bytes cut = good;
  // The last text still announces six bytes, but only five are left.
  cut.resize(cut.size() - 1);
  // Three bytes are too few even for the version word. The last row ends after a target length of
  // 0x7FFFFFFF with no text behind it, so the length must be checked against what is left before
  // it is used.
  const auto cases = std::to_array<Case>({
      {Message(2, 1, 2, "t", 0, 1, "m"), static_cast<int>(0x80004005), "Client and server differ in protocol versions."},
      {{0, 0, 0}, 38, ""},
      {cut, 38, ""},
      {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0x7F, 0xFF, 0xFF, 0xFF}, 38, ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      cmid_local::DecodeTaskStatus(cases[i].bytes.data(), cases[i].bytes.size());
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      // An empty text means that only the code is checked for this row.
      if (*cases[i].text) {
        EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      }
    }
  }
}

TEST(TaskStatusSubscriber, DeliversByTypeDropsBadMessagesAndStops) {
  auto log = ob_test::CCaptureLog::Install();
  CPublisher publisher;
  CJournal journal;
  CRecorder typed(journal, "155"), every(journal, "every"), twice(journal, "155x2"), everyTwice(journal, "everyx2");
  // Subscribed and then destroyed before anything is published: if the registry kept its pointer,
  // the deliveries below would call a dead object.
  auto gone = std::make_unique<CRecorder>(journal, "gone");
  typed.SubscribeToTask(155);
  every.SubscribeToTask(0);
  twice.SubscribeToTask(155);
  twice.SubscribeToTask(155);
  everyTwice.SubscribeToTask(0);
  everyTwice.SubscribeToTask(0);
  gone->SubscribeToTask(0);
  gone.reset();

  CTaskStatusSubscriberImpl subscriber;
  subscriber.Start(publisher.Endpoint());
  ASSERT_TRUE(publisher.AwaitSubscribers(1));
  subscriber.Start(publisher.Endpoint());  // replaces the first listener
  ASSERT_TRUE(publisher.AwaitSubscribers(1));
  // This message and the next one cannot be decoded. They come first to show that the listener
  // survives them and still delivers the good ones.
  publisher.Publish(Message(2, 155, 1, "t", 0, 1, "m"));
  publisher.Publish({0, 0});
  publisher.Publish(Message(1, 155, 2, "t", 0, 50, "m"));
  publisher.Publish(Message(1, 156, 3, "t", 0, 50, "m"));
  // Status 3 is published last and the messages arrive in order, so once it is complete, status 2
  // is too. Its three deliveries are one to "every" and two to "everyx2"; type 156 has no
  // recipients of its own.
  ASSERT_TRUE(journal.WaitForId(3, 3));

  EXPECT_TRUE(journal.NamesFor(1).empty());
  // Each status once per running listener: the replaced one no longer delivers.
  std::vector<std::string> for155 = journal.NamesFor(2);
  ASSERT_EQ(for155.size(), 5u);
  // Recipients of one type are called in the order of their addresses, which can vary, so the
  // first two names are sorted. The typed ones still have to come before the others.
  std::sort(for155.begin(), for155.begin() + 2);
  EXPECT_EQ(for155, (std::vector<std::string>{"155", "155x2", "every", "everyx2", "everyx2"}));
  EXPECT_EQ(journal.NamesFor(3), (std::vector<std::string>{"every", "everyx2", "everyx2"}));
  EXPECT_EQ(log->Count("Client and server differ in protocol versions."), 1);
  EXPECT_GE(log->Count("TASK 155, 2, t, 0, 50, m"), 1);

  subscriber.Stop();
  subscriber.Stop();
  // One line comes from the replaced listener and one from the first Stop; the second Stop has
  // nothing to end.
  EXPECT_TRUE(log->WaitFor("TaskStatusSubscriber stopped", 2));
}

TEST(TaskStatusSubscriber, UnusableEndpointIsLoggedAndStopStillWorks) {
  auto log = ob_test::CCaptureLog::Install();
  CTaskStatusSubscriberImpl subscriber;
  subscriber.Start("no port here");
  // Waiting for the log line makes sure that the listener has already failed to connect, so Stop
  // is tried on a listener without a subscription.
  ASSERT_TRUE(log->WaitFor("CTaskStatusSubscriberImpl::impl_t::Listen"));
  subscriber.Stop();
  EXPECT_TRUE(log->WaitFor("TaskStatusSubscriber stopped"));
}

TEST(WaitTask, ReportsProgressAndEndsOnTheFinalStatus) {
  struct Case {
    std::int32_t state;
    std::int32_t progress;
    bool throws;
  };
  // Progress 100 ends the wait normally. With state 1 the same field is an error code, here 1326,
  // and the wait has to throw.
  const auto cases = std::to_array<Case>({{0, 100, false}, {1, 1326, true}});
  const cmid_test::WaitTaskFn wait = [](const std::string& endpoint, unsigned int id, const auto& progress) {
    cmid_local::WaitTask(endpoint, id, progress);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto seen = cmid_test::RunWaitToFinalStatus(wait, cases[i].state, cases[i].progress, cases[i].throws, i);
    ASSERT_EQ(seen.size(), 2u) << "row " << i;
    EXPECT_EQ(seen[0].progress, 40) << "row " << i;
    EXPECT_EQ(seen[1].message, L"final") << "row " << i;
  }
}

// Two waits at once each get their own listener: the end of one does not leave
// the other deaf.
TEST(WaitTask, ConcurrentWaitsAreIndependent) {
  // Declared before the futures, whose destructors block until their waits have ended, so the
  // publisher outlives both.
  CPublisher publisher;
  auto first = std::async(std::launch::async, [&] { cmid_local::WaitTask(publisher.Endpoint(), 1, nullptr); });
  auto second = std::async(std::launch::async, [&] { cmid_local::WaitTask(publisher.Endpoint(), 2, nullptr); });
  ASSERT_TRUE(publisher.AwaitSubscribers(2));
  // Task 2 ends first while the other wait is still listening. If the two shared a listener,
  // stopping it here would leave first.get() without its status.
  publisher.Publish(Message(1, 127, 2, "h", 0, 100, "done"));
  second.get();
  publisher.Publish(Message(1, 127, 1, "h", 0, 100, "done"));
  first.get();
}

// A final status published before the wait subscribed is never seen: the wait
// ends when the task has been silent for the idle limit instead of hanging.
TEST(WaitTask, SilentTaskEndsWithTimeout) {
  CPublisher publisher;
  try {
    // Nothing is published, so the idle limit is the only way out; 300 ms replaces the default of
    // ten minutes to keep the test short.
    cmid_local::WaitTask(publisher.Endpoint(), 1, nullptr, std::chrono::milliseconds(300));
    ADD_FAILURE() << "returned";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 1460);
  }
}

}  // namespace
