/*
 * Tests the record parser and its event-log strings on hand-built blocks, then the whole path from
 * the test driver's queue to the event log and the subscribers. The fixture gives each test its
 * own machine root, an emptied driver device and a subscriber that answers name queries.
 * Subscriptions block their thread, so the second test runs them on threads of their own, waits
 * until they are registered before it queues events, and unsubscribes before it joins.
 */
#include "authsvc/host/driver-notification.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "authsvc/host/driver-subscriptions.h"
#include "authsvc/testing/driver-device.h"
#include "platform/base/testing/machine-root.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/testing/service_fixture.h"
#include "rpccs/testing/capture-log.h"

namespace {

using authsvc_host::CDrvEvent;
using platform::svc::testing::WaitFor;

// One record as the driver writes it.
std::vector<std::uint8_t> Record(std::uint8_t protocol, std::int32_t user, std::uint32_t pid, std::uint32_t result,
                                 std::uint8_t isSigned, std::uint32_t extra = 0) {
  // Bytes that are not set below stay zero, including the time stamp, the session and any extra
  // data. The offsets must match those ParseDriverEvents reads.
  std::vector<std::uint8_t> r(52 + extra, 0);
  const std::uint32_t src = ::inet_addr("10.0.0.5"), dst = ::inet_addr("192.168.1.9");
  std::memcpy(&r[0], &src, 4);
  std::memcpy(&r[4], &dst, 4);
  r[8] = protocol;
  const std::uint16_t sport = 40000, dport = 443;
  std::memcpy(&r[10], &sport, 2);
  std::memcpy(&r[12], &dport, 2);
  std::memcpy(&r[14], &user, 4);
  std::memcpy(&r[18], &pid, 4);
  std::memcpy(&r[22], &result, 4);
  r[26] = isSigned;
  std::memcpy(&r[40], &extra, 4);
  return r;
}

// The first record has known values and 20 extra bytes; the second has a protocol, a result and
// names that cannot be resolved, which exercises each fallback.
TEST(DriverEvents, RecordsAndTheirEventLogStrings) {
  auto block = Record(6, 21, static_cast<std::uint32_t>(::getpid()), 3, 1, 20);
  const auto second = Record(250, 22, 999999, 5, 0);
  block.insert(block.end(), second.begin(), second.end());
  const auto events = authsvc_host::ParseDriverEvents(block.data(), block.size(), 2);
  ASSERT_EQ(events.size(), 2u);  // the second read 72 bytes further on
  EXPECT_EQ(events[1].user, 22);
  EXPECT_EQ(events[0].sourcePort, 40000);

  const auto first = authsvc_host::DriverEventStrings(events[0], "alice@KELVO.TEST", "self");
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(first[0], L"alice@KELVO.TEST");
  EXPECT_EQ(first[1], L"21");
  EXPECT_EQ(first[2], L"10.0.0.5");
  EXPECT_EQ(first[3], L"40000");
  EXPECT_EQ(first[4], L"192.168.1.9");
  EXPECT_EQ(first[5], L"443");
  EXPECT_EQ(first[6], L"tcp");
  EXPECT_EQ(first[7], L"self");
  EXPECT_EQ(first[9], L"%%1024");
  // 2147484677 is 0x80000405, the parameter of result 3.
  EXPECT_EQ(first[10], L"%%2147484677");
  const auto unknown = authsvc_host::DriverEventStrings(events[1], "", "");
  EXPECT_EQ(unknown[0], L"");
  EXPECT_EQ(unknown[6], L"%%1035");
  EXPECT_EQ(unknown[7], L"%%1035");
  EXPECT_EQ(unknown[9], L"%%1025");
  EXPECT_EQ(unknown[10], L"%%1035");
  EXPECT_EQ(authsvc_host::DriverResultName(5), "<unknown>");

  // The block is 72 + 52 = 124 bytes. One byte less leaves 51 for the second record, which is too
  // short for a head.
  EXPECT_THROW(authsvc_host::ParseDriverEvents(block.data(), block.size() - 1, 2), std::exception);
  // Here the head fits, but only 8 bytes follow it where 20 are declared, so the second length
  // check throws.
  EXPECT_THROW(authsvc_host::ParseDriverEvents(block.data(), 60, 1), std::exception);
}

// Answers the user-name question for user 21.
class CUserNames : public TVisitingSubscriber<> {
 public:
  const CNumericId* Id() const override { return &m_id; }
  void VisitSlot2(const IMessage& m) override {
    const auto& query = static_cast<const authsvc::PrincipalQuery&>(m);
    // The answer is written into the query itself. User 22 gets none, and the tests expect an
    // empty name for it.
    if (query.userId == 21) query.principal = "alice@KELVO.TEST";
  }

 private:
  CNumericId m_id{21u, 0u};
};

class DriverNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine of its own, put back when the test ends, so that the tests
    // after it do not run on a root that is gone.
    m_machine = std::make_unique<ob_test::CMachineRoot>(ob_test::CMachineRoot::Options{"drv", {}, false});
    m_root = m_machine->Path();
    // Events left by an earlier test would otherwise be read by this one.
    driver_device::Reset();
    m_network.Subscribe(&m_names);
  }
  void TearDown() override {
    // The publisher was given a plain pointer, and m_names is destroyed before m_network because
    // it is declared later, so it is taken off the list here.
    m_network.Unsubscribe(&m_names);
    m_machine.reset();
  }
  std::shared_ptr<ob_test::CCaptureLog> m_log = ob_test::CCaptureLog::Install();
  std::unique_ptr<ob_test::CMachineRoot> m_machine;
  std::filesystem::path m_root;
  std::shared_ptr<CIoServiceProvider> m_io = std::make_shared<CIoServiceProvider>();
  CPublisher m_network, m_driver;
  CUserNames m_names;
};

// Calls ReadEvents directly instead of signalling the driver's event, so the test decides when a
// read happens. Both events are queued before the first read and must arrive as a single batch.
TEST_F(DriverNotice, EventsReachTheEventLogAndOnlyTheSubscribersAllowedToSeeThem) {
  authsvc_host::DriverNotification notification(*m_io, m_driver, m_network);
  authsvc_host::CDriverSubscriptions subscriptions(m_driver, [] { return false; });

  // One subscriber sees every event (an administrator's), one only those of a
  // user that runs none of them.
  std::promise<std::vector<std::int32_t>> seen;
  // The callbacks run on the subscription threads while the test thread reads these counters,
  // hence the atomics.
  std::atomic<int> deliveries{0}, strangerDeliveries{0};
  // Subscribe returns only after the unsubscribe, so `users` is filled on this thread alone and
  // handed over through the promise once no callback can follow.
  std::thread admin([&] {
    std::vector<std::int32_t> users;
    subscriptions.Subscribe(100, std::nullopt, [&](std::int32_t count, const authsvc_rpc::SDriverEvent& first) {
      users.push_back(count);
      users.push_back(first.user);
      ++deliveries;
    });
    seen.set_value(users);
  });
  std::thread stranger([&] {
    subscriptions.Subscribe(200, 65534u, [&](std::int32_t, const authsvc_rpc::SDriverEvent&) { ++strangerDeliveries; });
  });
  // The names subscriber, then both subscriptions.
  ASSERT_TRUE(WaitFor([&] { return m_log->Count("** [PUBLISHER] [ADD: ") >= 3; }));

  // The log wait above matters: a batch published before a subscription is registered would not
  // reach it, and the test would wait in vain.
  auto block = Record(6, 21, static_cast<std::uint32_t>(::getpid()), 3, 1);
  const auto second = Record(17, 22, static_cast<std::uint32_t>(::getpid()), 7, 0);
  block.insert(block.end(), second.begin(), second.end());
  // The driver queues them as generated events (ports in network order, no
  // process: the driver gives generated events process 0).
  for (std::size_t at = 0; at < block.size(); at += 52) {
    // A stride of 52 is right only because both records were built without extra data.
    DrvEventRecord event{};
    std::memcpy(&event, block.data() + at, 52);
    // The records hold ports in host order, so they are swapped for the driver's call; the parser
    // is expected to see 40000 and 443 again.
    event.sourcePort = htons(event.sourcePort);
    event.destinationPort = htons(event.destinationPort);
    ASSERT_EQ(GenerateEvent(&event), 0u);
  }
  notification.ReadEvents();
  notification.ReadEvents();  // an empty queue: nothing more
  // Waiting for the delivery before unsubscribing is needed because a subscription holds one
  // message: the unsubscribe could replace a batch not yet taken.
  ASSERT_TRUE(WaitFor([&] { return deliveries.load() == 1; }));

  // Ends the loops inside both Subscribe calls; without this the joins would never return.
  subscriptions.Unsubscribe(100);
  subscriptions.Unsubscribe(200);
  admin.join();
  stranger.join();
  // One callback reported two events, the first of them for user 21.
  EXPECT_EQ(seen.get_future().get(), (std::vector<std::int32_t>{2, 21}));
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_EQ(strangerDeliveries.load(), 0);

  // The event log gets both events, whatever the subscribers may see.
  const auto records = platform::ReadEventLog(authsvc_host::kDriverEventSource);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].eventId, authsvc_host::kDriverEventId);
  ASSERT_EQ(records[0].strings.size(), 11u);
  EXPECT_EQ(records[0].strings[0], L"alice@KELVO.TEST");
  // User 22 has no answer from the names subscriber, so the entry is written with an empty name.
  EXPECT_EQ(records[1].strings[0], L"");
  EXPECT_EQ(records[1].strings[6], L"udp");
}

}  // namespace
