// The single instance: the hand-over's bytes, the socket's server against real
// connections (its answer, a busy server, a wake-up, a quit, another user), and
// the program itself started twice.
#include "client/single-instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <future>
#include <mutex>

#include "commonlib/log/log-file.h"
#include "commonlib/log/logger.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/testing/test-user.h"
#include "platform/net/local-socket.h"
#include "platform/kernel/kernel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Waits, bounded, until `ready` holds.
class signal_box {
 public:
  void note(const std::string& what) {
    std::lock_guard guard(m_lock);
    m_seen.push_back(what);
    m_changed.notify_all();
  }
  bool wait_for(const std::string& what, std::size_t count = 1) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), what)) >= count;
    });
  }
  std::size_t count(const std::string& what) {
    std::lock_guard guard(m_lock);
    return static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), what));
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

class InstanceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = fs::temp_directory_path() / ("kelvo-instance-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_base);
    fs::create_directories(m_base);
    m_folder = m_base / "client";
  }
  void TearDown() override {
    m_server.reset();
    fs::remove_all(m_base);
  }
  void Serve(HANDLE event = nullptr) {
    m_server = std::make_unique<app::instance_server>(
        m_folder, event,
        app::instance_server::callbacks{
            [this](const std::wstring& line, bool& exit, bool& bringUp) -> std::int32_t {
              {
                std::lock_guard guard(m_lock);
                m_lines.push_back(line);
              }
              m_box.note("line");
              if (line == L"client -q") exit = true;
              if (line == L"client --bogus") {
                bringUp = true;
                return static_cast<std::int32_t>(0x8000FFFF);
              }
              if (line == L"client hold") m_release.get_future().wait();
              if (line == L"client throw") throw std::runtime_error("bad line");
              return 42;
            },
            [this] { m_box.note("bring-up"); }, [this] { m_box.note("quit"); }});
  }

  fs::path m_base, m_folder;
  std::mutex m_lock;
  std::vector<std::wstring> m_lines;
  signal_box m_box;
  std::promise<void> m_release;
  std::unique_ptr<app::instance_server> m_server;
};

TEST(InstanceLine, IsUtf16LeCutAfter2048Units) {
  struct Case {
    std::wstring line;
    std::vector<std::uint8_t> bytes;
  };
  for (const Case& c : {Case{L"a\u00e9", {'a', 0, 0xE9, 0}}, Case{L"\U0001F600", {0x3D, 0xD8, 0x00, 0xDE}},
                        Case{std::wstring(1, static_cast<wchar_t>(0xDC00)), {0x00, 0xDC}}}) {
    EXPECT_EQ(app::encode_line(c.line), c.bytes);
    EXPECT_EQ(app::decode_line(c.bytes.data(), c.bytes.size()), c.line);
  }
  const std::wstring longLine(3000, L'x');
  const auto bytes = app::encode_line(longLine);
  EXPECT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(app::decode_line(bytes.data(), bytes.size()), std::wstring(2048, L'x'));
  // The text ends at the first zero unit and never at an odd byte.
  const std::uint8_t zero[] = {'a', 0, 0, 0, 'b', 0, 'c'};
  EXPECT_EQ(app::decode_line(zero, sizeof zero), L"a");
}

TEST_F(InstanceServer, AnswersTheHandlersResultAndCodes) {
  Serve();
  struct stat st {};
  ASSERT_EQ(::lstat(m_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(app::hand_over(m_folder, L"client -s one"), 42);
  // A parse failure's code comes back whole, and the window is brought up.
  EXPECT_EQ(app::hand_over(m_folder, L"client --bogus"), static_cast<std::int32_t>(0x8000FFFF));
  EXPECT_TRUE(m_box.wait_for("bring-up"));
  // A handler's exception is its code (0x8000FFFF for a standard one).
  EXPECT_EQ(app::hand_over(m_folder, L"client throw"), static_cast<std::int32_t>(0x8000FFFF));
  // A line over 2048 code units arrives cut.
  EXPECT_EQ(app::hand_over(m_folder, L"client " + std::wstring(3000, L'y')), 42);
  std::lock_guard guard(m_lock);
  ASSERT_EQ(m_lines.size(), 4u);
  EXPECT_EQ(m_lines[3].size(), 2048u);
}

TEST_F(InstanceServer, ABusyServerAnswersMinusOneAndServesOn) {
  Serve();
  auto first = std::async(std::launch::async, [&] { return app::hand_over(m_folder, L"client hold"); });
  ASSERT_TRUE(m_box.wait_for("line"));
  EXPECT_EQ(app::hand_over(m_folder, L"client -s two"), -1);
  m_release.set_value();
  EXPECT_EQ(first.get(), 42);
  EXPECT_EQ(app::hand_over(m_folder, L"client -s three"), 42);
  std::lock_guard guard(m_lock);
  EXPECT_EQ(m_lines, (std::vector<std::wstring>{L"client hold", L"client -s three"}));
}

TEST_F(InstanceServer, TheEventBringsTheWindowUpAndAQuitEndsServing) {
  const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Serve(event);
  ::SetEvent(event);
  EXPECT_TRUE(m_box.wait_for("bring-up"));
  EXPECT_EQ(app::hand_over(m_folder, L"client -q"), 42);
  EXPECT_TRUE(m_box.wait_for("quit"));
  // The server took its last line: later starts find no one serving.
  EXPECT_EQ(app::hand_over(m_folder, L"client -s late"), -1);
  m_server.reset();
  ::CloseHandle(event);
  EXPECT_EQ(m_box.count("line"), 1u);
}

TEST_F(InstanceServer, NoOneButTheOwnerIsTrusted) {
  // No socket: -1. A folder that is not the user's own: -1, nothing sent.
  EXPECT_EQ(app::hand_over(m_folder, L"client -s one"), -1);
  Serve();
  ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
  EXPECT_EQ(app::hand_over(m_folder, L"client -s one"), -1);
  EXPECT_EQ(m_box.count("line"), 0u);

  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "making a second user needs root";
  // Opened to everybody at the file level, so that only the peer check stands.
  ASSERT_EQ(::chmod(m_base.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((m_folder / "pipe").c_str(), 0777), 0);
  const std::string path = (m_folder / "pipe").native();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(other.Uid()) != 0 || ::setuid(other.Uid()) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    const char line[] = {'c', 0, ' ', 0, '-', 0, 'q', 0};
    [[maybe_unused]] const auto sent = ::send(fd, line, sizeof line, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char back[4];
    const ssize_t got = ::recv(fd, back, sizeof back, 0);
    ::_exit(got <= 0 ? 0 : 12);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(m_server->refused(), 1);
  EXPECT_EQ(m_box.count("line"), 0u);
  EXPECT_EQ(m_box.count("quit"), 0u);
}

// The program started as the first instance, then again.
class TwoProcesses : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_first > 0) {
      ::kill(m_first, SIGKILL);
      ::waitpid(m_first, nullptr, 0);
    }
  }
  void StartFirst() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("KELVO_CLIENT_READY_FD=" + std::to_string(ready[1]));
    // Its windows drawn in memory: no display is needed.
    env.push_back("KELVO_UI_HEADLESS=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = m_asUser;
    args.push_back(CLIENT_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&m_first, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the first instance never served";
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  int Second(std::vector<std::string> args) {
    std::vector<std::string> line = m_asUser;
    line.push_back(CLIENT_PROGRAM);
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1000;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  }
  // The first instance's exit status, waited for with a bound.
  int FirstEnds() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_first, 0));
    if (pidfd < 0) return -1000;
    pollfd p{pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 30000);
    ::close(pidfd);
    if (ready != 1) return -1000;
    int status = 0;
    ::waitpid(m_first, &status, 0);
    m_first = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  }
  // Runs both starts as another user ("setpriv ..."); empty: as this one.
  void AsUser(uid_t uid) {
    m_asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                "--clear-groups"};
  }
  pid_t m_first = -1;
  std::vector<std::string> m_asUser;
};

TEST_F(TwoProcesses, TheSecondHandsOverAndTheQuitEndsTheFirst) {
  StartFirst();
  // No arguments: a wake-up, 0.
  EXPECT_EQ(Second({}), 0);
  // An unknown option is named at once, with the usage status, and handed to nobody.
  EXPECT_EQ(Second({"--bogus"}), 2);
  // A server that is not registered: -1.
  EXPECT_EQ(Second({"-s", "nowhere.example"}), 0xFF);
  // "-q" to the first instance ends it with 0.
  EXPECT_EQ(Second({"-q"}), 0);
  EXPECT_EQ(FirstEnds(), 0);
}

}  // namespace

namespace {

// The names another user can compute carry the same hash as the client's own.
std::string fnv_text(const std::string& bytes) { return app::name_hash(bytes); }

std::string logon_session() {
  std::string session = "none";
  std::ifstream("/proc/self/sessionid") >> session;
  return session == "4294967295" ? "none" : session;
}

// Every name a user of `uid` could compute for the client's instance folder in
// /tmp, and for the folder of its own named objects in /dev/shm, made by the
// user `planter` first: folders anyone may enter, a file, a socket, a link to
// a folder of the planter's. `count` names of each. An empty text when all were
// made.
std::string plant_names(uid_t planter, uid_t uid, int count, std::vector<fs::path>& planted) {
  const std::string session = logon_session();
  const fs::path root = platform::MachineRoot();
  const std::string client = "/tmp/kelvo-client-" + std::to_string(uid) + "-" + session + "-" + fnv_text(root.native());
  const std::string objects = "/dev/shm/kelvo-u-" + fnv_text(fs::weakly_canonical(root).native()) + "-" +
                              std::to_string(uid) + "-" + session;
  std::vector<std::pair<fs::path, int>> names;
  for (int n = 0; n < count; ++n) {
    const std::string suffix = n == 0 ? "" : "-" + std::to_string(n);
    names.emplace_back(client + suffix, n % 4);
    names.emplace_back(objects + suffix, 0);
  }
  const std::string theirs = "/tmp/kelvo-planted-" + std::to_string(::getpid());
  int failed[2];
  if (::pipe(failed) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(failed[0]);
    if (::setgid(planter) != 0 || ::setuid(planter) != 0) ::_exit(10);
    ::mkdir(theirs.c_str(), 0777);
    for (const auto& [path, kind] : names) {
      bool ok = false;
      if (kind == 0) {
        ok = ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0;
      } else if (kind == 1) {
        ok = ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0666)) == 0;
      } else if (kind == 2) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      } else {
        ok = ::symlink(theirs.c_str(), path.c_str()) == 0;
      }
      if (!ok) {
        [[maybe_unused]] const auto n = ::write(failed[1], path.c_str(), path.native().size());
        ::_exit(11);
      }
    }
    ::_exit(0);
  }
  ::close(failed[1]);
  std::string why;
  char buffer[256];
  for (ssize_t n; (n = ::read(failed[0], buffer, sizeof buffer)) > 0;) why.append(buffer, static_cast<std::size_t>(n));
  ::close(failed[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const auto& [path, kind] : names) planted.push_back(path);
  planted.push_back(theirs);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot plant " + why;
  return {};
}

void remove_planted(const std::vector<fs::path>& planted) {
  std::error_code ec;
  for (const fs::path& p : planted) fs::remove_all(p, ec);
}

// What is in /tmp and /dev/shm of the user `uid` for this machine root (other
// tests run beside this one, and a user id comes again in later runs).
std::vector<fs::path> entries_of(uid_t uid) {
  const fs::path root = platform::MachineRoot();
  const std::string hashes[] = {fnv_text(root.native()), fnv_text(fs::weakly_canonical(root).native())};
  std::vector<fs::path> found;
  std::error_code ec;
  for (const char* folder : {"/tmp", "/dev/shm"}) {
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || st.st_uid != uid) continue;
      const std::string name = e.path().filename().native();
      if (name.find(hashes[0]) == std::string::npos && name.find(hashes[1]) == std::string::npos) continue;
      found.push_back(e.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// Another user who makes every name root's client could be computed to use in
// /tmp and /dev/shm first stops nothing: root's instance folder lies in a folder
// of root's alone, the hand-over and the quit work, and the folder goes with the
// first instance.
TEST_F(TwoProcesses, AnotherUsersPlantedNamesStopNothingAndNothingStaysBehind) {
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "making a second user needs root";
  std::vector<fs::path> planted;
  ASSERT_EQ(plant_names(other.Uid(), ::geteuid(), platform::net::kLocalFolderNames, planted), "");
  const std::vector<fs::path> before = entries_of(::geteuid());
  const fs::path folder = app::instance_folder();
  EXPECT_NE(folder.parent_path(), fs::path("/tmp")) << folder;

  StartFirst();
  EXPECT_TRUE(fs::is_socket(folder / "pipe")) << folder;
  EXPECT_EQ(Second({"-s", "nowhere.example"}), 0xFF);
  EXPECT_EQ(Second({"-q"}), 0);
  EXPECT_EQ(FirstEnds(), 0);
  EXPECT_FALSE(fs::exists(folder)) << "the instance folder stays behind";
  EXPECT_EQ(entries_of(::geteuid()), before) << "something stays behind in /tmp or /dev/shm";
  remove_planted(planted);
}

// A user with neither a runtime folder nor a home has the instance folder and
// its named objects in the shared folders: the names another user made first are
// passed over and left as they were; both starts find the same folder, and the
// instance folder goes with the first.
TEST_F(TwoProcesses, AUserWithoutAFolderOfItsOwnPassesOverWhatAnotherUserPlanted) {
  ob_test::CTestUser user, other;
  if (!user.Available() || !other.Available()) GTEST_SKIP() << "making second users needs root";
  ob_test::CMachineRoot machine({.prefix = "client-homeless", .subfolder = "machine", .reachable = true});
  std::vector<fs::path> planted;
  ASSERT_EQ(plant_names(other.Uid(), user.Uid(), 3, planted), "");

  AsUser(user.Uid());
  StartFirst();
  const std::string taken = "/tmp/kelvo-client-" + user.UidText() + "-" + logon_session() + "-" +
                            fnv_text(platform::MachineRoot().native()) + "-3";
  struct stat st {};
  ASSERT_EQ(::lstat(taken.c_str(), &st), 0) << taken;
  EXPECT_EQ(st.st_uid, user.Uid());
  EXPECT_EQ(st.st_mode, S_IFDIR | 0700);
  EXPECT_EQ(Second({"-q"}), 0);
  EXPECT_EQ(FirstEnds(), 0);
  // The folder of the user's named objects stays for the logon session.
  const std::string objects = "/dev/shm/kelvo-u-" + fnv_text(fs::weakly_canonical(platform::MachineRoot()).native()) +
                              "-" + user.UidText() + "-" + logon_session() + "-3";
  EXPECT_EQ(entries_of(user.Uid()), std::vector<fs::path>{objects}) << "something of the user's stays behind";
  fs::remove_all(objects);
  for (const fs::path& p : planted) {
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p << " was removed";
    EXPECT_EQ(st.st_uid, other.Uid()) << p;
  }

  remove_planted(planted);
}

namespace {

class log_settings : public ob_log::ILogSettings {
 public:
  explicit log_settings(fs::path folder) : m_folder(std::move(folder)) {}
  int LoggingLevel() const override { return 2; }
  std::uint32_t MaxLogSize() const override { return 1 << 20; }
  std::wstring FileName() const override { return L"client.log"; }
  std::wstring Folder() const override { return wide(m_folder.native()); }
  std::wstring FilePath() const override { return wide((m_folder / "client.log").native()); }
  std::string LineTag() const override { return {}; }
  void Load() override {}

 private:
  static std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  fs::path m_folder;
};

}  // namespace

// Each entry another user planted under the instance folder's names is told in
// the log once by a process, however often the process asks for the folder, and
// the folder it gets is the user's own.
TEST(InstanceFolder, PlantedEntriesAreToldOnceAProcess) {
  ob_test::CTestUser user, other;
  if (!user.Available() || !other.Available()) GTEST_SKIP() << "making second users needs root";
  ob_test::CMachineRoot machine({.prefix = "client-told", .subfolder = "machine", .reachable = true});
  std::vector<fs::path> planted;
  ASSERT_EQ(plant_names(other.Uid(), user.Uid(), 2, planted), "");
  const fs::path logs = machine.Folder() / "logs";
  fs::create_directories(logs);
  ASSERT_EQ(::chown(logs.c_str(), user.Uid(), user.Uid()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(user.Uid()) != 0 || ::setuid(user.Uid()) != 0) ::_exit(10);
    ob_log::SetLogWriter(std::make_shared<ob_log::CLineWriter>(
        std::make_shared<ob_log::CLogFile>(std::make_shared<log_settings>(logs))));
    const fs::path first = app::instance_folder();
    const fs::path made = app::instance_folder(true);
    const bool same = first == made && app::instance_folder() == made && first.filename().native().ends_with("-2");
    struct stat st {};
    const bool own = ::lstat(made.c_str(), &st) == 0 && st.st_uid == ::geteuid() && st.st_mode == (S_IFDIR | 0700);
    ::rmdir(made.c_str());
    ::_exit(same && own ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the folder differed between asks or was not own";
  std::ifstream in(logs / "client.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  const std::string name = "/tmp/kelvo-client-" + user.UidText() + "-" + logon_session() + "-" +
                           fnv_text(platform::MachineRoot().native());
  for (const std::string& entry : {name, name + "-1"}) {
    const std::string line = "WARNING: Passed over " + entry + ": it is not a folder of this user's alone";
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << line << log;
  }
  remove_planted(planted);
}
