#include "platform/base/lock-file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform {

int OpenPrivateLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Read-only is enough for flock, and works whatever the umask left.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    if ((st.st_mode & 07177) == 0) {
      if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
      }
      return fd;
    }
    // A wider file (left by an older version) may be open, and held, in other
    // users' processes: it is replaced by a new one, not narrowed.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  errno = EACCES;
  return -1;
}

bool LockWithin(int fd, int operation, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace platform
