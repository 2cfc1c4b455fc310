// The blocking TCP client against the stand-in server: every call has a real
// deadline and every failure its socket code.
#include "rpccs/tcp-client.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rpccs/request-header.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/standin.h"

using authserver_standin::CStandin;
using authserver_standin::Reply;

namespace {

boost::asio::ip::tcp::endpoint Loopback(std::uint16_t port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

// Gives the code of a CObError, or 0 when the call returns normally; where is written only if one
// was thrown. Other exception types pass through and fail the test.
int CodeOf(const std::function<void()>& call, std::string* where = nullptr) {
  try {
    call();
  } catch (const CObError& e) {
    if (where) *where = e.Where();
    return e.Code();
  }
  return 0;
}

}  // namespace

TEST(TcpClient, ConnectsTalksAndLogsItsTimeout) {
  auto log = ob_test::CCaptureLog::Install();
  CStandin standin;
  CTcpClient client(Loopback(standin.Port()));
  EXPECT_EQ(log->Count("SetReadWriteTimeout 30"), 1);
  // The payload is a big-endian length of 2 and then "hi". The reads below must follow the order
  // of the answer: header, status, then the length with its bytes.
  client.Write(CStandin::MakeFrame(4, 2, 0, 9, {0, 0, 0, 2, 'h', 'i'}));
  EXPECT_EQ(client.Read(kRequestHeaderSize).size(), kRequestHeaderSize);
  EXPECT_EQ(client.ReadNetInt32(), 0u);  // the stand-in's status
  EXPECT_EQ(client.ReadLengthPrefixed(), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(client.LocalEndpoint().address().to_string(), "127.0.0.1");
}

TEST(TcpClient, ARefusedConnectThrowsAtItsLocation) {
  ob_test::CCaptureLog::Install();
  std::uint16_t port;
  {
    CStandin gone;
    port = gone.Port();
  }
  std::string where;
  EXPECT_EQ(CodeOf([&] { CTcpClient client(Loopback(port)); }, &where), static_cast<int>(WSAECONNREFUSED));
  EXPECT_EQ(where, " [tcp-client:45 (CTcpClient::CTcpClient)]");
}

// A server that accepts and never answers, one that drops the connection, and
// one that announces an absurd length: each read ends with its code.
TEST(TcpClient, ReadsEndOnDeadlineDropAndAbsurdLength) {
  ob_test::CCaptureLog::Install();
  struct Case {
    Reply reply;
    std::vector<std::uint8_t> malformed;
    int code;
  };
  // In the last row the first four bytes are read as the value 0, and the next four as a length of
  // 4294967295, which is refused.
  const auto cases = std::to_array<Case>({
      {Reply::Silent, {}, static_cast<int>(WSAETIMEDOUT)},
      {Reply::Drop, {}, static_cast<int>(ERROR_HANDLE_EOF)},
      {Reply::Malformed, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, static_cast<int>(ERROR_INVALID_DATA)},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CStandin standin(0, cases[i].reply);
    standin.SetMalformed(cases[i].malformed);
    CTcpClient client(Loopback(standin.Port()));
    // Lowered from the 30 set at connect, so that the silent row ends soon.
    client.SetReadWriteTimeout(1);
    client.Write(CStandin::MakeFrame(4, 2, 0, 9, {}));
    // The first read that throws ends the lambda; the second is reached only when the first got
    // its four bytes.
    EXPECT_EQ(CodeOf([&] {
                client.ReadNetInt32();
                client.ReadLengthPrefixed();
              }),
              cases[i].code)
        << "row " << i;
  }
}
