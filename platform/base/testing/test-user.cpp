#include "platform/base/testing/test-user.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ob_test {
namespace {

// Runs an account tool quietly; its exit status, or -1.
int RunTool(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (FILE* null = std::fopen("/dev/null", "w")) {
      ::dup2(fileno(null), 1);
      ::dup2(fileno(null), 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The account tools lock the user database: tests that run side by side take
// turns, so a busy lock is tried again for a while.
bool RunAccountTool(const std::vector<std::string>& argv) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int rc = RunTool(argv);
    if (rc == 0) return true;
    if (rc != 1 && rc != 10) return false;  // 1, 10: the user database is busy
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

CTestUser::CTestUser() {
  if (::geteuid() != 0) return;
  static std::atomic<int> counter{0};
  m_name = "kelvo-t" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (!RunAccountTool({"/usr/sbin/useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                       "--home-dir", "/nonexistent", m_name})) {
    return;
  }
  if (const passwd* pw = ::getpwnam(m_name.c_str())) {
    m_uid = pw->pw_uid;
    m_made = true;
  }
}

CTestUser::~CTestUser() {
  if (m_made) RunAccountTool({"/usr/sbin/userdel", m_name});
}

}  // namespace ob_test
