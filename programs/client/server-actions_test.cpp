// Adding and removing a server from the windows: the run of the program with
// its parameters, through the platform's start (and its elevation helper),
// turned into a result and an error text; the error log made and deleted here
// and written by the run only as an existing regular file.
#include "client/server-actions.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <map>
#include <thread>

#include "client/registration.h"
#include "platform/base/testing/test-user.h"
#include "programs/client/testing/elevation-relay.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class ServerActions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("client-actions-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    // The stand-in of the client's registration run: its arguments one a line,
    // then what the case asks of it (through the file "mode").
    m_program = m_dir / "client";
    Script(m_program,
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
           "mode=$(cat \"$(dirname \"$0\")/mode\")\n"
           "case \"$mode\" in\n"
           "  ok) exit 0 ;;\n"
           "  text) printf 'The server refused the computer\\n' > \"$4\"; exit 5 ;;\n"
           "  silent) exit 7 ;;\n"
           "esac\n");
  }
  void TearDown() override {
    unsetenv("KELVO_ELEVATION_HELPER");
    fs::remove_all(m_dir);
  }
  app::server_actions Actions(bool admin, fs::path program = {}) {
    return app::server_actions({program.empty() ? m_program : program, m_dir / "logs", [admin] { return admin; }, {}, {}});
  }
  std::vector<fs::path> Logs() {
    std::vector<fs::path> out;
    if (fs::exists(m_dir / "logs"))
      for (const auto& e : fs::directory_iterator(m_dir / "logs")) out.push_back(e.path());
    return out;
  }
  fs::path m_dir;
  fs::path m_program;
};

TEST_F(ServerActions, TheResultTable) {
  // The elevation helper: refuses, or runs the program as pkexec would.
  const fs::path refuse = m_dir / "refuse", allow = m_dir / "allow";
  Script(refuse, "exit 126\n");
  Script(allow, "exec \"$@\"\n");
  struct Case {
    const char* name;
    const char* mode;
    bool admin;
    const char* helper;
    bool missingProgram;
    int result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"success as an administrator", "ok", true, nullptr, false, 0, ""},
      {"success through the elevation helper", "ok", false, "allow", false, 0, ""},
      {"elevation refused", "ok", false, "refuse", false, 1223, "The administrator's rights were refused"},
      {"a failure with its text", "text", true, nullptr, false, static_cast<int>(0x80004005),
       "The server refused the computer"},
      {"a failure without a text", "silent", true, nullptr, false, 7, "The registration ended with code 7"},
      {"no program", "ok", true, nullptr, true, static_cast<int>(0x80070002), ""},
  };
  for (const auto& c : cases) {
    std::ofstream(m_dir / "mode") << c.mode;
    fs::remove(m_dir / "args");
    if (c.helper)
      setenv("KELVO_ELEVATION_HELPER", (m_dir / c.helper).c_str(), 1);
    else
      unsetenv("KELVO_ELEVATION_HELPER");
    auto actions = Actions(c.admin, c.missingProgram ? m_dir / "absent" : fs::path());
    auto pending = actions.add("kelvo.example");
    ASSERT_TRUE(pending.valid()) << c.name;
    EXPECT_EQ(pending.get(), c.result) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(actions.error_text(), c.text) << c.name;
    }
    if (c.result == 0) {
      EXPECT_TRUE(actions.error_text().empty()) << c.name;
    }
    // The error log is gone after every run.
    EXPECT_TRUE(Logs().empty()) << c.name;
  }
  // Nothing at all for an empty name.
  auto actions = Actions(true);
  EXPECT_FALSE(actions.add("").valid());
}

// The outcomes' texts come from the windows' table where it has them, the
// run's code put in; English otherwise.
TEST_F(ServerActions, TheOutcomesComeInTheWindowsLanguage) {
  const fs::path refuse = m_dir / "refuse";
  Script(refuse, "exit 126\n");
  const std::map<std::string, std::string> table = {
      {"ELEVATION_REFUSED", "Права администратора не предоставлены"},
      {"REGISTRATION_ENDED_WITH_CODE", "Регистрация завершилась с кодом %1%"}};
  const auto text = [&](const std::string& id) {
    const auto found = table.find(id);
    return found == table.end() ? std::string() : found->second;
  };
  setenv("KELVO_ELEVATION_HELPER", refuse.c_str(), 1);
  std::ofstream(m_dir / "mode") << "silent";
  app::server_actions asUser({m_program, m_dir / "logs", [] { return false; }, {}, text});
  EXPECT_EQ(asUser.add("kelvo.example").get(), 1223);
  EXPECT_EQ(asUser.error_text(), "Права администратора не предоставлены");
  app::server_actions asAdmin({m_program, m_dir / "logs", [] { return true; }, {}, text});
  EXPECT_EQ(asAdmin.add("kelvo.example").get(), 7);
  EXPECT_EQ(asAdmin.error_text(), "Регистрация завершилась с кодом 7");
}

TEST_F(ServerActions, ANameWithAQuoteAndBackslashesArrivesAsOneArgument) {
  std::ofstream(m_dir / "mode") << "ok";
  auto actions = Actions(true);
  const std::string name = "a \"b\\\\\" c\\";
  ASSERT_EQ(actions.remove(name).get(), 0) << actions.error_text();
  const std::string args = Read(m_dir / "args");
  const auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(args);
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << args;
  EXPECT_EQ(lines[0], "-d");
  EXPECT_EQ(lines[1], name);
  EXPECT_EQ(lines[2], "-e");
  EXPECT_EQ(fs::path(lines[3]).parent_path(), m_dir / "logs");
}

TEST_F(ServerActions, TheErrorLogIsMadeHereAndWrittenThereOnlyAsItIs) {
  // Made exclusively, 0600, 16 letters and digits before the suffix.
  const fs::path log = app::make_error_log(m_dir / "logs");
  struct stat st {};
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::stat((m_dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string name = log.filename().string();
  ASSERT_EQ(name.size(), 16 + std::string("_add_new_server_error.log").size()) << name;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[i]))) << name;

  // The run writes the existing file, emptied first.
  std::ofstream(log) << "an older and much longer text";
  EXPECT_TRUE(client_app::write_error_log(log.wstring(), "refused"));
  EXPECT_EQ(Read(log), "refused\n");
  // Never a file it would create, nor through a link.
  EXPECT_FALSE(client_app::write_error_log((m_dir / "absent.log").wstring(), "x"));
  EXPECT_FALSE(fs::exists(m_dir / "absent.log"));
  const fs::path target = m_dir / "precious", link = m_dir / "link.log";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, link);
  EXPECT_FALSE(client_app::write_error_log(link.wstring(), "x"));
  EXPECT_EQ(Read(target), "keep");
  fs::create_directories(m_dir / "folder.log");
  EXPECT_FALSE(client_app::write_error_log((m_dir / "folder.log").wstring(), "x"));
}

}  // namespace

namespace {

// A second local user's client: the elevation helper it runs is a relay that
// hands the request to this test, which runs it as root (or refuses it) and
// answers the exit code. The run as root writes the error log the user's
// client made in a folder of that user's own, and the user reads it.
TEST(ServerActionsAsAnotherUser, ElevatedThroughTheTestsHelperOrRefused) {
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "making a second user needs root";
  const fs::path dir = fs::temp_directory_path() / ("client-other-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path socketPath = dir / "relay.sock";
  // The registration run's stand-in: as root, the failure's text into the log.
  Script(dir / "client", "[ \"$(id -u)\" = 0 ] || exit 9\nprintf 'Refused by the server\\n' > \"$4\"\nexit 5\n");
  // The relay: its arguments to the test's socket, the answer as its exit status
  // (it ends, as a helper that was refused does, rather than replacing itself).
  client_test::WriteElevationRelay(dir / "relay", socketPath);
  fs::permissions(dir / "client", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                      fs::perms::group_read | fs::perms::group_exec);
  const int server = client_test::ListenForRelays(socketPath);
  ASSERT_GE(server, 0) << "the relay's socket";
  std::vector<std::vector<std::string>> requests;
  bool refuse = false;
  std::thread helper([&] {
    for (int i = 0; i < 2; ++i) {
      const int peer = ::accept(server, nullptr, nullptr);
      if (peer < 0) return;
      std::vector<std::string> args = client_test::ReadRelayRequest(peer);
      requests.push_back(args);
      int status = 126;
      if (!refuse) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
          int st = 0;
          ::waitpid(pid, &st, 0);
          status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
        }
      }
      client_test::AnswerRelay(peer, status);
    }
  });
  // The folder of the user's error logs is the user's own.
  const fs::path logs = dir / ("logs-" + other.UidText());
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), other.Uid(), other.Uid()), 0);
  ASSERT_EQ(::chmod(logs.c_str(), 0700), 0);
  // The user's client, through the platform's start with the relay as its helper.
  const auto run = [&] {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (::setgid(other.Uid()) != 0 || ::setuid(other.Uid()) != 0) ::_exit(10);
      ::setenv("KELVO_ELEVATION_HELPER", (dir / "relay").c_str(), 1);
      const std::string logs = (dir / ("logs-" + other.UidText())).string();
      ::execl(ACTION_RUNNER, ACTION_RUNNER, (dir / "client").c_str(), logs.c_str(), "add", "kelvo.example",
              static_cast<char*>(nullptr));
      ::_exit(11);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
  };
  EXPECT_EQ(run(), std::to_string(static_cast<int>(0x80004005)) + "\nRefused by the server\n");
  refuse = true;
  EXPECT_EQ(run(), "1223\nThe administrator's rights were refused\n");
  // A run that never asked leaves the helper waiting: it is told to stop.
  ::shutdown(server, SHUT_RDWR);
  helper.join();
  ::close(server);
  ASSERT_EQ(requests.size(), 2u);
  // What the helper was asked to run: the program with its parameters.
  const auto& first = requests[0];
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first[first.size() - 5], (dir / "client").string());
  EXPECT_EQ(first[first.size() - 4], "-n");
  EXPECT_EQ(first[first.size() - 3], "kelvo.example");
  EXPECT_EQ(first[first.size() - 2], "-e");
  // The user's logs are the user's, and gone after each run.
  struct stat st {};
  ASSERT_EQ(::stat((dir / ("logs-" + other.UidText())).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other.Uid());
  EXPECT_TRUE(fs::is_empty(dir / ("logs-" + other.UidText())));
  fs::remove_all(dir);
}

}  // namespace
