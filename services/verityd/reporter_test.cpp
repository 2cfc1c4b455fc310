#include "verityd/reporter.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "pantor-standin.h"
#include "platform/base/testing/machine-root.h"
#include "platform/eventlog/eventlog.h"
#include "verityd/pantor-client.h"
#include "verityd/settings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One call with what it must yield on both routes: the wide strings belong to the event, the UTF-8
// params to the datagram.
struct Row {
  std::function<void(verityd::IReporter&)> call;
  std::uint32_t eventId;
  WORD type;
  std::vector<std::wstring> strings;
  std::uint32_t auditCode;
  std::vector<std::string> params;
};

// The event type follows the top two bits of the identifier: 0xC1000001 has 11 and is an error,
// 0x81000005 has 10 and is a warning, 0x01000003 has 00 and is a success. Event() passes its code
// on only to the agent, as "%%" and the decimal number, so 0x01000052 becomes "%%16777298"; the
// event log gets 0x81000005 without strings for both codes.
std::vector<Row> Table() {
  return {
      {[](verityd::IReporter& r) { r.Started(); }, 0x01000003, EVENTLOG_SUCCESS, {}, 0x02004005, {}},
      {[](verityd::IReporter& r) { r.Stopped(); }, 0x01000004, EVENTLOG_SUCCESS, {}, 0x02004006, {}},
      {[](verityd::IReporter& r) { r.Error("bad"); }, 0xC1000001, EVENTLOG_ERROR_TYPE, {L"bad"}, 0x08000801, {"bad"}},
      {[](verityd::IReporter& r) { r.ItemFailed("/d/\xC3\xA9", "AB", "content", "SHA256"); },
       0xC1000002,
       EVENTLOG_ERROR_TYPE,
       {L"/d/\u00E9", L"AB", L"content", L"SHA256"},
       0x04000802,
       {"/d/\xC3\xA9", "AB", "content", "SHA256"}},
      {[](verityd::IReporter& r) { r.Event(0x01000052); }, 0x81000005, EVENTLOG_WARNING_TYPE, {}, 0x04000410,
       {"%%16777298"}},
      {[](verityd::IReporter& r) { r.Event(0x01000053); }, 0x81000005, EVENTLOG_WARNING_TYPE, {}, 0x04000410,
       {"%%16777299"}},
      {[](verityd::IReporter& r) { r.LowSpace("/srv", "1,50 KB", 4); }, 0x81000006, EVENTLOG_WARNING_TYPE,
       {L"/srv", L"1,50 KB", L"4"}, 0x0400040C, {"/srv", "1,50 KB", "4"}},
  };
}

std::vector<platform::CEventRecord> Events() { return platform::ReadEventLog(verityd::kEventSource); }

TEST(Reporters, EventLogTable) {
  ob_test::CMachineRoot root;
  const auto reporter = verityd::CReporterFactoryImpl::Instance().Create("el");
  const std::vector<Row> rows = Table();
  for (const Row& row : rows) row.call(*reporter);
  const auto events = Events();
  ASSERT_EQ(events.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(events[i].eventId, rows[i].eventId) << i;
    EXPECT_EQ(events[i].type, rows[i].type) << i;
    EXPECT_EQ(events[i].strings, rows[i].strings) << i;
  }
}

// The agent gets each report as one datagram; when it does not answer, the
// report goes to the event log instead of being lost.
TEST(Reporters, AuditAgentTableAndFallback) {
  ob_test::CMachineRoot root;
  pantor_standin::CPantorStandin agent(pantor_standin::Mode::Reply);
  {
    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("VeritydAuditType"), std::string("db"));
    key.SetValue(std::string("PantorPort"), agent.PortText());
    key.SetValue(std::string("PantorTimeout"), DWORD{30});
  }
  verityd::CVeritydSettings::Instance().Read();
  const auto reporter = verityd::CReporterFactoryImpl::Instance().Create("DB");
  const std::vector<Row> rows = Table();
  for (const Row& row : rows) row.call(*reporter);
  const auto datagrams = agent.Datagrams();
  ASSERT_EQ(datagrams.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The time 0 encodes to one byte, whereas a sent time takes five: 0xCE and four more. With a
    // four-letter host timeAt is 3 + 4 + 1 = 8, so the comparison resumes at byte 13 of the
    // datagram and byte 9 of the expected encoding.
    verityd::AuditEvent expected{verityd::AuditHostName(), 32, 0, rows[i].auditCode, rows[i].params};
    const Bytes encoded = verityd::EncodeAuditEvent(expected);
    // Everything but the time, which the client takes when it sends.
    const std::size_t timeAt = 3 + expected.host.size() + 1;
    EXPECT_EQ(Bytes(datagrams[i].begin(), datagrams[i].begin() + timeAt), Bytes(encoded.begin(), encoded.begin() + timeAt)) << i;
    EXPECT_EQ(datagrams[i][timeAt], 0xCE) << i;
    EXPECT_EQ(Bytes(datagrams[i].begin() + timeAt + 5, datagrams[i].end()), Bytes(encoded.begin() + timeAt + 1, encoded.end()))
        << i;
  }
  EXPECT_TRUE(Events().empty());

  // The reporter made before the close is used again, so the fallback has to be decided at each
  // report, not at creation.
  agent.Close();
  reporter->ItemFailed("/x", "AB", "content", "SHA256");
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 0xC1000002u);
  {
    CRegistryKey key(verityd::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("VeritydAuditType"), std::string("el"));
  }
  // The settings object outlives this test, so "el" is read back in; the port and time-out keep
  // this test's values, because ReadValues leaves them alone for "el".
  verityd::CVeritydSettings::Instance().Read();
}

TEST(Reporters, UnknownKindIsRefused) {
  try {
    verityd::CReporterFactoryImpl::Instance().Create("sql");
    ADD_FAILURE();
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
    EXPECT_EQ(e.What(), "Unknown report type \"sql\"");
  }
  EXPECT_FALSE(verityd::CReporterFactoryImpl::Instance().Register("el", nullptr));
}

}  // namespace
