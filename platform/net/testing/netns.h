// Test support: runs setup commands and a check in a child process inside a
// network namespace of its own (root only), so the machine's own network is
// never touched. The check's complaints come back as text, empty when all held.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace platform_test {

inline std::string InNamespace(const std::vector<std::string>& setup, const std::function<std::string()>& check) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string result;
    if (::unshare(CLONE_NEWNET) != 0) {
      result = "unshare failed";
    } else {
      for (const auto& command : setup) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) result += "setup failed: " + command + "\n";
      }
      if (result.empty()) {
        try {
          result = check();
        } catch (...) {
          result = "the check threw";
        }
      }
    }
    (void)!::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace platform_test
