/*
 * Exercises the configuration and its neighbours: the small pure rules, the driver calls, the
 * handling of server settings and the dispatcher. The HostCfg fixture gives a test its own machine
 * root, publisher and configuration, and keeps the working thread idle so that posted work piles
 * up until RunQueued lets it go. Results are read from getters, from what the recorder subscriber
 * received and from counts of log lines, which show how often the driver was called.
 */
#include "authsvc/host/cfg.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "authsvc/auth-events.h"
#include "authsvc/host/driver-calls.h"
#include "authsvc/host/request-dispatcher.h"
#include "authsvc/testing/driver-device.h"
#include "platform/base/testing/machine-root.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"

namespace {

TEST(HostRules, SmallRulesOfTheConfiguration) {
  EXPECT_EQ(authsvc_host::VersionText(4), "4.0.0.0");
  // The lowest byte is printed first: 0x0A000203 has the bytes 03, 02, 00, 0A from the low end, so
  // the text is 3.2.0.10.
  EXPECT_EQ(authsvc_host::VersionText(0x0A000203), "3.2.0.10");
  struct Scope {
    std::uint32_t scope;
    bool web, concerned;
  };
  // Scope 0 concerns computers without the web client, 1 those with it, 2 both, and 3 neither.
  for (const Scope& s : {Scope{0, false, true}, Scope{0, true, false}, Scope{1, false, false}, Scope{1, true, true},
                         Scope{2, false, true}, Scope{2, true, true}, Scope{3, false, false}, Scope{3, true, false}}) {
    EXPECT_EQ(authsvc_host::ScopeConcerns(s.scope, s.web), s.concerned) << s.scope << s.web;
  }
  // The settings request is repeated after 1, 2, 4 ... seconds, never more
  // than the recovery interval.
  EXPECT_EQ(authsvc_host::SettingsRetryDelay(1, 10), 1u);
  EXPECT_EQ(authsvc_host::SettingsRetryDelay(3, 10), 4u);
  // Doubling gives 2^8 = 256 s after nine failures, which the recovery interval cuts to 10.
  EXPECT_EQ(authsvc_host::SettingsRetryDelay(9, 10), 10u);
  // An interval of 0 counts as 1, so the 2 s due after two failures become 1.
  EXPECT_EQ(authsvc_host::SettingsRetryDelay(2, 0), 1u);
  authproto::CKrb5Ini ini;
  ini.realm = "ZONE.LOCAL";
  // CORP.LOCAL sorts before ZONE.LOCAL in the table, so the expected list shows that the server's
  // own realm is moved to the front and not repeated.
  ini.realms["CORP.LOCAL"];
  ini.realms["ZONE.LOCAL"];
  EXPECT_EQ(authsvc_host::RealmListOf(ini), (std::vector<std::string>{"ZONE.LOCAL", "CORP.LOCAL"}));
  const std::vector<authsvc_host::CRouteNetwork> host{{0xC0A80105, 0xFFFFFF00}, {0x0A000007, 0xFF000000}};
  EXPECT_FALSE(authsvc_host::IsBehindNat(host, 0xC0A80105));
  EXPECT_TRUE(authsvc_host::IsBehindNat(host, 0xCB007109));
  // The two option words differ in bit 0x200 alone; clearing and setting it must leave the rest as
  // it was.
  EXPECT_EQ(authsvc_host::WithNat(0x0E06E23E, false), 0x0E06E03Eu);
  EXPECT_EQ(authsvc_host::WithNat(0x0E06E03E, true), 0x0E06E23Eu);
}

TEST(HostRules, HostAddressesAreTheMachinesIpv4NetworksInHostOrder) {
  const auto addresses = authsvc_host::EnumHostAddresses();
  // Every test namespace has its loopback; a network of mask 0 is never listed.
  EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [](const authsvc_host::CRouteNetwork& a) {
    return a.address == 0x7F000001 && a.mask == 0xFF000000;
  }));
  for (const auto& a : addresses) EXPECT_NE(a.mask, 0u);
}

TEST(HostDriverCalls, MarkedFailureIsItsWindowsCodeAndNatKeepsOtherBits) {
  driver_device::Reset();
  auto log = ob_test::CCaptureLog::Install();
  driver_device::SetFailures({0, 5});
  try {
    authsvc_host::CallDriver("FirewallControl", &FirewallControl, kFirewallChecksOn);
    FAIL() << "a failed call succeeded";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 5);
  }
  EXPECT_EQ(log->Count("** [CALL_DRIVER] [FirewallControl] 0x5"), 1);
  driver_device::Reset();
  // Starts with bit 0x200 clear and the other option bits set, so the state read back proves that
  // they survive the change.
  ASSERT_EQ(SetOptions(0x0E06E03E), 0u);
  authsvc_host::SetDriverNat(true);
  DrvStateRecord state{};
  ASSERT_EQ(Query(&state), 0u);
  EXPECT_EQ(std::uint32_t{state.options}, 0x0E06E23Eu);
}

// A configuration of its own over a machine root of its own, its working
// thread started only when the test lets the queued work run.
class HostCfg : public ::testing::Test {
 protected:
  // Subscribes under the id (user, 0) and keeps what reaches it, so a test can check both the
  // content of events and which user got them.
  class CRecorder : public TVisitingSubscriber<> {
   public:
    explicit CRecorder(std::uint32_t user) : m_id(user, 0u) {}
    const CNumericId* Id() const override { return &m_id; }
    void VisitSlot4(const IMessage& m) override {
      // The cast is unchecked: it relies on slot 4 delivering start time events and nothing else.
      startTimes.push_back(static_cast<const authsvc::StartTimeChangedEvent&>(m).startTime);
    }
    void VisitSlot7(const IMessage&) override { ++serverMessages; }
    std::vector<std::int64_t> startTimes;
    int serverMessages = 0;

   private:
    CNumericId m_id;
  };

  void SetUp() override {
    // A machine of its own, put back when the test ends, so that the tests
    // after it do not run on a root that is gone.
    m_machine = std::make_unique<ob_test::CMachineRoot>(ob_test::CMachineRoot::Options{"cfg", {}, false});
    m_root = m_machine->Path();
    driver_device::Reset();
    // Both keys must exist before the configuration is built, because its constructor reads the
    // registry settings.
    CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    CRegistryKey("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    authsvc_host::CCfgImpl::Parts parts;
    parts.io = m_io;
    parts.publisher = &m_publisher;
    parts.ids = &m_ids;
    parts.instance = "1";
    parts.programFolder = m_root.string();
    m_cfg = std::make_shared<authsvc_host::CCfgImpl>(parts);
    m_publisher.Subscribe(&m_recorder);
  }
  // The order matters: the recorder leaves the publisher first, then the working thread stops so
  // that no handler runs during the teardown, and the configuration goes while its machine root
  // still exists.
  void TearDown() override {
    m_publisher.Unsubscribe(&m_recorder);
    m_io->Stop(true);
    m_cfg.reset();
    m_machine.reset();
  }
  // Runs everything queued so far, then stops the working thread.
  void RunQueued() {
    std::promise<void> done;
    // The outer handler runs behind all work posted before it, so the inner one lands behind
    // whatever that work posted. Work posted later than that may stay queued. The handlers use
    // locals by reference, which the wait below keeps alive.
    boost::asio::post(m_io->IoService(), [&] {
      // After what the queued work queued in turn.
      boost::asio::post(m_io->IoService(), [&] { done.set_value(); });
    });
    m_io->Start();
    done.get_future().wait();
    m_io->Stop(true);
  }
  authproto::CServiceAndPrincipalSettings Settings(std::uint64_t stamp, std::uint32_t mode) {
    authproto::CServiceAndPrincipalSettings s;
    s.startStamp = stamp;
    s.workingMode = mode;
    s.realm = "KELVO.TEST";
    // Loopback, one of the host's own addresses, so IsBehindNat is false for it.
    s.seenAddress = 0x7F000001;
    return s;
  }

  std::shared_ptr<ob_test::CCaptureLog> m_log = ob_test::CCaptureLog::Install();
  std::unique_ptr<ob_test::CMachineRoot> m_machine;
  std::filesystem::path m_root;
  std::shared_ptr<CIoServiceProvider> m_io = std::make_shared<CIoServiceProvider>();
  // The configuration holds plain pointers to the publisher and the ids; they are declared before
  // it and so outlive it.
  CPublisher m_publisher;
  SubscriberIds m_ids;
  CRecorder m_recorder{7};
  std::shared_ptr<authsvc_host::CCfgImpl> m_cfg;
  CEndpointInfo m_server{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 3800)};
};

TEST_F(HostCfg, StartTimeEventsCarryTheValueStoredWhenTheyRun) {
  // The thread is idle, so the events for stamps 5 and 9 are both still queued when 9 is stored.
  // Each reads the stored value when it runs, hence 9 twice and not 5, 9.
  m_cfg->ApplyServerSettings(m_server, Settings(5, 0));
  m_cfg->ApplyServerSettings(m_server, Settings(9, 0));
  m_cfg->ApplyServerSettings(m_server, Settings(9, 0));  // equal: no event
  EXPECT_TRUE(m_cfg->Online());
  RunQueued();
  EXPECT_EQ(m_recorder.startTimes, (std::vector<std::int64_t>{9, 9}));
  // The user table was cleared once for the one server; the first working mode
  // went to the driver although it is the normal one, and only once.
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [ClientClearUserTable2]"), 1);
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [FirewallControl]"), 1);
}

TEST_F(HostCfg, WorkingModeReachesTheDriverOnlyWhenItChanges) {
  m_cfg->ApplyServerSettings(m_server, Settings(1, 2));
  EXPECT_TRUE(m_cfg->DisasterMode());
  // Mode 2 is already in force, so this makes no driver call; the two FirewallControl calls
  // counted below come from the first settings and from the change to 0.
  m_cfg->OnWorkingModeChanged(2);
  m_cfg->OnWorkingModeChanged(0);
  EXPECT_FALSE(m_cfg->DisasterMode());
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [ClientClearUserTable2]"), 1);
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [FirewallControl]"), 2);
  EXPECT_EQ(m_log->Count("** [CONFIG] DisasterMode: 1 => 0"), 1);
}

TEST_F(HostCfg, FailedStepIsNamedAndLeavesTheConfigurationOffline) {
  auto& log = m_log;
  CRegistryKey driver("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS,
                      false);
  // Twenty bytes that the networks step cannot read as a saved value: it fails with 0x26,
  // ERROR_HANDLE_EOF, and must leave them in place.
  driver.SetValue(std::string("ProtectedNetworks"), std::vector<BYTE>(20, 1));
  auto settings = Settings(3, 0);
  m_cfg->ApplyServerSettings(m_server, settings);
  EXPECT_FALSE(m_cfg->Online());
  EXPECT_EQ(log->Count("** [CONFIG] [FAILED_AT: Assign protected networks and routes] 0x26"), 1);
  std::vector<BYTE> value;
  driver.GetValue(std::string("ProtectedNetworks"), value);
  EXPECT_EQ(value.size(), 20u);
  // The steps after it were not run: no working mode, no start time.
  RunQueued();
  EXPECT_TRUE(m_recorder.startTimes.empty());
  // Clearing the user table comes before the failing step and has happened; the working mode comes
  // after it and never reached the driver.
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [ClientClearUserTable2]"), 1);
  EXPECT_EQ(m_log->Count("=> [CALL_DRIVER] [FirewallControl]"), 0);
}

TEST_F(HostCfg, DispatcherRoutesByVersionAndCode) {
  authsvc_host::CRequestDispatcher dispatcher(m_publisher, *m_cfg, m_ids);
  CRecorder otherUser(8);
  m_publisher.Subscribe(&otherUser);
  RequestHeader header;
  // The header names user 7, so the recorder with that id gets the message and the one for user 8
  // does not.
  header.method = 10;
  header.userId = 7;
  Bytes body{0, 0, 0, 0};
  dispatcher.OnNotification(header, body);
  EXPECT_EQ(m_recorder.serverMessages, 1);
  EXPECT_EQ(otherUser.serverMessages, 0);
  header.method = 14;
  Bytes other{1, 2};
  EXPECT_NO_THROW(dispatcher.OnNotification(header, other));

  auto& log = m_log;
  header.version = 3;
  header.method = 8;
  // Eight bytes in network order, ending in 2, the disaster mode. The version is refused before
  // the body takes effect, so DisasterMode stays false at the end.
  Bytes mode{0, 0, 0, 0, 0, 0, 0, 2};
  try {
    dispatcher.OnNotification(header, mode);
    FAIL() << "version 3 was accepted";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
  }
  // The refused body now holds the answer: the error code, then its text. Both reads consume the
  // same buffer, so they must follow that order.
  EXPECT_EQ(ob_asio::ReadNetInt32(mode), 0x80004005u);
  std::string text;
  ob_asio::OB_READ_STRING(mode, text);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(log->Count("** [PROTOCOL_VERSION] [GOT: 3.0.0.0] [EXPECTED: 4.0.0.0]"), 1);
  EXPECT_FALSE(m_cfg->DisasterMode());
  // The publisher is a fixture member and outlives this local subscriber, so its pointer has to be
  // taken out here.
  m_publisher.Unsubscribe(&otherUser);
}

}  // namespace
