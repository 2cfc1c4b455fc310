// The local authentication client and the session's operations against a
// scripted service: this process serves ClientAuthenticationRpc itself and each
// test scripts what the service's login call does (callbacks, polls, outcome).
#include "ctrl/clui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "authsvc-contract/rpc-contract.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "ctrl/session.h"
#include "ctrl/testing/fake-shell.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/rpc-server.h"
#include "rpccs/shared-mem.h"
#include "rpccs/testing/capture-log.h"

namespace {

// Initialised before main, so the test machine is installed before a test can run.
const auto* const g_machine = ob_test::InstallTestMachine("ctrl-clui-test");

using authsvc_rpc::ClientAuthenticationRpc;
using authsvc_rpc::SRpcError;
using ctrl::session;
using ctrl_test::CFakeShell;
using ctrl_test::CRecordingView;
using namespace std::chrono_literals;

// ---- the scripted service ----

using Script = std::function<void(RPC_BINDING_HANDLE, SRpcError*)>;
// Guards the script and the records below: the service's handlers write them on RPC threads while
// the test body reads them on its own.
std::mutex g_lock;
Script g_script;
std::vector<std::int32_t> g_levels;
std::string g_login, g_password;

// The login call lasts exactly as long as the script runs, so a script that returns ends the
// login, with whatever it left in error as the outcome.
void Authenticate(RPC_BINDING_HANDLE binding, std::int32_t, std::int32_t, std::int32_t, SRpcError* error) {
  *error = {};
  Script script;
  {
    // The script is copied and run with the lock released. SendCreds and RequestNewLevel take the
    // same lock while the script is still running, so holding it here would deadlock.
    std::lock_guard guard(g_lock);
    script = g_script;
  }
  script(binding, error);
}

// Arrives while the login's script is still waiting inside Poll, because the client sends a level
// change from within its poll callback.
void RequestNewLevel(RPC_BINDING_HANDLE, std::int32_t level, SRpcError* error) {
  *error = {};
  std::lock_guard guard(g_lock);
  g_levels.push_back(level);
}

// Returns a copy, so that the caller compares it without holding the lock.
std::vector<std::int32_t> Levels() {
  std::lock_guard guard(g_lock);
  return g_levels;
}

// The answer starts at 0, so a callback that fails before it writes one reads as a stop and ends
// PollToTheEnd.
std::int32_t Poll(RPC_BINDING_HANDLE binding) {
  std::int32_t online = 0;
  SRpcError error;
  ClientAuthenticationRpc::ClientOnlineCallback::Call(binding, &online, &error);
  return online;
}

// Polls until answered 0 (bounded).
void PollToTheEnd(RPC_BINDING_HANDLE binding) {
  // At most 3000 rounds with 10 ms between them, at least 30 s in all, so a client that never
  // answers 0 cannot hold the call open for good.
  for (int i = 0; i < 3000 && Poll(binding) != 0; ++i) std::this_thread::sleep_for(10ms);
}

// The service's credentials hand-over: a section of its own, then read back.
std::int32_t SendCreds(RPC_BINDING_HANDLE binding) {
  // Lives until the end of the function: the client fills it by name during the callback, and the
  // values are read out only after that has returned without an error.
  CSharedMemory section;
  SRpcError error;
  ClientAuthenticationRpc::SendCredsCallback::Call(binding, section.Name(), &error);
  if (error.code != 0) return error.code;
  std::string login;
  ob_str::shredded_string password;
  // The values come out in the order in which the client must have put them in, login first.
  section >> login >> password;
  std::lock_guard guard(g_lock);
  g_login = login;
  // Copied into a plain string so that the test can compare it with a literal.
  g_password.assign(password.begin(), password.end());
  return 0;
}

void ServerState(RPC_BINDING_HANDLE binding, bool online) {
  SRpcError error;
  ClientAuthenticationRpc::ServerStateCallback::Call(binding, online ? 1 : 0, &error);
}

// The entries are sent out of order, 1001 before 1, so that the test sees the session sort them.
// The current and maximum values are level ids, not positions: after sorting, id 1 is index 0 and
// id 1001 is index 1.
void SendLevels(RPC_BINDING_HANDLE binding) {
  authsvc_rpc::SLevelTable table;
  table.current = 1;
  table.maximum = 1001;
  table.entries = {{1001, std::string("secret")}, {1, std::string("open")}};
  SRpcError error;
  ClientAuthenticationRpc::LevelsCallback::Call(binding, table, &error);
}

// The subscription: each call sends its callbacks, then stays open until this
// process unsubscribes (bounded).
std::condition_variable g_subscriptionChanged;
bool g_unsubscribed = false;
// Subscriber ids in order of arrival: positive for a subscription, negated for its end.
std::vector<std::int32_t> g_subscribers;

// The callbacks are made without the lock, which is taken again only for the wait at the end.
void Subscribe(RPC_BINDING_HANDLE binding, std::int32_t subscriber, SRpcError* error) {
  *error = {};
  {
    std::lock_guard guard(g_lock);
    g_subscribers.push_back(subscriber);
  }
  authsvc_rpc::SDriverEvent event;
  event.sourceAddress = 0x0100007F;
  event.destinationPort = -1;  // 65535 on the wire's 16 bits
  event.userName = std::string("alice");
  event.processId = 4242;
  event.result = 5;
  event.isSigned = 1;
  SRpcError ignored;
  ClientAuthenticationRpc::DriverMessageCallback::Call(binding, 1, event, &ignored);
  // Sent ahead of the text that counts, so that if the client passed it on wrongly it would
  // already be in the list when "maintenance at 6" arrives.
  ClientAuthenticationRpc::ServerMessageCallback::Call(binding, 0, authsvc_rpc::OptText("not shown"), &ignored);
  ClientAuthenticationRpc::ServerMessageCallback::Call(binding, 3, authsvc_rpc::OptText("maintenance at 6"), &ignored);
  std::unique_lock guard(g_lock);
  // The wait gives up the lock, which Unsubscribe needs. The flag is checked before sleeping too,
  // so an unsubscription that came in during the callbacks is not missed.
  g_subscriptionChanged.wait_for(guard, std::chrono::seconds(20), [] { return g_unsubscribed; });
}

void Unsubscribe(RPC_BINDING_HANDLE, std::int32_t subscriber, SRpcError* error) {
  *error = {};
  std::lock_guard guard(g_lock);
  g_unsubscribed = true;
  g_subscribers.push_back(-subscriber);
  g_subscriptionChanged.notify_all();
}

// Each test gets its own machine root, server, view and shell. A test sets its script first, then
// connects through Ready or a session of its own, and calls Settle before it reads the session's
// state or the view.
class ScriptedService : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard guard(g_lock);
      g_levels.clear();
      g_login.clear();
      g_password.clear();
    }
    // Built once for the process and shared by the server of each later test.
    static const RPC_IF_HANDLE handle = platform::rpc::ServerInterface<ClientAuthenticationRpc>({
        platform::rpc::Serve<ClientAuthenticationRpc::Authenticate>(&Authenticate),
        platform::rpc::Serve<ClientAuthenticationRpc::RequestNewLevel>(&RequestNewLevel),
        platform::rpc::Serve<ClientAuthenticationRpc::SubscribeToDriverMessages>(&Subscribe),
        platform::rpc::Serve<ClientAuthenticationRpc::UnsubscribeFromDriverMessages>(&Unsubscribe),
    });
    m_root = std::make_unique<ob_test::CMachineRoot>(ob_test::CMachineRoot::Options{.prefix = "ctrl", .subfolder = {}, .reachable = true});
    // The "7" in the endpoint name has to match the registry key and the shell's server entry
    // below: that is how a connect to srv.example ends up at this server.
    m_server = std::make_unique<RpcServer>(
        handle, authsvc_rpc::EndpointName(ClientAuthenticationRpc::kEndpointBase, L"7"));
    CRegistryKey instance("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\7", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    instance.SetValue(std::string("KelvoRealm"), std::string("R"));
    // The first test reads these back through server_realm and realms.
    instance.SetValue(std::string("Realms"), std::vector<std::string>{"R", "OTHER"});
    m_view = CRecordingView::Tree({"/parameters/user/value", "/parameters/realm/value", "/parameters/password/value",
                                   "/parameters/level", "/description"});
    shell.views = {{"session", m_view}};
    shell.servers = {{"srv.example", "7"}};
  }
  // gtest calls this even after a failed SetUp, when there may be no server yet.
  void TearDown() override {
    if (m_server) m_server->Stop();
  }
  // Takes effect at the next login call; one already running keeps the copy it took.
  void SetScript(Script script) {
    std::lock_guard guard(g_lock);
    g_script = std::move(script);
  }
  std::shared_ptr<session> Ready(ctrl::session::bounds_t bounds = ctrl_test::TestBounds()) {
    auto s = session::create(shell, "srv.example", bounds);
    s->set_user("alice@R");
    std::string pw = "Alice-Pass1";
    s->set_password(pw);
    return s;
  }
  // The second drain is tried only when the first succeeded; false means that one of them failed.
  bool Settle() { return shell.Drain() && shell.Drain(); }

  CFakeShell shell;
  std::shared_ptr<CRecordingView> m_view;
  std::unique_ptr<ob_test::CMachineRoot> m_root;
  std::unique_ptr<RpcServer> m_server;
};

// Follows one session from login to disconnect. The script stays in its poll loop throughout, so
// the level change and the disconnect are both carried by answers to those polls.
TEST_F(ScriptedService, LoginLevelsStateBeforeTheFirstPollLevelChangeAndDisconnect) {
  SetScript([](RPC_BINDING_HANDLE b, SRpcError* error) {
    if (const std::int32_t code = SendCreds(b)) {
      error->code = code;
      return;
    }
    // The state and the levels come before the first poll: the connect waits
    // for that poll and must not keep the session from taking them.
    ServerState(b, false);
    SendLevels(b);
    PollToTheEnd(b);
  });
  auto s = Ready();
  // Ready while the login call is still open: the first poll releases the connect, not the end of
  // the call.
  EXPECT_EQ(s->start_connect().get(), 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(s->state(), session::connected);
  {
    std::lock_guard guard(g_lock);
    EXPECT_EQ(g_login, "alice@R");
    EXPECT_EQ(g_password, "Alice-Pass1");
  }
  EXPECT_EQ(s->server_realm(), "R");
  EXPECT_EQ(s->realms(), (std::vector<std::string>{"R", "OTHER"}));
  EXPECT_TRUE(s->can_change_password());
  // Levels sorted by id: 1 "open", 1001 "secret"; current 1, maximum 1001.
  EXPECT_EQ(s->levels().GetCount(), 2u);
  EXPECT_EQ(s->current_level_index(), 0);
  EXPECT_EQ(s->maximum_level_index(), 1);
  EXPECT_EQ(m_view->Find("/parameters/level")->get_string(), "open");
  const auto applied = m_view->Find("/parameters/level")->Applied();
  EXPECT_EQ(applied.back(), "not-protected");
  const auto notes = shell.Notifications();
  // Two entries at least, so that the first and the last checked below are different ones: the
  // lost connection was reported before the first poll, and "Connected" comes after it.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, ctrl::notification_kind::warning);  // connection lost
  EXPECT_EQ(notes.back().details, "Connected");

  // A level change goes out at the next poll, from inside it.
  auto level = s->start_change_level(1001);
  // Stops the test here, since get needs a valid future.
  ASSERT_TRUE(level.valid());
  EXPECT_EQ(level.get(), 0);
  // Needs no waiting: the change completes only after RequestNewLevel has been sent, and by then
  // the service has recorded it.
  EXPECT_EQ(Levels(), std::vector<std::int32_t>{1001});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(s->state(), session::connected);

  EXPECT_EQ(s->start_disconnect().get(), 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(s->state(), session::disconnected);
  EXPECT_EQ(shell.Notifications().back().details, "Disconnected");
  // The context is let go only after the wait for the login call, so this checks more than the
  // state shown on the page.
  EXPECT_FALSE(s->clui().Context());
}

TEST_F(ScriptedService, FailedLoginsByCode) {
  struct Row {
    std::int32_t code;
    std::int32_t state;
    const char* text;  // empty: the service's own message
    // The fields that must show an error; a field not listed must not show one.
    std::vector<std::string> marked;
  };
  // The service sends the same message for each code. For 183 the session replaces it with a text
  // of its own, and 5 stands for a code without special treatment: the message is kept and no
  // field is marked.
  const auto rows = std::to_array<Row>({
      {ctrl::kPasswordExpired, session::change_password_form, "", {}},
      {183, session::disconnected, "Kelvo NDIS driver is not running", {}},
      {ctrl::kClientUnknown, session::disconnected, "", {"/parameters/password/value", "/parameters/user/value"}},
      {ctrl::kPasswordIncorrect, session::disconnected, "", {"/parameters/password/value", "/parameters/user/value"}},
      {ctrl::kRealmNotFound, session::disconnected, "", {"/parameters/realm/value"}},
      {5, session::disconnected, "", {}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Captured by value, because the stored script outlives this round of the loop.
    const std::int32_t code = rows[i].code;
    SetScript([code](RPC_BINDING_HANDLE b, SRpcError* error) {
      SendCreds(b);
      error->code = code;
      error->message = "refused by the server";
    });
    // A new tree for each row, so that marks from the row before cannot count. It also has the
    // domain field, which no row expects to be marked.
    m_view = CRecordingView::Tree({"/parameters/user/value", "/parameters/realm/value", "/parameters/domain/value",
                                   "/parameters/password/value", "/description"});
    shell.views = {{"session", m_view}};
    auto s = Ready();
    // The depth before the connect is the level to which the password page is unwound below.
    const std::size_t modal = shell.ModalDepth();
    EXPECT_EQ(s->start_connect().get(), code) << "row " << i;
    ASSERT_TRUE(Settle());
    EXPECT_EQ(s->state(), rows[i].state) << "row " << i;
    EXPECT_EQ(s->error_text(), *rows[i].text ? rows[i].text : "refused by the server") << "row " << i;
    std::vector<std::string> marked;
    for (const char* path : {"/parameters/user/value", "/parameters/realm/value", "/parameters/domain/value",
                             "/parameters/password/value"})
      if (m_view->Find(path)->state() == "error") marked.push_back(path);
    // Both lists are sorted because only the set matters: the table names the password before the
    // user, while the loop finds the user first.
    std::sort(marked.begin(), marked.end());
    auto expected = rows[i].marked;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(marked, expected) << "row " << i;
    if (code == ctrl::kPasswordExpired) {
      // The password page sits on the modal stack; leaving it goes back to 0.
      EXPECT_GT(shell.ModalDepth(), modal);
      while (shell.ModalDepth() > modal) shell.LeaveModal();
      ASSERT_TRUE(Settle());
      EXPECT_EQ(s->state(), session::disconnected);
    }
  }
}

// The single poll completes the connect. After it the script polls no more, so a queued level
// change has no poll to go out with and can only be cancelled by the end of the call.
TEST_F(ScriptedService, CallEndingDuringALevelChangeLetsEverythingGo) {
  std::atomic<bool> queued{false};
  SetScript([&](RPC_BINDING_HANDLE b, SRpcError*) {
    SendCreds(b);
    Poll(b);
    // The service ends the call while the level change waits for a poll.
    for (int i = 0; i < 3000 && !queued; ++i) std::this_thread::sleep_for(10ms);
  });
  auto s = Ready();
  ASSERT_EQ(s->start_connect().get(), 0);
  ASSERT_TRUE(Settle());
  auto level = s->start_change_level(1001);
  ASSERT_TRUE(level.valid());
  // Queued once the session shows the change.
  ASSERT_TRUE(ob_test::WaitUntil([&] { return s->state() == session::changing_level; }));
  // Set only after the change is queued; sooner, the call could end first and there would be
  // nothing to cancel.
  queued = true;
  // A cancelled change completes with 0 as well; that nothing was sent shows in the empty list of
  // levels below.
  EXPECT_EQ(level.get(), 0);
  ASSERT_TRUE(ob_test::WaitUntil([&] { return s->state() == session::disconnected; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(s->state(), session::disconnected);
  EXPECT_TRUE(Levels().empty());
  EXPECT_FALSE(s->clui().Context());
  // A change asked of an ended call returns at once.
  EXPECT_THROW(s->clui().ChangeLevel(3), CObError);
}

TEST_F(ScriptedService, NoFirstPollWithinTheBoundFailsTheConnectAndStopsTheLogin) {
  std::atomic<bool> release{false};
  // Starts at -1, so that 0 can only come from a poll that was answered.
  std::atomic<std::int32_t> answer{-1};
  SetScript([&](RPC_BINDING_HANDLE b, SRpcError*) {
    SendCreds(b);
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
    answer = Poll(b);
  });
  auto bounds = ctrl_test::TestBounds();
  // Far shorter than the script's own wait of about 30 s, so the client's bound runs out first.
  bounds.clui.firstPoll = 200ms;
  auto s = Ready(bounds);
  EXPECT_EQ(s->start_connect().get(), ERROR_TIMEOUT);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(s->state(), session::disconnected);
  // Let go only after the connect has failed, so the poll reaches a login that is already stopped.
  // Waiting for its answer also keeps the captured locals alive until the script has last used
  // them.
  release = true;
  // The late poll is told to end.
  ASSERT_TRUE(ob_test::WaitUntil([&] { return answer == 0; }));
}

TEST_F(ScriptedService, CredentialsGoOnlyIntoTheServicesOwnSection) {
  std::atomic<std::int32_t> refused{0};
  SetScript([&](RPC_BINDING_HANDLE b, SRpcError* error) {
    // A name no section carries: the client does not make one.
    SRpcError creds;
    ClientAuthenticationRpc::SendCredsCallback::Call(b, std::string("Global\\{no-such-section}"), &creds);
    // Kept apart from the login's outcome: the service must see the refusal, and the connect must
    // fail with the error handed on from it.
    refused = creds.code;
    *error = creds;
  });
  auto s = Ready();
  EXPECT_NE(s->start_connect().get(), 0);
  EXPECT_NE(refused.load(), 0);
  EXPECT_THROW(CSharedMemory::OpenExisting("Global\\{no-such-section}"), CObError);
}

TEST_F(ScriptedService, NewServerIsAddedAndItsEventLivesExactlyAsLongAsTheFirstLogin) {
  const std::string event = std::string(ctrl::kServerAddedEventPrefix) + "new.example";
  // -1 means that the script has not run, 0 that the event could not be opened, 1 that it could.
  std::atomic<int> seenDuringLogin{-1};
  std::atomic<int> otherUser{-1};
  SetScript([&](RPC_BINDING_HANDLE b, SRpcError*) {
    HANDLE h = OpenEventA(EVENT_MODIFY_STATE, FALSE, event.c_str());
    seenDuringLogin = h != nullptr;
    if (h) CloseHandle(h);
    // Another local user cannot reach the event.
    if (::geteuid() == 0 && otherUser < 0) {
      // Lies between 70000 and 89999; process 45123, for example, gives 75123. It is built before
      // the fork because the child of a threaded process may safely do little more than exec.
      const std::string uid = std::to_string(70000 + ::getpid() % 20000);
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl(KERNEL_HELPER, KERNEL_HELPER, "--uid", uid.c_str(), "set-event", event.c_str(), nullptr);
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      // The helper's exit code is the error it met; -2 marks a child that did not exit normally.
      otherUser = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    SendCreds(b);
    PollToTheEnd(b);
  });
  shell.addServer = [this](const std::string& server) {
    // The registration names the server's instance.
    shell.servers[server] = "7";
    // The future is already fulfilled, so the connect goes on without waiting, and its value
    // outlives the promise.
    std::promise<int> done;
    done.set_value(0);
    return done.get_future();
  };
  std::atomic<int> completed{0};
  auto s = session::create(shell, "new.example", ctrl_test::TestBounds());
  s->set_completion_callback([&](session*) { ++completed; });
  s->set_user("alice@R");
  std::string pw = "pw";
  s->set_password(pw);
  EXPECT_EQ(s->start_connect().get(), 0) << s->error_text();
  EXPECT_EQ(s->registration_key(), "7");
  EXPECT_EQ(completed.load(), 1);
  EXPECT_EQ(seenDuringLogin.load(), 1);
  if (::geteuid() == 0) {
    EXPECT_EQ(otherUser.load(), ERROR_ACCESS_DENIED);
  }
  // Checked before the disconnect: the login call is still open, yet the event has gone with the
  // completed connect.
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, event.c_str()), nullptr);
  EXPECT_EQ(s->start_disconnect().get(), 0);
  // A registered server's login makes no event. The password went with the
  // disconnect (no auto-login): typed again.
  ASSERT_TRUE(Settle());
  s->set_password(pw = "pw");
  EXPECT_EQ(s->start_connect().get(), 0);
  // 0 and not -1, so the script did run again and found no event.
  EXPECT_EQ(seenDuringLogin.load(), 0);
  // Still one: the second connect found the server registered and did not add it again.
  EXPECT_EQ(shell.addedServers.size(), 1u);
  EXPECT_EQ(s->start_disconnect().get(), 0);
}

// CCluiImpl alone: a stop asked before the first poll.
struct CSink : ctrl::CCluiBase {
  std::shared_ptr<CCredentials> GetCredentials() override { return std::make_shared<CCredentials>("x@R"); }
  void OnLevels(std::int32_t, std::int32_t, std::uint32_t, const ctrl::SLevelRecord*) override {}
  void OnServerState(bool) override {}
  void OnAuthenticationEnded() override { ++ended; }
  std::int32_t GetProcessId() override { return 1; }
  bool UseCurrentSession() override { return true; }
  void OnPrincipalCreated(const std::string&) override {}
  const std::string& GetInstanceId() override { return instance; }
  // A member, because GetInstanceId returns a reference that must outlive the call.
  std::string instance = "7";
  // Atomic because the client reports the end on its worker thread while the test reads the count.
  std::atomic<int> ended{0};
};

TEST_F(ScriptedService, StopBeforeTheFirstPollIsAnsweredZeroAndReleasesAtTheEnd) {
  ctrl::CCluiImpl clui;
  std::atomic<bool> stopped{false};
  std::atomic<std::int32_t> answer{-1};
  SetScript([&](RPC_BINDING_HANDLE b, SRpcError*) {
    for (int i = 0; i < 3000 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    answer = Poll(b);
  });
  auto sink = std::make_shared<CSink>();
  // Needs a thread of its own, since Authenticate blocks this one. It waits for the context so
  // that the stop falls on this login, and sets the flag last so that the poll cannot overtake the
  // stop.
  std::thread stopper([&] {
    ob_test::WaitUntil([&] { return clui.Context() != nullptr; });
    clui.RequestStop();
    stopped = true;
  });
  EXPECT_NO_THROW(clui.Authenticate(sink));
  stopper.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(clui.WaitForEnd());
  // The sink hears of an end only when the caller was released before it. Here the end itself
  // releases the caller, so nothing is reported.
  EXPECT_EQ(sink->ended.load(), 0);
}

// The driver-message subscription: the event and the one server text with a
// non-zero count reach their sinks; unsubscribing ends the open call.
TEST_F(ScriptedService, SubscriptionDeliversDriverEventsAndServerTextsUntilUnsubscribed) {
  // Separate from the service's lock; it guards what the sinks collect on the subscription's
  // thread.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ctrl::SDriverMessage> events;
  std::vector<std::string> texts;
  ctrl::SetDriverMessageSink([&](const ctrl::SDriverMessage& m) {
    std::lock_guard guard(lock);
    events.push_back(m);
    changed.notify_all();
  });
  ctrl::SetServerMessageSink([&](const std::string& text) {
    std::lock_guard guard(lock);
    texts.push_back(text);
    changed.notify_all();
  });
  // Runs on another thread because the call returns only when the subscription ends.
  auto call = std::async(std::launch::async, [] { ctrl::SubscribeToDriverMessages("7"); });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return !events.empty() && !texts.empty(); }));
    EXPECT_EQ(events[0].userName, "alice");
    EXPECT_EQ(events[0].destinationPort, 65535);
    EXPECT_EQ(events[0].processId, 4242);
    EXPECT_TRUE(events[0].isSigned);
    EXPECT_EQ(texts, std::vector<std::string>{"maintenance at 6"});
  }
  ctrl::UnsubscribeFromDriverMessages("7");
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  EXPECT_NO_THROW(call.get());
  {
    std::lock_guard guard(g_lock);
    const auto pid = static_cast<std::int32_t>(::getpid());
    // The client subscribes under its process id and ends the subscription with the same id.
    EXPECT_EQ(g_subscribers, (std::vector<std::int32_t>{pid, -pid}));
  }
  // The sinks are process-wide and refer to this test's locals, so they are emptied before those
  // go.
  ctrl::SetDriverMessageSink({});
  ctrl::SetServerMessageSink({});
}

}  // namespace
