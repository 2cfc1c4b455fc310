// The mode "audit" run as a process against the daemon stand-in, and its pure
// parsers as tables.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

#include "admcli/audit.h"
#include "admcli/console.h"
#include "admcli/testing/admcli-world.h"
#include "commonlib/error.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Checks the audit commands on two levels. The date and event id parsers are called directly, row
// by row, while the commands run as a process whose daemon answers are scripted in a CRarodModel.
// That model also records what was requested, so a case can compare the printed text, the exit
// status and the data that reached the daemon. ScriptEvents supplies the event pages for the list
// cases, and a shared vector carries the page requests back to the test. The status 255 is what
// remains of -1 in the eight bits of a process exit status.
constexpr int kFailed = 255;  // -1

// The expected values are seconds since 1970, so the zone is fixed to UTC first, and tzset makes
// the C library read the changed TZ. In another zone the same local dates would give other
// numbers.
TEST(AdmcliAudit, ParseDateTimeAndEventIds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    const wchar_t* text;
    std::int64_t value;  // -1: refused
  };
  // Dates with dots, dashes or slashes are read day first: 2/1/2024 is 2 January. That midnight is
  // 19724 days * 86400 = 1704153600; 10:20 adds 37200 and gives 1704190800, and 30 seconds more
  // give 1704190830. Empty text and the 1899 date both yield 0, whereas 29.02.2023, hour 25 and a
  // trailing letter are refused.
  for (const Case& c : std::to_array<Case>({
           {L"", 0},
           {L"02.01.2024", 1704153600},
           {L"02-01-2024 10:20", 1704190800},
           {L"2/1/2024 10:20:30", 1704190830},
           {L"2024-01-02", 1704153600},
           {L"01.01.1899 10:00", 0},
           {L"29.02.2023", -1},
           {L"yesterday", -1},
           {L"02.01.2024 25:00", -1},
           {L"02.01.2024x", -1},
           {L"01.01.1950", -1},  // before 1970: the local-time conversion cannot represent it
       })) {
    // Both outcomes are checked in both directions. A row marked -1 that parses to a time fails
    // the comparison, and an accepted row that throws fails in the handler because its value is
    // not -1.
    try {
      EXPECT_EQ(admcli::ParseDateTime(c.text), c.value) << admcli::Utf8(c.text);
    } catch (const CObError& e) {
      EXPECT_EQ(c.value, -1) << admcli::Utf8(c.text) << ": " << e.What();
    }
  }
  // The way back always writes dashes, two-digit fields and seconds, whichever form was read.
  EXPECT_EQ(admcli::FormatLocalTime(1704190830), L"02-01-2024 10:20:30");

  // Refusal needs its own flag here: an empty list is the valid result for empty text, so it
  // cannot also mark an error.
  struct Ids {
    const wchar_t* text;
    std::vector<unsigned int> ids;
    bool refused;
  };
  // Semicolon and comma are equal separators, and order and duplicates are kept. An empty item, a
  // trailing separator, a space or a letter spoils the whole list, as does 4294967296, which is
  // 2^32 and one more than a 32-bit unsigned id can hold.
  for (const Ids& c : std::to_array<Ids>({{L"", {}, false},
                                          {L"5;7,9", {5, 7, 9}, false},
                                          {L"7;7", {7, 7}, false},
                                          {L"5,,7", {}, true},
                                          {L"5;", {}, true},
                                          {L"5, 7", {}, true},
                                          {L"x", {}, true},
                                          {L"4294967296", {}, true}})) {
    try {
      EXPECT_EQ(admcli::ParseEventIds(c.text), c.ids) << admcli::Utf8(c.text);
      // Refused rows carry an empty id list, so a parser that wrongly returned an empty list would
      // pass the comparison above. This check catches it.
      EXPECT_FALSE(c.refused) << admcli::Utf8(c.text);
    } catch (const CObError& e) {
      EXPECT_TRUE(c.refused) << admcli::Utf8(c.text);
      // The message quotes the complete argument, not just the item that failed.
      EXPECT_EQ(e.What(), "Malformed event id list: " + admcli::Utf8(c.text));
    }
  }
}

// A daemon holding `matching` events: each request gets the records of its own
// page; a request for 0 records gets a full batch (as a daemon may answer one).
void ScriptEvents(CRarodModel& m, std::uint32_t matching, std::shared_ptr<std::vector<std::pair<int, int>>> seen) {
  // Event records carry only numbers, and the command prints names looked up in these lists. The
  // ids 3, 1 and 2 must therefore agree with the component, severity and category put into each
  // record below.
  m.SetResult<CallId::GetEventTraits>(
      {{{3, L"auth"}}, {{1, L"Error"}}, {{2, L"Logon"}}});  // components, severities, categories
  // The handler runs after this function has returned, so it holds copies. The copied shared_ptr
  // still points to the caller's vector, which is how the caller sees the requests.
  m.SetHandler<CallId::GetEvents>([matching, seen](const auto& request) {
    const rarod::filter_t& filter = std::get<0>(request);
    seen->emplace_back(filter.first, filter.count);
    const std::uint32_t first = static_cast<std::uint32_t>(filter.first);
    std::uint32_t count = filter.count == 0 ? 5120u : static_cast<std::uint32_t>(filter.count);
    // The test against `matching` comes before the subtraction, because the unsigned difference
    // would wrap for a start past the end. With 7000 events, first 5120 and count 880, min(880,
    // 1880) gives 880 records; with 10240 events and first 10240 the page is empty.
    count = first >= matching ? 0 : std::min(count, matching - first);
    std::vector<rarod::record_t> records(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The id is the position in the whole list, not in the page, so a body request can be
      // matched to its record across pages.
      records[i].id = static_cast<std::int32_t>(first + i);
      // The severity 1 sits from bit 24 up and the category 2 from bit 10 up: 16777216 + 2048 =
      // 16779264, the code that the list case expects in its output.
      records[i].code = (1u << 24) | (2u << 10);
      records[i].application = 3;
      records[i].time = 1704190830;
      records[i].text = L"host";
    }
    // The total goes out with every page, even an empty one, and does not depend on the page size.
    return std::make_tuple(records, matching);
  });
  m.SetHandler<CallId::GetEventBody>([](const auto& request) {
    return std::make_tuple(std::wstring(L"event ") + std::to_wstring(std::get<0>(request)));
  });
}

TEST(AdmcliAudit, ListPagesAndEnds) {
  // `requests` holds the expected (first, count) pairs in the order sent, and `count` the number
  // that the command reports.
  struct Case {
    std::vector<std::string> args;
    std::uint32_t matching;
    std::vector<std::pair<int, int>> requests;
    std::size_t count;
  };
  // With 10240 events two full pages leave the end unknown, so a third request finds an empty
  // page. A limit of 6000 splits into 5120 + 880, and a limit of exactly 5120 stops after one
  // request. The limit -1 behaves like no limit, and three records already form a short page.
  for (const Case& c : std::to_array<Case>({
           // The default limit 0 is "all": full pages until a short one.
           {{"audit", "list"}, 10240, {{0, 5120}, {5120, 5120}, {10240, 5120}}, 10240},
           {{"audit", "list", "-l", "6000"}, 7000, {{0, 5120}, {5120, 880}}, 6000},
           {{"audit", "list", "-l", "5120"}, 7000, {{0, 5120}}, 5120},
           {{"audit", "list", "-l", "-1"}, 3, {{0, 5120}}, 3},
       })) {
    auto& world = admcli_test::CWorld::Get();
    world.Model().Clear();
    // Each row gets a new vector, so page requests of an earlier row cannot appear in this
    // comparison.
    auto seen = std::make_shared<std::vector<std::pair<int, int>>>();
    ScriptEvents(world.Model(), c.matching, seen);
    world.Model().SetRefusal(140, 1, "unused");  // no body requests needed for the count
    const auto run = world.Run(c.args);
    // The whole sequence is compared, so one superfluous request after the limit is reached fails
    // the row as surely as a missing one.
    EXPECT_EQ(*seen, c.requests) << c.args.size();
    // Only the first line is compared, since the lines after it depend on the event bodies. Output
    // without a line break is compared whole, because substr accepts npos as a length.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Records count: " + std::to_string(c.count));
    EXPECT_EQ(run.status, 0);
  }
}

TEST(AdmcliAudit, Commands) {
  // The flags after the text are, in order, suppressed, SNMP, mail and syslog. The table printed
  // by "suppress -g" shows the first one inverted under "Audit": event 5 has false and prints Yes,
  // event 6 has true and prints No.
  const auto setRecords = [](CRarodModel& m) {
    m.SetResult<CallId::GetSuppressedEvents>({{{5, L"Logon failed", false, true, false, false},
                                              {6, L"Other", true, false, true, true}}});
  };
  // A case gives a name, the arguments, a script for the model, the expected output, error output
  // and exit status, and a check of the model afterwards; nullptr leaves out the script or the
  // check. Several rows fix less obvious rules: "suppress -g" only lists, even with -e present, a
  // marker name given as UTF-8 bytes reaches the daemon as wide text, and a missing marker name is
  // refused before any connection is opened.
  RunCases({
      {"list prints one line per event",
       {"audit", "list", "-t", "01.01.2024", "-m", "mark"},
       [](CRarodModel& m) {
         ScriptEvents(m, 2, std::make_shared<std::vector<std::pair<int, int>>>());
         // This must follow ScriptEvents, as it replaces the body handler installed there.
         m.SetHandler<CallId::GetEventBody>([](const auto& request) {
           // One unreadable body does not stop the list. The count stays 2, record 1 appears only
           // as an error line, and the exit status is still 0. The body of record 0 is printed
           // with its \r removed.
           if (std::get<0>(request) == 1) throw rarod_standin::CRefusal{2, "no body"};
           return std::make_tuple(std::wstring(L"first\r\nsecond"));
         });
       },
       "Records count: 2\n02-01-2024 10:20:30\t16779264\tauth\tLogon\tError\thost\tfirst\nsecond\n",
       "ERROR: no body\n", 0,
       [](const CRarodModel& m) {
         // 01.01.2024 becomes midnight UTC, 1704067200, and the marker is passed on as a filter
         // for the daemon to apply.
         const rarod::filter_t filter = std::get<0>(m.LastRequest<CallId::GetEvents>());
         EXPECT_EQ(filter.time_from, 1704067200);
         EXPECT_EQ(filter.marker_name, L"mark");
       }},
      {"list with a date no form reads", {"audit", "list", "-t", "soon"},
       [](CRarodModel& m) { ScriptEvents(m, 0, std::make_shared<std::vector<std::pair<int, int>>>()); }, "",
       "ERROR: cannot parse datetime\n", kFailed, nullptr},
      {"clear before a date", {"audit", "clear", "-t", "01.01.1899"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::ClearEvents>()), 0u); }},
      {"clear refused", {"audit", "clear", "-t", "2024-01-01"}, [](CRarodModel& m) { m.SetRefusal(71, 5, "denied"); },
       "", "ERROR: denied\n", kFailed, nullptr},
      {"add-marker", {"audit", "add-marker", "-n", "m\xD0\xB6"}, nullptr, "Marker 'm\xD0\xB6' added.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::ReportMarkerEvent>()), L"m\u0436"); }},
      {"add-marker without a name", {"audit", "add-marker"}, nullptr, "",
       "ERROR: Marker name can not be empty. Please use -n <name> or --name <name>.\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"suppress lists", {"audit", "suppress", "-g", "-e", "1"}, setRecords,
       "    ID     | Audit | SNMP | Mail | Syslog | Body\n         5 |   Yes |  Yes |   No |  No | Logon failed\n"
       "         6 |    No |   No |  Yes | Yes | Other\n",
       "", 0, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(73), 0u); }},
      {"suppress replaces", {"audit", "suppress", "-e", "5;7,9"},
       [](CRarodModel& m) { m.SetResult<CallId::SetSuppressedEvents>({{7, 9}}); },
       "Failed to suppress events with ids: 7;9\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // All three ids are sent in the order typed, whichever separator stood between them. The
         // daemon's answer lists the ids it did not suppress; they are reported, yet the command
         // still ends with "Done." and status 0.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetSuppressedEvents>()), (std::vector<std::uint32_t>{5, 7, 9}));
       }},
      {"suppress nothing", {"audit", "suppress"}, nullptr, "Turning events suppression off...\nDone.\n", "", 0,
       nullptr},
      {"suppress malformed ids", {"audit", "suppress", "-e", "5, 7"}, nullptr, "",
       "ERROR: Malformed event id list: 5, 7\n", kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(73), 0u); }},
      {"set-event-settings", {"audit", "set-event-settings", "-e", "5", "-m", "1", "-n", "0", "-y", "0", "-p", "0"},
       setRecords, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The daemon takes complete lists, so the command edits the present one. Event 6 already
         // has mail and event 5 is appended, giving {6, 5}. Event 5 was the only one allowed for
         // SNMP, so removing it leaves an empty list, which still has to be sent.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetEventsToEmail>()), (std::vector<std::uint32_t>{6, 5}));
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetSNMPAllowedEvents>()), (std::vector<std::uint32_t>{}));
         // The other settings asked for already hold for event 5, so no call is made for them. The
         // counts cannot be negative, hence a sum of 0 means that each of the three is 0.
         EXPECT_EQ(m.CallCount(84) + m.CallCount(73) + m.CallCount(78), 0u) << "nothing to change there";
       }},
      {"set-event-settings of an unsuppressable event", {"audit", "set-event-settings", "-e", "12", "-p", "true"},
       [](CRarodModel& m) { m.SetResult<CallId::GetUnsuppressableEvents>({{12}}); }, "",
       "ERROR: 12 Can not be suppressed\n", kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(72), 0u); }},
      {"set-event-settings without an event", {"audit", "set-event-settings"}, nullptr, "",
       "ERROR: <event> required. Try -H flag for this command help\n", kFailed, nullptr},
  });
}

TEST(AdmcliAudit, NotificationChannels) {
  // The one settings record is copied into the script of the get-smtp case. Its password is set so
  // that the exact output comparison also proves that the password is not printed.
  rarod::email_settings_t mail;
  mail.enabled = true;
  mail.smtp_server = L"mx";
  mail.smtp_port = L"25";
  mail.recipient = L"to";
  mail.sender = L"from";
  mail.subject = L"s";
  mail.with_auth = true;
  mail.user = L"u";
  mail.password = rarod::Password(L"secret");
  // The text after the digit is deliberate: "1x" is still expected to be shown as TLS, so the
  // value need not be exactly "1".
  mail.encryption = L"1x";
  RunCases({
      {"get-smtp", {"audit", "get-smtp"}, [mail](CRarodModel& m) { m.SetResult<CallId::GetEmailNotificationsSettings>({mail}); },
       "SMTP-server: mx\nSMTP-server port: 25\nRecipient: to\nSender: from\nSubject: s\nUser: u\nEncryption: TLS\n"
       "Done.\n",
       "", 0, nullptr},
      {"get-smtp refused", {"audit", "get-smtp"}, [](CRarodModel& m) { m.SetRefusal(58, 1, "no settings"); }, "",
       "ERROR: no settings\n", kFailed, nullptr},
      {"set-smtp prompts for the password", {"audit", "set-smtp", "-h", "mx", "-p", "25", "-o", "a", "-r", "b", "-t",
                                             "c", "-a", "1", "-u", "u"},
       nullptr, "Enter password: \nDone. SMTP notification settings are saved.\n", "", 0,
       [](const CRarodModel& m) {
         // The last field of this case is what is typed at the prompt. The space inside the
         // password is kept, the line end is not part of it, and with no encryption option given
         // "0" is sent.
         const auto sent = std::get<0>(m.LastRequest<CallId::SetEmailNotificationsSettings>());
         EXPECT_EQ(sent.password, rarod::Password(L"typed pw"));
         EXPECT_EQ(sent.encryption, L"0");
       },
       "typed pw\n"},
      {"set-smtp without a host", {"audit", "set-smtp"}, nullptr, "",
       "ERROR: <host> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"set-smtp with authentication and no user", {"audit", "set-smtp", "-h", "mx", "-p", "25", "-o", "a", "-r", "b",
                                                    "-t", "c", "-a", "1"},
       nullptr, "", "ERROR: <user> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"get-snmp", {"audit", "get-snmp"},
       [](CRarodModel& m) {
         m.SetResult<CallId::GetSnmpNotificationsSettings>({{true, L"h", L"162", L"public", L"", L""}});
       },
       "host IP: h\nport: 162\ncommunity name: public\nDone.\n", "", 0, nullptr},
      {"set-snmp", {"audit", "set-snmp", "-h", "h", "-p", "162", "-c", "public"}, nullptr,
       "Done. SNMP notifications are enabled.\n", "", 0,
       [](const CRarodModel& m) {
         // The command line names only host, port and community. The other two texts are filled in
         // by the command itself, and the settings are sent as enabled.
         const auto sent = std::get<0>(m.LastRequest<CallId::SetSnmpNotificationsSettings>());
         EXPECT_TRUE(sent.enabled);
         EXPECT_EQ(sent.text_d, L"1.3.6.1.4.1.55108.105.1");
         EXPECT_EQ(sent.text_e, L"105");
       }},
      {"set-snmp without a community", {"audit", "set-snmp", "-h", "h", "-p", "162"}, nullptr, "",
       "ERROR: <community> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"off-snmp", {"audit", "off-snmp"}, nullptr, "Done. SNMP notifications are turned off.\n", "", 0,
       [](const CRarodModel& m) {
         // Turning off sends a default-constructed record, not the earlier settings with one flag
         // changed.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetSnmpNotificationsSettings>()), rarod::snmp_settings_t());
       }},
      {"get-syslog off", {"audit", "get-syslog"},
       [](CRarodModel& m) { m.SetResult<CallId::GetOptions>({{{L"IsSyslogEnabled", L"true"}}}); },
       "Turned off\nDone.\n", "", 0, nullptr},
      {"get-syslog on", {"audit", "get-syslog"},
       [](CRarodModel& m) {
         // The options arrive in mixed order and are found by name. Only the value "1" is shown
         // here as switched on; the case before has "true" and expects "Turned off".
         m.SetResult<CallId::GetOptions>(
             {{{L"SyslogHost", L"log"}, {L"IsSyslogEnabled", L"1"}, {L"SyslogPort", L"514"}}});
       },
       "Syslog server: log\nPort: 514\nDone.\n", "", 0, nullptr},
      {"set-syslog", {"audit", "set-syslog", "-h", "log", "-p", "514"}, nullptr,
       "Done. Syslog notification settings are saved.\n", "", 0,
       [](const CRarodModel& m) {
         // The vector comparison also fixes the order in which the options are sent, with the
         // switch last.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"SyslogHost", L"log"}, {L"SyslogPort", L"514"},
                                                 {L"IsSyslogEnabled", L"1"}}));
       }},
      {"set-syslog off", {"audit", "set-syslog", "-e", "off"}, nullptr,
       "Done. Syslog notification settings are saved.\n", "", 0,
       [](const CRarodModel& m) {
         // Switching off sends the switch alone, so the request holds no host or port.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"IsSyslogEnabled", L"0"}}));
       }},
  });
}

}  // namespace
