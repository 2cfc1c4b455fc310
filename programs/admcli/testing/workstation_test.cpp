// The workstation's road, run as a process: no management daemon is installed on
// this machine, so admcli has the local authentication service log the
// administrator in to the authentication server first (the real engine, hosted by
// this test process with the test realm's KDC and the server's stand-in), then
// opens a plain management connection to the daemon stand-in whose address the
// engine gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "commonlib/testing/run-program.h"
#include "authsvc/testing/engine-host.h"
#include "rarod/call-channel.h"
#include "rarod/calls.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

namespace fs = std::filesystem;
using rarod::CallId;

constexpr int kFailed = 255;  // -1

// The engine with the daemon stand-in it names, and a configuration file that
// sets nothing (so no warning about a missing one).
struct CWorkstation {
  CWorkstation() {
    ::setenv("TZ", "UTC", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    engine.settings.Change([&](auto& v) {
      v.rarodServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), daemon.Port()};
    });
    std::ofstream file(Cfg(), std::ios::binary | std::ios::trunc);
    file.write("\xFF\xFE", 2);
    file.close();
    ::chmod(Cfg().c_str(), 0600);
  }
  fs::path Cfg() const { return engine.root.Folder() / "empty.cfg"; }
  std::string Alice() const { return "alice@" + engine.realm.Realm(); }

  // "options get-mode" as the user, the password typed on standard input.
  ob_test::ProgramRun GetMode(const std::string& user, const std::string& password) const {
    return ob_test::RunProgram(ADMCLI, {"options", "get-mode", "-k", user, "-f", Cfg().string()}, password + "\n");
  }

  // Every file under the machine root (the tool's and the engine's logs, the
  // registry) that holds the text.
  std::vector<std::string> FilesHolding(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(engine.root.Folder())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  authsvc::CEngineHost engine{{.rootPrefix = "ctrl",
                               .levels = {{1, "one", ""}, {2, "two", ""}},
                               .registerInstance = true,
                               .useUmgmt = true}};
  rarod_standin::CRarodModel model;
  rarod_standin::CRarodStandin daemon{model};
};

// Reads every command line on the machine (/proc) over and over until stopped,
// keeping those that hold the text: the tool starts processes of its own (the
// service supervisor when none runs for the machine root).
class CCommandLineWatcher {
 public:
  explicit CCommandLineWatcher(std::string text) : m_text(std::move(text)), m_thread([this] { Watch(); }) {}
  ~CCommandLineWatcher() { Stop(); }
  std::vector<std::string> Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_seen;
  }

 private:
  void Watch() {
    while (!m_stop) {
      std::error_code ec;
      for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        // A process that ended since the listing fails its read and is skipped.
        const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string line;
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) line.append(chunk, static_cast<std::size_t>(got));
        ::close(fd);
        if (line.find(m_text) != std::string::npos) m_seen.push_back(it->path().string());
      }
    }
  }

  std::string m_text;
  std::atomic<bool> m_stop{false};
  std::vector<std::string> m_seen;
  std::thread m_thread;
};

// The administrator is logged in through the engine (the server saw the login),
// the command runs over a plain connection, and the login ends with the command.
TEST(AdmcliWorkstation, LogsInThroughTheEngineAndRunsTheCommand) {
  CWorkstation w;
  w.model.SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(2)});
  // An administrator of this test alone: other tests running at the same time
  // may show the shared test users' passwords on their own command lines.
  const std::string admin = "ws-admin-" + std::to_string(::getpid());
  const std::string password = "Ws-Watched-" + std::to_string(::getpid());
  w.engine.realm.AddPrincipal(admin, password);
  CCommandLineWatcher watcher(password);
  const auto run = w.GetMode(admin + "@" + w.engine.realm.Realm(), password);
  EXPECT_EQ(watcher.Stop(), std::vector<std::string>{});
  EXPECT_EQ(run.out, "Enter password: \nDisaster mode\n");
  EXPECT_EQ(run.err, "") << w.engine.Log();
  EXPECT_EQ(run.status, 0);

  EXPECT_EQ(w.engine.standin->Principals(), std::vector<std::string>{admin + "@" + w.engine.realm.Realm()});
  ASSERT_TRUE(w.model.WaitForOpenings(1));
  const auto opening = w.model.Openings().front();
  EXPECT_TRUE(opening.opened);
  // The plain opening: no Kerberos exchange with the daemon.
  EXPECT_EQ(opening.authentication, rarod::OpeningCall::InsecuredAuth);
  EXPECT_EQ(opening.claimed, "");
  EXPECT_EQ(opening.authenticated, "");
  // The tool's end stopped its login: the engine let the user go.
  EXPECT_TRUE(ob_test::WaitUntil([] { return driver_device::Users().empty(); })) << w.engine.Log();

  // The password reached no command line, no log line and no file of the machine.
  EXPECT_EQ(w.engine.log->Count(password), 0);
  EXPECT_EQ(w.FilesHolding(password), std::vector<std::string>{});
}

// A wrong password and a login the server refuses: the engine's text after
// "ERROR: ", status -1, and no management connection.
TEST(AdmcliWorkstation, FailedLoginsEndTheCommand) {
  CWorkstation w;
  {
    const auto run = w.GetMode(w.Alice(), "Wrong-Pass9");
    EXPECT_EQ(run.out, "Enter password: \n");
    EXPECT_EQ(run.err, "ERROR: The password is incorrect.\n") << w.engine.Log();
    EXPECT_EQ(run.status, kFailed);
  }
  {
    authserver_standin::AuthModel model;
    model.login = authserver_standin::AuthModel::Login::Refuse;
    model.loginRefusal = {5, "Logins are closed"};
    w.engine.standin->SetModel(model);
    const auto run = w.GetMode(w.Alice(), ob_test::kAlicePassword);
    EXPECT_EQ(run.out, "Enter password: \n");
    EXPECT_EQ(run.err, "ERROR: Logins are closed\n") << w.engine.Log();
    EXPECT_EQ(run.status, kFailed);
  }
  EXPECT_TRUE(w.model.Openings().empty());
  EXPECT_EQ(w.engine.log->Count("Wrong-Pass9"), 0);
  EXPECT_EQ(w.FilesHolding("Wrong-Pass9"), std::vector<std::string>{});
}

// No engine answers on the registration's endpoints; no registration at all.
TEST(AdmcliWorkstation, UnreachableEngineAndNoRegistration) {
  ob_test::CMachineRoot root{{.prefix = "admcli", .subfolder = {}, .reachable = true}};
  const std::vector<std::string> args = {"options", "get-mode", "-k", "alice", "-f", "/nonexistent/admcli.cfg"};
  auto run = ob_test::RunProgram(ADMCLI, args, "Alice-Pass1\n");
  EXPECT_EQ(run.err,
            "WARNING: Can not open file \"/nonexistent/admcli.cfg\".\nERROR: No proxy instances found (no registration "
            "of the authentication service under HKLM\\SOFTWARE\\Orbeline\\Kelvo\\authsvc)\n");
  EXPECT_EQ(run.status, kFailed);

  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::string("AuthsvcInfoServer"), std::string("127.0.0.1"));
  run = ob_test::RunProgram(ADMCLI, args, "Alice-Pass1\n");
  EXPECT_EQ(run.out, "Enter password: \n");
  // The error names the local interface nobody serves and its service.
  EXPECT_EQ(run.err,
            "WARNING: Can not open file \"/nonexistent/admcli.cfg\".\nERROR: The RPC server is unavailable: the local "
            "interface \"Kelvo Topology - instance 1\" is not served (is the service authsvc1 running? sc query "
            "authsvc1)\n");
  EXPECT_EQ(run.status, kFailed);
}

// Two connections in one process (this one: the tool's core runs in the test):
// each logs in again, and the earlier login ends first, so the engine never holds
// a login that no one will stop. The end of the command stops the last one.
TEST(AdmcliWorkstation, ASecondConnectReplacesTheLogin) {
  CWorkstation w;
  w.model.SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(1)});
  namespace po = boost::program_options;
  po::options_description options = admcli::Options("x");
  admcli::AddAuthOptions(options);
  const std::wstring user = FromUtf8(w.Alice());
  std::vector<const wchar_t*> args = {L"cmd", L"-k", user.c_str(), L"-s", L"Alice-Pass1", L"-f", L"/nonexistent"};
  po::variables_map map;
  po::store(po::wcommand_line_parser(static_cast<int>(args.size()), const_cast<wchar_t**>(args.data()))
                .options(options)
                .run(),
            map);

  admcli::ConnectToRarod(map);
  ASSERT_EQ(driver_device::Users().size(), 1u) << w.engine.Log();
  const std::uint32_t first = driver_device::Users().begin()->first;
  admcli::ConnectToRarod(map);
  EXPECT_EQ(w.engine.standin->Principals(), (std::vector<std::string>{w.Alice(), w.Alice()}));
  ASSERT_TRUE(ob_test::WaitUntil([] { return driver_device::Users().size() == 1; })) << w.engine.Log();
  EXPECT_NE(driver_device::Users().begin()->first, first);
  ASSERT_TRUE(w.model.WaitForOpenings(2));

  admcli::DisconnectFromRarod();
  EXPECT_TRUE(ob_test::WaitUntil([] { return driver_device::Users().empty(); })) << w.engine.Log();
}

}  // namespace
