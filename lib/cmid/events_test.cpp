// Access rule, audit event and notification exports against the stand-in daemon.
#include "cmid/testing/export-test-support.h"
#include "platform/base/errors.h"

namespace cmid_test {
namespace {

using namespace rarod;
using std::get;
using std::tuple;
using U32s = std::vector<unsigned int>;

// A row ties a call id and an export's name to a lambda that unpacks the request tuple q into the
// export's arguments and gives back what the export produced as a tuple. An export with nothing to
// return runs on the left of a comma and yields an empty tuple, so that such rows have the same
// shape as the others.
const auto kEventCases = std::to_array<CPassCase>({
    Pass<CallId::EnumRules>("cmidEnumRules",
                            [](const auto& q) { return OutOf<std::vector<rule_t>>(cmidEnumRules, get<0>(q)); }),
    Pass<CallId::AddRule>("cmidAddRule", [](const auto& q) { return tuple(cmidAddRule(get<0>(q))); }),
    Pass<CallId::DeleteRulesById>("cmidDeleteRules (list)", [](const auto& q) { return tuple(cmidDeleteRules(get<0>(q))); }),
    Pass<CallId::DeleteRulesByText>("cmidDeleteRules (text)", [](const auto& q) { return tuple(cmidDeleteRules(get<0>(q))); }),
    Pass<CallId::GetRuleId>("cmidGetRuleId", [](const auto& q) {
      // This export both fills an output and returns a value, and the tuple lists the output
      // first, then the return value. Swapping them would compare the wrong fields.
      unsigned int v = 0;
      const auto r = cmidGetRuleId(get<0>(q), get<1>(q), &v);
      return tuple(v, r);
    }),
    Pass<CallId::GetRule>("cmidGetRule", [](const auto& q) { return OutOf<rule_t>(cmidGetRule, get<0>(q)); }),
    Pass<CallId::EnableRule>("cmidEnableRule", [](const auto& q) { return cmidEnableRule(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::GetPredefRuleTmpls>("cmidGetPredefRuleTmpls", [](const auto& q) {
      // Starting from a text that is not empty shows whether the export really replaces the
      // output: one that left it alone would yield "earlier", and one that appended would yield a
      // text beginning with it.
      std::wstring v = L"earlier";
      cmidGetPredefRuleTmpls(get<0>(q), &v);
      return tuple(v);
    }),
    Pass<CallId::SetPredefRuleTmpls>("cmidSetPredefRuleTmpls",
                                     [](const auto& q) { return cmidSetPredefRuleTmpls(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::SetTrustLoadingConfFilters>("cmidSetTrustLoadingConfFilters",
                                             [](const auto& q) { return cmidSetTrustLoadingConfFilters(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetEventBody>("cmidGetEventBody",
                               [](const auto& q) { return OutOf<std::wstring>(cmidGetEventBody, get<0>(q)); }),
    Pass<CallId::GetEventBodyEx>("cmidGetEventBodyEx", [](const auto& q) {
      return OutOf<std::vector<std::wstring>>(cmidGetEventBodyEx, get<0>(q));
    }),
    Pass<CallId::ReportMarkerEvent>("cmidReportMarkerEvent",
                                    [](const auto& q) { return cmidReportMarkerEvent(get<0>(q)), tuple<>(); }),
    Pass<CallId::ClearEvents>("cmidClearEvents", [](const auto& q) { return cmidClearEvents(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetSuppressedEvents>("cmidGetSuppressedEvents", [](const auto&) {
      // The request is unnamed here because the export takes nothing but its output pointer.
      return OutOf<std::vector<suppressed_record_t>>(cmidGetSuppressedEvents);
    }),
    Pass<CallId::SetSuppressedEvents>("cmidSetSuppressedEvents",
                                      [](const auto& q) { return OutOf<U32s>(cmidSetSuppressedEvents, get<0>(q)); }),
    Pass<CallId::SuppressEvent>("cmidSuppressEvent", [](const auto& q) { return tuple(cmidSuppressEvent(get<0>(q))); }),
    Pass<CallId::UnSuppressEvent>("cmidUnSuppressEvent", [](const auto& q) { return cmidUnSuppressEvent(get<0>(q)), tuple<>(); }),
    Pass<CallId::SuppressEvents>("cmidSuppressEvents",
                                 [](const auto& q) { return OutOf<U32s>(cmidSuppressEvents, get<0>(q)); }),
    Pass<CallId::UnSuppressEvents>("cmidUnSuppressEvents", [](const auto& q) { return cmidUnSuppressEvents(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetUnsuppressableEvents>("cmidGetUnsuppressableEvents",
                                          [](const auto&) { return OutOf<U32s>(cmidGetUnsuppressableEvents); }),
    Pass<CallId::GetSNMPAllowedEvents>("cmidGetSNMPAllowedEvents", [](const auto&) {
      return OutOf<std::vector<allowed_msgtrap_t>>(cmidGetSNMPAllowedEvents);
    }),
    Pass<CallId::SetSNMPAllowedEvents>("cmidSetSNMPAllowedEvents",
                                       [](const auto& q) { return cmidSetSNMPAllowedEvents(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetEventsToEmail>("cmidGetEventsToEmail",
                                   [](const auto&) { return OutOf<U32s>(cmidGetEventsToEmail); }),
    Pass<CallId::SetEventsToEmail>("cmidSetEventsToEmail", [](const auto& q) { return cmidSetEventsToEmail(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetSyslogAllowedEvents>("cmidGetSyslogAllowedEvents",
                                         [](const auto&) { return OutOf<U32s>(cmidGetSyslogAllowedEvents); }),
    Pass<CallId::SetSyslogAllowedEvents>("cmidSetSyslogAllowedEvents",
                                         [](const auto& q) { return cmidSetSyslogAllowedEvents(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetErrorsCountFrom>("cmidGetErrorsCountFrom", [](const auto& q) {
      return OutOf<unsigned int>(cmidGetErrorsCountFrom, get<0>(q));
    }),
    Pass<CallId::GetOptions>("cmidGetOptions",
                             [](const auto& q) { return OutOf<std::vector<option_t>>(cmidGetOptions, get<0>(q)); }),
    Pass<CallId::SetOptions>("cmidSetOptions", [](const auto& q) { return cmidSetOptions(get<0>(q)), tuple<>(); }),
    Pass<CallId::RunQuickStartWizard>("cmidRunQuickStartWizard", [](const auto&) { return tuple(cmidRunQuickStartWizard()); }),
    Pass<CallId::TurnOnQuickStartWizard>("cmidTurnOnQuickStartWizard",
                                         [](const auto& q) { return cmidTurnOnQuickStartWizard(get<0>(q)), tuple<>(); }),
    Pass<CallId::DeleteOptions>("cmidDeleteOptions", [](const auto& q) { return cmidDeleteOptions(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetSnmpNotificationsSettings>("cmidGetSnmpNotificationsSettings", [](const auto&) {
      return OutOf<snmp_settings_t>(cmidGetSnmpNotificationsSettings);
    }),
    Pass<CallId::SetSnmpNotificationsSettings>("cmidSetSnmpNotificationsSettings",
                                               [](const auto& q) { return cmidSetSnmpNotificationsSettings(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetEmailNotificationsSettings>("cmidGetEmailNotificationsSettings", [](const auto&) {
      return OutOf<email_settings_t>(cmidGetEmailNotificationsSettings);
    }),
    Pass<CallId::SetEmailNotificationsSettings>("cmidSetEmailNotificationsSettings",
                                                [](const auto& q) { return cmidSetEmailNotificationsSettings(get<0>(q)), tuple<>(); }),
    Pass<CallId::TestEmailAlert>("cmidTestEmailAlert", [](const auto& q) { return cmidTestEmailAlert(get<0>(q)), tuple<>(); }),
    Pass<CallId::SetReportingLogos>("cmidSetReportingLogos",
                                    [](const auto& q) { return cmidSetReportingLogos(get<0>(q), get<1>(q)), tuple<>(); }),
});

// Adds nothing to the base fixture, which supplies m_model; it exists to give these tests a suite
// name of their own.
class CmidEvents : public CStandinTest {};

TEST_F(CmidEvents, EveryPassThroughExportCarriesItsArgumentsAndAnswer) { RunPassCases(m_model, kEventCases); }

// The window of cmidGetEvents comes from the filter's records limit; a start past it
// makes no call at all.
TEST_F(CmidEvents, GetEventsPagesInsideTheRecordsLimit) {
  // The first three fields are inputs. sentCount is the count expected in the filter on the wire
  // and is not looked at when called is false.
  struct Case {
    unsigned int first, count, limit;
    bool called;
    std::int32_t sentCount;
  };
  // The expected count is the smaller of count and limit - first. With first 2, count 10 and limit
  // 8 that is 6. A start equal to the limit, as in the fourth row, still makes the call, with a
  // count of 0. In the last row first + count would wrap round to 0x10 in 32 bits, so the limit
  // has to be applied by subtraction: 0xFFFFFFFF - 0xFFFFFFF0 = 0xF.
  const auto cases = std::to_array<Case>({
      {5, 10, 3, false, 0},
      {0, 10, 4, true, 4},
      {2, 10, 8, true, 6},
      {0, 10, 0, true, 0},
      {3, 3, 100, true, 3},
      {0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, true, 0xF},
  });
  const std::vector<record_t> records = Sample<std::vector<record_t>>(3);
  // The total of 42 is a field of its own in the answer, so the test can tell it from a number
  // counted from the records.
  m_model.SetResult<CallId::GetEvents>({records, 42u});
  // The setters take no filter object: what they set is kept between calls. They run once here,
  // and each row that makes a call checks that the values are still sent; only the records limit
  // changes from row to row.
  cmidSetFilterCategory(3);
  cmidSetFilterSeverity(2);
  cmidSetFilterBody(L"body \u00e9");
  cmidSetFilterComp(L"comp");
  cmidSetFilterMarkerName(L"mark");
  // The eight bytes all differ, so a value cut to 32 bits or with its halves swapped could not
  // pass.
  cmidSetFilterTimeFrom(0x0102030405060708ull);
  cmidSetFilterTimeTo(9);
  cmidSetFilterApplication(11);
  cmidSetFilterSkipTo(13);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cmidSetFilterRecordsLimit(cases[i].limit);
    // The model's counter keeps running across rows, so a row is judged by the difference and not
    // by the total.
    const auto before = m_model.CallCount(static_cast<std::int32_t>(CallId::GetEvents));
    // The single default element is a marker. It must still be there when no call is made, and
    // must be gone when the answer is stored, which rules out appending.
    std::vector<record_t> out(1);
    const unsigned int total = cmidGetEvents(cases[i].first, cases[i].count, &out);
    const auto calls = m_model.CallCount(static_cast<std::int32_t>(CallId::GetEvents)) - before;
    // This has to stop the test on a mismatch: the checks below read the last request, which would
    // otherwise belong to an earlier row.
    ASSERT_EQ(calls, cases[i].called ? 1u : 0u) << "row " << i;
    if (!cases[i].called) {
      EXPECT_EQ(total, 0u) << "row " << i;
      EXPECT_EQ(out.size(), 1u) << "row " << i << ": vector touched";
      continue;
    }
    EXPECT_EQ(total, 42u) << "row " << i;
    EXPECT_EQ(out, records) << "row " << i;
    const filter_t sent = get<0>(m_model.LastRequest<CallId::GetEvents>());
    EXPECT_EQ(sent.count, cases[i].sentCount) << "row " << i;
    // The field on the wire is signed, so the same bits are expected: 0xFFFFFFF0 goes out as -16.
    EXPECT_EQ(sent.first, static_cast<std::int32_t>(cases[i].first)) << "row " << i;
    // Category and severity travel in one field. For category 3 and severity 2 the expected word
    // is the sum of 0xC00, which is 3 << 10, and 0x02000000, which is 2 << 24.
    EXPECT_EQ(sent.category_severity, 0x02000C00) << "row " << i;
    EXPECT_EQ(sent.body_text, L"body \u00e9") << "row " << i;
    EXPECT_EQ(sent.component, L"comp") << "row " << i;
    EXPECT_EQ(sent.marker_name, L"mark") << "row " << i;
    EXPECT_EQ(sent.time_from, 0x0102030405060708ll) << "row " << i;
    EXPECT_EQ(sent.time_to, 9) << "row " << i;
    EXPECT_EQ(sent.application, 11) << "row " << i;
    EXPECT_EQ(sent.skip_to, 13) << "row " << i;
    EXPECT_EQ(sent.reserved, 0) << "row " << i;
  }
}

TEST_F(CmidEvents, GetEvents2PagesACopyOfTheCallersFilter) {
  // Here the count in the caller's filter acts as the limit and page is the number of records
  // asked for, so sentCount is the smaller of page and count - first.
  struct Case {
    std::int32_t first, count;
    unsigned int page;
    bool called;
    std::int32_t sentCount;
  };
  // With a limit of 100 and a page of 30, a start of 90 leaves 10 records. A start of 100 still
  // makes the call, with a count of 0, while 101 is past the limit and makes none.
  const auto cases = std::to_array<Case>({
      {0, 100, 30, true, 30},
      {90, 100, 30, true, 10},
      {101, 100, 30, false, 0},
      {100, 100, 30, true, 0},
  });
  // Only the total is compared in this test, so an empty record list is enough.
  m_model.SetResult<CallId::GetEvents>({std::vector<record_t>{}, 7u});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Built anew for each row, so that nothing an earlier row did to the filter can carry over.
    filter_t filter = Sample<filter_t>(5);
    filter.first = cases[i].first;
    filter.count = cases[i].count;
    const filter_t original = filter;
    const auto before = m_model.CallCount(static_cast<std::int32_t>(CallId::GetEvents));
    std::vector<record_t> out;
    const unsigned int total = cmidGetEvents2(filter, cases[i].page, &out);
    // Stands before the early continue, so that the caller's filter is also checked in the row
    // that makes no call.
    EXPECT_EQ(filter, original) << "row " << i;
    ASSERT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::GetEvents)) - before, cases[i].called ? 1u : 0u)
        << "row " << i;
    if (!cases[i].called) {
      EXPECT_EQ(total, 0u) << "row " << i;
      continue;
    }
    EXPECT_EQ(total, 7u) << "row " << i;
    // Starting from the original means that any field not adjusted below must reach the wire
    // unchanged.
    filter_t expected = original;
    expected.count = cases[i].sentCount;
    // Whatever the caller left in the reserved field is not passed on; zero is sent instead.
    expected.reserved = 0;
    EXPECT_EQ(get<0>(m_model.LastRequest<CallId::GetEvents>()), expected) << "row " << i;
  }
}

// One call per process; the second and third lists on the wire swap places; a failed
// first call leaves nothing cached.
TEST_F(CmidEvents, EventTraitsAreFetchedOnce) {
  std::vector<evt_attr_t> a, b, c;
  // The refusal must come first, and the test needs the cache to be empty when it starts: a
  // successful fetch earlier in the same process would answer from the cache, and the expected
  // exception would not come.
  m_model.SetRefusal(static_cast<std::int32_t>(CallId::GetEventTraits), 3, "not yet");
  EXPECT_THROW(cmidGetEventTraits(&a, &b, &c), std::runtime_error);
  const auto lists = Sample<CallTraits<CallId::GetEventTraits>::Response>(9);
  m_model.SetResult<CallId::GetEventTraits>(lists);
  // The first round has to reach the daemon, because the refused call cached nothing; the second
  // must give the same lists without a call.
  for (int round = 0; round < 2; ++round) {
    a.clear();
    // Three stale elements show that the output is replaced and not added to, also when it is
    // filled from the cache.
    b.assign(3, evt_attr_t{});
    c.clear();
    cmidGetEventTraits(&a, &b, &c);
    EXPECT_EQ(a, get<0>(lists)) << "round " << round;
    EXPECT_EQ(c, get<1>(lists)) << "round " << round;
    EXPECT_EQ(b, get<2>(lists)) << "round " << round;
  }
  // One refused call plus one successful fetch; the second round adds none.
  EXPECT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::GetEventTraits)), 2u);
  // The export has no parameter for this number, so it must supply the value itself.
  EXPECT_EQ(get<0>(m_model.LastRequest<CallId::GetEventTraits>()), 1049);
}

// The rule is sent with true, and only its id changes.
TEST_F(CmidEvents, ChangeRuleStoresTheNewId) {
  rule_t rule = Sample<rule_t>(4);
  // Kept because the export writes the new id into rule, while the request has to be compared with
  // the rule as it was before.
  const rule_t original = rule;
  m_model.SetResult<CallId::ChangeRule>({std::uint32_t{4711}});
  cmidChangeRule(&rule);
  EXPECT_EQ(m_model.LastRequest<CallId::ChangeRule>(), tuple(original, true));
  rule_t expected = original;
  expected.id = 4711;
  EXPECT_EQ(rule, expected);
  // The second half checks the failure path with the rule that already carries id 4711.
  m_model.SetRefusal(static_cast<std::int32_t>(CallId::ChangeRule), 2, "rule locked");
  // Caught by hand because the daemon's text is compared as well as the exception type. If nothing
  // is thrown, the test records a failure and goes on.
  try {
    cmidChangeRule(&rule);
    ADD_FAILURE() << "refusal not surfaced";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "rule locked");
  }
  // A refused change must leave the caller's rule alone, including the id stored by the earlier
  // success.
  EXPECT_EQ(rule, expected);
}

}  // namespace
}  // namespace cmid_test
