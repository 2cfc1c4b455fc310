/*
 * Checks the stream encoding on byte vectors and on real loopback sockets, and the text forms of
 * an endpoint. The vector tests run tables of cases, comparing exact bytes when writing, and the
 * code, text and location of the exception when reading short input. The cursor test reads one
 * input twice, through the vector readers and through CByteReader, and expects equal results. The
 * socket tests use both ends of a CSocketPair on a single thread, so a test must send what it
 * later reads and keep it small enough for the socket buffers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <functional>
#include <thread>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rpccs/endpoint.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/stream-ops-net.h"

using ob_asio::Bytes;

namespace {

// Taking ints lets numbers and character literals stand in one list; each is converted to a single
// byte.
Bytes Hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

}  // namespace

TEST(StreamOpsBin, WritesExactBytes) {
  struct Case {
    std::function<void(Bytes&)> write;
    Bytes bytes;
  };
  // The expected bytes fix the wire format: an empty string still writes its four length bytes,
  // and 3800 = 14 * 256 + 216 gives 0E D8.
  const auto cases = std::to_array<Case>({
      {[](Bytes& s) { ob_asio::OB_WRITE_STRING(s, std::string("abc")); }, Hex({0, 0, 0, 3, 'a', 'b', 'c'})},
      {[](Bytes& s) { ob_asio::OB_WRITE_STRING(s, std::string()); }, Hex({0, 0, 0, 0})},
      {[](Bytes& s) { ob_asio::WriteStringList(s, {"a", "bc"}); },
       Hex({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'})},
      {[](Bytes& s) { ob_asio::WriteNetInt32(s, 0x01020304); }, Hex({1, 2, 3, 4})},
      {[](Bytes& s) { ob_asio::WriteNetInt64(s, 0x0102030405060708ull); }, Hex({1, 2, 3, 4, 5, 6, 7, 8})},
      {[](Bytes& s) { ob_asio::WriteNetInt16(s, 3800); }, Hex({0x0E, 0xD8})},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    Bytes s;
    cases[i].write(s);
    EXPECT_EQ(s, cases[i].bytes) << "row " << i;
  }
}

TEST(StreamOpsBin, ReadsBackAndRefusesShortInput) {
  // The trailing FF belongs to no element. It has to survive, which shows that the list reader
  // stops exactly at its end.
  Bytes s = Hex({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c', 0xFF});
  EXPECT_EQ(ob_asio::ReadStringList(s), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(s, Hex({0xFF}));

  struct Case {
    Bytes input;
    std::function<void(Bytes&)> read;
    const char* where;
  };
  // The location tells which check refused the input: the first two rows lack bytes for the
  // integer itself, the other three have a complete length or count but too little behind it.
  const auto cases = std::to_array<Case>({
      {Hex({1, 2, 3}), [](Bytes& b) { std::uint32_t v; ob_asio::OB_READ_INT(b, &v); },
       " [rpccs/stream-ops-bin:38 (ob_asio::OB_READ_INT)]"},
      {Hex({1, 2, 3, 4, 5, 6, 7}), [](Bytes& b) { std::uint64_t v; ob_asio::OB_READ_INT(b, &v); },
       " [rpccs/stream-ops-bin:38 (ob_asio::OB_READ_INT)]"},
      {Hex({0, 0, 0, 5, 'a', 'b'}), [](Bytes& b) { std::string t; ob_asio::OB_READ_STRING(b, t); },
       " [rpccs/stream-ops-bin:52 (ob_asio::OB_READ_BUFF)]"},
      // A hostile length is refused without taking storage for it.
      {Hex({0xFF, 0xFF, 0xFF, 0xFF, 'x'}), [](Bytes& b) { Bytes t; ob_asio::OB_READ_STRING(b, t); },
       " [rpccs/stream-ops-bin:52 (ob_asio::OB_READ_BUFF)]"},
      {Hex({0x7F, 0xFF, 0xFF, 0xFF}), [](Bytes& b) { ob_asio::ReadStringList(b); },
       " [rpccs/stream-ops-bin:52 (ob_asio::OB_READ_BUFF)]"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    // Reads change their vector, so each row works on a copy and the original stays available for
    // the comparison below.
    Bytes b = cases[i].input;
    try {
      cases[i].read(b);
      // Records the failure and goes on, so the remaining rows still run.
      ADD_FAILURE() << "no throw, row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), 38) << "row " << i;
      EXPECT_EQ(e.What(), "Reached the end of the file") << "row " << i;
      EXPECT_EQ(e.Where(), cases[i].where) << "row " << i;
    }
    // The last row is left out because ReadStringList has consumed its four-byte count before it
    // refuses the value.
    if (i < 4) {
      EXPECT_EQ(b, cases[i].input) << "nothing consumed, row " << i;
    }
  }
}

// A cursor reads what the vector's readers read and drops the bytes read from
// the front once, when it ends; a failed read moves nothing, and the reads that
// succeeded before it stay consumed, as one vector read after another would.
TEST(StreamOpsBin, CursorReadsLikeTheVectorAndDropsWhatItReadOnce) {
  // In order: port 0E D8, the string "hi", an eight-byte integer, a list holding "z", two fixed
  // bytes, and then five bytes whose length word asks for 9 while only 'x' follows.
  const Bytes input = Hex({0x0E, 0xD8, 0, 0, 0, 2, 'h', 'i', 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 1, 'z',
                           0xAA, 0xBB, 0, 0, 0, 9, 'x'});
  Bytes viaVector = input, viaCursor = input;
  std::string vectorText, cursorText;
  Bytes vectorFixed(2), cursorFixed(2);
  const std::uint16_t port = ob_asio::ReadNetInt16(viaVector);
  ob_asio::OB_READ_STRING(viaVector, vectorText);
  const std::uint64_t wide = ob_asio::ReadNetInt64(viaVector);
  const auto list = ob_asio::ReadStringList(viaVector);
  ob_asio::OB_READ_BUFF(viaVector, vectorFixed);
  {
    // The inner block ends the cursor's life before the final comparisons, because viaCursor is
    // expected to shrink only at that point.
    ob_asio::CByteReader reader(viaCursor);
    EXPECT_EQ(ob_asio::ReadNetInt16(reader), port);
    ob_asio::OB_READ_STRING(reader, cursorText);
    EXPECT_EQ(ob_asio::ReadNetInt64(reader), wide);
    EXPECT_EQ(ob_asio::ReadStringList(reader), list);
    ob_asio::OB_READ_BUFF(reader, cursorFixed);
    EXPECT_EQ(viaCursor, input) << "nothing moves while the cursor reads";
    EXPECT_EQ(reader.Remaining(), 5u);
    std::string tooLong;
    try {
      ob_asio::OB_READ_STRING(reader, tooLong);
      ADD_FAILURE() << "no throw";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), 38);
      EXPECT_EQ(e.Where(), " [rpccs/stream-ops-bin:52 (ob_asio::OB_READ_BUFF)]");
    }
    // Still 5 and not 1: the length word that was read before the refusal has to count as unread
    // again.
    EXPECT_EQ(reader.Remaining(), 5u) << "a failed read moves nothing";
  }
  EXPECT_EQ(port, 3800u);
  EXPECT_EQ(cursorText, vectorText);
  EXPECT_EQ(vectorText, "hi");
  EXPECT_EQ(wide, 0x0102030405060708ull);
  EXPECT_EQ(list, std::vector<std::string>{"z"});
  EXPECT_EQ(cursorFixed, vectorFixed);
  EXPECT_EQ(viaCursor, viaVector);
  // Both vectors keep the refused string whole, including its length word.
  EXPECT_EQ(viaCursor, Hex({0, 0, 0, 9, 'x'}));
}

namespace {

// A connected loopback pair of blocking sockets.
struct CSocketPair {
  // Declared before the sockets, which are built on it and have to be destroyed before it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client{io};
  boost::asio::ip::tcp::socket server{io};
  CSocketPair() {
    // Port 0 lets the system pick a free port, which local_endpoint then reports to the client.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor is already listening, so the system completes the connection from its backlog
    // and this thread can connect first and accept afterwards.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
};

}  // namespace

TEST(StreamOpsNet, EndpointAndStringsOnTheWire) {
  CSocketPair pair;
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("192.0.2.7"), 3800);
  ob_asio::WriteEndpoint(pair.client, ep);
  const std::uint32_t len = htonl(5);
  ob_asio::OB_WRITE_INT(pair.client, &len);
  ob_asio::OB_WRITE_BUFF(pair.client, std::string("hello"));

  // Four length bytes, nine characters of address and two of port. Reading exactly 15 leaves the
  // following string for OB_READ_STRING.
  std::vector<std::uint8_t> wire(4 + 9 + 2);
  ob_asio::OB_READ_BUFF(pair.server, wire);
  EXPECT_EQ(wire, Hex({0, 0, 0, 9, '1', '9', '2', '.', '0', '.', '2', '.', '7', 0x0E, 0xD8}));
  std::string text;
  ob_asio::OB_READ_STRING(pair.server, text);
  EXPECT_EQ(text, "hello");
}

TEST(StreamOpsNet, PeerClosingMidReadAndHostileLength) {
  {
    CSocketPair pair;
    const std::uint16_t half = 0x0102;
    ob_asio::OB_WRITE_INT(pair.client, &half);
    // Two of the four bytes wanted have been sent, so the read gets a partial transfer followed by
    // end of stream.
    pair.client.close();
    std::uint32_t v = 0;
    try {
      ob_asio::OB_READ_INT(pair.server, &v);
      FAIL() << "no throw";
    } catch (const CObError& e) {
      EXPECT_NE(e.Code(), 0);  // never a "success" code
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_HANDLE_EOF));
      EXPECT_EQ(e.Where(), " [rpccs/stream-ops-net:37 (ob_asio::OB_READ_INT)]");
    }
  }
  {
    CSocketPair pair;
    // Only the length is sent and the client stays open, so a reader that accepted the value would
    // block here instead of throwing.
    const std::uint32_t huge = htonl(0xF0000000u);
    ob_asio::OB_WRITE_INT(pair.client, &huge);
    std::string text;
    try {
      ob_asio::OB_READ_STRING(pair.server, text);
      FAIL() << "no throw";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_DATA));
    }
  }
}

TEST(Endpoint, Texts) {
  auto def = CEndpointInfo::Default();
  EXPECT_EQ(def->Text(), "0.0.0.0:0");
  EXPECT_EQ(def->Port(), 0);
  EXPECT_EQ(def->Address(), "0.0.0.0");
  CEndpointInfo v6("::1", 3802);
  // The address is joined to the port without brackets, so the last colon is the separator.
  EXPECT_EQ(v6.Text(), "::1:3802");
  CEndpointInfo byName("localhost", 80);
  EXPECT_TRUE(byName.Endpoint().address().is_loopback());
  // The top-level name "invalid" is reserved and does not resolve. The failure is expected as
  // Boost's system_error, not as CObError.
  EXPECT_THROW(CEndpointInfo("no-such-host.invalid", 1), boost::system::system_error);
}
