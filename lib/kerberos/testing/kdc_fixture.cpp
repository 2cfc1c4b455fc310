#include "kerberos/testing/kdc_fixture.h"
#include "platform/base/unique-fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "commonlib/testing/child-output.h"
#include "platform/base/testing/program-end.h"

namespace ob_test {
namespace fs = std::filesystem;

namespace {

// The realm folders this process made and has not removed yet. At the end of a
// test program none may be left: a realm kept past its program (a leaked object)
// leaves its database and logs in the temporary folder for ever.
std::mutex g_foldersLock;
std::set<fs::path> g_folders;

void Track(const fs::path& folder) {
  static std::once_flag once;
  std::call_once(once, [] {
    AtProgramEnd([]() -> std::string {
      std::lock_guard<std::mutex> hold(g_foldersLock);
      std::string text;
      for (const fs::path& folder : g_folders) {
        if (fs::exists(folder)) text += "a Kerberos test realm was left behind: " + folder.string() + "\n";
      }
      return text;
    });
  });
  std::lock_guard<std::mutex> hold(g_foldersLock);
  g_folders.insert(folder);
}

void Untrack(const fs::path& folder) {
  std::lock_guard<std::mutex> hold(g_foldersLock);
  if (!fs::exists(folder)) g_folders.erase(folder);
}

const char kKdb5Util[] = "/usr/sbin/kdb5_util";
const char kKadminLocal[] = "/usr/sbin/kadmin.local";
const char kKrb5Kdc[] = "/usr/sbin/krb5kdc";
const char kKinit[] = "/usr/bin/kinit";

using CFd = platform::CUniqueFd;

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port that is free for both TCP and UDP on loopback at this moment. The KDC
// binds it a moment later; a port taken in between makes the KDC exit, and the
// caller picks another.
unsigned short FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    CFd tcp(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr = Loopback(0);
    if (::bind(tcp.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
    socklen_t len = sizeof addr;
    ::getsockname(tcp.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    CFd udp(::socket(AF_INET, SOCK_DGRAM, 0));
    if (::bind(udp.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
    return ntohs(addr.sin_port);
  }
  throw std::runtime_error("kdc fixture: no free loopback port");
}

bool PortAccepts(unsigned short port) {
  CFd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr = Loopback(port);
  return ::connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// True when the process itself listens on TCP port `port` of loopback. Another
// test program may have picked the same free port a moment earlier; its KDC
// then answers on it while this one fails to bind, and a plain connect cannot
// tell the two apart.
bool ListensOn(pid_t pid, unsigned short port) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const std::string link = std::filesystem::read_symlink(it->path(), linkError).string();
    if (link.rfind("socket:[", 0) == 0 && link.back() == ']') inodes.insert(link.substr(8, link.size() - 9));
  }
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (address == local && state == "0A" && inodes.count(inode)) return true;
  }
  return false;
}


}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("kdc fixture: pipe");
  std::vector<char*> args = ExecArgv(argv);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("kdc fixture: fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execv(args[0], args.data());
    // Why the program did not start, in its output (only async-signal-safe calls).
    const char* why = ::strerrordesc_np(errno);
    [[maybe_unused]] ssize_t n = ::write(2, "cannot run ", 11);
    n = ::write(2, args[0], std::strlen(args[0]));
    n = ::write(2, ": ", 2);
    if (why) n = ::write(2, why, std::strlen(why));
    n = ::write(2, "\n", 1);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The inputs are a few short lines: they fit in the pipe before the child reads.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
  }
  ::close(in[1]);
  return CollectChild(pid, out[0], output);
}

CKdcRealm::CKdcRealm(std::string realm) : m_realm(std::move(realm)) {
  std::string pattern = (fs::temp_directory_path() / "kelvo-kdc-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("kdc fixture: mkdtemp failed");
  m_folder = pattern;
  Track(m_folder);
  try {
    SetEnv("KRB5_CONFIG", (m_folder / "krb5.conf").string());
    SetEnv("KRB5_KDC_PROFILE", (m_folder / "kdc.conf").string());
    SetEnv("KRB5CCNAME", "FILE:" + DefaultCache().string());
    SetEnv("KRB5_KTNAME", "FILE:" + DefaultKeytab().string());
    SetEnv("KRB5RCACHEDIR", m_folder.string());
    for (int attempt = 0;; ++attempt) {
      m_port = FreePort();
      WriteConfig();
      if (attempt == 0) {
        std::string out;
        // The master key goes in on standard input, never on a command line
        // (which every local user reads in /proc).
        if (RunProgram({kKdb5Util, "-r", m_realm, "create", "-s"}, "kelvo-master-key\nkelvo-master-key\n", &out) != 0) {
          throw std::runtime_error("kdc fixture: kdb5_util create failed: " + out);
        }
      }
      try {
        StartKdc();
        break;
      } catch (const std::exception&) {
        if (attempt >= 4) throw;
      }
    }
  } catch (...) {
    StopKdc();
    for (auto& [name, value] : m_savedEnv) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    Untrack(m_folder);
    throw;
  }
}

CKdcRealm::~CKdcRealm() {
  StopKdc();
  for (auto& [name, value] : m_savedEnv) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(m_folder, ec);
  Untrack(m_folder);
}

void CKdcRealm::SetEnv(const char* name, const std::string& value) {
  if (!m_savedEnv.count(name)) {
    const char* old = std::getenv(name);
    m_savedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

void CKdcRealm::WriteConfig() {
  const std::string dir = m_folder.string();
  const std::string port = std::to_string(m_port);
  std::ofstream krb5(m_folder / "krb5.conf", std::ios::trunc);
  krb5 << "[libdefaults]\n"
       << "  default_realm = " << m_realm << "\n"
       << "  dns_lookup_kdc = false\n"
       << "  dns_lookup_realm = false\n"
       << "  dns_canonicalize_hostname = false\n"
       << "  rdns = false\n"
       << "  udp_preference_limit = 1\n"
       << "  kdc_timeout = 5000\n"
       << "  max_retries = 2\n"
       << "  default_ccache_name = FILE:" << DefaultCache().string() << "\n"
       << "  default_keytab_name = FILE:" << DefaultKeytab().string() << "\n"
       << "[realms]\n"
       << "  " << m_realm << " = {\n"
       << "    kdc = 127.0.0.1:" << port << "\n"
       << "  }\n";
  std::ofstream kdc(m_folder / "kdc.conf", std::ios::trunc);
  kdc << "[kdcdefaults]\n"
      << "  kdc_listen = 127.0.0.1:" << port << "\n"
      << "  kdc_tcp_listen = 127.0.0.1:" << port << "\n"
      << "[realms]\n"
      << "  " << m_realm << " = {\n"
      << "    database_name = " << dir << "/principal\n"
      << "    key_stash_file = " << dir << "/stash\n"
      << "    acl_file = " << dir << "/kadm5.acl\n"
      << "    dict_file = " << dir << "/dict\n"
      << "    max_life = 1d\n"
      << "    max_renewable_life = 400d\n"
      << "    master_key_type = aes256-cts-hmac-sha1-96\n"
      << "    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal\n"
      << "    default_principal_flags = +renewable +forwardable\n"
      << "  }\n"
      << "[logging]\n"
      << "  kdc = FILE:" << dir << "/kdc.log\n"
      << "  admin_server = FILE:" << dir << "/kadmin.log\n"
      << "  default = FILE:" << dir << "/krb5.log\n";
  std::ofstream(m_folder / "kadm5.acl", std::ios::trunc) << "";
  std::ofstream(m_folder / "dict", std::ios::trunc) << "";
}

void CKdcRealm::StartKdc() {
  std::vector<std::string> argv = {kKrb5Kdc, "-n", "-r", m_realm};
  std::vector<char*> args = ExecArgv(argv);
  const std::string log = (m_folder / "krb5kdc.out").string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("kdc fixture: fork");
  if (pid == 0) {
    // The KDC dies with the test program even when the program is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  m_kdcPid = pid;
  // Ready when its TCP port accepts; a KDC that cannot bind exits at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(m_kdcPid, &status, WNOHANG) == m_kdcPid) {
      m_kdcPid = -1;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      throw std::runtime_error("kdc fixture: krb5kdc exited: " + text);
    }
    if (PortAccepts(m_port) && ListensOn(m_kdcPid, m_port)) return;
    ::poll(nullptr, 0, 20);
  }
  StopKdc();
  throw std::runtime_error("kdc fixture: krb5kdc did not start listening");
}

void CKdcRealm::StopKdc() {
  if (m_kdcPid <= 0) return;
  ::kill(m_kdcPid, SIGKILL);
  int status = 0;
  while (::waitpid(m_kdcPid, &status, 0) < 0 && errno == EINTR) {
  }
  m_kdcPid = -1;
}

void CKdcRealm::Stop() { StopKdc(); }

void CKdcRealm::Restart() {
  if (m_kdcPid <= 0) StartKdc();
}

std::string CKdcRealm::Kadmin(const std::string& query) { return KadminWithInput(query, ""); }

// The query and what it asks for (passwords) go in on standard input: a command
// line is readable by every local user in /proc.
std::string CKdcRealm::KadminWithInput(const std::string& query, const std::string& answers) {
  std::string out;
  // kadmin.local reports a failed query in its output (" while ...") with status 0.
  if (RunProgram({kKadminLocal, "-r", m_realm}, query + "\n" + answers, &out) != 0 ||
      out.find(" while ") != std::string::npos) {
    throw std::runtime_error("kdc fixture: kadmin.local \"" + query + "\" failed: " + out);
  }
  return out;
}

void CKdcRealm::AddPrincipal(const std::string& name, const std::string& password, const std::string& flags) {
  // Without -pw kadmin.local asks for the password twice.
  KadminWithInput("addprinc " + (flags.empty() ? "" : flags + " ") + name, password + "\n" + password + "\n");
}

void CKdcRealm::AddRandomKeyPrincipal(const std::string& name) { Kadmin("addprinc -randkey " + name); }

void CKdcRealm::ExportKeytab(const std::string& name, const fs::path& keytab) {
  Kadmin("ktadd -k " + keytab.string() + " -norandkey " + name);
}

void CKdcRealm::Kinit(const std::string& name, const std::string& password, const std::string& cache) {
  std::string out;
  if (RunProgram({kKinit, "-c", cache, name}, password + "\n", &out) != 0) {
    throw std::runtime_error("kdc fixture: kinit " + name + " failed: " + out);
  }
}

CKdcRealm& SharedRealm() {
  static std::unique_ptr<CKdcRealm> realm = [] {
    auto made = std::make_unique<CKdcRealm>();
    // Removed once the tests have run, before the program's leftovers are checked.
    AtProgramEnd([]() -> std::string {
      realm.reset();
      return {};
    });
    return made;
  }();
  return *realm;
}

CKdcRealm& SharedServiceRealm(const std::vector<std::pair<std::string, std::string>>& principals) {
  static std::once_flag once;
  CKdcRealm& realm = SharedRealm();
  std::call_once(once, [&] {
    for (const auto& [name, password] : principals) realm.AddPrincipal(name, password);
    realm.AddRandomKeyPrincipal("svc/" + realm.Realm());
    realm.ExportKeytab("svc/" + realm.Realm(), realm.DefaultKeytab());
  });
  return realm;
}

}  // namespace ob_test
