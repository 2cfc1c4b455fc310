// The events page's work against the daemon stand-in through the real client
// library: paging by the fetch count, the export file byte for byte, bodies,
// suppression; and its rules in process: filter, range times, the refresh
// count, the anchor and the navigation's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/testing/log-capture.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/testing/fault-kit.h"
#include "events-core.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-server.h"

namespace admin_events {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_events_core_tests");

using rarod_standin::CEventsModel;

struct CServer {
  rarod_standin::CRarodModel model;
  CEventsModel events;
  rarod_standin::CRarodStandin server{model};
  std::shared_ptr<ob_test::CCaptureLog> log = std::make_shared<ob_test::CCaptureLog>();  // the lines written while it lives

  explicit CServer(CEventsModel::SState state) {
    events.SetState(std::move(state));
    events.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
    ob_log::SetLogWriter(log);
  }
  ~CServer() { ob_log::SetLogWriter(nullptr); }
};

rarod::filter_t LimitOf(std::int32_t limit) {
  rarod::filter_t filter;
  filter.count = limit;
  return filter;
}

// The time zone the process's clock texts use, from `zone` on; the one before
// comes back when it goes (unset again if it was).
class CZone {
 public:
  explicit CZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) m_before = before;
    Use(zone);
  }
  ~CZone() {
    if (m_before) setenv("TZ", m_before->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  CZone(const CZone&) = delete;
  CZone& operator=(const CZone&) = delete;
  static void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> m_before;
};

// The export's lines as the general forms make them: each field through
// ExportField, joined by the separator, a line's end after each, in UTF-16; a
// record past the bodies has an empty one.
std::string GeneralLines(std::span<const rarod::record_t> records, const std::vector<std::wstring>& bodies,
                         const std::wstring& separator, const std::wstring& format, const CEventTraitsTable& traits) {
  std::string lines;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const rarod::record_t& r = records[i];
    const std::wstring fields[] = {FormatEventTime(r.time, format), r.text, std::to_wstring(r.code),
                                   traits.GetComponentName(r.application), traits.GetCategoryName(r.code),
                                   i < bodies.size() ? bodies[i] : std::wstring()};
    std::wstring line;
    for (std::size_t f = 0; f < std::size(fields); ++f) line += (f ? separator : L"") + ExportField(fields[f], separator);
    lines += Utf16LeBytes(line + L"\r\n");
  }
  return lines;
}

TEST(RetrieveEvents, PagesByTheFetchCount) {
  struct Case {
    std::size_t events;
    std::int32_t limit;
    std::vector<std::int32_t> firsts;  // the paging offsets asked, in order
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {
      {5120, 100000, {0, 2560, 5120}, {2560, 2560, 0}},  // an exact multiple asks once more
      {6000, 100000, {0, 2560, 5120}, {2560, 2560, 880}},
      {5120, 2000, {0}, {2000}},  // the filter's records limit cuts the first page
      {0, 2000, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    CServer s(CEventsModel::Sample(c.events));
    std::vector<std::size_t> batches;
    RetrieveEvents(LimitOf(c.limit), 2560, [&](const EventBatch& b) { batches.push_back(b.size()); });
    EXPECT_EQ(batches, c.batches);
    std::vector<std::int32_t> firsts;
    for (const auto& asked : s.events.State().pagesAsked) firsts.push_back(asked.first);
    EXPECT_EQ(firsts, c.firsts);
  }
  // The log of the 5,120: "Found" once, one line a request, the last with 0 and the total.
  CServer s(CEventsModel::Sample(5120));
  RetrieveEvents(LimitOf(100000), 2560, [](const EventBatch&) {});
  EXPECT_EQ(s.log->Containing("relevant"), std::vector<std::string>{"Found 5120 relevant events."});
  EXPECT_EQ(s.log->Containing("have been retrieved"),
            (std::vector<std::string>{"2560 Events have been retrieved. Total 2560.",
                                      "2560 Events have been retrieved. Total 5120.",
                                      "0 Events have been retrieved. Total 5120."}));
}

TEST(RetrieveEvents, AFailureMidwayKeepsTheBatchesReceived) {
  CServer s(CEventsModel::Sample(6000));
  // The second request is refused.
  int seen = 0;
  s.model.SetInterceptor([&seen](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
    if (id != static_cast<std::int32_t>(rarod::CallId::GetEvents) || ++seen < 2) return std::nullopt;
    return rarod_standin::CAnswer{rarod_standin::RefusalBytes(5, "events store busy"), false};
  });
  std::map<std::uint32_t, rarod::record_t> held;
  EXPECT_THROW(RetrieveEvents(LimitOf(100000), 2560,
                              [&](const EventBatch& b) {
                                for (const auto& r : b) held[static_cast<std::uint32_t>(r.id)] = r;
                              }),
               std::exception);
  EXPECT_EQ(held.size(), 2560u);
}

TEST(RetrieveEvents, SaveAllAsksForEveryEventNotForNone) {
  // A filter of zeroes has a records limit of 0, which the library turns into
  // pages of 0 events: the all-events filter asks with the largest limit.
  CServer s(CEventsModel::Sample(3000));
  std::size_t total = 0;
  RetrieveEvents(AllEventsFilter(), 2560, [&](const EventBatch& b) { total += b.size(); });
  EXPECT_EQ(total, 3000u);
}

TEST(EventsFilter, BuildFilterAndRangeTimes) {
  CZone::Use("Europe/Moscow");
  SFilterPaneValues v;
  v.severities = 0x3;
  v.categories = 0x5;
  v.components = 0x2;
  rarod::filter_t f = BuildFilter(v);
  EXPECT_EQ(static_cast<std::uint32_t>(f.category_severity), 0x03001400u);
  EXPECT_EQ(f.component, L"*");  // text A as typed
  EXPECT_EQ(f.body_text, L"");    // text B "*" is no body text
  EXPECT_EQ(f.application, 2);
  EXPECT_EQ(f.count, 2000);
  EXPECT_EQ(f.time_from, 0);  // unbounded although the picker holds a date
  v.textB = L"vm-42";
  v.startMode = 1;
  v.start = {1970, 1, 2, 0, 0, 0};
  f = BuildFilter(v);
  EXPECT_EQ(f.body_text, L"vm-42");
  EXPECT_EQ(f.time_from, 86400 - 3 * 3600);  // Moscow was UTC+3 then
  EXPECT_EQ(GetRangeTime(1, {1899, 12, 31, 23, 59, 59}), 0);

  // Both sides of a change of the clocks: Berlin, 2025-03-30 02:00 -> 03:00
  // and 2025-10-26 03:00 -> 02:00.
  CZone::Use("Europe/Berlin");
  struct Case {
    SPaneDate at;
    std::int64_t utc;
  };
  const Case cases[] = {
      {{2025, 3, 30, 1, 59, 59}, 1743296399},  // winter time, UTC+1
      {{2025, 3, 30, 3, 0, 0}, 1743296400},    // summer time, UTC+2
      {{2025, 10, 25, 12, 0, 0}, 1761386400},  // summer
      {{2025, 10, 27, 12, 0, 0}, 1761562800},  // winter
  };
  for (const Case& c : cases) EXPECT_EQ(GetRangeTime(1, c.at), c.utc) << c.at.month << "-" << c.at.day;
  CZone::Use("UTC");
}

TEST(EventsPageRules, RefreshCountAnchorAndNavigation) {
  struct TimerCase {
    unsigned frequency;
    std::vector<unsigned> fullTicks;  // 1-based ticks, among the first 1,100
  };
  const TimerCase timers[] = {{360, {362, 723, 1084}}, {0, {}}};
  for (const TimerCase& t : timers) {
    CRefreshCount count;
    count.SetFrequency(t.frequency);
    std::vector<unsigned> full;
    for (unsigned tick = 1; tick <= 1100; ++tick) {
      EXPECT_FALSE(count.Tick(true).has_value());  // a busy tick does nothing and does not count
      if (*count.Tick(false)) full.push_back(tick);
    }
    if (t.frequency == 0) {
      EXPECT_EQ(full.size(), 1099u);  // every tick but the first
      EXPECT_EQ(full.front(), 2u);
    } else {
      EXPECT_EQ(full, t.fullTicks);
    }
  }

  EXPECT_EQ(AnchorRow(10, 20, 100), 29);  // the last row of the page
  EXPECT_EQ(AnchorRow(90, 20, 100), 99);
  EXPECT_EQ(AnchorRow(0, 20, 15), 0);  // fits on a page: the top row
  EXPECT_EQ(AnchorRow(0, 20, 0), -1);

  struct NavCase {
    int current, rows, step, target;
    unsigned question;
    int wrapTo;
  };
  const NavCase navs[] = {
      {0, 5, -1, -1, 132, 4}, {-1, 5, -1, -1, 132, 4}, {4, 5, 1, -1, 153, 0},
      {2, 5, 1, 3, 0, -1},    {2, 5, -1, 1, 0, -1},    {-1, 5, 1, 0, 0, -1},
  };
  for (const NavCase& n : navs) {
    const SNavigateStep s = NavigateStep(n.current, n.rows, n.step);
    EXPECT_EQ(s.target, n.target) << n.current << " " << n.step;
    EXPECT_EQ(s.question, n.question) << n.current << " " << n.step;
    EXPECT_EQ(s.wrapTo, n.wrapTo) << n.current << " " << n.step;
  }
}

TEST(EventTraits, NamesImagesAndTheDefaultText) {
  CServer s(CEventsModel::Sample(0));
  const CEventTraitsTable traits = CEventTraitsTable::Load(L"(unknown)");
  EXPECT_EQ(traits.GetSeverityName(0x02001001u), L"Warning");
  EXPECT_EQ(traits.GetSeverityImage(0x04000000u), 2);
  EXPECT_EQ(traits.GetSeverityImage(0x08000000u), 3);
  EXPECT_EQ(traits.GetSeverityName(0x08000000u), L"(unknown)");
  EXPECT_EQ(traits.GetCategoryName(4u << 10), L"Configuration");
  EXPECT_EQ(traits.GetComponentName(2), L"Console");
  EXPECT_EQ(traits.GetComponentName(9), L"(unknown)");
}

TEST(Suppression, CodesInRowOrderSkippedCountAndTheUnsuppressionLine) {
  CEventsModel::SState state = CEventsModel::Sample(6);
  state.unsuppressible = {state.events[2].code};
  CServer s(state);
  std::map<std::uint32_t, rarod::record_t> held;
  for (const auto& e : state.events) held[static_cast<std::uint32_t>(e.id)] = e;
  // Two rows of one code send it twice; a row whose event is gone is passed over.
  held[7] = state.events[0];
  held[7].id = 7;
  const auto codes = SelectedCodes({1, 7, 99, 3}, held);
  ASSERT_EQ(codes, (std::vector<std::uint32_t>{state.events[0].code, state.events[0].code, state.events[2].code}));
  EXPECT_EQ(SuppressCodes(codes), 1u);
  EXPECT_EQ(s.events.State().suppressed, std::set<std::uint32_t>{state.events[0].code});
  EXPECT_EQ(s.log->Containing("events was skipped"), std::vector<std::string>{"Completed, '1' events was skipped."});
  UnsuppressCodes({state.events[0].code});
  EXPECT_TRUE(s.events.State().suppressed.empty());
  const std::string code = std::to_string(state.events[0].code);
  EXPECT_EQ(s.log->Containing("Unsuppressing"), std::vector<std::string>{"Unsuppressing event '" + code + "'."});
  EXPECT_EQ(s.log->Containing("Suppressing event").size(), 3u);  // the suppression's own lines only
  EXPECT_TRUE(SelectedCodes({99}, held).empty());
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf16(const std::string& ascii) { return Utf16LeBytes(std::wstring(ascii.begin(), ascii.end())); }

TEST(WriteEvents, TheFileByteForByteInBothForms) {
  CZone::Use("UTC");
  CEventsModel::SState state = CEventsModel::Sample(3);
  state.bodies = {{1, L"logon of \"alice\", ok"}, {2, L"two\r\nlines\tand\nfeed"}, {3, L"plain"}};
  state.events[1].text = L"ws,1";
  CServer s(state);
  const CEventTraitsTable traits = CEventTraitsTable::Load(L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const auto path = kMachine->Folder() / "events.txt";
  struct Case {
    std::wstring separator;
    std::string lines;
  };
  const Case cases[] = {
      {L",",
       "01-03-2026 09:00:01,ws-0,16778241,Authentication service,Logon,\"logon of \"\"alice\"\", ok\"\r\n"
       "01-03-2026 09:00:02,\"ws,1\",33558530,Console,Configuration,\"two lines\tand\nfeed\"\r\n"
       "01-03-2026 09:00:03,ws-2,67109891,Authentication service,Logon,plain\r\n"},
      {L"\t",
       "01-03-2026 09:00:01\tws-0\t16778241\tAuthentication service\tLogon\tlogon of \"alice\", ok\r\n"
       "01-03-2026 09:00:02\tws,1\t33558530\tConsole\tConfiguration\ttwo lines and feed\r\n"
       "01-03-2026 09:00:03\tws-2\t67109891\tAuthentication service\tLogon\tplain\r\n"},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    WriteExportBom(file);
    WriteEvents(file, state.events, c.separator, context);
    std::fclose(file);
    EXPECT_EQ(ReadAll(path), std::string("\xFF\xFE", 2) + Utf16(c.lines));
  }
}

TEST(WriteEvents, BodyBatchesAndAShortReply) {
  CZone::Use("UTC");
  CEventsModel::SState state = CEventsModel::Sample(1300);
  CServer s(state);
  const CEventTraitsTable traits = CEventTraitsTable::Load(L"?");
  const auto path = kMachine->Folder() / "batches.csv";
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  WriteEvents(file, state.events, L",", {&traits, L"%d-%m-%Y %H:%M:%S", 512});
  std::fclose(file);
  std::vector<std::size_t> sizes;
  for (const auto& ids : s.events.State().bodyRequests) sizes.push_back(ids.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 512, 276}));
  const std::string bytes = ReadAll(path);
  std::size_t lines = 0;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 2)
    if (bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++lines;
  EXPECT_EQ(lines, 1300u);

  // A reply with fewer bodies than ids: the rest are written empty, nothing is
  // read past the reply, and the log says so.
  state = CEventsModel::Sample(3);
  state.shortBodyReply = 1;
  s.events.SetState(state);
  file = std::fopen(path.c_str(), "w+b");
  WriteEvents(file, state.events, L",", {&traits, L"%d-%m-%Y %H:%M:%S", 512});
  std::fclose(file);
  EXPECT_EQ(ReadAll(path), Utf16("01-03-2026 09:00:01,ws-0,16778241,Authentication service,Logon,Body of event 1.\r\n"
                                 "01-03-2026 09:00:02,ws-1,33558530,Console,Configuration,\r\n"
                                 "01-03-2026 09:00:03,ws-2,67109891,Authentication service,Logon,\r\n"));
  EXPECT_EQ(s.log->Containing("descriptions were asked").size(), 1u);
}

TEST(WriteEvents, TextsAboveTheBasicPlaneAndTimesOutOfRange) {
  EXPECT_EQ(Utf16LeBytes(L"\U0001F600"), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(FormatEventTime(std::numeric_limits<std::int64_t>::max(), L"%Y"), L"");
  EXPECT_EQ(FormatEventTime(0, std::wstring(200, L'x')), L"");  // longer than 127 characters
}

// The export's fast forms give the texts of the general ones: the time
// formatter against FormatEventTime (formats it writes itself and formats it
// leaves to wcsftime, years outside four digits, texts too long for the
// buffer, times out of range, the same time twice, both sides of a DST
// change), and the lines against ExportField and Utf16LeBytes field by field.
TEST(WriteEvents, TheFastFormsGiveTheGeneralTexts) {
  CZone zone("UTC");
  const std::wstring formats[] = {L"%d-%m-%Y %H:%M:%S", L"%Y%%%m%%d %S", L"%S%%%Y:%S%M", L"%H:%M %p", L"%a %d", L"", L"%",
                                  L"%Ex", std::wstring(125, L'x') + L"%d", std::wstring(126, L'x') + L"%d",
                                  std::wstring(200, L'x')};
  std::vector<std::int64_t> times = {0, 1772355600, 1772355600, -1, 1774746000 - 1, 1774746000, 1792889999,
                                     1792890000, -40000000000, 300000000000, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() - 5};
  // Runs within and across minutes, up and down, over both DST changes.
  for (const std::int64_t from : {std::int64_t{1772355590}, std::int64_t{1774746000 - 70}, std::int64_t{1792890000 - 70}}) {
    for (std::int64_t t = from; t < from + 140; t += 3) times.push_back(t);
    for (std::int64_t t = from + 140; t > from; t -= 7) times.push_back(t);
  }
  const auto check = [&](const std::string& zone) {
    CZone::Use(zone.c_str());
    for (const std::wstring& format : formats) {
      CEventTimeFormat fast(format);
      for (const std::int64_t t : times) {
        std::wstring text = L"<";
        fast.Append(text, t);
        EXPECT_EQ(text, L"<" + FormatEventTime(t, format)) << zone << " time " << t << " format of " << format.size();
      }
    }
  };
  check("Europe/Berlin");
  // An offset change inside a minute (+1:19:32 to +1:20 on 01-07-1937), met
  // going down from after it.
  for (std::int64_t t = -1025745572 + 40; t > -1025745572 - 40; t -= 3) times.push_back(t);
  check("Europe/Amsterdam");
  // A leap second (where the zone counts them): 31-12-2016 23:59:60.
  for (std::int64_t t = 1483228826 - 90; t < 1483228826 + 90; ++t) times.push_back(t);
  check("right/UTC");
  CZone::Use("UTC");

  const CEventTraitsTable traits({{1, L"Auth, \"svc\""}}, {{1, L"Logon\tday"}}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  EventBatch records(6);
  const std::wstring texts[] = {L"plain",     L"a,b",          L"say \"hi\"", L"line\r\nnext\nend\r",
                                L"tab\there", L"\U0001F600 \xD800\xFFFF"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].id = static_cast<std::int32_t>(i + 1);
    records[i].time = 1772355600 + static_cast<std::int64_t>(i) * 86400 * 40;
    records[i].text = texts[i];
    records[i].code = (1u << 10) | static_cast<std::uint32_t>(i * 4000000000u / 7);
    records[i].application = static_cast<std::int32_t>(i % 2);
  }
  std::vector<std::wstring> bodies(texts, texts + 5);  // one short: the last is empty
  std::reverse(bodies.begin(), bodies.end());
  for (const std::wstring separator : {L",", L"\t"}) {
    const std::string expected = GeneralLines(records, bodies, separator, context.timeFormat, traits);
    std::string got = "kept";
    CEventTimeFormat times(context.timeFormat);
    AppendExportLines(got, records, bodies, separator, context, times);
    EXPECT_EQ(got, "kept" + expected) << (separator == L"," ? "commas" : "tabs");
  }
}

// Codes and minutes met again: more codes than the lines keep digits for (so
// each place holds one code, then another, then the first again), and times
// running on within a minute, back to an earlier second of it, to an earlier
// minute and on across minutes, with times the formatter cannot read between;
// every line as the general texts make it.
TEST(WriteEvents, CodesAndMinutesMetAgainGiveTheGeneralTexts) {
  CZone zone("UTC");
  const CEventTraitsTable traits({{1, L"Console"}}, {{1, L"Logon"}}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const std::int64_t minute = 1772355600;
  const std::int64_t steps[] = {0,  1,  2,  59, 30, 0, 60, 61, 119, 59, -1, -60, 1,
                                std::numeric_limits<std::int64_t>::max(), 2, std::numeric_limits<std::int64_t>::min(),
                                3, 120, 3, 180, 239};
  EventBatch records(1800);
  for (std::size_t i = 0; i < records.size(); ++i) {
    rarod::record_t& r = records[i];
    r.id = static_cast<std::int32_t>(i + 1);
    const std::int64_t step = steps[i % std::size(steps)];
    r.time = step == std::numeric_limits<std::int64_t>::max() || step == std::numeric_limits<std::int64_t>::min()
                 ? step
                 : minute + step + static_cast<std::int64_t>(i / 300) * 3600;
    r.code = (1u << 10) | static_cast<std::uint32_t>((i * 7919) % 600) * 2654435761u;
    r.application = 1;
    r.text = L"ws-" + std::to_wstring(i % 7);
  }
  const std::vector<std::wstring> bodies(records.size(), L"Body of an event.");
  for (const std::wstring separator : {L",", L"\t"}) {
    const std::string expected = GeneralLines(records, bodies, separator, context.timeFormat, traits);
    std::string got;
    CEventTimeFormat times(context.timeFormat);
    AppendExportLines(got, records, bodies, separator, context, times);
    ASSERT_EQ(got.size(), expected.size()) << (separator == L"," ? "commas" : "tabs");
    for (std::size_t at = 0; at < got.size(); at += 2) {
      if (got[at] != expected[at] || got[at + 1] != expected[at + 1]) {
        ADD_FAILURE() << (separator == L"," ? "commas" : "tabs") << ": the bytes differ from byte " << at;
        break;
      }
    }
  }
}

// The lines' quick forms against the general ones field by field: fields of
// every length up to 20 characters, plain or with one special character at any
// place (copied in blocks of eight and four, the last block overlapping), each
// separator the console has and two it has not (a digit, which gets codes
// quoted, and two characters), time formats whose minute text is quoted or
// cleaned, times running on within minutes and across them.
TEST(WriteEvents, FieldsOfEveryLengthWithASpecialCharacterAnywhere) {
  CZone zone("Europe/Berlin");
  const wchar_t specials[] = {L'\r', L'\n', L',', L'"', L'\t', L'5', L';', static_cast<wchar_t>(0xD7FF),
                              static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0xFFFF),
                              static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-5)};
  std::vector<std::wstring> fields;
  for (std::size_t n = 0; n <= 20; ++n) {
    std::wstring plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<wchar_t>(i % 3 == 0 ? L'a' + i : 0x400 + i * 97);
    fields.push_back(plain);
    for (std::size_t at = 0; at < n; ++at)
      for (const wchar_t c : specials) {
        std::wstring field = plain;
        field[at] = c;
        fields.push_back(field);
      }
  }
  fields.push_back(L"\r\n\r\n\r");  // pairs and a lone CR
  const CEventTraitsTable traits({{1, L"Auth, \"svc\""}, {2, L"Console"}}, {{1, L"Logon\tday"}, {2, L"25"}}, {}, L"?");
  EventBatch records(fields.size());
  std::vector<std::wstring> bodies(fields.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    rarod::record_t& r = records[i];
    r.id = static_cast<std::int32_t>(i + 1);
    r.text = fields[i];
    bodies[i] = fields[fields.size() - 1 - i];
    // 17 seconds apart, over a DST change; codes of every length.
    r.time = 1774746000 - 5000 + static_cast<std::int64_t>(i) * 17;
    r.code = static_cast<std::uint32_t>((i % 3) << 10) + (i % 11 == 0 ? 4294967295u : static_cast<std::uint32_t>(i * i * 7919));
    r.application = static_cast<std::int32_t>(i % 3);
  }
  for (const std::wstring format : {L"%d-%m-%Y %H:%M:%S", L"%d,%m\t%H:%M:%S \"%S\"", L"%S%M5;%H"}) {
    const SExportContext context{&traits, format, 512};
    for (const std::wstring separator : {L",", L"\t", L"5", L";;"}) {
      const std::string expected = GeneralLines(records, bodies, separator, format, traits);
      std::string got;
      CEventTimeFormat times(format);
      AppendExportLines(got, records, bodies, separator, context, times);
      EXPECT_TRUE(got == expected) << "format of " << format.size() << ", separator " << separator.size() << " long, "
                                   << static_cast<int>(separator[0]);
    }
  }
}

// The writer writes the lines to the stream's descriptor in large calls, a
// megabyte and more on one thread: what the stream held before goes first, and
// the stream goes on where the lines end (its position, and what is written
// through it after them).
TEST(WriteEvents, TheStreamGoesOnWhereTheLinesEnd) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  EventBatch records(9000);
  std::vector<std::wstring> bodies(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].time = 1772355600 + static_cast<std::int64_t>(i);
    records[i].text = L"ws-" + std::to_wstring(i);
    bodies[i] = std::wstring(40 + i % 90, static_cast<wchar_t>(L'a' + i % 26));
  }
  std::string lines;
  CEventTimeFormat times(context.timeFormat);
  AppendExportLines(lines, records, bodies, L",", context, times);
  ASSERT_GT(lines.size(), std::size_t{2} << 20);
  const auto path = kMachine->Folder() / "stream.csv";
  for (const unsigned workers : {0u, 3u}) {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    std::fputs("head", file);
    // A stream that was placed knows its place: it is told where the lines end.
    ASSERT_EQ(std::fseek(file, 4, SEEK_SET), 0);
    {
      CExportFileWriter writer(file, L",", context, {workers, 512});
      writer.AddKept(std::span(records).first(4000), std::span(bodies).first(4000));
      writer.Flush();
      EXPECT_EQ(std::ftell(file), static_cast<long>(ReadAll(path).size())) << workers << " workers";
      writer.AddKept(std::span(records).subspan(4000), std::span(bodies).subspan(4000));
      writer.Flush();
    }
    EXPECT_EQ(std::ftell(file), static_cast<long>(4 + lines.size())) << workers << " workers";
    // A step back from where the stream stands: over the last line's end.
    ASSERT_EQ(std::fseek(file, -2, SEEK_CUR), 0);
    std::fputs("tail", file);
    std::fclose(file);
    EXPECT_TRUE(ReadAll(path) == "head" + lines.substr(0, lines.size() - 2) + "tail") << workers << " workers";
  }
}

// The export file's writer gives the bytes of one thread making every line in
// order, whatever its workers and chunks: 3,001 events with texts of every form
// (quoted, tabs, line breaks, pairs above the basic plane, lone surrogates),
// times that run on within minutes, jump back and cross a DST change, steps of
// odd sizes, one step short of bodies, chunks that cut steps at odd places,
// workers held back by the chunks they may make ahead of the writes.
TEST(WriteEvents, ChunkedLinesEqualTheLinesOfOneThread) {
  CZone zone("Europe/Berlin");
  const CEventTraitsTable traits({{0, L"Auth, \"svc\""}, {1, L"Console"}}, {{1, L"Logon\tday"}, {2, L"Config"}}, {},
                                 L"?");
  const std::wstring texts[] = {L"plain", L"a,b", L"say \"hi\"", L"line\r\nnext\nend\r", L"tab\there",
                                L"\U0001F600 \xD800\xFFFF", L"", std::wstring(300, L'w')};
  EventBatch records(3001);
  for (std::size_t i = 0; i < records.size(); ++i) {
    rarod::record_t& r = records[i];
    r.id = static_cast<std::int32_t>(i + 1);
    // Two seconds apart, every 97th event an hour back, across 29-03-2026 02:00.
    r.time = 1774746000 - 3000 + static_cast<std::int64_t>(i) * 2 - (i % 97 == 0 ? 3600 : 0);
    r.text = texts[i % std::size(texts)];
    r.code = (static_cast<std::uint32_t>(i % 3) << 10) | static_cast<std::uint32_t>(i * 2654435761u >> 24 << 24);
    r.application = static_cast<std::int32_t>(i % 3);
  }
  // Steps as the body requests make them, each with its bodies; the third is
  // short of bodies (the rest are written empty).
  const std::size_t stepSizes[] = {511, 1, 97, 1024, 300, 1068};
  std::vector<std::vector<std::wstring>> bodies;
  std::vector<std::wstring> allBodies;
  std::size_t at = 0;
  for (std::size_t k = 0; k < std::size(stepSizes); ++k) {
    std::vector<std::wstring>& step = bodies.emplace_back();
    for (std::size_t i = 0; i < stepSizes[k]; ++i, ++at)
      step.push_back(k == 2 && i >= 40 ? L"" : texts[(at * 7) % std::size(texts)] + std::to_wstring(at));
    if (k == 2) step.resize(40);
    allBodies.insert(allBodies.end(), step.begin(), step.end());
    allBodies.resize(at);
  }
  ASSERT_EQ(at, records.size());

  const auto path = kMachine->Folder() / "chunked.csv";
  for (const std::wstring separator : {L",", L"\t"}) {
    const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
    std::string expected;
    CEventTimeFormat times(context.timeFormat);
    AppendExportLines(expected, records, allBodies, separator, context, times);
    struct Case {
      unsigned workers;
      std::size_t chunk;
      bool owned;
      std::size_t ahead = 32768;  // 0: as few chunks ahead as the workers may take
    };
    for (const Case c : {Case{0, 512, true}, Case{1, 37, false}, Case{3, 37, true}, Case{3, 1, false},
                         Case{4, 333, true}, Case{2, 5000, false}, Case{3, 37, false, 0}, Case{1, 5, true, 0}}) {
      std::FILE* file = std::fopen(path.c_str(), "w+b");
      ASSERT_NE(file, nullptr);
      {
        CExportFileWriter writer(file, separator, context, {c.workers, c.chunk, c.ahead});
        std::size_t from = 0;
        for (std::size_t k = 0; k < std::size(stepSizes); ++k) {
          const auto step = std::span<const rarod::record_t>(records).subspan(from, stepSizes[k]);
          if (c.owned) writer.Add(step, bodies[k]);
          else writer.AddKept(step, bodies[k]);
          from += stepSizes[k];
        }
        writer.Flush();
      }
      std::fclose(file);
      EXPECT_TRUE(ReadAll(path) == expected) << c.workers << " workers, chunks of " << c.chunk << ", " << c.ahead
                                             << " records ahead";
    }
  }
}

// A stream every write of which fails as on a full disk (unbuffered, so the
// first write meets it).
std::FILE* OpenFullDisk() {
  std::FILE* file = std::fopen("/dev/full", "w");
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// `count` records whose texts are fifty characters each.
std::unique_ptr<EventBatch> RecordsOfFiftyCharacters(std::size_t count) {
  auto records = std::make_unique<EventBatch>(count);
  for (auto& record : *records) record.text = std::wstring(50, L'x');
  return records;
}

// A failed write is the writer's error, wherever the chunk is: at once with no
// workers, or when its turn comes with them; nothing queued is written after
// it, and no worker reads the records once it has left (they go at once).
TEST(WriteEvents, AFailedWriteThrowsAndLeavesNoWorkerReading) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  for (const unsigned workers : {0u, 1u, 3u}) {
    std::FILE* file = OpenFullDisk();
    ASSERT_NE(file, nullptr);
    auto records = RecordsOfFiftyCharacters(4000);
    {
      CExportFileWriter writer(file, L",", context, {workers, 64});
      try {
        writer.AddKept(*records, {});
        writer.Flush();
        ADD_FAILURE() << workers << " workers: nothing thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The events file could not be written: the disk is full.");
      }
      records.reset();
    }
    std::fclose(file);
  }
}

// A chunk whose worker is held up is made by the writer too, and whichever
// copy is done first is written; the worker still making the other copy reads
// the records no longer once Flush has returned, when the caller may free them.
// The process on one processor (every thread of it, the workers kept from
// writers before too), so the workers are held up often (the writer taking
// the processor back from them when its patience is out); the records
// in pages of their own, unmapped as soon as Flush returns, so a worker that
// read them after would fault.
TEST(WriteEvents, NoWorkerReadsTheRecordsOnceFlushHasReturned) {
  cpu_set_t before, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  // Every thread of the process; a worker started later takes its starter's.
  const auto pinAll = [](const cpu_set_t& set) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set, &set);
  };
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  pinAll(one);
  // The processors come back however the test ends.
  struct SRestore {
    const cpu_set_t& set;
    const decltype(pinAll)& pin;
    ~SRestore() { pin(set); }
  } restore{before, pinAll};
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  // Chunks that take some milliseconds each to make, past the writer's patience.
  constexpr std::size_t kRecords = 4096;
  const std::vector<std::wstring> bodies(kRecords, std::wstring(4000, L'b'));
  const std::size_t size = kRecords * sizeof(rarod::record_t);
  for (int round = 0; round < 30; ++round) {
    std::FILE* file = std::fopen("/dev/null", "wb");
    ASSERT_NE(file, nullptr);
    {
      CExportFileWriter writer(file, L",", context, {4, 512});
      void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(block, MAP_FAILED);
      auto* records = static_cast<rarod::record_t*>(block);
      for (std::size_t i = 0; i < kRecords; ++i) new (&records[i]) rarod::record_t();
      writer.AddKept(std::span<const rarod::record_t>(records, kRecords), bodies);
      writer.Flush();
      std::destroy_n(records, kRecords);
      ::munmap(block, size);
    }
    std::fclose(file);
  }
}

// A save's worth of events, a second apart, each with a text and a body of 50
// to 126 letters: some six megabytes of lines.
struct SManyEvents {
  EventBatch records = EventBatch(30000);
  std::vector<std::wstring> bodies = std::vector<std::wstring>(records.size());
  SManyEvents() {
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].time = 1772355600 + static_cast<std::int64_t>(i);
      records[i].text = L"ws-" + std::to_wstring(i);
      bodies[i] = std::wstring(50 + i % 77, static_cast<wchar_t>(L'a' + i % 26));
    }
  }
  // The file they make: the mark, then the lines.
  std::string File(const SExportContext& context) const {
    std::string file(console::kExportBom);
    CEventTimeFormat times(context.timeFormat);
    AppendExportLines(file, records, bodies, L",", context, times);
    return file;
  }
};

// Saves the events to a file made anew at `path` with `workers` workers, the
// way the page does; the save is to fail: its error's text.
std::string FailedSave(const std::filesystem::path& path, const SManyEvents& events, const SExportContext& context,
                       unsigned workers) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) return "the file could not be made";
  WriteExportBom(file);
  std::string error = "nothing thrown";
  try {
    CExportFileWriter writer(file, L",", context, {workers, 512});
    writer.AddKept(events.records, events.bodies);
    writer.Flush();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  std::fclose(file);
  return error;
}

// A disk that fills up during a save: the save is the writer's error, and the
// file holds whole lines, those of the writes before the one that found no
// room, never a line cut in its middle; with no workers (the lines written a
// quarter megabyte at a time) and with them (a megabyte and more).
TEST(WriteEvents, AFullDiskLeavesTheFileEndingWithAWholeLine) {
  ob_test::CSmallDisk disk(16u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const SManyEvents events;
  const std::string expected = events.File(context);
  ASSERT_GT(expected.size(), std::size_t{6} << 20);
  const auto path = disk.Path() / "full.csv";
  for (const unsigned workers : {0u, 3u}) {
    disk.Fill((3u << 20) + 100000);
    EXPECT_EQ(FailedSave(path, events, context, workers), "The events file could not be written: the disk is full.")
        << workers << " workers";
    const std::string got = ReadAll(path);
    // Lines were written before the disk filled (the first are written at
    // once); how many depends on how many chunks each write took.
    EXPECT_GT(got.size(), console::kExportBom.size()) << workers << " workers";
    EXPECT_LT(got.size(), expected.size()) << workers << " workers";
    EXPECT_TRUE(got == expected.substr(0, got.size())) << workers << " workers";
    EXPECT_EQ(got.substr(got.size() - std::min<std::size_t>(got.size(), 4)), std::string("\r\0\n\0", 4))
        << workers << " workers: the file ends inside a line, " << got.size() << " bytes";
    std::filesystem::remove(path);
    disk.Unfill();
  }
}

// A write that fails after the file's room for it was taken (here at the
// process's file size limit, which taking room does not meet) is the writer's
// error, and the room taken past the lines written goes back: the file holds
// no more blocks than its bytes need.
TEST(WriteEvents, AWriteThatFailsGivesBackTheRoomTakenForIt) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const SManyEvents events;
  constexpr rlim_t kLimit = rlim_t{2} << 20;
  struct SLimit {
    rlimit saved{};
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    SLimit() {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      const rlimit limit{kLimit, saved.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SLimit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
  const auto path = kMachine->Folder() / "limited.csv";
  for (const unsigned workers : {0u, 3u}) {
    struct stat status {};
    {
      const SLimit limit;
      EXPECT_EQ(FailedSave(path, events, context, workers), "The events file could not be written.")
          << workers << " workers";
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
    }
    EXPECT_EQ(status.st_size, static_cast<off_t>(kLimit)) << workers << " workers";
    EXPECT_LE(static_cast<std::uint64_t>(status.st_blocks) * 512, kLimit + 65536)
        << workers << " workers: room kept past the file's end";
    std::filesystem::remove(path);
  }
}

// A save killed at a random moment (saving again and again, each save making
// the file anew) leaves the file holding the lines written until then and
// nothing else: no room taken for lines to come shows as bytes of the file.
TEST(WriteEvents, AKilledSaveLeavesOnlyTheLinesWritten) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const SManyEvents events;
  const std::string expected = events.File(context);
  const auto path = kMachine->Folder() / "killed.csv";
  std::size_t cut = 0;
  for (int round = 0; round < 20; ++round) {
    const unsigned workers = round % 2 == 0 ? 3u : 0u;
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          for (std::uint64_t n = 0;; ++n) {
            std::FILE* file = std::fopen(path.c_str(), "w+b");
            if (!file) ::_exit(2);
            WriteExportBom(file);
            {
              CExportFileWriter writer(file, L",", context, {workers, 512});
              writer.AddKept(events.records, events.bodies);
              writer.Flush();
            }
            std::fclose(file);
            ack(n);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(2000), std::chrono::microseconds(30000)));
    ASSERT_TRUE(run.killed) << "round " << round << ": the saves ended with " << run.status;
    const std::string got = ReadAll(path);
    ASSERT_LE(got.size(), expected.size()) << "round " << round;
    EXPECT_TRUE(got == expected.substr(0, got.size())) << "round " << round << ", " << workers << " workers: "
                                                       << got.size() << " bytes not the lines' own";
    if (got.size() > console::kExportBom.size() && got.size() < expected.size()) ++cut;
  }
  std::printf("saves killed in the middle of their lines: %zu of 20\n", cut);
  std::filesystem::remove(path);
}

// A writer whose workers are still starting (each starts the next) is left at
// once, after a flush or with lines queued: the workers, however far their
// start got, never reach it, and a flushed file holds every line.
TEST(WriteEvents, AWriterLeftAsItsWorkersStartIsNotReachedByThem) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  EventBatch records(3);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].text = L"ws-" + std::to_wstring(i);
  std::string expected = std::string(console::kExportBom);
  CEventTimeFormat times(context.timeFormat);
  AppendExportLines(expected, records, {}, L",", context, times);
  const auto path = kMachine->Folder() / "left.csv";
  for (int round = 0; round < 60; ++round) {
    const bool flush = round % 2 == 0;
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    WriteExportBom(file);
    {
      CExportFileWriter writer(file, L",", context, {4, 1});
      writer.AddKept(records, {});
      if (flush) writer.Flush();
    }
    std::fclose(file);
    if (flush) {
      EXPECT_TRUE(ReadAll(path) == expected) << "round " << round;
    }
  }
}

// The lines of SManyEvents with a separator and a time format.
std::string LinesOf(const SManyEvents& events, const std::wstring& separator, const SExportContext& context) {
  std::string file(console::kExportBom);
  CEventTimeFormat times(context.timeFormat);
  AppendExportLines(file, events.records, events.bodies, separator, context, times);
  return file;
}

// Saves the events to a file made anew at `path`, as the page does.
void Save(const std::filesystem::path& path, const SManyEvents& events, const std::wstring& separator,
          const SExportContext& context, SExportThreads threads) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  WriteExportBom(file);
  {
    CExportFileWriter writer(file, separator, context, threads);
    writer.AddKept(events.records, events.bodies);
    writer.Flush();
  }
  std::fclose(file);
}

// The lines fed batch by batch, as the console's save feeds them (a batch a
// body request), give the bytes of one add of them all: batches of a chunk,
// of less and of several, back to back (their chunks go to the workers a few
// batches at a time) and with a pause after each (at once), the last ones
// still the writer's own when Flush comes; owned bodies and kept ones.
TEST(WriteEvents, LinesFedBatchByBatchEqualOneAddOfThemAll) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const SManyEvents events;
  const std::string expected = LinesOf(events, L",", context);
  const std::size_t batches[] = {512, 512, 512, 1, 100, 2560, 7, 512, 512, 511, 513};
  const auto path = kMachine->Folder() / "batch-by-batch.csv";
  struct Case {
    unsigned workers;
    std::size_t chunk;
    bool owned;
    bool pause;  // after each batch, as a body request takes
  };
  for (const Case c : {Case{4, 512, false, false}, Case{3, 512, true, false}, Case{1, 64, false, false},
                       Case{4, 100, true, false}, Case{4, 512, false, true}, Case{2, 512, true, true}}) {
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    WriteExportBom(file);
    {
      CExportFileWriter writer(file, L",", context, {c.workers, c.chunk});
      const std::span<const rarod::record_t> all(events.records);
      for (std::size_t from = 0, k = 0; from < all.size(); ++k) {
        const std::size_t count = std::min(batches[k % std::size(batches)], all.size() - from);
        const auto bodies = std::span<const std::wstring>(events.bodies).subspan(from, count);
        if (c.owned) writer.Add(all.subspan(from, count), std::vector<std::wstring>(bodies.begin(), bodies.end()));
        else writer.AddKept(all.subspan(from, count), bodies);
        from += count;
        if (c.pause && k % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      writer.Flush();
    }
    std::fclose(file);
    EXPECT_TRUE(ReadAll(path) == expected) << c.workers << " workers, chunks of " << c.chunk
                                           << (c.owned ? ", owned" : ", kept") << (c.pause ? ", paused" : "");
  }
  std::filesystem::remove(path);
}

// A write that fails while the lines are fed batch by batch is thrown by the
// add or the Flush that meets it; the chunks not yet handed to the workers go
// with the rest, and no worker reads the records once it has left.
TEST(WriteEvents, AFailedWriteAmongBatchesThrowsAndLeavesNoWorkerReading) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  for (const unsigned workers : {1u, 4u}) {
    std::FILE* file = OpenFullDisk();
    ASSERT_NE(file, nullptr);
    auto records = RecordsOfFiftyCharacters(40000);
    {
      CExportFileWriter writer(file, L",", context, {workers, 512});
      std::string error = "nothing thrown";
      try {
        for (std::size_t from = 0; from < records->size(); from += 512)
          writer.AddKept(std::span<const rarod::record_t>(*records).subspan(from, std::min<std::size_t>(512, records->size() - from)), {});
        writer.Flush();
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_EQ(error, "The events file could not be written: the disk is full.") << workers << " workers";
      records.reset();
    }
    std::fclose(file);
  }
}

// The workers are the process's: writers on several threads at once, each
// with its own separator, time format, workers and chunks, get their own lines
// in their own files, save after save (the buffers' block kept from one to
// the next, with the bytes of the save before in it).
TEST(WriteEvents, WritersOnSeveralThreadsAtOnceEachGetTheirOwnLines) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SManyEvents events;
  struct SSaver {
    std::wstring separator;
    SExportContext context;
    SExportThreads threads;
  };
  const SSaver savers[] = {{L",", {&traits, L"%d-%m-%Y %H:%M:%S", 512}, {3, 512}},
                           {L"\t", {&traits, L"%H:%M:%S %Y/%m/%d", 512}, {2, 97}},
                           {L";", {&traits, L"%Y%m%d-%H%M%S", 512}, {4, 1000}}};
  std::vector<std::string> expected;
  for (const SSaver& s : savers) expected.push_back(LinesOf(events, s.separator, s.context));
  ASSERT_NE(expected[0], expected[1]);
  std::vector<std::vector<std::string>> failures(std::size(savers));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < std::size(savers); ++k)
    threads.emplace_back([&, k] {
      const auto path = kMachine->Folder() / ("at-once-" + std::to_string(k) + ".csv");
      for (int round = 0; round < 6; ++round) {
        Save(path, events, savers[k].separator, savers[k].context, savers[k].threads);
        if (ReadAll(path) != expected[k]) failures[k].push_back("round " + std::to_string(round));
      }
      std::filesystem::remove(path);
    });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < std::size(savers); ++k)
    EXPECT_TRUE(failures[k].empty()) << "writer " << k << ": " << failures[k].size() << " files not its own lines";
}

// A child made by fork has none of the parent's workers, which wait for the
// next writer (on their condition, under their lock): it saves its file whole
// with workers of its own, never waiting on a lock, a condition or a worker
// of the parent's. (The parent saves before each fork, and nothing else runs:
// a child may only call what no other thread could hold a lock of.)
TEST(WriteEvents, AChildForkedWhileTheWorkersWaitSavesItsFileWhole) {
  const CEventTraitsTable traits({{0, L"Auth"}}, {}, {}, L"?");
  const SExportContext context{&traits, L"%d-%m-%Y %H:%M:%S", 512};
  const SManyEvents events;
  const std::string expected = LinesOf(events, L",", context);
  const auto path = kMachine->Folder() / "forked.csv";
  for (int round = 0; round < 8; ++round) {
    Save(path, events, L",", context, {3, 512});
    ASSERT_TRUE(ReadAll(path) == expected);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child that waits for ever is ended.
      ::alarm(20);
      std::FILE* file = std::fopen(path.c_str(), "w+b");
      if (file == nullptr) ::_exit(2);
      WriteExportBom(file);
      {
        CExportFileWriter writer(file, L",", context, {3, 512});
        writer.AddKept(events.records, events.bodies);
        writer.Flush();
      }
      std::fclose(file);
      if (ReadAll(path) != expected) ::_exit(1);
      // Its lines were made by workers of its own, which now wait for the
      // next writer: threads beside this one.
      const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
      ::_exit(threads > 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "round " << round << ": the child ended with " << status << " (3: it had no workers)";
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace admin_events
