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
#include <future>
#include <mutex>

#include "platform/base/testing/test-user.h"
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
    char program[] = CLIENT_PROGRAM;
    char* argv[] = {program, nullptr};
    ASSERT_EQ(::posix_spawn(&m_first, CLIENT_PROGRAM, nullptr, nullptr, argv, envp.data()), 0);
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the first instance never served";
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  int Second(std::vector<std::string> args) {
    std::vector<char*> argv;
    char program[] = CLIENT_PROGRAM;
    argv.push_back(program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, CLIENT_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return -1000;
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
  pid_t m_first = -1;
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
