// The program under the platform's supervisor, against the authentication
// server's stand-in answering the configuration requests from a model.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "authproto/cfg-records.h"
#include "authsvc/host/prot-networks.h"
#include "commonlib/registry.h"
#include "commonlib/sys/srvc-mngr.h"
#include "platform/base/testing/test-user.h"
#include "platform/rpc/testing/child.h"
#include "platform/security/accounts.h"
#include "platform/service/testing/service_fixture.h"
#include "commonlib/stream-ops-bin.h"
#include "tools/authserver-standin/standin.h"
#include "tools/pktlink-device-standin/device-standin.h"

namespace {

namespace fs = std::filesystem;
using platform::svc::testing::WaitFor;

// Runs the program with arguments and returns its exit status.
int RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  // The program runs as a real child process, and the parent blocks in waitpid until it ends.
  // execv returns only when it fails, and then _exit(127) ends the child without running the test
  // process's exit handlers, so a program that cannot be run shows up as 127.
  const pid_t child = ::fork();
  if (child == 0) {
    // execv expects the program as argv[0] and a null pointer after the last argument. The
    // pointers borrow from program and args, which outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status. It is reported as -1, which no real status (0 to
  // 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

authproto::CServiceAndPrincipalSettings Model() {
  authproto::CServiceAndPrincipalSettings s;
  s.networks.entries = {{0x0A000000, 0xFF000000, 0x0601BB00}, {0xAC100000, 0xFFF00000, 0}};
  s.networks.addRoute = 0;
  s.krb5.realm = "KELVO.TEST";
  s.krb5.realms["KELVO.TEST"] = {{"127.0.0.1", "88"}};
  s.krb5.realms["ZONE.TEST"] = {{"kdc.zone.test", ""}};
  s.realm = "KELVO.TEST";
  s.authServicePrincipal = "oskel/server@KELVO.TEST";
  s.rarodServicePrincipal = "rarod/server@KELVO.TEST";
  s.startStamp = 7;
  const auto ip = boost::asio::ip::make_address("127.0.0.1");
  s.authEndpoint = {ip, 3801};
  s.umgmtEndpoint = {ip, 3802};
  s.rarodEndpoint = {boost::asio::ip::make_address("10.1.2.3"), 3804};
  s.dbPort = "5432";
  s.seenAddress = 0x7F000001;
  s.workingMode = 0;
  s.seenEndpoint = {ip, 40000};
  return s;
}

class AuthsvcService : public platform::svc::testing::CServiceFixture {
 protected:
  void SetUp() override {
    CServiceFixture::SetUp();
    // The driver's control device, served under this test's machine root for the
    // service's process.
    m_device = std::make_unique<pktlink_standin::CDeviceStandin>();
    // A user signed in through this server and one through another server.
    DrvUserRecord ours{};
    ours.userId = 11;
    ours.serverAddress = 0x7F000001;
    DrvUserRecord theirs = ours;
    theirs.userId = 12;
    theirs.serverAddress = 0x0A0A0A0A;
    m_device->SetUsers({{ours, {1, 2, 3}}, {theirs, {4, 5, 6}}});
    // A copy of the program of its own, so its "Logs" folder is this test's.
    fs::create_directories(m_root / "bin");
    m_program = m_root / "bin" / "authsvc";
    fs::copy_file(AUTHSVC_PROGRAM, m_program);
    CRegistryKey logging("SOFTWARE\\Orbeline\\Kelvo\\Logging\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    logging.SetValue(std::string("LoggingLevel"), DWORD{4});
    CRegistryKey instance("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    instance.SetValue(std::string("AuthsvcInfoServer"), std::string("127.0.0.1"));
    instance.SetValue(std::string("OskelPort"), DWORD{m_standin.Port()});
    instance.SetValue(std::string("AuthsvcRecoveryInterval"), DWORD{1});
    CRegistryKey driver("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS,
                        true);
    // Another instance's entry, which this one must keep.
    driver.SetValue(std::string("ProtectedNetworks"),
                    authsvc_host::FormatProtectedNetworks({{0xC0A80000, 0xFFFF0000, 0x0A0A0A0A, 0}}));
    m_standin.SetRequestHandler([this](const authserver_standin::Frame& request) {
      authserver_standin::Decision decision;
      if (request.header.method == authproto::kSettingsMethod) {
        decision.payload = authproto::MakeAnswer(m_model);
      } else if (request.header.method == authproto::kNetworksRequestMethod) {
        authproto::NetworksAndRouting networks;
        networks.entries = {{0x0A000000, 0xFF000000, 0}};
        decision.payload = authproto::MakeAnswer(networks);
      } else {
        decision.kind = authserver_standin::Decision::Kind::Silent;
      }
      return decision;
    });
  }
  // Reads the whole file afresh on every call, since the service keeps appending to it. A file
  // that does not exist yet gives an empty string, so waiting on the log may begin before the
  // first line is written.
  std::string Log() {
    std::ifstream in(m_root / "bin" / "Logs" / "authsvc.1.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Looks at the log once, without waiting. Where the line may still be on its way, wait for it or
  // for a later one first.
  int Count(const std::string& text) {
    const std::string log = Log();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool LogHas(const std::string& text) {
    return WaitFor([&] { return Log().find(text) != std::string::npos; });
  }
  DWORD Running() {
    // The service writes 0 or 1, so 99 in a failed check means that no value was read.
    DWORD value = 99;
    CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_READ, false)
        .GetValue(std::string("Running"), value);
    return value;
  }
  int RequestsOf(std::uint32_t method) {
    int n = 0;
    // The comparison adds 1 for a frame with this method and 0 for another.
    for (const auto& f : m_standin.Frames()) n += f.header.method == method;
    return n;
  }
  void Notify(std::uint32_t version, std::uint32_t method, const authproto::Bytes& body) {
    m_standin.Send(authserver_standin::CStandin::MakeFrame(version, method, 0, 0, body));
  }

  authserver_standin::CStandin m_standin;
  authproto::CServiceAndPrincipalSettings m_model = Model();
  fs::path m_program;
  std::unique_ptr<pktlink_standin::CDeviceStandin> m_device;
};

// Follows one instance through its whole life, and the steps build on each other: the settings
// from the start are what the later notifications change or must leave alone, and the stop is
// checked in the log of the same run.
TEST_F(AuthsvcService, InstallStartApplyNotificationsStopUninstall) {
  ASSERT_EQ(RunProgram(m_program, {"-i", "1"}), 0);
  m_installed.push_back(L"authsvc1");
  std::wstring image;
  ASSERT_TRUE(CRegistryKey(L"SYSTEM\\CurrentControlSet\\Services\\authsvc1", HKEY_LOCAL_MACHINE, KEY_READ, false)
                  .GetValue(std::wstring(L"ImagePath"), image));
  // The path is quoted so that a folder with spaces remains one argument, and the instance number
  // follows it, as in "<root>/bin/authsvc" 1.
  EXPECT_EQ(image, L"\"" + m_program.wstring() + L"\" 1");

  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(scm.Start(L"authsvc1"));
  ASSERT_TRUE(scm.WaitForRunning(L"authsvc1", 30000)) << Log();
  // Running says only that the process is up. The checks below need the server's answer to have
  // been applied, and the counts do not wait, so this line has to be seen first.
  ASSERT_TRUE(LogHas("** [CONFIG] Online: 1")) << Log();
  // One line for each Step call in CAuthsvcSrvcImpl::Init, including those with no code of their
  // own. Adding or removing a step there changes this number.
  EXPECT_EQ(Count("** [INIT] ["), 18) << Log();
  EXPECT_EQ(Count("=> [CONFIG]"), 1);
  EXPECT_EQ(Running(), 1u);

  // The settings request carried the service's principal; the answer was applied.
  ASSERT_GE(RequestsOf(authproto::kSettingsMethod), 1);
  // It names the computer by its SID, the one the account table gives its name.
  BYTE sid[68] = {};
  DWORD sidSize = sizeof sid, domainSize = 64;
  wchar_t domain[64] = {}, name[16] = {};
  DWORD nameSize = 16;
  SID_NAME_USE use{};
  ASSERT_TRUE(GetComputerNameW(name, &nameSize));
  ASSERT_TRUE(LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use));
  std::uint32_t last = 0;
  // The last four bytes of a SID are its last sub-authority, the number that ends the text form
  // after a dash. Finding it in the request ties the SID sent there to this computer's account.
  std::memcpy(&last, sid + sidSize - 4, 4);
  for (const auto& f : m_standin.Frames()) {
    if (f.header.method != authproto::kSettingsMethod) continue;
    const std::string body(f.payload.begin(), f.payload.end());
    EXPECT_NE(body.find("S-1-5-21-"), std::string::npos);
    EXPECT_NE(body.find("-" + std::to_string(last)), std::string::npos);
  }
  CRegistryKey instance("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_READ, false);
  std::string realm;
  ASSERT_TRUE(instance.GetValue(std::string("KelvoRealm"), realm));
  EXPECT_EQ(realm, "KELVO.TEST");
  std::vector<std::string> realms;
  ASSERT_TRUE(instance.GetValue(std::string("Realms"), realms));
  // The keys of the model's realm map, in sorted order.
  EXPECT_EQ(realms, (std::vector<std::string>{"KELVO.TEST", "ZONE.TEST"}));
  CRegistryKey driver("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_READ, false);
  std::vector<BYTE> value;
  ASSERT_TRUE(driver.GetValue(std::string("ProtectedNetworks"), value));
  const auto set = authsvc_host::ParseProtectedNetworks(value);
  // Two networks from the model plus the other instance's entry written in SetUp.
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count({0xC0A80000, 0xFFFF0000, 0x0A0A0A0A, 0}), 1u);
  EXPECT_EQ(set.count({0x0A000000, 0xFF000000, 0x7F000001, 0x0601BB00}), 1u);
  DWORD count = 0;
  ASSERT_TRUE(driver.GetValue(std::string("ProtectedNetworksCount"), count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Count("** [CONFIG] [CLEAR_USER_TABLE]"), 1);
  // Only the users signed in through this server leave the driver's table.
  EXPECT_EQ(m_device->CallCount(pktlink::kClearUsersOfServer), 1);
  const auto users = m_device->Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].record.userId, 12u);
  // The instance's Kerberos file holds the server's realms.
  std::ifstream ini(m_root / "bin" / "krb5.1.ini");
  const std::string krb5((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(krb5.find("kdc = kdc.zone.test"), std::string::npos) << krb5;
  EXPECT_NE(krb5.find("default_realm = KELVO.TEST"), std::string::npos) << krb5;
  // 0x7 is the model's startStamp.
  EXPECT_EQ(Count("** [CONFIG] OskelStartTime: 0x7"), 1);

  // Working mode 2 from the server: disaster mode.
  authproto::WorkingMode mode{2};
  Notify(4, authproto::kWorkingModeChangedMethod, authproto::MakeAnswer(mode));
  EXPECT_TRUE(LogHas("** [CONFIG] DisasterMode: 1")) << Log();
  // Networks changed for every computer: the list is asked for again and
  // replaces this instance's entries.
  authproto::NetworksAndRoutingFlags flags{2};
  Notify(4, authproto::kNetworksChangedMethod, authproto::MakeAnswer(flags));
  ASSERT_TRUE(WaitFor([&] { return RequestsOf(authproto::kNetworksRequestMethod) == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::vector<BYTE> now;
    driver.GetValue(std::string("ProtectedNetworks"), now);
    // Two entries of four 32-bit fields are 2 * 16 = 32 bytes: the one network of the new answer
    // and the other instance's entry. Before the notification there were three entries, 48 bytes,
    // so the old value cannot end this wait.
    return now.size() == 32;
  }));
  // A Kerberos record that tries to reach further than realms and hosts.
  authproto::CKrb5Ini bad;
  bad.realm = "KELVO.TEST";
  // The line breaks in the host name would start a new [libdefaults] section if the text were
  // written to the file as it is.
  bad.realms["EVIL.TEST"] = {{"x\n[libdefaults]\ndefault_ccache_name = FILE:/tmp/x", ""}};
  Notify(4, authproto::kKrbIniChangedMethod, authproto::MakeAnswer(bad));
  // The file is read only after this line is in the log; read earlier, it could look unchanged
  // simply because the record had not been handled yet.
  EXPECT_TRUE(LogHas("** [CONFIG] [FAILED_AT: Update krb.ini]")) << Log();
  std::ifstream after(m_root / "bin" / "krb5.1.ini");
  const std::string kept((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept.find("EVIL"), std::string::npos) << kept;
  // A server that speaks another version is refused.
  Notify(3, authproto::kWorkingModeChangedMethod, authproto::MakeAnswer(mode));
  EXPECT_TRUE(LogHas("** [PROTOCOL_VERSION] [GOT: 3.0.0.0] [EXPECTED: 4.0.0.0]")) << Log();
  // Emptied first, so that the size checked below comes from this read and not from the one made
  // after the start.
  realms.clear();
  ASSERT_TRUE(instance.GetValue(std::string("Realms"), realms));
  // Still the two realms of the first answer: neither the refused Kerberos record nor the message
  // in version 3 changed the stored settings.
  EXPECT_EQ(realms.size(), 2u);

  ASSERT_TRUE(scm.Stop(L"authsvc1", 30000)) << Log();
  EXPECT_EQ(Running(), 0u);
  // One copy of the log serves all three searches, so the positions can be compared with each
  // other.
  const std::string log = Log();
  const auto stop = log.find("=> [DO_STOP]");
  const auto join = log.find("=> [WORKING_THREAD] [JOIN]");
  const auto rpc = log.find("=> [STOP_RPC_SERVICES]");
  ASSERT_NE(stop, std::string::npos) << log;
  EXPECT_LT(stop, join);
  // The working thread is joined before the RPC servers are stopped, the order DoStop keeps.
  EXPECT_LT(join, rpc);
  EXPECT_EQ(scm.QueryState(L"authsvc1"), static_cast<DWORD>(SERVICE_STOPPED));

  ASSERT_EQ(RunProgram(m_program, {"-u", "1"}), 0);
  EXPECT_TRUE(WaitFor([&] { return !scm.IsInstalled(L"authsvc1"); }));
  m_installed.clear();
  // With the service gone there is nothing left to uninstall, and the program has to say so in its
  // status.
  EXPECT_NE(RunProgram(m_program, {"-u", "1"}), 0);
  // The process ended cleanly: no crash dump beside the program.
  EXPECT_FALSE(fs::exists(m_root / "bin" / "Dump")) << Log();
}

TEST_F(AuthsvcService, ServerRefusingSettingsIsAskedAgainAfterADelay) {
  // Replaces the fixture's handler before the service starts, so that even the first settings
  // request is answered with error 5.
  m_standin.SetRequestHandler([](const authserver_standin::Frame&) {
    authserver_standin::Decision decision;
    decision.payload = authproto::MakeErrorAnswer(5, "not now");
    return decision;
  });
  ASSERT_EQ(RunProgram(m_program, {"-i", "1"}), 0);
  m_installed.push_back(L"authsvc1");
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(scm.Start(L"authsvc1"));
  // A second refusal in the log proves that the service asked again; a single one would only show
  // the first request.
  ASSERT_TRUE(WaitFor([&] { return Count("[RELOAD_FROM_SERVER] 0x5 not now") >= 2; })) << Log();
  EXPECT_EQ(Count("** [CONFIG] Online: 1"), 0);
  // The stop has to work as well for a service that never received its settings.
  ASSERT_TRUE(scm.Stop(L"authsvc1", 30000)) << Log();
}

TEST_F(AuthsvcService, MissingInstanceKeyFailsTheStartAsAborted) {
  // Removes the instance key that SetUp made, while the install that follows still succeeds: the
  // key matters only when the service starts.
  CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false).DeleteKey(std::string("1"));
  ASSERT_EQ(RunProgram(m_program, {"-i", "1"}), 0);
  m_installed.push_back(L"authsvc1");
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  // Start succeeds because the process can be launched. The failure comes later and is seen in the
  // state and the exit code.
  ASSERT_TRUE(scm.Start(L"authsvc1"));
  ASSERT_TRUE(WaitFor([&] { return scm.QueryState(L"authsvc1") == SERVICE_STOPPED; }));
  SC_HANDLE s = OpenServiceW(scm.Get(), L"authsvc1", SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(s, &status));
  CloseServiceHandle(s);
  // 0x80004004 is E_ABORT.
  EXPECT_EQ(status.dwWin32ExitCode, 0x80004004u) << Log();
}


// A second local user who plants what it can under the service's names, before
// the service starts and while it runs, blocks nothing: the service makes its
// named objects where no other user can put anything, and starts and stops.
TEST_F(AuthsvcService, StartsWhileAnotherUserSquatsItsNames) {
  ob_test::CTestUser user;
  if (!user.Available()) GTEST_SKIP() << "needs root to make a second user";
  // The second user must be able to enter and list the test's folder, or it could not even try to
  // plant anything there.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  const std::string root = fs::weakly_canonical(m_root).native();
  auto squat = [&] {
    auto squatter = std::make_unique<rpc_test::CChild>(std::vector<std::string>{
        KERNEL_TEST_HELPER, "--uid", user.UidText(), "squat", root, "{122F6C4A-23BA-4048-8C67-14847EFB6361}",
        "KelvoNdisDriverBufferReady", "KelvoNdisDriverStarted"});
    // Reading this line holds the test until the helper has reported its planting, so the
    // service's next step really meets the planted names.
    EXPECT_EQ(squatter->ReadLine(), "planted 0");
    return squatter;
  };
  auto before = squat();
  ASSERT_EQ(RunProgram(m_program, {"-i", "1"}), 0);
  m_installed.push_back(L"authsvc1");
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  ASSERT_TRUE(scm.Start(L"authsvc1"));
  ASSERT_TRUE(scm.WaitForRunning(L"authsvc1", 30000)) << Log();
  auto during = squat();
  ASSERT_TRUE(LogHas("** [CONFIG] Online: 1")) << Log();
  // 0x5 is the Windows code for access denied, which a name held by the other user could bring
  // about.
  EXPECT_EQ(Log().find("[CODE: 0x5]"), std::string::npos) << Log();
  ASSERT_TRUE(scm.Stop(L"authsvc1", 30000)) << Log();
  before.reset();
  during.reset();
  // What the user planted goes with it.
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    // lstat looks at a link itself and not at its target, so a link is judged by the user who made
    // it.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == user.Uid()) fs::remove_all(entry.path());
  }
}

}  // namespace
