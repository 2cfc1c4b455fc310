// "New connection" with a server that is not registered yet, end to end and in
// one run, as a person who is not an administrator makes it: the client runs as
// a second local user on the GUI bench's X server (a tray manager the test
// plays); the page's log-in starts the client again through the elevation
// helper, a relay to this test, which runs the request as root; the elevated
// copy asks for the administrator's credentials in its prompt (typed through
// XTest, since this computer is not in the server's realm); the registration
// gets the server's configuration, makes the computer's principal and keytab,
// and starts the instance of the real service under the platform's supervisor;
// that instance takes its settings from the authentication server's stand-in
// on the server's own address, and the session logs in through it. Before
// that, the helper refuses once (the page says why, nothing is registered);
// after it, the session page deletes the server (asked, logged out, removed by
// the elevated copy while the window keeps painting) and a second start quits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "authproto/auth-protocol.h"
#include "authproto/cfg-records.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/kdc_fixture.h"
#include "platform/base/codepage.h"
#include "platform/base/testing/test-user.h"
#include "platform/service/service.h"
#include "platform/ui/testing/bench.h"
#include "programs/client/testing/elevation-relay.h"
#include "programs/client/testing/test-tray.h"
#include "tools/authserver-standin/auth-standin.h"
#include "tools/authserver-standin/kdc-relay.h"
#include "tools/authserver-standin/settings-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"
#include "tools/pktlink-device-standin/device-standin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::ui::testing::CBench;
using platform::ui::testing::CXClient;

constexpr char kRealm[] = "KELVO.TEST";
constexpr char kAdminPassword[] = "Admin-Pass1";
constexpr char kDavePassword[] = "dave-pass-1";
constexpr char kTitleRu[] = "Клиент аутентификации Kelvo";
constexpr char kPromptTitleRu[] = "Добавление сервера авторизации Kelvo";

ob_test::CKdcRealm& Realm() {
  // The program's one realm, before anything starts: its environment is what
  // the supervisor and the service inherit.
  return ob_test::SharedServiceRealm({{"admin", kAdminPassword}, {"dave", kDavePassword}});
}

// A loopback address of this test program's own: the server's KDC takes port
// 88 on it and its authentication link port 3800.
std::string Address() {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(10 + (pid >> 8) % 200) + "." + std::to_string(1 + pid % 250) + ".7";
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Done>
bool Eventually(Done done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The authentication server on its own address: the configuration answer over
// UDP ("OskelPort"), the user-management service that makes the computer's
// principal, the KDC on port 88, and the authentication link on port 3800 that
// answers the registered service's configuration requests besides its logins.
struct Server {
  explicit Server(const std::string& address)
      : address(address), settings(address), umgmt(address), relay(address, Realm().Port()) {
    umgmt.security = authserver_standin::CUmgmtStandin::Security::Gss;
    umgmt.acceptorKeytab = "FILE:" + Realm().DefaultKeytab().string();
    umgmt.makeComputerPrincipal = authserver_standin::CUmgmtStandin::ComputerPrincipalsOf(Realm(), kRealm);
    const auto ip = boost::asio::ip::make_address(address);
    model.networks.entries = {{0x0A4D0200, 0xFFFFFF00, 0}};  // 10.77.2.0/24
    model.krb5.realm = kRealm;
    model.krb5.realms[kRealm] = {{address, "88"}};
    model.realm = kRealm;
    model.authServicePrincipal = "svc";
    model.rarodServicePrincipal = "svc";
    model.startStamp = 1;
    model.authEndpoint = {ip, 3800};
    model.umgmtEndpoint = {ip, umgmt.Port()};
    model.rarodEndpoint = {ip, 3804};
    model.dbPort = "5432";
    model.seenAddress = ip.to_v4().to_uint();
    model.seenEndpoint = {ip, 40000};
    settings.SetScript({{authserver_standin::CSettingsStandin::Answer(model), false}});

    authserver_standin::AuthStandinOptions options;
    options.servicePrincipal = std::string("svc/") + kRealm + "@" + kRealm;
    options.keytab = Realm().DefaultKeytab().string();
    options.firstUserId = 21;
    options.address = address;
    options.port = 3800;
    options.otherMethods = [this](const authserver_standin::Frame& request) {
      authserver_standin::Decision decision;
      if (request.header.method == authproto::kSettingsMethod) {
        decision.payload = authproto::MakeAnswer(model);
      } else if (request.header.method == authproto::kNetworksRequestMethod) {
        decision.payload = authproto::MakeAnswer(model.networks);
      } else {
        decision.kind = authserver_standin::Decision::Kind::Silent;
      }
      return decision;
    };
    auth = std::make_unique<authserver_standin::CAuthStandin>(options);
    authserver_standin::AuthModel levels;
    levels.level = {1, 2, {{1, "one", ""}, {2, "two", ""}}};
    auth->SetModel(levels);
  }
  std::string address;
  authproto::CServiceAndPrincipalSettings model;
  authserver_standin::CSettingsStandin settings;
  authserver_standin::CUmgmtStandin umgmt;
  authserver_standin::CKdcRelay relay;
  std::unique_ptr<authserver_standin::CAuthStandin> auth;
};

// The test's elevation helper: a relay the user's client runs, which hands its
// arguments to this test over a socket; the test runs them as root (the
// realm's keytab variable left out, so the registration's own file decides
// where the computer's keys go) and answers the exit status, which the relay
// ends with.
class CElevation {
 public:
  explicit CElevation(const fs::path& dir) : m_dir(dir) {
    const fs::path socketPath = dir / "relay.sock";
    client_test::WriteElevationRelay(dir / "relay", socketPath);
    m_socket = client_test::ListenForRelays(socketPath);
    m_ready = m_socket >= 0;
    m_thread = std::thread([this] { Serve(); });
  }
  ~CElevation() {
    Hold(false);
    ::shutdown(m_socket, SHUT_RDWR);
    m_thread.join();
    ::close(m_socket);
  }
  bool Ready() const { return m_ready; }
  fs::path Helper() const { return m_dir / "relay"; }
  std::vector<std::vector<std::string>> Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
  }
  // From now on the requests are refused (as a person who dismisses the
  // helper's prompt), or run again.
  void SetRefuse(bool refuse) { m_refuse = refuse; }
  // Held: the next requests wait, before they run, until released.
  void Hold(bool hold) {
    std::lock_guard guard(m_lock);
    m_hold = hold;
    m_released.notify_all();
  }
  // What the runs as root printed.
  std::string Output() { return Read(m_dir / "elevated.out"); }

 private:
  void Serve() {
    for (;;) {
      const int peer = ::accept(m_socket, nullptr, nullptr);
      if (peer < 0) return;
      const std::vector<std::string> args = client_test::ReadRelayRequest(peer);
      {
        std::unique_lock guard(m_lock);
        m_requests.push_back(args);
        m_released.wait_for(guard, std::chrono::seconds(60), [this] { return !m_hold; });
      }
      std::vector<std::string> all = {"/usr/bin/env", "-u", "KRB5_KTNAME"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      const std::string out = (m_dir / "elevated.out").string();
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      int status = 126;
      pid_t pid = 0;
      if (!m_refuse && ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
      }
      posix_spawn_file_actions_destroy(&actions);
      client_test::AnswerRelay(peer, status);
    }
  }

  fs::path m_dir;
  int m_socket = -1;
  bool m_ready = false;
  std::atomic<bool> m_refuse{false};
  std::mutex m_lock;
  std::condition_variable m_released;
  bool m_hold = false;
  std::vector<std::vector<std::string>> m_requests;
  std::thread m_thread;
};

// The services of the bench's machine: the two the instances depend on, then
// whatever the registration installed; all stopped and deleted at the end, and
// the supervisor waited for.
class CServices {
 public:
  CServices() {
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring program =
        L"\"" + (fs::read_symlink("/proc/self/exe").parent_path() / "kelvo-test-service").wstring() + L"\"";
    for (const wchar_t* name : {L"Eventlog", L"Netlogon"}) {
      if (SC_HANDLE s = CreateServiceW(m_scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr))
        CloseServiceHandle(s);
    }
  }
  ~CServices() {
    if (!m_scm) return;
    // The registration's instances go before what they depend on.
    std::vector<std::wstring> names = Names();
    std::stable_partition(names.begin(), names.end(), [](const std::wstring& n) { return n.rfind(L"authsvc", 0) == 0; });
    for (const auto& name : names) {
      if (SC_HANDLE s = OpenServiceW(m_scm, name.c_str(), SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS st{};
        ControlService(s, SERVICE_CONTROL_STOP, &st);
        Eventually([&] { return QueryServiceStatus(s, &st) && st.dwCurrentState == SERVICE_STOPPED; });
        DeleteService(s);
        CloseServiceHandle(s);
      }
    }
    CloseServiceHandle(m_scm);
  }
  bool Open() const { return m_scm != nullptr; }
  std::vector<std::wstring> Names() {
    std::vector<std::wstring> names;
    std::vector<ENUM_SERVICE_STATUSW> buffer(64);
    DWORD needed = 0, returned = 0, resume = 0;
    if (EnumServicesStatusW(m_scm, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW)), &needed, &returned,
                            &resume))
      for (DWORD i = 0; i < returned; ++i) names.emplace_back(buffer[i].lpServiceName);
    return names;
  }
  DWORD State(const wchar_t* name) {
    SC_HANDLE s = OpenServiceW(m_scm, name, SERVICE_QUERY_STATUS);
    if (!s) return 0;
    SERVICE_STATUS st{};
    QueryServiceStatus(s, &st);
    CloseServiceHandle(s);
    return st.dwCurrentState;
  }

 private:
  SC_HANDLE m_scm = nullptr;
};

// True once the supervisor of the machine root has ended (it holds its lock
// for its whole life).
bool SupervisorEnds(const fs::path& root) {
  const auto lock = root / "services/scm.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ended = Eventually([&] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; });
  ::close(fd);
  return ended;
}

std::wstring Registered(const std::wstring& id) {
  std::wstring server;
  try {
    CRegistryKey((L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\" + id).c_str(), HKEY_LOCAL_MACHINE, KEY_READ, false)
        .GetValue(std::wstring(L"AuthsvcInfoServer"), server);
  } catch (const std::exception&) {
    return L"<no key>";
  }
  return server;
}

// Every log under the machine root, for a failure's message.
std::string Logs(const fs::path& root) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    const std::string name = e.path().string();
    if (!e.is_regular_file() || (name.find(".log") == std::string::npos && name.find("/log") == std::string::npos))
      continue;
    all += "--- " + name + "\n" + Read(e.path());
  }
  return all;
}

// A mapped top-level window with the title other than `besides`; 0 when none
// came within the bound.
xcb_window_t OtherWindowTitled(CBench& bench, const std::string& title, xcb_window_t besides) {
  xcb_window_t found = 0;
  Eventually([&] {
    auto* tree = xcb_query_tree_reply(bench.X().Conn(), xcb_query_tree(bench.X().Conn(), bench.X().Root()), nullptr);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (children[i] == besides || bench.Title(children[i]) != title) continue;
      auto* a = xcb_get_window_attributes_reply(bench.X().Conn(),
                                                xcb_get_window_attributes(bench.X().Conn(), children[i]), nullptr);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
      free(a);
    }
    free(tree);
    return found != 0;
  });
  return found;
}

// The window compared with its golden, the server's address (which each run
// chooses) painted over with the colour at the area's corner; grabbed again
// until it matches or the bound passes.
::testing::AssertionResult MatchesWithoutAddress(CBench& bench, xcb_window_t window, const std::string& name,
                                                 platform::ui::testing::CRect address) {
  ::testing::AssertionResult result = ::testing::AssertionFailure() << "nothing grabbed";
  platform::ui::testing::CImage last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    auto image = bench.Window(window);
    if (image.width >= address.x + address.width && image.height >= address.y + address.height) {
      const std::uint32_t background = image.At(address.x, address.y);
      for (int y = address.y; y < address.y + address.height; ++y)
        for (int x = address.x; x < address.x + address.width; ++x)
          image.pixels[static_cast<std::size_t>(y) * image.width + x] = background;
      // Compared once painted: two grabs alike.
      if (image.pixels == last.pixels) {
        result = platform::ui::testing::MatchesGolden(image, name);
        if (result) return result;
      }
      last = std::move(image);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return result;
}

TEST(ClientNewConnection, RefusedThenElevatedThroughThePromptLogsInAndIsDeleted) {
  // The server's KDC takes port 88, and a second local user is made.
  if (::geteuid() != 0) GTEST_SKIP() << "port 88 and a second local user need root";
  Realm();
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  ob_test::CTestUser other;
  ASSERT_TRUE(other.Available());
  const fs::path root = bench.Root();

  // The installation (the service's program), the computer's name, the
  // configuration port, and the driver's control device.
  const fs::path install = root / "install";
  fs::create_directories(install);
  fs::copy_file(AUTHSVC_PROGRAM, install / "authsvc");
  fs::create_directories(root / "security");
  std::ofstream(root / "security/computer-name") << "WS01\n";
  Server server(Address());
  {
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    product.SetValue(std::wstring(L"InstallDir"), install.wstring());
    product.SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
    CRegistryKey logging("SOFTWARE\\Orbeline\\Kelvo\\Logging\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    logging.SetValue(std::string("LoggingLevel"), DWORD{4});
    // The driver's key, where the service keeps the protected networks.
    CRegistryKey(L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  }
  pktlink_standin::CDeviceStandin device;
  std::optional<CServices> services(std::in_place);
  ASSERT_TRUE(services->Open());

  // A folder every user may enter, for the relay and what the runs print.
  const fs::path dir = root / "elevation";
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  CElevation elevation(dir);
  ASSERT_TRUE(elevation.Ready());

  CXClient trayConnection;
  client_test::CTestTray tray(trayConnection);
  tray.Start();
  const std::vector<std::string> asUser = {"--reuid=" + other.UidText(), "--regid=" + other.UidText(),
                                           "--clear-groups", "/usr/bin/env",
                                           "KELVO_ELEVATION_HELPER=" + elevation.Helper().string(), CLIENT_PROGRAM};
  auto program = bench.Start("/usr/bin/setpriv", asUser);
  ASSERT_NE(tray.Dock(), 0u) << program->Output();
  const xcb_window_t top = bench.WaitForWindow(kTitleRu);
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "servers-empty-ru.png"));

  // "New connection": the server's name, the user, the realm and the password.
  EXPECT_TRUE(bench.ClickItem(top, "/body/servers/toolbar/new_connection"));
  EXPECT_TRUE(bench.WindowMatches(top, "session-new-ru.png"));
  // Each field typed once it shows that it has the keyboard: its row changes
  // when its frame and caret are drawn.
  const auto row = [&](int y) {
    const auto image = bench.Window(top);
    std::vector<std::uint32_t> pixels;
    if (y < image.height)
      pixels.assign(image.pixels.begin() + y * image.width, image.pixels.begin() + (y + 1) * image.width);
    return pixels;
  };
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"server", server.address}, {"user", "dave"}, {"realm", kRealm}, {"password", kDavePassword}}) {
    const std::string path = "/body/session/parameters/" + field + "/value";
    const auto at = bench.Item(top, path);
    ASSERT_TRUE(at && at->visible) << path;
    const int y = at->rect.y + at->rect.height / 2;
    const auto before = row(y);
    EXPECT_TRUE(bench.ClickItem(top, path));
    ASSERT_TRUE(Eventually([&] { return row(y) != before; })) << "the " << field << " field never took the keyboard";
    ASSERT_TRUE(bench.Type(text)) << text;
  }
  EXPECT_TRUE(MatchesWithoutAddress(bench, top, "session-new-typed-ru.png", {48, 204, 160, 20}));

  // First the elevation is refused: the page says why and nothing is
  // registered.
  elevation.SetRefuse(true);
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(Eventually([&] { return elevation.Requests().size() == 1; })) << program->Output();
  // The error's header names the server by its address, where the connected
  // page's title does.
  EXPECT_TRUE(MatchesWithoutAddress(bench, top, "session-new-refused-ru.png", {22, 74, 200, 24}));
  EXPECT_EQ(Registered(L"0"), L"<no key>");
  EXPECT_EQ(services->Names(), (std::vector<std::wstring>{L"Eventlog", L"Netlogon"}));

  // Then allowed: the page's log-in once more, with what it keeps.
  elevation.SetRefuse(false);
  ASSERT_TRUE(bench.Keys({"Return"}));

  // The elevated copy asks for the administrator's credentials.
  const xcb_window_t prompt = bench.WaitForWindow(kPromptTitleRu, std::chrono::seconds(30));
  ASSERT_NE(prompt, 0u) << program->Output() << elevation.Output();
  EXPECT_TRUE(bench.WindowMatches(prompt, "credentials-prompt-ru.png"));
  ASSERT_TRUE(Eventually([&] { return bench.X().HasFocus(prompt); }));
  ASSERT_TRUE(bench.Type("admin"));
  ASSERT_TRUE(bench.Keys({"Tab"}));
  ASSERT_TRUE(bench.Type(kAdminPassword));
  ASSERT_TRUE(bench.Keys({"Return"}));

  // The registration, the keytab and the instance appear, and the session
  // logs in through the new instance.
  const std::string dave = std::string("dave@") + kRealm;
  ASSERT_TRUE(Eventually([&] { return server.auth->Principals() == std::vector<std::string>{dave}; },
                         std::chrono::seconds(120)))
      << program->Output() << elevation.Output() << Logs(root) << "registered: " << ToUtf8(Registered(L"0"));
  EXPECT_EQ(Registered(L"0"), ob_str::ToWide(server.address, CP_UTF8));
  EXPECT_TRUE(fs::exists(install / "Kerberos/krb5kt.0"));
  EXPECT_EQ(services->State(L"authsvc"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-connected.png"));
  EXPECT_TRUE(MatchesWithoutAddress(bench, top, "session-new-connected-ru.png", {22, 74, 200, 24}));
  // One elevated run: the program by its full path with the typed name and the
  // error log in the user's own folder.
  const auto requests = elevation.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& asked = requests[1];
  ASSERT_GE(asked.size(), 5u);
  EXPECT_EQ(asked[asked.size() - 5], CLIENT_PROGRAM);
  EXPECT_EQ(asked[asked.size() - 4], "-n");
  EXPECT_EQ(asked[asked.size() - 3], server.address);
  EXPECT_EQ(asked[asked.size() - 2], "-e");
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(asked.back()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.Uid());
  EXPECT_FALSE(fs::exists(asked.back())) << "the error log stays behind";
  // The administrator reached the user-management service.
  const auto seen = server.umgmt.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->introPrincipal, std::string("admin@") + kRealm);

  // Deleting from the session page: asked in a message box ("Подтверждение",
  // OK and Cancel) and answered OK,
  // the session logs out and the elevated copy removes the registration. The
  // window keeps painting while that run is under way: the page shows the
  // log-out, and an area uncovered is painted again.
  elevation.Hold(true);
  EXPECT_TRUE(bench.ClickItem(top, "/body/session/toolbar/delete"));
  const xcb_window_t box = OtherWindowTitled(bench, "Подтверждение", top);
  ASSERT_NE(box, 0u) << "no question before the deletion";
  // The question names the server, whose address differs from run to run (and
  // with its length where the question's lines break): the question's lines are
  // left out of the comparison, the icon, frame and buttons compared.
  EXPECT_TRUE(MatchesWithoutAddress(bench, box, "confirm-delete-ru.png", {70, 26, 340, 50}));
  ASSERT_TRUE(Eventually([&] { return bench.X().HasFocus(box); }));
  ASSERT_TRUE(bench.Keys({"Return"}));
  const auto placed = bench.Geometry(top);
  bench.Move(placed.x + 180, placed.y + 400);  // off the link, over nothing that lights up
  ASSERT_TRUE(Eventually([&] { return elevation.Requests().size() == 3; })) << program->Output();
  EXPECT_TRUE(server.auth->WaitForCalls(authsvc::kDisconnectMethod, 1)) << Logs(root);
  EXPECT_TRUE(MatchesWithoutAddress(bench, top, "session-new-deleting-ru.png", {22, 74, 200, 24}));
  {
    const auto painted = bench.Window(top);
    const auto at = bench.Geometry(top);
    const xcb_window_t cover = bench.X().MakeWindow(XCB_EVENT_MASK_NO_EVENT, at.width, at.height);
    const std::uint32_t place[] = {static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y)};
    xcb_configure_window(bench.X().Conn(), cover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    xcb_map_window(bench.X().Conn(), cover);
    bench.X().Sync();
    xcb_destroy_window(bench.X().Conn(), cover);
    bench.X().Sync();
    // Painted again: as before but for a caret's blink.
    platform::ui::testing::CImage now;
    const bool again = Eventually([&] {
      now = bench.Window(top);
      if (now.pixels.size() != painted.pixels.size()) return false;
      std::size_t differ = 0;
      for (std::size_t i = 0; i < now.pixels.size(); ++i) differ += now.pixels[i] != painted.pixels[i];
      return differ * 200 < now.pixels.size();
    });
    if (!again) {
      platform::ui::testing::WritePng(painted, platform::ui::testing::ShotFolder() + "/deleting-before.png");
      platform::ui::testing::WritePng(now, platform::ui::testing::ShotFolder() + "/deleting-after.png");
    }
    EXPECT_TRUE(again) << "the window was not painted again during the deletion";
  }
  elevation.Hold(false);
  // The session goes, and the list is empty again once the elevated copy has
  // removed the registration (a program's start and its work: slow on a busy
  // machine).
  EXPECT_TRUE(bench.WindowMatches(top, "servers-empty-ru.png", {}, std::chrono::seconds(90)));
  EXPECT_TRUE(Eventually([&] { return Registered(L"0") == L"<no key>"; }));
  EXPECT_EQ(services->Names(), (std::vector<std::wstring>{L"Eventlog", L"Netlogon"}));
  EXPECT_FALSE(fs::exists(install / "Kerberos/krb5kt.0"));
  {
    const auto removal = elevation.Requests()[2];
    ASSERT_GE(removal.size(), 5u);
    EXPECT_EQ(removal[removal.size() - 4], "-d");
    EXPECT_EQ(removal[removal.size() - 3], server.address);
  }
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-disconnected.png"));

  // Quitting, a second start of the same user, ends both with 0.
  std::vector<std::string> quit = asUser;
  quit.push_back("-q");
  auto second = bench.Start("/usr/bin/setpriv", quit);
  EXPECT_EQ(second->Wait(), 0) << second->Output();
  EXPECT_EQ(program->Wait(std::chrono::seconds(60)), 0) << program->Output();

  // What the authentication server was asked on its link, in order: the
  // instance's configuration first, the log-in, the log-out.
  std::vector<std::uint32_t> methods;
  for (const auto& call : server.auth->Calls())
    if (call.method == authsvc::kAuthenticateMethod || call.method == authsvc::kDisconnectMethod)
      methods.push_back(call.method);
  EXPECT_EQ(methods, (std::vector<std::uint32_t>{authsvc::kAuthenticateMethod, authsvc::kDisconnectMethod}));
  bool settingsFirst = false;
  for (const auto& f : server.auth->Link().Frames()) {
    if (f.header.method == authproto::kSettingsMethod) {
      settingsFirst = true;
      break;
    }
    if (f.header.method == authsvc::kAuthenticateMethod) break;
  }
  EXPECT_TRUE(settingsFirst);

  // Stopped before the bench's machine goes.
  program.reset();
  second.reset();
  services.reset();
  EXPECT_TRUE(SupervisorEnds(root));
}

}  // namespace
