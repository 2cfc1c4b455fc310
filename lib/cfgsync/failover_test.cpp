// The reservation pair's switching options: read and written through the real
// management client library against a daemon stand-in with the settings model.
#include <gtest/gtest.h>

#include <algorithm>

#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace cfgsync {
namespace {

using rarod::CallId;
using rarod::option_t;

// Rows that omit an option show its fallback: off, 300 and 2. A value that is present but
// unreadable gives 0 instead, as the "letters" and "a sign" rows show, so the fallback covers just
// missing or empty values.
TEST(CfgSyncFailover, OptionsReadAsTheRecord) {
  struct Case {
    const char* what;
    std::vector<option_t> options;
    FailoverSettings expected;
  };
  const Case cases[] = {
      {"none known", {}, {false, 300, 2}},
      {"all empty", {{L"EnableAutoFailover", L""}, {L"FmPollingInterval", L""}, {L"FmFailedAttemptsBeforeFailover", L""}},
       {false, 300, 2}},
      {"on", {{L"EnableAutoFailover", L"1"}, {L"FmPollingInterval", L"600s"}}, {true, 600, 2}},
      {"true is not on", {{L"EnableAutoFailover", L"true"}}, {false, 300, 2}},
      {"01 is not on", {{L"EnableAutoFailover", L"01"}}, {false, 300, 2}},
      {"a blank before 1", {{L"EnableAutoFailover", L" 1"}}, {false, 300, 2}},
      {"letters", {{L"FmPollingInterval", L"abc"}}, {false, 0, 2}},
      {"a sign", {{L"FmPollingInterval", L"-5"}}, {false, 0, 2}},
      {"a blank first", {{L"FmFailedAttemptsBeforeFailover", L" 7"}}, {false, 300, 0}},
      {"beyond 32 bits", {{L"FmPollingInterval", L"4294967296"}}, {false, 0, 2}},
      {"the largest", {{L"FmPollingInterval", L"4294967295"}}, {false, 4294967295u, 2}},
      {"a name twice: the first", {{L"FmFailedAttemptsBeforeFailover", L"5"}, {L"FmFailedAttemptsBeforeFailover", L"9"}},
       {false, 300, 5}},
      {"names are exact", {{L"enableautofailover", L"1"}}, {false, 300, 2}},
  };
  // The streamed text names the failing row, and EXPECT_EQ lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(ParseFailoverOptions(c.options), c.expected) << c.what;

  // Comparing whole vectors pins the order of the entries as well as their values. Zero and 99999
  // go out unchanged, since formatting applies no range check.
  EXPECT_EQ(FormatFailoverOptions({false, 0, 99999}),
            (std::vector<option_t>{{L"EnableAutoFailover", L"0"},
                                   {L"FmPollingInterval", L"0"},
                                   {L"FmFailedAttemptsBeforeFailover", L"99999"},
                                   {L"FmForceSwitchRoles", L"0"}}));
  EXPECT_EQ(FormatFailoverOptions({true, 120, 2})[0].value, L"1");
}

// Follows one set of options through a read, a write, a second read and a refused write over a
// single connection.
TEST(CfgSyncFailover, ReadAndWrittenThroughTheDaemon) {
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CRarodStandin standin(model);
  settings.Install(model);
  settings.SetOption(L"EnableAutoFailover", L"1");
  settings.SetOption(L"FmPollingInterval", L"900");
  // Starts at "1" so that finding "0" after the write proves the write changed it. The failed
  // attempts option is not set here, and the first read expects 2 for it, the parser's fallback.
  settings.SetOption(L"FmForceSwitchRoles", L"1");
  std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
  // The connection must be open before the CfgSync below is built, because that object is told to
  // use the existing one.
  cmidConnectToRarod(host, port, 30);
  CfgSync sync(CfgSync::UseOpenConnection{});
  EXPECT_EQ(sync.GetFailoverSettings(), (FailoverSettings{true, 900, 2}));
  // Drops the calls recorded so far, so the list checked after the write holds nothing from the
  // earlier read.
  settings.ClearCalls();
  sync.SetFailoverSettings({false, 150, 4});
  // Exactly one call is expected: the write sends the full set of options without reading them
  // first.
  EXPECT_EQ(settings.Calls(), (std::vector<CallId>{CallId::SetOptions}));
  EXPECT_EQ(sync.GetFailoverSettings(), (FailoverSettings{false, 150, 4}));
  const auto state = settings.State();
  const auto force = std::find_if(state.options.begin(), state.options.end(),
                                  [](const option_t& o) { return o.name == L"FmForceSwitchRoles"; });
  // ASSERT_NE ends the test here if the option is missing, since the next line would otherwise
  // dereference the end iterator.
  ASSERT_NE(force, state.options.end());
  EXPECT_EQ(force->value, L"0");
  // A refusal by the server passes.
  settings.FailCall(CallId::SetOptions, 1, "options are locked");
  // SetFailoverSettings catches nothing, so an error raised by the client call reaches its caller.
  EXPECT_THROW(sync.SetFailoverSettings({true, 120, 2}), std::runtime_error);
}

}  // namespace
}  // namespace cfgsync
