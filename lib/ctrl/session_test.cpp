// The session without a service: parameters, user and password, login modes,
// settings and the stored credential, and the connects that fail before or at
// the service.
#include "ctrl/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "commonlib/utf8.h"
#include "ctrl/testing/fake-shell.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"
#include "rpccs/testing/capture-log.h"

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("ctrl-session-test");

using ctrl::session;
using ctrl_test::CFakeShell;
using ctrl_test::CRecordingView;
using ctrl_test::TestBounds;

const std::vector<std::string> kSessionPaths = {
    "/parameters/server/value",           "/parameters/user/value",
    "/parameters/realm/value",            "/parameters/password/value",
    "/parameters/auto_login",             "/parameters/level",
    "/parameters/line_separator",         "/parameters/user_lbl/txt",
    "/parameters/current_password/value", "/parameters/new_password/value",
    "/parameters/confirm_password/value", "/description",
    "/close_error_toolbar/close_error"};

void SetDomain(const std::string& domain) {
  CRegistryKey("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::string("Domain"), domain);
}

std::string StoredUser(const std::string& server, ob_str::shredded_string* password = nullptr) {
  std::wstring user;
  ob_str::shredded_string secret;
  principal_store::CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
      .ReadCredential(L"KELVO/" + FromUtf8(server), user, secret);
  if (password) *password = secret;
  return ToUtf8(user);
}

DWORD Setting(const std::string& name, DWORD missing = 99) {
  DWORD value = missing;
  CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(name, value);
  return value;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session = CRecordingView::Tree(kSessionPaths);
    m_status = CRecordingView::Tree({"/row/level"});
    shell.views = {{"session", m_session}, {"status", m_status}};
    shell.servers = {{"srv.example", "1"}};
  }
  // The test machine lives as long as the program: a domain one test joins
  // would otherwise offer mode 1 to the tests after it.
  void TearDown() override { SetDomain(""); }
  std::shared_ptr<session> Make(const std::string& server = "srv.example") {
    auto made = session::create(shell, server, TestBounds());
    EXPECT_TRUE(shell.Drain());
    return made;
  }
  std::vector<std::string> Marked() {
    std::vector<std::string> out;
    for (const auto& path : kSessionPaths)
      if (m_session->Find(path)->state() == "error") out.push_back(path);
    return out;
  }

  CFakeShell shell;
  std::shared_ptr<CRecordingView> m_session, m_status;
};

TEST_F(SessionTest, SetUserSplitsLowerCasesTheNameAndKeepsTheRealm) {
  struct Row {
    const char* typed;
    bool ok;
    const char* user;
  };
  const auto rows = std::to_array<Row>({
      {"Alice@Corp.Example", true, "alice@Corp.Example"},
      {"alice", false, ""},
      {"@CORP", false, ""},
      {"alice@", false, ""},
      {"bob@R@S", true, "bob@R@S"},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto s = Make();
    std::string empty;
    EXPECT_EQ(s->set_user(rows[i].typed), rows[i].ok) << "row " << i;
    EXPECT_EQ(s->user(), rows[i].user) << "row " << i;
    EXPECT_EQ(s->principal()->Credentials()->Name(), rows[i].user) << "row " << i;
  }
  auto s = Make();
  ASSERT_TRUE(s->set_user("Carol@Realm.X"));
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(m_session->Find("/parameters/user/value")->get_string(), "carol");
  EXPECT_EQ(m_session->Find("/parameters/realm/value")->get_string(), "Realm.X");
  // The same user in other capitals changes nothing.
  EXPECT_TRUE(s->set_user("CAROL@realm.x"));
  EXPECT_EQ(s->user(), "carol@Realm.X");
}

TEST_F(SessionTest, PasswordsBeyondTheBlockAreRefusedAndTheCallersTextIsWiped) {
  auto s = Make();
  std::string longest(254, 'p');
  const std::string kept = longest;
  ASSERT_TRUE(s->set_password(longest));
  EXPECT_NE(longest, kept);  // wiped in place
  const auto plain = s->principal()->Credentials()->DecipherTokenPassword();
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), kept);
  EXPECT_EQ(s->principal()->Credentials()->ProtectedPassword()->size(), 255u);

  // One byte more (or a 255-character text of wider characters) does not fit.
  std::string tooLong(255, 'q');
  EXPECT_FALSE(s->set_password(tooLong));
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xd0\xaf";
  EXPECT_FALSE(s->set_password(wide));
  const auto still = s->principal()->Credentials()->DecipherTokenPassword();
  EXPECT_EQ(std::string(still->begin(), still->end()), kept);
  std::string none;
  EXPECT_FALSE(s->set_password(none));
}

TEST_F(SessionTest, CheckParamsPerModeAndKind) {
  // Token principals of both kinds, offered by the shell.
  TokenMedium ibutton{"iButton", "ib-1", {1}, 1, 0, "tok@R", ""};
  TokenMedium pkcs{"eToken", "et-1", {2}, 0, 0, "pin@R", ""};
  shell.tokens = {std::make_shared<CIButtonPrincipal>(nullptr, ibutton),
                  std::make_shared<CETokenPrincipal>(nullptr, pkcs)};
  SetDomain("corp.example");
  struct Row {
    const char* server;
    int mode;
    const char* key;  // mode 2: the token's key
    const char* user;
    const char* password;
    bool ok;
    std::vector<std::string> marks;
  };
  const auto rows = std::to_array<Row>({
      {"srv.example", 0, "", "alice@R", "pw", true, {}},
      {"srv.example", 0, "", "", "pw", false, {"/parameters/user/value", "/parameters/realm/value"}},
      {"srv.example", 0, "", "alice@R", "", false, {"/parameters/password/value"}},
      // Mode 1: the current user (here a plain login name, so no user at all).
      {"srv.example", 1, "", "", "", true, {}},
      // An iButton needs no PIN; a PKCS#11 token does.
      {"srv.example", 2, "ib-1tok@R", "", "", true, {}},
      {"srv.example", 2, "et-1pin@R", "", "", false, {"/parameters/password/value"}},
      {"srv.example", 2, "et-1pin@R", "", "1234", true, {}},
      // A new connection may not name a registered server.
      {"SRV.example", 0, "", "alice@R", "pw", true, {}},
      {"", 0, "", "alice@R", "pw", false, {"/parameters/server/value"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SetUp();
    shell.tokens = {std::make_shared<CIButtonPrincipal>(nullptr, ibutton),
                    std::make_shared<CETokenPrincipal>(nullptr, pkcs)};
    auto s = Make(rows[i].server);
    s->set_login_mode(rows[i].mode, rows[i].key);
    ASSERT_EQ(s->login_mode(), rows[i].mode) << "row " << i;
    if (*rows[i].user) s->set_user(rows[i].user);
    std::string password = rows[i].password;
    if (!password.empty()) s->set_password(password);
    EXPECT_EQ(s->check_params(), rows[i].ok) << "row " << i;
    ASSERT_TRUE(shell.Drain());
    EXPECT_EQ(Marked(), rows[i].marks) << "row " << i;
  }
}

TEST_F(SessionTest, LoginModesChangeOnlyWhenDisconnectedAndModeOneOnlyInADomain) {
  auto s = Make();
  s->set_user("alice@R");
  std::string pw = "secret";
  s->set_password(pw);
  // Outside a domain mode 1 is not offered.
  s->set_login_mode(1, "");
  EXPECT_EQ(s->login_mode(), 0);
  SetDomain("corp.example");
  s->set_login_mode(1, "");
  EXPECT_EQ(s->login_mode(), 1);
  EXPECT_TRUE(s->UseCurrentSession());
  EXPECT_EQ(s->credential_kind(), "CURRENT_USER_CREDS");
  // An unknown token key changes nothing.
  s->set_login_mode(2, "nope");
  EXPECT_EQ(s->login_mode(), 1);
  // In any other state nothing changes, not even the password.
  s->set_login_mode(0, "");
  s->set_password(pw = "again");
  s->set_state(session::connected);
  s->set_login_mode(1, "");
  EXPECT_EQ(s->login_mode(), 0);
  EXPECT_TRUE(s->principal()->Credentials()->DecipherTokenPassword());
}

// The modes whose user is not typed show the user they log in with in the user
// and realm fields, and none when they have none; what was typed for the
// user-and-password mode does not stay in them.
TEST_F(SessionTest, TheUserFieldsShowTheUserOfTheModeChosen) {
  TokenMedium named{"eToken", "et-1", {2}, 0, 0, "tok@BRANCH.TEST", ""};
  TokenMedium empty{"eToken", "et-2", {3}, 0, 0, "", ""};
  SetDomain("corp.example");
  struct Row {
    int mode;
    const char* key;
    const char* name;
    const char* realm;
  };
  const auto rows = std::to_array<Row>({
      // The current user here is a plain login name: no user at all.
      {1, "", "", ""},
      {2, "et-1tok@BRANCH.TEST", "tok", "BRANCH.TEST"},
      {2, "et-2", "", ""},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SetUp();
    shell.tokens = {std::make_shared<CETokenPrincipal>(nullptr, named), std::make_shared<CETokenPrincipal>(nullptr, empty)};
    auto s = Make();
    m_session->Find("/parameters/user/value")->set_string("typed");
    m_session->Find("/parameters/realm/value")->set_string("TYPED.REALM");
    s->set_user("typed@TYPED.REALM");
    ASSERT_TRUE(shell.Drain());
    s->set_login_mode(rows[i].mode, rows[i].key);
    ASSERT_EQ(s->login_mode(), rows[i].mode) << "row " << i;
    ASSERT_TRUE(shell.Drain());
    EXPECT_EQ(m_session->Find("/parameters/user/value")->get_string(), rows[i].name) << "row " << i;
    EXPECT_EQ(m_session->Find("/parameters/realm/value")->get_string(), rows[i].realm) << "row " << i;
  }
  SetDomain("");
}

// The line under the level shows only with a single level while connected:
// neither with several levels nor once the connection is lost.
TEST_F(SessionTest, TheLevelSeparatorShowsWithOneLevelWhileConnected) {
  const ctrl::SLevelRecord one[] = {{1000, "open"}};
  const ctrl::SLevelRecord two[] = {{1000, "open"}, {1001, "secret"}};
  struct Row {
    const ctrl::SLevelRecord* levels;
    std::uint32_t count;
    std::int32_t state;
    bool shown;
  };
  const auto rows = std::to_array<Row>({
      {one, 1, session::connected, true},
      {two, 2, session::connected, false},
      {one, 1, session::lost_connection, false},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SetUp();
    auto s = Make();
    s->set_state(session::connected);
    s->OnLevels(rows[i].levels[0].id, rows[i].levels[0].id, rows[i].count, rows[i].levels);
    ASSERT_TRUE(shell.Drain());
    s->set_state(rows[i].state);
    ASSERT_TRUE(shell.Drain());
    EXPECT_EQ(m_session->Find("/parameters/line_separator")->Visible(), rows[i].shown) << "row " << i;
  }
}

// A service that offers no level: the notification is taken (nothing goes back
// to the service as an error), no level is current and the page and the list
// entry show none, the separator hidden. A current level the list lacks is
// still refused.
TEST_F(SessionTest, ALevelsNotificationWithNoLevelsShowsNoLevel) {
  m_status = CRecordingView::Tree({"/row/user", "/row/level"});
  shell.views["status"] = m_status;
  const ctrl::SLevelRecord one[] = {{1000, "open"}};
  auto s = Make();
  s->set_state(session::connected);
  s->OnLevels(1000, 1000, 1, one);
  ASSERT_TRUE(shell.Drain());
  ASSERT_EQ(m_session->Find("/parameters/level")->get_string(), "open");
  ASSERT_EQ(m_status->Find("/row/level")->get_string(), "open");
  ASSERT_TRUE(m_session->Find("/parameters/line_separator")->Visible());

  EXPECT_NO_THROW(s->OnLevels(1000, 1000, 0, nullptr));
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(s->levels().GetCount(), 0u);
  EXPECT_EQ(s->current_level_index(), -1);
  EXPECT_EQ(s->maximum_level_index(), -1);
  EXPECT_EQ(m_session->Find("/parameters/level")->get_string(), "");
  EXPECT_EQ(m_status->Find("/row/level")->get_string(), "");
  EXPECT_FALSE(m_session->Find("/parameters/line_separator")->Visible());
  // The state refresh that follows shows no level either.
  s->set_state(session::connected);
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(m_session->Find("/parameters/level")->get_string(), "");
  EXPECT_FALSE(m_session->Find("/parameters/line_separator")->Visible());

  EXPECT_THROW(s->OnLevels(1001, 1000, 1, one), std::exception);
}

// A server's message during a login is a plain notification titled as the
// server's message, whatever the state; the tray's title is not its title.
TEST_F(SessionTest, AServersMessageIsNotifiedUnderTheServerMessagesTitle) {
  auto s = Make();
  for (const auto state : {session::connected, session::lost_connection}) {
    s->set_state(state);
    s->OnServerTextMessage("Maintenance at 18:00");
    ASSERT_TRUE(shell.Drain());
    const auto notes = shell.Notifications();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().details, "Maintenance at 18:00");
    EXPECT_EQ(notes.back().title, shell.string("INFO_FROM_SERVER"));
    EXPECT_NE(notes.back().title, shell.string("BALLOON_TITLE"));
    EXPECT_EQ(notes.back().kind, ctrl::notification_kind::normal);
  }
}

// The server's entry in the list names the session's user, and its level while
// connected only.
TEST_F(SessionTest, TheListEntryNamesTheUserAndTheLevelWhileConnected) {
  m_status = CRecordingView::Tree({"/row/user", "/row/level"});
  shell.views["status"] = m_status;
  const ctrl::SLevelRecord levels[] = {{1000, "open"}, {1001, "secret"}};
  auto s = Make();
  ASSERT_TRUE(s->set_user("alice@R"));
  s->set_state(session::disconnected);
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(m_status->Find("/row/user")->get_string(), "alice@R");
  EXPECT_EQ(m_status->Find("/row/level")->get_string(), "");
  s->set_state(session::connected);
  s->OnLevels(1001, 1001, 2, levels);
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(m_status->Find("/row/level")->get_string(), "secret");
  s->set_state(session::lost_connection);
  ASSERT_TRUE(shell.Drain());
  EXPECT_EQ(m_status->Find("/row/level")->get_string(), "");
  EXPECT_EQ(m_status->Find("/row/user")->get_string(), "alice@R");
}

TEST_F(SessionTest, SettingsAndTheStoredCredentialAreSavedReadBackAndDeleted) {
  auto s = Make();
  ASSERT_EQ(s->registration_key(), "1");
  s->set_user("alice@R");
  std::string pw = "Secret-1";
  s->set_password(pw);

  // Auto-login off: the user with an empty password.
  s->save_settings();
  ob_str::shredded_string stored;
  EXPECT_EQ(StoredUser("srv.example", &stored), "alice@R");
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(Setting("ClientSession1LoginMode"), 0u);
  EXPECT_EQ(Setting("ClientSession1AutoLogin"), 0u);

  // Auto-login on: the password too, and a new session reads it back.
  s->set_auto_login(true);
  EXPECT_EQ(Setting("ClientSession1AutoLogin"), 1u);
  s->save_settings();
  EXPECT_EQ(StoredUser("srv.example", &stored), "alice@R");
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "Secret-1");
  auto again = Make();
  EXPECT_TRUE(again->auto_login());
  EXPECT_EQ(again->user(), "alice@R");
  const auto plain = again->principal()->Credentials()->DecipherTokenPassword();
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "Secret-1");

  // Loaded values: a stored mode 1 outside a domain stays 0; AutoLogin 2 is off
  // and written back as 0.
  CRegistryKey settings("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
  settings.SetValue(std::string("ClientSession1LoginMode"), DWORD{1});
  settings.SetValue(std::string("ClientSession1AutoLogin"), DWORD{2});
  auto third = Make();
  EXPECT_EQ(third->login_mode(), 0);
  EXPECT_FALSE(third->auto_login());
  EXPECT_EQ(Setting("ClientSession1AutoLogin"), 0u);

  // Deleting removes all three; a second delete (nothing stored) logs nothing.
  const auto log = ob_test::CCaptureLog::Install();
  third->delete_settings();
  EXPECT_EQ(Setting("ClientSession1LoginMode"), 99u);
  EXPECT_EQ(Setting("ClientSession1AutoLogin"), 99u);
  EXPECT_THROW(StoredUser("srv.example"), CObError);
  third->delete_settings();
  EXPECT_EQ(log->Count("Exception"), 0);
  EXPECT_EQ(log->Count("Secret-1"), 0);
}

TEST_F(SessionTest, ConnectsThatFailBeforeTheLoginEndDisconnectedWithTheirError) {
  // A registered server whose service does not run: "AUTHSVC_DOWN".
  {
    auto s = Make();
    s->set_user("alice@R");
    std::string pw = "pw";
    s->set_password(pw);
    EXPECT_EQ(s->start_connect().get(), 1722);
    ASSERT_TRUE(shell.Drain());
    ASSERT_TRUE(shell.Drain());
    EXPECT_EQ(s->state(), session::disconnected);
    EXPECT_EQ(s->error_text(), shell.string("AUTHSVC_DOWN"));
    EXPECT_EQ(m_session->Find("/description")->get_string(), shell.string("AUTHSVC_DOWN"));
    // Auto-login is off: the password is gone.
    EXPECT_FALSE(s->principal()->Credentials()->DecipherTokenPassword());
    // Not connected: disconnect and level changes are refused at once.
    EXPECT_EQ(s->start_disconnect().get(), -1);
    EXPECT_FALSE(s->start_change_level(2).valid());
  }
  // New servers: nothing started; the registration throws; it reports success
  // but leaves no server; it fails with its own code.
  struct Row {
    int mode;  // 0 invalid future, 1 throws, 2 "success" unknown, 3 fails
    int result;
  };
  const auto rows = std::to_array<Row>({{0, -1}, {1, 5}, {2, 1168}, {3, 87}});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int mode = rows[i].mode;
    shell.lastError = "registration failed";
    shell.addServer = [mode](const std::string&) -> std::future<int> {
      if (mode == 0) return {};
      if (mode == 1) throw CObError(5, "no rights", OB_WHERE);
      std::promise<int> p;
      p.set_value(mode == 2 ? 0 : 87);
      return p.get_future();
    };
    auto s = Make("new.example");
    s->set_user("alice@R");
    std::string pw = "pw";
    s->set_password(pw);
    EXPECT_EQ(s->start_connect().get(), rows[i].result) << "row " << i;
    ASSERT_TRUE(shell.Drain());
    ASSERT_TRUE(shell.Drain());
    EXPECT_EQ(s->state(), session::disconnected) << "row " << i;
    if (mode != 0) {
      EXPECT_FALSE(s->error_text().empty()) << "row " << i;
    }
  }
}

TEST_F(SessionTest, PasswordPageMarksTheFirstEmptyFieldAMismatchOrAnOverlongPassword) {
  struct Row {
    std::string current, fresh, confirm;
    std::vector<std::string> marked;
  };
  const std::string overlong(255, 'n');
  const auto rows = std::to_array<Row>({
      {"", "", "", {"/parameters/current_password/value"}},
      {"old", "", "x", {"/parameters/new_password/value"}},
      {"old", "new", "", {"/parameters/confirm_password/value"}},
      {"old", "new", "nEw", {"/parameters/confirm_password/value", "/parameters/new_password/value"}},
      {"old", overlong, overlong, {"/parameters/new_password/value"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SetUp();
    auto s = Make();
    s->set_state(session::change_password_form);
    m_session->Find("/parameters/current_password/value")->set_string(rows[i].current);
    m_session->Find("/parameters/new_password/value")->set_string(rows[i].fresh);
    m_session->Find("/parameters/confirm_password/value")->set_string(rows[i].confirm);
    ASSERT_TRUE(shell.Drain());
    shell.post_task([&] { s->apply_password_change(); });
    ASSERT_TRUE(shell.Drain());
    auto marked = Marked();
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, rows[i].marked) << "row " << i;
    // Nothing was started: the page stays.
    EXPECT_EQ(s->state(), session::change_password_form) << "row " << i;
  }
}

TEST(TrayIcon, ConnectedOrPasswordStatesShowTheConnectedIcon) {
  EXPECT_EQ(ctrl::tray_icon_for({}), 5015);
  EXPECT_EQ(ctrl::tray_icon_for({0, 1, 3, 6, 7}), 5015);
  EXPECT_EQ(ctrl::tray_icon_for({1, 2}), 5014);
  EXPECT_EQ(ctrl::tray_icon_for({4}), 5014);
  EXPECT_EQ(ctrl::tray_icon_for({5, 0}), 5014);
}

}  // namespace
