// Test support: the service host's objects around the server link, built in the
// host's order, with a configuration held in memory, a dispatcher that checks
// the protocol version and passes answers on by cookie, and a recorder of the
// server state messages on the bus.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "commonlib/error.h"
#include "libpeer/async-call.h"
#include "libpeer/connection-to-server.h"
#include "libpeer/host.h"
#include "libpeer/peer.h"
#include "libpeer/request-handler.h"
#include "platform/base/errors.h"
#include "rpccs/publisher.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/standin.h"

namespace ob_test {

class CMemoryPeerConfig : public IPeerConfig {
 public:
  std::string Host() const override { std::lock_guard g(m_lock); return m_host; }
  std::string Port() const override { std::lock_guard g(m_lock); return m_port; }
  int RecoveryInterval() const override { return recovery; }
  int KeepAliveTime() const override { return keepAliveTime; }
  int KeepAliveInterval() const override { return keepAliveInterval; }
  bool Stopped() const override { return stopped; }
  void Set(const std::string& host, std::uint16_t port) {
    std::lock_guard g(m_lock);
    m_host = host;
    m_port = std::to_string(port);
  }
  std::atomic<int> recovery{1};
  std::atomic<int> keepAliveTime{60};
  std::atomic<int> keepAliveInterval{6};
  std::atomic<bool> stopped{false};

 private:
  mutable std::mutex m_lock;
  std::string m_host = "127.0.0.1";
  std::string m_port = "0";
};

// What the host's dispatcher does with the version and with answers; the
// notifications it receives are recorded.
class CTestDispatcher : public RequestDispatcher {
 public:
  CTestDispatcher(IPublisher& publisher, const SubscriberIds& ids) : m_publisher(publisher), m_ids(ids) {}
  void OnNotification(const RequestHeader& header, Bytes& payload) override {
    CheckVersion(header);
    if (throwOnNotification) throw std::runtime_error("dispatcher failure");
    std::lock_guard g(m_lock);
    notifications.push_back({header, payload});
  }
  void OnRequest(const RequestHeader&, const DataMessage&, Bytes&) override { ++requests; }
  void OnResponse(const RequestHeader& header, const DataMessage& message, Bytes& payload) override {
    CheckVersion(header);
    m_publisher.Publish(MakeDataMessage(m_ids.FromValue(header.cookie), message.Endpoint(), payload));
  }
  std::vector<authserver_standin::Frame> Notifications() {
    std::lock_guard g(m_lock);
    return notifications;
  }
  std::atomic<bool> throwOnNotification{false};
  std::atomic<int> requests{0};

 private:
  static void CheckVersion(const RequestHeader& header) {
    if (header.version != kProtocolVersion) {
      ob::ThrowError(E_FAIL, "protocol version mismatch", OB_WHERE);
    }
  }
  IPublisher& m_publisher;
  const SubscriberIds& m_ids;
  std::mutex m_lock;
  std::vector<authserver_standin::Frame> notifications;
};

class CStateRecorder : public TVisitingSubscriber<> {
 public:
  const CNumericId* Id() const override { return m_id.get(); }
  void OnServerState(const IMessage& m) override {
    const auto& s = static_cast<const ServerStateMessage&>(m);
    std::lock_guard g(m_lock);
    (s.Connected() ? connected : lost).push_back(s.Address());
  }
  std::size_t Connected() { std::lock_guard g(m_lock); return connected.size(); }
  std::size_t Lost() { std::lock_guard g(m_lock); return lost.size(); }
  std::string LastAddress() { std::lock_guard g(m_lock); return connected.empty() ? "" : connected.back(); }

 private:
  NumericIdPtr m_id = std::make_shared<CNumericId>(1000);
  std::mutex m_lock;
  std::vector<std::string> connected, lost;
};

// The host's objects, declared so that everything a handler may still touch
// outlives the I/O service.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = CCaptureLog::Install();
    publisher.Subscribe(&states);
    io.Start();
  }
  void TearDown() override {
    // The whole log of a failed test helps more than its last assertion.
    if (HasFailure() || std::getenv("KELVO_TEST_DUMP_LOG")) {
      for (const auto& line : log->Lines()) std::cerr << line << "\n";
    }
    connection.reset();
    io.Stop(true);
    publisher.Unsubscribe(&states);
  }
  // Connects to the stand-in and waits for the first connected state.
  void Connect(authserver_standin::CStandin& standin) {
    config.Set("127.0.0.1", standin.Port());
    connection.emplace(io, config, publisher, peers, ids);
    connection->Run();
    ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 1; }));
    ASSERT_TRUE(standin.WaitForConnections(1));
  }

  std::shared_ptr<CCaptureLog> log;
  CPublisher publisher;
  SubscriberIds ids;
  CMemoryPeerConfig config;
  CTestDispatcher dispatcher{publisher, ids};
  RequestHandlerFactory handlers{publisher, dispatcher, ids};
  CStateRecorder states;
  CIoServiceProvider io;
  PeerFactory peers{io, handlers};
  AsyncCallFactory calls{io, publisher, ids};
  std::optional<ConnectionToServer> connection;
};

}  // namespace ob_test
