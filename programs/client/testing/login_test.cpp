// A log-in as a person makes it, end to end: the authentication engine hosted
// by this test behind its local interfaces (instance 1 of a registration made
// here, the authentication server's stand-in, the test realm's KDC), the real
// client on the GUI bench's X server with a tray manager the test plays. The
// session page logs in with a typed user and password; a server's message comes
// up as a popup; the console link starts the installation's console; the
// server's row in the list shows its links while the pointer is over it, signs
// out with its disconnect and logs in again with its connect (the password
// kept, as "connect automatically" is ticked); second starts change the level,
// sign out, log in with the password on standard input and quit; the
// stand-in's requests, in order, equal a table. The page's console link waits
// for the rights answer of the page's latest update, asked one question at a
// time of a stand-in of the service's session interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "authproto/auth-protocol.h"
#include "authsvc/testing/engine-host.h"
#include "commonlib/registry.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/host/driver-notification.h"
#include "authsvc/host/driver-subscriptions.h"
#include "ctrl/testing/rights-standin.h"
#include "pktlink/pktlink.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "programs/client/testing/test-tray.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CXClient;

constexpr char kTitleRu[] = "Клиент аутентификации Kelvo";
constexpr char kDavePassword[] = "dave-pass-1";
constexpr char kPopupCaption[] = "KelvoClient_D5AD8FE7-6F50-450A-A05B-2C302683B92B";
// The client's views the runs reach, by their paths in its layout: the first
// server's row in the list (its name, and the links shown while the pointer is
// over it), the session page's fields, links and buttons, and the rows of a
// value's drop-down list.
constexpr char kServerName[] = "/body/servers/list/0/status/server";
constexpr char kRowConnect[] = "/body/servers/list/0/status/toolbar/connect";
constexpr char kRowDisconnect[] = "/body/servers/list/0/status/toolbar/disconnect";
constexpr char kUserField[] = "/body/session/parameters/user/value";
constexpr char kPasswordField[] = "/body/session/parameters/password/value";
constexpr char kRealmDown[] = "/body/session/parameters/realm/value/toolbar/down";
constexpr char kLevelDown[] = "/body/session/parameters/level/value/toolbar/down";
constexpr char kAutoLogin[] = "/body/session/parameters/auto_login/box";
constexpr char kConsoleLink[] = "/body/session/parameters/start_console_vsphere";
constexpr char kPageDisconnect[] = "/body/session/toolbar/disconnect";
constexpr char kBack[] = "/header/arrow";
constexpr char kDropDownRow[] = "/value_wnd/value_table/";
// Pictures that differ from their neighbours in a few pixels only.
const platform::ui::testing::CTolerance kExact{};

// The driver's side of the service, as the service's host has it: the events
// the driver queues are read out and go to the programs' subscriptions.
struct DriverSide {
  CPublisher publisher;
  std::atomic<bool> stopped{false};
  authsvc_host::CDriverSubscriptions subscriptions{publisher, [this] { return stopped.load(); }};
  // As the service's stop does: the subscriptions still open (a program that
  // ended without leaving them, as one a failed test stops does) end before the
  // interfaces wait for their calls.
  void Stop() {
    stopped = true;
    publisher.Publish(std::make_shared<StopMessage>(nullptr));
  }
};

struct Side : authsvc::CEngineHost {
  explicit Side(DriverSide& driver)
      : CEngineHost({.rootPrefix = "client",
                     .levels = {{1, "one", ""}, {2, "two", ""}},
                     .registerInstance = true,
                     .useUmgmt = true,
                     .driverMessages = &driver.subscriptions}),
        driver(driver),
        notification(*io, driver.publisher, publisher) {
    // What the service's host writes once it runs: the programs subscribe to
    // the driver's messages of a running instance only.
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
        .SetValue(std::string("Running"), DWORD{1});
  }
  ~Side() {
    notification.Cancel();
    driver.Stop();
  }
  DriverSide& driver;
  authsvc_host::DriverNotification notification;
};

// A connection the driver blocked, queued as the driver queues its events: to
// 192.168.1.9:443 from a process that has ended.
void QueueBlockedConnection() {
  DrvEventRecord event{};
  event.sourceAddress = ::inet_addr("10.0.0.5");
  event.destinationAddress = ::inet_addr("192.168.1.9");
  event.protocol = 6;
  event.sourcePort = htons(40000);
  event.destinationPort = htons(443);
  event.userId = 21;
  event.processId = 0x3FFFFFF0;  // above any process id the system gives
  event.verdict = 3;
  ASSERT_EQ(GenerateEvent(&event), 0u);
}

// Waits, within a bound, for a condition the test cannot be told of.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the field under (x, y) of the window shows the keyboard focus: the
// frame above the point is drawn in the focus colour. Keys typed before the
// click on a field has been taken in would go to the field focused before.
bool FieldHasFocus(CBench& bench, xcb_window_t window, int x, int y) {
  constexpr std::uint32_t kFocusFrame = 0x337ACC;
  const auto image = bench.Window(window);
  if (x < 0 || x >= image.width) return false;
  for (int row = y; row >= 0 && row > y - 24 && row < image.height; --row)
    if (image.At(x, row) == kFocusFrame) return true;
  return false;
}

// Where a view the client lists is drawn: its centre, in the window's own
// coordinates ({-1, -1} while it is not shown).
POINT Centre(CBench& bench, xcb_window_t window, const std::string& path) {
  const auto item = bench.Item(window, path);
  if (!item || !item->visible) return {-1, -1};
  return {item->rect.x + item->rect.width / 2, item->rect.y + item->rect.height / 2};
}

// Whether the field of the view at `path` shows the keyboard focus.
bool FieldHasFocus(CBench& bench, xcb_window_t window, const std::string& path) {
  const POINT at = Centre(bench, window, path);
  return FieldHasFocus(bench, window, at.x, at.y);
}

// Opens a value's drop-down list by its button and picks its row `row`.
bool PickFromDropDown(CBench& bench, xcb_window_t window, const std::string& button, int row, const char* golden) {
  if (!bench.ClickItem(window, button)) return false;
  const bool shown = golden == nullptr || bench.ScreenMatches(golden);
  const xcb_window_t list = bench.WaitForPopup();
  return list != 0 && bench.ClickItem(list, kDropDownRow + std::to_string(row)) && shown;
}

// The client's own log, for a failure's message.
std::string ClientLog(const std::filesystem::path& root) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file() || e.path().string().find("/log") == std::string::npos) continue;
    std::ifstream in(e.path());
    all += "--- " + e.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// The client started without arguments, once its icon is docked in the test's
// tray and its main window is shown.
struct SStartedClient {
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
  xcb_window_t top = 0;
  platform::ui::testing::CRect placed;
};
void StartTheClient(CBench& bench, client_test::CTestTray& tray, SStartedClient* out) {
  out->program = bench.Start(CLIENT_PROGRAM, {});
  ASSERT_NE(tray.Dock(), 0u) << out->program->Output();
  out->top = bench.WaitForWindow(kTitleRu);
  ASSERT_NE(out->top, 0u) << out->program->Output();
  out->placed = bench.Geometry(out->top);
}

// Types "dave" and his password into the session page's fields, each once its
// field shows the focus (the window first has it).
void TypeDavesLogin(CBench& bench, xcb_window_t top, platform::ui::testing::CProgramUnderTest& program) {
  ASSERT_TRUE(Eventually([&] { return bench.X().HasFocus(top); }));
  EXPECT_TRUE(bench.ClickItem(top, kUserField));
  ASSERT_TRUE(Eventually([&] { return FieldHasFocus(bench, top, kUserField); })) << program.Output();
  ASSERT_TRUE(bench.Type("dave"));
  EXPECT_TRUE(bench.ClickItem(top, kPasswordField));
  ASSERT_TRUE(Eventually([&] { return FieldHasFocus(bench, top, kPasswordField) && !FieldHasFocus(bench, top, kUserField); }))
      << program.Output();
  ASSERT_TRUE(bench.Type(kDavePassword));
}

// Where the installation's console is placed.
std::filesystem::path InstallFolder(Side& side) { return side.root.Path() / "install"; }

// The user "dave" in the side's realm (kept from an earlier run on the shared
// realm), and the installation with the console the session page may start;
// gives the user's principal.
std::string AddDaveAndInstallTheConsole(Side& side) {
  try {
    side.realm.AddPrincipal("dave", kDavePassword);
  } catch (const std::exception&) {
    // made by an earlier run on the shared realm
  }
  const std::filesystem::path install = InstallFolder(side);
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(CONSOLE_RECORDER, install / "KelvoAdmin");
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"InstallDir"), install.wstring());
  return "dave@" + side.realm.Realm();
}

TEST(ClientLogin, TypedLoginALevelFromASecondStartSignOutAndQuit) {
  // Each test hosts the service on a machine root of its own, where the
  // process serves the service's endpoints again for the client it starts.
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  DriverSide driver;
  Side side(driver);
  const std::string user = AddDaveAndInstallTheConsole(side);
  // Logins whose rights allow the console.
  auto model = side.standin->Model();
  model.flags = 1;
  side.standin->SetModel(model);
  CXClient trayConnection;
  client_test::CTestTray tray(trayConnection);
  tray.Start();

  SStartedClient started;
  StartTheClient(bench, tray, &started);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto& program = started.program;
  const xcb_window_t top = started.top;
  const auto placedTop = started.placed;
  bench.Move(placedTop.x + 180, placedTop.y + 400);  // over nothing that lights up
  EXPECT_TRUE(bench.WindowMatches(top, "servers-one-ru.png"));

  // Over the row, its buttons show in place of the level; a click on the row
  // opens the server's session page.
  bench.Move(placedTop.x + 100, placedTop.y + 195);
  EXPECT_TRUE(bench.WindowMatches(top, "servers-hover-ru.png"));
  EXPECT_TRUE(bench.ClickItem(top, kServerName));
  EXPECT_TRUE(bench.WindowMatches(top, "session-login-ru.png"));

  // The user and the password typed; Enter is the page's log-in button. (Both
  // in small letters: the bench types a capital with Shift pressed around it,
  // and the layer may read Shift after it was let go.)
  // Each is typed once its field shows the focus.
  TypeDavesLogin(bench, top, *program);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_TRUE(bench.WindowMatches(top, "session-typed-ru.png"));
  // "Connect automatically" ticked: the password stays with the session once
  // it signs out.
  EXPECT_TRUE(bench.ClickItem(top, kAutoLogin));
  EXPECT_TRUE(bench.WindowMatches(top, "session-typed-auto-ru.png"));
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(Eventually([&] { return side.standin->Principals() == std::vector<std::string>{user}; }))
      << program->Output() << side.Log() << ClientLog(side.root.Path());
  EXPECT_TRUE(bench.WindowMatches(top, "session-connected-ru.png"));
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-connected.png"));

  // A message of the server comes up as a popup in the work area's corner.
  side.standin->NotifyMessage(21, "Maintenance at 18:00");
  const xcb_window_t popup = bench.WaitForWindow(kPopupCaption);
  ASSERT_NE(popup, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(popup, "popup-server-ru.png"));
  const auto placed = bench.Geometry(popup);
  EXPECT_EQ(placed.x + placed.width, 1024 - 10);
  EXPECT_EQ(placed.y + placed.height, 768 - 10);
  // Left alone, it goes after its time.
  EXPECT_TRUE(Eventually([&] {
    auto* a = xcb_get_window_attributes_reply(bench.X().Conn(), xcb_get_window_attributes(bench.X().Conn(), popup), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return !shown;
  }));

  // A connection the driver blocked comes up as a popup too.
  QueueBlockedConnection();
  const xcb_window_t blocked = bench.WaitForWindow(kPopupCaption);
  ASSERT_NE(blocked, 0u) << program->Output() << side.Log();
  EXPECT_TRUE(bench.WindowMatches(blocked, "popup-blocked-ru.png"));
  EXPECT_TRUE(Eventually([&] {
    auto* a = xcb_get_window_attributes_reply(bench.X().Conn(), xcb_get_window_attributes(bench.X().Conn(), blocked), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return !shown;
  }));

  // The console link starts the installation's console by its full path with
  // "-i" and the registration's key.
  EXPECT_TRUE(bench.ClickItem(top, kConsoleLink));
  const std::filesystem::path args = InstallFolder(side) / "KelvoAdmin.args";
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(args) && std::filesystem::file_size(args) > 0; }))
      << program->Output();
  {
    std::ifstream in(args);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "-i\n1\n");
  }

  // The level list offers the server's levels; the second one is asked for.
  EXPECT_TRUE(PickFromDropDown(bench, top, kLevelDown, 1, "session-levels-ru.png"));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kNewLevelRequestMethod, 1)) << program->Output();
  bench.Move(placedTop.x + 180, placedTop.y + 400);  // over nothing that lights up
  EXPECT_TRUE(bench.WindowMatches(top, "session-level-two-ru.png"));

  // Back in the list, the connected row offers its disconnect (and no
  // connect) while the pointer is over it, and signs out with it. (The rows'
  // pictures differ in a few texts and an icon only: they are compared
  // exactly.)
  EXPECT_TRUE(bench.ClickItem(top, kBack));
  EXPECT_TRUE(bench.WindowMatches(top, "servers-connected-ru.png", kExact));
  bench.Move(placedTop.x + 100, placedTop.y + 195);
  EXPECT_TRUE(bench.WindowMatches(top, "servers-hover-connected-ru.png", kExact));
  EXPECT_TRUE(bench.ClickItem(top, kRowDisconnect));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kDisconnectMethod, 1)) << program->Output();
  // The sign-out's end is told by its notification; the row then offers the
  // connect again (and still names the user).
  ASSERT_NE(bench.WaitForWindow(kPopupCaption), 0u) << program->Output();
  bench.Move(placedTop.x + 100, placedTop.y + 195);
  EXPECT_TRUE(bench.WindowMatches(top, "servers-hover-signed-out-ru.png", kExact));
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-disconnected.png"));
  // The row's connect logs in again with the password the session kept,
  // without the page.
  EXPECT_TRUE(bench.ClickItem(top, kRowConnect));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kAuthenticateMethod, 2)) << program->Output();
  bench.Move(placedTop.x + 100, placedTop.y + 195);
  EXPECT_TRUE(bench.WindowMatches(top, "servers-hover-connected-ru.png", kExact));
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-connected.png"));
  // A second start changes the level (and, without "-a", switches "connect
  // automatically" off).
  auto level = bench.Start(CLIENT_PROGRAM, {"-s", "127.0.0.1", "-l", "1"});
  EXPECT_EQ(level->Wait(), 0) << level->Output() << program->Output();
  // Another second start signs out.
  auto signOut = bench.Start(CLIENT_PROGRAM, {"-s", "127.0.0.1", "-o"});
  EXPECT_EQ(signOut->Wait(), 0) << signOut->Output();
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-disconnected.png"));
  // A second start logs in with the password on its standard input, and ends
  // with the log-in's result; with "hide on connect" set the window goes to the
  // tray; quitting the first then logs out.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"ClientHideOnConnect"), DWORD{1});
  auto login = bench.Start("/bin/sh", {"-c", std::string("printf '%s\\n' '") + kDavePassword + "' | '" + CLIENT_PROGRAM +
                                                 "' -s 127.0.0.1 -u " + user + " -p -"});
  EXPECT_EQ(login->Wait(), 0) << login->Output();
  EXPECT_TRUE(Eventually([&] {
    auto* a = xcb_get_window_attributes_reply(bench.X().Conn(), xcb_get_window_attributes(bench.X().Conn(), top), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return !shown;
  })) << "the window stays up after the log-in";
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-connected.png"));
  auto quit = bench.Start(CLIENT_PROGRAM, {"-q"});
  EXPECT_EQ(quit->Wait(), 0) << quit->Output();
  EXPECT_EQ(program->Wait(), 0) << program->Output();

  // What the authentication server was asked, in order.
  struct Row {
    std::uint32_t method;
    std::string principal;
    std::int32_t level;
  };
  const std::vector<Row> expected = {{authsvc::kAuthenticateMethod, user, 0},
                                     {authsvc::kNewLevelRequestMethod, "", 2},
                                     {authsvc::kDisconnectMethod, "", 0},    // the row's disconnect
                                     {authsvc::kAuthenticateMethod, user, 0},  // the row's connect
                                     {authsvc::kNewLevelRequestMethod, "", 1},
                                     {authsvc::kDisconnectMethod, "", 0},    // the second start's sign-out
                                     {authsvc::kAuthenticateMethod, user, 0},  // the password on standard input
                                     {authsvc::kDisconnectMethod, "", 0}};   // the quit
  std::vector<Row> seen;
  for (const auto& call : side.standin->Calls())
    if (call.method == authsvc::kAuthenticateMethod || call.method == authsvc::kNewLevelRequestMethod ||
        call.method == authsvc::kDisconnectMethod)
      seen.push_back({call.method, call.login.principal, call.level});
  ASSERT_EQ(seen.size(), expected.size()) << side.Log();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].method) << "request " << i;
    EXPECT_EQ(seen[i].principal, expected[i].principal) << "request " << i;
    EXPECT_EQ(seen[i].level, expected[i].level) << "request " << i;
  }
}

// The session page's console link while the service's answer about the
// session's rights is held (the service's session interface is the test's
// stand-in, which answers each question with the flags the test gives): the
// connected page draws no console link until the answer for its latest update
// is in. A level change while the first answer is held updates the page twice
// more and sends no second question; that first answer, released, would allow
// the link but answers an earlier update, so the page still draws none; the
// one question that follows it is for the latest update, and its answer shows
// the link. Two questions in all.
TEST(ClientLogin, TheConsoleLinkWaitsForTheRightsAnswerOfThePagesLatestUpdate) {
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  DriverSide driver;
  Side side(driver);
  const std::string user = AddDaveAndInstallTheConsole(side);
  ctrl_test::CRightsStandin rights(L"1", authsvc::SessionInterface());
  CXClient trayConnection;
  client_test::CTestTray tray(trayConnection);
  tray.Start();

  SStartedClient started;
  StartTheClient(bench, tray, &started);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto& program = started.program;
  const xcb_window_t top = started.top;
  const auto placedTop = started.placed;
  bench.Move(placedTop.x + 180, placedTop.y + 400);  // over nothing that lights up
  EXPECT_TRUE(bench.WindowMatches(top, "servers-one-ru.png"));
  EXPECT_TRUE(bench.ClickItem(top, kServerName));
  EXPECT_TRUE(bench.WindowMatches(top, "session-login-ru.png"));
  TypeDavesLogin(bench, top, *program);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(Eventually([&] { return side.standin->Principals() == std::vector<std::string>{user}; }))
      << program->Output() << side.Log() << ClientLog(side.root.Path());

  // Connected, the question held: the page draws no console link.
  ASSERT_TRUE(rights.WaitForQuestions(1)) << program->Output();
  bench.Move(placedTop.x + 180, placedTop.y + 400);
  EXPECT_TRUE(bench.WindowMatches(top, "session-connected-held-ru.png", kExact));
  // The level change, while the question is out: no second question. (Its
  // list is opened once the log-in's notification has gone.)
  const xcb_window_t connected = bench.WaitForWindow(kPopupCaption);
  ASSERT_NE(connected, 0u) << program->Output();
  EXPECT_TRUE(Eventually([&] {
    auto* a = xcb_get_window_attributes_reply(bench.X().Conn(), xcb_get_window_attributes(bench.X().Conn(), connected), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return !shown;
  }));
  EXPECT_TRUE(PickFromDropDown(bench, top, kLevelDown, 1, nullptr));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kNewLevelRequestMethod, 1)) << program->Output();
  bench.Move(placedTop.x + 180, placedTop.y + 400);
  EXPECT_TRUE(bench.WindowMatches(top, "session-level-two-held-ru.png", kExact));
  EXPECT_EQ(rights.Questions(), 1);

  // The first answer allows the link, but answers an earlier update: the page
  // still draws none once the question after it has gone out (the answer is
  // posted to the page before that question is asked).
  rights.Answer(1);
  ASSERT_TRUE(rights.WaitForQuestions(2)) << program->Output();
  // (The look-up is answered on the window thread after what was posted to it
  // before, the dropped answer among them.)
  const auto link = bench.Item(top, kConsoleLink);
  ASSERT_TRUE(link.has_value()) << program->Output();
  EXPECT_FALSE(link->visible);
  EXPECT_TRUE(bench.WindowMatches(top, "session-level-two-held-ru.png", kExact));
  // The answer for the latest update shows the link.
  rights.Answer(1);
  EXPECT_TRUE(bench.WindowMatches(top, "session-level-two-ru.png", kExact));
  EXPECT_EQ(rights.Questions(), 2);

  auto quit = bench.Start(CLIENT_PROGRAM, {"-q"});
  EXPECT_EQ(quit->Wait(), 0) << quit->Output();
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(rights.Questions(), 2) << "the sign-out's pages show no console link";
}

}  // namespace

namespace {


// The server's instance offers two realms and names the first the server's:
// the page shows that one, its list offers both, and the one chosen from it is
// the realm the user logs in to. A quit that comes while a log-in is about to
// end logs out all the same.
TEST(ClientLogin, TheRealmChosenFromTheInstancesListIsTheOneLoggedInTo) {
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  DriverSide driver;
  Side side(driver);
  try {
    side.realm.AddPrincipal("dave", kDavePassword);
  } catch (const std::exception&) {
    // made by an earlier run on the shared realm
  }
  const std::string realm = side.realm.Realm();
  const std::string user = "dave@" + realm;
  {
    CRegistryKey instance(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false);
    instance.SetValue(std::string("KelvoRealm"), std::string("BRANCH.TEST"));
    instance.SetValue(std::string("Realms"), std::vector<std::string>{"BRANCH.TEST", realm});
  }
  CXClient trayConnection;
  client_test::CTestTray tray(trayConnection);
  tray.Start();

  SStartedClient started;
  StartTheClient(bench, tray, &started);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto& program = started.program;
  const xcb_window_t top = started.top;
  const auto placedTop = started.placed;
  // The server's row is clicked once the list shows it.
  bench.Move(placedTop.x + 180, placedTop.y + 440);  // over nothing that lights up
  EXPECT_TRUE(bench.WindowMatches(top, "servers-one-ru.png"));
  bench.Move(placedTop.x + 100, placedTop.y + 195);
  EXPECT_TRUE(bench.WindowMatches(top, "servers-hover-ru.png"));
  // (The pointer stays where it clicked until the click has been taken.)
  EXPECT_TRUE(bench.ClickItem(top, kServerName));
  EXPECT_TRUE(bench.WindowMatches(top, "session-realms-ru.png")) << ClientLog(side.root.Path());
  ASSERT_TRUE(Eventually([&] { return bench.X().HasFocus(top); }));
  // The list opens with its button.
  EXPECT_TRUE(PickFromDropDown(bench, top, kRealmDown, 1, "session-realm-list-ru.png"));
  EXPECT_TRUE(bench.WindowMatches(top, "session-login-ru.png"));

  EXPECT_TRUE(bench.ClickItem(top, kUserField));
  ASSERT_TRUE(Eventually([&] { return FieldHasFocus(bench, top, kUserField); })) << program->Output();
  ASSERT_TRUE(bench.Type("dave"));
  EXPECT_TRUE(bench.ClickItem(top, kPasswordField));
  ASSERT_TRUE(Eventually([&] { return FieldHasFocus(bench, top, kPasswordField) && !FieldHasFocus(bench, top, kUserField); }))
      << program->Output();
  ASSERT_TRUE(bench.Type(kDavePassword));
  bench.Move(placedTop.x + 180, placedTop.y + 440);
  EXPECT_TRUE(bench.WindowMatches(top, "session-typed-ru.png"));
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(Eventually([&] { return side.standin->Principals() == std::vector<std::string>{user}; }))
      << program->Output() << side.Log() << ClientLog(side.root.Path());
  // The page shows the session connected; a second log-in is quit at once,
  // while the session still says "connecting": the quit logs it out all the
  // same.
  EXPECT_TRUE(bench.WindowMatches(top, "session-realm-connected-ru.png"));
  EXPECT_TRUE(bench.ClickItem(top, kPageDisconnect));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kDisconnectMethod, 1)) << program->Output();
  // Signed out, the page keeps the user and the realm and asks for the
  // password again.
  ASSERT_TRUE(Eventually([&] {
    return bench.ClickItem(top, kPasswordField) && FieldHasFocus(bench, top, kPasswordField);
  })) << program->Output();
  ASSERT_TRUE(bench.Type(kDavePassword));
  bench.Move(placedTop.x + 180, placedTop.y + 440);
  EXPECT_TRUE(bench.WindowMatches(top, "session-typed-ru.png"));
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(side.standin->WaitForCalls(authsvc::kAuthenticateMethod, 2)) << program->Output();
  auto quit = bench.Start(CLIENT_PROGRAM, {"-q"});
  EXPECT_EQ(quit->Wait(), 0) << quit->Output();
  EXPECT_EQ(program->Wait(), 0) << program->Output();

  // What the authentication server was asked, in order: the log-in in the
  // realm chosen, and the log-out of the quit.
  struct Row {
    std::uint32_t method;
    std::string principal;
  };
  const std::vector<Row> expected = {{authsvc::kAuthenticateMethod, user},
                                     {authsvc::kDisconnectMethod, ""},
                                     {authsvc::kAuthenticateMethod, user},
                                     {authsvc::kDisconnectMethod, ""}};
  std::vector<Row> seen;
  for (const auto& call : side.standin->Calls())
    if (call.method == authsvc::kAuthenticateMethod || call.method == authsvc::kDisconnectMethod)
      seen.push_back({call.method, call.login.principal});
  ASSERT_EQ(seen.size(), expected.size()) << side.Log();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].method) << "request " << i;
    EXPECT_EQ(seen[i].principal, expected[i].principal) << "request " << i;
  }
}

}  // namespace
