/*
 * Builds a private sshd in the constructor and takes it down in the destructor. Setup runs in a
 * fixed order: folder, account, keys, authorized_keys, then Start(). A step that fails leaves its
 * reason in m_why and returns, so m_pid stays -1 and Available() is false. Start() alone sets
 * m_pid, and only after a connection to the port has succeeded. User() and Uid() go through
 * m_user, which is null until the folder exists, so check Available() before using them.
 */
#include "cmid/local/testing/sshd-fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/testing/run-program.h"

namespace cmid_test {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string. Trailing line ends are cut so that a key can
// stand inside a known-hosts line.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname() then reads back. The
// socket is closed before sshd binds, so another process can take the port in between; the
// constructor's repeated Start() covers that. Returns 0 on failure.
unsigned FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  unsigned port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool Accepts(unsigned port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Writes the private key to file and the public half to file.pub, which authorized_keys and the
// known-hosts lines are made from.
bool KeyGen(const fs::path& file) {
  return ob_test::RunProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "kelvo-test", "-f",
                                                     file.native()})
             .status == 0;
}

// The account tools lock the user database; tests side by side take turns.
bool AccountTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int rc = ob_test::RunProgram(program, args, input).status;
    if (rc == 0) return true;
    // Status 1 and 10 count as a busy database and are tried again, 100 times with 100 ms between,
    // so about 10 s of waiting; another status fails at once.
    if (rc != 1 && rc != 10) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Gives "Pw-" and 24 hex digits, two per byte: 0xA7 becomes "a7". With no colon or line end in it,
// the password fits chpasswd's "user:password" line.
std::string RandomPassword() {
  unsigned char bytes[12] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "Pw-";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

CSshdFixture::CSshdFixture() {
  if (::geteuid() != 0) {
    m_why = "needs root";
    return;
  }
  if (::access("/usr/sbin/sshd", X_OK) != 0) {
    m_why = "no /usr/sbin/sshd";
    return;
  }
  char templ[] = "/tmp/kelvo-sshd-XXXXXX";
  if (::mkdtemp(templ) == nullptr) {
    m_why = "no temporary folder";
    return;
  }
  // mkdtemp() makes the folder with mode 0700; the test user needs 0755 to reach its home inside.
  m_folder = templ;
  ::chmod(m_folder.c_str(), 0755);
  m_user = std::make_unique<ob_test::CTestUser>();
  if (!m_user->Available()) {
    m_why = "no test user";
    return;
  }
  fs::create_directories(Home());
  m_password = RandomPassword();
  if (::chown(Home().c_str(), m_user->Uid(), static_cast<gid_t>(-1)) != 0 ||
      !AccountTool("/usr/sbin/usermod", {"--shell", "/bin/sh", "--home", Home().native(), User()}) ||
      !AccountTool("/usr/sbin/chpasswd", {}, User() + ":" + m_password + "\n")) {
    m_why = "could not set up the test user";
    return;
  }
  if (!KeyGen(m_folder / "host_key") || !KeyGen(m_folder / "other_host_key") || !KeyGen(UserKey())) {
    m_why = "ssh-keygen failed";
    return;
  }
  fs::copy_file(m_folder / "user_key.pub", m_folder / "authorized_keys");
  ::chmod((m_folder / "authorized_keys").c_str(), 0644);
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  // Each attempt picks a new port. When all five fail, m_why keeps the reason of the last one.
  for (int attempt = 0; attempt < 5 && !Start(); ++attempt) {
  }
}

bool CSshdFixture::Start() {
  m_port = FreePort();
  const fs::path config = m_folder / "sshd_config";
  // Written anew per start because the port changes. StrictModes is off because sshd would
  // otherwise refuse an authorized_keys file below a world-writable folder such as /tmp.
  std::ofstream(config) << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey " << (m_folder / "host_key").native()
                        << "\nPidFile none\nAuthorizedKeysFile " << (m_folder / "authorized_keys").native()
                        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                           "PubkeyAuthentication yes\nPermitRootLogin no\nAllowUsers "
                        << User() << "\nSubsystem sftp internal-sftp\nLogLevel ERROR\nMaxStartups 100\n";
  const fs::path log = m_folder / "sshd.log";
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // -e sends sshd's messages to stderr, so they land in this log. -D keeps it in the foreground,
    // so the forked pid stays the server's own for waitpid() and kill().
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls for up to 200 * 50 ms = 10 s. The exit check comes first, so a server that gave up is
  // reaped and reported with its log at once.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      m_why = "sshd ended: " + ReadText(log);
      return false;
    }
    if (Accepts(m_port)) {
      m_pid = pid;
      m_why.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  m_why = "sshd did not listen";
  return false;
}

CSshdFixture::~CSshdFixture() {
  // The server is stopped and reaped before its folder goes, and m_user is destroyed after this
  // body, when no sshd is left to use the account.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  std::error_code ec;
  if (!m_folder.empty()) fs::remove_all(m_folder, ec);
}

// The bracketed form with the port is how known-hosts files name a server that is not on port 22.
std::string CSshdFixture::KnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(m_port) + " " + ReadText(m_folder / "host_key.pub");
}

std::string CSshdFixture::OtherKnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(m_port) + " " + ReadText(m_folder / "other_host_key.pub");
}

void CSshdFixture::WriteUserFile(const fs::path& path, const std::string& text, bool executable) const {
  fs::create_directories(path.parent_path());
  // Hands new parent folders to the user, from the innermost up to but without Home(): for
  // Home()/a/b/f that is a/b, then a. The end is found by path length, so path must lie below
  // Home().
  for (fs::path p = path.parent_path(); p.native().size() > Home().native().size(); p = p.parent_path())
    if (::chown(p.c_str(), m_user->Uid(), static_cast<gid_t>(-1)) != 0) break;
  std::ofstream(path) << text;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  if (::chown(path.c_str(), m_user->Uid(), static_cast<gid_t>(-1)) != 0) return;
}

}  // namespace cmid_test
