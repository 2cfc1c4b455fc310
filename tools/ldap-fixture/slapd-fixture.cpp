/*
 * Runs a throwaway slapd as a child process, with its configuration and database in a temporary
 * folder. Start() keeps a fixed order: write the configuration, let slapadd fill the database and
 * end, pick a port, spawn slapd, then poll until a TCP connection succeeds. m_pid links Start() to
 * the destructor, which signals and reaps a child only while its process id is recorded there.
 */
#include "tools/ldap-fixture/slapd-fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace ldap_fixture {

namespace fs = std::filesystem;

namespace {

const char* const kSlapd = "/usr/sbin/slapd";
const char* const kSlapadd = "/usr/sbin/slapadd";

// Binds to port 0 so that the kernel picks an unused loopback port, then reads the choice back;
// gives 0 when either call fails.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool Accepting(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

pid_t Spawn(std::vector<std::string> args) {
  const pid_t child = ::fork();
  // In the child, execv returns only on failure; _exit(127) then ends it without running the
  // parent's exit handlers, and Wait() reports 127.
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool CSlapd::Available() { return ::access(kSlapd, X_OK) == 0 && ::access(kSlapadd, X_OK) == 0; }

CSlapd::CSlapd() {
  m_folder = fs::temp_directory_path() / ("kelvo-slapd-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)));
}

CSlapd::~CSlapd() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    // Reaping the child here means slapd has ended before its database folder is deleted.
    Wait(m_pid);
  }
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
}

bool CSlapd::Start(std::string* error) {
  if (!Available()) {
    *error = "slapd (Debian package slapd) is not installed";
    return false;
  }
  fs::create_directories(m_folder / "db");
  const fs::path conf = m_folder / "slapd.conf";
  {
    // The stream closes at the end of this block, so the whole configuration is written out before
    // slapadd reads it.
    std::ofstream out(conf);
    out << "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
           "include " LDAP_FIXTURE_DIR "/kelvo-directory.schema\n"
           "pidfile " << (m_folder / "slapd.pid").string() << "\n"
           "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           "database mdb\n"
           "maxsize 10485760\n"
           "suffix \"" << kSuffix << "\"\n"
           "rootdn \"" << kAdminDn << "\"\n"
           "rootpw " << kAdminPassword << "\n"
           "directory " << (m_folder / "db").string() << "\n"
           "access to * by * read\n";
  }
  if (Wait(Spawn({kSlapadd, "-f", conf.string(), "-l", LDAP_FIXTURE_DIR "/directory.ldif"})) != 0) {
    *error = "slapadd could not load the fixture's entries";
    return false;
  }
  m_port = FreePort();
  // With -d, even at level 0, slapd stays in the foreground, so m_pid is the server itself and not
  // a parent that exits after forking.
  m_pid = Spawn({kSlapd, "-f", conf.string(), "-h", "ldap://127.0.0.1:" + std::to_string(m_port) + "/", "-d", "0"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Accepting(m_port)) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // waitpid has already reaped the child; clearing m_pid keeps the destructor from signalling
      // a process id that may belong to another process by then.
      m_pid = -1;
      *error = "slapd ended at start";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "slapd did not listen in time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ldap_fixture
