// Sessions end to end: this process hosts the authentication engine behind its
// local interfaces (as the engine's own login tests host it), with the test
// realm's KDC, the authentication server's stand-in and the user-management
// stand-in; the sessions log in through the real local RPC, the credentials
// section and Kerberos.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "authsvc/server-caller.h"
#include "authsvc/server-routines.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "authsvc/user-auth-service.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"
#include "ctrl/session.h"
#include "authsvc/testing/engine-host.h"
#include "ctrl/testing/fake-shell.h"
#include "kerberos/testing/test_realm.h"
#include "libpeer/host.h"
#include "libpeer/testing/link-fixture.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/auth-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"

namespace authsvc {
namespace {

using namespace std::chrono_literals;
using ctrl::session;
using ctrl_test::CFakeShell;
using ob_test::WaitUntil;

constexpr const char* kCarolPassword = "Carol-Pass1";

// The engine with two levels, the instance's key and the user-management
// stand-in: what the session library reads and calls.
struct ServiceSide : CEngineHost {
  ServiceSide()
      : CEngineHost({.rootPrefix = "ctrl",
                     .levels = {{1, "one", ""}, {2, "two", ""}},
                     .registerInstance = true,
                     .useUmgmt = true}) {}
};

struct Client {
  explicit Client(const std::string& user, const std::string& password,
                  std::shared_ptr<ctrl_test::CRecordingView> view = nullptr) {
    shell.servers = {{"127.0.0.1", "1"}};
    if (view) shell.views = {{"session", view}};
    s = session::create(shell, "127.0.0.1", ctrl_test::TestBounds());
    s->set_user(user);
    std::string typed = password;
    s->set_password(typed);
  }
  bool Settle() { return shell.Drain() && shell.Drain(); }
  CFakeShell shell;
  std::shared_ptr<session> s;
};

TEST(SessionLogin, ConnectLevelsServerStatePasswordChangeAndDisconnect) {
  ServiceSide side;
  Client client("alice@" + side.realm.Realm(), ob_test::kAlicePassword);
  session& s = *client.s;

  ASSERT_EQ(s.start_connect().get(), 0) << s.error_text() << "\n" << side.Log();
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(s.state(), session::connected);
  EXPECT_EQ(side.standin->Principals(), std::vector<std::string>{"alice@" + side.realm.Realm()});
  EXPECT_EQ(driver_device::Users().count(21), 1u);
  EXPECT_EQ(s.server_realm(), side.realm.Realm());
  // The settings and the server's credential were saved: the user, and no
  // password without auto-login.
  {
    std::wstring user;
    ob_str::shredded_string password;
    principal_store::CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
        .ReadCredential(L"KELVO/127.0.0.1", user, password);
    EXPECT_EQ(user, L"alice@" + FromUtf8(side.realm.Realm()));
    EXPECT_TRUE(password.empty());
    DWORD mode = 9;
    EXPECT_TRUE(CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_QUERY_VALUE, true)
                    .GetValue(std::string("ClientSession1LoginMode"), mode));
    EXPECT_EQ(mode, 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return s.levels().GetCount() == 2; }));
  EXPECT_EQ(s.levels().GetNameByIndex(0), "one");

  // A level change goes to the server from inside the service's next poll.
  auto level = s.start_change_level(2);
  ASSERT_TRUE(level.valid());
  EXPECT_EQ(level.get(), 0) << s.error_text();
  ASSERT_TRUE(side.standin->WaitForCalls(kNewLevelRequestMethod, 1));
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(s.state(), session::connected);

  // The server's state as the service reports it, and back.
  side.publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& n : client.shell.Notifications())
      if (n.kind == ctrl::notification_kind::warning) return true;
    return false;
  })) << side.Log();
  ASSERT_TRUE(WaitUntil([&] { return s.state() == session::connected; }));

  // A password change while connected: the service gets the three texts, the
  // principal keeps the new password.
  auto changed = s.start_change_password(ob_str::shredded_string(ob_test::kAlicePassword),
                                         ob_str::shredded_string("New-Pass2"), ob_str::shredded_string("New-Pass2"));
  EXPECT_EQ(changed.get(), 0) << s.error_text() << "\n" << side.Log();
  const auto seen = side.umgmt.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->strings, (std::vector<std::string>{ob_test::kAlicePassword, "New-Pass2", "New-Pass2"}));
  const auto now = s.principal()->Credentials()->DecipherTokenPassword();
  ASSERT_TRUE(now);
  EXPECT_EQ(std::string(now->begin(), now->end()), "New-Pass2");

  // The change ends on the session's own thread: disconnect once it is back to
  // connected (a disconnect during a change is refused).
  ASSERT_TRUE(WaitUntil([&] { return s.state() == session::connected; })) << s.state();
  ASSERT_EQ(s.start_disconnect().get(), 0);
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(s.state(), session::disconnected);
  EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
  std::vector<std::string> details;
  for (const auto& n : client.shell.Notifications()) details.push_back(n.details);
  EXPECT_EQ(details.front(), "Connected");
  EXPECT_EQ(details.back(), "Disconnected");
  // No password reached a log line.
  EXPECT_EQ(side.log->Count(ob_test::kAlicePassword), 0);
  EXPECT_EQ(side.log->Count("New-Pass2"), 0);
}

TEST(SessionLogin, FailedConnectOutcomes) {
  ServiceSide side;
  side.realm.AddPrincipal("carol", kCarolPassword, "-pwexpire 2000-01-01");
  {
    // A wrong password: the service's refusal, the fields marked.
    const auto view = ctrl_test::CRecordingView::Tree(
        {"/parameters/user/value", "/parameters/password/value", "/parameters/realm/value", "/description"});
    Client client("alice@" + side.realm.Realm(), "Wrong-Pass9", view);
    EXPECT_EQ(client.s->start_connect().get(), ctrl::kBadIntegrity) << client.s->error_text();
    ASSERT_TRUE(client.Settle());
    EXPECT_EQ(client.s->state(), session::disconnected);
    EXPECT_EQ(view->Find("/parameters/user/value")->state(), "error");
    EXPECT_EQ(view->Find("/parameters/password/value")->state(), "error");
    EXPECT_NE(view->Find("/parameters/realm/value")->state(), "error");
    EXPECT_EQ(view->Find("/description")->get_string(), client.s->error_text());
    // The typed password is not kept after a failure (no auto-login).
    EXPECT_FALSE(client.s->principal()->Credentials()->DecipherTokenPassword());
  }
  {
    // An expired password: the password change form.
    Client client("carol@" + side.realm.Realm(), kCarolPassword);
    EXPECT_EQ(client.s->start_connect().get(), ctrl::kPasswordExpired) << client.s->error_text() << side.Log();
    ASSERT_TRUE(client.Settle());
    EXPECT_EQ(client.s->state(), session::change_password_form);
  }
}

// The service not running: nobody answers on its endpoint.
TEST(SessionLogin, ServiceNotRunningIsReportedAsDown) {
  ob_test::CMachineRoot root{{.prefix = "ctrl", .subfolder = {}, .reachable = true}};
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::string("KelvoRealm"), std::string("KELVO.TEST"));
  Client client("alice@KELVO.TEST", ob_test::kAlicePassword);
  EXPECT_EQ(client.s->start_connect().get(), ctrl::kServiceDown) << client.s->error_text();
  ASSERT_TRUE(client.Settle());
  EXPECT_EQ(client.s->state(), session::disconnected);
  EXPECT_EQ(client.s->error_text(), "Local authentication service is unavailable");
}

}  // namespace
}  // namespace authsvc
