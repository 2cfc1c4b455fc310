// The e-mail settings' enabling, checks and record, and the record through the
// real client library to the daemon stand-in and back.
#include "programs/KelvoAdmin/markers/email-settings.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using markers::SEmailForm;

// A form that passes every check, with authentication off and neither user nor password, so a case
// only has to change what it is about.
SEmailForm Filled() {
  SEmailForm f;
  f.notificationsOn = true;
  f.port = 25;
  f.recipients = L"a@example.org";
  f.server = L"smtp.example.org";
  f.sender = L"kelvo@example.org";
  f.subject = L"Alert";
  return f;
}

// Every case starts from a fresh Filled form, applies its change and compares all four flags, so a
// rule that touches the wrong group shows up too.
TEST(EmailSettings, Enabling) {
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*change)(SEmailForm&);
    bool changed;
    markers::SEmailEnabling expected;  // ok, test, group A, group B
  };
  const Case cases[] = {
      {"filled, unchanged", [](SEmailForm&) {}, false, {false, true, true, false}},
      {"filled, changed", [](SEmailForm&) {}, true, {true, true, true, false}},
      {"off with empty recipients: OK at once, no test",
       [](SEmailForm& f) {
         // Off outweighs both the empty recipients and the unchanged form: the failed rule sets OK
         // to "not on", which is true here.
         f.notificationsOn = false;
         f.recipients.clear();
       },
       false, {true, false, false, false}},
      {"on with empty recipients", [](SEmailForm& f) { f.recipients.clear(); }, true, {false, false, true, false}},
      {"on with no server", [](SEmailForm& f) { f.server.clear(); }, true, {false, false, true, false}},
      {"port 65536", [](SEmailForm& f) { f.port = 65536; }, true, {false, true, true, false}},
      {"port 0 passes the rule", [](SEmailForm& f) { f.port = 0; }, true, {true, true, true, false}},
      {"authentication without a user",
       [](SEmailForm& f) { f.authOn = true; }, true, {false, true, true, true}},
      {"authentication with a user",
       [](SEmailForm& f) {
         f.authOn = true;
         f.user = L"mailer";
       },
       true, {true, true, true, true}},
      {"authentication while off",
       [](SEmailForm& f) {
         // The user is still empty, which would block OK if notifications were on. Group B needs
         // both switches, so it stays disabled although authentication is ticked.
         f.authOn = true;
         f.notificationsOn = false;
       },
       true, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    SEmailForm f = Filled();
    c.change(f);
    const markers::SEmailEnabling e = markers::EmailEnabling(f, c.changed);
    EXPECT_EQ(e.ok, c.expected.ok) << c.what;
    EXPECT_EQ(e.test, c.expected.test) << c.what;
    EXPECT_EQ(e.groupA, c.expected.groupA) << c.what;
    EXPECT_EQ(e.groupB, c.expected.groupB) << c.what;
  }
}

// Accepted are both ends of the range, outer spaces and a plus sign.
TEST(EmailSettings, PortAsTyped) {
  EXPECT_EQ(markers::ParsePort(L"25"), 25);
  EXPECT_EQ(markers::ParsePort(L" 65535 "), 65535);
  EXPECT_EQ(markers::ParsePort(L"+1"), 1);
  // The refusals cover each way out of ParsePort: no text, a value out of range on either side, a
  // character that is no digit, a sign with no digits after it, and text longer than eleven
  // characters.
  for (const wchar_t* bad : {L"", L"0", L"65536", L"-1", L"2x", L"x", L"-", L"99999999999999"}) {
    EXPECT_FALSE(markers::ParsePort(bad).has_value()) << bad;
  }
}

TEST(EmailSettings, Validation) {
  struct Case {
    const char* what;
    void (*change)(SEmailForm&);
    // Where a case expects no question, an answer of No makes a stray question fail the result as
    // well as the list.
    bool answer;  // to every question
    unsigned result;
    // The questions expected, in order, each with its argument; an empty list means that none may
    // be put.
    std::vector<std::pair<unsigned, std::wstring>> asked;
  };
  const Case cases[] = {
      {"filled", [](SEmailForm&) {}, true, 0, {}},
      {"off: anything passes",
       [](SEmailForm& f) {
         f.notificationsOn = false;
         // A blank sender is refused while notifications are on, so passing here shows that the
         // switch is looked at first.
         f.sender = L" ";
       },
       true, 0, {}},
      {"blank sender", [](SEmailForm& f) { f.sender = L"  "; }, true, markers::kIdsEmailEmptySender, {}},
      {"addresses with a space and no semicolon", [](SEmailForm& f) { f.recipients = L"a@x.org b@x.org"; }, true,
       markers::kIdsEmailRecipients, {}},
      {"addresses with semicolons and spaces", [](SEmailForm& f) { f.recipients = L" a@x.org; b@x.org "; }, true, 0,
       {}},
      {"empty subject, Yes", [](SEmailForm& f) { f.subject = L" "; }, true, 0, {{markers::kIdsEmailEmptySubject, L""}}},
      {"empty subject, No", [](SEmailForm& f) { f.subject.clear(); }, false, markers::kIdsEmailEmptySubject,
       {{markers::kIdsEmailEmptySubject, L""}}},
      {"authentication with no password: the stored one would be replaced",
       [](SEmailForm& f) {
         // Filled leaves the password empty, so turning authentication on is enough to raise the
         // question, and the user name must arrive as its argument.
         f.authOn = true;
         f.user = L"mailer";
       },
       false, markers::kIdsEmailEmptyPassword, {{markers::kIdsEmailEmptyPassword, L"mailer"}}},
      {"authentication with a password",
       [](SEmailForm& f) {
         f.authOn = true;
         f.user = L"mailer";
         // With a password given the question is not put, so the answer No has no effect and the
         // result is 0.
         f.password = L"s3cret";
       },
       false, 0, {}},
  };
  for (const Case& c : cases) {
    SEmailForm f = Filled();
    c.change(f);
    std::vector<std::pair<unsigned, std::wstring>> asked;
    const unsigned result = markers::ValidateEmail(f, [&](unsigned id, const std::wstring& arg) {
      // Noted before answering, so a question answered No is listed too.
      asked.emplace_back(id, arg);
      return c.answer;
    });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(EmailSettings, LoadedFormAndRecord) {
  // The recipient and subject are left empty on purpose, as the default subject is used only when
  // both are.
  rarod::email_settings_t stored;
  stored.enabled = true;
  // Reading stops at the "x" and keeps 587, where ParsePort would refuse the whole text.
  stored.smtp_port = L"587x";
  stored.encryption = L"1";
  stored.password = rarod::Password(ob_str::shredded_wstring(L"stored"));
  stored.with_auth = true;
  stored.user = L"mailer";
  SEmailForm f = markers::FormFromRecord(stored, L"Default subject");
  EXPECT_EQ(f.port, 587);
  EXPECT_EQ(f.encryption, 1);
  EXPECT_EQ(f.subject, L"Default subject");  // empty subject and recipients
  EXPECT_TRUE(f.password.empty());             // never shown
  // One recipient is enough to keep the empty subject as stored.
  stored.recipient = L"a@x.org";
  // Neither text starts with a digit, so the port and the encryption both fall back to 0.
  stored.smtp_port = L"none";
  stored.encryption = L"TLS";
  f = markers::FormFromRecord(stored, L"Default subject");
  EXPECT_EQ(f.subject, L"");
  EXPECT_EQ(f.port, 0);
  EXPECT_EQ(f.encryption, 0);

  f = Filled();
  // Spaces are put around the server as well as the trimmed fields, to show that only the server
  // keeps them.
  f.server = L" smtp ";
  f.sender = L" s@x.org ";
  f.user = L" u ";
  f.authOn = true;
  f.password = L"pw";
  f.encryption = -1;
  const rarod::email_settings_t r = markers::BuildEmailRecord(f);
  EXPECT_EQ(r.smtp_server, L" smtp ");  // the server goes as typed
  EXPECT_EQ(r.sender, L"s@x.org");
  EXPECT_EQ(r.user, L"u");
  EXPECT_EQ(r.smtp_port, L"25");
  EXPECT_EQ(r.encryption, L"-1");
  // The password has a string type of its own, so it is copied into a plain wstring for the
  // comparison.
  EXPECT_EQ(std::wstring(r.password.begin(), r.password.end()), L"pw");
}

// Sends one record as a test and as a save, then checks that both arrived whole and that a refused
// test is reported.
TEST(EmailSettings, SavedAndTestedAtTheStandin) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  SEmailForm f = Filled();
  f.authOn = true;
  f.user = L"mailer";
  f.password = L"pw";
  const rarod::email_settings_t record = markers::BuildEmailRecord(f);
  cmidTestEmailAlert(record);
  cmidSetEmailNotificationsSettings(record);
  const auto state = standin.dialogs.State();
  EXPECT_EQ(state.email, record);
  // An assertion rather than an expectation: with an empty list the next line would read past its
  // end.
  ASSERT_EQ(state.testsSent.size(), 1u);
  EXPECT_EQ(state.testsSent[0], record);
  rarod::email_settings_t back;
  cmidGetEmailNotificationsSettings(&back);
  // Reads the saved record back through the client and loads it as the dialog would, closing the
  // round trip.
  EXPECT_EQ(markers::FormFromRecord(back, L"d").recipients, L"a@example.org");

  // The same record was accepted above, so only the refusal can cause the exception expected here.
  standin.dialogs.RefuseTests("relay refused");
  EXPECT_THROW(cmidTestEmailAlert(record), std::runtime_error);
}

}  // namespace
