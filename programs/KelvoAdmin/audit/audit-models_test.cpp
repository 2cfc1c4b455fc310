// The audit dialogs' decisions without their windows: number and port reading,
// the syslog options a save writes, the events audit settings (filter, texts,
// popup merge, veto, the save's order through the real client library against
// the stand-in's audit model, with the server's answer and a failure part-way),
// SNMP addresses, server options and the interval's stepping, the details'
// copy text and the clipboard, and the clear-events cut-off around DST changes.
#include "audit/audit-models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "platform/memory/global.h"
#include "platform/ui/desktop/clipboard.h"
#include "tools/rarod-standin/standin-audit.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using admin_audit::CEventsAuditModel;
using admin_audit::NumberCheck;
using admin_audit::SNotifyFlags;
using rarod::suppressed_record_t;
using rarod_standin::CallId;

// The limits are 1 and 65535 throughout, and both ends are accepted. A number too long for 32
// bits, 99999999999, counts as NotNumber, not as OutOfRange, so callers must not take NotNumber to
// mean that letters were typed.
TEST(AuditNumbers, ReadAsTheDialogsReadThem) {
  struct Case {
    const wchar_t* text;
    NumberCheck check;
    // Compared for Ok rows alone; the 0 in the refused rows does not say what ParseNumber leaves
    // in its output.
    std::uint32_t value;
  };
  const Case cases[] = {{L"514", NumberCheck::Ok, 514},         {L" 0514", NumberCheck::Ok, 514},
                        {L"1", NumberCheck::Ok, 1},             {L"65535", NumberCheck::Ok, 65535},
                        {L"0", NumberCheck::OutOfRange, 0},     {L"65536", NumberCheck::OutOfRange, 0},
                        {L"abc", NumberCheck::NotNumber, 0},    {L"", NumberCheck::NotNumber, 0},
                        {L"  ", NumberCheck::NotNumber, 0},     {L"12a", NumberCheck::NotNumber, 0},
                        {L"-1", NumberCheck::NotNumber, 0},     {L"99999999999", NumberCheck::NotNumber, 0}};
  for (const auto& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(admin_audit::ParseNumber(c.text, 1, 65535, value), c.check) << c.text;
    if (c.check == NumberCheck::Ok) { EXPECT_EQ(value, c.value) << c.text; }
  }
}

TEST(AuditOptions, ReadSavedAndTheOkRule) {
  EXPECT_EQ(admin_audit::ReadSyslogOptions({}), (admin_audit::SSyslogOptions{false, L"514", L""}));
  // Forwarding must not be switched on by words that merely look affirmative: "true" and "yes"
  // read as off, just like "0" and an empty value.
  for (const wchar_t* on : {L"true", L"yes", L"0", L""})
    EXPECT_FALSE(admin_audit::ReadSyslogOptions({{L"IsSyslogEnabled", on}}).enabled) << on;
  // Options are found by name, not position: the host comes before the port here, and the unknown
  // "X" is passed over.
  EXPECT_EQ(admin_audit::ReadSyslogOptions(
                {{L"IsSyslogEnabled", L"1"}, {L"SyslogHost", L"logs"}, {L"SyslogPort", L"1514"}, {L"X", L"y"}}),
            (admin_audit::SSyslogOptions{true, L"1514", L"logs"}));
  // The vector comparison also fixes the order of the saved options: the switch, then port, then
  // host.
  EXPECT_EQ(admin_audit::SyslogOptionsToSave({true, L"514", L"logs"}),
            (std::vector<rarod::option_t>{{L"IsSyslogEnabled", L"1"}, {L"SyslogPort", L"514"}, {L"SyslogHost", L"logs"}}));

  struct Case {
    bool enabled;
    const wchar_t* typed;
    // The port text expected in the result. " 0514" comes back as "514", so the blank and the
    // leading zero do not reach the stored option.
    std::optional<std::wstring> saved;  // none: refused, the dialog stays open
    NumberCheck check;
  };
  const Case cases[] = {
      {true, L" 0514", L"514", NumberCheck::Ok},
      {true, L"0", std::nullopt, NumberCheck::OutOfRange},
      {true, L"65536", std::nullopt, NumberCheck::OutOfRange},
      {true, L"abc", std::nullopt, NumberCheck::NotNumber},
      // Forwarding off: a valid port is taken, anything else keeps the stored one.
      {false, L"1514", L"1514", NumberCheck::Ok},
      {false, L"abc", L"601", NumberCheck::NotNumber},
      {false, L"0", L"601", NumberCheck::OutOfRange},
  };
  for (const auto& c : cases) {
    NumberCheck check{};
    // The stored port 601 differs from the default 514 and from what is typed in the table, so a
    // result of 601 can only come from the fallback. The trailing blank in the host shows that it
    // is not trimmed.
    const auto saved = admin_audit::SyslogOptionsFromTyped(c.enabled, L"logs ", c.typed, L"601", check);
    EXPECT_EQ(check, c.check) << c.typed;
    // This has to be an ASSERT: if a result came back where none is expected, the block below
    // would dereference an empty c.saved.
    ASSERT_EQ(saved.has_value(), c.saved.has_value()) << c.typed;
    if (saved) {
      EXPECT_EQ(saved->port, *c.saved) << c.typed;
      EXPECT_EQ(saved->host, L"logs ");  // as typed
      EXPECT_EQ(saved->enabled, c.enabled);
    }
  }
  EXPECT_FALSE(admin_audit::SyslogOkEnabled(false, L"h", L"1"));
  EXPECT_FALSE(admin_audit::SyslogOkEnabled(true, L"", L"1"));
  EXPECT_FALSE(admin_audit::SyslogOkEnabled(true, L"h", L""));
  EXPECT_TRUE(admin_audit::SyslogOkEnabled(true, L"h", L"1"));
}

CEventsAuditModel::SWords Words() { return {L"Recorded", L"SNMP", L"E-mail", L"Syslog", L"Suppressed"}; }

// Six records in which index and id differ: indexes 0 to 5 hold ids 10, 100, 2104, 7, 8 and 9. The
// popup, the suppression request and Shown work with indexes, while Lists, Save and the
// unsuppressable set work with ids. Event 7, at index 3, is the one that cannot be suppressed.
CEventsAuditModel Model() {
  CEventsAuditModel model(
      Words(), [](std::uint32_t id) { return id == 7 ? std::wstring(L"Critical") : std::wstring(L"Info"); },
      [](std::uint32_t id) { return id == 8 ? std::wstring(L"Logins 10") : std::wstring(L"Other"); });
  // The four flags after the text are suppressed, SNMP, e-mail and syslog. Tests further down rely
  // on these starting values, so changing a row shifts the expected merges and lists.
  model.SetData({{10, L"Ten", false, true, false, false},
                 {100, L"Hundred\r\n\tsecond line", false, false, true, true},
                 {2104, L"Lone\nline\tfeed", true, true, true, false},
                 {7, L"Pattern (\\E", false, true, false, false},
                 {8, L"Eight", false, false, false, false},
                 {9, L"Nine", false, false, false, false}},
                {7});
  return model;
}

TEST(EventsAudit, FilterTextsAndCounts) {
  const auto model = Model();
  const auto& r = model.Records();
  EXPECT_EQ(model.DeliveryText(r[0]), L"Recorded, SNMP");
  EXPECT_EQ(model.DeliveryText(r[1]), L"Recorded, E-mail, Syslog");
  // This record also has SNMP and e-mail on, yet its text names no channel: suppression hides them
  // in the column without clearing them.
  EXPECT_EQ(model.DeliveryText(r[2]), L"Suppressed");
  EXPECT_EQ(CEventsAuditModel::EventText(r[1].name), L"Hundred second line");
  // Only the full CR LF TAB sequence is folded into a blank; a lone line feed or a lone tab stays
  // as it is.
  EXPECT_EQ(CEventsAuditModel::EventText(r[2].name), L"Lone\nline\tfeed");

  struct Case {
    const wchar_t* filter;
    std::vector<std::size_t> shown;
  };
  const Case cases[] = {
      {L"", {0, 1, 2, 3, 4, 5}},
      {L"10", {0, 1, 2, 4}},       // ids 10, 100, 2104, and a category name holding 10
      {L"(\\E", {3}},              // taken literally
      {L"(", {3}},
      {L"suppressed", {2}},        // the delivery text, any case
      {L"critical", {3}},          // the severity name
      {L"SECOND", {1}},            // the raw text
      {L"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(model.Shown(c.filter), c.shown) << c.filter;
  // Five recorded and one suppressed, the latter being event 2104 at index 2.
  EXPECT_EQ(model.Counts(model.Shown(L"")), (std::pair<int, int>{5, 1}));
}

TEST(EventsAudit, PopupMergeVetoAndChanges) {
  auto model = Model();
  // SNMP on, off, on: mixed; enabled from the first row alone.
  EXPECT_EQ(model.PopupState({0, 1, 3}), (SNotifyFlags{1, 2, 2, 2}));
  // The selection order matters: index 2 is suppressed and comes first, so enabled is 0; {0, 2}
  // would give 1. SNMP is on in both rows (1), e-mail differs (2) and syslog is off in both (0).
  EXPECT_EQ(model.PopupState({2, 0}), (SNotifyFlags{0, 1, 2, 0}));
  EXPECT_EQ(model.PopupState({4}), (SNotifyFlags{1, 0, 0, 0}));

  // Leaving SNMP mixed changes nothing.
  model.ApplyPopup({0, 1, 3}, {1, 2, 2, 2});
  // Enabled 1 changes nothing either, because the three rows are already recorded. A flag is
  // raised by a value that really differs, not by the popup being confirmed.
  EXPECT_FALSE(model.Changes().Any());
  // SNMP on for all three: changed, since one was off.
  model.ApplyPopup({0, 1, 3}, {1, 1, 2, 2});
  EXPECT_TRUE(model.Changes().snmp);
  EXPECT_FALSE(model.Changes().suppressed);
  // Index 1 is the one row whose SNMP was off, so it alone turned the SNMP list into a changed
  // one.
  EXPECT_TRUE(model.Records()[1].snmp);

  // Disabling: event 7 cannot be suppressed, its channels still change.
  model.ApplyPopup({3, 4}, {0, 2, 1, 2});
  // The veto is applied row by row: index 3 stays recorded, while index 4 in the same selection is
  // suppressed and both get e-mail.
  EXPECT_FALSE(model.Records()[3].suppressed);
  EXPECT_TRUE(model.Records()[3].email);
  EXPECT_TRUE(model.Records()[4].suppressed);
  EXPECT_TRUE(model.Changes().suppressed);
  EXPECT_TRUE(model.Changes().email);
  EXPECT_FALSE(model.RequestSuppression(3, true));
  EXPECT_FALSE(model.RequestSuppression(4, true));  // already
  EXPECT_TRUE(model.RequestSuppression(4, false));
  // A suppressed event keeps its channels and is listed by them.
  const auto lists = model.Lists();
  // Event 8 was released just above, so only 2104, suppressed from the start, remains.
  EXPECT_EQ(lists.suppressed, (std::vector<std::uint32_t>{2104}));
  // Ids come in record order, not sorted, which is why 7 is last. Event 100 is here through the
  // popup, and 2104 although it is suppressed.
  EXPECT_EQ(lists.snmp, (std::vector<std::uint32_t>{10, 100, 2104, 7}));
}

// The stand-in with its audit model on loopback, the client library pointed at it.
struct CAuditConnection {
  // The members are built before this body runs, so the server already has a port to ask for. The
  // audit model is installed before the client connects, so that its calls find it in place.
  CAuditConnection() {
    audit.Install(model);
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 60);
  }
  rarod_standin::CRarodModel model;
  rarod_standin::CAuditModel audit;
  // Must stay below model, which it is built from: members are constructed in the order declared
  // and destroyed in reverse, so the server goes first.
  rarod_standin::CRarodStandin server{model};
};

// The tests share one connection, made once for the suite. What they change on the server is
// undone by SetUp, which puts the six events back before each test, so they do not depend on their
// order.
class EventsAuditSave : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_conn = new CAuditConnection(); }
  static void TearDownTestSuite() {
    delete s_conn;
    s_conn = nullptr;
  }
  void SetUp() override {
    rarod_standin::CAuditModel::SState state;
    state.events = Model().Records();
    state.unsuppressable = {7};
    s_conn->audit.SetState(state);
    // The call log is kept across tests, so a test remembers where its own calls begin instead of
    // expecting an empty log.
    m_logged = s_conn->model.LoggedCallCount();
  }
  // The ids of the calls logged since m_logged was last set. A test moves m_logged forward before
  // the step it wants to look at, which leaves out earlier calls.
  std::vector<std::int32_t> CallIds() const {
    std::vector<std::int32_t> ids;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i) ids.push_back(log[i].callId);
    return ids;
  }
  static std::int32_t Id(CallId id) { return static_cast<std::int32_t>(id); }
  static CAuditConnection* s_conn;
  std::size_t m_logged = 0;
};
CAuditConnection* EventsAuditSave::s_conn = nullptr;

TEST_F(EventsAuditSave, OnlyTheChangedListsInOrder) {
  // The save tests use no filter, so the severity and category lookups can be left empty.
  CEventsAuditModel model(Words(), nullptr, nullptr);
  model.Load();
  EXPECT_EQ(model.Records().size(), 6u);
  EXPECT_TRUE(model.IsUnsuppressable(7));
  // Taken again after Load, so that the reads it made are not counted among the calls of the save.
  m_logged = s_conn->model.LoggedCallCount();

  // SNMP alone.
  model.ApplyPopup({4}, {1, 1, 2, 2});
  // Event 8 was already recorded and its e-mail and syslog were left mixed, so SNMP is the only
  // list to go. The empty result means the server refused no suppression.
  EXPECT_TRUE(model.Save().empty());
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{Id(CallId::SetSNMPAllowedEvents)}));
  EXPECT_FALSE(model.Changes().Any());

  // Every list changed: suppressed, SNMP, e-mail, syslog.
  m_logged = s_conn->model.LoggedCallCount();
  model.RequestSuppression(5, true);
  // Event 10 had SNMP on and the other two channels off, so this flips all three. With the
  // suppression of event 9 above, the four lists are now changed.
  model.ApplyPopup({0}, {1, 0, 1, 1});
  model.Save();
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{Id(CallId::SetSuppressedEvents), Id(CallId::SetSNMPAllowedEvents),
                                                  Id(CallId::SetEventsToEmail), Id(CallId::SetSyslogAllowedEvents)}));
  const auto state = s_conn->audit.State();
  EXPECT_TRUE(state.events[5].suppressed);
  EXPECT_FALSE(state.events[0].snmp);
  EXPECT_TRUE(state.events[0].email);
  EXPECT_TRUE(state.events[0].syslog);
  // Set by the first save and kept by the second: the lists are built from every record, so the
  // later SNMP list still names event 8.
  EXPECT_TRUE(state.events[4].snmp);

  // Nothing changed: nothing sent.
  m_logged = s_conn->model.LoggedCallCount();
  model.Save();
  EXPECT_TRUE(CallIds().empty());
}

TEST_F(EventsAuditSave, TheServersAnswerIsShownAndAFailureNamesWhatWasApplied) {
  CEventsAuditModel model(Words(), nullptr, nullptr);
  // The console believes event 7 may be suppressed (an older list): the server
  // answers it back, and it is shown as recorded again.
  model.SetData(Model().Records(), {});
  // Accepted here because the model was given an empty unsuppressable set; the refusal can then
  // come only from the server.
  model.RequestSuppression(3, true);
  // Changes SNMP and e-mail for event 8. With the suppression above, the save has three lists to
  // send, and the failing e-mail call is the last of them.
  model.ApplyPopup({4}, {1, 1, 1, 2});
  s_conn->audit.FailCall(CallId::SetEventsToEmail, 1, "mail relay refused");
  try {
    model.Save();
    // Without this the test would pass silently if Save returned normally.
    ADD_FAILURE() << "saved";
  } catch (const admin_audit::CSaveError& e) {
    EXPECT_EQ(e.Applied(), (std::vector<std::string>{"suppressed events", "SNMP events"}));
    EXPECT_NE(std::string(e.what()).find("mail relay refused"), std::string::npos) << e.what();
  }
  // The server's answer is taken in even though Save threw, so a later failure does not leave
  // event 7 shown as suppressed.
  EXPECT_FALSE(model.Records()[3].suppressed);
  EXPECT_FALSE(model.Changes().suppressed);
  EXPECT_FALSE(model.Changes().snmp);
  // The list that failed stays marked as changed, which is what lets the next Save pick up from
  // there.
  EXPECT_TRUE(model.Changes().email);
  // A second OK sends what is left.
  m_logged = s_conn->model.LoggedCallCount();
  EXPECT_TRUE(model.Save().empty());
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{Id(CallId::SetEventsToEmail)}));
  EXPECT_TRUE(s_conn->audit.State().events[4].email);
}

TEST_F(EventsAuditSave, AnUnsuppressableEventIsAnsweredBack) {
  CEventsAuditModel model(Words(), nullptr, nullptr);
  model.SetData(Model().Records(), {});
  model.RequestSuppression(3, true);
  // With no failing call the refused event comes back as the return value, by its id 7 and not its
  // index 3.
  EXPECT_EQ(model.Save(), (std::vector<std::uint32_t>{7}));
  EXPECT_FALSE(model.Records()[3].suppressed);
}

TEST(SnmpSettings, AddressesAndTheOkRule) {
  for (const wchar_t* good : {L"192.168.1.1", L"10.0.0.0", L"1.0.0.9", L"255.255.255.255"})
    EXPECT_TRUE(admin_audit::IsSnmpHostAddress(good)) << good;
  // The refusals cover a first part of 0, a leading zero, a part above 255, too few or too many
  // parts, a leading blank (which ParseNumber would skip) and a full-width digit, which is not an
  // ASCII one.
  for (const wchar_t* bad : {L"0.1.2.3", L"10.01.0.1", L"256.1.1.1", L"1.2.3", L" 1.2.3.4", L"1.2.3.4.5", L"",
                             L"a.b.c.d", L"１.2.3.4"})
    EXPECT_FALSE(admin_audit::IsSnmpHostAddress(bad)) << bad;
  EXPECT_FALSE(admin_audit::SnmpOkEnabled(false, true, L"h", L"1", L"c", L"o"));
  EXPECT_TRUE(admin_audit::SnmpOkEnabled(true, true, L"h", L"1", L"c", L"o"));
  EXPECT_FALSE(admin_audit::SnmpOkEnabled(true, true, L"h", L"1", L"c", L""));
  // With notifications off the four texts are not looked at, so they may be empty.
  EXPECT_TRUE(admin_audit::SnmpOkEnabled(true, false, L"", L"", L"", L""));
}

TEST(ServerOptions, ChangesAndStepping) {
  EXPECT_EQ(admin_audit::ReadServerOptions({}), (admin_audit::SServerOptions{false, false, true, false, 60}));
  const auto loaded = admin_audit::ReadServerOptions({{L"AddRouteToProtectedNetwork", L"1"},
                                                      {L"SmcAlctrl", L"0"},
                                                      {L"AuditAutorefreshInterval", L"abc"},
                                                      {L"Other", L"1"}});
  // An interval that is present but unreadable becomes 0, meaning no refresh; the default of 60
  // applies only when the option is missing.
  EXPECT_EQ(loaded, (admin_audit::SServerOptions{true, false, false, false, 0}));
  EXPECT_TRUE(admin_audit::ChangedServerOptions(loaded, loaded).empty());
  auto edited = loaded;
  edited.sessionLevels = true;
  edited.interval = 30;
  edited.addRoute = false;
  // The result follows the fixed order, not the order of the edits above, and leaves out the two
  // options that did not change.
  EXPECT_EQ(admin_audit::ChangedServerOptions(loaded, edited),
            (std::vector<rarod::option_t>{{L"AddRouteToProtectedNetwork", L"0"},
                                          {L"AuditAutorefreshInterval", L"30"},
                                          {L"SessionLevelsControl", L"1"}}));
  struct Step {
    const wchar_t* text;
    int delta;
    std::int32_t value;
  };
  // Text that is no number steps from 0: up gives 1, and down would give -1 but is held at 1. A
  // delta of 0 counts as up, so "1" becomes 2. "99999" goes up to 100000 and is cut to 86400.
  const Step steps[] = {{L"", -1, 1},       {L"", 1, 1},          {L"86400", -1, 86400}, {L"86400", 1, 86399},
                        {L"1", 1, 1},       {L"1", 0, 2},         {L"60", -1, 61},       {L"60", 1, 59},
                        {L"abc", -1, 1},    {L"99999", -1, 86400}};
  for (const auto& s : steps) EXPECT_EQ(admin_audit::StepInterval(s.text, s.delta), s.value) << s.text << " " << s.delta;
}

TEST(EventDetails, CopyTextAndTheClipboard) {
  const std::wstring labels[7] = {L"&Time:", L"&Severity:", L"Computer:", L"Code:", L"Component:", L"Cate&gory:",
                                  L"&Description:"};
  admin_audit::SEventDetails details{L"17.12.2026 10:00:01", L"Error", L"srv-1", L"67109888", L"authsvc",
                                     L"Logins & logouts", L"A & B failed"};
  const std::wstring text = admin_audit::EventCopyText(labels, details);
  // The "&" is removed from the category's value as well as from the labels, leaving two blanks in
  // "Logins  logouts", while the description keeps its own.
  EXPECT_EQ(text,
            L"Time:\t17.12.2026 10:00:01\nSeverity:\tError\nComputer:\tsrv-1\nCode:\t67109888\n"
            L"Component:\tauthsvc\nCategory:\tLogins  logouts\nDescription:\tA & B failed");
  details.description.clear();
  // The offset found in the first text still fits, since what precedes the description has not
  // changed. An empty description leaves the label and its tab.
  EXPECT_EQ(admin_audit::EventCopyText(labels, details).substr(text.find(L"Description:")), L"Description:\t");

  admin_audit::CopyToClipboard(text);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  // The block belongs to the clipboard, so it is locked and read but not freed, and it is read
  // while the clipboard is still open.
  const auto* copied = static_cast<const wchar_t*>(GlobalLock(data));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(std::wstring(copied), text);
  GlobalUnlock(data);
  // While this thread holds the clipboard another cannot copy: a clear error.
  std::string error;
  // The exception has to be caught inside the thread, as one leaving it would end the process. The
  // join makes error readable afterwards and keeps the clipboard held for the whole attempt.
  std::thread([&] {
    try {
      admin_audit::CopyToClipboard(L"x");
    } catch (const std::exception& e) {
      error = ob::GetExceptionText(e);
    }
  }).join();
  CloseClipboard();
  EXPECT_FALSE(error.empty());
}

TEST(ClearEvents, TheLocalCutOffOnBothSidesOfADaylightSavingChange) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  // Central European time, summer time from the last Sunday of March at 02:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the new TZ before any conversion.
  tzset();
  struct Case {
    WORD y, mo, d, h, mi, s;
    std::uint64_t utc;
  };
  // The first two rows lie two calendar days apart but differ by 169200 seconds, 47 hours, because
  // the clocks went forward in between; the next two differ by 176400, 49 hours. In the last row,
  // midnight at UTC+1 is 23:00 UTC the day before, 82800 seconds.
  const Case cases[] = {
      {2026, 3, 28, 13, 45, 10, 1774701910},   // winter time: UTC+1
      {2026, 3, 30, 13, 45, 10, 1774871110},   // summer time: UTC+2
      {2026, 10, 24, 0, 0, 0, 1792792800},     // summer time
      {2026, 10, 26, 0, 0, 0, 1792969200},     // winter time
      {1970, 1, 2, 0, 0, 0, 82800},
  };
  for (const auto& c : cases) {
    // Each argument carries misleading values in the half that must be ignored: 9:09:09 in the
    // date, 1 January 2000 in the time. The 999 milliseconds must be dropped, not rounded up to
    // the next second.
    SYSTEMTIME date{c.y, c.mo, 0, c.d, 9, 9, 9, 999}, time{2000, 1, 0, 1, c.h, c.mi, c.s, 999};
    EXPECT_EQ(admin_audit::LocalCutOff(date, time), c.utc) << c.y << "-" << c.mo << "-" << c.d;
  }
  // TZ belongs to the whole process, so it is put back and read again for the tests that run
  // later.
  if (saved.empty()) unsetenv("TZ");
  else setenv("TZ", saved.c_str(), 1);
  tzset();
}

}  // namespace
