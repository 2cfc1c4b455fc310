/*
 * Tests the authentication messages at byte level and the sending functions through a recording
 * transport. Fixed hex texts pin the encoding in both directions, and bad answers are fed to the
 * readers to check the error code, its position and the logged line. For the calls, a test sends a
 * request, inspects what the recorder kept, then runs the stored answer callback by hand, playing
 * the server with the Make and Open functions. A fake cipher stands for the security context, so
 * sealed and plain forms can be compared without a Kerberos exchange.
 */
#include "authproto/auth-protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "authproto/testing/fake-cipher.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"

namespace authsvc {
namespace {

using testing::CFakeCipher;
using testing::CRecordingCaller;

Bytes FromHex(const std::string& hex) {
  // Spaces may stand between byte pairs. At a space the index steps back one and the loop adds
  // two, a net move of one: in "00 01" it goes from 2 to 1 to 3 and reads "01". A single digit
  // left at the end is ignored.
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

template <typename Record>
Bytes Encode(const Record& r) {
  Bytes out;
  Write(out, r);
  return out;
}

template <typename Record>
Record Decode(Bytes in) {
  Record r;
  Read(in, r);
  // Catches a reader that consumes less than the writer produced, which comparing the records
  // alone could miss.
  EXPECT_TRUE(in.empty()) << "bytes left over";
  return r;
}

TEST(AuthProtocol, RecordsHaveFixedBytesBothWays) {
  // The descriptions are empty because the wire drops them; any other text would make the
  // comparison after reading fail. The two halves of the start time differ, so swapping them would
  // show.
  const AuthenticationResult result{0x11223344, 0x8, 0x0000000100000002, {2, 3, {{1, "low", ""}, {3, "hi", ""}}}};
  const AuthenticateCall call{"alice@EX", "S-1-5-21", {0xDE, 0xAD}, "10.0.0.1"};
  struct Case {
    std::string hex;
    std::function<Bytes()> write;
    std::function<bool(Bytes)> readsBack;
  };
  // Counts come before their bytes: 00000008 precedes the eight characters of "alice@EX", and
  // 00000002 the token dead. Negative numbers are in two's complement, so a current level of -2 is
  // fffffffe.
  const auto cases = std::to_array<Case>({
      {"00000008616c6963654045580000000853 2d312d352d3231 00000002dead 00000008 31302e302e302e31",
       [&] { return Encode(call); }, [&](Bytes b) { return Decode<AuthenticateCall>(b) == call; }},
      // An empty token and result: two zero counts.
      {"0000000000000000", [] { return Encode(AuthenticateResponse{}); },
       [](Bytes b) { return Decode<AuthenticateResponse>(b) == AuthenticateResponse{}; }},
      // The start time's high half first; the levels as a PrincipalLevel.
      {"11223344 00000008 0000000100000002 00000002 00000003 00000002 00000001 00000003 6c6f77 00000003 00000002 6869",
       [&] { return Encode(result); }, [&](Bytes b) { return Decode<AuthenticationResult>(b) == result; }},
      {"fffffffe 00000007 00000000", [] { return Encode(PrincipalLevel{-2, 7, {}}); },
       [](Bytes b) { return Decode<PrincipalLevel>(b) == PrincipalLevel{-2, 7, {}}; }},
      {"00000002 6869", [] { return Encode(ServerMessage{"hi"}); },
       [](Bytes b) { return Decode<ServerMessage>(b).text == "hi"; }},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Bytes expected = FromHex(cases[i].hex);
    // Writing and reading are each held against the fixed bytes. A round trip alone would still
    // pass if both sides changed the format in the same way.
    EXPECT_EQ(ToHex(cases[i].write()), ToHex(expected)) << "row " << i;
    EXPECT_TRUE(cases[i].readsBack(expected)) << "row " << i;
  }
}

TEST(AuthProtocol, ReadEntryLeavesTheDescriptionEmpty) {
  // The description is set before encoding, so the empty one read back shows that it was not sent.
  const Bytes wire = Encode(LevelEntry{4, "top", "kept in memory only"});
  EXPECT_EQ(Decode<LevelEntry>(wire), (LevelEntry{4, "top", ""}));
}

// Status 0, then the sealed form of a refused answer.
Bytes SealedRefusal(IMessageCipher& cipher) {
  Bytes answer;
  ob_asio::WriteNetInt32(answer, 0);
  // The outer status 0 lets the reader go on to decrypt, so the refusal with code 5 can only come
  // from the inner status.
  ob_asio::OB_WRITE_STRING(answer, cipher.Encrypt(MakeErrorAnswer(5, "inner")));
  return answer;
}

// Each reader, given a bad answer, raises the code the caller's error handler
// must see; a short record is logged in hex first.
TEST(AuthProtocol, BadAnswersRaiseTheirCode) {
  CFakeCipher cipher;
  struct Case {
    Bytes answer;
    std::function<void(Bytes)> read;
    int code;
    std::string message;
    std::string whereHas;
    std::string logHas;
  };
  const auto authenticate = [](Bytes a) { ReadAuthenticateAnswer(a); };
  const auto level = [](Bytes a) { ReadNewLevelAnswer(a, nullptr); };
  const auto sealedLevel = [&](Bytes a) { ReadNewLevelAnswer(a, &cipher); };
  // The time-out row passes an unsealed answer to the sealed reader, which works because the outer
  // status is read first. In the last row the status takes four of the six bytes, leaving two
  // where eight are expected. The row with count 7fffffff has the twelve bytes the size check
  // wants, so the refusal comes from reading the list.
  const auto cases = std::to_array<Case>({
      // A refusal with an empty text still raises, with an empty message.
      {MakeErrorAnswer(0x57, ""), authenticate, 0x57, "", "CCallResponce<struct AuthenticateCall>::GetResult", ""},
      {MakeErrorAnswer(5, "denied"), level, 5, "denied", "CCallResponce<struct NewLevelRequestCall>::GetResult", ""},
      // The transport's made-up time-out answer of a protected call.
      {MakeErrorAnswer(258, "timed out"), sealedLevel, 258, "timed out", "std::allocator<unsigned char> > >::GetResult",
       ""},
      // A refusal inside the sealed answer.
      {SealedRefusal(cipher), sealedLevel, 5, "inner", "CCallResponce<struct NewLevelRequestCall>::GetResult", ""},
      // Status 0 and nothing more: mismatch logged with an empty hex form.
      {FromHex("00000000"), level, 38, "", "stream-ops-bin",
       "** [PROTOCOL] Transfer size mismatch, expected: 0xc, got: 0x0, buffer: 0x"},
      // A level count no data could hold is refused before any list is made.
      {FromHex("00000000 00000001 00000002 7fffffff 00000001"), level, 38, "", "stream-ops-bin",
       ""},
      {FromHex("00000000 0000"), authenticate, 38, "", "", "expected: 0x8, got: 0x2, buffer: 0x0000"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Installed anew for each row, so that a count of one refers to this row's warning.
    const auto log = ob_test::CCaptureLog::Install();
    try {
      cases[i].read(cases[i].answer);
      ADD_FAILURE() << "row " << i << ": no error";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      // Code 38 comes from the stream layer rather than a server text, so its message is not
      // compared.
      if (cases[i].code != 38) {
        EXPECT_EQ(e.What(), cases[i].message) << "row " << i;
      }
      EXPECT_NE(e.Where().find(cases[i].whereHas), std::string::npos) << "row " << i << ": " << e.Where();
    }
    if (!cases[i].logHas.empty()) {
      EXPECT_EQ(log->Count(cases[i].logHas), 1) << "row " << i;
    }
  }
}

TEST(AuthProtocol, SizeMismatchIsTracedWithTheRecordName) {
  const auto log = ob_test::CCaptureLog::Install();
  // After status 0 two bytes remain of the twelve expected. The reader logs the mismatch first and
  // then throws on the missing data.
  EXPECT_THROW(ReadNewLevelAnswer(FromHex("00000000 0001"), nullptr), CObError);
  const auto lines = log->Lines();
  // Entry, warning and exit, and nothing else: the exception that follows adds no line of its own.
  // ASSERT stops the test here, as the indexing below needs all three.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "=> [`anonymous-namespace'::CVal<class std::shared_ptr<struct PrincipalLevel> >::CheckAndTrace]");
  EXPECT_EQ(lines[1], "** [PROTOCOL] Transfer size mismatch, expected: 0xc, got: 0x2, buffer: 0x0001");
  EXPECT_EQ(lines[2], "<= [`anonymous-namespace'::CVal<class std::shared_ptr<struct PrincipalLevel> >::CheckAndTrace]");
}

// Counts what reached the handlers of one call, so a test can tell a missing outcome from a
// doubled one.
struct Outcome {
  int answers = 0;
  int errors = 0;
  int code = 0;
  std::shared_ptr<PrincipalLevel> level;
  ErrorHandler OnError() {
    // Captures the address of this object, so an Outcome has to stay in place and outlive every
    // use of the handler.
    return [this](const std::exception& e) {
      ++errors;
      code = ob::GetExceptionCode(e);
    };
  }
};

TEST(AuthProtocol, NewLevelRequestIsSealedWhenAContextIsGiven) {
  const PrincipalLevel answerLevel{3, 5, {{3, "three", ""}}};
  struct Case {
    bool withContext;
    std::string sentHex;
  };
  // Both rows ask for level 3. The sealed form starts with a count of 5, for the five bytes the
  // fake cipher makes of the four plain ones.
  const auto cases = std::to_array<Case>({
      {false, "00000003"},
      // One bytes form holding the sealed level.
      {true, "00000005 a5 03000000"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CRecordingCaller caller;
    std::shared_ptr<IMessageCipher> context;
    // Left null in the other row, which selects the plain form for the request and for the answer.
    if (cases[i].withContext) context = std::make_shared<CFakeCipher>();
    Outcome out;
    SendNewLevelRequestCall(
        caller, 42, 3, context,
        [&](std::shared_ptr<PrincipalLevel> l) {
          ++out.answers;
          out.level = l;
        },
        out.OnError());
    ASSERT_EQ(caller.sent.size(), 1u) << "row " << i;
    // The method and time-out are written as literals, so a changed constant in the header fails
    // here instead of being followed silently.
    EXPECT_EQ(caller.sent[0].method, 5u) << "row " << i;
    EXPECT_EQ(caller.sent[0].userId, 42u) << "row " << i;
    EXPECT_EQ(caller.sent[0].timeout, 5u) << "row " << i;
    EXPECT_EQ(ToHex(caller.sent[0].data), ToHex(FromHex(cases[i].sentHex))) << "row " << i;
    // The server's side reads the request and answers in the same form.
    Bytes request = OpenRequest(caller.sent[0].data, context.get());
    EXPECT_EQ(ToHex(request), "00000003") << "row " << i;
    // Stands in for the transport delivering the answer; until this call neither handler has a
    // result to report.
    caller.sent[0].onAnswer(MakeAnswer(Encode(answerLevel), context.get()));
    EXPECT_EQ(out.answers, 1) << "row " << i;
    EXPECT_EQ(out.errors, 0) << "row " << i;
    // Has to hold before the dereference on the next line.
    ASSERT_TRUE(out.level) << "row " << i;
    EXPECT_EQ(*out.level, answerLevel) << "row " << i;
  }
}

TEST(AuthProtocol, EveryFailureOfACallReachesItsErrorHandlerOnly) {
  const auto context = std::make_shared<CFakeCipher>();
  struct Case {
    bool callerThrows;
    Bytes answer;
    int code;
  };
  const auto cases = std::to_array<Case>({
      // The transport cannot start the call: reported, not thrown at the step.
      {true, {}, static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)},
      {false, MakeErrorAnswer(258, "The wait operation timed out"), 258},
      {false, MakeErrorAnswer(1326, "bad"), 1326},
      // An answer sealed by someone else: the context's own failure.
      {false, FromHex("00000000 00000001 00"), static_cast<int>(E_UNEXPECTED)},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CRecordingCaller caller;
    if (cases[i].callerThrows) {
      // Makes the transport's Call throw, which exercises the outer guard of the sending
      // functions; the other rows fail in the answer callback.
      caller.failWith = std::make_exception_ptr(
          CObError(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), "", ob::SystemCategory()));
    }
    Outcome disconnect;
    Outcome authenticate;
    // One protected call and one plain call get the same treatment, each with its own Outcome, so
    // a report to the wrong handler would show in the counts.
    EXPECT_NO_THROW(SendDisconnectCall(caller, 7, "10.1.1.1", context, [&] { ++disconnect.answers; },
                                       disconnect.OnError()))
        << "row " << i;
    EXPECT_NO_THROW(SendAuthenticateCall(
        caller, 0, AuthenticateCall{}, [&](std::shared_ptr<AuthenticateResponse>) { ++authenticate.answers; },
        authenticate.OnError()))
        << "row " << i;
    for (auto& sent : caller.sent) sent.onAnswer(cases[i].answer);
    for (const Outcome* out : {&disconnect, &authenticate}) {
      // In the last row the disconnect reader takes 00 as one sealed byte, which the cipher
      // refuses. The authentication reader takes the same bytes as a one-byte token and then finds
      // no count for the result, so it fails with 38 instead.
      if (!cases[i].callerThrows && out == &authenticate && cases[i].code == static_cast<int>(E_UNEXPECTED)) {
        continue;  // the authentication answer is plain; not this row's subject
      }
      EXPECT_EQ(out->answers, 0) << "row " << i;
      // Exactly one: zero would leave the caller waiting, and two would mean a failure was
      // reported by both guards.
      EXPECT_EQ(out->errors, 1) << "row " << i;
      EXPECT_EQ(out->code, cases[i].code) << "row " << i;
    }
  }
}

TEST(AuthProtocol, DisconnectAnswerIsReadAndDropped) {
  CRecordingCaller caller;
  const auto context = std::make_shared<CFakeCipher>();
  Outcome out;
  SendDisconnectCall(caller, 9, "192.168.0.7", context, [&] { ++out.answers; }, out.OnError());
  ASSERT_EQ(caller.sent.size(), 1u);
  EXPECT_EQ(caller.sent[0].method, 4u);
  // Undoes the sealing as the server would, leaving only the counted address.
  Bytes plain = OpenRequest(caller.sent[0].data, context.get());
  std::string address;
  ob_asio::OB_READ_STRING(plain, address);
  EXPECT_EQ(address, "192.168.0.7");
  Bytes record;
  // Any number would do, as the answer handler takes no argument; the four bytes are needed for
  // the read to succeed.
  ob_asio::WriteNetInt32(record, 77);
  caller.sent[0].onAnswer(MakeAnswer(record, context.get()));
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(out.errors, 0);
}

TEST(AuthProtocol, NotificationsNeedTheContext) {
  CFakeCipher cipher;
  const PrincipalLevel level{1, 2, {}};
  const Bytes levelData = MakeNotification(Encode(level), cipher);
  // A successful read first shows that the data is good, so the failure below can only come from
  // the missing context.
  EXPECT_EQ(*ReadPrincipalLevelChanged(levelData, &cipher), level);
  EXPECT_EQ(ReadServerMessage(MakeNotification(Encode(ServerMessage{"maintenance at 6"}), cipher), &cipher)->text,
            "maintenance at 6");
  try {
    ReadPrincipalLevelChanged(levelData, nullptr);
    // Reached only if no exception was thrown, without which the test would pass unnoticed.
    ADD_FAILURE() << "read without a context";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
  }
}

}  // namespace
}  // namespace authsvc
