// The client's registration branch run as a process, end to end: the server's
// configuration from the UDP stand-in, the computer principal made by the
// user-management stand-in in the test's KDC realm, the service instances under
// the platform's supervisor running the real authsvc program, and removal.
#include "client/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/testing/run-program.h"
#include "kerberos/testing/kdc_fixture.h"
#include "platform/base/codepage.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/service/testing/service_fixture.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "tools/authserver-standin/kdc-relay.h"
#include "tools/authserver-standin/settings-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using authserver_standin::CKdcRelay;
using authserver_standin::CSettingsStandin;
using authserver_standin::CUmgmtStandin;
using platform::svc::testing::WaitFor;

constexpr char kRealm[] = "KELVO.TEST";
constexpr char kAdminPassword[] = "Admin-Pass1";

ob_test::CKdcRealm& Realm() {
  // The program's one realm (the Kerberos library reads its configuration once per
  // process), set up on first use and removed when the tests have run.
  return ob_test::SharedServiceRealm({{"admin", kAdminPassword}});
}

// A loopback address of this test program's own, so port 88 is free on it.
std::string Address(int n) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(10 + (pid >> 8) % 200) + "." + std::to_string(1 + pid % 250) + "." +
         std::to_string(n);
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One authentication server: its configuration answer, its user-management
// service and its KDC, all on one address.
struct Server {
  explicit Server(const std::string& address)
      : address(address), settings(address), umgmt(address), relay(address, Realm().Port()) {
    umgmt.security = CUmgmtStandin::Security::Gss;
    umgmt.acceptorKeytab = "FILE:" + Realm().DefaultKeytab().string();
    umgmt.makeComputerPrincipal = CUmgmtStandin::ComputerPrincipalsOf(Realm(), kRealm);
    authproto::SettingsPrefix s;
    s.realm = kRealm;
    s.krb5.realm = kRealm;
    s.krb5.realms[kRealm] = {{address, "88"}};
    s.rarodServicePrincipal = "svc";
    s.authServicePrincipal = "oskel/server";
    const auto ip = boost::asio::ip::make_address(address);
    s.authEndpoint = {ip, 3801};
    s.umgmtEndpoint = {ip, umgmt.Port()};
    s.rarodEndpoint = {ip, 3804};
    s.seenEndpoint = {ip, 40000};
    s.seenAddress = ip.to_v4().to_uint();
    settings.SetScript({{CSettingsStandin::Answer(s), false}});
  }
  std::string address;
  CSettingsStandin settings;
  CUmgmtStandin umgmt;
  CKdcRelay relay;
};

class ClientRegistration : public platform::svc::testing::CServiceFixture {
 protected:
  void SetUp() override {
    // A server's KDC is played on port 88 of a loopback address of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "port 88 needs root";
    Realm();
    m_install = m_root / "install";
    fs::create_directories(m_install);
    fs::copy_file(AUTHSVC_PROGRAM, m_install / "authsvc");
    fs::create_directories(m_root / "security");
    std::ofstream(m_root / "security/computer-name") << "WS01\n";
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    product.SetValue(std::wstring(L"InstallDir"), m_install.wstring());
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m_scm, nullptr);
    for (const wchar_t* name : {L"Eventlog", L"Netlogon"}) {
      SC_HANDLE s = Install(m_scm, name);
      ASSERT_NE(s, nullptr);
      CloseServiceHandle(s);
    }
  }
  void TearDown() override {
    // The instances the registrations made go before what they depend on.
    for (const auto& name : Services()) {
      if (name.rfind(L"authsvc", 0) == 0) m_installed.insert(m_installed.begin(), name);
    }
    CloseServiceHandle(m_scm);
    CServiceFixture::TearDown();
  }

  // The program without the realm's keytab variable, so the registration's
  // configuration file decides where the computer's keys go.
  ob_test::ProgramRun Client(const std::vector<std::string>& args, const std::string& input = {}) {
    // The error log exists before the run, as the client that starts one makes it.
    std::ofstream(m_root / "error.log", std::ios::app).flush();
    std::vector<std::string> all = {"-u", "KRB5_KTNAME", CLIENT_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    return ob_test::RunProgram("/usr/bin/env", all, input);
  }
  ob_test::ProgramRun Add(Server& server) {
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
        .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
    return Client({"-n", server.address, "-e", (m_root / "error.log").string(), "--admin", "--username", "Admin",
                   "--pswd", "-"},
                  std::string(kAdminPassword) + "\n");
  }

  std::vector<std::wstring> Services() {
    std::vector<std::wstring> names;
    std::vector<ENUM_SERVICE_STATUSW> buffer(64);
    DWORD needed = 0, returned = 0, resume = 0;
    if (EnumServicesStatusW(m_scm, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW)), &needed, &returned,
                            &resume)) {
      for (DWORD i = 0; i < returned; ++i) names.emplace_back(buffer[i].lpServiceName);
    }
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
  std::wstring Dependencies(const wchar_t* name) {
    SC_HANDLE s = OpenServiceW(m_scm, name, SERVICE_QUERY_CONFIG);
    std::vector<std::uint8_t> buffer(8192);
    DWORD needed = 0;
    std::wstring out;
    if (s && QueryServiceConfigW(s, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), 8192, &needed)) {
      for (const wchar_t* p = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->lpDependencies; p && *p;
           p += std::wcslen(p) + 1) {
        out += std::wstring(p) + L";";
      }
    }
    if (s) CloseServiceHandle(s);
    return out;
  }
  std::vector<BYTE> FailureActions(const std::wstring& name) {
    std::vector<BYTE> value;
    CRegistryKey((L"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), HKEY_LOCAL_MACHINE, KEY_READ, false)
        .GetValue(std::wstring(L"FailureActions"), value);
    return value;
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
  bool AuthsvcKey() {
    std::vector<std::wstring> keys;
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_READ, false).EnumKeys(keys);
    return std::find(keys.begin(), keys.end(), L"authsvc") != keys.end();
  }
  std::wstring StoredPrincipal() {
    std::wstring value = L"<none>";
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_READ, false)
        .GetValue(std::wstring(L"AuthsvcPrincipal"), value);
    return value;
  }
  // The files of the install folder but the program.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(m_install)) {
      const std::string rel = fs::relative(e.path(), m_install).string();
      if (rel != "authsvc" && rel.rfind("Logs", 0) != 0) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path m_install;
  SC_HANDLE m_scm = nullptr;
};

TEST_F(ClientRegistration, AddsTwoServersAndRemovesThem) {
  Server first(Address(1));
  const auto added = Add(first);
  ASSERT_EQ(added.status, 0) << added.err << Read(m_root / "error.log");

  EXPECT_EQ(Registered(L"0"), ob_str::ToWide(first.address, CP_UTF8));
  EXPECT_EQ(StoredPrincipal(), L"ws01");
  const std::string config = Read(m_install / "krb5.0.ini");
  EXPECT_NE(config.find("\tdefault_realm = KELVO.TEST\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("\t\tkdc = " + first.address + ":88\r\n"), std::string::npos) << config;
  EXPECT_EQ(Files(), (std::vector<std::string>{"Kerberos", "Kerberos/krb5kt.0", "krb5.0.ini"}));
  // The administrator reached the user-management service with the realm in
  // capitals, and asked for the computer's account to be reused.
  const auto seen = first.umgmt.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->introPrincipal, "admin@KELVO.TEST");
  EXPECT_EQ(seen->strings, std::vector<std::string>{"ws01"});
  EXPECT_EQ(seen->numbers, std::vector<std::uint32_t>{1});

  // The keytab gets a ticket of the computer's principal.
  std::string output;
  EXPECT_EQ(ob_test::RunProgram({"/usr/bin/kinit", "-k", "-t", (m_install / "Kerberos/krb5kt.0").string(), "-c",
                                 "FILE:" + (m_root / "computer.ccache").string(), "ws01$@KELVO.TEST"},
                                "", &output),
            0)
      << output;

  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc") == SERVICE_RUNNING; }));
  EXPECT_EQ(Dependencies(L"authsvc"), L"Eventlog;");
  const std::vector<BYTE> actions = FailureActions(L"authsvc");
  ASSERT_EQ(actions.size(), 44u);
  EXPECT_EQ(actions[12], 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(actions[20 + 8 * i], 1);                                                          // restart
    EXPECT_EQ(actions[24 + 8 * i] | actions[25 + 8 * i] << 8 | actions[26 + 8 * i] << 16, 300000);  // after 5 min
  }

  // A second server gets the next id and an instance beside the first.
  Server second(Address(2));
  const auto again = Add(second);
  ASSERT_EQ(again.status, 0) << again.err << Read(m_root / "error.log");
  EXPECT_EQ(Registered(L"1"), ob_str::ToWide(second.address, CP_UTF8));
  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc1") == SERVICE_RUNNING; }));
  EXPECT_EQ(State(L"authsvc"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(fs::exists(m_install / "Kerberos/krb5kt.1"));

  // The same server once more is refused, in the client's words (Russian, as
  // a person's run under the tests' locale): its address is registered.
  EXPECT_EQ(Add(first).status, 0x80004005 & 0xFF);
  EXPECT_EQ(Read(m_root / "error.log"), "Указанный сервер авторизации уже добавлен под именем " + first.address + "\n");

  // Removal.
  const auto removed = Client({"-d", first.address, "-e", (m_root / "error.log").string()});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(Registered(L"0"), L"<no key>");
  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc") == 0; }));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Kerberos", "Kerberos/krb5kt.1", "krb5.1.ini"}));
  ASSERT_EQ(Client({"-d", second.address}).status, 0);
  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc1") == 0; }));
  EXPECT_EQ(Files(), std::vector<std::string>{"Kerberos"});
  // What stays: the principal's name and the parent key.
  EXPECT_EQ(StoredPrincipal(), L"ws01");
  EXPECT_TRUE(AuthsvcKey());
  // Removing an unknown server fails with 1168 (its low byte) and changes nothing.
  EXPECT_EQ(Client({"-d", first.address}).status, 1168 & 0xFF);
}

// The window that has the keyboard, as the screen shows it, compared with a
// golden once the program has painted it (two grabs alike and not blank), or
// until it matches, within a bound.
::testing::AssertionResult PromptMatches(platform::ui::testing::CXClient& x, const std::string& name) {
  platform::ui::testing::SetGoldenFolders(CLIENT_GOLDENS, CLIENT_SHOTS);
  platform::ui::testing::CImage last;
  ::testing::AssertionResult result = ::testing::AssertionFailure() << "no window to grab";
  for (int i = 0; i < 400; ++i) {
    auto* f = xcb_get_input_focus_reply(x.Conn(), xcb_get_input_focus(x.Conn()), nullptr);
    const xcb_window_t win = f ? f->focus : 0;
    free(f);
    auto* g = xcb_get_geometry_reply(x.Conn(), xcb_get_geometry(x.Conn(), win), nullptr);
    if (g) {
      platform::ui::testing::CImage image{g->width, g->height, x.Image(win, g->width, g->height)};
      free(g);
      const bool blank = std::all_of(image.pixels.begin(), image.pixels.end(),
                                     [&](std::uint32_t p) { return image.pixels.empty() || p == image.pixels[0]; });
      if (!blank && image.pixels == last.pixels) {
        result = platform::ui::testing::MatchesGolden(image, name);
        if (result) return result;
      }
      last = image;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return result;
}

// The run as the servers page starts it: no credentials on its command line,
// so it asks in the credentials prompt on the display (typed here through
// XTest). Cancelled, nothing is registered and the run ends with the low byte
// of 1223; answered, the server is registered with the computer's principal.
TEST_F(ClientRegistration, ThePromptTakesTheAdministratorsCredentials) {
  try {
    Realm().AddPrincipal("boss", "bosspass1");
  } catch (const std::exception&) {
    // made by an earlier run on the shared realm
  }
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
  setenv("FONTCONFIG_FILE", CLIENT_FONTS_CONF, 1);
  platform::ui::testing::CXClient x;
  Server server(Address(3));
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
  const auto run = [&](const std::function<void()> answer) {
    std::ofstream(m_root / "error.log", std::ios::trunc).flush();
    pid_t pid = 0;
    std::vector<std::string> args = {"/usr/bin/env", "-u", "KRB5_KTNAME", CLIENT_PROGRAM, "-n", server.address, "-e",
                                     (m_root / "error.log").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The prompt takes the keyboard once it is up.
    const bool up = WaitFor([&] {
      auto* f = xcb_get_input_focus_reply(x.Conn(), xcb_get_input_focus(x.Conn()), nullptr);
      const bool prompt = f && f->focus != XCB_NONE && f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != x.Root();
      free(f);
      return prompt;
    });
    EXPECT_TRUE(up) << "no prompt came up";
    if (up) answer();
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const auto type = [&](const std::string& text) {
    for (const char c : text) x.Tap(platform::ui::testing::CXClient::KeyOf(c));
  };
  constexpr std::uint8_t kTab = 23, kReturn = 36, kEscape = 9;

  EXPECT_EQ(run([&] { x.Tap(kEscape); }), 1223 & 0xFF) << Read(m_root / "error.log");
  EXPECT_EQ(Registered(L"0"), L"<no key>");

  const int added = run([&] {
    EXPECT_TRUE(PromptMatches(x, "credentials-prompt-ru.png"));
    type("boss");
    x.Tap(kTab);
    type("bosspass1");
    x.Tap(kReturn);
  });
  ASSERT_EQ(added, 0) << Read(m_root / "error.log");
  EXPECT_EQ(Registered(L"0"), ob_str::ToWide(server.address, CP_UTF8));
  EXPECT_EQ(StoredPrincipal(), L"ws01");
  EXPECT_TRUE(fs::exists(m_install / "Kerberos/krb5kt.0"));
}

TEST_F(ClientRegistration, AFailureAtTheComputerPrincipalLeavesTheMachineAsItWas) {
  Server server(Address(3));
  server.umgmt.transport = {0x2A, "refused by the test"};
  const auto run = Add(server);
  EXPECT_EQ(run.status, 0x2A) << run.err;
  EXPECT_NE(Read(m_root / "error.log").find("refused by the test"), std::string::npos);
  EXPECT_FALSE(AuthsvcKey());
  EXPECT_EQ(StoredPrincipal(), L"<none>");
  EXPECT_TRUE(Files().empty()) << Files().size();
  const auto services = Services();
  EXPECT_EQ(services, (std::vector<std::wstring>{L"Eventlog", L"Netlogon"}));
}

TEST_F(ClientRegistration, ADomainComputerRegistersWithoutAPrincipalAndWaitsForTheDomainLogon) {
  std::ofstream(m_root / "security/dns-domain") << "kelvo.test\n";
  Server server(Address(4));
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
  const auto added = Client({"-n", server.address, "-e", (m_root / "error.log").string()});
  ASSERT_EQ(added.status, 0) << added.err << Read(m_root / "error.log");
  EXPECT_EQ(server.umgmt.Accepted(), 0u);
  EXPECT_EQ(StoredPrincipal(), L"<none>");
  EXPECT_EQ(Files(), std::vector<std::string>{"krb5.0.ini"});
  EXPECT_NE(Read(m_install / "krb5.0.ini").find("default_realm = KELVO.TEST\r\n"), std::string::npos);
  EXPECT_EQ(Dependencies(L"authsvc"), L"Eventlog;Netlogon;");
  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc") == SERVICE_RUNNING; }));
}

// Runs killed midway leave registrations half done; the next run mends them: an
// add that made its key and configuration but not its service is undone and
// made again, and a removal that took the key but not the service is finished.
TEST_F(ClientRegistration, HalfDoneRegistrationsAreMendedByTheNextRun) {
  std::ofstream(m_root / "security/dns-domain") << "kelvo.test\n";
  Server server(Address(5));
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
  const std::wstring name(server.address.begin(), server.address.end());
  // The add killed before its service: key, a cut configuration, a backup.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\0", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"AuthsvcInfoServer"), name);
  std::ofstream(m_install / "krb5.0.ini") << "[libdefaults]\r\n\tdefault_re";
  std::ofstream(m_install / "krb5.0.iniAbCdEfGh.bak") << "older";
  const auto added = Client({"-n", server.address, "-e", (m_root / "error.log").string()});
  ASSERT_EQ(added.status, 0) << added.err << Read(m_root / "error.log");
  EXPECT_EQ(Registered(L"0"), name);
  EXPECT_EQ(Files(), std::vector<std::string>{"krb5.0.ini"});
  EXPECT_NE(Read(m_install / "krb5.0.ini").find("default_realm = KELVO.TEST\r\n"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return State(L"authsvc") == SERVICE_RUNNING; }));

  // The removal killed after the key went: the service is still there.
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .DeleteKey(std::wstring(L"0"));
  std::filesystem::rename(m_install / "krb5.0.ini", m_install / "krb5.0.iniQwErTyUi.bak");
  const auto removed = Client({"-d", server.address, "-e", (m_root / "error.log").string()});
  EXPECT_EQ(removed.status, 0) << removed.err << Read(m_root / "error.log");
  EXPECT_TRUE(WaitFor([&] { return Services() == std::vector<std::wstring>{L"Eventlog", L"Netlogon"}; }));
  EXPECT_TRUE(Files().empty()) << Files().size();
}

// Adds and removals killed at random moments: the next run always ends with the
// server registered (an add) or gone (a removal), and a removal then leaves
// nothing behind: no key, no service, no file of the registration.
TEST_F(ClientRegistration, KilledRunsAreFinishedOrUndoneByTheNext) {
  std::ofstream(m_root / "security/dns-domain") << "kelvo.test\n";
  Server server(Address(6));
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
  const std::string log = (m_root / "error.log").string();
  const auto killed = [&](const char* verb) {
    std::ofstream(log, std::ios::app).flush();
    ob_test::RunAndKill(
        [&](const auto&) {
          ::execl("/usr/bin/env", "env", "-u", "KRB5_KTNAME", CLIENT_PROGRAM, verb, server.address.c_str(), "-e",
                  log.c_str(), static_cast<char*>(nullptr));
          ::_exit(127);
        },
        ob_test::RandomDelay(std::chrono::milliseconds(20), std::chrono::milliseconds(600)));
  };
  const auto clean = [&](int round) {
    EXPECT_TRUE(WaitFor([&] { return Services() == std::vector<std::wstring>{L"Eventlog", L"Netlogon"}; }))
        << "round " << round;
    EXPECT_TRUE(Files().empty()) << "round " << round << ": " << (Files().empty() ? "" : Files().front());
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    killed("-n");
    const auto added = Client({"-n", server.address, "-e", log});
    // E_FAIL, the address registered: the killed add had finished.
    EXPECT_TRUE(added.status == 0 ||
                (added.status == (E_FAIL & 0xFF) &&
                 Read(m_root / "error.log").rfind("Указанный сервер авторизации уже добавлен", 0) == 0))
        << "round " << round << ": " << added.status << " " << added.err << Read(m_root / "error.log");
    EXPECT_EQ(Registered(L"0"), ob_str::ToWide(server.address, CP_UTF8)) << "round " << round;
    killed("-d");
    const auto removed = Client({"-d", server.address, "-e", log});
    // 144: the killed removal had finished.
    EXPECT_TRUE(removed.status == 0 || removed.status == (ERROR_NOT_FOUND & 0xFF))
        << "round " << round << ": " << removed.status << " " << removed.err << Read(m_root / "error.log");
    clean(round);
    if (HasFailure()) break;
  }
}

TEST_F(ClientRegistration, ANameWithADoubleQuoteIsRefusedBeforeAnyRequest) {
  Server server(Address(5));
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .SetValue(std::wstring(L"OskelPort"), DWORD{server.settings.Port()});
  const auto run = Client({"-n", server.address + "\" binPath= x", "-e", (m_root / "error.log").string()});
  EXPECT_EQ(run.status, ERROR_INVALID_NAME);
  EXPECT_TRUE(server.settings.WaitForRequests(0).empty());
  EXPECT_FALSE(AuthsvcKey());
}

// A configuration answer laid out by another version of the service (a text
// length of 2^31) asks for the server to be updated, and nothing is registered.
TEST_F(ClientRegistration, AnAnswerOfAnotherLayoutAsksForTheServerToBeUpdated) {
  Server server(Address(6));
  authproto::SettingsPrefix s;
  s.realm = kRealm;
  auto answer = CSettingsStandin::Answer(s);
  answer[answer.size() - 4] = 0x80;  // the last text's length
  server.settings.SetScript({{answer, false}});
  const auto run = Add(server);
  EXPECT_EQ(run.status, 0xFF) << run.err;
  EXPECT_EQ(Read(m_root / "error.log"),
            "Cервер авторизации вернул некорректное значение версии. Необходимо сначала выполнить обновление "
            "сервера\n");
  EXPECT_NE(run.err.find("atoms/oskel_settings_atoms:40 (Atoms::get_server_config)"), std::string::npos) << run.err;
  EXPECT_FALSE(AuthsvcKey());
  EXPECT_EQ(server.umgmt.Accepted(), 0u);
}

// A missing prerequisite is named: the registration of the server, the install
// folder's value and the step that writes it.
TEST_F(ClientRegistration, MissingPrerequisitesAreNamed) {
  auto run = Client({"-d", "nowhere.test"});
  EXPECT_EQ(run.status, 1168 & 0xFF);
  EXPECT_NE(run.err.find("The server nowhere.test is not registered"), std::string::npos) << run.err;
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .DeleteValue(std::wstring(L"InstallDir"));
  run = Client({"-d", "nowhere.test"});
  EXPECT_EQ(run.status, ERROR_PATH_NOT_FOUND);
  EXPECT_NE(run.err.find("HKLM\\SOFTWARE\\Orbeline\\Kelvo\\InstallDir not set (kelvo-setup writes it)"),
            std::string::npos)
      << run.err;
}

}  // namespace
