// The PostgreSQL server as a service of the platform's supervisor, the form the
// database takes on the authentication server ("postgresql-9.4"): the service
// runs `postgres` in the foreground as the cluster's account and reports
//   start-pending  until the server takes sessions on its port (60 s at most),
//   running        while it runs (stop and shutdown accepted),
//   stopped        once it has ended: exit code 0 after a stop control (fast
//                  shutdown: SIGINT, then SIGQUIT after 30 s, SIGKILL after 5 s
//                  more), ERROR_PROCESS_ABORTED when it ended by itself or never
//                  came up, so the supervisor's failure actions apply.
// Command line (the image path's arguments):
//   kelvo-pg-service -D <data folder> -p <port> [-U <account>] [-B <bin folder>]
// The account is required when the service runs as root (the server refuses
// root); the bin folder defaults to Debian's PostgreSQL 15.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/program-info.h"
#include "platform/service/service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct COptions {
  std::string data, account, bin = "/usr/lib/postgresql/15/bin";
  unsigned short port = 0;
};
COptions g_options;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::atomic<pid_t> g_server{0};
std::atomic<bool> g_stopping{false};

void Report(DWORD state, DWORD exitCode = 0, DWORD waitHint = 0) {
  static DWORD checkPoint = 0;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state,
                   state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0u,
                   exitCode, 0, pending ? ++checkPoint : 0, waitHint};
  SetServiceStatus(g_status, &s);
}

// True once the server takes sessions. A server that is still starting (or
// recovering) already accepts TCP connections but refuses every session with
// SQLSTATE 57P03 ("the database system is starting up"), so the probe sends a
// protocol 3.0 start-up message and reads the first answer: an authentication
// request, or any refusal but 57P03 (an unknown probe user, say), means up.
bool Ready(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval bound{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ready = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    static const char kParameters[] = "user\0kelvo-probe\0database\0postgres\0";
    std::string message(8, '\0');
    message.append(kParameters, sizeof kParameters);  // the closing NUL ends the list
    const std::uint32_t length = htonl(static_cast<std::uint32_t>(message.size()));
    const std::uint32_t version = htonl(196608);  // 3.0
    std::memcpy(message.data(), &length, 4);
    std::memcpy(message.data() + 4, &version, 4);
    char answer[512];
    std::size_t got = 0;
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
      for (ssize_t n; got < sizeof answer && (n = ::recv(fd, answer + got, sizeof answer - got, 0)) > 0;) {
        got += static_cast<std::size_t>(n);
        if (answer[0] != 'E') break;
        // An error's fields run to a closing NUL after the 5-byte header.
        if (got > 5 && std::memchr(answer + 5, '\0', got - 5) && answer[got - 1] == '\0' && answer[got - 2] == '\0')
          break;
      }
    }
    if (got > 0 && answer[0] == 'R') {
      ready = true;
    } else if (got > 5 && answer[0] == 'E') {
      // Fields: a type byte and a NUL-ended text each; 'C' holds the SQLSTATE.
      ready = true;
      for (std::size_t at = 5; at < got && answer[at] != '\0';) {
        const char type = answer[at++];
        const char* text = answer + at;
        const void* end = std::memchr(text, '\0', got - at);
        if (!end) break;
        if (type == 'C' && std::strcmp(text, "57P03") == 0) ready = false;
        at = static_cast<std::size_t>(static_cast<const char*>(end) - answer) + 1;
      }
    }
  }
  ::close(fd);
  return ready;
}

// Starts postgres as the account; 0 when it cannot be started.
pid_t StartServer() {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (!g_options.account.empty()) {
    const passwd* pw = ::getpwnam(g_options.account.c_str());
    if (!pw) return 0;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  if (uid == 0) return 0;
  const std::string postgres = g_options.bin + "/postgres", port = std::to_string(g_options.port);
  const pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  if (::getuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
    ::_exit(127);
  }
  ::execl(postgres.c_str(), postgres.c_str(), "-D", g_options.data.c_str(), "-p", port.c_str(),
          static_cast<char*>(nullptr));
  ::_exit(127);
}

// Waits for the server's end, at most until the deadline; true once it ended.
bool Reap(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return ERROR_SUCCESS;
  if (g_stopping.exchange(true)) return ERROR_SUCCESS;
  Report(SERVICE_STOP_PENDING, 0, 40000);
  if (const pid_t pid = g_server.load()) ::kill(pid, SIGINT);
  return ERROR_SUCCESS;
}

void ServiceMain(DWORD, LPWSTR* argv) {
  g_status = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  Report(SERVICE_START_PENDING, 0, 60000);
  const pid_t pid = StartServer();
  if (pid == 0) {
    Report(SERVICE_STOPPED, ERROR_PROCESS_ABORTED);
    return;
  }
  g_server = pid;
  // Up when it accepts connections; a server that ends first never came up.
  const auto upBy = Clock::now() + 60s;
  bool up = false;
  while (!up && !g_stopping && Clock::now() < upBy) {
    if (Reap(pid, Clock::now())) {
      Report(SERVICE_STOPPED, ERROR_PROCESS_ABORTED);
      return;
    }
    up = Ready(g_options.port);
    if (!up) std::this_thread::sleep_for(50ms);
  }
  if (!up && !g_stopping) {
    g_stopping = true;
    ::kill(pid, SIGINT);
  }
  if (up && !g_stopping) Report(SERVICE_RUNNING);
  // Runs until it ends; after a stop control the shutdown is bounded.
  std::optional<Clock::time_point> escalateAt;
  while (!Reap(pid, Clock::now() + 200ms)) {
    if (!g_stopping) continue;
    if (!escalateAt) escalateAt = Clock::now() + 30s;
    if (Clock::now() >= *escalateAt) {
      ::kill(pid, SIGQUIT);
      if (!Reap(pid, Clock::now() + 5s)) ::kill(pid, SIGKILL);
      Reap(pid, Clock::now() + 5s);
      break;
    }
  }
  g_server = 0;
  Report(SERVICE_STOPPED, up && g_stopping ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED);
}

bool Parse(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-D") {
      g_options.data = value;
    } else if (flag == "-p") {
      g_options.port = static_cast<unsigned short>(std::stoul(value));
    } else if (flag == "-U") {
      g_options.account = value;
    } else if (flag == "-B") {
      g_options.bin = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !g_options.data.empty() && g_options.port != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "kelvo-pg-service",
          "usage: kelvo-pg-service -D <data folder> -p <port> [-U <account>] [-B <bin folder>]\n"
          "PostgreSQL as a service of the supervisor (installed with sc create); not run by hand.\n")) {
    return *status;
  }
  try {
    if (!Parse(argc, argv)) {
      std::fprintf(stderr, "usage: kelvo-pg-service -D <data folder> -p <port> [-U <account>] [-B <bin folder>]\n");
      return 2;
    }
  } catch (const std::exception&) {
    std::fprintf(stderr, "kelvo-pg-service: the port is not a number\n");
    return 2;
  }
  wchar_t name[] = L"postgresql";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
