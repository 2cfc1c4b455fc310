// The protocol's calls over the real link to the authentication-server
// stand-in: the frame carries the method, the user ID and the data; a silent
// server ends the call in its error handler with the time-out code.
#include "authsvc/server-caller.h"

#include <gtest/gtest.h>

#include "libpeer/testing/link-fixture.h"
#include "commonlib/stream-ops-bin.h"

using authserver_standin::CStandin;
using authserver_standin::Reply;
using ob_test::LinkTest;
using ob_test::WaitUntil;

namespace {

struct Outcome {
  std::mutex lock;
  int answers = 0;
  int errors = 0;
  int code = 0;
  authsvc::Bytes token;
};

TEST_F(LinkTest, AuthenticationCallTravelsAsItsFrame) {
  CStandin standin;  // answers status 0 followed by the request's own data
  Connect(standin);
  authsvc::CAsyncServerCaller caller(calls);
  auto out = std::make_shared<Outcome>();
  // The echoed request reads as a response whose token is the principal text.
  authsvc::SendAuthenticateCall(
      caller, 9, authsvc::AuthenticateCall{"alice@KELVO.TEST", "S-1-5-32", {1, 2}, "127.0.0.1"},
      [out](std::shared_ptr<authsvc::AuthenticateResponse> r) {
        std::lock_guard g(out->lock);
        ++out->answers;
        out->token = r->token;
      },
      [out](const std::exception&) {
        std::lock_guard g(out->lock);
        ++out->errors;
      });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard g(out->lock);
    return out->answers + out->errors == 1;
  }));
  const auto frames = standin.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.method, 3u);
  EXPECT_EQ(frames[0].header.userId, 9u);
  std::lock_guard g(out->lock);
  EXPECT_EQ(out->answers, 1);
  EXPECT_EQ(std::string(out->token.begin(), out->token.end()), "alice@KELVO.TEST");
}

TEST_F(LinkTest, SilentServerEndsTheCallWithTheTimeOutCode) {
  CStandin standin(0, Reply::Late);
  Connect(standin);
  authsvc::CAsyncServerCaller caller(calls);
  auto out = std::make_shared<Outcome>();
  authsvc::SendDisconnectCall(
      caller, 9, "127.0.0.1", nullptr,
      [out] {
        std::lock_guard g(out->lock);
        ++out->answers;
      },
      [out](const std::exception& e) {
        std::lock_guard g(out->lock);
        ++out->errors;
        out->code = ob::GetExceptionCode(e);
      });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard g(out->lock);
    return out->errors == 1;
  }));
  std::lock_guard g(out->lock);
  EXPECT_EQ(out->answers, 0);
  EXPECT_EQ(out->code, 258);
}

}  // namespace
