/*
 * Replaces files by writing a temporary one in the destination's folder and renaming it over the
 * old, so a reader finds either the old content or the new. CFileReplacement goes through Open,
 * Write and Commit in that order, and gives up through Abandon on its destructor or a failed
 * Commit. The temporary file is held under a flock while it is written, and RemoveLeftoverTemps
 * uses that lock to tell a live writer's file from an abandoned one.
 */
#include "platform/base/replace-file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/errors.h"

namespace platform {

namespace {

constexpr std::string_view kTempMark = ".new-";

DWORD FromErrno(int e) { return Win32FromErrno(e); }

}  // namespace

// After a successful Commit both the descriptor and the temporary name are cleared, so this does
// nothing.
CFileReplacement::~CFileReplacement() { Abandon(); }

// Drops a replacement still in progress before starting the new one.
DWORD CFileReplacement::Open(const std::filesystem::path& destination, unsigned mode, bool keepMode) {
  Abandon();
  m_destination = destination;
  const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
  // Kept in the same folder because rename cannot cross file systems. mkostemp overwrites the six
  // X characters in place.
  std::string temp = (folder / ("." + destination.filename().string() + std::string(kTempMark) + "XXXXXX")).native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  m_fd = fd;
  m_temp = temp;
  MarkTempFileInUse(m_fd);
  struct stat old{};
  mode_t bits = 0;
  if (keepMode && ::stat(destination.c_str(), &old) == 0) {
    bits = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // fchmod ignores the umask, so it is applied by hand: mode 0666 with mask 022 gives 0644.
    bits = static_cast<mode_t>(mode) & ~mask;
  }
  if (::fchmod(m_fd, bits) != 0) {
    const int e = errno;
    Abandon();
    return FromErrno(e);
  }
  return ERROR_SUCCESS;
}

DWORD CFileReplacement::Write(std::string_view bytes) {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  // write may take fewer bytes than offered; the loop goes on with the remainder.
  while (!bytes.empty()) {
    const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) {
      errno = ENOSPC;
      return ERROR_DISK_FULL;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ERROR_SUCCESS;
}

// Syncs the data before the rename, so that after a crash the destination name does not stand for
// content that never reached the disk.
DWORD CFileReplacement::Commit() {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  DWORD result = ERROR_SUCCESS;
  int failed = 0;
  if (::fsync(m_fd) != 0) failed = errno;
  // close reports a delayed write error on some file systems.
  if (::close(m_fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    errno = failed;
    result = FromErrno(failed);
  }
  // The descriptor is gone even if close failed, so Abandon must not close it again.
  m_fd = -1;
  if (result == ERROR_SUCCESS && ::rename(m_temp.c_str(), m_destination.c_str()) != 0) result = FromErrno(errno);
  if (result != ERROR_SUCCESS) {
    Abandon();
    return result;
  }
  // The temporary name no longer exists; clearing it keeps Abandon from unlinking it.
  m_temp.clear();
  // The rename is durable once the folder is.
  const std::filesystem::path folder = m_destination.has_parent_path() ? m_destination.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ERROR_SUCCESS;
}

// Keeps errno across the cleanup, so callers still see the error that led here.
void CFileReplacement::Abandon() {
  const int saved = errno;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
  errno = saved;
}

// Retries only after a signal; another failure is not reported.
void MarkTempFileInUse(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
  }
}

std::size_t RemoveLeftoverTemps(const std::filesystem::path& folder,
                                const std::function<bool(const std::string& name)>& isTemp, bool wipe,
                                std::chrono::seconds minAge) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // Names are gathered first, so the folder is not changed while it is being listed.
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::dup(dir))) {
    while (const dirent* e = ::readdir(d)) {
      if (isTemp(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::size_t removed = 0;
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link.
    // The lock comes last in the test below, so only files that pass the other checks are locked.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // A writer still at work holds its file locked; a new file may be one whose
    // writer has not locked it yet.
    const bool leftover = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                          now - st.st_mtime >= minAge.count() && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (leftover) {
      if (wipe) {
        const std::string zeros(64 * 1024, '\0');
        for (off_t at = 0; at < st.st_size;) {
          const std::size_t n = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(zeros.size())));
          const ssize_t w = ::pwrite(fd, zeros.data(), n, at);
          if (w <= 0) break;
          at += w;
        }
        ::fsync(fd);
      }
      if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

// On an early return the destructor removes the temporary file, and the destination keeps its old
// content.
DWORD ReplaceFileWhole(const std::filesystem::path& destination, std::string_view bytes, unsigned mode, bool keepMode) {
  CFileReplacement file;
  if (DWORD e = file.Open(destination, mode, keepMode); e != ERROR_SUCCESS) return e;
  if (DWORD e = file.Write(bytes); e != ERROR_SUCCESS) return e;
  return file.Commit();
}

}  // namespace platform
