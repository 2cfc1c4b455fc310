/*
 * Runs a throwaway PostgreSQL server for tests, with its data, socket and log in one temporary
 * folder. Construction goes from the folder through initdb and the configuration to Start, which
 * forks the server and returns once WaitReady sees it answer; Stop and the removal of the folder
 * undo this. Helper programs run through RunAsOwner under the account from PgServerAccount, which
 * differs from the caller's only when the tests run as root.
 */
#include "bidet/testing/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commonlib/testing/child-output.h"
#include "platform/base/unique-fd.h"

namespace ob_test {
namespace fs = std::filesystem;

namespace {

using CFd = platform::CUniqueFd;

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The host must be a numeric IPv4 address; names are not resolved.
sockaddr_in Loopback(const std::string& host, unsigned short port) {
  sockaddr_in addr = Loopback(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  return addr;
}

// Binding to port 0 lets the kernel choose, and getsockname tells the choice. The socket closes on
// return, so another process can take the port before the server binds it; Init retries for that
// reason.
unsigned short FreePort(const std::string& host) {
  CFd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr = Loopback(host, 0);
  if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("pg fixture: no free loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

bool PortAccepts(const std::string& host, unsigned short port) {
  CFd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr = Loopback(host, port);
  return ::connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Gives two digits per byte, high half first: 0xa7 becomes "a7", and 16 bytes make 32 characters.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    throw std::runtime_error("pg fixture: getrandom");
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<PgAccount> FindAccount(const char* name) {
  if (const passwd* pw = ::getpwnam(name)) return PgAccount{pw->pw_uid, pw->pw_gid, name};
  return std::nullopt;
}

PgAccount MakeAccount() {
  // PostgreSQL refuses to run as root, so only root needs another account; anyone else runs the
  // server as themselves.
  if (::geteuid() != 0) {
    const passwd* pw = ::getpwuid(::geteuid());
    return PgAccount{::geteuid(), ::getegid(), pw ? pw->pw_name : std::to_string(::geteuid())};
  }
  if (auto a = FindAccount("postgres")) return *a;
  if (auto a = FindAccount("kelvo-pg")) return *a;
  const int rc = std::system("useradd --system --no-create-home --shell /usr/sbin/nologin kelvo-pg >/dev/null 2>&1");
  // The lookup decides, not the exit code: useradd also fails when a parallel test program has
  // just made the account.
  if (auto a = FindAccount("kelvo-pg")) return *a;
  throw std::runtime_error("pg fixture: cannot make the account kelvo-pg (useradd " + std::to_string(rc) + ")");
}

// In a forked child: become the cluster's account.
void BecomeOwner(const PgAccount& account) {
  if (::geteuid() != 0 || account.uid == 0) return;
  // Groups and gid must change before the uid, since the process loses the right to change them
  // with it. Failure ends the child with _exit, so it never runs on as root or returns into the
  // test's code.
  if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
}


void Chown(const fs::path& path) {
  const PgAccount& a = PgServerAccount();
  if (::geteuid() == 0 && ::chown(path.c_str(), a.uid, a.gid) != 0) {
    throw std::runtime_error("pg fixture: chown " + path.string());
  }
}

}  // namespace

// Finds one port that can be bound on all of `hosts`, which must not be empty. The first host
// proposes a port, the loop tries it on each address, and up to 50 proposals are made.
unsigned short FreeLoopbackPort(const std::vector<std::string>& hosts) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const unsigned short port = FreePort(hosts.front());
    bool free = true;
    for (const auto& host : hosts) {
      CFd s(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in addr = Loopback(host, port);
      free = free && ::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (free) return port;
  }
  throw std::runtime_error("pg fixture: no port free on every address");
}

const PgAccount& PgServerAccount() {
  static const PgAccount account = MakeAccount();
  return account;
}

// Runs a program with its output and errors merged into one pipe. The child's exit statuses 125,
// 126 and 127 mark a failed chdir, change of account and exec.
int CPgServer::RunAsOwner(const std::vector<std::string>& argv, std::string* output) const {
  int out[2];
  // Close-on-exec keeps the pipe out of programs started by other threads; dup2 clears the flag on
  // the copies the child needs.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pg fixture: pipe");
  // Arguments and account are prepared before the fork, so the child needs no allocation or
  // account lookup, which could hang on a lock held by another thread.
  std::vector<char*> args = ExecArgv(argv);
  const PgAccount& account = PgServerAccount();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("pg fixture: fork");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    BecomeOwner(account);
    if (::chdir(m_folder.c_str()) != 0) ::_exit(125);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end had to be closed first, or reading to the end of the pipe would never
  // finish.
  return CollectChild(pid, out[0], output);
}

void CPgServer::WriteOwnedFile(const fs::path& path, const std::string& text) const {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("pg fixture: cannot write " + path.string());
  }
  ::chmod(path.c_str(), 0600);
  Chown(path);
}

CPgServer::CPgServer() : CPgServer(Options{}) {}

CPgServer::CPgServer(const Options& options) {
  // Root's temporary folder may lie where the cluster's account cannot reach.
  const fs::path base = ::geteuid() == 0 ? fs::path("/tmp") : fs::temp_directory_path();
  std::string pattern = (base / "kelvo-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("pg fixture: mkdtemp failed");
  m_folder = pattern;
  try {
    // mkdtemp makes the folder for its creator alone; the server's account must own it to get in.
    Chown(m_folder);
    Init(options);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the server and folder
    // are cleaned up here.
    Stop();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    throw;
  }
}

void CPgServer::Init(const Options& options) {
  m_password = RandomHex(16);
  m_listen = options.listen;
  m_port = options.port ? options.port : FreePort(m_listen);
  // The caller gets an empty data folder, a port and a password, but no cluster and no running
  // server.
  if (options.empty) {
    fs::create_directory(DataFolder());
    ::chmod(DataFolder().c_str(), 0700);
    Chown(DataFolder());
    return;
  }
  const fs::path pwfile = m_folder / "pw";
  WriteOwnedFile(pwfile, m_password + "\n");
  std::string out;
  const int rc = RunAsOwner({Tool("initdb"), "-D", DataFolder().string(), "-U", User(), "--pwfile=" + pwfile.string(),
                             "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8",
                             "--no-sync"},
                            &out);
  // Removed before the result is checked, so the password file goes away on failure too.
  fs::remove(pwfile);
  if (rc != 0) throw std::runtime_error("pg fixture: initdb failed: " + out);
  {
    std::ofstream conf(DataFolder() / "postgresql.conf", std::ios::app);
    conf << "\n# test server\nlisten_addresses = '" << m_listen << "'\nunix_socket_directories = '" << m_folder.string()
         << "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nmax_connections = 40\n"
         << "shared_buffers = 16MB\n";
    // The last entry for a setting wins in this file, so the test's lines override those above.
    // The port, listen address and socket folder stay fixed, because Start passes them on the
    // command line.
    for (const auto& line : options.conf) conf << line << "\n";
  }
  if (!options.hba.empty()) {
    // The first matching line decides: the test's lines go before initdb's.
    std::string text;
    for (const auto& line : options.hba) text += line + "\n";
    std::ifstream in(DataFolder() / "pg_hba.conf");
    text += std::string(std::istreambuf_iterator<char>(in), {});
    in.close();
    // Truncating the existing file keeps the owner and mode that initdb gave it.
    std::ofstream(DataFolder() / "pg_hba.conf", std::ios::trunc) << text;
  }
  // Makes at most five attempts, each with a new port; a port fixed by the options fails at the
  // first. The configuration needs no rewrite, as the port is a command-line argument.
  for (int attempt = 0;; ++attempt) {
    try {
      Start();
      return;
    } catch (const std::exception&) {
      // The port may have been taken between the choice and the bind.
      if (attempt >= 4 || options.port) throw;
      m_port = FreePort(m_listen);
    }
  }
}

CPgServer::~CPgServer() {
  Stop();
  std::error_code ec;
  fs::remove_all(m_folder, ec);
}

void CPgServer::Start() {
  if (m_pid > 0) return;
  const std::vector<std::string> argv = {Tool("postgres"), "-D", DataFolder().string(), "-p", PortText(),
                                         "-c", "listen_addresses=" + m_listen,
                                         "-c", "unix_socket_directories=" + m_folder.string()};
  std::vector<char*> args = ExecArgv(argv);
  const fs::path log = m_folder / "server.log";
  const PgAccount& account = PgServerAccount();
  // The parent-death signal follows the thread that forks: only a start from
  // the main thread, which lives as long as the program, can use it.
  const bool mainThread = ::gettid() == ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("pg fixture: fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    BecomeOwner(account);
    // The server dies with the test program; SIGQUIT is its immediate shutdown.
    // (Set after the change of user, which clears it.)
    if (mainThread) ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    const int devnull = ::open("/dev/null", O_RDONLY);
    // Opened after the change of account, so the server's account owns the log. Appending keeps
    // the output of earlier attempts.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(devnull, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  m_pid = pid;
  WaitReady();
}

void CPgServer::WaitReady() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    // Checked first, so a server that dies early is reported with its log instead of after the
    // full minute. The child is reaped here, and m_pid is cleared so that Stop cannot signal a
    // reused pid.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      std::ifstream in(m_folder / "server.log");
      throw std::runtime_error("pg fixture: the server exited at start: " +
                               std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // The cheap connect comes first, so pg_isready is forked only once something listens; it
    // returns 0 only when the server accepts sessions.
    if (PortAccepts(m_listen, m_port)) {
      std::string out;
      if (RunAsOwner({Tool("pg_isready"), "-q", "-h", Host(), "-p", PortText()}, &out) == 0) return;
    }
    if (std::chrono::steady_clock::now() > end) {
      Stop();
      throw std::runtime_error("pg fixture: the server did not become ready");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// SIGINT asks PostgreSQL for a fast shutdown, which does not wait for clients to leave. After 30
// seconds SIGKILL goes to the process group that Start gave the child. Clearing m_pid makes a
// second call harmless and allows a new Start.
void CPgServer::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGINT);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_pid = -1;
}

// Connects through the socket in the server's folder, where initdb's trust rule asks for no
// password. Several statements in one call share a transaction, so CREATE DATABASE needs a call of
// its own. Trailing newlines are cut: a single value 7 comes back as "7".
std::string CPgServer::Sql(const std::string& sql, const std::string& db) {
  std::string out;
  const int rc = RunAsOwner({Tool("psql"), "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", m_folder.string(), "-p",
                             PortText(), "-U", User(), "-d", db, "-c", sql},
                            &out);
  if (rc != 0) throw std::runtime_error("pg fixture: psql failed: " + sql + ": " + out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The name goes between the quotes as given, so a double quote in it must already be doubled.
void CPgServer::CreateDatabase(const std::string& name) { Sql("CREATE DATABASE \"" + name + "\""); }

// If construction throws, call_once leaves the flag unset and the next caller tries again. The
// static pointer stops the server at normal program exit.
CPgServer& SharedPgServer() {
  static std::unique_ptr<CPgServer> server;
  static std::once_flag once;
  std::call_once(once, [] { server = std::make_unique<CPgServer>(); });
  return *server;
}

}  // namespace ob_test
