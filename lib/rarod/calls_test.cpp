/*
 * Checks the client side of the management protocol byte for byte, with no daemon: a stub writes
 * its request into one vector and reads its response from another that the test filled beforehand.
 * The tables go from the list of call ids, through the encoding of arguments and results, to the
 * state a channel is left in after a refusal or a broken stream. The last test covers the two
 * opening exchanges, which run on the bare stream before a call channel exists.
 */
#include "rarod/calls.h"
#include "rarod/test-bytes.h"
#include "rarod/testing/call-outcome.h"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace rarod {
namespace {

using test::Cat;
using test::Words;

// Requests go to one byte vector, responses come from another.
struct CDuplexBytes {
  Bytes sent;
  // Reading takes bytes off this vector, so what is left in it after a call is what the stub did
  // not read.
  Bytes answer;
  // Bound to the two vectors above, which is why a test may assign answer after construction and
  // still have it read.
  CBytesStream stream{sent, answer};
};

TEST(CallTable, IdsAreUniqueAndLeaveTheUnusedOnesOut) {
  std::set<std::int32_t> ids;
  for (const auto& call : kCalls) ids.insert(static_cast<std::int32_t>(call.id));
  // The set drops duplicates, so equal sizes prove that no id occurs twice.
  EXPECT_EQ(ids.size(), kCalls.size());
  EXPECT_EQ(kCalls.size(), 191u);
  for (std::int32_t unused : {0, 25, 42, 147, 150, 153, 201}) EXPECT_EQ(FindCall(unused), nullptr) << unused;
  // ASSERT rather than EXPECT: the test has to stop here on null, because the next line
  // dereferences the result.
  ASSERT_NE(FindCall(139), nullptr);
  EXPECT_EQ(FindCall(139)->name, "GetEvents");
}

// Requests against the bytes the daemon expects, and responses decoded from its bytes.
TEST(CallStubs, RequestsAndResponsesOnTheWire) {
  // One stub call: the bytes it is fed and the bytes it must have written.
  struct Case {
    const char* what;
    std::function<bool(ICallChannel&)> call;  // runs the stub and checks its result
    Bytes answer;
    Bytes expectedRequest;
  };
  const Bytes noCreds = Encode(creds_t{});
  // In these rows a request is the word 4, the call id, then the arguments; an answer is the
  // status 0, then the results. Row 68 reads 0, 1, 2, 5 as status 0, high half 1 and low half 2,
  // giving 4294967298, then the number 5.
  const auto cases = std::to_array<Case>({
      {"24 with abc", [](ICallChannel& ch) { calls::RemoveProtectedNetwork(ch, std::wstring(L"abc")); return true; },
       Words({0}), Cat({Words({4, 24, 3}), Bytes{'a', 'b', 'c'}})},
      {"117 with no ids", [](ICallChannel& ch) { calls::RemoveVlans(ch, std::vector<std::uint32_t>{}); return true; },
       Words({0}), Words({4, 117, 0})},
      {"119 with two empty logos", [](ICallChannel& ch) { calls::SetReportingLogos(ch, Bytes{}, Bytes{}); return true; },
       Words({0}), Words({4, 119, 0, 0})},
      {"33 sends true as 1",
       [](ICallChannel& ch) { return std::get<0>(calls::ChangeRule(ch, rule_t{}, true)) == 77u; }, Words({0, 77}),
       Cat({Words({4, 33}), Encode(rule_t{}), Words({1})})},
      {"9 credentials before the flag",
       [](ICallChannel& ch) { return std::get<0>(calls::EnumEsxesInfo(ch, creds_t{}, false)).empty(); },
       Words({0, 0}), Cat({Words({4, 9}), noCreds, Words({0})})},
      {"68 assembles the uint64",
       [](ICallChannel& ch) { return calls::GetStatistics(ch) == std::tuple<std::uint64_t, std::uint32_t>{(1ull << 32) + 2, 5}; },
       Words({0, 1, 2, 5}), Words({4, 68})},
      {"74 any non-zero is true", [](ICallChannel& ch) { return std::get<0>(calls::SuppressEvent(ch, 9u)); },
       Words({0, 2}), Words({4, 74, 9})},
      {"143 writes the uint64 high half first",
       [](ICallChannel& ch) { return std::get<0>(calls::GetErrorsCountFrom(ch, (3ull << 32) + 4)) == 6u; },
       Words({0, 6}), Words({4, 143, 3, 4})},
      {"139 empty page with a total",
       [](ICallChannel& ch) {
         // The answer's words are status 0, record count 0 and total 25, so the total must be read
         // even when the page is empty.
         auto [records, total] = calls::GetEvents(ch, filter_t{});
         return records.empty() && total == 25u;
       },
       Words({0, 0, 25}), Cat({Words({4, 139}), Encode(filter_t{})})},
      {"200 report and a non-zero flag",
       [](ICallChannel& ch) {
         auto [report, ok] = calls::ImportAllSettings(ch, creds_t{}, Bytes{1}, true);
         return report == L"r" && ok;
       },
       Cat({Words({0, 1}), Bytes{'r'}, Words({2})}), Cat({Words({4, 200}), noCreds, Words({1}), Bytes{1}, Words({1})})},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CDuplexBytes stream;
    stream.answer = cases[i].answer;
    CStreamCallChannel channel(stream.stream);
    EXPECT_TRUE(cases[i].call(channel)) << "row " << i << " " << cases[i].what;
    EXPECT_EQ(stream.sent, cases[i].expectedRequest) << "row " << i << " " << cases[i].what;
    // In a real connection a leftover byte would be taken for the start of the next response's
    // status.
    EXPECT_TRUE(stream.answer.empty()) << "row " << i << " " << cases[i].what << ": response not fully read";
  }
}

TEST(CallStubs, ResponsesGoStraightIntoTheCallersObjects) {
  CDuplexBytes stream;
  stream.answer = Cat({Words({0, 1}), Encode(vlan_t{3, L"v"})});
  CStreamCallChannel channel(stream.stream);
  // Starts with four elements while the answer carries one, so the check below fails if decoding
  // appends or keeps old entries.
  std::vector<vlan_t> vlans(4);
  InvokeInto<CallId::EnumVlans>(channel, {}, std::tie(vlans));
  EXPECT_EQ(vlans, (std::vector<vlan_t>{{3, L"v"}}));
}

// A refusal keeps the channel in step; a stream failure breaks it for good.
TEST(CallChannel, RefusalsAndBrokenStreams) {
  struct Case {
    const char* what;
    Bytes answer;
    std::string refusal;  // runtime_error text, or empty for a CObError
    int code;
    bool broken;
  };
  // The last row tells two failures apart: a count that was simply followed would run out of bytes
  // and give ERROR_HANDLE_EOF, so ERROR_INVALID_DATA shows that the count itself was rejected.
  const auto cases = std::to_array<Case>({
      {"status 7 with a text", Cat({Words({7, 2}), Bytes{'n', 'o'}}), "no", 0, false},
      {"status 1 with an empty text", Words({1, 0}), "", 0, false},
      {"text cut at its first zero byte", Cat({Words({5, 5}), Bytes{'a', 'b', 0, 'c', 'd'}}), "ab", 0, false},
      {"no status at all", Bytes{0, 0}, "", ERROR_HANDLE_EOF, true},
      {"response cut short", Cat({Words({0, 1}), Bytes{0, 0}}), "", ERROR_HANDLE_EOF, true},
      {"absurd count", Words({0, 0x7FFFFFFF}), "", ERROR_INVALID_DATA, true},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CDuplexBytes stream;
    stream.answer = cases[i].answer;
    CStreamCallChannel channel(stream.stream);
    test::ExpectCallFails([&] { calls::GetCompPrincipals(channel); }, cases[i].code, cases[i].refusal,
                          "row " + std::to_string(i) + " " + cases[i].what);
    EXPECT_EQ(channel.IsBroken(), cases[i].broken) << "row " << i << " " << cases[i].what;
    // The next call: served on a channel in step, refused at once on a broken one.
    stream.sent.clear();
    // A valid empty list is on offer in both branches, so a failure on the broken channel comes
    // from its state and not from missing data.
    stream.answer = Words({0, 0});
    if (cases[i].broken) {
      try {
        calls::GetCompPrincipals(channel);
        ADD_FAILURE() << "row " << i << " " << cases[i].what << ": broken channel used";
      } catch (const CObError& e) {
        EXPECT_EQ(e.Code(), WSAENOTCONN) << "row " << i;
      }
      EXPECT_TRUE(stream.sent.empty()) << "row " << i;
    } else {
      EXPECT_TRUE(std::get<0>(calls::GetCompPrincipals(channel)).empty()) << "row " << i;
    }
  }
}

TEST(CallChannel, RequestThatCannotBeEncodedBreaksTheChannel) {
  CDuplexBytes stream;
  CStreamCallChannel channel(stream.stream);
  // 0xD800 is a lone high surrogate, which has no valid UTF-8 form.
  EXPECT_ANY_THROW(calls::AddProtectedNetwork(channel, std::wstring(1, static_cast<wchar_t>(0xD800))));
  EXPECT_TRUE(channel.IsBroken());
}

TEST(OpeningCalls, PlainOpeningBytesAndRefusal) {
  CDuplexBytes stream;
  // One zero status for each of the two opening calls; neither returns anything more.
  stream.answer = Words({0, 0});
  RunPlainOpening(stream.stream);
  EXPECT_EQ(stream.sent, Words({4, 0, 0, 4, 1, 0}));

  CDuplexBytes refused;
  refused.answer = Cat({Words({5, 3}), Bytes{'b', 'a', 'd'}});
  try {
    RunPlainOpening(refused.stream);
    ADD_FAILURE() << "refusal ignored";
  } catch (const CObError& e) {
    // Here the status becomes the error code, whereas a refused ordinary call surfaces as a
    // runtime_error with the text.
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.What(), "bad");
    // The spelling is compared as it stands, so renaming the type or the text breaks this check.
    EXPECT_NE(e.Where().find("CCallResponce<struct CRarodIntroduceCall>::GetResult"), std::string::npos) << e.Where();
  }
  // The authentication call is never sent after a refused introduction.
  EXPECT_EQ(refused.sent, Words({4, 0, 0}));
}

}  // namespace
}  // namespace rarod
