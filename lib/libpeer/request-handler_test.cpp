/*
 * Drives a RequestHandler directly with hand-made messages, without sockets. The fixture joins it
 * to a real publisher and to a dispatcher that only records, so a test feeds a frame and then
 * looks at the recorded call, the captured log or the subscribers on the bus.
 */
#include "libpeer/request-handler.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "libpeer/testing/link-fixture.h"
#include "commonlib/stream-ops-bin.h"

namespace {

// Records which dispatcher operation a frame reached.
class CRoutingDispatcher : public RequestDispatcher {
 public:
  void OnNotification(const RequestHeader& h, Bytes& payload) override { Note("notification", h, payload); }
  void OnRequest(const RequestHeader& h, const DataMessage&, Bytes& payload) override { Note("request", h, payload); }
  void OnResponse(const RequestHeader& h, const DataMessage&, Bytes& payload) override {
    Note("response", h, payload);
  }
  std::string last;
  Bytes payload;

 private:
  void Note(const char* what, const RequestHeader&, const Bytes& p) {
    // Only the latest call is kept, so a test that feeds several frames has to check after each
    // one.
    last = what;
    payload = p;
  }
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { log = ob_test::CCaptureLog::Install(); }
  void Feed(const Bytes& frame) { handler.OnData(DataMessage(ids.ServerPeerId(), CEndpointInfo::Default(), frame)); }

  std::shared_ptr<ob_test::CCaptureLog> log;
  CPublisher publisher;
  SubscriberIds ids;
  CRoutingDispatcher dispatcher;
  RequestHandler handler{publisher, dispatcher, ids};
};

}  // namespace

TEST_F(HandlerTest, FramesAreSortedByCookieAndMethod) {
  struct Case {
    std::uint32_t method, cookie;
    std::string reaches;
  };
  const auto cases = std::to_array<Case>({
      {0, 0x1234, "response"},
      {5, 0x1234, "request"},
      {7, 0, "notification"},
      {0, 0, ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this the last row, which should reach nothing, would still see "notification" from
    // the row before it.
    dispatcher.last.clear();
    Feed(BuildFrame(cases[i].method, 17, cases[i].cookie, {1, 2}));
    EXPECT_EQ(dispatcher.last, cases[i].reaches) << "row " << i;
    // A row that reaches nothing leaves the payload of the previous row in place, so there is
    // nothing to compare.
    if (!cases[i].reaches.empty()) {
      EXPECT_EQ(dispatcher.payload, (Bytes{1, 2})) << "row " << i;
    }
  }
  // Only the first row has method 0 with cookie 0x1234, hence one line; its data size of 2 is the
  // body {1, 2} without the header.
  EXPECT_EQ(log->Count("** [REQUEST_HANDLER] [DATA] [METHOD: 0] [COOKIE: 0x1234] [USER_ID: 17] [DATA_SIZE: 2]"), 1);
}

TEST_F(HandlerTest, AShortHeaderIsLoggedAndDropped) {
  Feed(Bytes(12, 0));
  EXPECT_EQ(dispatcher.last, "");
  // 0x26 is 38, ERROR_HANDLE_EOF: the header read ran out of bytes.
  EXPECT_EQ(log->Count("** [REQUEST_HANDLER] 0x26 "), 1);
}

// The peer's loss is told to everybody, and frames for the server peer reach
// nobody until it is connected again.
TEST_F(HandlerTest, ALostPeerLeavesTheBus) {
  ob_test::CStateRecorder states;
  publisher.Subscribe(&states);
  struct CFakePeer : TVisitingSubscriber<> {
    NumericIdPtr id;
    int frames = 0;
    // Null until OnPeerConnected fills the id through the reference handed over in the message.
    const CNumericId* Id() const override { return id.get(); }
    void OnData(const IMessage&) override { ++frames; }
  } peer;
  const CEndpointInfo remote("127.0.0.1", 3800);
  handler.OnPeerConnected(PeerConnectedMessage(peer.id, peer, remote));
  ASSERT_TRUE(peer.id);
  EXPECT_EQ(peer.id->Text(), ids.ServerPeerId()->Text());
  // Addressed to the server peer's id, which the fake peer now carries, so its frame count rises
  // to 1.
  publisher.Publish(std::make_shared<DataMessage>(ids.ServerPeerId(), 2, 0, 0, Bytes{}));
  EXPECT_EQ(peer.frames, 1);

  handler.OnPeerError(PeerErrorMessage(peer.id, boost::asio::error::eof));
  EXPECT_EQ(states.Lost(), 1u);
  publisher.Publish(std::make_shared<DataMessage>(ids.ServerPeerId(), 2, 0, 0, Bytes{}));
  // Still 1: the second message found no subscriber under that id.
  EXPECT_EQ(peer.frames, 1);
  // The recorder is a local of this test while the publisher belongs to the fixture and outlives
  // it, so it must leave the bus before it is destroyed.
  publisher.Unsubscribe(&states);
}

// Arbitrary bytes from the wire never crash the decoders or make them take
// storage beyond what arrived.
TEST_F(HandlerTest, ArbitraryBytesAreRefusedCleanly) {
  // The fixed seed gives the same 2000 buffers, of 0 to 63 bytes, on each run, so a reported case
  // number can be reproduced.
  std::mt19937 random(12345);
  for (int i = 0; i < 2000; ++i) {
    Bytes bytes(random() % 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Has no expectation of its own: an exception leaving OnData would fail the test here.
    Feed(bytes);
    Bytes copy = bytes;
    try {
      ob_asio::ReadStringList(copy);
    } catch (const CObError& e) {
      EXPECT_TRUE(e.Code() == static_cast<int>(ERROR_HANDLE_EOF) || e.Code() == static_cast<int>(ERROR_INVALID_DATA))
          << "case " << i << ": " << e.Code();
    }
  }
}
